/*
 * Derives an account's keys from its 32-byte recovery secret. HKDF turns the secret into the
 * master key, then the master key into the root signing key and the recovery KEM seed. No state is
 * kept, so the same secret gives the same keys each time. The other functions turn a public key
 * into an identifier and check collection names.
 */
#include "keys/keys.h"

#include <cstring>

#include "base/crypto/crypto.h"
#include "base/crypto/secret.h"

namespace vn::keys {

namespace {

// The labels keep the derived keys apart; changing one would give existing accounts different
// keys.
constexpr std::string_view kMasterLabel = "vantrel v1 account master key";
constexpr std::string_view kSigningLabel = "vantrel v1 account signing key";
constexpr std::string_view kRecoveryKEMLabel = "vantrel v1 recovery kem seed";

// HKDF-SHA256 without a salt (so 32 zero bytes), the label as info.
template <size_t N>
std::array<uint8_t, N> HkdfKey(ByteView ikm, std::string_view label) {
  Bytes out = crypto::HkdfSha256(ikm, ByteView(), AsBytes(label), N);
  std::array<uint8_t, N> key;
  std::memcpy(key.data(), out.data(), N);
  crypto::Wipe(out);
  return key;
}

}  // namespace

ByteView PublicHalf(const PrivateKey& key) { return ByteView(key).subspan(32, 32); }

PrivateKey MasterKey::SigningKey() const {
  auto seed = HkdfKey<32>(bytes, kSigningLabel);
  return crypto::Ed25519FromSeed(seed);
}

std::array<uint8_t, 64> MasterKey::RecoveryKEMSeed() const { return HkdfKey<64>(bytes, kRecoveryKEMLabel); }

keys::MasterKey RecoverySecret::MasterKey() const { return keys::MasterKey{HkdfKey<32>(bytes, kMasterLabel)}; }

RecoverySecret NewRecoverySecret(RandomSource& random) {
  RecoverySecret s;
  random.Fill(s.bytes);
  return s;
}

std::string AccountID(ByteView public_key) {
  auto sum = crypto::Sha256(public_key);
  // 20 bytes are 160 bits, exactly 32 Base32 characters of 5 bits, so no padding arises.
  return Base32EncodeLower(ByteView(sum).first(20));
}

bool ValidCollection(std::string_view name) {
  if (name.empty() || name.size() > 32 || name == "log") return false;
  if (name[0] < 'a' || name[0] > 'z') return false;
  for (char c : name) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-';
    if (!ok) return false;
  }
  return true;
}

}  // namespace vn::keys
