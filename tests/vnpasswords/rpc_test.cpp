// The JSON-RPC framing of the real program over its pipes.
#include <gtest/gtest.h>

#include "harness.h"

namespace vn::pw::service::testing {
namespace {

// One program serves the whole table, so each answered case also shows that the bad lines before
// it didn't end the process or upset its framing.
TEST(Framing, AnswersEveryKindOfLine) {
  TempDir t;
  PasswordsProc p(t, {"--api", kAPI, "rpc"});
  struct Case {
    std::string line;
    std::string answer;  // empty: no answer
  };
  // The id is null even when the line held one: a method of the wrong type or text after the
  // object fails the parse as a whole, so {"id":1,"method":5} isn't answered under id 1.
  const std::string perr = R"({"jsonrpc":"2.0","id":null,"error":{"code":-32700,"message":"parse error"}})";
  // This and the next text are only the tail of an answer; each case puts its own id in front, as
  // the id is what differs.
  const std::string ireq = R"("error":{"code":-32600,"message":"invalid request"}})";
  const std::string rules = R"("result":[]})";
  // An explicit null id is answered, while a request without an id is a notification and gets
  // nothing, even for an unknown method. Ids come back as written apart from spacing: 1e2 stays
  // 1e2 rather than 100, and [1, {"a": 2}] loses its spaces. Member names match in any case, but
  // method names don't, so "Status" isn't found.
  const Case cases[] = {
      {"", ""},
      {"\r", ""},
      {"null", R"({"jsonrpc":"2.0","id":null,)" + ireq},
      {"{}", R"({"jsonrpc":"2.0","id":null,)" + ireq},
      {R"([{"jsonrpc":"2.0","id":1,"method":"getRules"}])", perr},
      {R"({"jsonrpc":"2.0","id":7})", R"({"jsonrpc":"2.0","id":7,)" + ireq},
      {R"({"jsonrpc":"2.0","id":8,"method":""})", R"({"jsonrpc":"2.0","id":8,)" + ireq},
      {R"({"jsonrpc":"1.0","id":9,"method":"getRules"})", R"({"jsonrpc":"2.0","id":9,)" + ireq},
      {R"({"jsonrpc":"2.0","id":1,"method":5})", perr},
      {R"({"jsonrpc":"2.0","id":1,"method":"getRules"} x)", perr},
      {"garbage", perr},
      {std::string(100000, '['), perr},
      {R"({"jsonrpc":"2.0","id":null,"method":"getRules"})", R"({"jsonrpc":"2.0","id":null,)" + rules},
      {R"({"jsonrpc":"2.0","method":"getRules"})", ""},
      {R"({"jsonrpc":"2.0","method":"nosuch"})", ""},
      {R"({"jsonrpc":"2.0","id":1e2,"method":"getRules"})", R"({"jsonrpc":"2.0","id":1e2,)" + rules},
      {R"({"jsonrpc":"2.0","id":"x","method":"getRules"})", R"({"jsonrpc":"2.0","id":"x",)" + rules},
      {R"({"jsonrpc":"2.0","id": [1, {"a": 2}],"method":"getRules"})", R"({"jsonrpc":"2.0","id":[1,{"a":2}],)" + rules},
      {R"({"JSONRPC":"2.0","Id":10,"METHOD":"getRules"})"
       "\r",
       R"({"jsonrpc":"2.0","id":10,)" + rules},
      {R"({"jsonrpc":"2.0","id":11,"method":"Status"})",
       R"({"jsonrpc":"2.0","id":11,"error":{"code":-32601,"message":"method not found: Status"}})"},
      {R"({"jsonrpc":"2.0","id":12,"method":"status","params":[]})",
       R"({"jsonrpc":"2.0","id":12,"error":{"code":-32602,"message":"invalid params: json: cannot read array into object"}})"},
      {R"({"jsonrpc":"2.0","id":13,"method":"status","params":{"refresh":"yes"}})",
       R"({"jsonrpc":"2.0","id":13,"error":{"code":-32602,"message":"invalid params: json: cannot read string into bool at refresh"}})"},
      {R"({"jsonrpc":"2.0","id":14,"method":"ping","params":[1]})",
       R"({"jsonrpc":"2.0","id":14,"result":{"vault":{"open":false,"enabled":false,"items":0,"pending":false}}})"},
      {R"({"jsonrpc":"2.0","id":15,"method":"setSecret","params":{"connector":"a","name":"token","value":"x"}})",
       R"({"jsonrpc":"2.0","id":15,"error":{"code":-32602,"message":"no connector \"a\" in config"}})"},
      {R"({"jsonrpc":"2.0","id":16,"method":"syncVault"})",
       R"({"jsonrpc":"2.0","id":16,"error":{"code":-32000,"message":"Vantrel hasn't opened passwords on this device yet"}})"},
  };
  for (const auto& c : cases) {
    p.Send(c.line);
    if (c.answer.empty()) continue;
    // Each answer is checked against the next line, so a stray answer to an earlier line shows
    // up as a mismatch here.
    EXPECT_EQ(p.Next(), c.answer) << "line: " << c.line.substr(0, 200);
  }
  // The last case has no later case to expose a surplus answer, so this extra request does it: its
  // id must be the next one seen.
  EXPECT_EQ(p.Call(Request("\"end\"", "getRules")), R"({"jsonrpc":"2.0","id":"end",)" + rules);
  EXPECT_EQ(p.Finish(), 0);
  EXPECT_EQ(p.RestOfStdout(), "");
  EXPECT_EQ(p.RestOfStderr(), "");
}

TEST(Framing, StatusParamsAbsentEmptyOrNullAreTheSame) {
  TempDir t;
  PasswordsProc p(t, {"--api", kAPI, "rpc"});
  std::string want = ResultOf(p.Call(Request("1", "status")));
  // If status failed, five null results would compare equal and the loop below would prove
  // nothing.
  EXPECT_NE(want, "null");
  // The last variant also covers a differently cased name, refresh turned on and an unknown
  // member, none of which may change the result.
  for (std::string params : {"null", "{}", R"({"refresh":false})", R"({"Refresh":true,"other":[1]})"})
    EXPECT_EQ(ResultOf(p.Call(Request("1", "status", params))), want) << params;
  EXPECT_EQ(p.Finish(), 0);
}

std::string PaddedLine(size_t size, int id) { return vn::testing::PaddedRequest(size, id, "getRules"); }

TEST(Framing, OverlongLineEndsTheProgramAfterEarlierRequests) {
  TempDir t;
  PasswordsProc p(t, {"--api", kAPI, "rpc"});
  // The limit is exclusive: 16 << 20 is 16777216, so the request padded to 16777215 is answered
  // and the one of exactly 16777216 ends the program.
  const size_t max = size_t{16} << 20;
  // Written in one go, so both are still queued or running when the long line arrives.
  p.Write(Request("1", "getRules") + "\n" + PaddedLine(max - 1, 2) + "\n" + PaddedLine(max, 3) + "\n");
  EXPECT_EQ(p.Next(), R"({"jsonrpc":"2.0","id":1,"result":[]})");
  EXPECT_EQ(p.Next(), R"({"jsonrpc":"2.0","id":2,"result":[]})");
  // The overlong line gets no answer, not even a parse error; only the exit code and the stderr
  // text report it.
  EXPECT_EQ(p.Next(), "<none>");
  EXPECT_EQ(p.Wait(), 1);
  EXPECT_EQ(p.RestOfStderr(), "vn-passwords: token too long\n");
}

TEST(Framing, LastLineWithoutLineFeedIsServed) {
  TempDir t;
  PasswordsProc p(t, {"--api", kAPI, "rpc"});
  p.Write(Request("1", "getRules"));
  // No line feed was written, so the end of input is what completes the request. Unlike the
  // overlong line, this counts as a normal end with exit code 0.
  p.proc().CloseStdin();
  EXPECT_EQ(p.Next(), R"({"jsonrpc":"2.0","id":1,"result":[]})");
  EXPECT_EQ(p.Next(), "<none>");
  EXPECT_EQ(p.Wait(), 0);
}

}  // namespace
}  // namespace vn::pw::service::testing
