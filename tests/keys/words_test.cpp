/*
 * Checks the two written forms of a recovery secret, the 24-word phrase and the kit URI, in both
 * directions. The lower layers come first: the word list with its index, then the packing of
 * 11-bit groups that turns bytes into word numbers. The later tests write a secret out, alter the
 * text in a way that must or must not matter, and parse it again, comparing either the secret or
 * the exact error and message. Seeded generators make each run use the same secrets, so a failure
 * can be repeated.
 */
#include "keys/words.h"

#include <gtest/gtest.h>

#include "base/crypto/crypto.h"
#include "base/random.h"
#include "support/error_matchers.h"
#include "support/fixture.h"

namespace vn::keys {
namespace {

using vn::testing::IsError;

using vn::testing::ReadDataFile;
using vn::testing::ReadDataJSON;
using vn::testing::Str;
using vn::testing::UnhexArray;

// The separator goes before each word but the first, so an empty list gives an empty string and a
// single word gets no separator.
std::string Join(const std::vector<std::string>& words, std::string_view sep = " ") {
  std::string out;
  for (size_t i = 0; i < words.size(); ++i) {
    if (i) out += sep;
    out += words[i];
  }
  return out;
}

RecoverySecret RandomSecret(DeterministicRandom& rnd) { return NewRecoverySecret(rnd); }

TEST(WordList, IsTheBip39EnglishList) {
  std::string_view text = detail::EnglishWordText();
  EXPECT_EQ(text.size(), 13116u);
  EXPECT_EQ(HexEncode(crypto::Sha256(AsBytes(text))),
            "2f5eed53a4727b4bf8880d8f3f199efc90e58503646d9ff8eff3a2ed3b24dbda");
  EXPECT_EQ(text, ReadDataFile("testvectors/bip39_english.txt"));

  auto list = WordList();
  ASSERT_EQ(list.size(), 2048u);
  EXPECT_EQ(list.front(), "abandon");
  EXPECT_EQ(list.back(), "zoo");
  // WordIndex must be the exact inverse of the list, since writing a phrase goes from number to
  // word and parsing goes back.
  for (size_t i = 0; i < list.size(); ++i) ASSERT_EQ(WordIndex(list[i]), static_cast<int>(i));
  // "abandon" has index 0, so an unknown word has to give an empty result, not 0. The lookup
  // itself matches whole words in small letters; folding case is left to ParseMnemonic.
  EXPECT_FALSE(WordIndex("aban"));
  EXPECT_FALSE(WordIndex("Abandon"));
  EXPECT_FALSE(WordIndex(""));
}

TEST(Bits11, GroupsAreMostSignificantBitFirst) {
  std::array<uint8_t, 33> buf{};
  // Group i covers bits 11*i to 11*i+10. Eleven ones in group 0 fill byte 0 and the top three bits
  // of byte 1, hence 0xFF and 0xE0.
  detail::WriteBits11(buf, 0, 0x7FF);
  EXPECT_EQ(buf[0], 0xFF);
  EXPECT_EQ(buf[1], 0xE0);
  // Writing zero over the ones shows that a write clears old bits and does not merely add new
  // ones.
  detail::WriteBits11(buf, 0, 0);
  detail::WriteBits11(buf, 1, 1);  // bit 21 is the third bit of byte 2 from the bottom
  EXPECT_EQ(buf[1], 0x00);
  EXPECT_EQ(buf[2], 0x04);
  // Group 23 starts at bit 253. Of 0x5A5, binary 101 10100101, the top three bits end byte 31 and
  // the low eight, 0xA5, fill byte 32.
  detail::WriteBits11(buf, 23, 0x5A5);  // the last group ends at bit 263, the last bit of byte 32
  EXPECT_EQ(detail::ReadBits11(buf, 23), 0x5A5);
  EXPECT_EQ(detail::ReadBits11(buf, 1), 1);
  EXPECT_EQ(buf[32], 0xA5);
}

TEST(Mnemonic, Bip39Vectors) {
  auto doc = ReadDataJSON("testvectors/bip39_vectors_32byte.json");
  const auto& vectors = doc["vectors"];
  ASSERT_GE(vectors.Size(), 8u);
  for (const auto& v : vectors.GetArray()) {
    RecoverySecret secret{UnhexArray<32>(Str(v, "entropy"))};
    std::string mnemonic = Str(v, "mnemonic");
    EXPECT_EQ(Join(secret.ToMnemonic()), mnemonic);
    auto parsed = ParseMnemonic(mnemonic);
    ASSERT_TRUE(parsed) << parsed.error().Message();
    EXPECT_EQ(*parsed, secret);
  }
}

TEST(Mnemonic, FixtureSecret) {
  auto fx = ReadDataJSON("keys/account_fixture.json");
  RecoverySecret secret{UnhexArray<32>(Str(fx, "secret"))};
  EXPECT_EQ(Join(secret.ToMnemonic()), Str(fx, "mnemonic"));
  EXPECT_EQ(secret.KitURI(), Str(fx, "kit_uri"));
}

TEST(Mnemonic, RoundTripsManySecrets) {
  DeterministicRandom rnd("seed-42");
  for (int i = 0; i < 300; ++i) {
    RecoverySecret s = RandomSecret(rnd);
    auto words = s.ToMnemonic();
    ASSERT_EQ(words.size(), 24u);
    auto back = ParseMnemonic(Join(words));
    ASSERT_TRUE(back) << back.error().Message();
    ASSERT_EQ(*back, s);
    std::string code = s.KitURI();
    // The prefix has 11 characters. The 256 bits of the secret need 52 Base32 characters of 5
    // bits, since 51 would hold only 255.
    ASSERT_EQ(code.size(), 11u + 52u);
    auto from_code = ParseKitURI(code);
    ASSERT_TRUE(from_code) << from_code.error().Message();
    ASSERT_EQ(*from_code, s);
  }
  // The extremes, all bits clear and all bits set, are added by hand because random draws will
  // practically never produce them.
  RecoverySecret zero{}, ones;
  ones.bytes.fill(0xFF);
  for (const auto& s : {zero, ones}) {
    EXPECT_EQ(ParseMnemonic(Join(s.ToMnemonic())), s);
    EXPECT_EQ(ParseKitURI(s.KitURI()), s);
  }
}

TEST(Mnemonic, WhiteSpaceAndCase) {
  DeterministicRandom rnd("seed-5");
  RecoverySecret s = RandomSecret(rnd);
  auto words = s.ToMnemonic();
  std::vector<std::string> upper = words, mixed = words;
  // Plain arithmetic is enough for the capitals, because the words consist of the letters a to z
  // only.
  for (auto& w : upper)
    for (char& c : w) c = static_cast<char>(c - 'a' + 'A');
  for (auto& w : mixed) w[0] = static_cast<char>(w[0] - 'a' + 'A');
  // A run of white space counts as one separator, so CR LF or three spaces between words yield no
  // empty words, and white space at either end is dropped. The last two separators are several
  // bytes long in UTF-8, so splitting byte by byte on ASCII spaces would miss them.
  const std::string texts[] = {
      Join(words, "\t"),
      Join(words, "\n"),
      Join(words, "\r\n"),
      Join(words, "   "),
      "  \n" + Join(words) + " \n\t",
      Join(upper),
      Join(mixed),
      Join(words, "\xc2\xa0"),      // no-break space
      Join(words, "\xe3\x80\x80"),  // ideographic space
  };
  for (const auto& t : texts) {
    auto got = ParseMnemonic(t);
    ASSERT_TRUE(got) << Quote(t) << ": " << got.error().Message();
    EXPECT_EQ(*got, s);
  }
}

// The text is lower-cased as a whole by Unicode's case mapping, not only its ASCII letters:
// U+212A KELVIN SIGN is a capital K, U+0130 a capital I.
TEST(Mnemonic, CapitalsOutsideASCII) {
  DeterministicRandom rnd("seed-6");
  for (int tries = 0;; tries++) {
    // Secrets are drawn until the phrase has both letters; the limit turns an endless search into
    // a failure.
    ASSERT_LT(tries, 100) << "no secret with a k and an i in its words";
    RecoverySecret s = RandomSecret(rnd);
    std::string text = Join(s.ToMnemonic());
    size_t k = text.find('k'), i = text.find('i');
    if (k == std::string::npos || i == std::string::npos) continue;
    std::string typed = text;
    // The later letter is replaced first, because each replacement is longer than one byte and
    // would shift whatever follows it. With k at 10 and i at 4, position 10 is changed and then 4,
    // which is still right. The phrase parses only if U+0130 becomes a plain i with no combining
    // dot.
    typed.replace(std::max(k, i), 1, k > i ? "\u212a" : "\u0130");
    typed.replace(std::min(k, i), 1, k > i ? "\u0130" : "\u212a");
    auto got = ParseMnemonic(typed);
    ASSERT_TRUE(got) << typed << ": " << got.error().Message();
    EXPECT_EQ(*got, s);
    break;
  }
}

TEST(Mnemonic, ErrorTable) {
  DeterministicRandom rnd("seed-9");
  RecoverySecret s = RandomSecret(rnd);
  auto words = s.ToMnemonic();
  auto first = [&](size_t n) { return std::vector<std::string>(words.begin(), words.begin() + n); };
  // The index counts from 0 while the messages count from 1, so with(4, ...) changes the word
  // reported as word 5.
  auto with = [&](size_t i, std::string w) {
    auto v = words;
    v[i] = std::move(w);
    return Join(v);
  };
  std::vector<std::string> w25 = words;
  w25.push_back("abandon");

  struct Case {
    std::string name, text;
    const Sentinel* err;  // null: an unknown word
    std::string message;
  };
  // The messages show the word after lower-casing and quoting: "Abandn" appears as "abandn", a
  // quote or control byte is escaped, and each invalid byte becomes U+FFFD. "aban" is refused
  // although four letters are enough to single out a word in this list; no prefix is completed.
  const Case cases[] = {
      {"23 words", Join(first(23)), &ErrPhraseLength, "recovery phrase must be 24 words (got 23)"},
      {"25 words", Join(w25), &ErrPhraseLength, "recovery phrase must be 24 words (got 25)"},
      {"empty", "", &ErrPhraseLength, "recovery phrase must be 24 words (got 0)"},
      {"white space only", " \t\r\n ", &ErrPhraseLength, "recovery phrase must be 24 words (got 0)"},
      {"one word", "abandon", &ErrPhraseLength, "recovery phrase must be 24 words (got 1)"},
      {"misspelt fifth", with(4, "Abandn"), nullptr, "word 5 \"abandn\" is not in the recovery word list"},
      {"prefix only", with(0, "aban"), nullptr, "word 1 \"aban\" is not in the recovery word list"},
      {"quote in word", with(23, "zo\"o"), nullptr, "word 24 \"zo\\\"o\" is not in the recovery word list"},
      {"control byte", with(2, std::string("ab\x01", 3)), nullptr,
       "word 3 \"ab\\x01\" is not in the recovery word list"},
      {"non-ASCII", with(1, "caf\xc3\xa9"), nullptr, "word 2 \"caf\xc3\xa9\" is not in the recovery word list"},
      {"non-ASCII capitals", with(1, "CAF\u00c9\u0394"), nullptr,
       "word 2 \"caf\u00e9\u03b4\" is not in the recovery word list"},
      {"invalid UTF-8", with(0, "\xff\xfe"), nullptr, "word 1 \"\ufffd\ufffd\" is not in the recovery word list"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto got = ParseMnemonic(c.text);
    ASSERT_FALSE(got);
    if (c.err) {
      EXPECT_THAT(got.error(), IsError(*c.err));
    } else {
      EXPECT_NE(As<UnknownWordError>(got.error()), nullptr);
    }
    EXPECT_EQ(got.error().Message(), c.message);
  }

  // The error also carries the position and the lower-cased word as fields, so a caller need not
  // take the message apart.
  auto unknown = ParseMnemonic(with(4, "ZEBRAS"));
  ASSERT_FALSE(unknown);
  const auto* uw = As<UnknownWordError>(unknown.error());
  ASSERT_NE(uw, nullptr);
  EXPECT_EQ(uw->position, 5);
  EXPECT_EQ(uw->word, "zebras");
}

// Only the checksum bits of the last word change: always the checksum error, never a word error.
TEST(Mnemonic, ChecksumMismatch) {
  DeterministicRandom rnd("seed-13");
  auto list = WordList();
  for (int round = 0; round < 4; ++round) {
    RecoverySecret s = RandomSecret(rnd);
    auto words = s.ToMnemonic();
    // 24 words hold 264 bits, 256 of the secret and 8 of checksum, so the last word ends in the
    // whole checksum and starts with the secret's last 3 bits.
    int last = *WordIndex(words[23]);
    for (int low = 0; low < 256; ++low) {
      // With last = 0x4D2 this runs through 0x400 to 0x4FF. The secret's bits stay as they were,
      // so just one of the 256 words fits, and the next line skips it.
      int other = (last & ~0xFF) | low;
      if (other == last) continue;
      auto changed = words;
      changed[23] = std::string(list[other]);
      auto got = ParseMnemonic(Join(changed));
      ASSERT_FALSE(got);
      ASSERT_THAT(got.error(), IsError(ErrPhraseChecksum)) << got.error().Message();
      ASSERT_EQ(got.error().Message(), "recovery phrase checksum mismatch (check for a mistyped word)");
    }
  }
}

// s with every c replaced by the text.
std::string Replaced(std::string s, char c, std::string_view by) {
  // The search resumes behind the inserted text, so the loop ends even if that text contains c.
  // For "ISIS" with a two-byte replacement of S, the hit at 1 is followed by a search from 3,
  // which finds the second S at 4.
  for (size_t at = s.find(c); at != std::string::npos; at = s.find(c, at + by.size())) s.replace(at, 1, by);
  return s;
}

TEST(KitURI, Accepted) {
  DeterministicRandom rnd("seed-21");
  RecoverySecret s = RandomSecret(rnd);
  std::string code = s.KitURI();
  ASSERT_EQ(code.substr(0, 11), "vantrel:v1:");
  std::string b32 = code.substr(11);
  std::string lower_b32 = b32;
  for (char& c : lower_b32) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  // Prefix and Base32 part may each be in either case. White space around the code is dropped, and
  // line breaks inside the Base32 part are too, as when a printed code wraps into lines of 20, 20
  // and 12 characters. A space inside is not accepted, as ErrorTable below shows.
  const std::string texts[] = {
      code,
      "VANTREL:V1:" + b32,
      "Vantrel:v1:" + lower_b32,
      "  " + code + "  ",
      code + "\n",
      "\t" + code + "\r\n",
      "vantrel:v1:" + b32.substr(0, 20) + "\n" + b32.substr(20, 20) + "\r\n" + b32.substr(40),
  };
  for (const auto& t : texts) {
    auto got = ParseKitURI(t);
    ASSERT_TRUE(got) << Quote(t) << ": " << got.error().Message();
    EXPECT_EQ(*got, s);
  }
}

// The code is upper-cased as a whole by Unicode's case mapping: small letters outside ASCII
// whose capitals are in the alphabet count as those letters (U+017F LONG S is a small s, U+0131
// DOTLESS I a small i).
TEST(KitURI, SmallLettersOutsideASCII) {
  DeterministicRandom rnd("seed-23");
  for (int tries = 0;; tries++) {
    ASSERT_LT(tries, 100) << "no code with an S and an I";
    RecoverySecret s = RandomSecret(rnd);
    std::string b32 = s.KitURI().substr(11);
    if (b32.find('S') == std::string::npos || b32.find('I') == std::string::npos) continue;
    // Only the Base32 part is altered. The inserted bytes are all outside ASCII, so the second
    // replacement cannot hit what the first one put in.
    std::string typed = "vantrel:v1:" + Replaced(Replaced(b32, 'S', "\u017f"), 'I', "\u0131");
    auto got = ParseKitURI(typed);
    ASSERT_TRUE(got) << typed << ": " << got.error().Message();
    EXPECT_EQ(*got, s);
    break;
  }
}

TEST(KitURI, ErrorTable) {
  DeterministicRandom rnd("seed-22");
  RecoverySecret s = RandomSecret(rnd);
  std::string code = s.KitURI();
  std::string b32 = code.substr(11);
  // The last of the 52 characters holds one bit of the secret followed by four zeros, so its value
  // is 0 or 16, which Base32 writes as A or Q.
  ASSERT_TRUE(b32[51] == 'A' || b32[51] == 'Q') << "the unused bits of a code made here are zero";
  // B and R set the lowest unused bit, P and 7 set all four, and the secret's own bit stays the
  // same in each. The text with the NUL passes its length, 12, because it would otherwise stop at
  // the NUL and become a valid code.
  const std::string texts[] = {
      "",
      "   ",
      "vantrel:v1:",
      code.substr(0, code.size() - 1),  // 51 Base32 characters
      code + "A",                       // 53
      code + "=",
      code.substr(0, code.size() - 1) + "=",
      "vantrel:v2:" + b32,
      "vantrel-v1:" + b32,
      "vantrel:" + b32,
      "xvantrel:v1:" + b32,
      b32,
      "vantrel:v1: " + b32,
      "vantrel:v1:" + b32.substr(0, 26) + " " + b32.substr(26),
      "vantrel:v1:" + b32.substr(0, 51) + "1",  // '1' is not in the alphabet
      "vantrel:v1:" + b32.substr(0, 51) + "\xc3\xa9",
      "vantrel:v1:\u212a" + b32.substr(1),  // KELVIN SIGN is a capital already: not a K
      // The last character carries 4 bits that no byte uses; they must be zero (they would
      // otherwise give 16 spellings of one code).
      "vantrel:v1:" + b32.substr(0, 51) + (b32[51] == 'A' ? "B" : "R"),
      "vantrel:v1:" + b32.substr(0, 51) + (b32[51] == 'A' ? "P" : "7"),
      std::string("vantrel:v1:\0", 12) + b32,
      "vantrel:v1:" + b32 + b32,
  };
  for (const auto& t : texts) {
    auto got = ParseKitURI(t);
    ASSERT_FALSE(got) << Quote(t);
    // Every refusal gives the same error and message, whatever was wrong with the text.
    EXPECT_THAT(got.error(), IsError(ErrNotRecoveryCode)) << Quote(t);
    EXPECT_EQ(got.error().Message(), "not a Vantrel recovery code");
  }
}

// Random junk of every length never crashes either parser.
TEST(Parsers, SurviveJunk) {
  DeterministicRandom rnd("seed-77");
  for (int i = 0; i < 2000; ++i) {
    // Lengths run from 0 to 399 and come round five times.
    std::string junk(static_cast<size_t>(i % 400), '\0');
    rnd.Fill(std::span<uint8_t>(reinterpret_cast<uint8_t*>(junk.data()), junk.size()));
    EXPECT_FALSE(ParseMnemonic(junk));
    EXPECT_FALSE(ParseKitURI(junk));
    // The prefix takes the junk past the first check and into the Base32 decoding, which bare junk
    // would hardly reach.
    EXPECT_FALSE(ParseKitURI("vantrel:v1:" + junk));
  }
}

}  // namespace
}  // namespace vn::keys
