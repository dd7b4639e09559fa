// The property shared by the property-list targets.
#pragma once

#include "fuzz.h"
#include "safaribm/plist.h"

namespace vn::fuzz {

inline void CheckPlist(const Result<plist::Value>& r, plist::Format format) {
  using namespace vn::plist;
  if (!r) {
    VN_FUZZ_EXPECT(Is(r.error(), ErrMalformed) || Is(r.error(), ErrLimit), r.error().Message());
    return;
  }
  auto out = Encode(*r, format);
  if (!out) {
    VN_FUZZ_EXPECT(Is(out.error(), ErrUnencodable), out.error().Message());
    return;
  }
  auto back = Decode(*out);
  VN_FUZZ_EXPECT(back.has_value(), std::string(FormatName(format)) + ": " + back.error().Message() + "\n" + *out);
  VN_FUZZ_EXPECT(DeepEqual(back->root, *r), std::string(FormatName(format)) + ":\n" + *out);
}

}  // namespace vn::fuzz
