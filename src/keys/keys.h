// The account's recovery secret, the keys derived from it, account and device identifiers, and
// the rule for collection names. Everything an account is follows from the 32-byte secret.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/bytes.h"
#include "base/crypto/crypto.h"
#include "base/error.h"
#include "base/random.h"

namespace vn::keys {

// An Ed25519 private key in its 64-byte form: the seed, then the public key.
using PrivateKey = crypto::Ed25519PrivateKey;

// The public half of a 64-byte private key (its bytes 32 to 63).
ByteView PublicHalf(const PrivateKey& key);

// Derived from the recovery secret; never stored.
struct MasterKey {
  std::array<uint8_t, 32> bytes{};

  // The account's root Ed25519 private key.
  PrivateKey SigningKey() const;
  // Seed of the account's recovery key pair (the hybrid KEM's key-pair derivation).
  std::array<uint8_t, 64> RecoveryKEMSeed() const;

  bool operator==(const MasterKey&) const = default;
};

struct RecoverySecret {
  std::array<uint8_t, 32> bytes{};

  keys::MasterKey MasterKey() const;
  // The 24 recovery words.
  std::vector<std::string> ToMnemonic() const;
  // The one-line recovery code, "vantrel:v1:" and the secret in Base32.
  std::string KitURI() const;

  bool operator==(const RecoverySecret&) const = default;
};

// A fresh secret from the random source (the system's by default).
RecoverySecret NewRecoverySecret(RandomSource& random = SystemRandom());

// The identifier of a public key: SHA-256, first 20 bytes, lower-case unpadded Base32
// (32 characters from a-z and 2-7). Names accounts (root key) and devices (signing key).
std::string AccountID(ByteView public_key);

// Whether name may name a collection: 1 to 32 bytes of a-z, 0-9 and '-', starting with a
// letter, and not "log".
bool ValidCollection(std::string_view name);

}  // namespace vn::keys
