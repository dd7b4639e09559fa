// The XML property-list reader. What it reads, the XML writer writes and it reads back to an
// equal value (when XML can hold it).
#include "fuzz.h"
#include "plist_check.h"

VN_FUZZ_TARGET(data) {
  auto r = vn::plist::DecodeXML(data);
  vn::fuzz::CheckPlist(r, vn::plist::Format::XML);
}
