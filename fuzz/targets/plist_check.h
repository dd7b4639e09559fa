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
  // Read back with the same format's reader: detection is not the point here (a text file
  // holding the single string "bplist" is taken for a binary one).
  Result<Value> back = Unexpected(Error(ErrMalformed));
  if (format == Format::Binary)
    back = DecodeBinary(*out);
  else if (format == Format::XML)
    back = DecodeXML(*out);
  else {
    Format found = Format::OpenStep;
    back = DecodeText(*out, &found);
  }
  VN_FUZZ_EXPECT(back.has_value(), std::string(FormatName(format)) + ": " + back.error().Message() + "\n" + *out);
  VN_FUZZ_EXPECT(DeepEqual(*back, *r), std::string(FormatName(format)) + ":\n" + *out);
}

}  // namespace vn::fuzz
