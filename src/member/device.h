// One device's keys and its public record: the Ed25519 key it signs with, the hybrid-KEM key
// epoch keys are wrapped to, the record the membership log holds with its proof of possession,
// the signing identity, and the account's recovery key pair derived from the master key.
//
// Encryption suite of the package: HPKE with the KEM MLKEM768-X25519 (0x647A), HKDF-SHA256
// (0x0001) and AES-256-GCM (0x0002). A KEM public key is 1,216 bytes, a private key is kept as
// its 32-byte seed, an encapsulated key is 1,120 bytes.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/bytes.h"
#include "base/crypto/xwing.h"
#include "base/error.h"
#include "base/json/json.h"
#include "base/random.h"
#include "keys/keys.h"

namespace vn::member {

inline const Sentinel ErrInvalidEntry{"member: invalid entry"};

inline constexpr uint16_t kSuiteKEM = xwing::kHpkeKemId;
inline constexpr uint16_t kSuiteKDF = 0x0001;
inline constexpr uint16_t kSuiteAEAD = 0x0002;

// The signing identity: a device identifier, or "root" for the account's root key.
struct Signer {
  std::string ID;
  keys::PrivateKey Key{};
};

// The public record of a member device.
struct Device {
  Bytes SignPub;                         // Ed25519 public key, 32 bytes
  Bytes KEMPub;                          // KEM public key, 1,216 bytes
  std::vector<std::string> Collections;  // sorted ascending, no duplicates
  Bytes Proof;                           // signature of ProofMessage by the device's own key

  // The device identifier: AccountID of SignPub.
  std::string ID() const;
  // "vantrel v1 device key proof", the account, SignPub, KEMPub and Collections.
  Bytes ProofMessage(std::string_view account_id) const;

  bool operator==(const Device&) const = default;

  static constexpr auto kJsonFields =
      std::make_tuple(json::Field("SignPub", &Device::SignPub), json::Field("KEMPub", &Device::KEMPub),
                      json::Field("Collections", &Device::Collections), json::Field("Proof", &Device::Proof));
};

// A device's two private keys. Its JSON form is {"sign": Base64 of the Ed25519 seed,
// "kem": Base64 of the KEM seed}.
struct DeviceKeys {
  keys::PrivateKey Sign{};
  std::optional<xwing::PrivateKey> KEM;  // always set on keys made or read here

  // The public record for an account, with collections sorted and de-duplicated, and its proof.
  Device Public(std::string_view account_id, std::vector<std::string> collections) const;
  member::Signer Signer() const;

  Result<std::string> MarshalJSON() const;
  // Replaces both keys. A "sign" that is not exactly 32 bytes (absent too) is ErrInvalidEntry;
  // JSON and KEM errors are returned unchanged. On error the keys are left as they were.
  Error UnmarshalJSON(std::string_view json);

  // Hooks for records that hold the keys as a member.
  Error ToJson(json::Writer& w) const;
  Error FromJson(const json::Value& v);
};

// Fresh keys from the random source (the system's by default).
Result<DeviceKeys> NewDeviceKeys(RandomSource& random = SystemRandom());

// The root identity of the account: ID "root" and the master key's signing key.
Signer RootSigner(const keys::MasterKey& master);

// The account's recovery key pair, derived from the master key's recovery KEM seed.
Result<xwing::PrivateKey> RecoveryKey(const keys::MasterKey& master);

}  // namespace vn::member
