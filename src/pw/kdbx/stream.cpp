/*
 * Turns payload bytes into document bytes and back, one layer per function, each working on whole
 * buffers in memory. On reading, the 4.x block stream comes off before Decrypt because its HMACs
 * cover ciphertext, while the 3.x one comes off after it because its hashes cover plaintext;
 * Gunzip follows where the payload is compressed, and writing runs the other way round. The
 * functions share no state. The inner streams are the exception to one-shot calls: each object
 * keeps its position in the key stream, so values must pass through it in document order.
 */
#include "pw/kdbx/stream.h"

#include <zlib.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "base/crypto/crypto.h"
#include "base/crypto/secret.h"
#include "pw/kdbx/errors.h"
#include "pw/kdbx/hugepages.h"
#include "pw/kdbx/keys.h"
#include "pw/kdbx/le.h"

namespace vn::pw::kdbx {

namespace {

Error Damaged(const char* detail) { return Errorf("%w: %s", ErrDamaged, detail); }

// Ends the process when a caller breaks a precondition or the compressor fails; bad file content
// is reported as an Error instead.
[[noreturn]] void Bug(const char* what) {
  std::fprintf(stderr, "kdbx: %s\n", what);
  std::abort();
}

void Append(Bytes& out, ByteView b) { out.insert(out.end(), b.begin(), b.end()); }

// zlib counts in unsigned int; longer buffers are handed over in pieces of this size.
constexpr size_t kZChunk = size_t{1} << 30;

// Hands zlib the next piece of data once it has taken the last one.
void Feed(z_stream& zs, ByteView data, size_t& consumed) {
  // Refilling while avail_in is nonzero would overwrite next_in and lose unread input. consumed
  // counts bytes handed to zlib, not bytes it has used, so the end of input means consumed ==
  // data.size() and avail_in == 0 together. With 2.5 GiB of data the pieces are 1 GiB, 1 GiB and
  // 0.5 GiB.
  if (zs.avail_in != 0 || consumed == data.size()) return;
  size_t n = std::min(kZChunk, data.size() - consumed);
  zs.next_in = const_cast<Bytef*>(data.data() + consumed);
  zs.avail_in = static_cast<uInt>(n);
  consumed += n;
}

// The block head of a hashed block stream's final block: its hash is all zeros.
bool AllZero(ByteView b) {
  return std::all_of(b.begin(), b.end(), [](uint8_t x) { return x == 0; });
}

}  // namespace

// ---- payload cipher ---------------------------------------------------------

Error CheckCipher(ByteView iv, const UUID& cipher) {
  if (cipher == kCipherAES256) return iv.size() == 16 ? Error() : Damaged("bad encryption IV");
  if (cipher == kCipherChaCha20) return iv.size() == 12 ? Error() : Damaged("bad encryption IV");
  if (cipher == kCipherTwofish)
    return Errorf(
        "%w: the Twofish cipher isn't supported; change the database's encryption to AES-256 or ChaCha20 in "
        "KeePass or KeePassXC",
        ErrUnsupported);
  return Errorf("%w: unknown cipher %x", ErrUnsupported, AsChars(cipher));
}

Result<Bytes> Decrypt(ByteView key, ByteView iv, ByteView data, const UUID& cipher) {
  if (key.size() != 32) Bug("the payload cipher wants a 32-byte key");
  if (cipher == kCipherChaCha20) {
    if (iv.size() != 12) return Unexpected(Damaged("bad encryption IV"));
    // A stream cipher has no padding and no block size, so data of any length passes, and a wrong
    // key yields garbage without an error here.
    return crypto::ChaCha20(key, iv, data);
  }
  if (iv.size() != 16) return Unexpected(Damaged("bad encryption IV"));
  // PKCS#7 adds 1 to 16 bytes, so even an empty plaintext encrypts to one 16-byte block and empty
  // ciphertext cannot be valid.
  if (data.empty() || data.size() % 16 != 0) return Unexpected(Damaged("encrypted data isn't whole AES blocks"));
  auto plain = crypto::AesCbcDecrypt(key, iv, data);
  // A wrong key usually ends here too, but random final bytes look like valid padding about once
  // in 256 times, so success does not prove the key right.
  if (!plain) return Unexpected(Errorf("%w: bad padding", ErrDamaged));
  return std::move(*plain);
}

Bytes Encrypt(ByteView key, ByteView iv, ByteView data, const UUID& cipher) {
  if (cipher == kCipherChaCha20) return crypto::ChaCha20(key, iv, data);
  return crypto::AesCbcEncrypt(key, iv, data);
}

std::optional<Bytes> CbcPrefix(ByteView key, ByteView iv, ByteView data, size_t n) {
  if (n % 16 != 0) Bug("CbcPrefix wants whole AES blocks");
  if (data.size() < n) return std::nullopt;
  // In CBC each plaintext block depends only on its own ciphertext block and the one before (the
  // IV for the first), so a prefix decrypts correctly without the rest.
  return crypto::AesCbcDecryptNoPadding(key, iv, data.first(n));
}

// ---- 4.x HMAC block stream ----------------------------------------------------

Result<Bytes> ReadHMACBlocks(ByteView data, ByteView hmac_base) {
  Bytes out;
  // The joined data is shorter than the input by 36 bytes per block, so this one reservation is
  // enough.
  out.reserve(data.size());
  size_t pos = 0;
  for (uint64_t index = 0; pos < data.size(); index++) {
    ByteView rest = data.subspan(pos);
    // A block head is 36 bytes: 32 of HMAC, then a 4-byte length.
    if (rest.size() < 36) return Unexpected(Damaged("block stream truncated"));
    uint32_t len = LoadLE32(rest.data() + 32);
    // The length is not yet authenticated, so it is bounded before it is used to slice.
    // Subtracting on the right cannot wrap, as rest holds at least 36 bytes.
    if (len > rest.size() - 36) return Unexpected(Damaged("block too long"));
    uint8_t num[8];
    StoreLE64(num, index);
    // The index is not stored in the stream but counted here, and it enters both the block's key
    // and the MAC input. Blocks that were swapped, repeated or left out therefore fail the check.
    std::array<uint8_t, 32> mac =
        crypto::HmacSha256(BlockKey(hmac_base, index), {ByteView(num, 8), rest.subspan(32, 4 + size_t{len})});
    if (!crypto::ConstantTimeEqual(mac, rest.first(32)))
      return Unexpected(Errorf("%w: block %d failed its HMAC check", ErrDamaged, index));
    // The empty block ends the stream only after its own HMAC has passed, so a forged early end is
    // refused.
    if (len == 0) return out;
    Append(out, rest.subspan(36, len));
    pos += 36 + size_t{len};
  }
  // The data ran out before the empty block that ends the stream: whatever was cut off is
  // unauthenticated, so the stream is not whole.
  return Unexpected(Damaged("block stream truncated"));
}

void WriteHMACBlocks(Bytes& out, ByteView data, ByteView hmac_base) {
  // The + 2 covers a partial block and the empty final one: 2.5 MiB gives 2 + 2 = 4 blocks, namely
  // two full, one half and one empty, or 144 bytes of heads.
  out.reserve(out.size() + data.size() + (data.size() / kBlockSize + 2) * 36);
  size_t pos = 0;
  for (uint64_t index = 0;; index++) {
    ByteView chunk = data.subspan(pos, std::min(kBlockSize, data.size() - pos));
    // Bytes 0-7 hold the index and 8-11 the length. The MAC covers all twelve, but only the length
    // is written out, since the reader counts the index itself.
    uint8_t head[12];
    StoreLE64(head, index);
    StoreLE32(head + 8, static_cast<uint32_t>(chunk.size()));
    std::array<uint8_t, 32> mac = crypto::HmacSha256(BlockKey(hmac_base, index), {ByteView(head, 12), chunk});
    Append(out, mac);
    Append(out, ByteView(head + 8, 4));
    Append(out, chunk);
    // Tested after writing, so that the empty block goes out too. Empty data gives just that one
    // block, 36 bytes long.
    if (chunk.empty()) return;
    pos += chunk.size();
  }
}

// ---- 3.x hashed block stream ---------------------------------------------------

Result<Bytes> ReadHashedBlocks(ByteView data) {
  Bytes out;
  out.reserve(data.size());
  size_t pos = 0;
  // A head is 40 bytes: index 4, hash 32, length 4. pos cannot pass data.size(), because each
  // length is checked against what is left, so the subtraction does not wrap. Leaving the loop
  // means no final block was found.
  for (uint32_t expected = 0; data.size() - pos >= 40; expected++) {
    ByteView rest = data.subspan(pos);
    uint32_t index = LoadLE32(rest.data());
    ByteView hash = rest.subspan(4, 32);
    uint32_t len = LoadLE32(rest.data() + 36);
    if (index != expected || len > rest.size() - 40)
      return Unexpected(Errorf("%w: bad block %d", ErrDamaged, expected));
    if (len == 0) {
      // The final block carries 32 zero bytes, not the SHA-256 of empty data, and
      // WriteHashedBlocks writes it the same way.
      if (!AllZero(hash)) return Unexpected(Damaged("bad final block"));
      return out;
    }
    ByteView block = rest.subspan(40, len);
    std::array<uint8_t, 32> sum = crypto::Sha256(block);
    if (!std::equal(sum.begin(), sum.end(), hash.begin()))
      return Unexpected(Errorf("%w: block %d failed its hash check", ErrDamaged, expected));
    Append(out, block);
    pos += 40 + size_t{len};
  }
  return Unexpected(Damaged("block stream truncated"));
}

void WriteHashedBlocks(Bytes& out, ByteView data) {
  out.reserve(out.size() + data.size() + (data.size() / kBlockSize + 2) * 40);
  size_t pos = 0;
  for (uint32_t index = 0;; index++) {
    ByteView chunk = data.subspan(pos, std::min(kBlockSize, data.size() - pos));
    AppendLE(out, index, 4);
    if (chunk.empty()) {
      out.insert(out.end(), 32, 0);
    } else {
      Append(out, crypto::Sha256(chunk));
    }
    AppendLE(out, chunk.size(), 4);
    Append(out, chunk);
    if (chunk.empty()) return;
    pos += chunk.size();
  }
}

// ---- gzip ------------------------------------------------------------------------

Result<Bytes> Gunzip(ByteView data, size_t max_plain) {
  const size_t limit = max_plain;
  // One byte of room beyond the limit tells an output that just fits from one that is too long:
  // with a limit of 100, cap is 101, and a 101st byte makes produced exceed the limit. SIZE_MAX is
  // kept as it is, since adding 1 would wrap to 0.
  const size_t cap = limit == SIZE_MAX ? limit : limit + 1;
  auto over = [limit] {
    return Unexpected(Errorf("%w: database over %d MiB uncompressed", ErrUnsupported, limit >> 20));
  };
  auto gzip_err = [](const char* what) { return Unexpected(Errorf("%w: gzip: %s", ErrDamaged, what)); };

  z_stream zs{};
  // 16 + 15: a gzip wrapper and the largest window.
  if (inflateInit2(&zs, 16 + 15) != Z_OK) return gzip_err("cannot set up the decompressor");
  struct End {
    z_stream* zs;
    ~End() { inflateEnd(zs); }
  } end{&zs};

  // First guess of the size: the last member's trailer says how long it is, but only as far
  // as the compressed size could make it (deflate expands at most about 1032 times), so a
  // small input never makes a large allocation.
  size_t guess = 0;
  if (data.size() >= 20) {
    // The trailer's length field is the size modulo 2^32 and unverified at this point, so it
    // serves only as a guess; the loop below grows or trims the buffer as needed.
    size_t isize = LoadLE32(data.data() + data.size() - 4);
    size_t most = data.size() > SIZE_MAX / 1032 ? SIZE_MAX : data.size() * 1032;
    // For example, a 1,000-byte input claiming 4 GiB gets at most 1,032,000 bytes.
    guess = std::min({isize, most, cap});
  }
  Bytes out;
  out.reserve(guess);
  // Placed between reserve and resize so that the advice is given before resize can touch the new
  // memory.
  AdviseHugePages(out.data(), out.capacity());
  out.resize(guess);
  size_t produced = 0, consumed = 0;
  for (;;) {
    Feed(zs, data, consumed);
    if (produced == out.size()) {
      if (out.size() >= cap) return over();
      // Doubles from a floor of 64 KiB up to cap: a guess of 0 becomes 64 KiB, then 128 KiB.
      size_t grown = std::min(std::max(out.size() * 2, size_t{64} << 10), cap);
      out.reserve(grown);
      AdviseHugePages(out.data(), out.capacity());
      out.resize(grown);
    }
    size_t room = std::min(kZChunk, out.size() - produced);
    zs.next_out = out.data() + produced;
    zs.avail_out = static_cast<uInt>(room);
    int rc = inflate(&zs, Z_NO_FLUSH);
    produced += room - zs.avail_out;
    // Checked before rc, so output over the limit is refused even if the stream has just ended
    // properly. produced runs on across members, so the limit applies to their sum.
    if (produced > limit) return over();
    if (rc == Z_STREAM_END) {
      if (zs.avail_in == 0 && consumed == data.size()) break;
      // Another member follows; anything that is not one fails on its header.
      if (inflateReset(&zs) != Z_OK) return gzip_err("cannot reset the decompressor");
      continue;
    }
    if (rc == Z_OK) continue;
    if (rc == Z_BUF_ERROR) {
      // No progress: either the output is full (grown above) or the input ran out.
      if (zs.avail_out == 0) continue;
      // Empty input arrives here as well, as does a member cut off in the middle.
      if (zs.avail_in == 0 && consumed == data.size()) return gzip_err("unexpected end of data");
      continue;
    }
    if (rc == Z_MEM_ERROR) return gzip_err("out of memory");
    return gzip_err(zs.msg != nullptr ? zs.msg : "invalid compressed data");
  }
  out.resize(produced);
  return out;
}

Bytes GzipBytes(ByteView data) {
  z_stream zs{};
  if (deflateInit2(&zs, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 16 + 15, 8, Z_DEFAULT_STRATEGY) != Z_OK)
    Bug("cannot set up the compressor");
  // deflateBound normally makes room for the whole result; the doubling in the loop covers the
  // case where it does not. The min matters where uLong is narrower than size_t.
  Bytes out(deflateBound(&zs, static_cast<uLong>(std::min<size_t>(data.size(), ULONG_MAX))) + 64);
  size_t produced = 0, consumed = 0;
  for (;;) {
    Feed(zs, data, consumed);
    if (produced == out.size()) out.resize(out.size() * 2);
    size_t room = std::min(kZChunk, out.size() - produced);
    zs.next_out = out.data() + produced;
    zs.avail_out = static_cast<uInt>(room);
    // Z_FINISH starts once the last piece has been handed over and, as zlib requires, stays set
    // until Z_STREAM_END, because consumed never goes back. Empty data finishes at once and still
    // gives a valid gzip member.
    int flush = consumed == data.size() ? Z_FINISH : Z_NO_FLUSH;
    int rc = deflate(&zs, flush);
    produced += room - zs.avail_out;
    if (rc == Z_STREAM_END) break;
    // Z_BUF_ERROR only means that no progress was possible; the next round supplies more input or
    // room.
    if (rc != Z_OK && rc != Z_BUF_ERROR) Bug("the compressor failed");
  }
  deflateEnd(&zs);
  out.resize(produced);
  return out;
}

// ---- inner random streams ----------------------------------------------------

namespace {

// Copies src to dst unless they are the same bytes; returns how many bytes the call covers.
size_t Prepare(std::span<uint8_t> dst, ByteView src) {
  size_t n = std::min(dst.size(), src.size());
  // memmove, as the two ranges may overlap in part. The streams then XOR dst in place.
  if (n != 0 && dst.data() != src.data()) std::memmove(dst.data(), src.data(), n);
  return n;
}

// Passes values through unchanged, so callers need no special case for documents without an inner
// cipher.
class NullStream final : public InnerStream {
 public:
  void XORKeyStream(std::span<uint8_t> dst, ByteView src) override { Prepare(dst, src); }
};

// Salsa20 with the key SHA-256(stream key) and a fixed nonce, block counter from 0.
class SalsaStream final : public InnerStream {
 public:
  explicit SalsaStream(ByteView key32) : s_(key32, kNonce) {}
  // Trimming dst to the covered length advances the key stream by exactly that much. Values of 5
  // and 20 bytes use stream bytes 0-4 and 5-24; one byte too many would garble every later value.
  void XORKeyStream(std::span<uint8_t> dst, ByteView src) override { s_.Xor(dst.first(Prepare(dst, src))); }

