#include "base/crypto/mlkem.h"

#include <cstring>
#include <initializer_list>
#include <utility>
#include <vector>

#include "base/crypto/crypto.h"
#include "base/random.h"

namespace vn::mlkem768 {

using detail::kK;
using detail::Poly;
using detail::PolyMat;
using detail::PolyVec;

namespace {

constexpr uint32_t kQ = 3329;
constexpr int kEta1 = 2;
constexpr int kEta2 = 2;
constexpr int kDu = 10;
constexpr int kDv = 4;
constexpr size_t kPolyBytes = 384;             // ByteEncode12 of one polynomial
constexpr size_t kVecBytes = kK * kPolyBytes;  // 1152
constexpr size_t kCtUBytes = kK * 32 * kDu;    // 960
constexpr size_t kCtVBytes = 32 * kDv;         // 128
static_assert(kCtUBytes + kCtVBytes == kCiphertextSize);
static_assert(kVecBytes + 32 == kEncapsulationKeySize);
static_assert(2 * kVecBytes + 96 == kDecapsulationKeySize);

// ---- hashing ---------------------------------------------------------------

// H = SHA3-256, G = SHA3-512, J and PRF = SHAKE256, XOF = SHAKE128.
void H(ByteView in, uint8_t out[32]) {
  const auto d = crypto::Sha3_256(in);
  std::memcpy(out, d.data(), 32);
}

void G(std::initializer_list<ByteView> pieces, uint8_t out[64]) {
  auto d = crypto::Sha3_512(pieces);
  std::memcpy(out, d.data(), 64);
  crypto::SecureZero(d.data(), d.size());
}

// ---- constant-time helpers -------------------------------------------------

// Keeps the compiler from reasoning about a mask's value (and turning selects into branches).
inline uint32_t Barrier(uint32_t x) {
  __asm__("" : "+r"(x));
  return x;
}

// a in [0, 2q) → a mod q.
inline uint16_t CSub(uint32_t a) {
  uint32_t t = a - kQ;
  t += (0u - (t >> 31)) & kQ;
  return static_cast<uint16_t>(t);
}

// Barrett reduction of any 32-bit value to [0, q). floor(2^32 / q) = 1290167, and
// 2^32 - 1290167 q = 1353 < q, so the estimated quotient is short by at most one.
inline uint16_t Reduce(uint32_t x) {
  uint32_t quot = static_cast<uint32_t>((static_cast<uint64_t>(x) * 1290167u) >> 32);
  return CSub(x - quot * kQ);
}

inline uint16_t AddQ(uint16_t a, uint16_t b) { return CSub(uint32_t{a} + b); }
inline uint16_t SubQ(uint16_t a, uint16_t b) { return CSub(uint32_t{a} + kQ - b); }

// ---- NTT tables ------------------------------------------------------------

constexpr uint32_t PowMod(uint32_t base, uint32_t e) {
  uint32_t r = 1;
  base %= kQ;
  while (e) {
    if (e & 1) r = r * base % kQ;
    base = base * base % kQ;
    e >>= 1;
  }
  return r;
}

constexpr uint32_t BitRev7(uint32_t i) {
  uint32_t r = 0;
  for (int b = 0; b < 7; ++b) r |= ((i >> b) & 1u) << (6 - b);
  return r;
}

struct Tables {
  uint16_t zeta[128];   // 17^BitRev7(i)
  uint16_t gamma[128];  // 17^(2 BitRev7(i) + 1)
};

constexpr Tables MakeTables() {
  Tables t{};
  for (uint32_t i = 0; i < 128; ++i) {
    t.zeta[i] = static_cast<uint16_t>(PowMod(17, BitRev7(i)));
    t.gamma[i] = static_cast<uint16_t>(PowMod(17, 2 * BitRev7(i) + 1));
  }
  return t;
}

constexpr Tables kTables = MakeTables();
// The transforms work on signed 16-bit values with Montgomery multiplication (R = 2^16) and
// lazy reduction, and return coefficients in [0, q) again.
constexpr int32_t kQInv = -3327;  // q^-1 mod 2^16, centred
static_assert(((kQInv * static_cast<int32_t>(kQ)) & 0xffff) == 1);

// a · 2^-16 mod q, in (-q, q), for |a| < q · 2^15.
inline int16_t MontReduce(int32_t a) {
  const int16_t t = static_cast<int16_t>(static_cast<int16_t>(a) * kQInv);
  return static_cast<int16_t>((a - static_cast<int32_t>(t) * static_cast<int32_t>(kQ)) >> 16);
}

inline int16_t MontMul(int16_t a, int16_t b) { return MontReduce(static_cast<int32_t>(a) * b); }

// a mod q, in about (-q/2, q/2]: round(a / q) is estimated as (20159 a + 2^25) >> 26.
inline int16_t BarrettCentered(int16_t a) {
  const int32_t quot = (20159 * static_cast<int32_t>(a) + (1 << 25)) >> 26;
  return static_cast<int16_t>(a - quot * static_cast<int32_t>(kQ));
}

// Any int16 to [0, q) without branching.
inline uint16_t Normalize(int16_t a) {
  int16_t r = BarrettCentered(a);
  r = static_cast<int16_t>(r + ((r >> 15) & static_cast<int16_t>(kQ)));
  return static_cast<uint16_t>(r);
}

// x · 2^16 mod q, centred, so that MontMul by it multiplies by x.
constexpr int16_t ToMont(uint32_t x) {
  const int32_t m = static_cast<int32_t>((uint64_t{x} << 16) % kQ);
  return static_cast<int16_t>(m > static_cast<int32_t>(kQ / 2) ? m - static_cast<int32_t>(kQ) : m);
}

struct MontTables {
  int16_t zeta[128];
  int16_t inv128;  // 128^-1 in Montgomery form
};

constexpr MontTables MakeMontTables() {
  MontTables t{};
  for (int i = 0; i < 128; ++i) t.zeta[i] = ToMont(kTables.zeta[i]);
  t.inv128 = ToMont(PowMod(128, kQ - 2));
  return t;
}

constexpr MontTables kMont = MakeMontTables();

// One layer of the forward transform; len is a constant so that the compiler can vectorise.
template <int len>
void NttLayer(int16_t* f, int& i) {
  for (int start = 0; start < 256; start += 2 * len) {
    const int16_t zeta = kMont.zeta[i++];
    for (int j = start; j < start + len; ++j) {
      const int16_t t = MontMul(zeta, f[j + len]);
      f[j + len] = static_cast<int16_t>(f[j] - t);
      f[j] = static_cast<int16_t>(f[j] + t);
    }
  }
}

template <int len>
void InvNttLayer(int16_t* f, int& i) {
  for (int start = 0; start < 256; start += 2 * len) {
    const int16_t zeta = kMont.zeta[i--];
    for (int j = start; j < start + len; ++j) {
      const int16_t t = f[j];
      f[j] = BarrettCentered(static_cast<int16_t>(t + f[j + len]));
      f[j + len] = MontMul(zeta, static_cast<int16_t>(f[j + len] - t));
    }
  }
}

// Inputs in [0, q): after seven layers every value stays below 8q < 2^15 in magnitude.
void Ntt(Poly& poly) {
  int16_t f[256];
  for (int c = 0; c < 256; ++c) f[c] = static_cast<int16_t>(poly[c]);
  int i = 1;
  NttLayer<128>(f, i);
  NttLayer<64>(f, i);
  NttLayer<32>(f, i);
  NttLayer<16>(f, i);
  NttLayer<8>(f, i);
  NttLayer<4>(f, i);
  NttLayer<2>(f, i);
  for (int c = 0; c < 256; ++c) poly[c] = Normalize(f[c]);
}

// Every value stays within (-q, q) between layers: sums are reduced, products come out of
// the Montgomery reduction.
void InvNtt(Poly& poly) {
  int16_t f[256];
  for (int c = 0; c < 256; ++c) f[c] = static_cast<int16_t>(poly[c]);
  int i = 127;
  InvNttLayer<2>(f, i);
  InvNttLayer<4>(f, i);
  InvNttLayer<8>(f, i);
  InvNttLayer<16>(f, i);
  InvNttLayer<32>(f, i);
  InvNttLayer<64>(f, i);
  InvNttLayer<128>(f, i);
  for (int c = 0; c < 256; ++c) poly[c] = Normalize(MontMul(f[c], kMont.inv128));
}

// Sum over j of a[j] ∘ b[j] in the NTT domain (k = 3 terms, so the 32-bit sums cannot overflow:
// each term is below 2 q^2).
void InnerProduct(const Poly* const a[kK], const PolyVec& b, Poly& out) {
  for (int i = 0; i < 128; ++i) {
    const uint32_t gamma = kTables.gamma[i];
    uint32_t c0 = 0, c1 = 0;
    for (int j = 0; j < kK; ++j) {
      const uint32_t a0 = (*a[j])[2 * i], a1 = (*a[j])[2 * i + 1];
      const uint32_t b0 = b[j][2 * i], b1 = b[j][2 * i + 1];
      c0 += a0 * b0 + Reduce(a1 * b1) * gamma;
      c1 += a0 * b1 + a1 * b0;
    }
    out[2 * i] = Reduce(c0);
    out[2 * i + 1] = Reduce(c1);
  }
}

// ---- sampling --------------------------------------------------------------

// Rejection sampling of one NTT-domain polynomial from SHAKE128(ρ ‖ j ‖ i). Works on public
// data only. The XOF output is taken in one piece: three blocks cover the expected 472 bytes
// for all but about one polynomial in a hundred; when they run short a longer output is drawn
// and reading continues where it stopped.
void SampleNtt(const uint8_t rho[32], uint8_t j, uint8_t i, Poly& a) {
  uint8_t seed[34];
  std::memcpy(seed, rho, 32);
  seed[32] = j;
  seed[33] = i;
  constexpr size_t kRate = 168;
  size_t have = 3 * kRate;
  std::vector<uint8_t> big;
  uint8_t buf[3 * kRate];
  crypto::Shake128Into({ByteView(seed, 34)}, std::span(buf, have));
  const uint8_t* b = buf;
  size_t pos = 0;
  int n = 0;
  while (n < 256) {
    if (pos + 3 > have) {
      const size_t more = have * 4;
      big.resize(more);
      crypto::Shake128Into({ByteView(seed, 34)}, big);
      b = big.data();
      have = more;
    }
    const uint32_t d1 = b[pos] | (uint32_t{b[pos + 1] & 0x0fu} << 8);
    const uint32_t d2 = (b[pos + 1] >> 4) | (uint32_t{b[pos + 2]} << 4);
    pos += 3;
    if (d1 < kQ) a[n++] = static_cast<uint16_t>(d1);
    if (d2 < kQ && n < 256) a[n++] = static_cast<uint16_t>(d2);
  }
}

void ExpandMatrix(const uint8_t rho[32], PolyMat& a) {
  for (int i = 0; i < kK; ++i)
    for (int j = 0; j < kK; ++j) SampleNtt(rho, static_cast<uint8_t>(j), static_cast<uint8_t>(i), a[i][j]);
}

// SamplePolyCBD_eta for eta = 2 from PRF_2(s, n) = SHAKE256(s ‖ n, 128 bytes).
void SampleCbd2(const uint8_t s[32], uint8_t n, Poly& f) {
  static_assert(kEta1 == 2 && kEta2 == 2);
  uint8_t buf[64 * 2];
  crypto::Shake256Into({ByteView(s, 32), ByteView(&n, 1)}, buf);
  for (int i = 0; i < 128; ++i) {
    const uint32_t byte = buf[i];
    for (int h = 0; h < 2; ++h) {
      const uint32_t bits = byte >> (4 * h);
      const uint32_t x = (bits & 1) + ((bits >> 1) & 1);
      const uint32_t y = ((bits >> 2) & 1) + ((bits >> 3) & 1);
      f[2 * i + h] = CSub(x + kQ - y);
    }
  }
  crypto::SecureZero(buf, sizeof buf);
}

// ---- encoding --------------------------------------------------------------

void Encode12(const Poly& f, uint8_t* out) {
  for (int i = 0; i < 128; ++i) {
    const uint32_t a = f[2 * i], b = f[2 * i + 1];
    out[3 * i] = static_cast<uint8_t>(a);
    out[3 * i + 1] = static_cast<uint8_t>((a >> 8) | (b << 4));
    out[3 * i + 2] = static_cast<uint8_t>(b >> 4);
  }
}

// Decodes 12-bit values; reduces them mod q (constant time). Returns whether all were below q.
bool Decode12(const uint8_t* in, Poly& f) {
  uint32_t bad = 0;
  for (int i = 0; i < 128; ++i) {
    const uint32_t a = in[3 * i] | (uint32_t{in[3 * i + 1] & 0x0fu} << 8);
    const uint32_t b = (in[3 * i + 1] >> 4) | (uint32_t{in[3 * i + 2]} << 4);
    bad |= ((kQ - 1 - a) | (kQ - 1 - b)) >> 31;
    f[2 * i] = CSub(a);
    f[2 * i + 1] = CSub(b);
  }
  return bad == 0;
}

// Compress_d(x) = round(2^d x / q) mod 2^d = floor((2^(d+1) x + q) / 2q) mod 2^d, with the
// division done by multiplication: for numerators below 2^24,
// floor(n / 6658) = (n * 20642679) >> 37 exactly.
inline uint32_t Compress(uint32_t x, int d) {
  const uint64_t n = (uint64_t{x} << (d + 1)) + kQ;
  return static_cast<uint32_t>((n * 20642679u) >> 37) & ((1u << d) - 1);
}

// Decompress_d(y) = round(q y / 2^d).
inline uint16_t Decompress(uint32_t y, int d) { return static_cast<uint16_t>((y * kQ + (1u << (d - 1))) >> d); }

// Packs 256 d-bit values, least significant bit first.
void EncodeBits(const uint32_t* vals, int d, uint8_t* out) {
  uint64_t acc = 0;
  int bits = 0;
  size_t o = 0;
  for (int i = 0; i < 256; ++i) {
    acc |= uint64_t{vals[i]} << bits;
    bits += d;
    while (bits >= 8) {
      out[o++] = static_cast<uint8_t>(acc);
      acc >>= 8;
      bits -= 8;
    }
  }
}

void DecodeBits(const uint8_t* in, int d, uint32_t* vals) {
  uint64_t acc = 0;
  int bits = 0;
  size_t o = 0;
  const uint32_t mask = (1u << d) - 1;
  for (int i = 0; i < 256; ++i) {
    while (bits < d) {
      acc |= uint64_t{in[o++]} << bits;
      bits += 8;
    }
    vals[i] = static_cast<uint32_t>(acc) & mask;
    acc >>= d;
    bits -= d;
  }
}

void CompressEncode(const Poly& f, int d, uint8_t* out) {
  uint32_t vals[256];
  for (int i = 0; i < 256; ++i) vals[i] = Compress(f[i], d);
  EncodeBits(vals, d, out);
}

void DecodeDecompress(const uint8_t* in, int d, Poly& f) {
  uint32_t vals[256];
  DecodeBits(in, d, vals);
  for (int i = 0; i < 256; ++i) f[i] = Decompress(vals[i], d);
}

template <class T>
void Wipe(T& obj) {
  crypto::SecureZero(&obj, sizeof obj);
}

}  // namespace

// ---- EncapsulationKey --------------------------------------------------------

EncapsulationKey EncapsulationKey::Decode(std::span<const uint8_t, kEncapsulationKeySize> ek) {
  EncapsulationKey key;
  std::memcpy(key.bytes_.data(), ek.data(), kEncapsulationKeySize);
  for (int i = 0; i < kK; ++i) Decode12(ek.data() + i * kPolyBytes, key.t_hat_[i]);
  ExpandMatrix(ek.data() + kVecBytes, key.a_hat_);
  H(ek, key.h_.data());
  return key;
}

Result<EncapsulationKey> EncapsulationKey::Parse(ByteView ek) {
  if (ek.size() != kEncapsulationKeySize) return Unexpected(ErrInvalidEncapsulationKey);
  // Modulus check: every 12-bit value of the encoded vector must already be reduced, i.e.
  // re-encoding the decoded vector gives the same bytes.
  Poly scratch;
  for (int i = 0; i < kK; ++i)
    if (!Decode12(ek.data() + i * kPolyBytes, scratch)) return Unexpected(ErrInvalidEncapsulationKey);
  return Decode(ek.first<kEncapsulationKeySize>());
}

void EncapsulationKey::EncryptTo(const uint8_t m[32], const uint8_t r[32], uint8_t* ct) const {
  PolyVec y, e1;
  Poly e2;
  uint8_t n = 0;
  for (int i = 0; i < kK; ++i) SampleCbd2(r, n++, y[i]);
  for (int i = 0; i < kK; ++i) SampleCbd2(r, n++, e1[i]);
  SampleCbd2(r, n++, e2);
  for (auto& p : y) Ntt(p);

  // u = NTT^-1(Aᵀ ∘ ŷ) + e1
  for (int i = 0; i < kK; ++i) {
    const Poly* col[kK] = {&a_hat_[0][i], &a_hat_[1][i], &a_hat_[2][i]};
    Poly u;
    InnerProduct(col, y, u);
    InvNtt(u);
    for (int c = 0; c < 256; ++c) u[c] = AddQ(u[c], e1[i][c]);
    CompressEncode(u, kDu, ct + i * 32 * kDu);
  }

  // v = NTT^-1(t̂ᵀ ∘ ŷ) + e2 + Decompress_1(m)
  const Poly* t[kK] = {&t_hat_[0], &t_hat_[1], &t_hat_[2]};
  Poly v;
  InnerProduct(t, y, v);
  InvNtt(v);
  for (int c = 0; c < 256; ++c) {
    const uint32_t bit = (m[c / 8] >> (c % 8)) & 1;
    const uint16_t mu = static_cast<uint16_t>(bit * ((kQ + 1) / 2));
    v[c] = AddQ(AddQ(v[c], e2[c]), mu);
  }
  CompressEncode(v, kDv, ct + kCtUBytes);

  Wipe(y);
  Wipe(e1);
  Wipe(e2);
  Wipe(v);
}

Result<Encapsulation> EncapsulationKey::EncapsulateDerand(ByteView m) const {
  if (m.size() != kMessageSize) return Unexpected(ErrInvalidRandomness);
  uint8_t kr[64];  // (K, r) = G(m ‖ H(ek))
  G({m, h_}, kr);
  Encapsulation out;
  EncryptTo(m.data(), kr + 32, out.ciphertext.data());
  std::memcpy(out.shared_secret.data(), kr, 32);
  Wipe(kr);
  return out;
}

Encapsulation EncapsulationKey::Encapsulate(RandomSource& rng) const {
  auto m = RandomArray<kMessageSize>(rng);
  auto out = EncapsulateDerand(m);
  Wipe(m);
  return std::move(*out);  // m has the right length, so this cannot fail
}

// ---- DecapsulationKey --------------------------------------------------------

DecapsulationKey::~DecapsulationKey() {
  Wipe(s_hat_);
  Wipe(z_);
}

Result<DecapsulationKey> DecapsulationKey::FromSeed(ByteView seed) {
  if (seed.size() != kSeedSize) return Unexpected(ErrInvalidSeed);
  // (ρ, σ) = G(d ‖ k)
  uint8_t rs[64];
  const uint8_t k = kK;
  G({seed.first(32), ByteView(&k, 1)}, rs);
  const uint8_t* rho = rs;
  const uint8_t* sigma = rs + 32;

  DecapsulationKey dk;
  EncapsulationKey& ek = dk.ek_;
  ExpandMatrix(rho, ek.a_hat_);
  PolyVec e;
  uint8_t n = 0;
  for (int i = 0; i < kK; ++i) SampleCbd2(sigma, n++, dk.s_hat_[i]);
  for (int i = 0; i < kK; ++i) SampleCbd2(sigma, n++, e[i]);
  for (auto& p : dk.s_hat_) Ntt(p);
  for (auto& p : e) Ntt(p);

  // t̂ = Â ∘ ŝ + ê
  for (int i = 0; i < kK; ++i) {
    const Poly* row[kK] = {&ek.a_hat_[i][0], &ek.a_hat_[i][1], &ek.a_hat_[i][2]};
    InnerProduct(row, dk.s_hat_, ek.t_hat_[i]);
    for (int c = 0; c < 256; ++c) ek.t_hat_[i][c] = AddQ(ek.t_hat_[i][c], e[i][c]);
    Encode12(ek.t_hat_[i], ek.bytes_.data() + i * kPolyBytes);
  }
  std::memcpy(ek.bytes_.data() + kVecBytes, rho, 32);
  H(ek.bytes_, ek.h_.data());
  std::memcpy(dk.z_.data(), seed.data() + 32, 32);
  Wipe(e);
  Wipe(rs);
  return dk;
}

DecapsulationKey DecapsulationKey::Generate(RandomSource& rng) {
  auto seed = RandomArray<kSeedSize>(rng);
  auto key = FromSeed(seed);
  Wipe(seed);
  return std::move(*key);  // the seed has the right length, so this cannot fail
}

Result<DecapsulationKey> DecapsulationKey::Parse(ByteView dk) {
  if (dk.size() != kDecapsulationKeySize) return Unexpected(ErrInvalidDecapsulationKey);
  const uint8_t* ek = dk.data() + kVecBytes;
  const uint8_t* h = ek + kEncapsulationKeySize;
  const uint8_t* z = h + 32;
  uint8_t check[32];
  H(ByteView(ek, kEncapsulationKeySize), check);
  if (!crypto::ConstantTimeEqual(ByteView(check, 32), ByteView(h, 32))) return Unexpected(ErrInvalidDecapsulationKey);

  DecapsulationKey key;
  key.ek_ = EncapsulationKey::Decode(std::span<const uint8_t, kEncapsulationKeySize>(ek, kEncapsulationKeySize));
  for (int i = 0; i < kK; ++i) Decode12(dk.data() + i * kPolyBytes, key.s_hat_[i]);
  std::memcpy(key.z_.data(), z, 32);
  return key;
}

vn::Bytes DecapsulationKey::Bytes() const {
  vn::Bytes out(kDecapsulationKeySize);
  for (int i = 0; i < kK; ++i) Encode12(s_hat_[i], out.data() + i * kPolyBytes);
  std::memcpy(out.data() + kVecBytes, ek_.bytes_.data(), kEncapsulationKeySize);
  std::memcpy(out.data() + kVecBytes + kEncapsulationKeySize, ek_.h_.data(), 32);
  std::memcpy(out.data() + kVecBytes + kEncapsulationKeySize + 32, z_.data(), 32);
  return out;
}

Result<SharedSecret> DecapsulationKey::Decapsulate(ByteView ct) const {
  if (ct.size() != kCiphertextSize) return Unexpected(ErrInvalidCiphertext);

  // m' = Decrypt(dkPKE, c)
  PolyVec u;
  for (int i = 0; i < kK; ++i) {
    DecodeDecompress(ct.data() + i * 32 * kDu, kDu, u[i]);
    Ntt(u[i]);
  }
  Poly v, w;
  DecodeDecompress(ct.data() + kCtUBytes, kDv, v);
  const Poly* s[kK] = {&s_hat_[0], &s_hat_[1], &s_hat_[2]};
  InnerProduct(s, u, w);
  InvNtt(w);
  uint8_t m[32] = {};
  for (int c = 0; c < 256; ++c) {
    const uint32_t bit = Compress(SubQ(v[c], w[c]), 1);
    m[c / 8] |= static_cast<uint8_t>(bit << (c % 8));
  }

  // (K', r') = G(m' ‖ h), K̄ = J(z ‖ c), c' = Encrypt(ek, m', r')
  uint8_t kr[64];
  G({ByteView(m, 32), ek_.h_}, kr);
  SharedSecret reject;
  crypto::Shake256Into({z_, ct}, reject);
  uint8_t ct2[kCiphertextSize];
  ek_.EncryptTo(m, kr + 32, ct2);

  // Select K' when c' = c, else K̄, without branching on the outcome.
  uint32_t diff = 0;
  for (size_t i = 0; i < kCiphertextSize; ++i) diff |= ct[i] ^ ct2[i];
  const uint32_t equal_mask = Barrier(0u - ((diff - 1) >> 31));  // all ones when diff == 0
  SharedSecret out;
  for (size_t i = 0; i < 32; ++i) out[i] = static_cast<uint8_t>(reject[i] ^ (equal_mask & (kr[i] ^ reject[i])));

  Wipe(w);
  Wipe(m);
  Wipe(kr);
  Wipe(reject);
  return out;
}

}  // namespace vn::mlkem768
