// The binary property-list reader. What it reads, the binary writer writes and it reads back
// to an equal value.
#include "fuzz.h"
#include "plist_check.h"

VN_FUZZ_TARGET(data) {
  auto r = vn::plist::DecodeBinary(data);
  vn::fuzz::CheckPlist(r, vn::plist::Format::Binary);
  // Read in place, the same bytes open exactly when they decode, and read as they decode.
  auto view = vn::plist::BinaryView::Open(data);
  VN_FUZZ_EXPECT(view.has_value() == r.has_value(), r ? view.error().Message() : r.error().Message());
  if (!r || !view) {
    VN_FUZZ_EXPECT(!r && !view && view.error().Message() == r.error().Message(), "another error");
    return;
  }
  vn::fuzz::CheckView(*view, view->Top(), *r);
}
