// Refusal of Ed25519 public keys of small order.
//
// A key is read as its Edwards y coordinate and mapped to the Montgomery u coordinate
// u = (1 + y) / (1 - y) mod p. X25519 with a fixed probe scalar (a multiple of 8, like every
// clamped X25519 scalar) gives an all-zero result exactly for the points of small order, so
// such a key is refused. Points off the curve are left to signature verification.
#include <openssl/bn.h>

#include <algorithm>
#include <array>
#include <memory>
#include <string_view>

#include "base/crypto/crypto.h"
#include "member/log.h"

namespace vn::member {
namespace {

struct BNFree {
  void operator()(BIGNUM* b) const { BN_free(b); }
  void operator()(BN_CTX* c) const { BN_CTX_free(c); }
};
using BN = std::unique_ptr<BIGNUM, BNFree>;

// 2^255 - 19, built once.
const BIGNUM* FieldPrime() {
  static const BIGNUM* p = [] {
    BIGNUM* v = BN_new();
    BIGNUM* nineteen = BN_new();
    if (!v || !nineteen || !BN_set_bit(v, 255) || !BN_set_word(nineteen, 19) || !BN_sub(v, v, nineteen)) {
      std::abort();
    }
    BN_free(nineteen);
    return v;
  }();
  return p;
}

const std::array<uint8_t, 32>& ProbeKey() {
  static const std::array<uint8_t, 32> k = [] {
    constexpr std::string_view label = "vantrel member small-order probe";
    return crypto::Sha256(AsBytes(label));
  }();
  return k;
}

}  // namespace

bool ValidSignKey(ByteView key) {
  if (key.size() != 32) return false;
  std::array<uint8_t, 32> le{};
  std::copy(key.begin(), key.end(), le.begin());
  le[31] &= 0x7f;
  std::array<uint8_t, 32> be{};
  std::reverse_copy(le.begin(), le.end(), be.begin());

  std::unique_ptr<BN_CTX, BNFree> ctx(BN_CTX_new());
  BN y(BN_bin2bn(be.data(), 32, nullptr));
  BN one(BN_new()), num(BN_new()), den(BN_new()), u(BN_new());
  if (!ctx || !y || !one || !num || !den || !u || !BN_one(one.get())) return false;
  const BIGNUM* p = FieldPrime();
  if (BN_cmp(y.get(), p) >= 0 || BN_is_one(y.get())) return false;

  // num = 1 + y, den = (1 - y)^-1, u = num * den, all mod p.
  if (!BN_mod_add(num.get(), one.get(), y.get(), p, ctx.get())) return false;
  if (!BN_mod_sub(den.get(), one.get(), y.get(), p, ctx.get())) return false;
  if (!BN_mod_inverse(den.get(), den.get(), p, ctx.get())) return false;
  if (!BN_mod_mul(u.get(), num.get(), den.get(), p, ctx.get())) return false;

  std::array<uint8_t, 32> ule{};
  if (BN_bn2lebinpad(u.get(), ule.data(), 32) != 32) return false;
  return crypto::X25519(ProbeKey(), ule).has_value();
}

}  // namespace vn::member
