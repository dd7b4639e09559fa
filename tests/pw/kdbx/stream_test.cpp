/*
 * Exercises the layers that a database payload passes through: the ciphers, the two block formats,
 * gzip and the inner streams. Fixed pseudo-random bytes go through the writing side and back
 * through the reading side, and the result is compared with the input or with an independent
 * computation. For the refusals, a well-formed stream is cut or has bytes changed at known
 * offsets, and the exact error text is compared, so rewording a message breaks these tests. The
 * tests share nothing but constant inputs, so they can run in any order.
 */
#include "pw/kdbx/stream.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <functional>
#include <string>
#include <vector>

#include "base/crypto/crypto.h"
#include "pw/kdbx/errors.h"
#include "pw/kdbx/helpers.h"
#include "pw/kdbx/le.h"
#include "support/error_matchers.h"

namespace vn::pw::kdbx {
namespace {

using vn::testing::IsError;
using vn::testing::IsOk;

// The same length and seed give the same bytes on every run, and a shorter pattern is a prefix of
// a longer one with the same seed. The refusals rely on this: whether a garbled block happens to
// end in valid padding depends on the exact bytes, so random input could make them fail now and
// then.
Bytes Pattern(size_t n, uint8_t seed = 1) {
  Bytes b(n);
  uint32_t x = seed;
  for (size_t i = 0; i < n; i++) {
    // Unsigned arithmetic wraps modulo 2^32, which is intended. With seed 1 the first x is
    // 1103527590, or 0x41C67EA6, so the first byte is 0xC6.
    x = x * 1103515245 + 12345;
    // The byte comes from bits 16 to 23 because the lowest bits of such a generator repeat after a
    // short period.
    b[i] = static_cast<uint8_t>(x >> 16);
  }
  return b;
}

// The two IVs have the lengths their ciphers require, 16 bytes for AES-CBC and 12 for ChaCha20;
// tests swap them to provoke the IV error. The HMAC base key is 64 bytes long.
const Bytes kKey(32, 0x4b), kIV16(16, 0x16), kIV12(12, 0x12), kHmacBase = Pattern(64, 9);

// A result as one line: the error's text, or what the caller makes of the value.
template <class T>
std::string Outcome(const Result<T>& r, const std::function<std::string(const T&)>& ok) {
  // Success and failure both become text, so a read that wrongly succeeds shows up as a plain
  // mismatch. Callers must name T, as in Outcome<Bytes>, because it can't be deduced from a lambda
  // passed as a std::function.
  return r ? ok(*r) : r.error().Message();
}

// The data lengths of the blocks of a stream, "+"-joined: HMAC blocks have the length at 32,
// hashed blocks at 36.
std::string BlockLengths(ByteView s, size_t lenAt) {
  std::string out;
  size_t pos = 0;
  // A block head is lenAt + 4 bytes: 36 for HMAC blocks, 40 for hashed ones. With less than a head
  // left, the loop ends and the rest is reported as extra bytes.
  while (pos + lenAt + 4 <= s.size()) {
    uint32_t len = LoadLE32(s.data() + pos + lenAt);
    out += (out.empty() ? "" : "+") + std::to_string(len);
    // Skips head and data. For 100 bytes in HMAC blocks, pos goes from 0 to 136, then to 172 after
    // the empty block, giving "100+0".
    pos += lenAt + 4 + len;
    // An empty block ends the stream; without the break, bytes after it would be read as another
    // head.
    if (len == 0) break;
  }
  return pos == s.size() ? out : out + " and " + std::to_string(s.size() - pos) + " more bytes";
}

// gzip of n zero bytes, without ever holding or compressing n bytes: one MiB of zeros is
// compressed once after a full flush (which empties the compressor's history, so every further
// MiB compresses to the same bytes) and repeated; the trailer's checksum is combined.
Bytes GzipZeros(size_t n) {
  constexpr size_t kChunk = size_t{1} << 20;
  z_stream zs{};
  // Adding 16 to the window bits of 15 makes zlib write a gzip header and trailer instead of its
  // own.
  EXPECT_EQ(deflateInit2(&zs, 9, Z_DEFLATED, 16 + 15, 8, Z_DEFAULT_STRATEGY), Z_OK);
  Bytes zeros(kChunk), buf(kChunk);
  // Each call starts again at the front of buf and returns only what that call produced, while the
  // compressor's state in zs carries over. One call must therefore fit in buf, which it does
  // easily because zeros shrink about a thousandfold.
  auto run = [&](size_t len, int flush) {
    zs.next_in = zeros.data();
    zs.avail_in = static_cast<uInt>(len);
    zs.next_out = buf.data();
    zs.avail_out = static_cast<uInt>(buf.size());
    EXPECT_NE(deflate(&zs, flush), Z_STREAM_ERROR);
    // Input left over would mean that buf was full and the returned piece incomplete.
    EXPECT_EQ(zs.avail_in, 0u);
    return Bytes(buf.begin(), buf.end() - zs.avail_out);
  };
  Bytes out = run(0, Z_FULL_FLUSH);  // the gzip header
  // This piece follows a full flush and ends with one, so it refers to nothing before it and stops
  // on a byte boundary. That is what allows copies of it to be joined.
  Bytes chunk = run(kChunk, Z_FULL_FLUSH);
  // For 5 MiB + 1 the piece goes in five times, and the final run below adds the one remaining
  // byte. Below 1 MiB it isn't used at all.
  for (size_t i = 0; i < n / kChunk; i++) out.insert(out.end(), chunk.begin(), chunk.end());
  Bytes last = run(n % kChunk, Z_FINISH);
  deflateEnd(&zs);
  // The compressor's trailer covers only what it saw; write the real one.
  last.resize(last.size() - 8);
  out.insert(out.end(), last.begin(), last.end());
  // The checksum of one MiB is computed once; crc32_combine then derives the checksum of joined
  // data from the two parts' checksums and the second part's length, without reading the zeros
  // again.
  uLong crcChunk = crc32(0, zeros.data(), kChunk), crc = crc32(0, Z_NULL, 0);
  for (size_t i = 0; i < n / kChunk; i++) crc = crc32_combine(crc, crcChunk, kChunk);
  crc = crc32_combine(crc, crc32(0, zeros.data(), static_cast<uInt>(n % kChunk)), static_cast<z_off_t>(n % kChunk));
  AppendLE(out, crc, 4);
  // The gzip trailer is the CRC-32 followed by the uncompressed length modulo 2^32, both
  // little-endian, so the order of these two appends matters.
  AppendLE(out, n, 4);
  return out;
}

// The edge cases of the payload layers, each reduced to one line.
TEST(Stream, PayloadEdges) {
  // Reports the ciphertext's length as well as the round trip, since the length shows the padding:
  // AES-CBC turns 32 bytes into 48, because whole blocks still get a full block of padding, and 0
  // into 16. ChaCha20 adds nothing.
  auto roundTrip = [](const UUID& cipher, ByteView iv, size_t n) {
    Bytes plain = Pattern(n);
    Bytes c = Encrypt(kKey, iv, plain, cipher);
    auto back = Decrypt(kKey, iv, c, cipher);
    return std::to_string(c.size()) + " bytes" + (back && *back == plain ? ", back" : ", not back");
  };
  // The block lengths show where the writer splits: 1 MiB + 1 gives "1048576+1+0", and exactly 1
  // MiB gives no empty block other than the closing one.
  auto hmacBlocks = [](size_t n) {
    Bytes data = Pattern(n), s;
    WriteHMACBlocks(s, data, kHmacBase);
    auto back = ReadHMACBlocks(s, kHmacBase);
    return BlockLengths(s, 32) + (back && *back == data ? ", back" : ", not back");
  };
  auto hashedBlocks = [](size_t n) {
    Bytes data = Pattern(n), s;
    WriteHashedBlocks(s, data);
    auto back = ReadHashedBlocks(s);
    return BlockLengths(s, 36) + (back && *back == data ? ", back" : ", not back");
  };
  auto size = [](const Bytes& b) { return std::to_string(b.size()) + " bytes"; };

  struct Edge {
    const char* name;
    std::function<std::string()> run;
    std::string want;
  };
  // The lambdas hold references to the helpers above and to each other's inputs in this function,
  // so they must run before it returns.
  const Edge edges[] = {
      {"AES-256-CBC always pads", [&] { return roundTrip(kCipherAES256, kIV16, 32); }, "48 bytes, back"},
      {"AES-256-CBC of nothing", [&] { return roundTrip(kCipherAES256, kIV16, 0); }, "16 bytes, back"},
      {"ChaCha20 keeps the length", [&] { return roundTrip(kCipherChaCha20, kIV12, 32); }, "32 bytes, back"},
      {"HMAC blocks of 1 MiB", [&] { return hmacBlocks(1 << 20); }, "1048576+0, back"},
      {"HMAC blocks of 1 MiB + 1", [&] { return hmacBlocks((1 << 20) + 1); }, "1048576+1+0, back"},
      {"HMAC blocks of nothing", [&] { return hmacBlocks(0); }, "0, back"},
      {"hashed blocks of 1 MiB", [&] { return hashedBlocks(1 << 20); }, "1048576+0, back"},
      {"hashed blocks of 1 MiB + 1", [&] { return hashedBlocks((1 << 20) + 1); }, "1048576+1+0, back"},
      {"hashed blocks of nothing", [&] { return hashedBlocks(0); }, "0, back"},
      {"HMAC: data after the empty block is ignored",
       [&] {
         Bytes s;
         WriteHMACBlocks(s, AsBytes("data"), kHmacBase);
         s.insert(s.end(), 100, 0xEE);
         return Outcome<Bytes>(ReadHMACBlocks(s, kHmacBase), [](const Bytes& b) { return std::string(AsChars(b)); });
       },
       "data"},
      {"HMAC: no empty block",
       [&] {
         Bytes s;
         WriteHMACBlocks(s, AsBytes("data"), kHmacBase);
         // Removes exactly the closing empty block, which is a bare 36-byte head. The data block
         // before it stays intact, so the error can only come from the missing end.
         s.resize(s.size() - 36);
         return Outcome<Bytes>(ReadHMACBlocks(s, kHmacBase), size);
       },
       "kdbx: damaged database: block stream truncated"},
      {"hashed: data after the final block is ignored",
       [&] {
         Bytes s;
         WriteHashedBlocks(s, AsBytes("data"));
         s.insert(s.end(), 100, 0xEE);
         return Outcome<Bytes>(ReadHashedBlocks(s), [](const Bytes& b) { return std::string(AsChars(b)); });
       },
       "data"},
      {"hashed: no final block",
       [&] {
         Bytes s;
         WriteHashedBlocks(s, AsBytes("data"));
         // The closing block of a hashed stream is a bare head of 40 bytes: index, hash and
         // length.
         s.resize(s.size() - 40);
         return Outcome<Bytes>(ReadHashedBlocks(s), size);
       },
       "kdbx: damaged database: block stream truncated"},
      {"hashed: the second block carries index 2",
       [&] {
         Bytes s;
         WriteHashedBlocks(s, Pattern((1 << 20) + 5));
         // The second block starts after the first one's 40-byte head and 1 MiB of data, and its
         // index is its first field. The right value there is 1, since counting starts at 0.
         StoreLE32(s.data() + 40 + (1 << 20), 2);
         return Outcome<Bytes>(ReadHashedBlocks(s), size);
       },
       "kdbx: damaged database: bad block 1"},
      {"gzip: exactly the limit",
       [&] { return Outcome<Bytes>(Gunzip(GzipBytes(Pattern(1 << 20)), size_t{1} << 20), size); }, "1048576 bytes"},
      {"gzip: one byte over the limit",
       [&] { return Outcome<Bytes>(Gunzip(GzipBytes(Pattern((1 << 20) + 1)), size_t{1} << 20), size); },
       "kdbx: unsupported database: database over 1 MiB uncompressed"},
      {"Salsa20: \"ab\" then \"c\" take key-stream bytes 0-1 and 2; the other order differs",
       [&] {
         // An inner stream keeps its position between calls, so values must be processed in the
         // order they were written. Here s1 takes "ab" then "c", s2 takes "c" then "ab", and s3
         // runs over zeros, which leaves the bare key stream.
         Bytes key = Pattern(32, 7), ab = {'a', 'b'}, c = {'c'}, zeros(3, 0);
         auto s1 = NewInnerStream(kInnerSalsa20, key), s2 = NewInnerStream(kInnerSalsa20, key),
              s3 = NewInnerStream(kInnerSalsa20, key);
         (*s3)->XORKeyStream(zeros, zeros);  // the key stream itself
         Bytes ab1 = ab, c1 = c, c2 = c, ab2 = ab;
         (*s1)->XORKeyStream(ab1, ab1);
         (*s1)->XORKeyStream(c1, c1);
         (*s2)->XORKeyStream(c2, c2);
         (*s2)->XORKeyStream(ab2, ab2);
         // XOR with the plain letter recovers the key-stream byte that was used, which must be
         // byte 0, 1 and 2 in turn.
         bool inOrder = (ab1[0] ^ 'a') == zeros[0] && (ab1[1] ^ 'b') == zeros[1] && (c1[0] ^ 'c') == zeros[2];
         // In the other order "c" takes byte 0 and "ab" takes bytes 1 and 2, so both results must
         // change.
         bool differs = ab1 != ab2 && c1 != c2;
         return std::string(inOrder ? "bytes 0-1 and 2" : "other bytes") +
                (differs ? ", other order differs" : ", same");
       },
       "bytes 0-1 and 2, other order differs"},
      {"inner stream 0 leaves values unchanged",
       [&] {
         // Covers a separate destination and then the same buffer as source and destination; each
         // has to yield "pw".
         auto s = NewInnerStream(kInnerNone, {});
         Bytes v = {'p', 'w'}, out(2);
         (*s)->XORKeyStream(out, v);
         (*s)->XORKeyStream(v, v);
         return std::string(AsChars(out)) + std::string(AsChars(v));
       },
       "pwpw"},
  };
  // EXPECT lets the remaining edges run after a mismatch, and the name tells which one failed.
  for (const Edge& e : edges) EXPECT_EQ(e.run(), e.want) << e.name;
}

// The limit is the caller's (512 MiB by default; inflating that much takes seconds, so the test
// asks for less). A stream that expands about a thousandfold stops at the limit.
TEST(Stream, GunzipLimitFollowsTheSetting) {
  EXPECT_EQ(kMaxPlainSize, size_t{512} << 20);
  const size_t limit = size_t{5} << 20;
  // One stream ends right at the limit, one passes it by a single byte, and one would grow to 64
  // MiB.
  Bytes exact = GzipZeros(limit), over = GzipZeros(limit + 1), far = GzipZeros(size_t{64} << 20);
  // Confirms that the stream really is small for its 64 MiB, so the refusal below must come from
  // the output's size and not the input's.
  EXPECT_LT(far.size(), size_t{100} << 10);
  auto all = Gunzip(exact, limit);
  ASSERT_TRUE(all) << all.error().Message();
  EXPECT_EQ(*all, Bytes(limit));
  for (const Bytes& gz : {over, far}) {
    auto r = Gunzip(gz, limit);
    ASSERT_FALSE(r);
    EXPECT_THAT(r.error(), IsError(ErrUnsupported));
    EXPECT_EQ(r.error().Message(), "kdbx: unsupported database: database over 5 MiB uncompressed");
  }
}

// Both the cipher and the IV length are judged: a known cipher with a wrong IV counts as damage,
// while a cipher that can't be used counts as unsupported even when its IV has 16 bytes.
TEST(Stream, CheckCipher) {
  struct Case {
    UUID cipher;
    size_t iv;
    const Sentinel* identity;
    std::string message;
  };
  const Case cases[] = {
      {kCipherAES256, 16, nullptr, ""},
      {kCipherChaCha20, 12, nullptr, ""},
      {kCipherAES256, 12, &ErrDamaged, "kdbx: damaged database: bad encryption IV"},
      {kCipherChaCha20, 16, &ErrDamaged, "kdbx: damaged database: bad encryption IV"},
      {kCipherAES256, 0, &ErrDamaged, "kdbx: damaged database: bad encryption IV"},
      {kCipherTwofish, 16, &ErrUnsupported,
       "kdbx: unsupported database: the Twofish cipher isn't supported; change the database's encryption to "
       "AES-256 or ChaCha20 in KeePass or KeePassXC"},
      {UUIDFromHex("00112233445566778899aabbccddeeff"), 16, &ErrUnsupported,
       "kdbx: unsupported database: unknown cipher 00112233445566778899aabbccddeeff"},
  };
  for (const Case& c : cases) {
    Error err = CheckCipher(Bytes(c.iv), c.cipher);
    // A null identity marks a combination that must be accepted.
    if (c.identity == nullptr) {
      EXPECT_THAT(err, IsOk()) << err.Message();
      continue;
    }
    EXPECT_THAT(err, IsError(*c.identity)) << err.Message();
    EXPECT_EQ(err.Message(), c.message);
  }
}

TEST(Stream, DecryptRefusals) {
  // 40 bytes plus 8 of padding make 48 bytes of ciphertext, so the first 47 are one byte short of
  // three blocks.
  Bytes good = Encrypt(kKey, kIV16, Pattern(40), kCipherAES256);
  Bytes badPad = good;
  // One flipped ciphertext bit garbles the whole last block on decryption, padding included, and
  // not just the last byte.
  badPad.back() ^= 0x01;
  // Padding that a wrong key leaves: the last block decrypts to noise.
  Bytes otherKey = kKey;
  otherKey[0] ^= 1;
  struct Case {
    const char* name;
    ByteView key, iv, data;
    UUID cipher;
    std::string message;
  };
  // These have names because the cases hold views, and the bytes must outlive them.
  const Bytes empty, odd(33), iv8(8);
  const Case cases[] = {
      {"nothing", kKey, kIV16, empty, kCipherAES256, "kdbx: damaged database: encrypted data isn't whole AES blocks"},
      {"not whole blocks", kKey, kIV16, ByteView(good).first(47), kCipherAES256,
       "kdbx: damaged database: encrypted data isn't whole AES blocks"},
      {"33 bytes", kKey, kIV16, odd, kCipherAES256, "kdbx: damaged database: encrypted data isn't whole AES blocks"},
      {"a changed last byte", kKey, kIV16, badPad, kCipherAES256, "kdbx: damaged database: bad padding"},
      {"another key", otherKey, kIV16, good, kCipherAES256, "kdbx: damaged database: bad padding"},
      {"an AES IV of 8 bytes", kKey, iv8, good, kCipherAES256, "kdbx: damaged database: bad encryption IV"},
      {"a ChaCha20 IV of 16 bytes", kKey, kIV16, good, kCipherChaCha20, "kdbx: damaged database: bad encryption IV"},
  };
  for (const Case& c : cases) {
    auto r = Decrypt(c.key, c.iv, c.data, c.cipher);
    // ASSERT, because the lines below read the error, which exists only when the call failed.
    ASSERT_FALSE(r) << c.name;
    EXPECT_THAT(r.error(), IsError(ErrDamaged)) << c.name;
    EXPECT_EQ(r.error().Message(), c.message) << c.name;
  }
  // A ChaCha20 payload of any length decrypts (there is nothing to check).
  EXPECT_EQ(Decrypt(kKey, kIV12, Bytes(5, 1), kCipherChaCha20)->size(), 5u);
  // Empty input is fine for ChaCha20, whereas AES-CBC refuses it, since its padding makes even an
  // empty payload 16 bytes long.
  EXPECT_TRUE(Decrypt(kKey, kIV12, {}, kCipherChaCha20)->empty());
}

TEST(Stream, CbcPrefixDecryptsWithoutLookingAtPadding) {
  Bytes plain = Pattern(100);
  Bytes c = Encrypt(kKey, kIV16, plain, kCipherAES256);
  // CBC decrypts from the front, so the first two blocks need only the key, the IV and 32 bytes of
  // ciphertext.
  auto p = CbcPrefix(kKey, kIV16, c, 32);
  ASSERT_TRUE(p);
  EXPECT_EQ(*p, Bytes(plain.begin(), plain.begin() + 32));
  // A prefix longer than the data is an error rather than a shorter result.
  EXPECT_FALSE(CbcPrefix(kKey, kIV16, ByteView(c).first(31), 32));
  EXPECT_EQ(CbcPrefix(kKey, kIV16, c, 0)->size(), 0u);
  // The whole ciphertext, padding block included.
  EXPECT_EQ(CbcPrefix(kKey, kIV16, c, c.size())->size(), c.size());
}

TEST(Stream, MalformedBlockStreams) {
  Bytes hmac;
  // Gives 172 bytes: a 36-byte head, 100 data bytes and an empty block at offset 136. The length
  // sits at offset 32 of a head, after the HMAC.
  WriteHMACBlocks(hmac, Pattern(100), kHmacBase);
  Bytes hashed;
  // Gives 180 bytes: a 40-byte head, 100 data bytes and the final block at offset 140. A head
  // holds the index at 0, the hash at 4 and the length at 36.
  WriteHashedBlocks(hashed, Pattern(100));
  // Takes the stream by value, so each case changes its own copy.
  auto with = [](Bytes b, const std::function<void(Bytes&)>& f) {
    f(b);
    return b;
  };
  struct Case {
    const char* name;
    Bytes stream;
    bool hmacStream;
    std::string message;
  };
  // Erasing the first 136 HMAC bytes leaves a closing block that was valid as number 1 but now
  // stands at number 0, so its check fails: the HMAC depends on the position. In the hashed
  // stream, a length of 141 is one more than the 140 bytes that follow the first head.
  const Case cases[] = {
      {"HMAC: empty", {}, true, "kdbx: damaged database: block stream truncated"},
      {"HMAC: a head of 35 bytes", Bytes(35), true, "kdbx: damaged database: block stream truncated"},
      {"HMAC: a length past the end", with(hmac, [](Bytes& b) { StoreLE32(b.data() + 32, 101 + 36 + 36); }), true,
       "kdbx: damaged database: block too long"},
      {"HMAC: a length of 2^32 - 1", with(hmac, [](Bytes& b) { StoreLE32(b.data() + 32, 0xFFFFFFFF); }), true,
       "kdbx: damaged database: block too long"},
      {"HMAC: a shorter length", with(hmac, [](Bytes& b) { StoreLE32(b.data() + 32, 99); }), true,
       "kdbx: damaged database: block 0 failed its HMAC check"},
      {"HMAC: the final block's HMAC", with(hmac, [](Bytes& b) { b[36 + 100] ^= 1; }), true,
       "kdbx: damaged database: block 1 failed its HMAC check"},
      {"HMAC: blocks swapped in number", with(hmac, [](Bytes& b) { b.erase(b.begin(), b.begin() + 136); }), true,
       "kdbx: damaged database: block 0 failed its HMAC check"},
      {"hashed: empty", {}, false, "kdbx: damaged database: block stream truncated"},
      {"hashed: a head of 39 bytes", Bytes(39), false, "kdbx: damaged database: block stream truncated"},
      {"hashed: the first index 1", with(hashed, [](Bytes& b) { b[0] = 1; }), false,
       "kdbx: damaged database: bad block 0"},
      {"hashed: a length past the end", with(hashed, [](Bytes& b) { StoreLE32(b.data() + 36, 101 + 40); }), false,
       "kdbx: damaged database: bad block 0"},
      {"hashed: a changed data byte", with(hashed, [](Bytes& b) { b[40 + 50] ^= 1; }), false,
       "kdbx: damaged database: block 0 failed its hash check"},
      {"hashed: a final block with a hash", with(hashed, [](Bytes& b) { b[140 + 4 + 31] = 1; }), false,
       "kdbx: damaged database: bad final block"},
      {"hashed: a final block with another index", with(hashed, [](Bytes& b) { b[140] = 5; }), false,
       "kdbx: damaged database: bad block 1"},
  };
  for (const Case& c : cases) {
    auto r = c.hmacStream ? ReadHMACBlocks(c.stream, kHmacBase) : ReadHashedBlocks(c.stream);
    ASSERT_FALSE(r) << c.name;
    EXPECT_THAT(r.error(), IsError(ErrDamaged)) << c.name;
    EXPECT_EQ(r.error().Message(), c.message) << c.name;
  }
  // Another base key fails the first block.
  Bytes other = kHmacBase;
  // Changing the last of the 64 bytes shows that the end of the base key counts too.
  other[63] ^= 1;
  auto r = ReadHMACBlocks(hmac, other);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Message(), "kdbx: damaged database: block 0 failed its HMAC check");
}

TEST(Stream, GzipReadingAndItsFaults) {
  Bytes plain = Pattern(5000);
  Bytes gz = GzipBytes(plain);
  // Guards the offsets used below: the deflate data starts at 10, after the fixed header, and the
  // last 8 bytes are the checksum and the length.
  ASSERT_GE(gz.size(), 20u);
  EXPECT_EQ(gz[0], 0x1f);
  EXPECT_EQ(gz[1], 0x8b);
  auto with = [&gz](const std::function<void(Bytes&)>& f) {
    Bytes b = gz;
    f(b);
    return b;
  };
  // Gzip allows several members in a row, and their outputs are joined. Anything after a member is
  // therefore read as the start of another one, which explains the errors for trailing bytes
  // below.
  Bytes two = GzipBytes(AsBytes("first,"));
  Bytes second = GzipBytes(AsBytes("second"));
  two.insert(two.end(), second.begin(), second.end());

  struct Case {
    const char* name;
    Bytes data;
    std::string want;  // the output, or the error's text
  };
  const std::string g = "kdbx: damaged database: gzip: ";
  // Setting byte 10 to 0xff gives the first deflate block the reserved type 3. A lone 0x1f after
  // the member is a correct but unfinished header, hence "unexpected end of data", while zeros or
  // text fail the header check.
  const Case cases[] = {
      {"concatenated members are one stream", two, "first,second"},
      {"an empty payload", GzipBytes({}), ""},
      {"nothing at all", {}, g + "unexpected end of data"},
      {"cut short", with([](Bytes& b) { b.pop_back(); }), g + "unexpected end of data"},
      {"cut in the header", with([](Bytes& b) { b.resize(5); }), g + "unexpected end of data"},
      {"not gzip", Bytes(100, 'x'), g + "incorrect header check"},
      {"a zlib stream", Bytes{0x78, 0x9c, 0x03, 0x00, 0x00, 0x00, 0x00, 0x01}, g + "incorrect header check"},
      {"a wrong checksum", with([](Bytes& b) { b[b.size() - 8] ^= 1; }), g + "incorrect data check"},
      {"a wrong length", with([](Bytes& b) { b[b.size() - 4] ^= 1; }), g + "incorrect length check"},
      {"zeros after the member", with([](Bytes& b) { b.insert(b.end(), 8, 0); }), g + "incorrect header check"},
      {"one byte after the member", with([](Bytes& b) { b.push_back(0x1f); }), g + "unexpected end of data"},
      {"text after the member", with([](Bytes& b) {
         b.insert(b.end(), {'j', 'u', 'n', 'k'});
       }),
       g + "incorrect header check"},
      {"a broken block", with([](Bytes& b) { b[10] = 0xff; }), g + "invalid block type"},
  };
  for (const Case& c : cases) {
    auto r = Gunzip(c.data);
    std::string got = r ? std::string(AsChars(*r)) : r.error().Message();
    EXPECT_EQ(got, c.want) << c.name;
    if (!r) {
      EXPECT_THAT(r.error(), IsError(ErrDamaged)) << c.name;
    }
  }
  auto back = Gunzip(gz);
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, plain);
}

