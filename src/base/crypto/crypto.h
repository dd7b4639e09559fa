// The cryptographic primitives the project uses, over OpenSSL 3 (Salsa20 and BLAKE2b with a
// chosen output length are written here). Sizes that are fixed by an algorithm are checked:
// functions returning Result refuse a wrong size with an error; the others state their
// required sizes and abort the process when a caller breaks them, since that is a bug in the
// caller, never a property of outside data.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <span>

#include "base/bytes.h"
#include "base/error.h"

namespace vn::crypto {

inline const Sentinel ErrDecrypt{"crypto: message authentication failed"};
// A CBC plaintext whose padding is malformed; also answers to ErrDecrypt.
inline const Sentinel ErrBadPadding{"crypto: invalid padding", &ErrDecrypt};
inline const Sentinel ErrX25519{"crypto: invalid X25519 key or shared secret"};

// ---- hashes --------------------------------------------------------------

// The pieces are hashed as if concatenated.
std::array<uint8_t, 32> Sha256(ByteView in);
std::array<uint8_t, 32> Sha256(std::initializer_list<ByteView> pieces);
std::array<uint8_t, 64> Sha512(ByteView in);
std::array<uint8_t, 64> Sha512(std::initializer_list<ByteView> pieces);
std::array<uint8_t, 32> Sha3_256(ByteView in);
std::array<uint8_t, 32> Sha3_256(std::initializer_list<ByteView> pieces);
std::array<uint8_t, 64> Sha3_512(ByteView in);
std::array<uint8_t, 64> Sha3_512(std::initializer_list<ByteView> pieces);

// SHAKE output of outlen bytes, taken in one piece.
Bytes Shake128(ByteView in, size_t outlen);
Bytes Shake128(std::initializer_list<ByteView> pieces, size_t outlen);
Bytes Shake256(ByteView in, size_t outlen);
Bytes Shake256(std::initializer_list<ByteView> pieces, size_t outlen);
// Same, into a caller's buffer (out.size() bytes).
void Shake128Into(std::initializer_list<ByteView> pieces, std::span<uint8_t> out);
void Shake256Into(std::initializer_list<ByteView> pieces, std::span<uint8_t> out);

// BLAKE2b-512, and BLAKE2b with an output of 1 to 64 bytes (unkeyed).
std::array<uint8_t, 64> Blake2b512(ByteView in);
Bytes Blake2b(std::initializer_list<ByteView> pieces, size_t outlen);

// Incremental SHA-256.
class Sha256Hasher {
 public:
  Sha256Hasher();
  ~Sha256Hasher();
  Sha256Hasher(const Sha256Hasher&) = delete;
  Sha256Hasher& operator=(const Sha256Hasher&) = delete;
  void Update(ByteView in);
  // The digest; the hasher starts over afterwards.
  std::array<uint8_t, 32> Final();

 private:
  struct State;
  std::unique_ptr<State> s_;
};

// Incremental BLAKE2b with an output of 1 to 64 bytes.
class Blake2bHasher {
 public:
  explicit Blake2bHasher(size_t outlen = 64);
  void Update(ByteView in);
  // Writes outlen bytes; the hasher is spent afterwards.
  Bytes Final();

