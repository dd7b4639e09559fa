/*
 * Checks decoding, encoding, validation, repair and case mapping of UTF-8. One rule ties them
 * together: what isn't valid becomes U+FFFD, and a decoding failure moves on by a single byte, so
 * a broken sequence of several bytes yields several replacements.
 */
#include "base/utf8.h"

#include <gtest/gtest.h>

namespace vn::utf8 {
namespace {

TEST(Utf8, DecodeRune) {
  struct Case {
    std::string in;
    char32_t rune;
    size_t size;
  };
  // The good rows sit at the edges of each length and on both sides of the surrogate gap. The size
  // tells apart what the rune alone can't: kRuneError with 0 is empty input, with 1 a bad byte,
  // while a real U+FFFD has 3.
  const Case cases[] = {
      {"", kRuneError, 0},
      {"a", 'a', 1},
      {std::string("\0", 1), 0, 1},
      {"\x7f", 0x7f, 1},
      {"\xc2\x80", 0x80, 2},
      {"\xdf\xbf", 0x7ff, 2},
      {"\xe0\xa0\x80", 0x800, 3},
      {"\xed\x9f\xbf", 0xd7ff, 3},
      {"\xee\x80\x80", 0xe000, 3},
      {"\xef\xbf\xbd", 0xfffd, 3},  // a real U+FFFD
      {"\xf0\x90\x80\x80", 0x10000, 4},
      {"\xf4\x8f\xbf\xbf", 0x10ffff, 4},
      // Every failure consumes exactly one byte.
      {"\x80", kRuneError, 1},
      {"\xbf", kRuneError, 1},
      {"\xc0\x80", kRuneError, 1},      // overlong
      {"\xc1\xbf", kRuneError, 1},      // overlong
      {"\xe0\x9f\xbf", kRuneError, 1},  // overlong
      {"\xed\xa0\x80", kRuneError, 1},  // surrogate
      {"\xf0\x8f\xbf\xbf", kRuneError, 1},
      {"\xf4\x90\x80\x80", kRuneError, 1},  // above U+10FFFF
      {"\xf5\x80\x80\x80", kRuneError, 1},
      {"\xff", kRuneError, 1},
      {"\xe2\x82", kRuneError, 1},  // truncated
      {"\xe2\x82x", kRuneError, 1},
      {"\xc2", kRuneError, 1},
  };
  for (const Case& c : cases) {
    Rune r = DecodeRune(c.in);
    EXPECT_EQ(r.rune, c.rune) << ::testing::PrintToString(c.in);
    EXPECT_EQ(r.size, c.size) << ::testing::PrintToString(c.in);
  }
}

TEST(Utf8, AppendRune) {
  struct Case {
    char32_t r;
    std::string out;
  };
  // Surrogates and values above 0x10ffff have no encoding, so the three bytes of U+FFFD are
  // written in their place.
  const Case cases[] = {
      {'a', "a"},
      {0x80, "\xc2\x80"},
      {0x7ff, "\xdf\xbf"},
      {0x800, "\xe0\xa0\x80"},
      {0xffff, "\xef\xbf\xbf"},
      {0x10000, "\xf0\x90\x80\x80"},
      {0x10ffff, "\xf4\x8f\xbf\xbf"},
      {0xd800, "\xef\xbf\xbd"},
      {0xdfff, "\xef\xbf\xbd"},
      {0x110000, "\xef\xbf\xbd"},
  };
  for (const Case& c : cases) {
    std::string out;
    AppendRune(out, c.r);
    EXPECT_EQ(out, c.out);
    // RuneLen must agree with what AppendRune writes, replacements included: 3 for 0xd800.
    EXPECT_EQ(RuneLen(c.r), c.out.size());
  }
}

TEST(Utf8, ValidAndMended) {
  struct Case {
    std::string in, out;
  };
  // The literals are split after \xff because a following "b" would be read as one more hex digit.
  // The row of ten digits puts its bad byte beyond the first eight.
  const Case cases[] = {
      {"", ""},
      {"plain ascii that is longer than eight bytes", "plain ascii that is longer than eight bytes"},
      {"caf\u00e9 \U0001F600", "caf\u00e9 \U0001F600"},
      {"a\xff"
       "b",
       "a\uFFFD"
       "b"},
      {"\xe2\x82", "\uFFFD\uFFFD"},
      {"\xed\xa0\x80", "\uFFFD\uFFFD\uFFFD"},
      {"0123456789\x80", "0123456789\uFFFD"},
      {"\xc0\xaf/", "\uFFFD\uFFFD/"},
  };
  for (const Case& c : cases) {
    // A text is valid exactly when mending leaves it unchanged.
    EXPECT_EQ(ValidUTF8(c.in), c.in == c.out) << ::testing::PrintToString(c.in);
    EXPECT_EQ(ToValidUTF8(c.in), c.out) << ::testing::PrintToString(c.in);
    EXPECT_TRUE(ValidUTF8(ToValidUTF8(c.in)));
  }
}

// Unicode's simple case mapping, one character to one; invalid bytes become U+FFFD.
TEST(Utf8, CaseMapping) {
  struct Case {
    std::string in, lower, upper;
  };
  // The two mappings don't undo each other: U+212A lowers to "k", whose capital is "K". Byte
  // lengths can change as well: U+212A takes three bytes and "k" one, while a bad byte grows to
  // three.
  const Case cases[] = {
      {"", "", ""},
      {"Abandon ZOO 42", "abandon zoo 42", "ABANDON ZOO 42"},
      {"\u212a", "k", "\u212a"},               // KELVIN SIGN is a capital K
      {"\u017f", "\u017f", "S"},               // LONG S is a small s
      {"\u0130\u0131", "i\u0131", "\u0130I"},  // dotted capital I, dotless small i
      {"Caf\u00c9 \u0394\u03b4", "caf\u00e9 \u03b4\u03b4", "CAF\u00c9 \u0394\u0394"},
      {"\u00df", "\u00df", "\u00df"},  // no character grows into several
      {"A\xff"
       "b\xe2\x82",
       "a\uFFFDb\uFFFD\uFFFD", "A\uFFFDB\uFFFD\uFFFD"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ToLower(c.in), c.lower) << ::testing::PrintToString(c.in);
    EXPECT_EQ(ToUpper(c.in), c.upper) << ::testing::PrintToString(c.in);
  }
}

}  // namespace
}  // namespace vn::utf8
