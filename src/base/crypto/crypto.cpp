/*
 * Wraps OpenSSL for hashes, HMAC, Ed25519, X25519, AES and ChaCha20, builds HKDF on top of HMAC,
 * and computes variable-length BLAKE2b and Salsa20 with its own code. Failures take two routes:
 * broken preconditions and failing library calls mostly go through Need, which aborts the process,
 * while sealed data, signatures and peer keys that do not check out give an error or false. The
 * hasher and stream objects carry state from one call to the next without a lock, so calls on one
 * object must not overlap.
 */
#include "base/crypto/crypto.h"

#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/params.h>
#include <sys/random.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace vn::crypto {
namespace {

[[noreturn]] void Fail(const char* what) {
  std::fprintf(stderr, "crypto: %s\n", what);
  std::abort();
}

// Callers put the OpenSSL call itself into ok, so unlike an assert this has to stay active in
// every build.
void Need(bool ok, const char* what) {
  if (!ok) Fail(what);
}

// A pointer OpenSSL accepts for an empty input.
const uint8_t kEmpty[1] = {0};
// An empty span may hold a null pointer, which some OpenSSL calls read as "not given". The length
// passed beside it is still 0, so the byte is not used as input.
const uint8_t* Ptr(ByteView b) { return b.empty() ? kEmpty : b.data(); }

// These deleters let unique_ptr release OpenSSL objects on every return path, early error returns
// included.
struct MdCtxFree {
  void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
};
struct CipherCtxFree {
  void operator()(EVP_CIPHER_CTX* c) const { EVP_CIPHER_CTX_free(c); }
};
struct PkeyFree {
  void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); }
};
struct PkeyCtxFree {
  void operator()(EVP_PKEY_CTX* c) const { EVP_PKEY_CTX_free(c); }
};
struct MacCtxFree {
  void operator()(EVP_MAC_CTX* c) const { EVP_MAC_CTX_free(c); }
};
using MdCtx = std::unique_ptr<EVP_MD_CTX, MdCtxFree>;
using CipherCtx = std::unique_ptr<EVP_CIPHER_CTX, CipherCtxFree>;
using Pkey = std::unique_ptr<EVP_PKEY, PkeyFree>;
using PkeyCtx = std::unique_ptr<EVP_PKEY_CTX, PkeyCtxFree>;
using MacCtx = std::unique_ptr<EVP_MAC_CTX, MacCtxFree>;

// Algorithms are fetched once; an implicit fetch on every call costs more than a short hash.
const EVP_MD* FetchMd(const char* name) {
  // The fetched object is never freed; callers keep it in a static for the life of the process.
  const EVP_MD* md = EVP_MD_fetch(nullptr, name, nullptr);
  Need(md != nullptr, name);
  return md;
}
const EVP_CIPHER* FetchCipher(const char* name) {
  const EVP_CIPHER* c = EVP_CIPHER_fetch(nullptr, name, nullptr);
  Need(c != nullptr, name);
  return c;
}

// Initialisation of a function's static is thread-safe in C++, so threads that arrive together
// still share one fetch. The accessors below work the same way.
const EVP_MD* MdSha256() {
  static const EVP_MD* md = FetchMd("SHA2-256");
  return md;
}
const EVP_MD* MdSha512() {
  static const EVP_MD* md = FetchMd("SHA2-512");
  return md;
}
const EVP_MD* MdSha3_256() {
  static const EVP_MD* md = FetchMd("SHA3-256");
  return md;
}
const EVP_MD* MdSha3_512() {
  static const EVP_MD* md = FetchMd("SHA3-512");
  return md;
}
const EVP_MD* MdShake128() {
  static const EVP_MD* md = FetchMd("SHAKE-128");
  return md;
}
const EVP_MD* MdShake256() {
  static const EVP_MD* md = FetchMd("SHAKE-256");
  return md;
}
const EVP_MD* MdBlake2b512() {
  static const EVP_MD* md = FetchMd("BLAKE2B-512");
  return md;
}
const EVP_CIPHER* CipherAesGcm() {
  static const EVP_CIPHER* c = FetchCipher("AES-256-GCM");
  return c;
}
const EVP_CIPHER* CipherChaChaPoly() {
  static const EVP_CIPHER* c = FetchCipher("ChaCha20-Poly1305");
  return c;
}
const EVP_CIPHER* CipherAesCbc() {
  static const EVP_CIPHER* c = FetchCipher("AES-256-CBC");
  return c;
}
const EVP_CIPHER* CipherAesEcb() {
  static const EVP_CIPHER* c = FetchCipher("AES-256-ECB");
  return c;
}
const EVP_CIPHER* CipherChaCha20() {
  static const EVP_CIPHER* c = FetchCipher("ChaCha20");
  return c;
}
EVP_MAC* MacHmac() {
  static EVP_MAC* m = [] {
    EVP_MAC* mac = EVP_MAC_fetch(nullptr, "HMAC", nullptr);
    Need(mac != nullptr, "HMAC");
    return mac;
  }();
  return m;
}

