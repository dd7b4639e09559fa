// A thread's reusable JSON buffers keep the last text read or written until they are wiped.
#include <gtest/gtest.h>

#include <string>
#include <tuple>

#include "base/json/json.h"

namespace vn::json {
namespace {

struct WipedWords {
  std::string words;
  static constexpr auto kJsonFields = std::make_tuple(Field("words", &WipedWords::words));
};

// Whether the thread's pooled parse buffer or its encode buffer holds the text, anywhere in
// their capacity.
bool Holds(std::string_view text) {
  auto in = [&](const std::string& s) {
    return std::string_view(s.data(), s.capacity()).find(text) != std::string_view::npos;
  };
  std::string scratch = detail::TakeScratch();
  const bool held = in(scratch);
  detail::ReturnScratch(std::move(scratch));
  detail::DocLease doc;
  return held || in(doc->buf) || in(doc->arena);
}

TEST(JsonWipe, ReadAndWrittenTextIsGoneFromTheThreadsBuffers) {
  const std::string marker = "alpha-bravo-charlie-delta";
  auto read = Decode<WipedWords>(R"({"words":")" + marker + R"("})");
  ASSERT_TRUE(read);
  auto written = Encode(*read);
  ASSERT_TRUE(written);
  auto dom = Parse(*written);
  ASSERT_TRUE(dom);
  ASSERT_TRUE(Holds(marker)) << "the buffers keep the last text (else the test would show nothing)";
  WipeThreadBuffers();
  EXPECT_FALSE(Holds(marker));
  // The buffers still work afterwards.
  auto again = Decode<WipedWords>(*written);
  ASSERT_TRUE(again);
  EXPECT_EQ(again->words, marker);
}

}  // namespace
}  // namespace vn::json
