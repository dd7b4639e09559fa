/*
 * Builds one buffer from a label, the account and an 8-byte nonce, hashes it and counts the
 * leading zero bits of the digest. Checking a nonce and searching for one go through the same
 * helpers, so a nonce the search returns also passes the check for that account and number of
 * bits.
 */
#include "client/pow.h"

#include <bit>
#include <string>
#include <vector>

#include "base/crypto/crypto.h"

namespace vn::client {
namespace {

constexpr std::string_view kPoWLabel = "vantrel v1 signup pow";

// The hash input with room for the nonce at the end.
std::vector<uint8_t> PoWInput(std::string_view account) {
  std::vector<uint8_t> in;
  in.reserve(kPoWLabel.size() + account.size() + 8);
  in.insert(in.end(), kPoWLabel.begin(), kPoWLabel.end());
  in.insert(in.end(), account.begin(), account.end());
  in.resize(in.size() + 8);
  return in;
}

void PutNonce(std::vector<uint8_t>& in, uint64_t nonce) {
  uint8_t* p = in.data() + in.size() - 8;
  // The lowest byte goes last, so nonce 258 ends the buffer with 01 02.
  for (int i = 7; i >= 0; i--) {
    p[i] = static_cast<uint8_t>(nonce);
    nonce >>= 8;
  }
}

int ZeroBits(const std::array<uint8_t, 32>& d) {
  int n = 0;
  for (uint8_t b : d) {
    // A digest that starts 00 1f counts 8 + 3 = 11.
    if (b != 0) return n + std::countl_zero(b);
    n += 8;
  }
  return n;
}

}  // namespace

int PoWZeroBits(std::string_view account, uint64_t nonce) {
  auto in = PoWInput(account);
  PutNonce(in, nonce);
  return ZeroBits(crypto::Sha256(in));
}

bool PoWValid(std::string_view account, uint64_t nonce, int bits) {
  if (bits <= 0) return true;
  return PoWZeroBits(account, nonce) >= bits;
}

Result<uint64_t> SolvePoW(const Context& ctx, std::string_view account, int bits) {
  if (bits <= 0) return uint64_t{0};
  if (bits > 256) return Unexpected(ErrPoWBits);
  if (Error e = ctx.Err()) return Unexpected(e);
  // Only the last 8 bytes change between attempts, so the buffer is built once.
  auto in = PoWInput(account);
  crypto::Sha256Hasher h;
  for (uint64_t nonce = 0;; nonce++) {
    // Look at the clock and the cancellation only now and then: they cost more than a hash.
    if ((nonce & 0xfff) == 0xfff) {
      if (Error e = ctx.Err()) return Unexpected(e);
    }
    PutNonce(in, nonce);
    h.Update(in);
    if (ZeroBits(h.Final()) >= bits) return nonce;
    // Leave before the increment wraps to 0 and the search starts over.
    if (nonce == UINT64_MAX) break;
  }
  return Unexpected(ErrPoWBits);
}

}  // namespace vn::client