// Hashes the pieces; for an extendable-output function takes outlen bytes in one call (a
// second squeeze call on OpenSSL 3.0 returns wrong bytes).
void DigestInto(const EVP_MD* md, std::initializer_list<ByteView> pieces, uint8_t* out, size_t outlen, bool xof) {
  MdCtx ctx(EVP_MD_CTX_new());
  Need(ctx && EVP_DigestInit_ex(ctx.get(), md, nullptr) == 1, "digest init");
  // The pieces are hashed as one run of bytes with nothing between them: {"ab", "c"} and {"a",
  // "bc"} give the same digest. A caller that needs the boundaries to count must encode them
  // itself.
  for (ByteView p : pieces) {
    if (!p.empty()) Need(EVP_DigestUpdate(ctx.get(), p.data(), p.size()) == 1, "digest update");
  }
  if (xof) {
    if (outlen == 0) return;
    Need(EVP_DigestFinalXOF(ctx.get(), out, outlen) == 1, "digest final");
  } else {
    unsigned int n = 0;
    // EVP_DigestFinal_ex writes the digest's full size whatever outlen says, so out must have that
    // much room beforehand. The comparison confirms that the size and the algorithm belong
    // together.
    Need(EVP_DigestFinal_ex(ctx.get(), out, &n) == 1 && n == outlen, "digest final");
  }
}

template <size_t N>
std::array<uint8_t, N> Digest(const EVP_MD* md, std::initializer_list<ByteView> pieces) {
  // N must be the digest size of md in bytes, as DigestInto cannot shorten the output.
  std::array<uint8_t, N> out;
  DigestInto(md, pieces, out.data(), N, false);
  return out;
}

template <size_t N>
std::array<uint8_t, N> Hmac(const char* digest, ByteView key, ByteView msg) {
  MacCtx ctx(EVP_MAC_CTX_new(MacHmac()));
  Need(ctx != nullptr, "hmac context");
  // The cast is needed because the parameter takes a non-const pointer; a length of 0 makes
  // OpenSSL measure the string itself.
  OSSL_PARAM params[] = {
      OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST, const_cast<char*>(digest), 0),
      OSSL_PARAM_construct_end(),
  };
  // An empty key goes through Ptr because a null key would mean that no key is being supplied.
  Need(EVP_MAC_init(ctx.get(), Ptr(key), key.size(), params) == 1, "hmac init");
  if (!msg.empty()) Need(EVP_MAC_update(ctx.get(), msg.data(), msg.size()) == 1, "hmac update");
  std::array<uint8_t, N> out;
  size_t n = 0;
  Need(EVP_MAC_final(ctx.get(), out.data(), &n, N) == 1 && n == N, "hmac final");
  return out;
}

// EVP's update functions take int lengths; longer inputs go in pieces.
constexpr size_t kChunk = size_t(1) << 30;

// Writes at out + *written and moves *written on, so the caller sets it to 0 before the first
// call. For in-place use, in and out must be exactly the same address.
void CipherUpdate(EVP_CIPHER_CTX* ctx, bool enc, const uint8_t* in, size_t n, uint8_t* out, size_t* written) {
  size_t done = 0;
  while (done < n) {
    // The piece size fits an int and is a multiple of 16, so a split never falls inside an AES
    // block. An input of 2.5 GiB goes in as 1, 1 and 0.5 GiB.
    int len = static_cast<int>(std::min(kChunk, n - done));
    int outl = 0;
    int ok = enc ? EVP_EncryptUpdate(ctx, out + *written, &outl, in + done, len)
                 : EVP_DecryptUpdate(ctx, out + *written, &outl, in + done, len);
    Need(ok == 1, "cipher update");
    done += static_cast<size_t>(len);
    *written += static_cast<size_t>(outl);
  }
}

// A null output pointer tells OpenSSL that the bytes are authenticated but not encrypted. This has
// to run before the text itself is processed.
void AeadAad(EVP_CIPHER_CTX* ctx, bool enc, ByteView aad) {
  size_t done = 0;
  while (done < aad.size()) {
    int len = static_cast<int>(std::min(kChunk, aad.size() - done));
    int outl = 0;
    int ok = enc ? EVP_EncryptUpdate(ctx, nullptr, &outl, aad.data() + done, len)
                 : EVP_DecryptUpdate(ctx, nullptr, &outl, aad.data() + done, len);
    Need(ok == 1, "aead aad");
    done += static_cast<size_t>(len);
  }
}

// Length in bytes of the authentication tag that follows the ciphertext in both AEAD formats.
constexpr size_t kTag = 16;

// Writes the ciphertext and tag to out (pt.size() + 16 bytes); out may be pt's own memory.
void AeadSealTo(const EVP_CIPHER* cipher, ByteView key, ByteView nonce, ByteView pt, ByteView aad, uint8_t* out) {
  Need(key.size() == 32, "AEAD key must be 32 bytes");
  // Twelve bytes is OpenSSL's default nonce length for both ciphers, so no call to set it is
  // needed.
  Need(nonce.size() == 12, "AEAD nonce must be 12 bytes");
  CipherCtx ctx(EVP_CIPHER_CTX_new());
  Need(ctx && EVP_EncryptInit_ex(ctx.get(), cipher, nullptr, key.data(), nonce.data()) == 1, "aead init");
  AeadAad(ctx.get(), true, aad);
  size_t n = 0;
  CipherUpdate(ctx.get(), true, pt.data(), pt.size(), out, &n);
  int outl = 0;
  // Both ciphers work as streams and hold nothing back, so the final step computes the tag and
  // yields no bytes.
  Need(EVP_EncryptFinal_ex(ctx.get(), out + n, &outl) == 1 && outl == 0, "aead final");
  Need(EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_AEAD_GET_TAG, kTag, out + pt.size()) == 1, "aead tag");
}

