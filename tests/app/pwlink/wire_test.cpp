// The request and reply lines of the passwords link: what a reply line reads as (a record, a
// PasswordsError or the reader's error), points in time, integers, ids, and the exact bytes of
// a request.
#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "app/pwlink/helpers.h"
#include "base/process.h"
#include "base/time.h"
#include "pwlink/compare.h"
#include "pwlink/wire.h"
#include "support/error_matchers.h"

namespace vn::app {
namespace {

using vn::testing::IsError;
using vn::testing::IsOk;

// A result record with one required member.
struct Versioned {
  std::string version;
  static constexpr auto kJsonFields = std::make_tuple(json::Field("version", &Versioned::version, json::kRequired));
};

// ---- replies ------------------------------------------------------------------------

struct ReplyRow {
  const char* name;
  const char* line;
  // One of: the version read, a PasswordsError, or the reader's error.
  std::optional<std::string> version;
  // Must be set in a row that has neither version nor reader, since the loop dereferences it
  // without a check.
  std::optional<int64_t> code;
  const char* message = "";
  // Whether the error has to carry a held plan. It is separate from declined, because a reply can
  // hold a plan that was not declined.
  bool plan = false;
  bool declined = false;
  // When set, the row expects the reader's own error, and the code, message, plan and declined
  // columns are not looked at.
  const Sentinel* reader = nullptr;
};

// Used both as the plan inside a refused apply and on its own in HeldPlanReachesTheError, so a
// change here affects the members that test compares one by one.
const std::string kPlan =
    R"({"ruleId":"family","mode":"mirror","sourceCount":4,"targetCount":4,"actions":[{"kind":"update","side":"target","title":"Bank","reason":"newer","group":1,"sourceId":"s"}],)"
    R"("counts":{"update":2,"link":5},"needsApproval":true,"guardReason":"2 of 4","fingerprint":"8f23","created":"2024-05-01T10:20:30Z"})";

TEST(Reply, Table) {
  // The first piece needs the j delimiter because its text contains a parenthesis followed by a
  // quote, which would end a plain raw string early. The string must also outlive the table, which
  // keeps only its c_str pointer.
  const std::string refused =
      R"j({"jsonrpc":"2.0","id":4,"error":{"code":-32001,"message":"plan needs approval (mass-change guard)",)j"
      R"("data":{"guardReason":"2 of 4","plan":)" +
      kPlan + R"(,"declined":true}}})";
  // Two orders of precedence are fixed here. A readable error beats a readable result, but a
  // result that does not read beats a readable error, so the result is decoded even when an error
  // is present. With neither a result nor an error the code is -1 and the message names the method
  // that was passed in.
  const ReplyRow rows[] = {
      {"both: the error wins",
       R"({"jsonrpc":"2.0","id":1,"result":{"version":"1"},"error":{"code":-32000,"message":"boom"}})",
       {},
       -32000,
       "boom"},
      {"result null, no error", R"({"jsonrpc":"2.0","id":1,"result":null})", {}, -1, "Empty response to status."},
      {"neither", R"({"jsonrpc":"2.0","id":1})", {}, -1, "Empty response to status."},
      {"error without message", R"({"id":1,"error":{"code":-32000}})", {}, {}, "", false, false, &json::ErrMissing},
      {"error without code", R"({"id":1,"error":{"message":"m"}})", {}, {}, "", false, false, &json::ErrMissing},
      {"data not an object",
       R"({"id":1,"error":{"code":-32000,"message":"m","data":"x"}})",
       {},
       {},
       "",
       false,
       false,
       &json::ErrType},
      {"error without data", R"({"id":1,"error":{"code":-32602,"message":"bad params"}})", {}, -32602, "bad params"},
      {"declined null", R"({"id":1,"error":{"code":-32000,"message":"m","data":{"declined":null}}})", {}, -32000, "m"},
      {"guardReason alone",
       R"({"id":1,"error":{"code":-32001,"message":"m","data":{"guardReason":"why"}}})",
       {},
       -32001,
       "m"},
      {"result missing a required member beside a good error",
       R"({"id":1,"result":{"other":1},"error":{"code":-32000,"message":"m"}})",
       {},
       {},
       "",
       false,
       false,
       &json::ErrMissing},
      {"result of the wrong type beside a good error",
       R"({"id":1,"result":[],"error":{"code":-32000,"message":"m"}})",
       {},
       {},
       "",
       false,
       false,
       &json::ErrType},
      {"jsonrpc, id and unknown members are ignored",
       R"({"jsonrpc":"1.0","id":"x","extra":[1,{"a":2}],"result":{"version":"v","more":{"x":null}},"error":null})",
       std::string("v")},
      {"a refused apply carries its plan",
       refused.c_str(),
       {},
       -32001,
       "plan needs approval (mass-change guard)",
       true,
       true},
      {"not an object", "[1,2]", {}, {}, "", false, false, &json::ErrType},
      {"not JSON", "{\"id\":1,", {}, {}, "", false, false, &json::ErrSyntax},
  };
  for (const ReplyRow& row : rows) {
    SCOPED_TRACE(row.name);
    Result<Versioned> r = ReadReply<Versioned>(row.line, "status");
    // The columns are tried in the order version, reader, PasswordsError, and the first one that
    // applies decides what is checked.
    if (row.version) {
      ASSERT_TRUE(r.has_value()) << r.error().Message();
      EXPECT_EQ(r->version, *row.version);
      continue;
    }
    ASSERT_FALSE(r.has_value());
    if (row.reader != nullptr) {
      EXPECT_THAT(r, IsError(*row.reader));
      // A reply that cannot be read must not pass for a refusal by the service, so neither the
      // sentinel test nor the typed lookup may match.
      EXPECT_FALSE(Is(r.error(), ErrPasswords));
      EXPECT_EQ(As<PasswordsError>(r.error()), nullptr);
      continue;
    }
    const PasswordsError* e = As<PasswordsError>(r.error());
    ASSERT_NE(e, nullptr) << r.error().Message();
    EXPECT_THAT(r, IsError(ErrPasswords));
    EXPECT_EQ(e->code, *row.code);
    EXPECT_EQ(e->message, row.message);
    // The service's message is passed on unchanged, with no prefix or code added to it.
    EXPECT_EQ(r.error().Message(), row.message);
    EXPECT_EQ(e->plan.has_value(), row.plan);
    EXPECT_EQ(e->declined, row.declined);
  }
}

TEST(Reply, HeldPlanReachesTheError) {
  const std::string line =
      R"({"id":4,"error":{"code":-32001,"message":"m","data":{"plan":)" + kPlan + R"(,"declined":false}}})";
  // The result type plays no part when the reply is an error, so any record will do for reading an
  // apply.
  Result<Versioned> r = ReadReply<Versioned>(line, "apply");
  const PasswordsError* e = As<PasswordsError>(r.error());
  ASSERT_NE(e, nullptr);
  ASSERT_TRUE(e->plan.has_value());
  // An explicit false next to a plan: holding a plan does not by itself mean declined.
  EXPECT_FALSE(e->declined);
  EXPECT_EQ(e->plan->ruleId, "family");
  EXPECT_EQ(e->plan->fingerprint, "8f23");
  EXPECT_EQ(e->plan->guardReason, "2 of 4");
  ASSERT_TRUE(e->plan->actions.has_value());
  ASSERT_EQ(e->plan->actions->size(), 1u);
  // Filled by position in the order group, kind, side, title, reason, so reordering the members of
  // PlanAction would break this line.
  EXPECT_EQ((*e->plan->actions)[0], (PlanAction{1, "update", "target", "Bank", "newer"}));
  // A held plan that does not read fails the reply with the reader's error.
  Result<Versioned> bad = ReadReply<Versioned>(
      R"({"id":4,"error":{"code":-32001,"message":"m","data":{"plan":{"ruleId":"family"}}}})", "apply");
  EXPECT_THAT(bad, IsError(json::ErrMissing));
  // The path starts at error.data.plan, which tells a broken held plan apart from a broken result.
  EXPECT_NE(bad.error().Message().find("error.data.plan."), std::string::npos) << bad.error().Message();
}

TEST(Reply, ListResults) {
  // An empty list is a result; null is an empty reply.
  auto empty = ReadReply<std::vector<Versioned>>(R"({"id":1,"result":[]})", "listContainers");
  // IsOk is given an Error, and error() may only be asked for when there is no value, so a default
  // Error stands for success.
  ASSERT_THAT(empty.has_value() ? Error() : empty.error(), IsOk());
  EXPECT_TRUE(empty->empty());
  auto null = ReadReply<std::vector<Versioned>>(R"({"id":1,"result":null})", "listContainers");
  ASSERT_FALSE(null.has_value());
  EXPECT_EQ(null.error().Message(), "Empty response to listContainers.");
  // One element that does not read fails the whole reply, naming it.
  auto bad = ReadReply<std::vector<Versioned>>(R"({"id":1,"result":[{"version":"a"},{"version":2}]})", "x");
  EXPECT_THAT(bad, IsError(json::ErrType));
  // The index counts from zero, so result[1] is the second element; the first one read well and is
  // still not returned.
  EXPECT_EQ(bad.error().Message(), "json: cannot read number into string at result[1].version");
}

// ---- points in time -----------------------------------------------------------------

struct Dated {
  Time at;
  std::optional<Time> maybe;
  static constexpr auto kJsonFields =
      std::make_tuple(json::Field("at", &Dated::at, json::kRequired), json::Field("maybe", &Dated::maybe));
};

// The text goes in raw. Callers add the quotes themselves, which lets the type tests pass a bare
// number, true, an object or null.
Result<Dated> ReadDated(std::string_view at) {
  return ReadReply<Dated>(R"({"id":1,"result":{"at":)" + std::string(at) + "}}", "status");
}

TEST(Dates, FormsThatRead) {
  struct Row {
    const char* text;
    int64_t nanos;
  };
  // The rows are offsets from this one instant in nanoseconds: .5 adds 500,000,000, and 12:20:30
  // at +02:00 is 10:20:30 in UTC, as is 08:50:30 at -01:30.
  const int64_t base = testing::At("2024-05-01T10:20:30Z").unix_nanos;
  const Row rows[] = {
      {"2024-05-01T10:20:30.5Z", base + 500'000'000},
      {"2024-05-01T10:20:30Z", base},
      {"2024-05-01T12:20:30+02:00", base},
      {"2024-05-01T08:50:30-01:30", base},
      {"2024-05-01T10:20:30.123456789Z", base + 123'456'789},
      {"2024-05-01T10:20:30.1234567891Z", base + 123'456'789},  // a tenth digit is cut
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.text);
    auto r = ReadDated(std::string("\"") + row.text + "\"");
    ASSERT_TRUE(r.has_value()) << r.error().Message();
    EXPECT_EQ(r->at.unix_nanos, row.nanos);
    EXPECT_FALSE(r->maybe.has_value());
  }
  // The same instant in two zones: equal as records compare them, not as vn::Time does.
  Dated z{testing::At("2024-05-01T10:20:30Z"), std::nullopt};
  Dated plus2{testing::At("2024-05-01T12:20:30+02:00"), std::nullopt};
  EXPECT_TRUE(wire::Same(z, plus2));
  // Values that wire::Same calls equal must also hash alike, or hashed containers of records would
  // hold the same instant twice.
  EXPECT_EQ(wire::Hash(z), wire::Hash(plus2));
  // The plain comparison tells the two zones apart, so records that hold times have to be compared
  // through wire::Same.
  EXPECT_FALSE(z.at == plus2.at);
}

TEST(Dates, BadDatesNameTheMember) {
  // In order: a space for the T, no time, no zone, lower-case letters, hour 24, a day February
  // does not have, a point without digits, and empty text.
  for (const char* text : {"2024-05-01 10:20:30Z", "2024-05-01", "2024-05-01T10:20:30", "2024-05-01t10:20:30z",
                           "2024-05-01T24:00:00Z", "2024-02-30T10:20:30Z", "2024-05-01T10:20:30.Z", ""}) {
    SCOPED_TRACE(text);
    auto r = ReadDated(std::string("\"") + text + "\"");
    EXPECT_THAT(r, IsError(ErrBadTime));
    EXPECT_FALSE(Is(r.error(), ErrPasswords));
    // The path is appended to the time error, so the sentinel still matches while the message
    // names the member.
    EXPECT_TRUE(r.error().Message().ends_with(" at result.at")) << r.error().Message();
  }
  // Under an optional member too.
  auto opt = ReadReply<Dated>(R"({"id":1,"result":{"at":"2024-05-01T10:20:30Z","maybe":"2024-05-01"}})", "status");
  EXPECT_THAT(opt, IsError(ErrBadTime));
  EXPECT_TRUE(opt.error().Message().ends_with(" at result.maybe")) << opt.error().Message();
}

TEST(Dates, NonTextIsATypeError) {
  // A number is not taken as seconds since the epoch. A value that is not text is a type error,
  // kept apart from text that is not a date.
  for (const char* v : {"1714558830", "true", "{}", "[]"}) {
    SCOPED_TRACE(v);
    auto r = ReadDated(v);
    EXPECT_THAT(r, IsError(json::ErrType));
    EXPECT_FALSE(Is(r.error(), ErrBadTime));
  }
  // Null counts as missing for a required member, while the optional member below simply reads as
  // absent.
  EXPECT_THAT(ReadDated("null"), IsError(json::ErrMissing));
  auto absent = ReadReply<Dated>(R"({"id":1,"result":{"at":"2024-05-01T10:20:30Z","maybe":null}})", "status");
  ASSERT_TRUE(absent.has_value());
  EXPECT_FALSE(absent->maybe.has_value());
}

// ---- integers and ids ---------------------------------------------------------------

struct Counted {
  int64_t n = 0;
  static constexpr auto kJsonFields = std::make_tuple(json::Field("n", &Counted::n, json::kRequired));
};

TEST(Integers, OnlyWholeNumbersThatFit) {
  // The last two are the limits of int64_t. Reading them through a double would lose digits, which
  // the comparison of the printed number would show.
  for (const char* good : {"7", "-7", "0", "9223372036854775807", "-9223372036854775808"}) {
    SCOPED_TRACE(good);
    auto r = ReadReply<Counted>(std::string(R"({"result":{"n":)") + good + "}}", "m");
    ASSERT_TRUE(r.has_value()) << r.error().Message();
    EXPECT_EQ(std::to_string(r->n), good);
  }
  // The written form decides and not the value: 7.0 and 1e2 are whole numbers and are still
  // refused. The two long ones lie one past either limit.
  for (const char* bad : {"7.0", "1e2", "7.5", "9223372036854775808", "-9223372036854775809", "\"7\"", "true"}) {
    SCOPED_TRACE(bad);
    auto r = ReadReply<Counted>(std::string(R"({"result":{"n":)") + bad + "}}", "m");
    EXPECT_THAT(r, IsError(json::ErrType));
    EXPECT_TRUE(r.error().Message().ends_with(" at result.n")) << r.error().Message();
  }
}

TEST(Ids, AnswerID) {
  EXPECT_EQ(AnswerID(R"({"id":7})"), 7);
  // The id is taken from the top level, so the 3 inside the result is passed over even though it
  // comes first.
  EXPECT_EQ(AnswerID(R"({"jsonrpc":"2.0","result":{"id":3},"id":7})"), 7);
  // No id comes back for an id that is null, text or a fraction, for a key in other letters, for
  // something that is not an object, or for a line cut off before its closing brace.
  for (const char* none :
       {R"({"id":null})", "{}", R"({"id":"7"})", R"({"ID":3})", R"({"id":7.5})", "not json", "[7]", R"({"id":7)"}) {
    EXPECT_EQ(AnswerID(none), std::nullopt) << none;
  }
}

// ---- requests -----------------------------------------------------------------------

struct ImportPathParams {
  std::string path;
  static constexpr auto kJsonFields = std::make_tuple(json::Field("path", &ImportPathParams::path));
};

TEST(Request, PrerequisitesBytes) {
  std::string line;
  ASSERT_THAT(WriteRequestLine(line, 1, "prerequisites", NoParams{}), IsOk());
  // A method without parameters still sends an empty params object, and the line ends in a single
  // newline.
  EXPECT_EQ(line, "{\"jsonrpc\":\"2.0\",\"id\":1,\"method\":\"prerequisites\",\"params\":{}}\n");
}

std::string Hex(std::string_view s) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  // The bytes are taken as unsigned, since a negative char from a non-ASCII letter would index
  // before the table. The byte 0x7a becomes 7 and then a, giving "7a".
  for (unsigned char c : s) {
    out += kHex[c >> 4];
    out += kHex[c & 15];
  }
  return out;
}

