// The text property-list reader (OpenStep and GNUstep). What it reads, the text writer writes
// in the form it found and it reads back to an equal value (when that form can hold it).
#include "fuzz.h"
#include "plist_check.h"

VN_FUZZ_TARGET(data) {
  vn::plist::Format f = vn::plist::Format::OpenStep;
  auto r = vn::plist::DecodeText(data, &f);
  vn::fuzz::CheckPlist(r, f);
}
