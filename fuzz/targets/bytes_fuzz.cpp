// Text forms of outside values: hex, Base32, Base64, RFC 3339 times and UTF-8 mending. The
// decoders accept only canonical forms, so whatever they accept encodes back to the same text
// (letter case aside where either case is read).
#include <algorithm>
#include <cctype>

#include "base/bytes.h"
#include "base/time.h"
#include "base/utf8.h"
#include "fuzz.h"

namespace {

std::string Lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

}  // namespace

VN_FUZZ_TARGET(data) {
  vn::fuzz::Input in(data);
  uint8_t sel = in.Byte();
  std::string_view s = in.Rest();
  switch (sel % 5) {
    case 0: {
      auto r = vn::HexDecode(s);
      if (!r) {
        VN_FUZZ_EXPECT(vn::Is(r.error(), vn::ErrBadHex), r.error().Message());
        return;
      }
      VN_FUZZ_EXPECT(vn::HexEncode(*r) == Lower(s), s);
      return;
    }
    case 1: {
      auto r = vn::Base32Decode(s);
      if (!r) {
        VN_FUZZ_EXPECT(vn::Is(r.error(), vn::ErrBadBase32), r.error().Message());
        return;
      }
      VN_FUZZ_EXPECT(vn::Base32EncodeLower(*r) == Lower(s), s);
      return;
    }
    case 2: {
      auto r = vn::Base64Decode(s);
      if (!r) {
        VN_FUZZ_EXPECT(vn::Is(r.error(), vn::ErrBadBase64), r.error().Message());
        return;
      }
      VN_FUZZ_EXPECT(vn::Base64Encode(*r) == s, s);
      return;
    }
    case 3: {
      auto r = vn::ParseRFC3339(s);
      if (!r) {
        VN_FUZZ_EXPECT(vn::Is(r.error(), vn::ErrBadTime), r.error().Message());
        return;
      }
      std::string text = vn::FormatRFC3339(*r);
      auto back = vn::ParseRFC3339(text);
      VN_FUZZ_EXPECT(back.has_value() && *back == *r, text);
      return;
    }
    default: {
      std::string fixed = vn::utf8::ToValidUTF8(s);
      VN_FUZZ_EXPECT(vn::utf8::ValidUTF8(fixed), fixed);
      VN_FUZZ_EXPECT(vn::utf8::ValidUTF8(s) == (fixed == s), s);
      return;
    }
  }
}