// Returns ciphertext followed by tag: 100 bytes of plaintext give 116. The caller must never use a
// nonce twice with one key; nothing here keeps track of them.
Bytes AeadSeal(const EVP_CIPHER* cipher, ByteView key, ByteView nonce, ByteView pt, ByteView aad) {
  Bytes out(pt.size() + kTag);
  AeadSealTo(cipher, key, nonce, pt, aad, out.data());
  return out;
}

Result<Bytes> AeadOpen(const EVP_CIPHER* cipher, ByteView key, ByteView nonce, ByteView sealed, ByteView aad) {
  // Wrong sizes are reported like a failed tag, not by aborting as in sealing. Sixteen bytes is
  // the shortest valid input and opens to an empty plaintext.
  if (key.size() != 32 || nonce.size() != 12 || sealed.size() < kTag) return Unexpected(ErrDecrypt);
  size_t ctLen = sealed.size() - kTag;
  CipherCtx ctx(EVP_CIPHER_CTX_new());
  Need(ctx && EVP_DecryptInit_ex(ctx.get(), cipher, nullptr, key.data(), nonce.data()) == 1, "aead init");
  AeadAad(ctx.get(), false, aad);
  // Until the final call has checked the tag, this holds unauthenticated plaintext and must not
  // leave the function.
  Bytes out(ctLen);
  size_t n = 0;
  CipherUpdate(ctx.get(), false, sealed.data(), ctLen, out.data(), &n);
  uint8_t tag[kTag];
  // Copied because the control call takes a non-const pointer.
  std::memcpy(tag, sealed.data() + ctLen, kTag);
  Need(EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_AEAD_SET_TAG, kTag, tag) == 1, "aead tag");
  int outl = 0;
  // Gives the final call a valid place to point at even when out is empty.
  uint8_t scratch[32];
  if (EVP_DecryptFinal_ex(ctx.get(), scratch, &outl) != 1) {
    // Wiped so that text whose tag did not match does not linger in freed memory.
    SecureZero(out.data(), out.size());
    return Unexpected(ErrDecrypt);
  }
  return out;
}

// Aborts when OpenSSL refuses the key, a wrong length included, so callers must have 32 bytes in
// hand first.
Pkey RawPrivate(int type, ByteView priv) {
  Pkey k(EVP_PKEY_new_raw_private_key(type, nullptr, priv.data(), priv.size()));
  Need(k != nullptr, "raw private key");
  return k;
}

std::array<uint8_t, 32> RawPublicOf(EVP_PKEY* k) {
  std::array<uint8_t, 32> pub;
  size_t len = pub.size();
  Need(EVP_PKEY_get_raw_public_key(k, pub.data(), &len) == 1 && len == 32, "raw public key");
  return pub;
}

// Assembles the word byte by byte, lowest first, so neither alignment nor the machine's byte order
// matters: 01 02 03 04 gives 0x04030201.
uint32_t Load32(const uint8_t* p) {
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}
void Store32(uint8_t* p, uint32_t v) {
  p[0] = uint8_t(v);
  p[1] = uint8_t(v >> 8);
  p[2] = uint8_t(v >> 16);
  p[3] = uint8_t(v >> 24);
}
uint64_t Load64(const uint8_t* p) {
  uint64_t v = 0;
  // Starts at the highest byte and shifts it up, which makes p[0] the lowest one.
  for (int i = 7; i >= 0; i--) v = v << 8 | p[i];
  return v;
}

}  // namespace

// ---- hashes --------------------------------------------------------------

std::array<uint8_t, 32> Sha256(ByteView in) { return Digest<32>(MdSha256(), {in}); }
std::array<uint8_t, 32> Sha256(std::initializer_list<ByteView> pieces) { return Digest<32>(MdSha256(), pieces); }
std::array<uint8_t, 64> Sha512(ByteView in) { return Digest<64>(MdSha512(), {in}); }
std::array<uint8_t, 64> Sha512(std::initializer_list<ByteView> pieces) { return Digest<64>(MdSha512(), pieces); }
std::array<uint8_t, 32> Sha3_256(ByteView in) { return Digest<32>(MdSha3_256(), {in}); }
std::array<uint8_t, 32> Sha3_256(std::initializer_list<ByteView> pieces) { return Digest<32>(MdSha3_256(), pieces); }
std::array<uint8_t, 64> Sha3_512(ByteView in) { return Digest<64>(MdSha3_512(), {in}); }
std::array<uint8_t, 64> Sha3_512(std::initializer_list<ByteView> pieces) { return Digest<64>(MdSha3_512(), pieces); }

void Shake128Into(std::initializer_list<ByteView> pieces, std::span<uint8_t> out) {
  DigestInto(MdShake128(), pieces, out.data(), out.size(), true);
}
void Shake256Into(std::initializer_list<ByteView> pieces, std::span<uint8_t> out) {
  DigestInto(MdShake256(), pieces, out.data(), out.size(), true);
}
Bytes Shake128(std::initializer_list<ByteView> pieces, size_t outlen) {
  Bytes out(outlen);
  Shake128Into(pieces, out);
  return out;
}
Bytes Shake128(ByteView in, size_t outlen) { return Shake128({in}, outlen); }
Bytes Shake256(std::initializer_list<ByteView> pieces, size_t outlen) {
  Bytes out(outlen);
  Shake256Into(pieces, out);
  return out;
}
Bytes Shake256(ByteView in, size_t outlen) { return Shake256({in}, outlen); }

