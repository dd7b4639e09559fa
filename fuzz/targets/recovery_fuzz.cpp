// The two text forms of the recovery secret as typed or pasted: the 24 words and the one-line
// recovery code, read strictly and as pasted text. A secret read from either writes back to
// text that reads to the same secret.
#include "extcore/secret.h"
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

// Pasted text: cleaned up, then read by the strict readers. Whatever a strict reader takes as
// it is, the cleanup keeps.
void Pasted(std::string_view s, const vn::Result<vn::keys::RecoverySecret>& words,
            const vn::Result<vn::keys::RecoverySecret>& code) {
  using namespace vn::keys;
  auto r = vn::extcore::ParseSecret(s);
  if (!r) {
    const vn::Error& e = r.error();
    VN_FUZZ_EXPECT(vn::Is(e, ErrPhraseLength) || vn::Is(e, ErrPhraseChecksum) || vn::As<UnknownWordError>(e) ||
                       vn::Is(e, ErrNotRecoveryCode),
                   e.Message());
  }
  if (words) VN_FUZZ_EXPECT(r.has_value() && *r == *words, "valid words refused or changed when pasted");
  if (code) VN_FUZZ_EXPECT(r.has_value() && *r == *code, "valid code refused or changed when pasted");
  std::string cleaned = vn::extcore::SecretText(s);
  auto again = vn::extcore::ParseSecret(cleaned);
  VN_FUZZ_EXPECT(again.has_value() == r.has_value() && (!r || *again == *r), cleaned);
}

}  // namespace

// Every reader sees every input: pasted text is often offered to one after the other.
VN_FUZZ_TARGET(data) {
  auto words = vn::keys::ParseMnemonic(data);
  auto code = vn::keys::ParseKitURI(data);
  Words(data);
  Code(data);
  Pasted(data, words, code);
}
