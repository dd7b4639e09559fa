// Stand-ins for the crypto facade used by the X-Wing and HPKE code until that facade lands.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include "base/error.h"

namespace vn::pqprim {

using Bytes = std::vector<uint8_t>;
using ByteView = std::span<const uint8_t>;

// Reports wrong input sizes and failing library calls, except in the Open functions, where each
// failure is ErrAuth.
inline const Sentinel ErrCrypto{"crypto: operation failed"};
inline const Sentinel ErrAuth{"crypto: message authentication failed"};

std::array<uint8_t, 32> Sha3_256(ByteView in);
Bytes Shake256(ByteView in, size_t outlen);
// Aborts the process unless priv is 32 bytes; X25519 returns ErrCrypto for the same mistake.
std::array<uint8_t, 32> X25519Public(ByteView priv);
Result<std::array<uint8_t, 32>> X25519(ByteView priv, ByteView pub);
Bytes HkdfExtract(ByteView salt, ByteView ikm);
Result<Bytes> HkdfExpand(ByteView prk, ByteView info, size_t len);
// Both ciphers take a 32-byte key and a 12-byte nonce; sealed data is 16 bytes longer than the
// plaintext.
Result<Bytes> AesGcmSeal(ByteView key, ByteView nonce, ByteView pt, ByteView aad);
Result<Bytes> AesGcmOpen(ByteView key, ByteView nonce, ByteView sealed, ByteView aad);
Result<Bytes> ChaCha20Poly1305Seal(ByteView key, ByteView nonce, ByteView pt, ByteView aad);
Result<Bytes> ChaCha20Poly1305Open(ByteView key, ByteView nonce, ByteView sealed, ByteView aad);

}  // namespace vn::pqprim