std::array<uint8_t, 64> Blake2b512(ByteView in) { return Digest<64>(MdBlake2b512(), {in}); }

// The output length is part of BLAKE2b's starting state, so a 32-byte hash is not the first half
// of the 64-byte one. That is why this does not shorten the result of Blake2b512.
Bytes Blake2b(std::initializer_list<ByteView> pieces, size_t outlen) {
  Blake2bHasher h(outlen);
  for (ByteView p : pieces) h.Update(p);
  return h.Final();
}

struct Sha256Hasher::State {
  MdCtx ctx{EVP_MD_CTX_new()};
};

Sha256Hasher::Sha256Hasher() : s_(std::make_unique<State>()) {
  Need(s_->ctx && EVP_DigestInit_ex(s_->ctx.get(), MdSha256(), nullptr) == 1, "sha256 init");
}
// Defined after State because unique_ptr needs the complete type to delete it.
Sha256Hasher::~Sha256Hasher() = default;

void Sha256Hasher::Update(ByteView in) {
  if (!in.empty()) Need(EVP_DigestUpdate(s_->ctx.get(), in.data(), in.size()) == 1, "sha256 update");
}

std::array<uint8_t, 32> Sha256Hasher::Final() {
  std::array<uint8_t, 32> out;
  unsigned int n = 0;
  Need(EVP_DigestFinal_ex(s_->ctx.get(), out.data(), &n) == 1 && n == 32, "sha256 final");
  // Starts the next message, so the hasher can be used again straight after Final.
  Need(EVP_DigestInit_ex(s_->ctx.get(), MdSha256(), nullptr) == 1, "sha256 init");
  return out;
}

// BLAKE2b as RFC 7693 defines it (unkeyed).
namespace {
constexpr uint64_t kBlake2bIV[8] = {
    0x6a09e667f3bcc908ULL, 0xbb67ae8584caa73bULL, 0x3c6ef372fe94f82bULL, 0xa54ff53a5f1d36f1ULL,
    0x510e527fade682d1ULL, 0x9b05688c2b3e6c1fULL, 0x1f83d9abfb41bd6bULL, 0x5be0cd19137e2179ULL,
};
constexpr uint8_t kBlake2bSigma[10][16] = {
    {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15}, {14, 10, 4, 8, 9, 15, 13, 6, 1, 12, 0, 2, 11, 7, 5, 3},
    {11, 8, 12, 0, 5, 2, 15, 13, 10, 14, 3, 6, 7, 1, 9, 4}, {7, 9, 3, 1, 13, 12, 11, 14, 2, 6, 5, 10, 4, 0, 15, 8},
    {9, 0, 5, 7, 2, 4, 10, 15, 14, 1, 11, 12, 6, 8, 3, 13}, {2, 12, 6, 10, 0, 11, 8, 3, 4, 13, 7, 5, 15, 14, 1, 9},
    {12, 5, 1, 15, 14, 13, 4, 10, 0, 7, 6, 3, 9, 2, 8, 11}, {13, 11, 7, 14, 12, 1, 3, 9, 5, 0, 15, 4, 8, 6, 2, 10},
    {6, 15, 14, 9, 11, 3, 0, 8, 12, 2, 13, 7, 1, 4, 10, 5}, {10, 2, 8, 4, 7, 6, 1, 5, 15, 11, 9, 14, 3, 12, 13, 0},
};
// n must be from 1 to 63, as a shift by 64 would be undefined.
inline uint64_t Rotr64(uint64_t x, int n) { return (x >> n) | (x << (64 - n)); }
}  // namespace

Blake2bHasher::Blake2bHasher(size_t outlen) : outlen_(outlen) {
  Need(outlen >= 1 && outlen <= 64, "BLAKE2b output must be 1 to 64 bytes");
  for (int i = 0; i < 8; i++) h_[i] = kBlake2bIV[i];
  // Mixes in the output length, no key, and the settings for plain sequential hashing. For 32
  // bytes the word is 0x01010020.
  h_[0] ^= 0x01010000ULL ^ outlen;
}