 private:
  void Compress(bool last);
  uint64_t h_[8];
  uint64_t t_[2] = {0, 0};
  uint8_t buf_[128];
  size_t used_ = 0;
  size_t outlen_;
};

// ---- MAC and key derivation ----------------------------------------------

std::array<uint8_t, 32> HmacSha256(ByteView key, ByteView msg);
std::array<uint8_t, 64> HmacSha512(ByteView key, ByteView msg);

// RFC 5869 with SHA-256. An empty salt means 32 zero bytes. len must be at most 255*32.
std::array<uint8_t, 32> HkdfExtract(ByteView salt, ByteView ikm);
Bytes HkdfExpand(ByteView prk, ByteView info, size_t len);
Bytes HkdfSha256(ByteView ikm, ByteView salt, ByteView info, size_t len);

// ---- signatures and key agreement ----------------------------------------

// The 64-byte private form: the 32-byte seed followed by the 32-byte public key.
using Ed25519PrivateKey = std::array<uint8_t, 64>;
// seed32 must be 32 bytes.
Ed25519PrivateKey Ed25519FromSeed(ByteView seed32);
Ed25519PrivateKey Ed25519Generate();
// The public half of a private key.
std::array<uint8_t, 32> Ed25519Public(const Ed25519PrivateKey& priv);
// Pure Ed25519. The public key is always derived again from the seed, so a private form whose
// second half does not match its seed still signs correctly for its seed.
std::array<uint8_t, 64> Ed25519Sign(const Ed25519PrivateKey& priv, ByteView msg);
// False for any wrong length, an invalid public key or a bad signature.
bool Ed25519Verify(ByteView pub32, ByteView msg, ByteView sig);

// priv32 must be 32 bytes.
std::array<uint8_t, 32> X25519Public(ByteView priv32);
// ErrX25519 for a wrong length or an all-zero shared secret (a low-order peer key).
Result<std::array<uint8_t, 32>> X25519(ByteView priv32, ByteView peerPub32);

// ---- ciphers ---------------------------------------------------------------

// AES-256-GCM with a 12-byte nonce; the result is ciphertext followed by the 16-byte tag.
// key32 must be 32 bytes and nonce12 12 bytes.
Bytes AesGcmSeal(ByteView key32, ByteView nonce12, ByteView plaintext, ByteView aad);
// Same, in place: the first data.size() - 16 bytes are the plaintext and become the
// ciphertext; the last 16 bytes receive the tag.
void AesGcmSealInPlace(ByteView key32, ByteView nonce12, std::span<uint8_t> data, ByteView aad);
// ErrDecrypt for a wrong key or nonce size, a short input or a failed tag.
Result<Bytes> AesGcmOpen(ByteView key32, ByteView nonce12, ByteView sealed, ByteView aad);

// ChaCha20-Poly1305 (RFC 8439), same shapes as AES-256-GCM.
Bytes ChaCha20Poly1305Seal(ByteView key32, ByteView nonce12, ByteView plaintext, ByteView aad);
Result<Bytes> ChaCha20Poly1305Open(ByteView key32, ByteView nonce12, ByteView sealed, ByteView aad);

// AES-256-CBC with PKCS#7 padding. key32 must be 32 bytes and iv16 16 bytes.
Bytes AesCbcEncrypt(ByteView key32, ByteView iv16, ByteView plaintext);
// ErrDecrypt for wrong sizes or a length that is not whole blocks; ErrBadPadding (which is
// also ErrDecrypt) for malformed padding, the usual sign of a wrong key.
Result<Bytes> AesCbcDecrypt(ByteView key32, ByteView iv16, ByteView ciphertext);

// AES-256 in ECB mode, encrypting whole 16-byte blocks in place, for repeated key
// transformation rounds. key32 must be 32 bytes; the data passed must be whole blocks.
class AesEcbEncryptor {
 public:
  explicit AesEcbEncryptor(ByteView key32);
  ~AesEcbEncryptor();
  AesEcbEncryptor(const AesEcbEncryptor&) = delete;
  AesEcbEncryptor& operator=(const AesEcbEncryptor&) = delete;
  void EncryptInPlace(std::span<uint8_t> blocks);

 private:
  struct State;
  std::unique_ptr<State> s_;
};

// Raw ChaCha20 (RFC 8439: 32-byte key, 12-byte nonce, 32-bit block counter) as a key stream
// XORed into data; successive calls continue the stream.
class ChaCha20Stream {
 public:
  ChaCha20Stream(ByteView key32, ByteView nonce12, uint32_t counter = 0);
  ~ChaCha20Stream();
  ChaCha20Stream(const ChaCha20Stream&) = delete;
  ChaCha20Stream& operator=(const ChaCha20Stream&) = delete;
  void Xor(std::span<uint8_t> data);

 private:
  struct State;
  std::unique_ptr<State> s_;
};
Bytes ChaCha20(ByteView key32, ByteView nonce12, ByteView data, uint32_t counter = 0);

// Salsa20/20 with a 32-byte key and an 8-byte nonce, block counter from 0, as a key stream
// XORed into data; successive calls continue the stream.
class Salsa20Stream {
 public:
  Salsa20Stream(ByteView key32, ByteView nonce8);
  ~Salsa20Stream();
  void Xor(std::span<uint8_t> data);

 private:
  void NextBlock();
  uint32_t input_[16];
  uint8_t block_[64];
  size_t pos_ = 64;
};
// The Salsa20/20 core: 64 bytes in, 64 bytes out.
std::array<uint8_t, 64> Salsa20Core(const std::array<uint8_t, 64>& in);

// ---- randomness and memory -------------------------------------------------

// Fills out from the system's random source; aborts if the source fails.
void RandomBytes(std::span<uint8_t> out);
// Zeroes memory in a way the compiler does not remove.
void SecureZero(void* p, size_t n);
// Whether a and b are equal, in time that depends only on their lengths.
bool ConstantTimeEqual(ByteView a, ByteView b);

}  // namespace vn::crypto
