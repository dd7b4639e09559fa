// The layers a KDBX file wraps its XML document in, each a self-contained transformation of
// in-memory bytes: the payload cipher (AES-256-CBC with PKCS#7 padding, or ChaCha20), the 4.x
// HMAC block stream that authenticates the ciphertext block by block, the 3.x hashed block
// stream that checks the plaintext, gzip with a cap on the decompressed size, and the inner
// random streams that protect single values inside the document.
//
// Errors wrap ErrDamaged or ErrUnsupported (errors.h) and name the failing block where there
// is one.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>

#include "base/bytes.h"
#include "base/error.h"
#include "pw/kdbx/header.h"

namespace vn::pw::kdbx {

// The largest decompressed payload in bytes, unless a reader asks for less (tests and fuzz
// targets do).
inline constexpr size_t kMaxPlainSize = size_t{512} << 20;

// Block streams cut the payload into blocks of this size on write.
inline constexpr size_t kBlockSize = size_t{1} << 20;

// Whether the cipher is one the package reads and the IV fits it: AES-256 wants 16 bytes,
// ChaCha20 12. Runs before any key derivation.
Error CheckCipher(ByteView iv, const UUID& cipher);

// The payload cipher. key is the 32-byte cipher key; any cipher other than ChaCha20 is taken
// as AES-256 (CheckCipher refuses the others). AES decryption needs whole 16-byte blocks and
// valid padding.
Result<Bytes> Decrypt(ByteView key, ByteView iv, ByteView data, const UUID& cipher);
// Encryption with a checked IV; it cannot fail.
Bytes Encrypt(ByteView key, ByteView iv, ByteView data, const UUID& cipher);

// The AES-256-CBC decryption of the first n bytes of data (n a multiple of 16) without any
// padding check, or nullopt when data is shorter than n.
std::optional<Bytes> CbcPrefix(ByteView key, ByteView iv, ByteView data, size_t n);

// The 4.x HMAC block stream: per block an HMAC-SHA-256 under the block's key over the block
// number, the length field and the data, then the length and the data; an empty block ends it
// and whatever follows is ignored. Reading returns the joined data.
Result<Bytes> ReadHMACBlocks(ByteView data, ByteView hmac_base);
void WriteHMACBlocks(Bytes& out, ByteView data, ByteView hmac_base);

// The 3.x hashed block stream: per block its index, the SHA-256 of its data (zeros in the
// final, empty block), the length and the data. Reading returns the joined data.
Result<Bytes> ReadHashedBlocks(ByteView data);
void WriteHashedBlocks(Bytes& out, ByteView data);

// gzip. Reading stops with an error once the output would exceed max_plain bytes; concatenated
// members are read as one stream, as gzip(1) does, and any other bytes after the last member
// are an error. Writing uses the default level.
Result<Bytes> Gunzip(ByteView data, size_t max_plain = kMaxPlainSize);
Bytes GzipBytes(ByteView data);

// Ids of the inner random streams.
enum : uint32_t {
  kInnerNone = 0,
  kInnerArcFour = 1,  // refused
  kInnerSalsa20 = 2,
  kInnerChaCha20 = 3,
};

// One continuous key stream over the protected values of one document, in document order.
class InnerStream {
 public:
  virtual ~InnerStream() = default;
  // XORs the next bytes of the key stream into src and writes the result to dst, for as many
  // bytes as the shorter of the two holds; dst may be src. Each call continues where the last
  // one stopped.
  virtual void XORKeyStream(std::span<uint8_t> dst, ByteView src) = 0;
};

// The stream of the given id from the stream key of the header or inner header.
Result<std::unique_ptr<InnerStream>> NewInnerStream(uint32_t id, ByteView key);

}  // namespace vn::pw::kdbx