// Mixes one 128-byte block from buf_ into h_. The caller must already have added the block's bytes
// to the counter t_, which is mixed in here.
void Blake2bHasher::Compress(bool last) {
  uint64_t m[16], v[16];
  for (int i = 0; i < 16; i++) m[i] = Load64(buf_ + 8 * i);
  for (int i = 0; i < 8; i++) {
    v[i] = h_[i];
    v[i + 8] = kBlake2bIV[i];
  }
  v[12] ^= t_[0];
  v[13] ^= t_[1];
  // Inverting this word marks the last block, so a message's end differs from the same block in
  // the middle of a longer one.
  if (last) v[14] = ~v[14];
  auto g = [&](int a, int b, int c, int d, uint64_t x, uint64_t y) {
    v[a] = v[a] + v[b] + x;
    v[d] = Rotr64(v[d] ^ v[a], 32);
    v[c] = v[c] + v[d];
    v[b] = Rotr64(v[b] ^ v[c], 24);
    v[a] = v[a] + v[b] + y;
    v[d] = Rotr64(v[d] ^ v[a], 16);
    v[c] = v[c] + v[d];
    v[b] = Rotr64(v[b] ^ v[c], 63);
  };
  for (int r = 0; r < 12; r++) {
    // There are ten orders of the message words for twelve rounds, so rounds 10 and 11 use rows 0
    // and 1 again.
    const uint8_t* s = kBlake2bSigma[r % 10];
    g(0, 4, 8, 12, m[s[0]], m[s[1]]);
    g(1, 5, 9, 13, m[s[2]], m[s[3]]);
    g(2, 6, 10, 14, m[s[4]], m[s[5]]);
    g(3, 7, 11, 15, m[s[6]], m[s[7]]);
    g(0, 5, 10, 15, m[s[8]], m[s[9]]);
    g(1, 6, 11, 12, m[s[10]], m[s[11]]);
    g(2, 7, 8, 13, m[s[12]], m[s[13]]);
    g(3, 4, 9, 14, m[s[14]], m[s[15]]);
  }
  for (int i = 0; i < 8; i++) h_[i] ^= v[i] ^ v[i + 8];
}

void Blake2bHasher::Update(ByteView in) {
  size_t i = 0;
  while (i < in.size()) {
    // The last block is compressed only in Final, so a full buffer waits for more input.
    if (used_ == sizeof buf_) {
      t_[0] += sizeof buf_;
      // t_ is a 128-bit byte count in two words. A sum smaller than what was added means the low
      // word wrapped, so one is carried.
      if (t_[0] < sizeof buf_) t_[1]++;
      Compress(false);
      used_ = 0;
    }
    size_t take = std::min(sizeof buf_ - used_, in.size() - i);
    std::memcpy(buf_ + used_, in.data() + i, take);
    used_ += take;
    i += take;
  }
}

// Pads, compresses the last block and returns the first outlen_ bytes. Unlike Sha256Hasher, it
// does not restore the starting state, so each message needs its own hasher.
Bytes Blake2bHasher::Final() {
  // Counts only the real bytes, not the zero padding, so "a" and "a" followed by a zero byte hash
  // differently.
  t_[0] += used_;
  if (t_[0] < used_) t_[1]++;
  // The rest of the buffer may still hold bytes of the previous block and has to be cleared. An
  // empty message is hashed as one block of zeros with a count of 0.
  std::memset(buf_ + used_, 0, sizeof buf_ - used_);
  Compress(true);
  uint8_t full[64];
  for (int i = 0; i < 8; i++)
    for (int k = 0; k < 8; k++) full[8 * i + k] = uint8_t(h_[i] >> (8 * k));
  Bytes out(full, full + outlen_);
  SecureZero(full, sizeof full);
  SecureZero(buf_, sizeof buf_);
  return out;
}

// ---- MAC and key derivation ----------------------------------------------

std::array<uint8_t, 32> HmacSha256(ByteView key, ByteView msg) { return Hmac<32>("SHA2-256", key, msg); }
std::array<uint8_t, 64> HmacSha512(ByteView key, ByteView msg) { return Hmac<64>("SHA2-512", key, msg); }

std::array<uint8_t, 32> HkdfExtract(ByteView salt, ByteView ikm) {
  static const uint8_t zeros[32] = {};
  if (salt.empty()) salt = ByteView(zeros, sizeof zeros);
  return HmacSha256(salt, ikm);
}

Bytes HkdfExpand(ByteView prk, ByteView info, size_t len) {
  // The block counter is a single byte that starts at 1, which limits the output to 255 blocks of
  // 32 bytes, or 8160.
  Need(len <= 255 * 32, "HKDF output too long");
  Bytes out;
  out.reserve(len);
  std::array<uint8_t, 32> t{};
  size_t tlen = 0;
  Bytes input;
  for (uint8_t counter = 1; out.size() < len; counter++) {
    // Each block is the HMAC of the previous block, info and the counter; in the first round tlen
    // is 0, so there is no previous block. For 42 bytes the loop runs twice and takes 32 and then
    // 10.
    input.assign(t.begin(), t.begin() + tlen);
    input.insert(input.end(), info.begin(), info.end());
    input.push_back(counter);
    t = HmacSha256(prk, input);
    tlen = t.size();
    size_t take = std::min(t.size(), len - out.size());
    out.insert(out.end(), t.begin(), t.begin() + take);
  }
  // The last block and the HMAC input hold output key material, so both are wiped.
  SecureZero(t.data(), t.size());
  SecureZero(input.data(), input.size());
  return out;
}

Bytes HkdfSha256(ByteView ikm, ByteView salt, ByteView info, size_t len) {
  auto prk = HkdfExtract(salt, ikm);
  Bytes out = HkdfExpand(prk, info, len);
  // Anyone holding this intermediate key could derive the same output, so it does not outlive the
  // call.
  SecureZero(prk.data(), prk.size());
  return out;
}

// ---- signatures and key agreement ----------------------------------------

