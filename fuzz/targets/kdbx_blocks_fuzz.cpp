// The payload layers of KeePass files with fixed keys, the first byte choosing the layer:
//   0: the 4.x HMAC block stream, 1: the 3.x hashed block stream, 2: gzip,
//   3: AES-256-CBC decryption, 4: ChaCha20 decryption (anything else: all of them).
// What a layer reads is written back and read again to the same bytes; what it refuses wraps
// ErrDamaged, or ErrUnsupported for a payload over the (lowered) size limit.
#include <algorithm>
#include <cstdio>

#include "fuzz.h"
#include "pw/kdbx/errors.h"
#include "pw/kdbx/stream.h"

namespace {

using namespace vn;
using namespace vn::pw::kdbx;

// Within the fuzzer's memory budget.
constexpr size_t kMaxPlain = size_t{4} << 20;

Bytes Fill(size_t n, uint8_t first) {
  Bytes b(n);
  for (size_t i = 0; i < n; i++) b[i] = static_cast<uint8_t>(first + i);
  return b;
}
const Bytes kCipherKey = Fill(32, 0x01), kHmacBase = Fill(64, 0x40), kIV16 = Fill(16, 0xA0), kIV12 = Fill(12, 0xC0);

bool Known(const Error& e) { return Is(e, ErrDamaged) || Is(e, ErrUnsupported); }

void Report(const char* layer, const Error& e) {
  if (fuzz::Verbose()) std::fprintf(stderr, "%s: %s\n", layer, e ? e.Message().c_str() : "read");
}

void HmacBlocks(ByteView in) {
  auto r = ReadHMACBlocks(in, kHmacBase);
  Report("hmac blocks", r ? Error() : r.error());
  if (!r) {
    VN_FUZZ_EXPECT(Is(r.error(), ErrDamaged), r.error().Message());
    return;
  }
  Bytes s;
  WriteHMACBlocks(s, *r, kHmacBase);
  auto again = ReadHMACBlocks(s, kHmacBase);
  VN_FUZZ_EXPECT(again && *again == *r, "hmac blocks read back");
}

void HashedBlocks(ByteView in) {
  auto r = ReadHashedBlocks(in);
  Report("hashed blocks", r ? Error() : r.error());
  if (!r) {
    VN_FUZZ_EXPECT(Is(r.error(), ErrDamaged), r.error().Message());
    return;
  }
  Bytes s;
  WriteHashedBlocks(s, *r);
  auto again = ReadHashedBlocks(s);
  VN_FUZZ_EXPECT(again && *again == *r, "hashed blocks read back");
}

void Gzip(ByteView in) {
  auto r = Gunzip(in, kMaxPlain);
  Report("gzip", r ? Error() : r.error());
  if (!r) {
    VN_FUZZ_EXPECT(Known(r.error()), r.error().Message());
    return;
  }
  VN_FUZZ_EXPECT(r->size() <= kMaxPlain, "over the limit");
  auto again = Gunzip(GzipBytes(*r), kMaxPlain);
  VN_FUZZ_EXPECT(again && *again == *r, "gzip read back");
}

void Cipher(ByteView in, const UUID& cipher, ByteView iv) {
  auto r = Decrypt(kCipherKey, iv, in, cipher);
  Report(cipher == kCipherChaCha20 ? "chacha20" : "aes", r ? Error() : r.error());
  if (!r) {
    VN_FUZZ_EXPECT(Is(r.error(), ErrDamaged), r.error().Message());
    return;
  }
  Bytes back = Encrypt(kCipherKey, iv, *r, cipher);
  VN_FUZZ_EXPECT(back.size() == in.size() && std::equal(back.begin(), back.end(), in.begin()), "cipher round trip");
}

}  // namespace

VN_FUZZ_TARGET(data) {
  fuzz::Input in(data);
  uint8_t choice = in.Byte();
  ByteView rest = AsBytes(in.Rest());
  switch (choice) {
    case 0:
      return HmacBlocks(rest);
    case 1:
      return HashedBlocks(rest);
    case 2:
      return Gzip(rest);
    case 3:
      return Cipher(rest, kCipherAES256, kIV16);
    case 4:
      return Cipher(rest, kCipherChaCha20, kIV12);
    default:
      HmacBlocks(rest);
      HashedBlocks(rest);
      Gzip(rest);
      Cipher(rest, kCipherAES256, kIV16);
      Cipher(rest, kCipherChaCha20, kIV12);
  }
}
