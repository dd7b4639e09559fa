/*
 * Checks how a recovery secret is read back from text that people paste, either as 24 words or as
 * a code after "vantrel:v1:". RecoveryWords picks the words out of loose text and puts them in
 * order, and SecretText brings either form into one plain spelling. ParseSecret goes on to the
 * secret itself or to one of the errors from keys. Fixture supplies a single secret in both forms,
 * which the ParseSecret tests dress up or damage.
 */
#include "extcore/secret.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/json/json.h"
#include "base/random.h"
#include "keys/words.h"
#include "support/error_matchers.h"

namespace vn::extcore {
namespace {

using vn::testing::IsError;

using ::testing::ElementsAre;
using ::testing::IsEmpty;

using Words = std::vector<std::string>;

// An empty want means that the text holds no words at all, which is a normal result here and not
// an error.
struct WordsCase {
  const char* name;
  std::string text;
  Words want;
};

// Numbers are dropped from the result but may set the order. They do so only when each word has
// one and together they run from 1 without gap or repeat: "3 able 1 abandon 2 ability" is sorted
// to abandon, ability, able. With 3, 1, 4 there is a gap, so the words stay as they stand in the
// text: able, abandon, ability.
TEST(RecoveryWords, AsUsersPasteThem) {
  // Letters and digits of any script form words; spaces, punctuation and invalid UTF-8 separate
  // them. A run of ASCII digits is a number up to 9223372036854775807, the largest signed 64-bit
  // value, and beyond that an ordinary word. The literal after \xff is split because the "ab" of
  // "ability" would otherwise be read as part of the hex escape.
  const std::vector<WordsCase> cases = {
      {"plain", "abandon ability able", {"abandon", "ability", "able"}},
      {"numbered lines", "1. abandon\n2. ability\n3. able\n", {"abandon", "ability", "able"}},
      {"numbers with brackets and commas", "1) abandon, 2) ability, 3) able", {"abandon", "ability", "able"}},
      {"numbered out of order", "3 able 1 abandon 2 ability", {"abandon", "ability", "able"}},
      {"leading zeros", "02 ability 01 abandon 03 able", {"abandon", "ability", "able"}},
      {"number glued to a full stop", "1.abandon 2.ability", {"abandon", "ability"}},
      {"capitals", "ABANDON Ability aBlE", {"abandon", "ability", "able"}},
      {"tabs, CRLF and blanks", "\tabandon\r\n\r\n ability   able\t", {"abandon", "ability", "able"}},
      {"no-break and other Unicode spaces",
       "abandon\u00a0ability\u2003able\u3000about\u202fabove",
       {"abandon", "ability", "able", "about", "above"}},
      {"trailing full stop", "abandon ability able.", {"abandon", "ability", "able"}},
      {"quotes and bullets", "\u201cabandon\u201d \u2022 ability \u2013 able", {"abandon", "ability", "able"}},
      {"numbered from 0 keeps text order", "0 abandon 1 ability 2 able", {"abandon", "ability", "able"}},
      {"number used twice keeps text order", "2 ability 1 abandon 2 able", {"ability", "abandon", "able"}},
      {"gap keeps text order", "3 able 1 abandon 4 ability", {"able", "abandon", "ability"}},
      {"partly numbered keeps text order", "2 ability 1 abandon able", {"ability", "abandon", "able"}},
      {"two numbers then a word", "1 2 abandon", {"abandon"}},
      {"number at the end is dropped", "1 abandon 2 ability 3", {"abandon", "ability"}},
      {"digit run too long for a number is a word",
       "99999999999999999999 abandon",
       {"99999999999999999999", "abandon"}},
      {"largest number still numbers", "9223372036854775807 abandon", {"abandon"}},
      {"digits of another script are a word", "\u0661 abandon", {"\u0661", "abandon"}},
      {"letters of other scripts stay in the word",
       "Caf\u00c9 \u041f\u0420\u0418\u0412\u0415\u0422",
       {"caf\u00e9", "\u043f\u0440\u0438\u0432\u0435\u0442"}},
      {"invalid bytes separate",
       "abandon\xff"
       "ability\xc3",
       {"abandon", "ability"}},
      {"empty", "", {}},
      {"only punctuation and numbers", " 1. 2. , ; 3 ", {}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(RecoveryWords(c.text), c.want) << c.name;
  }
}

// Two columns of a printed sheet read row by row: 1 and 13, 2 and 14, and so on.
TEST(RecoveryWords, TwoColumnsReadRowByRow) {
  Words want;
  // Gives "wa" to "wx", 24 different words, so any wrong order shows.
  for (int i = 1; i <= 24; ++i) want.push_back("w" + std::string(1, static_cast<char>('a' + i - 1)));
  std::string text;
  for (int row = 0; row < 12; ++row) {
    // Row 0 reads "1. wa", two tabs, "13. wm". The text order is therefore 1, 13, 2, 14, and only
    // sorting by number restores the list.
    text +=
        std::to_string(row + 1) + ". " + want[row] + "\t\t" + std::to_string(row + 13) + ". " + want[row + 12] + "\n";
  }
  EXPECT_EQ(RecoveryWords(text), want);
}

TEST(SecretText, Words) {
  EXPECT_EQ(SecretText("1. ABANDON\n2. ability,\u00a03. able."), "abandon ability able");
  EXPECT_EQ(SecretText(""), "");
  EXPECT_EQ(SecretText(" \n\t"), "");
}

// The 32 characters of the code's alphabet once, then the first 20 again.
constexpr const char* kCode = "ABCDEFGHIJKLMNOPQRSTUVWXYZ234567ABCDEFGHIJKLMNOPQRST";  // 52

// The first prefix is found in any letter case and anything before it is dropped. After it, blanks
// are skipped, letters become capitals, and reading stops at 52 characters or at the first other
// character outside A-Z and 2-7. So "AAAA vantrel:v1:" yields AAAAVANTREL, where the colon ends
// it. A short code is passed on as it is; refusing it is left to ParseSecret.
TEST(SecretText, RecoveryCodes) {
  const std::string want = std::string("vantrel:v1:") + kCode;
  const std::string code = kCode;
  std::string lower = code;
  for (char& ch : lower) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
  struct Case {
    const char* name;
    std::string text;
    std::string want;
  };
  // In the last row the literal is split after \xff, since D, E and F are hex digits and would
  // join the escape.
  const std::vector<Case> cases = {
      {"as written", "vantrel:v1:" + code, want},
      {"prefix in mixed case, code in lower case", "VanTrel:V1:" + lower, want},
      {"text before the prefix", "My recovery code is vantrel:v1:" + code, want},
      {"trailing full stop", "Code: vantrel:v1:" + code + ".", want},
      {"wrapped over lines",
       "vantrel:v1:" + code.substr(0, 20) + "\r\n" + code.substr(20, 20) + "\n  " + code.substr(40), want},
      {"groups split by blanks and no-break spaces",
       "vantrel:v1: " + code.substr(0, 4) + " " + code.substr(4, 4) + "\u00a0" + code.substr(8, 4) + "\u2009" +
           code.substr(12),
       want},
      {"more than 52 characters", "vantrel:v1:" + code + "ABCDEFG", want},
      {"words after the code", "vantrel:v1:" + code + " and then some words", want},
      {"short code stays short", "vantrel:v1:ABCD.EFGH", "vantrel:v1:ABCD"},
      {"stops at a character outside the alphabet", "vantrel:v1:AB1CD", "vantrel:v1:AB"},
      {"prefix alone", "vantrel:v1:", "vantrel:v1:"},
      {"first occurrence counts", "vantrel:v1:AAAA vantrel:v1:" + code, "vantrel:v1:AAAAVANTREL"},
      {"invalid byte ends the code",
       "vantrel:v1:ABC\xff"
       "DEF",
       "vantrel:v1:ABC"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(SecretText(c.text), c.want) << c.name;
  }
}

// A fixed secret and its two text forms.
struct Fixture {
  keys::RecoverySecret secret;
  Secret text;
  Fixture() {
    // Two generators with the same seed, because each call uses up random bytes: sharing one would
    // give secret and text different values.
    DeterministicRandom r1("recovery text"), r2("recovery text");
    secret = keys::NewRecoverySecret(r1);
    text = NewSecret(r2);
  }
  // Joins the words from index from up to but not including to, counted from 0, with no separator
  // at the end. Words(" ", 0, 4) gives the first four. Both bounds must stay within 0 to 24, as
  // the index is not checked.
  std::string Words(std::string_view sep, int from = 0, int to = 24) const {
    std::string out;
    for (int i = from; i < to; ++i) {
      if (i > from) out += sep;
      out += text.Words[static_cast<size_t>(i)];
    }
    return out;
  }
};

std::string Upper(std::string s) {
  // The cast matters: toupper is undefined for negative values, which a plain char can hold.
  for (char& ch : s) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  return s;
}

TEST(NewSecret, BothFormsOfOneSecret) {
  Fixture f;
  EXPECT_EQ(f.text.Words, f.secret.ToMnemonic());
  EXPECT_EQ(f.text.Kit, f.secret.KitURI());
  // 11 is the length of "vantrel:v1:", the same number used below to cut the prefix off.
  EXPECT_EQ(f.text.Kit.size(), 11u + 52u);
  Secret a = NewSecret(), b = NewSecret();
  // Without a generator passed in, each call must give a new secret.
  EXPECT_NE(a, b);
  EXPECT_EQ(a.Words.size(), 24u);
  auto json = json::Encode(f.text);
  ASSERT_TRUE(json);
  // Fixes the JSON field names and their order, words first and kit last.
  EXPECT_TRUE(json->starts_with("{\"words\":[\"" + f.text.Words[0] + "\",")) << *json;
  EXPECT_TRUE(json->ends_with(",\"kit\":\"" + f.text.Kit + "\"}")) << *json;
}

TEST(ParseSecret, AsUsersPasteThem) {
  Fixture f;
  std::string numbered, columns, commas;
  for (int i = 0; i < 24; ++i) numbered += std::to_string(i + 1) + ". " + f.text.Words[static_cast<size_t>(i)] + "\n";
  for (int row = 0; row < 12; ++row) {
    // Row 0 holds words 1 and 13, so this case parses only if the numbers put the words back in
    // order.
    columns += std::to_string(row + 1) + ") " + f.text.Words[static_cast<size_t>(row)] + "\t" +
               std::to_string(row + 13) + ") " + f.text.Words[static_cast<size_t>(row + 12)] + "\r\n";
  }
  const std::string kit = f.text.Kit;
  const std::string body = kit.substr(11);
  std::string lowerBody = body;
  for (char& ch : lowerBody) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
  const std::vector<std::pair<const char*, std::string>> cases = {
      {"words", f.Words(" ")},
      {"numbered list", numbered},
      {"two columns read row by row", columns},
      {"commas", f.Words(", ")},
      {"no-break spaces", f.Words("\u00a0")},
      {"trailing full stop", f.Words(" ") + "."},
      {"capitals", Upper(f.Words(" "))},
      {"one word a line, blank lines", "\n\n" + f.Words("\n\n") + "\n"},
      {"code", kit},
      {"code with mixed-case prefix and lower-case body", "VANTREL:v1:" + lowerBody},
      {"code wrapped over lines", "vantrel:v1:" + body.substr(0, 26) + "\n" + body.substr(26)},
      {"code in a sentence with a full stop", "Here it is: " + kit + ". Keep it safe."},
      {"code in groups with no-break spaces", "vantrel:v1:" + body.substr(0, 13) + "\u00a0" + body.substr(13, 13) +
                                                  " " + body.substr(26, 13) + "\u2009" + body.substr(39)},
  };
  // The name is printed on failure because each text must lead to the very same secret.
  for (const auto& [name, text] : cases) {
    auto got = ParseSecret(text);
    ASSERT_TRUE(got) << name << ": " << got.error().Message();
    EXPECT_EQ(*got, f.secret) << name;
  }
}

TEST(ParseSecret, RefusesWhatIsNotTheSecret) {
  Fixture f;
  std::string swapped = f.Words(" ");
  {
    // Another valid word in last place: only the checksum can tell.
    std::vector<std::string> w = f.text.Words;
    auto list = keys::WordList();
    int last = *keys::WordIndex(w[23]);
    // Flipping the lowest bit of the index picks the neighbour in the list, 6 for 7 or 7 for 6. It
    // is a different word but a listed one, so length and lookup both pass.
    w[23] = std::string(list[static_cast<size_t>(last ^ 1)]);
    swapped.clear();
    for (const auto& x : w) swapped += x + " ";
  }
  std::string zeroBased;
  // The numbers run from 0 to 23 and not from 1, so they are ignored for ordering.
  for (int i = 0; i < 24; ++i) zeroBased += std::to_string(i) + " " + f.text.Words[static_cast<size_t>(i)] + " ";

  // Uses EXPECT because ASSERT returns without a value, which does not compile in a lambda that
  // returns an Error.
  auto err = [](std::string_view text) {
    auto r = ParseSecret(text);
    EXPECT_FALSE(r) << text;
    return r ? Error() : r.error();
  };
  Error e = err(f.Words(" ", 0, 23));
  EXPECT_THAT(e, IsError(keys::ErrPhraseLength));
  EXPECT_EQ(e.Message(), "recovery phrase must be 24 words (got 23)");
  // One word too many, 25, is refused just like one too few.
  EXPECT_THAT(err(f.Words(" ") + " abandon"), IsError(keys::ErrPhraseLength));
  e = err("");
  EXPECT_THAT(e, IsError(keys::ErrPhraseLength));
  EXPECT_EQ(e.Message(), "recovery phrase must be 24 words (got 0)");
  // Numbers in the middle of a word list are not words of the list.
  e = err("1 " + f.Words(" ", 0, 4) + " 5x " + f.Words(" ", 5, 24));
  ASSERT_NE(As<keys::UnknownWordError>(e), nullptr);
  EXPECT_EQ(As<keys::UnknownWordError>(e)->position, 5);
  EXPECT_EQ(As<keys::UnknownWordError>(e)->word, "5x");
  e = err("1 " + f.Words(" ", 0, 4) + " Zebrra " + f.Words(" ", 5, 24));
  ASSERT_NE(As<keys::UnknownWordError>(e), nullptr);
  // The word is reported in lower case, as it was looked up, not as it was typed.
  EXPECT_EQ(As<keys::UnknownWordError>(e)->word, "zebrra");
  EXPECT_THAT(err(swapped), IsError(keys::ErrPhraseChecksum));

  const std::string body = f.text.Kit.substr(11);
  EXPECT_THAT(err("vantrel:v1:" + body.substr(0, 51)), IsError(keys::ErrNotRecoveryCode));
  // The dash is outside the alphabet and no blank, so only 20 characters are read.
  EXPECT_THAT(err("vantrel:v1:" + body.substr(0, 20) + "-" + body.substr(20)), IsError(keys::ErrNotRecoveryCode));
  EXPECT_THAT(err("vantrel:v1:"), IsError(keys::ErrNotRecoveryCode));
  // Padding does not stand in for the missing character: "=" ends the code at 51.
  EXPECT_THAT(err("vantrel:v1:" + body.substr(0, 51) + "="), IsError(keys::ErrNotRecoveryCode));
  // Not the code's prefix: read as words.
  EXPECT_THAT(err("vantrel:v2:" + body), IsError(keys::ErrPhraseLength));
  // A list numbered from 0 keeps the order of the text, which here is the right one.
  auto zero = ParseSecret(zeroBased);
  ASSERT_TRUE(zero);
  EXPECT_EQ(*zero, f.secret);
}

}  // namespace
}  // namespace vn::extcore