 private:
  static constexpr uint8_t kNonceBytes[8] = {0xE8, 0x30, 0x09, 0x4B, 0x97, 0x20, 0x5D, 0x2A};
  static constexpr ByteView kNonce{kNonceBytes, 8};
  crypto::Salsa20Stream s_;
};

class ChaChaStream final : public InnerStream {
 public:
  ChaChaStream(ByteView key32, ByteView nonce12) : s_(key32, nonce12) {}
  void XORKeyStream(std::span<uint8_t> dst, ByteView src) override { s_.Xor(dst.first(Prepare(dst, src))); }

 private:
  crypto::ChaCha20Stream s_;
};

}  // namespace

Result<std::unique_ptr<InnerStream>> NewInnerStream(uint32_t id, ByteView key) {
  switch (id) {
    case kInnerNone:
      return std::make_unique<NullStream>();
    case kInnerArcFour:
      return Unexpected(Errorf("%w: the ArcFour inner stream isn't supported", ErrUnsupported));
    case kInnerSalsa20: {
      // Hashing turns a stream key of any length into the 32 bytes the cipher takes.
      std::array<uint8_t, 32> k = crypto::Sha256(key);
      auto s = std::make_unique<SalsaStream>(k);
      // Must follow the construction above, which reads k.
      crypto::Wipe(k);
      return s;
    }
    case kInnerChaCha20: {
      std::array<uint8_t, 64> h = crypto::Sha512(key);
      // Of the 64 hash bytes, 0-31 are the key and 32-43 the nonce; the other 20 are not used.
      auto s = std::make_unique<ChaChaStream>(ByteView(h).first(32), ByteView(h).subspan(32, 12));
      crypto::Wipe(h);
      return s;
    }
    default:
      return Unexpected(Errorf("%w: unknown inner stream %d", ErrUnsupported, id));
  }
}

}  // namespace vn::pw::kdbx
