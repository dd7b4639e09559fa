/*
 * Checks how LineReader cuts a byte stream into lines and how the message functions parse a
 * request and write an answer. FromText feeds the reader from a string in pieces of a chosen size,
 * so line ends can fall across reads, and AllLines drains it.
 */
#include "rpc/line.h"

#include <gtest/gtest.h>

#include <cstring>

#include "rpc/message.h"
#include "support/error_matchers.h"

namespace vn::rpc {
namespace {

using vn::testing::IsError;

// Reads from a text in pieces of at most `piece` bytes.
ReadFn FromText(std::string text, size_t piece) {
  // Held by pointer so that the remaining text shrinks from call to call; once it is empty, n is
  // 0, which ends the input.
  auto rest = std::make_shared<std::string>(std::move(text));
  return [rest, piece](std::span<char> out) -> Result<size_t> {
    size_t n = std::min({out.size(), rest->size(), piece});
    std::memcpy(out.data(), rest->data(), n);
    rest->erase(0, n);
    return n;
  };
}

std::vector<std::string> AllLines(LineReader& r) {
  std::vector<std::string> out;
  for (;;) {
    auto l = r.Next();
    EXPECT_TRUE(l) << l.error().Message();
    // Next has three outcomes: an error, an empty optional at the end, or a line.
    if (!l || !*l) return out;
    out.emplace_back(**l);
  }
}

TEST(LineReader, SplitsAtLineFeedsWhateverThePieces) {
  // Only one carriage return before the line feed is dropped, so "\rb\r\r" gives "\rb\r". The last
  // line needs no line feed.
  const std::string text = "a\r\n\r\n\rb\r\r\nlast\r";
  for (size_t piece : {1, 2, 3, 64 << 10}) {
    LineReader r(FromText(text, piece));
    EXPECT_EQ(AllLines(r), (std::vector<std::string>{"a", "", "\rb\r", "last"})) << piece;
  }
}

TEST(LineReader, RefusesALineBeyondTheBound) {
  // kMaxLine - 1 bytes and a line feed still pass; one byte more is refused.
  LineReader ok(FromText(std::string(kMaxLine - 1, 'x') + "\nnext\n", 1 << 20));
  EXPECT_EQ(AllLines(ok).size(), 2u);
  LineReader over(FromText("first\n" + std::string(kMaxLine, 'x') + "\n", 1 << 20));
  EXPECT_EQ(**over.Next(), "first");
  auto l = over.Next();
  ASSERT_FALSE(l);
  EXPECT_THAT(l.error(), IsError(ErrLineTooLong));
}

TEST(LineReader, ZeroLastWipesTheLineInItsBuffer) {
  std::string text = "{\"key\":\"s3cret\"}\nnext\n";
  LineReader r(FromText(text, 1024));
  auto l = r.Next();
  ASSERT_TRUE(l && *l);
  // Taken before the wipe, as the view points into the reader's buffer.
  const char* at = (*l)->data();
  size_t n = (*l)->size();
  r.ZeroLast();
  EXPECT_EQ(std::string(at, n), std::string(n, '\0'));
  EXPECT_EQ(**r.Next(), "next");
}

TEST(Message, ReadsRequestsAndWritesAnswers) {
  // Key case does not matter, and the ID loses spaces outside its strings only.
  auto p = ParseLine(R"({"JsonRpc":"2.0","ID": [1, "a b"] ,"method":"m","params":{"x":1}})");
  ASSERT_FALSE(p.error);
  EXPECT_EQ(IDText(p.request.id.text), R"([1,"a b"])");
  EXPECT_EQ(p.request.params.text, R"({"x":1})");
  EXPECT_FALSE(p.request.Notification());
  EXPECT_TRUE(ParseLine(R"({"jsonrpc":"2.0","method":"m"})").request.Notification());
  EXPECT_EQ(ParseLine("null").error->code, kInvalidRequest);
  EXPECT_EQ(ParseLine(R"({"method":[]})").error->code, kParseError);

  EXPECT_EQ(Answer("7", R"({"ok":true})"), "{\"jsonrpc\":\"2.0\",\"id\":7,\"result\":{\"ok\":true}}\n");
  // An empty ID becomes null, and an empty result is left out.
  EXPECT_EQ(Answer("", ""), "{\"jsonrpc\":\"2.0\",\"id\":null}\n");
  RpcError e(-32001, "held \"x\"\n", R"({"declined":false})");
  EXPECT_EQ(ErrorAnswer("\"a\"", e),
            "{\"jsonrpc\":\"2.0\",\"id\":\"a\",\"error\":{\"code\":-32001,\"message\":\"held \\\"x\\\"\\n\","
            "\"data\":{\"declined\":false}}}\n");
}

}  // namespace
}  // namespace vn::rpc
