/*
 * Checks the functions that turn loose text into recovery words or a recovery code, and those that
 * put recognized lines of text into reading order. Tables give exact results for the splitting,
 * the numbering and the code's prefix. Random inputs have no fixed answer, so there the tests
 * compare two ways to the same result or check a property of the order. The generators have fixed
 * seeds, so a failing round comes back on the next run.
 */
#include "setup/recovery_text.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>

namespace vn::app::recovery {
namespace {

using W = std::vector<std::string>;

struct WordsCase {
  const char* name;
  std::string text;
  W want;
};

TEST(WordsTest, Table) {
  // Numbers can reorder words but don't come back as words. In "2 ability 1 abandon" each word has
  // its own number and number order wins; in "Words: 1 abandon 2 ability" the heading has none,
  // and with 5, 5 and 1 a number repeats, so both keep the order of the text.
  const std::vector<WordsCase> cases = {
      {"numbered with full stops", "1. Abandon 2. ability", {"abandon", "ability"}},
      {"numbers out of order", "2 ability 1 abandon", {"abandon", "ability"}},
      {"punctuation only between", "abandon, ability.", {"abandon", "ability"}},
      {"a heading keeps text order", "Words: 1 abandon 2 ability", {"words", "abandon", "ability"}},
      {"a gap keeps text order", "1 abandon 3 ability", {"abandon", "ability"}},
      {"zero is dropped", "0 abandon", {"abandon"}},
      {"a trailing number is dropped", "abandon 24", {"abandon"}},
      {"a number before a number is dropped", "1 2 abandon", {"abandon"}},
      {"digits glued to letters are a word", "1abandon", {"1abandon"}},
      {"empty", "", {}},
      {"punctuation only", ".,;: -- !?", {}},
      {"capitals come back lower case", "ABANDON Ability", {"abandon", "ability"}},
      {"repeated number keeps text order", "5 abandon 5 ability 1 able", {"abandon", "ability", "able"}},
      {"20 digits are a word", "12345678901234567890 abandon", {"12345678901234567890", "abandon"}},
      {"largest signed 64-bit is a number", "9223372036854775807 abandon", {"abandon"}},
      {"Arabic-Indic digits are a word", "\u0661 abandon", {"\u0661", "abandon"}},
      {"a combining accent stays in its word", "cafe\u0301 ability", {"cafe\u0301", "ability"}},
      {"two columns numbered across", "1 abandon 3 able\n2 ability 4 about", {"abandon", "ability", "able", "about"}},
      {"negative sign is a separator", "-1 abandon", {"abandon"}},
      {"tabs, line ends and controls separate",
       "abandon\tability\r\nable\x01"
       "about",
       {"abandon", "ability", "able", "about"}},
      {"ASCII beside other letters is lowered with them", "\u00c9COLE Abandon", {"\u00e9cole", "abandon"}},
      {"a word at the very end", "1 abandon 2", {"abandon"}},
      {"only numbers", "1 2 3", {}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Words(c.text), c.want) << c.name;
    // The count agrees with the list, without keeping the words.
    EXPECT_EQ(WordCount(c.text), c.want.size()) << c.name;
  }
}

// Text that is all ASCII is read byte by byte; one character beyond ASCII sends the same text
// through ICU. A no-break space is a separator, so both readings must find the same words.
TEST(WordsTest, AsciiTextReadsAsItDoesBesideOtherCharacters) {
  std::mt19937 rng(67);
  // Letters of both cases, digits, separators and two control characters, so that numbers, glued
  // digits and empty stretches all turn up by chance.
  const std::string alphabet = "aZ09 .\t\n-:,Ab7\x01\x7f";
  for (int n = 0; n < 300; n++) {
    std::string text;
    const size_t len = rng() % 40;
    for (size_t i = 0; i < len; i++) text.push_back(alphabet[rng() % alphabet.size()]);
    const std::string beside = text + "\u00a0";
    // PrintToString escapes the control characters, which would be invisible in the failure
    // message.
    EXPECT_EQ(Words(text), Words(beside)) << ::testing::PrintToString(text);
    EXPECT_EQ(WordCount(text), Words(beside).size()) << ::testing::PrintToString(text);
  }
}

TEST(WordsTest, TwentyFourNumberedWordsInThreeColumnsComeBackInNumberOrder) {
  std::vector<std::string> words;
  for (int i = 0; i < 24; i++) words.push_back("word" + std::string(1, static_cast<char>('a' + i)));
  // Rows of a printout in columns 1-8, 9-16, 17-24.
  std::string text;
  for (int r = 0; r < 8; r++) {
    for (int c = 0; c < 3; c++) {
      // Column c starts at word c * 8, so the first row reads 1, 9, 17. Reading the text line by
      // line gives the wrong order, and the numbers alone restore it.
      const int n = c * 8 + r;
      text += std::to_string(n + 1) + ". " + words[static_cast<size_t>(n)] + "   ";
    }
    text += "\n";
  }
  EXPECT_EQ(Words(text), words);
}

struct KitCase {
  const char* name;
  std::string text;
  std::optional<std::string> want;
};

TEST(KitTest, Table) {
  const std::string sixty(60, 'a');
  // A code runs from the first prefix, skips white space, is raised to capitals and ends at the
  // first character outside Base32 or after 52. So in "vantrel:v1:AAAA vantrel:v1:BBBB" the space
  // is skipped, VANTREL is taken as code letters and the colon stops it. A prefix with nothing
  // usable behind it gives the bare prefix, not nullopt.
  const std::vector<KitCase> cases = {
      {"any case, spaced groups", "VANTREL:V1:abcd efgh", "vantrel:v1:ABCDEFGH"},
      {"a hyphen ends it", "vantrel:v1:AB-CD", "vantrel:v1:AB"},
      {"52 at most", "vantrel:v1:" + sixty, "vantrel:v1:" + std::string(52, 'A')},
      {"prefix at the end", "my code: vantrel:v1:", "vantrel:v1:"},
      {"the first prefix wins", "vantrel:v1:AAAA vantrel:v1:BBBB", "vantrel:v1:AAAAVANTREL"},
      {"another version", "vantrel:v2:ABCD", std::nullopt},
      {"no prefix", "abandon ability", std::nullopt},
      {"an accented letter stops it", "vantrel:v1:\u00e9ABC", "vantrel:v1:"},
      {"a decomposed accent right after the prefix", "vantrel:v1:e\u0301ABC", "vantrel:v1:"},
      {"split over CRLF", "vantrel:v1:ABCD\r\nEFGH\r\n", "vantrel:v1:ABCDEFGH"},
      {"digits outside Base32 stop it", "vantrel:v1:AB2345670", "vantrel:v1:AB234567"},
      {"a tab and a line feed are skipped", "vantrel:v1:\tAB\nCD", "vantrel:v1:ABCD"},
  };
  for (const auto& c : cases) EXPECT_EQ(Kit(c.text), c.want) << c.name;
}

TEST(ReadingOrderTest, LinesWithinTheToleranceAreOneLineLeftToRight) {
  // y grows upwards: the line at 0.900 comes first and the one at 0.500 last.
  std::vector<TextLine> lines = {
      {"right", 0.6, 0.800, 0.2, 0.04},
      {"left", 0.1, 0.795, 0.2, 0.04},  // centre 0.005 lower: the same line
      {"below", 0.1, 0.500, 0.2, 0.04},
      {"top", 0.5, 0.900, 0.2, 0.04},
  };
  EXPECT_EQ(JoinInReadingOrder(lines), "top\nleft\nright\nbelow");
  EXPECT_EQ(JoinInReadingOrder({}), "");
}

std::vector<std::string> LineTexts(const std::vector<TextLine>& lines) {
  std::vector<std::string> out;
  for (const auto& l : lines) out.push_back(l.text);
  return out;
}

// Boxes whose centres each lie within the tolerance of their neighbours make the comparison
// intransitive: the sort must still end, and give back a permutation of the lines.
TEST(ReadingOrderTest, MergeSortOnChainedBoxesIsAPermutation) {
  std::mt19937 rng(7);
  for (int round = 0; round < 200; round++) {
    std::vector<TextLine> lines;
    const int n = 1 + static_cast<int>(rng() % 40);
    double y = 0.5;
    for (int i = 0; i < n; i++) {
      // Each step is -0.006, 0 or 0.006. After three steps up a line is 0.018 above the first,
      // though each is only 0.006 from the one before.
      y += (static_cast<int>(rng() % 3) - 1) * 0.006;  // chains of near lines
      lines.push_back({std::to_string(i), static_cast<double>(rng() % 4) / 10, y, 0.1, 0.02});
    }
    std::vector<TextLine> sorted = lines;
    StableMergeSort(sorted, ReadsBefore);
    std::vector<std::string> a = LineTexts(lines), b = LineTexts(sorted);
    // The texts are the distinct numbers 0 to n - 1, so equal sorted lists mean that no line was
    // lost or doubled. The order itself is not checked here, as an intransitive comparison defines
    // none.
    std::sort(a.begin(), a.end());
    std::sort(b.begin(), b.end());
    ASSERT_EQ(a, b) << "round " << round;
  }
}

// Lines far apart, several on the same box: in reading order, and equal boxes in the
// recognizer's order.
TEST(ReadingOrderTest, EqualBoxesKeepTheRecognizersOrder) {
  std::mt19937 rng(11);
  for (int round = 0; round < 100; round++) {
    std::vector<TextLine> lines;
    for (int i = 0; i < 30; i++) {
      // Three values of x and four of y make 12 boxes for 30 lines, so some boxes are bound to
      // repeat.
      lines.push_back(
          {std::to_string(i), static_cast<double>(rng() % 3) / 10, static_cast<double>(rng() % 4) / 10, 0.1, 0.02});
    }
    std::vector<TextLine> sorted = lines;
    StableMergeSort(sorted, ReadsBefore);
    for (size_t i = 0; i + 1 < sorted.size(); i++) {
      const TextLine &p = sorted[i], &q = sorted[i + 1];
      // Asked the other way round, because equal boxes come before each other in neither
      // direction.
      ASSERT_FALSE(ReadsBefore(q, p)) << "round " << round << " at " << i;
      if (p.x == q.x && p.y == q.y) {
        EXPECT_LT(std::stoi(p.text), std::stoi(q.text)) << "round " << round;
      }
    }
  }
}

TEST(ReadingOrderTest, MergeSortSortsAStrictOrderLikeStableSort) {
  std::mt19937 rng(3);
  std::vector<std::pair<int, int>> v;
  // The second number is the original position, which by_first ignores. With 1000 pairs on 50 keys
  // there are many ties, and comparing whole pairs shows that they kept their order.
  for (int i = 0; i < 1000; i++) v.push_back({static_cast<int>(rng() % 50), i});
  auto want = v;
  auto by_first = [](const auto& a, const auto& b) { return a.first < b.first; };
  std::stable_sort(want.begin(), want.end(), by_first);
  StableMergeSort(v, by_first);
  EXPECT_EQ(v, want);
}

}  // namespace
}  // namespace vn::app::recovery