// The last member's length field is only a first guess of the output size: a later member
// longer than the guess still reads whole, and a length field that lies fails zlib's check.
TEST(Stream, GunzipTakesTheLengthFieldAsAGuessOnly) {
  Bytes plain = Pattern(300000);
  // The last length field says 1, although the whole output is 300001 bytes.
  Bytes both = GzipBytes(plain), tail = GzipBytes(AsBytes("x"));
  both.insert(both.end(), tail.begin(), tail.end());
  auto r = Gunzip(both);
  ASSERT_TRUE(r) << r.error().Message();
  plain.push_back('x');
  EXPECT_EQ(*r, plain);

  // The true length is 1, so the claims are one too small, one too large and the largest possible.
  // The last must fail as a wrong length, not as a database over the size limit.
  for (uint32_t claim : {0u, 2u, 0xFFFFFFFFu}) {
    Bytes lying = GzipBytes(AsBytes("x"));
    StoreLE32(lying.data() + lying.size() - 4, claim);
    auto l = Gunzip(lying);
    ASSERT_FALSE(l) << claim;
    EXPECT_EQ(l.error().Message(), "kdbx: damaged database: gzip: incorrect length check") << claim;
  }
}

TEST(Stream, InnerStreams) {
  Bytes key = Pattern(64, 3);
  Bytes data = Pattern(200, 4);

  // Salsa20: key SHA-256 of the stream key, the fixed nonce.
  auto salsa = NewInnerStream(kInnerSalsa20, key);
  ASSERT_TRUE(salsa);
  Bytes got(data.size());
  (*salsa)->XORKeyStream(got, data);
  std::array<uint8_t, 32> sk = crypto::Sha256(key);
  const uint8_t nonce[8] = {0xE8, 0x30, 0x09, 0x4B, 0x97, 0x20, 0x5D, 0x2A};
  // The expected bytes come from the cipher itself, set up by hand, so the key derivation is
  // checked and not merely that the stream agrees with itself.
  crypto::Salsa20Stream ref(sk, ByteView(nonce, 8));
  Bytes want = data;
  ref.Xor(want);
  EXPECT_EQ(got, want);

  // ChaCha20: key and nonce cut from SHA-512 of the stream key.
  auto chacha = NewInnerStream(kInnerChaCha20, key);
  ASSERT_TRUE(chacha);
  // Splitting after 7 bytes, inside a cipher block, shows that the position carries over between
  // calls.
  Bytes in1(data.begin(), data.begin() + 7), in2(data.begin() + 7, data.end());
  (*chacha)->XORKeyStream(in1, in1);
  (*chacha)->XORKeyStream(in2, in2);
  std::array<uint8_t, 64> h = crypto::Sha512(key);
  // Bytes 0 to 31 of the hash are the key and bytes 32 to 43 the nonce. The reference encrypts
  // everything in one call.
  Bytes whole = crypto::ChaCha20(ByteView(h).first(32), ByteView(h).subspan(32, 12), data);
  in1.insert(in1.end(), in2.begin(), in2.end());
  EXPECT_EQ(in1, whole);

  // A destination shorter than the source takes only what fits, and only that much key stream
  // is used.
  auto a = NewInnerStream(kInnerChaCha20, key);
  // The two sizes add up to the 200 bytes of data. If the first call used key stream for all 200
  // source bytes instead of 2, the second part wouldn't match.
  Bytes two(2), rest(198);
  (*a)->XORKeyStream(two, data);
  (*a)->XORKeyStream(rest, ByteView(data).subspan(2));
  two.insert(two.end(), rest.begin(), rest.end());
  EXPECT_EQ(two, whole);

  // The null stream copies as much as fits.
  auto none = NewInnerStream(kInnerNone, key);
  Bytes shortOut(3);
  (*none)->XORKeyStream(shortOut, data);
  EXPECT_EQ(shortOut, Bytes(data.begin(), data.begin() + 3));

  struct Refusal {
    uint32_t id;
    const Sentinel* identity;
    std::string message;
  };
  for (const Refusal& r :
       {Refusal{kInnerArcFour, &ErrUnsupported, "kdbx: unsupported database: the ArcFour inner stream isn't supported"},
        Refusal{4, &ErrUnsupported, "kdbx: unsupported database: unknown inner stream 4"},
        Refusal{0xFFFFFFFF, &ErrUnsupported, "kdbx: unsupported database: unknown inner stream 4294967295"}}) {
    // The key is the one accepted above, so the stream number alone causes the refusal.
    auto s = NewInnerStream(r.id, key);
    ASSERT_FALSE(s);
    EXPECT_THAT(s.error(), IsError(*r.identity));
    EXPECT_EQ(s.error().Message(), r.message);
  }
  // Any key length is hashed.
  EXPECT_TRUE(NewInnerStream(kInnerSalsa20, {}));
  EXPECT_TRUE(NewInnerStream(kInnerChaCha20, {}));
}

}  // namespace
}  // namespace vn::pw::kdbx
