// The error identities of the KDBX package. Callers test for them with Is() through any
// wrapping; detail messages read "<identity's text>: <detail>".
#pragma once

#include <cstdint>
#include <string>

#include "base/error.h"

namespace vn::pw::kdbx {

inline const Sentinel ErrDamaged{"kdbx: damaged database"};
inline const Sentinel ErrUnsupported{"kdbx: unsupported database"};
inline const Sentinel ErrWrongCredentials{"kdbx: wrong password or key file"};
inline const Sentinel ErrTooDeep{"kdbx: xml nested too deeply"};
inline const Sentinel ErrDuplicate{"kdbx: a group or entry appears twice in the tree"};

// Key-derivation settings past the package's work bound (KdfLimits, keys.h): opening would keep
// the machine busy far too long. Answers to ErrUnsupported too, and carries the settings so a
// caller can say what they would cost.
class KdfCostError final : public ErrorNode {
 public:
  enum class Kdf { kAES, kArgon2 };
  static KdfCostError AES(uint64_t rounds) {
    KdfCostError e;
    e.kdf = Kdf::kAES;
    e.rounds = rounds;
    return e;
  }
  static KdfCostError Argon2(uint64_t memory, uint64_t iterations, uint32_t threads) {
    KdfCostError e;
    e.kdf = Kdf::kArgon2;
    e.memory = memory;
    e.iterations = iterations;
    e.threads = threads;
    return e;
  }
  std::string Message() const override {
    if (kdf == Kdf::kAES) return Sprintf("%s: AES-KDF rounds %d over the limit", ErrUnsupported.text(), rounds);
    return Sprintf("%s: Argon2 parameters over the limit (memory %d MiB, %d iterations, %d threads)",
                   ErrUnsupported.text(), memory >> 20, iterations, threads);
  }
  bool Matches(const Sentinel& target) const override { return &target == &ErrUnsupported; }

  Kdf kdf = Kdf::kAES;
  uint64_t rounds = 0;      // AES-KDF
  uint64_t memory = 0;      // Argon2, bytes
  uint64_t iterations = 0;  // Argon2
  uint32_t threads = 0;     // Argon2
};

}  // namespace vn::pw::kdbx
