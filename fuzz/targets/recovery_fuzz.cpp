// The two text forms of the recovery secret as typed or pasted: the 24 words and the one-line
// recovery code. A secret read from either writes back to text that reads to the same secret.
#include "fuzz.h"
#include "keys/words.h"

namespace {

void Words(std::string_view s) {
  using namespace vn::keys;
  auto r = ParseMnemonic(s);
  if (!r) {
    const vn::Error& e = r.error();
    VN_FUZZ_EXPECT(vn::Is(e, ErrPhraseLength) || vn::Is(e, ErrPhraseChecksum) || vn::As<UnknownWordError>(e),
                   e.Message());
    if (auto* u = vn::As<UnknownWordError>(e)) VN_FUZZ_EXPECT(u->position >= 1 && u->position <= 24, e.Message());
    return;
  }
  std::string text;
  for (const auto& w : r->ToMnemonic()) text += (text.empty() ? "" : " ") + w;
  auto back = ParseMnemonic(text);
  VN_FUZZ_EXPECT(back.has_value() && *back == *r, text);
}

void Code(std::string_view s) {
  using namespace vn::keys;
  auto r = ParseKitURI(s);
  if (!r) {
    VN_FUZZ_EXPECT(vn::Is(r.error(), ErrNotRecoveryCode), r.error().Message());
    return;
  }
  auto back = ParseKitURI(r->KitURI());
  VN_FUZZ_EXPECT(back.has_value() && *back == *r, r->KitURI());
}

}  // namespace

// Both readers see every input: pasted text is often offered to one after the other.
VN_FUZZ_TARGET(data) {
  Words(data);
  Code(data);
}