TEST(Request, SlashesAndLettersReadBackUnchanged) {
  const std::string path = "/home/zoë/Εξαγωγή/パスワード/a&b<c>.csv";
  std::string line;
  ASSERT_THAT(WriteRequestLine(line, 12, "importFile", ImportPathParams{path}), IsOk());
  EXPECT_EQ(line,
            "{\"jsonrpc\":\"2.0\",\"id\":12,\"method\":\"importFile\",\"params\":{\"path\":"
            "\"\\/home\\/zoë\\/Εξαγωγή\\/パスワード\\/a\\u0026b\\u003cc\\u003e.csv\"}}\n");
  // The newline marks the end of a request, so none may appear earlier in the line.
  EXPECT_EQ(line.find('\n'), line.size() - 1);
  EXPECT_EQ(line.find('\r'), std::string::npos);

  // An independent reader: Python's json gives the same text back.
  ProcessOptions o;
  o.argv = {"/usr/bin/python3", std::string(VN_SOURCE_TESTS) + "/app/pwlink/read_params.py", "path"};
  o.stdin_mode = o.stdout_mode = StdioMode::Pipe;
  auto p = Process::Start(o);
  ASSERT_TRUE(p.has_value()) << p.error().Message();
  ASSERT_THAT(p->WriteAll(line), IsOk());
  // Gives the script its end of input before its output is awaited, so that neither side waits on
  // the other.
  p->CloseStdin();
  auto out = p->ReadAllStdout(std::chrono::seconds(60));
  ASSERT_TRUE(out.has_value()) << out.error().Message();
  // The script prints hex digits so that the bytes can be compared exactly, whatever encoding
  // Python uses for its standard output.
  EXPECT_EQ(*out, Hex(path) + "\n");
  auto status = p->Wait(std::chrono::seconds(60));
  ASSERT_TRUE(status.has_value());
  EXPECT_TRUE(status->Success());
}

TEST(Request, TextThatIsNotUTF8IsRefused) {
  // A byte that never occurs in UTF-8, a lead byte without its continuation, and a surrogate
  // encoded as three bytes. They are refused outright and not replaced.
  for (const std::string& bad : {std::string("/tmp/\xff.csv"), std::string("\xc3"), std::string("a\xed\xa0\x80")}) {
    std::string line;
    EXPECT_THAT(WriteRequestLine(line, 3, "importFile", ImportPathParams{bad}), IsError(json::ErrUnsupported));
  }
  // In a method name too.
  std::string line;
  EXPECT_THAT(WriteRequestLine(line, 3, "x\xfe", NoParams{}), IsError(json::ErrUnsupported));
}

}  // namespace
}  // namespace vn::app