Ed25519PrivateKey Ed25519FromSeed(ByteView seed32) {
  Need(seed32.size() == 32, "Ed25519 seed must be 32 bytes");
  Pkey k = RawPrivate(EVP_PKEY_ED25519, seed32);
  auto pub = RawPublicOf(k.get());
  Ed25519PrivateKey out;
  // The 64-byte private key is the seed followed by the public key. Ed25519Public and Ed25519Sign
  // depend on this order.
  std::memcpy(out.data(), seed32.data(), 32);
  std::memcpy(out.data() + 32, pub.data(), 32);
  return out;
}

Ed25519PrivateKey Ed25519Generate() {
  uint8_t seed[32];
  RandomBytes(seed);
  Ed25519PrivateKey k = Ed25519FromSeed(seed);
  SecureZero(seed, sizeof seed);
  return k;
}

std::array<uint8_t, 32> Ed25519Public(const Ed25519PrivateKey& priv) {
  std::array<uint8_t, 32> pub;
  // Copies the stored half without deriving it again, so the result is only as right as the key
  // passed in.
  std::memcpy(pub.data(), priv.data() + 32, 32);
  return pub;
}

std::array<uint8_t, 64> Ed25519Sign(const Ed25519PrivateKey& priv, ByteView msg) {
  // Only the seed half is used; OpenSSL works out the public key from it, and the stored half has
  // no influence on the signature.
  Pkey k = RawPrivate(EVP_PKEY_ED25519, ByteView(priv.data(), 32));
  MdCtx ctx(EVP_MD_CTX_new());
  // No digest is named because Ed25519 does its own hashing. It also has to be signed in one call,
  // with the whole message in memory.
  Need(ctx && EVP_DigestSignInit(ctx.get(), nullptr, nullptr, nullptr, k.get()) == 1, "ed25519 sign init");
  std::array<uint8_t, 64> sig;
  size_t len = sig.size();
  Need(EVP_DigestSign(ctx.get(), sig.data(), &len, Ptr(msg), msg.size()) == 1 && len == 64, "ed25519 sign");
  return sig;
}

bool Ed25519Verify(ByteView pub32, ByteView msg, ByteView sig) {
  // Keys and signatures of the wrong size are an ordinary "no", not a reason to abort.
  if (pub32.size() != 32 || sig.size() != 64) return false;
  Pkey k(EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, pub32.data(), 32));
  if (!k) return false;
  MdCtx ctx(EVP_MD_CTX_new());
  Need(ctx != nullptr, "ed25519 verify context");
  if (EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, k.get()) != 1) return false;
  return EVP_DigestVerify(ctx.get(), sig.data(), 64, Ptr(msg), msg.size()) == 1;
}

std::array<uint8_t, 32> X25519Public(ByteView priv32) {
  Need(priv32.size() == 32, "X25519 private key must be 32 bytes");
  Pkey k = RawPrivate(EVP_PKEY_X25519, priv32);
  return RawPublicOf(k.get());
}

// Both sides reach the same secret from their own private key and the other's public key. The
// result is a raw curve value, normally passed through a key derivation such as HkdfSha256 before
// it serves as a key.
Result<std::array<uint8_t, 32>> X25519(ByteView priv32, ByteView peerPub32) {
  if (priv32.size() != 32 || peerPub32.size() != 32) return Unexpected(ErrX25519);
  Pkey k = RawPrivate(EVP_PKEY_X25519, priv32);
  Pkey peer(EVP_PKEY_new_raw_public_key(EVP_PKEY_X25519, nullptr, peerPub32.data(), 32));
  if (!peer) return Unexpected(ErrX25519);
  PkeyCtx ctx(EVP_PKEY_CTX_new(k.get(), nullptr));
  Need(ctx && EVP_PKEY_derive_init(ctx.get()) == 1, "x25519 derive init");
  if (EVP_PKEY_derive_set_peer(ctx.get(), peer.get()) != 1) return Unexpected(ErrX25519);
  std::array<uint8_t, 32> out{};
  size_t len = out.size();
  if (EVP_PKEY_derive(ctx.get(), out.data(), &len) != 1 || len != 32) return Unexpected(ErrX25519);
  // Some peer keys force an all-zero secret whatever the private key is, so that result is
  // refused. All bytes are combined without an early exit, which keeps the timing independent of
  // the secret.
  uint8_t acc = 0;
  for (uint8_t b : out) acc |= b;
  if (acc == 0) return Unexpected(ErrX25519);
  return out;
}

// ---- ciphers ---------------------------------------------------------------

Bytes AesGcmSeal(ByteView key32, ByteView nonce12, ByteView plaintext, ByteView aad) {
  return AeadSeal(CipherAesGcm(), key32, nonce12, plaintext, aad);
}
void AesGcmSealInPlace(ByteView key32, ByteView nonce12, std::span<uint8_t> data, ByteView aad) {
  Need(data.size() >= kTag, "AES-GCM in-place buffer must hold the tag");
  // The last 16 bytes of data are room for the tag, not plaintext: in a 116-byte buffer the first
  // 100 are encrypted and the rest overwritten.
  size_t n = data.size() - kTag;
  AeadSealTo(CipherAesGcm(), key32, nonce12, ByteView(data.data(), n), aad, data.data());
}
Result<Bytes> AesGcmOpen(ByteView key32, ByteView nonce12, ByteView sealed, ByteView aad) {
  return AeadOpen(CipherAesGcm(), key32, nonce12, sealed, aad);
}
Bytes ChaCha20Poly1305Seal(ByteView key32, ByteView nonce12, ByteView plaintext, ByteView aad) {
  return AeadSeal(CipherChaChaPoly(), key32, nonce12, plaintext, aad);
}
Result<Bytes> ChaCha20Poly1305Open(ByteView key32, ByteView nonce12, ByteView sealed, ByteView aad) {
  return AeadOpen(CipherChaChaPoly(), key32, nonce12, sealed, aad);
}

