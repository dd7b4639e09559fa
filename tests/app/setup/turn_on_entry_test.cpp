/*
 * Checks two readings of the text typed or pasted into the recovery entry. StatusOf turns it into
 * a label, a symbol name and a ready flag, while SecretOf turns it into one normalised string.
 * Both look for the code prefix first and fall back to words when it is absent. The tables pair
 * raw text with the exact result, and the last test feeds StatusOf about a megabyte.
 */
#include "setup/turn_on_entry.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vn::app::recovery {
namespace {

std::string Words(int n, const char* sep = " ") {
  std::string out;
  for (int i = 0; i < n; ++i) {
    if (i > 0) out += sep;
    out += "word" + std::string(1, static_cast<char>('a' + i % 26));
  }
  return out;
}

// 24 words written as a numbered list over lines and commas, numbered out of reading order.
std::string NumberedList() {
  // Entry i carries the i-th letter, so the text starts "24. wx,", then "23. ww, 22. wv, 21. wu,".
  // The right answer runs from wa to wx, which needs the numbers to be used for sorting and then
  // dropped.
  std::string out;
  for (int i = 24; i >= 1; --i) {
    out += std::to_string(i) + ". w" + std::string(1, static_cast<char>('a' + i - 1));
    out += (i % 3 == 0) ? ",\n" : ", ";
  }
  return out;
}

TEST(EntryStatusTest, Table) {
  struct Case {
    const char* name;
    std::string text;
    std::string label;
    std::string symbol;
    bool ready;
  };
  // U+200B in UTF-8, an invisible separator that arrives with copied text.
  const std::string zwsp = "\xE2\x80\x8B";
  // Only exactly 24 words are ready, so 25 is as unready as 23. The prefix overrides any count,
  // but without its last colon it is read as two words.
  const std::vector<Case> cases = {
      {"empty", "", "0 of 24 words", "circle.dashed", false},
      {"23 words", Words(23), "23 of 24 words", "circle.dashed", false},
      {"24 words", Words(24), "24 words", "checkmark.circle", true},
      {"25 words", Words(25), "25 of 24 words", "circle.dashed", false},
      {"24 words over lines", Words(24, "\n"), "24 words", "checkmark.circle", true},
      {"the code prefix alone", "vantrel:v1:", "Recovery code", "qrcode", true},
      {"the prefix in any case", "  VanTrel:V1:abc", "Recovery code", "qrcode", true},
      {"a code beside 24 words", Words(24) + " vantrel:v1:AAAA", "Recovery code", "qrcode", true},
      {"a prefix cut short", "vantrel:v1", "2 of 24 words", "circle.dashed", false},
      {"numbers alone are no words", "1 2 3", "0 of 24 words", "circle.dashed", false},
      {"zero-width spaces split words", Words(12, zwsp.c_str()), "12 of 24 words", "circle.dashed", false},
  };
  for (const Case& c : cases) {
    const EntryStatus s = StatusOf(c.text);
    EXPECT_EQ(s.text, c.label) << c.name;
    EXPECT_EQ(s.symbol, c.symbol) << c.name;
    EXPECT_EQ(s.ready, c.ready) << c.name;
  }
}

TEST(SecretOfTest, Table) {
  std::string list_want;
  for (int i = 1; i <= 24; ++i) list_want += (i > 1 ? " w" : "w") + std::string(1, static_cast<char>('a' + i - 1));
  struct Case {
    const char* name;
    std::string text;
    std::string want;
  };
  const std::vector<Case> cases = {
      {"words joined by single spaces", "  Alpha,\n\nBETA\t gamma ", "alpha beta gamma"},
      {"a numbered list over lines and commas", NumberedList(), list_want},
      {"the code alone", "vantrel:v1:", "vantrel:v1:"},
      {"the code, spaced and lower case", "VANTREL:V1: abcd efgh", "vantrel:v1:ABCDEFGH"},
      {"the code wins over words", "alpha beta vantrel:v1:abcd, gamma", "vantrel:v1:ABCD"},
      {"nothing", "", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(std::string(SecretOf(c.text).view()), c.want) << c.name;
}

// The label is recomputed on every keystroke, so a pasted megabyte must neither fail nor crash.
TEST(EntryStatusTest, AMegabyteOfText) {
  // Each round adds 40 bytes and six words, so the text ends far above 24 words. The label is
  // compared with s.words, not a fixed total, so a count that stops early also passes.
  std::string big;
  while (big.size() < (1u << 20)) big += "abandon ability able about above absent ";
  const EntryStatus s = StatusOf(big);
  EXPECT_FALSE(s.ready);
  EXPECT_EQ(s.text, std::to_string(s.words) + " of 24 words");
  EXPECT_GT(s.words, 24u);
}

}  // namespace
}  // namespace vn::app::recovery
