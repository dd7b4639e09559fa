/*
 * Pins down the line protocol spoken with the core program, in both directions. RequestLine is
 * compared byte for byte with the expected JSON. Answers go through ReadAnswer, and the Answer
 * helper reduces what comes back to an Outcome: a result, an error turned into a CoreError, a
 * decoder error, or nothing. AnswerID is tested apart, since it has to find the id even where the
 * rest of the answer would not decode. The last tests cover the mapping between error kinds and
 * their texts, and how a CoreError behaves inside a general Error.
 */
#include "coreclient/messages.h"
#include "support/error_matchers.h"

#include <gtest/gtest.h>

namespace vn::app {
namespace {

using vn::testing::IsError;

using Kind = CoreError::Kind;

// Parameters made up for these tests, with one plain and one optional field to show how each is
// written.
struct PathParams {
  std::string path;
  std::optional<bool> confirm;
  // The encoder takes names and order from this tuple. An unset confirm is left out because of
  // kOmitEmpty, while path has no such option and is written even when empty.
  static constexpr auto kJsonFields = std::make_tuple(json::Field("path", &PathParams::path),
                                                      json::Field("confirm", &PathParams::confirm, json::kOmitEmpty));
};

TEST(RequestTest, ExactLine) {
  // A method without parameters still sends an empty object, not null and not a missing member.
  // The closing line feed belongs to the request, as it marks where the line ends.
  EXPECT_EQ(RequestLine(1, "status", NoParams{}).value(),
            "{\"jsonrpc\":\"2.0\",\"id\":1,\"method\":\"status\",\"params\":{}}\n");

  // Line feeds inside texts are escaped, so the request stays one line; ids use all 64 bits.
  EXPECT_EQ(RequestLine(INT64_MAX, "setSafariPath", PathParams{.path = "/a\nb"}).value(),
            "{\"jsonrpc\":\"2.0\",\"id\":9223372036854775807,\"method\":\"setSafariPath\",\"params\":{\"path\":\"/"
            "a\\nb\"}}\n");
  // The empty path stays and the confirm that is set appears, whereas the request above, with
  // confirm unset, has no such member.
  EXPECT_EQ(RequestLine(2, "sync", PathParams{.path = "", .confirm = true}).value(),
            "{\"jsonrpc\":\"2.0\",\"id\":2,\"method\":\"sync\",\"params\":{\"path\":\"\",\"confirm\":true}}\n");
}

// What one answer line gives: a result, a CoreError, or the decoder's error.
struct Outcome {
  // Holds the address of the sentinel, so two outcomes agree only if they name the very same one.
  const Sentinel* decode_error = nullptr;  // the decoding failed with this identity
  std::optional<Kind> kind;                // an error answer of this kind
  std::string message;                     // and this message
  bool result = false;                     // a result was read
};

// Reads one line as an answer with result type R and flattens it, so that answers of different
// types fit one table. An Outcome left at its defaults means that the line decoded but held
// neither an error nor a result.
template <class R>
Outcome Answer(std::string_view line) {
  Outcome o;
  auto env = ReadAnswer<R>(line);
  if (!env) {
    // The first sentinel that matches replaces this value. It stays when none does, so
    // decode_error is set for any failed decoding.
    o.decode_error = &json::ErrSyntax;
    for (const Sentinel* s : {&json::ErrMissing, &json::ErrRange, &json::ErrType, &json::ErrSyntax}) {
      if (Is(env.error(), *s)) {
        o.decode_error = s;
        break;
      }
    }
    return o;
  }
  // Checked before the result, so an answer that carries both counts as an error, as the "Both."
  // case expects.
  if (env->error) {
    CoreError e = CoreError::FromErrorObject(*env->error);
    o.kind = e.kind;
    o.message = e.message;
    return o;
  }
  // Records only that a result is there, not what it says: {"ok":false} counts just like
  // {"ok":true}, while null counts as absent.
  o.result = env->result.has_value();
  return o;
}

TEST(AnswerTest, Variants) {
  struct Case {
    const char* line;
    Outcome want;
    // A plain function pointer picks the result type for each case. Cases that name none read an
    // OKResult, and the last three read a JSONValue.
    Outcome (*read)(std::string_view) = Answer<OKResult>;
  };
  const Outcome ok{.result = true};
  const Outcome empty{};
  auto err = [](Kind k, std::string m) { return Outcome{.kind = k, .message = std::move(m)}; };
  auto bad = [](const Sentinel& s) { return Outcome{.decode_error = &s}; };
  // A kind that is absent, null or not in the list still gives a usable error: "cosmic-rays"
  // becomes Unknown and the message is kept. A kind of the wrong JSON type, such as 5, makes the
  // whole answer fail instead. So does an error object without its code or message, even beside a
  // good result.
  const Case cases[] = {
      {R"({"jsonrpc":"2.0","id":1,"result":{"ok":true}})", ok},
      {R"({"result":{"ok":false,"left":true},"extra":[1]})", ok},
      {R"({"id":1,"error":{"code":-32000,"message":"Locked.","data":{"kind":"locked"}}})",
       err(Kind::Locked, "Locked.")},
      {R"({"id":1,"error":{"code":-32000,"message":"Busy.","data":{"kind":"icloud-busy"}}})",
       err(Kind::ICloudBusy, "Busy.")},
      {R"({"id":1,"error":{"code":-32000,"message":"M.","data":{"kind":"transport"}}})", err(Kind::Transport, "M.")},
      {R"({"error":{"code":-32000,"message":"No data."}})", err(Kind::Unknown, "No data.")},
      {R"({"error":{"code":-32000,"message":"Data null.","data":null}})", err(Kind::Unknown, "Data null.")},
      {R"({"error":{"code":-32000,"message":"Data empty.","data":{}}})", err(Kind::Unknown, "Data empty.")},
      {R"({"error":{"code":-32000,"message":"Kind null.","data":{"kind":null}}})", err(Kind::Unknown, "Kind null.")},
      {R"({"error":{"code":-32000,"message":"Capitals.","data":{"kind":"Locked"}}})", err(Kind::Unknown, "Capitals.")},
      {R"({"error":{"code":-32000,"message":"Empty kind.","data":{"kind":""}}})", err(Kind::Unknown, "Empty kind.")},
      {R"({"error":{"code":-32000,"message":"Other kind.","data":{"kind":"cosmic-rays"}}})",
       err(Kind::Unknown, "Other kind.")},
      {R"({"jsonrpc":"2.0","id":1,"error":{"code":-32601,"message":"method not found"}})",
       err(Kind::Unknown, "method not found")},
      {R"({"error":{"code":7,"message":"","data":{"kind":"limit","more":1}}})", err(Kind::Limit, "")},
      // error wins over result
      {R"({"result":{"ok":true},"error":{"code":-32000,"message":"Both.","data":{"kind":"server"}}})",
       err(Kind::Server, "Both.")},
      // a null result, or none, is absent
      {R"({"id":1,"result":null})", empty},
      {R"({"id":1})", empty},
      {R"({"error":null,"result":null})", empty},
      // the decoder's errors
      {R"({"error":{"code":-32000,"message":"Kind a number.","data":{"kind":5}}})", bad(json::ErrType)},
      {R"({"error":{"code":-32000,"message":"Data text.","data":"locked"}})", bad(json::ErrType)},
      {R"({"error":{"message":"No code.","data":{"kind":"locked"}}})", bad(json::ErrMissing)},
      {R"({"error":{"code":-32000,"data":{"kind":"locked"}}})", bad(json::ErrMissing)},
      {R"({"error":{"code":null,"message":"Null code."}})", bad(json::ErrMissing)},
      {R"({"error":{"code":1.5,"message":"Code 1.5."}})", bad(json::ErrRange)},
      {R"({"error":{"code":"-32000","message":"Code text."}})", bad(json::ErrType)},
      {R"({"error":"failed"})", bad(json::ErrType)},
      {R"({"result":{"ok":"yes"}})", bad(json::ErrType)},
      {R"({"result":{"fine":true}})", bad(json::ErrMissing)},
      {R"({"result":{"ok":true},"error":{"code":-32000}})", bad(json::ErrMissing)},
      {R"({"Result":{"ok":true}})", empty},  // names are exact: not a result
      {R"([{"result":{"ok":true}}])", bad(json::ErrType)},
      {"null", bad(json::ErrType)},
      {R"("result")", bad(json::ErrType)},
      {R"({"result":{"ok":true}} {})", bad(json::ErrSyntax)},
      {R"({"result":{"ok":true})", bad(json::ErrSyntax)},
      {"", bad(json::ErrSyntax)},
      {"\xff\xfe{}", bad(json::ErrSyntax)},
      {"{\"result\":{\"ok\":true}}\r", ok},  // a carriage return is white space after the object
      // JSONValue results: any value but null
      {R"({"result":{}})", ok, Answer<JSONValue>},
      {R"({"result":false})", ok, Answer<JSONValue>},
      {R"({"result":null})", empty, Answer<JSONValue>},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    Outcome got = c.read(c.line);
    EXPECT_EQ(got.decode_error, c.want.decode_error);
    EXPECT_EQ(got.kind, c.want.kind);
    EXPECT_EQ(got.message, c.want.message);
    EXPECT_EQ(got.result, c.want.result);
  }
}

TEST(AnswerTest, ResultIsReadIntoItsRecord) {
  auto env =
      ReadAnswer<SafariPathResult>(R"({"jsonrpc":"2.0","id":3,"result":{"ok":true,"readable":true,"iCloud":false}})");
  ASSERT_TRUE(env);
  ASSERT_TRUE(env->result);
  EXPECT_TRUE(env->result->readable);
  // Here thisDevice is the number 1, which is not accepted as a boolean.
  auto bad = ReadAnswer<DevicesResult>(R"({"result":{"devices":[{"name":"a","thisDevice":1}]}})");
  ASSERT_FALSE(bad);
  // As finds the concrete error behind the general one, or gives null, which has to be ruled out
  // before the path is read.
  const auto* d = As<json::DecodeError>(bad.error());
  ASSERT_NE(d, nullptr);
  // The path runs from the top of the answer, with list positions counted from zero, so it points
  // at the exact member that failed.
  EXPECT_EQ(d->path, "result.devices[0].thisDevice");
}

TEST(AnswerTest, MatchingID) {
  struct Case {
    const char* line;
    std::optional<int64_t> want;
  };
  // The id must be an integer that fits in 64 signed bits: 9223372036854775807 is read, one more
  // is not, and neither "1" nor 1.0 is converted. The object must also be complete, since {"id":1
  // without its brace gives nothing although the id has already gone by.
  const Case cases[] = {
      {R"({"id":1,"result":{}})", 1},
      {R"({"result":{},"id":9223372036854775807})", INT64_MAX},
      {R"({"id":-4})", -4},
      {R"({"id":1,"error":"anything","result":[[[]]]})", 1},  // only the id is read
      {R"({"result":{}})", std::nullopt},
      {R"({"id":null,"error":{"code":-32700,"message":"parse error"}})", std::nullopt},
      {R"({"id":"1"})", std::nullopt},
      {R"({"id":1.0})", std::nullopt},
      {R"({"id":9223372036854775808})", std::nullopt},
      {R"({"ID":1})", std::nullopt},
      {R"([{"id":1}])", std::nullopt},
      {"not json", std::nullopt},
      {R"({"id":1)", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(AnswerID(c.line), c.want) << c.line;
}

TEST(CoreErrorTest, KindsAndRawValues) {
  // Rows must follow the order of the enum, because the loop compares each kind's number with its
  // index.
  const std::pair<Kind, const char*> table[] = {
      {Kind::NoAccess, "no-access"},     {Kind::NoAccount, "no-account"}, {Kind::Locked, "locked"},
      {Kind::Network, "network"},        {Kind::Conflict, "conflict"},    {Kind::Format, "format"},
      {Kind::Server, "server"},          {Kind::Removed, "removed"},      {Kind::Rejected, "rejected"},
      {Kind::ICloudBusy, "icloud-busy"}, {Kind::Limit, "limit"},          {Kind::Deleted, "deleted"},
      {Kind::Transport, "transport"},    {Kind::Unknown, "unknown"},
  };
  // Stops the build when a kind is added without a row here, so no kind can go untested.
  static_assert(std::size(table) == CoreError::kKinds);
  for (size_t i = 0; i < std::size(table); i++) {
    auto [kind, raw] = table[i];
    EXPECT_EQ(static_cast<size_t>(kind), i) << raw;  // declaration order
    EXPECT_EQ(CoreError::RawValue(kind), raw);
    EXPECT_EQ(CoreError::KindFromRaw(raw), kind) << raw;
  }
  // Raw values match exactly: no trimming, no change of case, no other separators.
  for (const char* raw : {"no_access", "noAccess", "NoAccess", "icloudBusy", "icloud_busy", "locked ", " locked",
                          "LOCKED", "", "no-access\n", "unknown-kind"}) {
    EXPECT_EQ(CoreError::KindFromRaw(raw), std::nullopt) << '"' << raw << '"';
  }
  // The length is given because a plain C string would end at the zero byte and look like
  // "locked". All 7 bytes are compared, so nothing matches.
  EXPECT_EQ(CoreError::KindFromRaw(std::string_view("locked\0", 7)), std::nullopt);
}

TEST(CoreErrorTest, IsAnErrorValue) {
  Error err = MakeCoreError(Kind::NoAccount, "This Mac isn't set up with a Vantrel account yet.");
  EXPECT_EQ(err.Message(), "This Mac isn't set up with a Vantrel account yet.");
  EXPECT_THAT(err, IsError(ErrCoreNoAccount));
  EXPECT_FALSE(Is(err, ErrCoreUnknown));
  // Through wrapping, as callers may add context.
  Error wrapped = Errorf("starting up: %w", err);
  // The %w keeps the original error inside the new one, so both its identity and its CoreError can
  // still be found.
  EXPECT_THAT(wrapped, IsError(ErrCoreNoAccount));
  const CoreError* ce = As<CoreError>(wrapped);
  ASSERT_NE(ce, nullptr);
  EXPECT_EQ(ce->kind, Kind::NoAccount);
  // Casting the index reaches every kind because the values run from 0 without gaps, as the table
  // test above confirms.
  for (size_t i = 0; i < CoreError::kKinds; i++) {
    auto k = static_cast<Kind>(i);
    EXPECT_THAT(MakeCoreError(k, "m"), IsError(CoreError::SentinelOf(k)));
  }

  // Equality takes both parts: the same kind with another message differs, and so does the same
  // message with another kind.
  EXPECT_EQ(CoreError(Kind::Locked, "a"), CoreError(Kind::Locked, "a"));
  EXPECT_FALSE(CoreError(Kind::Locked, "a") == CoreError(Kind::Locked, "b"));
  EXPECT_FALSE(CoreError(Kind::Locked, "a") == CoreError(Kind::Unknown, "a"));
}

}  // namespace
}  // namespace vn::app