Bytes AesCbcEncrypt(ByteView key32, ByteView iv16, ByteView plaintext) {
  Need(key32.size() == 32, "AES key must be 32 bytes");
  Need(iv16.size() == 16, "AES-CBC IV must be 16 bytes");
  CipherCtx ctx(EVP_CIPHER_CTX_new());
  Need(ctx && EVP_EncryptInit_ex(ctx.get(), CipherAesCbc(), nullptr, key32.data(), iv16.data()) == 1, "cbc init");
  // Padding adds 1 to 16 bytes: 20 bytes of plaintext become 32, and so do 16. The resize below
  // trims what was not needed.
  Bytes out(plaintext.size() + 16);
  size_t n = 0;
  CipherUpdate(ctx.get(), true, plaintext.data(), plaintext.size(), out.data(), &n);
  int outl = 0;
  Need(EVP_EncryptFinal_ex(ctx.get(), out.data() + n, &outl) == 1, "cbc final");
  out.resize(n + static_cast<size_t>(outl));
  return out;
}

Result<Bytes> AesCbcDecrypt(ByteView key32, ByteView iv16, ByteView ciphertext) {
  // Padding is always present, so a valid ciphertext has at least one block and consists of whole
  // blocks.
  if (key32.size() != 32 || iv16.size() != 16 || ciphertext.empty() || ciphertext.size() % 16 != 0)
    return Unexpected(ErrDecrypt);
  CipherCtx ctx(EVP_CIPHER_CTX_new());
  Need(ctx && EVP_DecryptInit_ex(ctx.get(), CipherAesCbc(), nullptr, key32.data(), iv16.data()) == 1, "cbc init");
  // One block more than the input, since OpenSSL may ask for that much room while decrypting with
  // padding.
  Bytes out(ciphertext.size() + 16);
  size_t n = 0;
  CipherUpdate(ctx.get(), false, ciphertext.data(), ciphertext.size(), out.data(), &n);
  int outl = 0;
  // Fails when the padding is malformed, as a wrong key usually makes it. Success does not prove
  // that the data is genuine, because CBC has no tag; that needs a separate check.
  if (EVP_DecryptFinal_ex(ctx.get(), out.data() + n, &outl) != 1) {
    SecureZero(out.data(), out.size());
    return Unexpected(ErrBadPadding);
  }
  out.resize(n + static_cast<size_t>(outl));
  return out;
}

struct AesEcbEncryptor::State {
  CipherCtx ctx{EVP_CIPHER_CTX_new()};
};

AesEcbEncryptor::AesEcbEncryptor(ByteView key32) : s_(std::make_unique<State>()) {
  Need(key32.size() == 32, "AES key must be 32 bytes");
  Need(s_->ctx && EVP_EncryptInit_ex(s_->ctx.get(), CipherAesEcb(), nullptr, key32.data(), nullptr) == 1, "ecb init");
  // With padding off the cipher works on whole blocks only, which EncryptInPlace checks on each
  // call.
  EVP_CIPHER_CTX_set_padding(s_->ctx.get(), 0);
}
AesEcbEncryptor::~AesEcbEncryptor() = default;

// Blocks are encrypted independently and nothing carries over between calls, so equal blocks give
// equal results and one object can serve many calls.
void AesEcbEncryptor::EncryptInPlace(std::span<uint8_t> blocks) {
  Need(blocks.size() % 16 == 0, "AES-ECB data must be whole blocks");
  size_t n = 0;
  CipherUpdate(s_->ctx.get(), true, blocks.data(), blocks.size(), blocks.data(), &n);
}

struct ChaCha20Stream::State {
  CipherCtx ctx{EVP_CIPHER_CTX_new()};
};

ChaCha20Stream::ChaCha20Stream(ByteView key32, ByteView nonce12, uint32_t counter) : s_(std::make_unique<State>()) {
  Need(key32.size() == 32, "ChaCha20 key must be 32 bytes");
  Need(nonce12.size() == 12, "ChaCha20 nonce must be 12 bytes");
  // OpenSSL's IV is the little-endian block counter followed by the nonce.
  uint8_t iv[16];
  Store32(iv, counter);
  std::memcpy(iv + 4, nonce12.data(), 12);
  Need(s_->ctx && EVP_EncryptInit_ex(s_->ctx.get(), CipherChaCha20(), nullptr, key32.data(), iv) == 1, "chacha20 init");
}
ChaCha20Stream::~ChaCha20Stream() = default;

// The keystream continues where the last call stopped: 10 bytes and then 20 give the same as 30 at
// once. The same call encrypts and decrypts, as applying the keystream twice restores the data.
void ChaCha20Stream::Xor(std::span<uint8_t> data) {
  size_t n = 0;
  CipherUpdate(s_->ctx.get(), true, data.data(), data.size(), data.data(), &n);
}

