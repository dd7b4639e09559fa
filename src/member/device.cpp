/*
 * Makes, stores and publishes a device's two private keys. Both JSON routes pass through KeysJSON,
 * which holds only the seeds; reading rebuilds the full keys from them, and the target is replaced
 * only after that has succeeded. Public builds the record for the membership log and signs it with
 * the device's own key. The last two functions derive the account's root signer and recovery key
 * pair from the master key.
 */
#include "member/device.h"

#include <algorithm>

#include "auth/message.h"
#include "base/crypto/crypto.h"
#include "base/crypto/secret.h"

namespace vn::member {

namespace {

constexpr std::string_view kProofLabel = "vantrel v1 device key proof";

// The stored form of DeviceKeys.
struct KeysJSON {
  Bytes sign;
  Bytes kem;
  static constexpr auto kJsonFields =
      std::make_tuple(json::Field("sign", &KeysJSON::sign), json::Field("kem", &KeysJSON::kem));
};

void Wipe(KeysJSON& stored) {
  crypto::Wipe(stored.sign);
  crypto::Wipe(stored.kem);
}

// Takes its argument by value so that it can wipe the seeds itself, on success and on failure.
Result<DeviceKeys> FromStored(KeysJSON stored) {
  if (stored.sign.size() != 32) {
    Wipe(stored);
    return Unexpected(ErrInvalidEntry);
  }
  auto kem = xwing::PrivateKey::FromSeed(stored.kem);
  DeviceKeys keys;
  keys.Sign = crypto::Ed25519FromSeed(stored.sign);
  Wipe(stored);
  // Tested only after the wipe, so a bad KEM seed does not leave the signing seed behind.
  if (!kem) return Unexpected(kem.error());
  keys.KEM = std::move(*kem);
  return keys;
}

Result<KeysJSON> ToStored(const DeviceKeys& keys) {
  if (!keys.KEM) return Unexpected(xwing::ErrInvalidPrivateKey);
  KeysJSON stored;
  // Only the seed half is stored; the public half is computed again from it on reading.
  stored.sign.assign(keys.Sign.begin(), keys.Sign.begin() + 32);
  const auto& seed = keys.KEM->seed();
  stored.kem.assign(seed.begin(), seed.end());
  return stored;
}

}  // namespace

std::string Device::ID() const { return keys::AccountID(SignPub); }

Bytes Device::ProofMessage(std::string_view account_id) const {
  // Covering the account identifier ties the proof to one account: copied into another account's
  // log, it does not verify.
  return auth::Message(kProofLabel).String(account_id).Blob(SignPub).Blob(KEMPub).Strings(Collections).bytes();
}

Device DeviceKeys::Public(std::string_view account_id, std::vector<std::string> collections) const {
  // unique drops only adjacent duplicates, so sorting comes first: b, a, b becomes a, b. The log's
  // rules also require this strict order.
  std::sort(collections.begin(), collections.end());
  collections.erase(std::unique(collections.begin(), collections.end()), collections.end());
  Device d;
  auto pub = keys::PublicHalf(Sign);
  d.SignPub.assign(pub.begin(), pub.end());
  if (KEM) {
    const auto& kem_pub = KEM->public_key().bytes();
    d.KEMPub.assign(kem_pub.begin(), kem_pub.end());
  }
  d.Collections = std::move(collections);
  // Signing comes last because the message covers SignPub, KEMPub and Collections; changing one of
  // them afterwards invalidates the proof.
  auto sig = crypto::Ed25519Sign(Sign, d.ProofMessage(account_id));
  d.Proof.assign(sig.begin(), sig.end());
  return d;
}

member::Signer DeviceKeys::Signer() const { return member::Signer{keys::AccountID(keys::PublicHalf(Sign)), Sign}; }

Result<std::string> DeviceKeys::MarshalJSON() const {
  VN_TRY(KeysJSON stored, ToStored(*this));
  auto out = json::Encode(stored);
  Wipe(stored);
  return out;
}

Error DeviceKeys::UnmarshalJSON(std::string_view text) {
  VN_TRY(KeysJSON stored, json::Decode<KeysJSON>(text));
  VN_TRY(DeviceKeys keys, FromStored(std::move(stored)));
  *this = std::move(keys);
  return {};
}

Error DeviceKeys::ToJson(json::Writer& w) const {
  VN_TRY(KeysJSON stored, ToStored(*this));
  w.Write(stored);
  Wipe(stored);
  return {};
}

Error DeviceKeys::FromJson(const json::Value& v) {
  KeysJSON stored;
  VN_CHECK(json::FromValue(v, stored));
  VN_TRY(DeviceKeys keys, FromStored(std::move(stored)));
  *this = std::move(keys);
  return {};
}

Result<DeviceKeys> NewDeviceKeys(RandomSource& random) {
  std::array<uint8_t, 32> seed;
  std::array<uint8_t, xwing::kSeedSize> kem_seed;
  // The signing seed is drawn before the KEM seed; with a repeatable source, swapping the two
  // calls would change both keys.
  random.Fill(seed);
  random.Fill(kem_seed);
  auto kem = xwing::PrivateKey::FromSeed(kem_seed);
  DeviceKeys keys;
  keys.Sign = crypto::Ed25519FromSeed(seed);
  crypto::Wipe(seed);
  crypto::Wipe(kem_seed);
  if (!kem) return Unexpected(kem.error());
  keys.KEM = std::move(*kem);
  return keys;
}

// A device identifier has 32 characters, so it can never equal "root".
Signer RootSigner(const keys::MasterKey& master) { return Signer{"root", master.SigningKey()}; }

Result<xwing::PrivateKey> RecoveryKey(const keys::MasterKey& master) {
  auto seed = master.RecoveryKEMSeed();
  auto key = xwing::PrivateKey::DeriveKeyPair(seed);
  crypto::Wipe(seed);
  return key;
}

}  // namespace vn::member
