#include "extcore/secret.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vn::extcore {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

using Words = std::vector<std::string>;

struct WordsCase {
  const char* name;
  std::string text;
  Words want;
};

TEST(RecoveryWords, AsUsersPasteThem) {
  const std::vector<WordsCase> cases = {
      {"plain", "abandon ability able", {"abandon", "ability", "able"}},
      {"numbered lines", "1. abandon\n2. ability\n3. able\n", {"abandon", "ability", "able"}},
      {"numbers with brackets and commas", "1) abandon, 2) ability, 3) able", {"abandon", "ability", "able"}},
      {"numbered out of order", "3 able 1 abandon 2 ability", {"abandon", "ability", "able"}},
      {"leading zeros", "02 ability 01 abandon 03 able", {"abandon", "ability", "able"}},
      {"number glued to a full stop", "1.abandon 2.ability", {"abandon", "ability"}},
      {"capitals", "ABANDON Ability aBlE", {"abandon", "ability", "able"}},
      {"tabs, CRLF and blanks", "\tabandon\r\n\r\n ability   able\t", {"abandon", "ability", "able"}},
      {"no-break and other Unicode spaces", "abandon\u00a0ability\u2003able\u3000about\u202fabove",
       {"abandon", "ability", "able", "about", "above"}},
      {"trailing full stop", "abandon ability able.", {"abandon", "ability", "able"}},
      {"quotes and bullets", "\u201cabandon\u201d \u2022 ability \u2013 able", {"abandon", "ability", "able"}},
      {"numbered from 0 keeps text order", "0 abandon 1 ability 2 able", {"abandon", "ability", "able"}},
      {"number used twice keeps text order", "2 ability 1 abandon 2 able", {"ability", "abandon", "able"}},
      {"gap keeps text order", "3 able 1 abandon 4 ability", {"able", "abandon", "ability"}},
      {"partly numbered keeps text order", "2 ability 1 abandon able", {"ability", "abandon", "able"}},
      {"two numbers then a word", "1 2 abandon", {"abandon"}},
      {"number at the end is dropped", "1 abandon 2 ability 3", {"abandon", "ability"}},
      {"digit run too long for a number is a word", "99999999999999999999 abandon",
       {"99999999999999999999", "abandon"}},
      {"largest number still numbers", "9223372036854775807 abandon", {"abandon"}},
      {"digits of another script are a word", "\u0661 abandon", {"\u0661", "abandon"}},
      {"letters of other scripts stay in the word", "Caf\u00c9 \u041f\u0420\u0418\u0412\u0415\u0422",
       {"caf\u00e9", "\u043f\u0440\u0438\u0432\u0435\u0442"}},
      {"invalid bytes separate", "abandon\xff" "ability\xc3", {"abandon", "ability"}},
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
  for (int i = 1; i <= 24; ++i) want.push_back("w" + std::string(1, static_cast<char>('a' + i - 1)));
  std::string text;
  for (int row = 0; row < 12; ++row) {
    text += std::to_string(row + 1) + ". " + want[row] + "\t\t" + std::to_string(row + 13) + ". " +
            want[row + 12] + "\n";
  }
  EXPECT_EQ(RecoveryWords(text), want);
}

TEST(SecretText, Words) {
  EXPECT_EQ(SecretText("1. ABANDON\n2. ability,\u00a03. able."), "abandon ability able");
  EXPECT_EQ(SecretText(""), "");
  EXPECT_EQ(SecretText(" \n\t"), "");
}

constexpr const char* kCode = "ABCDEFGHIJKLMNOPQRSTUVWXYZ234567ABCDEFGHIJKLMNOPQRST";  // 52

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
  const std::vector<Case> cases = {
      {"as written", "vantrel:v1:" + code, want},
      {"prefix in mixed case, code in lower case", "VanTrel:V1:" + lower, want},
      {"text before the prefix", "My recovery code is vantrel:v1:" + code, want},
      {"trailing full stop", "Code: vantrel:v1:" + code + ".", want},
      {"wrapped over lines", "vantrel:v1:" + code.substr(0, 20) + "\r\n" + code.substr(20, 20) + "\n  " +
                                 code.substr(40),
       want},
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
      {"invalid byte ends the code", "vantrel:v1:ABC\xff" "DEF", "vantrel:v1:ABC"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(SecretText(c.text), c.want) << c.name;
  }
}

}  // namespace
}  // namespace vn::extcore
