/*
 * Exercises the hex, Base32 and Base64 encoders and decoders in both directions. Known vectors fix
 * the expected texts, tables of malformed input fix which sentinel error is returned, and seeded
 * random data covers many lengths. The rule behind the strict cases is that a byte string has one
 * accepted text per encoding, apart from letter case in hex and Base32. Decoders return a Result,
 * so the tests check for a value before reading the value or the error.
 */
#include "base/bytes.h"
#include "support/error_matchers.h"

#include <gtest/gtest.h>

#include <random>

namespace vn {
namespace {

using vn::testing::IsError;

// One row gives the same bytes in each encoding, with raw holding them as text.
struct Codec {
  std::string_view raw, hex, base32, base64;
};

// RFC 4648 section 10, Base32 without its padding.
const Codec kRfc4648[] = {
    {"", "", "", ""},
    {"f", "66", "MY", "Zg=="},
    {"fo", "666f", "MZXQ", "Zm8="},
    {"foo", "666f6f", "MZXW6", "Zm9v"},
    {"foob", "666f6f62", "MZXW6YQ", "Zm9vYg=="},
    {"fooba", "666f6f6261", "MZXW6YTB", "Zm9vYmE="},
    {"foobar", "666f6f626172", "MZXW6YTBOI", "Zm9vYmFy"},
};

std::string Lower(std::string_view s) {
  std::string out(s);
  // The cast to unsigned char matters because std::tolower is undefined for negative values other
  // than EOF, which a signed char could produce.
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

TEST(Bytes, KnownEncodings) {
  for (const auto& c : kRfc4648) {
    SCOPED_TRACE(c.raw);
    ByteView raw = AsBytes(c.raw);
    EXPECT_EQ(HexEncode(raw), c.hex);
    EXPECT_EQ(Base32Encode(raw), c.base32);
    EXPECT_EQ(Base32EncodeLower(raw), Lower(c.base32));
    EXPECT_EQ(Base64Encode(raw), c.base64);

    auto h = HexDecode(c.hex);
    ASSERT_TRUE(h.has_value());
    EXPECT_EQ(AsChars(*h), c.raw);
    auto b32 = Base32Decode(c.base32);
    ASSERT_TRUE(b32.has_value());
    EXPECT_EQ(AsChars(*b32), c.raw);
    // Base32 decoding takes lower case as well, which Base32EncodeLower needs to round-trip.
    auto b32l = Base32Decode(Lower(c.base32));
    ASSERT_TRUE(b32l.has_value());
    EXPECT_EQ(AsChars(*b32l), c.raw);
    auto b64 = Base64Decode(c.base64);
    ASSERT_TRUE(b64.has_value());
    EXPECT_EQ(AsChars(*b64), c.raw);
  }
}

// The URL-safe alphabet and the unpadded forms, each strict like the standard one.
TEST(Bytes, Base64VariantsDecodeTheirOwnFormOnly) {
  // Pairs an input with the decoder to run, so the same text can be accepted by one variant and
  // refused by another. "Zg==", for instance, is good for the padded URL form but not for the
  // unpadded ones.
  struct Case {
    std::string_view in;
    Result<Bytes> (*decode)(std::string_view);
    std::string_view want;  // "!" for a refusal
  } cases[] = {
      {"-_-_", Base64URLDecode, "\xfb\xff\xbf"},
      {"-_8=", Base64URLDecode, "\xfb\xff"},
      {"Zg==", Base64URLDecode, "f"},
      {"+/+/", Base64URLDecode, "!"},
      {"Zg", Base64URLDecode, "!"},
      {"", RawBase64Decode, ""},
      {"Zg", RawBase64Decode, "f"},
      {"Zm8", RawBase64Decode, "fo"},
      {"Zm9v", RawBase64Decode, "foo"},
      {"+/8", RawBase64Decode, "\xfb\xff"},
      {"Zg==", RawBase64Decode, "!"},
      {"Zm8=", RawBase64Decode, "!"},
      {"Z", RawBase64Decode, "!"},
      {"Zm9vY", RawBase64Decode, "!"},
      {"Zh", RawBase64Decode, "!"},   // unused bits set
      {"Zm9", RawBase64Decode, "!"},  // unused bits set
      {"-_8", RawBase64Decode, "!"},
      {"Zm 8", RawBase64Decode, "!"},
      {"-_8", RawBase64URLDecode, "\xfb\xff"},
      {"eyJhIjoxfQ", RawBase64URLDecode, "{\"a\":1}"},
      {"+/8", RawBase64URLDecode, "!"},
      {"Zg==", RawBase64URLDecode, "!"},
      {"Zm8\n", RawBase64URLDecode, "!"},
  };
  for (const auto& c : cases) {
    auto r = c.decode(c.in);
    if (c.want == "!") {
      EXPECT_FALSE(r.has_value()) << c.in;
      // EXPECT_FALSE does not stop the test, so the error is read only when there is one.
      if (!r) {
        EXPECT_THAT(r.error(), IsError(ErrBadBase64));
      }
      continue;
    }
    ASSERT_TRUE(r.has_value()) << c.in;
    EXPECT_EQ(AsChars(*r), c.want) << c.in;
  }
  // Every length round-trips: the unpadded text is the padded one without its '='.
  std::mt19937 rng(5);
  // Lengths 0 to 39 include every remainder modulo 3, and so texts that end in no, one or two '='
  // characters.
  for (size_t n = 0; n < 40; n++) {
    Bytes b(n);
    for (auto& x : b) x = static_cast<uint8_t>(rng());
    std::string std64 = Base64Encode(b), url64 = std64;
    // The two alphabets differ only in these two characters; '=' passes through, so url64 is still
    // padded for the check below.
    for (char& ch : url64) ch = ch == '+' ? '-' : ch == '/' ? '_' : ch;
    EXPECT_EQ(Base64URLDecode(url64).value(), b);
    while (!std64.empty() && std64.back() == '=') std64.pop_back();
    while (!url64.empty() && url64.back() == '=') url64.pop_back();
    EXPECT_EQ(RawBase64Decode(std64).value(), b);
    EXPECT_EQ(RawBase64URLDecode(url64).value(), b);
  }
}

TEST(Bytes, HexAcceptsEitherCase) {
  auto b = HexDecode("00fFaB9c");
  ASSERT_TRUE(b.has_value());
  EXPECT_EQ(*b, (Bytes{0x00, 0xff, 0xab, 0x9c}));
  EXPECT_EQ(HexEncode(*b), "00ffab9c");
}

TEST(Bytes, BadInputIsRefused) {
  // Both Base32 and Base64 pack bits into characters, so some lengths and some final characters
  // cannot come from an encoder; the table has rows for both kinds.
  struct Case {
    const char* name;
    Result<Bytes> (*decode)(std::string_view);
    std::string_view in;
    const Sentinel* err;
  };
  // Base32 characters hold 5 bits. One character is less than a byte, and 3 or 6 characters leave
  // 7 or 6 spare bits, enough to make the last character needless. In "MZ" the bits are 01100
  // 11001: the first eight give "f" and the spare 01 should be 00, as in "MY". The rows with a nul
  // pass an explicit length, since a plain literal would end at the nul.
  const Case cases[] = {
      {"hex odd length", HexDecode, "abc", &ErrBadHex},
      {"hex letter", HexDecode, "0g", &ErrBadHex},
      {"hex space", HexDecode, "00 11", &ErrBadHex},
      {"hex prefix", HexDecode, "0x00", &ErrBadHex},
      {"hex nul", HexDecode, std::string_view("0\0", 2), &ErrBadHex},
      {"base32 length 1", Base32Decode, "M", &ErrBadBase32},
      {"base32 length 3", Base32Decode, "MZX", &ErrBadBase32},
      {"base32 length 6", Base32Decode, "MZXW6Y", &ErrBadBase32},
      {"base32 trailing bits", Base32Decode, "MZ", &ErrBadBase32},
      {"base32 trailing bits 2", Base32Decode, "MZXR", &ErrBadBase32},
      {"base32 padding", Base32Decode, "MY======", &ErrBadBase32},
      {"base32 digit 1", Base32Decode, "M1", &ErrBadBase32},
      {"base32 digit 8", Base32Decode, "MZXW8", &ErrBadBase32},
      {"base32 space", Base32Decode, "MZXW 6", &ErrBadBase32},
      {"base32 high byte", Base32Decode, "MZ\xc3\xa9", &ErrBadBase32},
      {"base64 short", Base64Decode, "Zg=", &ErrBadBase64},
      {"base64 unpadded", Base64Decode, "Zm8", &ErrBadBase64},
      {"base64 trailing bits, one byte", Base64Decode, "Zh==", &ErrBadBase64},
      {"base64 trailing bits, two bytes", Base64Decode, "Zm9=", &ErrBadBase64},
      {"base64 newline", Base64Decode, "Zm9v\nYmFy", &ErrBadBase64},
      {"base64 trailing newline", Base64Decode, "Zm9v\n", &ErrBadBase64},
      {"base64 space", Base64Decode, "Zm9v Zg==", &ErrBadBase64},
      {"base64 three pads", Base64Decode, "Z===", &ErrBadBase64},
      {"base64 four pads", Base64Decode, "====", &ErrBadBase64},
      {"base64 pad first", Base64Decode, "=Zm9", &ErrBadBase64},
      {"base64 pad inside", Base64Decode, "Zm=v", &ErrBadBase64},
      {"base64 padded group then more", Base64Decode, "Zg==Zm9v", &ErrBadBase64},
      {"base64 url alphabet", Base64Decode, "-_-_", &ErrBadBase64},
      {"base64 nul", Base64Decode, std::string_view("Zm9\0", 4), &ErrBadBase64},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = c.decode(c.in);
    // Stops this test on an unexpected success, because the next line reads the error.
    ASSERT_FALSE(r.has_value());
    EXPECT_THAT(r.error(), IsError(*c.err));
  }
}

TEST(Bytes, RoundTripEveryLengthAndByte) {
  // A fixed seed makes each run test the same bytes, so a failure can be repeated.
  std::mt19937 rng(7);
  // Lengths up to 69 pass through every remainder of the 5-byte Base32 group and the 3-byte Base64
  // group several times.
  for (size_t n = 0; n < 70; n++) {
    Bytes b(n);
    for (auto& x : b) x = static_cast<uint8_t>(rng());
    EXPECT_EQ(HexDecode(HexEncode(b)).value(), b);
    EXPECT_EQ(Base32Decode(Base32Encode(b)).value(), b);
    EXPECT_EQ(Base32Decode(Base32EncodeLower(b)).value(), b);
    EXPECT_EQ(Base64Decode(Base64Encode(b)).value(), b);
  }
  // Random data may miss a value; this array holds each byte value once.
  Bytes all(256);
  for (int i = 0; i < 256; i++) all[i] = static_cast<uint8_t>(i);
  EXPECT_EQ(Base64Decode(Base64Encode(all)).value(), all);
}

// Random texts over each alphabet plus stray characters: a decoder either fails or returns
// bytes that encode back to the very same text (one canonical form per byte string).
TEST(Bytes, DecodersAreCanonical) {
  std::mt19937 rng(11);
  // Lower-case letters are left out on purpose: the decoder accepts them, but Base32Encode writes
  // upper case, so the text would not come back the same.
  const std::string b32 = "ABCDEFGHIJKLMNOPQRSTUVWXYZ234567=1 ";
  const std::string b64 = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/===- \n";
  int ok32 = 0, ok64 = 0;
  for (int i = 0; i < 20000; i++) {
    // Lengths run from 0 to 12. Short texts keep the chance of a valid one high enough for the
    // success branch to be reached.
    std::string s(rng() % 13, ' ');
    for (char& c : s) c = b32[rng() % b32.size()];
    if (auto r = Base32Decode(s)) {
      // Fails if the decoder ignored spare bits, padding or a stray character, because the encoder
      // would then produce a different text.
      EXPECT_EQ(Base32Encode(*r), s);
      ok32++;
    }
    std::string t(rng() % 13, ' ');
    for (char& c : t) c = b64[rng() % b64.size()];
    if (auto r = Base64Decode(t)) {
      EXPECT_EQ(Base64Encode(*r), t);
      ok64++;
    }
  }
  // Without these counts, a decoder that refused everything would pass the loop without a single
  // comparison.
  EXPECT_GT(ok32, 0);
  EXPECT_GT(ok64, 0);
}

}  // namespace
}  // namespace vn
