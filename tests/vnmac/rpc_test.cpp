// The JSON-RPC framing of the real program over its pipes.
#include <gtest/gtest.h>

#include <regex>

#include "harness.h"

namespace vn::mac::testing {
namespace {

const std::string kVersionAnswer = R"("result":{"version":")" + std::string(VN_VERSION) + R"("}})";

std::vector<std::string> Args(const TempDir& t) {
  return {"-dir", t / "state", "-safari", t / "safari", "-api", "http://127.0.0.1:9"};
}

TEST(RpcFraming, AnswersEveryKindOfLine) {
  TempDir t;
  CoreProc core(Args(t));
  struct Case {
    std::string line;
    std::string answer;  // empty: no answer
  };
  const std::string perr = R"({"jsonrpc":"2.0","id":null,"error":{"code":-32700,"message":"parse error"}})";
  const std::string ireq = R"("error":{"code":-32600,"message":"invalid request"}})";
  const Case cases[] = {
      // Ids of every JSON type come back as the same value.
      {R"({"jsonrpc":"2.0","id":7,"method":"version"})", R"({"jsonrpc":"2.0","id":7,)" + kVersionAnswer},
      {R"({"jsonrpc":"2.0","id":"a<b>&\u2028","method":"version"})",
       R"({"jsonrpc":"2.0","id":"a<b>&\u2028",)" + kVersionAnswer},
      {R"({"jsonrpc":"2.0","id":123456789012345678901234567890,"method":"version"})",
       R"({"jsonrpc":"2.0","id":123456789012345678901234567890,)" + kVersionAnswer},
      {R"({"jsonrpc":"2.0","id":-1.5e300,"method":"version"})", R"({"jsonrpc":"2.0","id":-1.5e300,)" + kVersionAnswer},
      {R"({"jsonrpc":"2.0","id": {"k": [1, true, null]} ,"method":"version"})",
       R"({"jsonrpc":"2.0","id":{"k":[1,true,null]},)" + kVersionAnswer},
      {R"({"jsonrpc":"2.0","id":[],"method":"version"})", R"({"jsonrpc":"2.0","id":[],)" + kVersionAnswer},
      {R"({"jsonrpc":"2.0","id":false,"method":"version"})", R"({"jsonrpc":"2.0","id":false,)" + kVersionAnswer},
      {R"({"jsonrpc":"2.0","id":true,"method":"version"})", R"({"jsonrpc":"2.0","id":true,)" + kVersionAnswer},
      // An explicit null id is answered.
      {R"({"jsonrpc":"2.0","id":null,"method":"version"})", R"({"jsonrpc":"2.0","id":null,)" + kVersionAnswer},
      // Member names in any letter case; a carriage return before the line feed.
      {R"({"JSONRPC":"2.0","ID":8,"Method":"version"})"
       "\r",
       R"({"jsonrpc":"2.0","id":8,)" + kVersionAnswer},
      // Notifications run without an answer; empty lines give nothing.
      {R"({"jsonrpc":"2.0","method":"version"})", ""},
      {R"({"jsonrpc":"2.0","method":"nosuch"})", ""},
      {"", ""},
      {"\r", ""},
      // Lines that are not requests.
      {"garbage", perr},
      {"   ", perr},
      {"[1,2]", perr},
      {"42", perr},
      {R"({"jsonrpc":"2.0","id":1,"method":"version"} trailing)", perr},
      {R"({"jsonrpc":2.0,"id":1,"method":"version"})", perr},
      {R"({"jsonrpc":"2.0","id":1,"method":7})", perr},
      {"{\"jsonrpc\":\"2.0\",\"id\":1,\"method\":\"version\",\"params\":" + std::string(20000, '[') +
           std::string(20000, ']') + "}",
       perr},
      {std::string(100000, '{'), perr},
      // Invalid requests, answered even without an id.
      {"null", R"({"jsonrpc":"2.0","id":null,)" + ireq},
      {"{}", R"({"jsonrpc":"2.0","id":null,)" + ireq},
      {R"({"jsonrpc":"1.0","id":3,"method":"version"})", R"({"jsonrpc":"2.0","id":3,)" + ireq},
      {R"({"jsonrpc":"1.0","method":"version"})", R"({"jsonrpc":"2.0","id":null,)" + ireq},
      {R"({"jsonrpc":"2.0","id":4})", R"({"jsonrpc":"2.0","id":4,)" + ireq},
      {R"({"jsonrpc":"2.0","id":5,"method":""})", R"({"jsonrpc":"2.0","id":5,)" + ireq},
      // Unknown methods and parameters that don't fit.
      {R"({"jsonrpc":"2.0","id":6,"method":"sync2"})",
       R"({"jsonrpc":"2.0","id":6,"error":{"code":-32601,"message":"method not found"}})"},
      {R"({"jsonrpc":"2.0","id":9,"method":"setSafariOff","params":[true]})",
       R"({"jsonrpc":"2.0","id":9,"error":{"code":-32602,"message":"invalid params"}})"},
      {R"({"jsonrpc":"2.0","id":10,"method":"setSafariOff","params":{"off":"yes"}})",
       R"({"jsonrpc":"2.0","id":10,"error":{"code":-32602,"message":"invalid params"}})"},
      {R"({"jsonrpc":"2.0","id":11,"method":"setSafariPath","params":"x"})",
       R"({"jsonrpc":"2.0","id":11,"error":{"code":-32602,"message":"invalid params"}})"},
      // A method that takes no parameters ignores them.
      {R"({"jsonrpc":"2.0","id":12,"method":"version","params":[1]})", R"({"jsonrpc":"2.0","id":12,)" + kVersionAnswer},
  };
  for (const auto& c : cases) {
    core.Send(c.line);
    if (c.answer.empty()) continue;
    // Every answer is checked against the next line, so a stray answer to an earlier line
    // shows up as a mismatch here.
    EXPECT_EQ(core.Next(), c.answer) << "line: " << c.line.substr(0, 200);
  }
  core.Send(R"({"jsonrpc":"2.0","id":"end","method":"version"})");
  EXPECT_EQ(core.Next(), R"({"jsonrpc":"2.0","id":"end",)" + kVersionAnswer);
  EXPECT_EQ(core.Finish(), 0);
  EXPECT_EQ(core.RestOfStdout(), "");

  // One log line per request that ran, answered or not, and none for refused lines.
  std::vector<std::string> logs;
  for (std::string l = core.Log(); l != "<none>"; l = core.Log()) logs.push_back(l);
  std::vector<std::string> methods;
  std::regex ok(R"(^(\w+): (ok|error \(([^)]*)\)) after (0s|\d+(\.\d+)?(ms|s|µs)|\d+m\d+(\.\d+)?s)$)");
  for (const auto& l : logs) {
    std::smatch m;
    ASSERT_TRUE(std::regex_match(l, m, ok)) << l;
    methods.push_back(m[1].str() + " " + (m[3].matched ? m[3].str() : m[2].str()));
  }
  const std::vector<std::string> want = {"version ok",
                                         "version ok",
                                         "version ok",
                                         "version ok",
                                         "version ok",
                                         "version ok",
                                         "version ok",
                                         "version ok",
                                         "version ok",
                                         "version ok",
                                         "version ok",
                                         "nosuch method not found",
                                         "sync2 method not found",
                                         "setSafariOff invalid params",
                                         "setSafariOff invalid params",
                                         "setSafariPath invalid params",
                                         "version ok",
                                         "version ok"};
  EXPECT_EQ(methods, want);
}

std::string PaddedLine(size_t size, int id) { return vn::testing::PaddedRequest(size, id, "version"); }

TEST(RpcFraming, LineLimitIsSixteenMebibytesWithTheLineFeed) {
  TempDir t;
  CoreProc core(Args(t));
  const size_t max = size_t{16} << 20;
  core.Send(PaddedLine(max - 1, 1));  // with its line feed: exactly the limit
  EXPECT_EQ(core.Next(), R"({"jsonrpc":"2.0","id":1,)" + kVersionAnswer);
  core.Send(PaddedLine(max, 2));  // one byte over
  EXPECT_EQ(core.Next(), "<none>");
  EXPECT_EQ(core.Wait(), 1);
  EXPECT_EQ(core.LogMatching("too long"), "token too long");
}

TEST(RpcFraming, LastLineWithoutLineFeedIsServed) {
  TempDir t;
  CoreProc core(Args(t));
  core.Write(R"({"jsonrpc":"2.0","id":1,"method":"version"})");
  core.proc().CloseStdin();
  EXPECT_EQ(core.Next(), R"({"jsonrpc":"2.0","id":1,)" + kVersionAnswer);
  EXPECT_EQ(core.Next(), "<none>");
  EXPECT_EQ(core.Wait(), 0);
}

TEST(RpcFraming, ClosedOutputEndsTheProgramWithStatusOne) {
  TempDir t;
  CoreProc core(Args(t));
  core.proc().CloseStdout();  // the reader goes away
  // The answer can't be written: one log line and status 1.
  core.Send(R"({"jsonrpc":"2.0","id":1,"method":"version"})");
  EXPECT_EQ(core.Wait(), 1);
  EXPECT_EQ(core.LogMatching("standard output"), "write standard output: Broken pipe");
}

}  // namespace
}  // namespace vn::mac::testing
