/*
 * Wraps OpenSSL's EVP interface in functions that take byte views and return owned buffers. The
 * hashes share one digest helper, and the two AEAD ciphers share one seal and one open helper, so
 * size checks and the sealed layout are the same for both. Failures that a caller's data can cause
 * come back as errors, while the hashes, HkdfExtract and X25519Public abort, since they have no
 * error result. HkdfExtract yields the 32-byte key that HkdfExpand takes as prk. No state is kept
 * between calls.
 */
#include "base/pq_primitives_internal.h"

#include <openssl/evp.h>
#include <openssl/kdf.h>
#include <openssl/params.h>

#include <algorithm>
#include <cstdlib>
#include <memory>

namespace vn::pqprim {
namespace {

// The deleters let unique_ptr release OpenSSL objects on each early return.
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
  void operator()(EVP_PKEY_CTX* p) const { EVP_PKEY_CTX_free(p); }
};

// Runs a one-shot hash. With xof the output length is free; without it outlen must be at least the
// digest size of md, because EVP_DigestFinal_ex writes the whole digest whatever the buffer holds.
Bytes Digest(const EVP_MD* md, ByteView in, size_t outlen, bool xof) {
  Bytes out(outlen);
  std::unique_ptr<EVP_MD_CTX, MdCtxFree> ctx(EVP_MD_CTX_new());
  unsigned int n = 0;
  if (!ctx || EVP_DigestInit_ex(ctx.get(), md, nullptr) != 1 || EVP_DigestUpdate(ctx.get(), in.data(), in.size()) != 1 ||
      (xof ? EVP_DigestFinalXOF(ctx.get(), out.data(), outlen) != 1 : EVP_DigestFinal_ex(ctx.get(), out.data(), &n) != 1))
    std::abort();
  return out;
}

// Returns the ciphertext followed by the 16-byte tag, so 5 bytes of plaintext give 21 and an empty
// plaintext gives the tag alone. The caller must not use a nonce twice with the same key.
Result<Bytes> AeadSeal(const EVP_CIPHER* cipher, ByteView key, ByteView nonce, ByteView pt, ByteView aad) {
  std::unique_ptr<EVP_CIPHER_CTX, CipherCtxFree> ctx(EVP_CIPHER_CTX_new());
  if (!ctx || key.size() != 32 || nonce.size() != 12) return Unexpected(ErrCrypto);
  Bytes out(pt.size() + 16);
  int n = 0, m = 0;
  // The order is fixed: key and nonce, then the associated data (a null output marks it as such),
  // then the plaintext. The tag exists only after the final call.
  if (EVP_EncryptInit_ex(ctx.get(), cipher, nullptr, key.data(), nonce.data()) != 1 ||
      EVP_EncryptUpdate(ctx.get(), nullptr, &n, aad.data(), static_cast<int>(aad.size())) != 1 ||
      EVP_EncryptUpdate(ctx.get(), out.data(), &n, pt.data(), static_cast<int>(pt.size())) != 1 ||
      EVP_EncryptFinal_ex(ctx.get(), out.data() + n, &m) != 1 ||
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_AEAD_GET_TAG, 16, out.data() + pt.size()) != 1)
    return Unexpected(ErrCrypto);
  return out;
}

// Reverses AeadSeal: 21 sealed bytes split into 5 of ciphertext and 16 of tag. A wrong size, a
// failing library call and a wrong tag all give ErrAuth, so the caller can't tell them apart.
Result<Bytes> AeadOpen(const EVP_CIPHER* cipher, ByteView key, ByteView nonce, ByteView sealed, ByteView aad) {
  std::unique_ptr<EVP_CIPHER_CTX, CipherCtxFree> ctx(EVP_CIPHER_CTX_new());
  if (!ctx || key.size() != 32 || nonce.size() != 12 || sealed.size() < 16) return Unexpected(ErrAuth);
  const size_t len = sealed.size() - 16;
  // Plaintext lands here before the tag has been compared, so this buffer may leave the function
  // only after EVP_DecryptFinal_ex succeeds.
  Bytes out(len);
  int n = 0, m = 0;
  Bytes tag(sealed.end() - 16, sealed.end());
  // The associated data must be the same bytes as when sealing, and the expected tag must be set
  // before the final call, which does the comparison.
  if (EVP_DecryptInit_ex(ctx.get(), cipher, nullptr, key.data(), nonce.data()) != 1 ||
      EVP_DecryptUpdate(ctx.get(), nullptr, &n, aad.data(), static_cast<int>(aad.size())) != 1 ||
      EVP_DecryptUpdate(ctx.get(), out.data(), &n, sealed.data(), static_cast<int>(len)) != 1 ||
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_AEAD_SET_TAG, 16, tag.data()) != 1 ||
      EVP_DecryptFinal_ex(ctx.get(), out.data() + n, &m) != 1)
    return Unexpected(ErrAuth);
  return out;
}

}  // namespace

std::array<uint8_t, 32> Sha3_256(ByteView in) {
  Bytes d = Digest(EVP_sha3_256(), in, 32, false);
  std::array<uint8_t, 32> out;
  std::copy(d.begin(), d.end(), out.begin());
  return out;
}

Bytes Shake256(ByteView in, size_t outlen) { return Digest(EVP_shake256(), in, outlen, true); }

