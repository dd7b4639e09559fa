#include "base/text_index.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <unordered_map>
#include <vector>

namespace vn {
namespace {

// Random inserts, assignments and removals against a plain map: every text stays findable
// after any removal, also where runs of taken slots wrap around the end of the table.
TEST(TextIndex, AgreesWithAMapUnderRandomChanges) {
  std::mt19937 rng(58);
  for (int round = 0; round < 20; round++) {
    std::vector<std::string> texts;  // numbered; a text may repeat under several numbers
    auto text_of = [&texts](uint32_t i) { return std::string_view(texts[i]); };
    TextIndex index;
    std::unordered_map<std::string, uint32_t> model;
    const int distinct = 8 + round * 7;  // few texts: many repeats and long runs
    for (int step = 0; step < 3000; step++) {
      const std::string text = "t" + std::to_string(rng() % distinct);
      switch (rng() % 4) {
        case 0: {  // insert
          texts.push_back(text);
          const auto number = static_cast<uint32_t>(texts.size() - 1);
          auto [at, fresh] = index.Insert(number, text_of);
          auto [it, model_fresh] = model.emplace(text, number);
          ASSERT_EQ(fresh, model_fresh) << text;
          ASSERT_EQ(at, it->second) << text;
          break;
        }
        case 1: {  // assign
          texts.push_back(text);
          const auto number = static_cast<uint32_t>(texts.size() - 1);
          index.Assign(number, text_of);
          model[text] = number;
          break;
        }
        case 2:  // erase
          ASSERT_EQ(index.Erase(text, text_of), model.erase(text) == 1) << text;
          break;
        default:
          break;
      }
      ASSERT_EQ(index.size(), model.size());
      for (int k = 0; k < distinct; k++) {
        const std::string probe = "t" + std::to_string(k);
        auto it = model.find(probe);
        ASSERT_EQ(index.Find(probe, text_of), it == model.end() ? TextIndex::kNone : it->second)
            << "round " << round << " step " << step << " " << probe;
      }
    }
  }
}

TEST(TextIndex, EmptyAndCleared) {
  std::vector<std::string> texts = {"a", "b", ""};
  auto text_of = [&texts](uint32_t i) { return std::string_view(texts[i]); };
  TextIndex index;
  EXPECT_EQ(index.Find("a", text_of), TextIndex::kNone);
  EXPECT_FALSE(index.Erase("a", text_of));
  index.Reserve(1000);
  for (uint32_t i = 0; i < texts.size(); i++) EXPECT_TRUE(index.Insert(i, text_of).second);
  EXPECT_EQ(index.Find("", text_of), 2u);  // the empty text is a text like any other
  index.Clear();
  EXPECT_TRUE(index.empty());
  EXPECT_EQ(index.Find("b", text_of), TextIndex::kNone);
  EXPECT_TRUE(index.Insert(1, text_of).second);
  EXPECT_EQ(index.Find("b", text_of), 1u);
}

}  // namespace
}  // namespace vn