Bytes ChaCha20(ByteView key32, ByteView nonce12, ByteView data, uint32_t counter) {
  Bytes out(data.begin(), data.end());
  // The counter chooses the first 64-byte keystream block, so a counter of 1 skips the first 64
  // bytes of the stream.
  ChaCha20Stream s(key32, nonce12, counter);
  s.Xor(out);
  return out;
}

// Salsa20 as its designer describes it: a 4x4 matrix of words, ten double rounds, the input
// added back.
namespace {
// n must be from 1 to 31, as a shift by 32 would be undefined.
inline uint32_t Rotl32(uint32_t x, int n) { return (x << n) | (x >> (32 - n)); }

void Salsa20Words(const uint32_t in[16], uint32_t out[16]) {
  uint32_t x[16];
  for (int i = 0; i < 16; i++) x[i] = in[i];
  // Each step uses the word changed just before it, so the four lines cannot be reordered.
  auto quarter = [&](int a, int b, int c, int d) {
    x[b] ^= Rotl32(x[a] + x[d], 7);
    x[c] ^= Rotl32(x[b] + x[a], 9);
    x[d] ^= Rotl32(x[c] + x[b], 13);
    x[a] ^= Rotl32(x[d] + x[c], 18);
  };
  for (int i = 0; i < 10; i++) {
    // columns
    quarter(0, 4, 8, 12);
    quarter(5, 9, 13, 1);
    quarter(10, 14, 2, 6);
    quarter(15, 3, 7, 11);
    // rows
    quarter(0, 1, 2, 3);
    quarter(5, 6, 7, 4);
    quarter(10, 11, 8, 9);
    quarter(15, 12, 13, 14);
  }
  // Without this addition the rounds could be run backwards from the output to recover the input,
  // key included.
  for (int i = 0; i < 16; i++) out[i] = x[i] + in[i];
}
}  // namespace

// Applies the bare permutation and addition to 64 bytes read as little-endian words, with no key,
// nonce or counter layout of its own.
std::array<uint8_t, 64> Salsa20Core(const std::array<uint8_t, 64>& in) {
  uint32_t w[16], o[16];
  for (int i = 0; i < 16; i++) w[i] = Load32(in.data() + 4 * i);
  Salsa20Words(w, o);
  std::array<uint8_t, 64> out;
  for (int i = 0; i < 16; i++) Store32(out.data() + 4 * i, o[i]);
  return out;
}

Salsa20Stream::Salsa20Stream(ByteView key32, ByteView nonce8) {
  Need(key32.size() == 32, "Salsa20 key must be 32 bytes");
  Need(nonce8.size() == 8, "Salsa20 nonce must be 8 bytes");
  // "expand 32-byte k"
  input_[0] = 0x61707865;
  input_[5] = 0x3320646e;
  input_[10] = 0x79622d32;
  input_[15] = 0x6b206574;
  // The constants occupy words 0, 5, 10 and 15. The first half of the key fills words 1 to 4 and
  // the second half 11 to 14, the nonce 6 and 7, and the block counter 8 and 9.
  for (int i = 0; i < 4; i++) {
    input_[1 + i] = Load32(key32.data() + 4 * i);
    input_[11 + i] = Load32(key32.data() + 16 + 4 * i);
  }
  input_[6] = Load32(nonce8.data());
  input_[7] = Load32(nonce8.data() + 4);
  input_[8] = 0;
  input_[9] = 0;
}

Salsa20Stream::~Salsa20Stream() {
  // input_ contains the key and block_ the keystream, so both are wiped.
  SecureZero(input_, sizeof input_);
  SecureZero(block_, sizeof block_);
}

void Salsa20Stream::NextBlock() {
  uint32_t o[16];
  Salsa20Words(input_, o);
  for (int i = 0; i < 16; i++) Store32(block_ + 4 * i, o[i]);
  // The counter is 64 bits in two words: when the low word wraps from 0xffffffff to 0, one is
  // carried into the high word.
  if (++input_[8] == 0) input_[9]++;
  pos_ = 0;
}

void Salsa20Stream::Xor(std::span<uint8_t> data) {
  for (uint8_t& b : data) {
    // Keystream left over from one call is used by the next. After 10 bytes of a fresh block, a
    // call with 60 takes the remaining 54 and then 6 from a new block.
    if (pos_ == sizeof block_) NextBlock();
    b ^= block_[pos_++];
  }
}

// ---- randomness and memory -------------------------------------------------

void RandomBytes(std::span<uint8_t> out) {
  size_t done = 0;
  while (done < out.size()) {
    // getrandom may return fewer bytes than asked for or be interrupted by a signal, so the loop
    // runs until the buffer is full.
    ssize_t n = getrandom(out.data() + done, out.size() - done, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      // Aborts because the function has no way to report failure, and a caller would otherwise use
      // a partly filled buffer as a key or nonce.
      Fail("system random source failed");
    }
    done += static_cast<size_t>(n);
  }
}

void SecureZero(void* p, size_t n) {
  // OPENSSL_cleanse is used because a compiler may drop a plain memset on memory that is not read
  // again.
  if (p != nullptr && n > 0) OPENSSL_cleanse(p, n);
}

bool ConstantTimeEqual(ByteView a, ByteView b) {
  // Only the contents are compared in constant time; a difference in length returns at once and so
  // can show in the timing.
  if (a.size() != b.size()) return false;
  if (a.empty()) return true;
  return CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

}  // namespace vn::crypto
