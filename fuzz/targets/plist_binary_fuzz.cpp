// The binary property-list reader. What it reads, the binary writer writes and it reads back
// to an equal value.
#include "fuzz.h"
#include "plist_check.h"

VN_FUZZ_TARGET(data) {
  auto r = vn::plist::DecodeBinary(data);
  vn::fuzz::CheckPlist(r, vn::plist::Format::Binary);
}