std::array<uint8_t, 32> X25519Public(ByteView priv) {
  std::array<uint8_t, 32> out{};
  // A key of any length other than 32 yields null here and so ends in the abort below.
  std::unique_ptr<EVP_PKEY, PkeyFree> k(EVP_PKEY_new_raw_private_key(EVP_PKEY_X25519, nullptr, priv.data(), priv.size()));
  size_t n = 32;
  if (!k || EVP_PKEY_get_raw_public_key(k.get(), out.data(), &n) != 1) std::abort();
  return out;
}

Result<std::array<uint8_t, 32>> X25519(ByteView priv, ByteView pub) {
  std::array<uint8_t, 32> out{};
  if (priv.size() != 32 || pub.size() != 32) return Unexpected(ErrCrypto);
  std::unique_ptr<EVP_PKEY, PkeyFree> k(EVP_PKEY_new_raw_private_key(EVP_PKEY_X25519, nullptr, priv.data(), 32));
  std::unique_ptr<EVP_PKEY, PkeyFree> p(EVP_PKEY_new_raw_public_key(EVP_PKEY_X25519, nullptr, pub.data(), 32));
  if (!k || !p) return Unexpected(ErrCrypto);
  std::unique_ptr<EVP_PKEY_CTX, PkeyCtxFree> ctx(EVP_PKEY_CTX_new(k.get(), nullptr));
  size_t n = 32;
  // OpenSSL's derive fails when the shared secret comes out all zero, as it does for a low-order
  // pub, so such a peer key ends in ErrCrypto.
  if (!ctx || EVP_PKEY_derive_init(ctx.get()) != 1 || EVP_PKEY_derive_set_peer(ctx.get(), p.get()) != 1 ||
      EVP_PKEY_derive(ctx.get(), out.data(), &n) != 1 || n != 32)
    return Unexpected(ErrCrypto);
  return out;
}

Bytes HkdfExtract(ByteView salt, ByteView ikm) {
  Bytes zero(32, 0);
  // An empty view may hold a null pointer, which EVP_MAC_init reads as no key given. The
  // replacement must outlive that call, as salt only points to it.
  if (salt.empty()) salt = zero;
  Bytes out(32);
  // HKDF-Extract is HMAC-SHA256 keyed with the salt.
  EVP_MAC* mac = EVP_MAC_fetch(nullptr, "HMAC", nullptr);
  EVP_MAC_CTX* ctx = EVP_MAC_CTX_new(mac);
  OSSL_PARAM params[] = {OSSL_PARAM_construct_utf8_string("digest", const_cast<char*>("SHA256"), 0), OSSL_PARAM_construct_end()};
  size_t outl = 0;
  if (EVP_MAC_init(ctx, salt.data(), salt.size(), params) != 1 || EVP_MAC_update(ctx, ikm.data(), ikm.size()) != 1 ||
      EVP_MAC_final(ctx, out.data(), &outl, out.size()) != 1)
    std::abort();
  EVP_MAC_CTX_free(ctx);
  EVP_MAC_free(mac);
  return out;
}

Result<Bytes> HkdfExpand(ByteView prk, ByteView info, size_t len) {
  // HKDF numbers its blocks with one byte, so SHA-256 can give at most 255 * 32 = 8160 bytes.
  if (len > 255 * 32) return Unexpected(ErrCrypto);
  Bytes out(len);
  EVP_KDF* kdf = EVP_KDF_fetch(nullptr, "HKDF", nullptr);
  EVP_KDF_CTX* ctx = EVP_KDF_CTX_new(kdf);
  int mode = EVP_KDF_HKDF_MODE_EXPAND_ONLY;
  // The parameters hold pointers to mode, prk and info rather than copies, so these must stay
  // alive until the derive call.
  OSSL_PARAM params[] = {
      OSSL_PARAM_construct_utf8_string("digest", const_cast<char*>("SHA256"), 0),
      OSSL_PARAM_construct_int("mode", &mode),
      OSSL_PARAM_construct_octet_string("key", const_cast<uint8_t*>(prk.data()), prk.size()),
      OSSL_PARAM_construct_octet_string("info", const_cast<uint8_t*>(info.data()), info.size()),
      OSSL_PARAM_construct_end()};
  // A zero length skips the derive call, which rejects it, and yields an empty result. The outcome
  // is kept in ok so that both objects are freed on either path.
  const bool ok = len == 0 || EVP_KDF_derive(ctx, out.data(), out.size(), params) == 1;
  EVP_KDF_CTX_free(ctx);
  EVP_KDF_free(kdf);
  if (!ok) return Unexpected(ErrCrypto);
  return out;
}

Result<Bytes> AesGcmSeal(ByteView key, ByteView nonce, ByteView pt, ByteView aad) {
  return AeadSeal(EVP_aes_256_gcm(), key, nonce, pt, aad);
}
Result<Bytes> AesGcmOpen(ByteView key, ByteView nonce, ByteView sealed, ByteView aad) {
  return AeadOpen(EVP_aes_256_gcm(), key, nonce, sealed, aad);
}
Result<Bytes> ChaCha20Poly1305Seal(ByteView key, ByteView nonce, ByteView pt, ByteView aad) {
  return AeadSeal(EVP_chacha20_poly1305(), key, nonce, pt, aad);
}
Result<Bytes> ChaCha20Poly1305Open(ByteView key, ByteView nonce, ByteView sealed, ByteView aad) {
  return AeadOpen(EVP_chacha20_poly1305(), key, nonce, sealed, aad);
}

}  // namespace vn::pqprim
