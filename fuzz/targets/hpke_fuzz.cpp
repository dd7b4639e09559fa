// Sealed keys and public keys from the server: HPKE open of enc || ct under a fixed recipient,
// and parsing of an X-Wing public key (the key a sealing is made to).
#include "base/crypto/hpke.h"
#include "base/crypto/xwing.h"
#include "base/random.h"
#include "fuzz.h"

namespace {

const vn::xwing::PrivateKey& Recipient() {
  static const vn::xwing::PrivateKey key = [] {
    std::array<uint8_t, 32> seed{};
    for (size_t i = 0; i < seed.size(); i++) seed[i] = static_cast<uint8_t>(i);
    return *vn::xwing::PrivateKey::FromSeed(seed);
  }();
  return key;
}

}  // namespace

VN_FUZZ_TARGET(data) {
  vn::fuzz::Input in(data);
  uint8_t sel = in.Byte();
  vn::ByteView rest = vn::AsBytes(in.Rest());
  if (sel % 2 == 0) {
    auto r = vn::hpke::Open(Recipient(), vn::AsBytes("info"), vn::AsBytes("aad"), rest);
    if (!r) {
      const vn::Error& e = r.error();
      VN_FUZZ_EXPECT(vn::Is(e, vn::hpke::ErrOpenFailed) || vn::Is(e, vn::hpke::ErrInvalidLength) ||
                         vn::Is(e, vn::hpke::ErrInvalidEncapsulatedKey),
                     e.Message());
    }
    return;
  }
  auto pk = vn::xwing::PublicKey::Parse(rest);
  if (!pk) return;
  vn::DeterministicRandom rnd(std::string_view("hpke fuzz"));
  auto sealed = vn::hpke::Seal(*pk, vn::AsBytes("info"), vn::AsBytes("aad"), vn::AsBytes("hello"), rnd);
  (void)sealed;  // a small-order X25519 half may be refused; nothing else is checked here
}
