/*
 * Checks the JSON records exchanged with the core: what ReadRecord accepts, how WriteRecord spells
 * a record, and how records compare and hash. JSONValue, which carries arbitrary JSON inside a
 * record, is tested for its cases, its equality and the exact text it writes back. The last tests
 * turn a device's lastSeen text into a phrase against a clock they set themselves. Much of this is
 * table driven, with one row for each input and its expected result or error.
 */
#include "coreclient/records.h"

#include <gtest/gtest.h>

#include <unordered_set>

#include "app/coreclient/helpers.h"
#include "base/clock.h"
#include "support/error_matchers.h"

namespace vn::app {
namespace {

using vn::testing::IsError;
using vn::testing::IsOk;

using testing::At;

// A bare member without outer braces, to be spliced into a larger object. The bookmark count of 7
// is checked again in ReadsWhatWasSentAndNoDefaults.
constexpr std::string_view kSafari =
    R"("safari":{"path":"/Users/a/Library/Safari","readable":true,"iCloud":false,"bookmarks":7})";

// Builds a status with its required members. The extra text must be empty or begin with a comma:
// ,"pending":0 lands between the safari object and the closing brace.
std::string Status(std::string_view extra) {
  return std::string(R"({"account":true,"unlocked":true,)") + std::string(kSafari) + std::string(extra) + "}";
}

// Drops the value and keeps the error, so that readers of different record types share one
// signature and fit in one table column. A default Error stands for success.
template <class R>
Error ReadAs(std::string_view json) {
  auto r = ReadRecord<R>(json);
  return r ? Error() : r.error();
}

// Answers that read, and answers that fail with the member and place named.
TEST(RecordsTest, AnswerVariants) {
  struct Case {
    const char* name;
    std::string json;
    Error (*read)(std::string_view);
    const Sentinel* want;  // null: reads
    // Left empty when the fault lies in the answer as a whole, such as a wrong outermost type or
    // broken syntax.
    std::string path;      // the member the error names
  };
  // Has neither "pending" nor "replace" and still has to read, so both are optional in SyncResult.
  const std::string syncConfirm =
      R"({"status":"confirm","deletes":60,"bookmarks":0,"changedSafari":0,"changedCloud":0,"triggerSafari":false,"conflicts":0})";
  // Null is judged by the member it stands for. A required "safari" or "devices" set to null
  // counts as missing, an optional "lastResult" reads as absent, and "device" takes null as a
  // value, though leaving it out is an error. Names match by exact case. Paths join members with
  // dots and count elements from zero, so the fourth device is devices[3]. A number that does not
  // fit int64, by size or by a fraction, is a range error and not a type error:
  // 9223372036854775807 reads, one more does not.
  const Case cases[] = {
      {"status without passwords", Status(""), ReadAs<CoreStatus>, nullptr, ""},
      {"status without safari", R"({"account":true,"unlocked":true})", ReadAs<CoreStatus>, &json::ErrMissing, "safari"},
      {"safari without bookmarks",
       R"({"account":true,"unlocked":true,"safari":{"path":"/x","readable":true,"iCloud":false}})", ReadAs<CoreStatus>,
       &json::ErrMissing, "safari.bookmarks"},
      {"safari null", R"({"account":true,"unlocked":true,"safari":null})", ReadAs<CoreStatus>, &json::ErrMissing,
       "safari"},
      {"lastResult null", Status(R"(,"lastResult":null,"lastSync":null,"pending":null)"), ReadAs<CoreStatus>, nullptr,
       ""},
      {"lastResult faulty", Status(R"(,"lastResult":{"status":"ok"})"), ReadAs<CoreStatus>, &json::ErrMissing,
       "lastResult.bookmarks"},
      {"iCloud in other case",
       R"({"account":true,"unlocked":true,"safari":{"path":"/x","readable":true,"icloud":false,"bookmarks":1}})",
       ReadAs<CoreStatus>, &json::ErrMissing, "safari.iCloud"},
      {"account in other case", R"({"Account":true,"unlocked":true,)" + std::string(kSafari) + "}", ReadAs<CoreStatus>,
       &json::ErrMissing, "account"},
      {"boolean as number", Status(R"(,"passwords":1)"), ReadAs<CoreStatus>, &json::ErrType, "passwords"},
      {"boolean as text", R"({"account":"true","unlocked":true,)" + std::string(kSafari) + "}", ReadAs<CoreStatus>,
       &json::ErrType, "account"},
      {"text as number", Status(R"(,"lastSync":20260101)"), ReadAs<CoreStatus>, &json::ErrType, "lastSync"},
      {"integer beyond int64", Status(R"(,"pending":9223372036854775808)"), ReadAs<CoreStatus>, &json::ErrRange,
       "pending"},
      {"integer with a fraction", Status(R"(,"pending":1.5)"), ReadAs<CoreStatus>, &json::ErrRange, "pending"},
      {"largest int64", Status(R"(,"pending":9223372036854775807)"), ReadAs<CoreStatus>, nullptr, ""},
      {"sync asks to confirm", syncConfirm, ReadAs<SyncResult>, nullptr, ""},
      {"forget carries left", R"({"left":false,"ok":true})", ReadAs<OKResult>, nullptr, ""},
      {"ok missing", R"({"left":true})", ReadAs<OKResult>, &json::ErrMissing, "ok"},
      {"device null", R"({"device":null})", ReadAs<DeviceResult>, nullptr, ""},
      {"device missing", R"({"identity":{}})", ReadAs<DeviceResult>, &json::ErrMissing, "device"},
      {"devices empty", R"({"devices":[]})", ReadAs<DevicesResult>, nullptr, ""},
      {"devices null", R"({"devices":null})", ReadAs<DevicesResult>, &json::ErrMissing, "devices"},
      {"fourth device faulty",
       R"({"devices":[{"name":"a","thisDevice":true},{"name":"b","thisDevice":false},{"name":"c","thisDevice":false},{"name":"d","thisDevice":"no"}]})",
       ReadAs<DevicesResult>, &json::ErrType, "devices[3].thisDevice"},
      {"words missing", R"({"kit":"vantrel:v1:AAAA"})", ReadAs<NewSecret>, &json::ErrMissing, "words"},
      {"word not text", R"({"words":["a",2]})", ReadAs<NewSecret>, &json::ErrType, "words[1]"},
      {"path result", R"({"ok":true,"readable":false,"iCloud":true})", ReadAs<SafariPathResult>, nullptr, ""},
      {"version number", R"({"version":12})", ReadAs<VersionResult>, &json::ErrType, "version"},
      {"result an array", R"([{"version":"1"}])", ReadAs<VersionResult>, &json::ErrType, ""},
      {"result null", "null", ReadAs<VersionResult>, &json::ErrType, ""},
      {"not JSON", R"({"version":)", ReadAs<VersionResult>, &json::ErrSyntax, ""},
      {"any value", "[1,2]", ReadAs<JSONValue>, nullptr, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Error err = c.read(c.json);
    if (c.want == nullptr) {
      EXPECT_THAT(err, IsOk());
      continue;
    }
    EXPECT_THAT(err, IsError(*c.want)) << err.Message();
    // An error without a DecodeError inside carries no path, so such a row passes only if it
    // expects none. A row that names a member therefore cannot pass on an error that fails to name
    // it.
    if (const auto* d = As<json::DecodeError>(err))
      EXPECT_EQ(d->path, c.path);
    else
      EXPECT_EQ("", c.path) << err.Message();
  }
}

TEST(RecordsTest, ReadsWhatWasSentAndNoDefaults) {
  // A null optional, a zero and an unknown member in one answer: the first reads as absent, the
  // second as present, and the third is passed over without an error.
  auto st = ReadRecord<CoreStatus>(Status(R"(,"lastResult":null,"pending":0,"unknownMember":{"x":1})"));
  ASSERT_TRUE(st) << st.error().Message();
  EXPECT_FALSE(st->passwords.has_value());
  EXPECT_FALSE(st->lastResult.has_value());
  EXPECT_FALSE(st->lastSync.has_value());
  // Compared as an optional, so that a zero that was sent is told apart from a member that was
  // not.
  EXPECT_EQ(st->pending, std::optional<int64_t>(0));
  EXPECT_EQ(st->safari.bookmarks, 7);

  auto sync = ReadRecord<SyncResult>(
      R"({"status":"confirm","deletes":60,"bookmarks":0,"changedSafari":0,"changedCloud":0,"triggerSafari":false,"conflicts":0})");
  ASSERT_TRUE(sync);
  EXPECT_EQ(sync->status, "confirm");
  EXPECT_EQ(sync->deletes, std::optional<int64_t>(60));
  EXPECT_FALSE(sync->replace.has_value());

  auto dev = ReadRecord<DeviceResult>(R"({"device":null})");
  ASSERT_TRUE(dev);
  // The member is a JSONValue and not an optional, so null shows up as a case of the value.
  EXPECT_EQ(dev->device.kind(), JSONValue::Case::Null);

  auto list = ReadRecord<DevicesResult>(R"({"devices":[]})");
  ASSERT_TRUE(list);
  EXPECT_TRUE(list->devices.empty());
}

// A record built member by member (as the demo core builds them) writes under the answer's keys,
// unset members left out, and reads back equal.
TEST(RecordsTest, BuildWriteAndReadBack) {
  CoreStatus st;
  st.account = true;
  st.unlocked = false;
  st.safari.path = "/Users/a/Library/Safari";
  st.safari.readable = true;
  st.safari.iCloud = true;
  st.safari.bookmarks = 12;
  st.safari.iCloudState = "ok";
  st.lastSync = "2026-01-02T03:04:05.5Z";
  // Leaves out some members on purpose. The required changedCloud, triggerSafari and conflicts
  // still appear in the text as 0, false and 0, while the unset optional deletes does not. The
  // optional pending is written because it was set, even though it is 0.
  st.lastResult = SyncResult{.status = "ok", .bookmarks = 12, .changedSafari = 1, .pending = 0};
  st.passwords = false;
  auto text = WriteRecord(st);
  ASSERT_TRUE(text);
  // Compares the whole text, so the order of keys and the absence of spaces are checked along with
  // the values.
  EXPECT_EQ(
      *text,
      R"({"account":true,"unlocked":false,"safari":{"path":"/Users/a/Library/Safari","readable":true,"iCloud":true,)"
      R"("bookmarks":12,"iCloudState":"ok"},"lastSync":"2026-01-02T03:04:05.5Z","lastResult":{"status":"ok",)"
      R"("bookmarks":12,"changedSafari":1,"changedCloud":0,"triggerSafari":false,"conflicts":0,"pending":0},)"
      R"("passwords":false})");
  auto back = ReadRecord<CoreStatus>(*text);
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, st);

  // Untouched records still write their required members: an empty list becomes [] and an unset
  // JSONValue becomes null, neither being left out.
  EXPECT_EQ(WriteRecord(NewSecret{}).value(), R"({"words":[]})");
  EXPECT_EQ(WriteRecord(DevicesResult{}).value(), R"({"devices":[]})");
  EXPECT_EQ(WriteRecord(DeviceResult{}).value(), R"({"device":null})");
  EXPECT_EQ(WriteRecord(FinishTurnOnResult{.ok = true}).value(), R"({"ok":true})");
}

TEST(RecordsTest, EqualityAndHashing) {
  SafariInfo a{.path = "/p", .readable = true, .iCloud = false, .bookmarks = 3};
  SafariInfo b = a;
  EXPECT_EQ(a, b);
  b.off = false;  // absent and present-false differ
  EXPECT_NE(a, b);

  // Devices: each row's identity is the whole record; an absent optional is apart from any
  // present text, the empty one included.
  const Device rows[] = {
      {.name = "Mac", .thisDevice = true},
      {.name = "Mac", .thisDevice = false},
      {.name = "Mac", .thisDevice = false, .added = ""},
      {.name = "Mac", .thisDevice = false, .lastSeen = ""},
      {.name = "Mac", .thisDevice = false, .added = "2026-01-01T00:00:00Z"},
      {.name = "Mac", .thisDevice = false, .added = "2026-01-01T00:00:00Z", .lastSeen = "2026-01-02T00:00:00Z"},
      {.name = "Mac", .thisDevice = false, .added = "2026-01-02T00:00:00Z", .lastSeen = "2026-01-01T00:00:00Z"},
  };
  // The set keeps one of each group of equal rows, so its size matches the table only if all rows
  // differ from one another.
  std::unordered_set<Device> set(std::begin(rows), std::end(rows));
  EXPECT_EQ(set.size(), std::size(rows));
  std::unordered_set<size_t> hashes;
  for (const Device& d : rows) {
    EXPECT_EQ(set.count(d), 1u);
    Device copy = d;
    // Equal records must hash alike, or a lookup in an unordered container could miss them.
    EXPECT_EQ(std::hash<Device>{}(copy), std::hash<Device>{}(d));
    hashes.insert(std::hash<Device>{}(d));
  }
  // Stricter than a hash has to be, since unequal records may share one. The last two rows hold
  // the same two times in swapped members, so a hash that ignored which member a text came from
  // would fail here. A change to the hash that makes two of these rows collide fails the test even
  // if equality is still right.
  EXPECT_EQ(hashes.size(), std::size(rows));
}

// ---- JSONValue ----------------------------------------------------------------

TEST(JSONValueTest, CasesOfWhatIsRead) {
  struct Case {
    const char* json;
    JSONValue::Case want;
  };
  const Case cases[] = {
      {"null", JSONValue::Case::Null},     {"true", JSONValue::Case::Bool},     {"1", JSONValue::Case::Number},
      {"-0.5e3", JSONValue::Case::Number}, {R"("1")", JSONValue::Case::String}, {"[1]", JSONValue::Case::Array},
      {"{}", JSONValue::Case::Object},
  };
  for (const Case& c : cases) {
    auto v = JSONValue::Parse(c.json);
    ASSERT_TRUE(v) << c.json;
    EXPECT_EQ(v->kind(), c.want) << c.json;
  }
  auto one = JSONValue::Parse("1").value();
  EXPECT_EQ(one.AsNumber(), 1.0);
  // A parsed number and one built from a double are the same value, although only the first came
  // from text.
  EXPECT_EQ(one, JSONValue::Number(1.0));
  auto arr = JSONValue::Parse(R"([2,"x",null])").value();
  ASSERT_EQ(arr.kind(), JSONValue::Case::Array);
  auto items = arr.Items();
  ASSERT_EQ(items.size(), 3u);
  EXPECT_EQ(items[0], JSONValue::Number(2));
  EXPECT_EQ(items[1], JSONValue::String("x"));
  // A default-built JSONValue is null, which is how null is spelled throughout these tests.
  EXPECT_EQ(items[2], JSONValue());
  EXPECT_THAT(JSONValue::Parse("{").error(), IsError(json::ErrSyntax));
}

// The device identity goes back to vantrel-core unchanged: numbers beyond a double's exact
// range keep every digit.
TEST(JSONValueTest, IdentityKeepsEveryDigit) {
  const std::string identity =
      R"({"Account":"abcdefghijklmnopqrstuvwxyz234567","Keys":{"sign":"AAEC","kem":"AwQF"},)"
      R"("Collections":["bookmarks","meta","vault"],"Big":9007199254740993,"Max":9223372036854775807,)"
      R"("Small":-9223372036854775808,"Float":0.1000000000000000055511151231257827,"Exp":1E+400})";
  // 1E+400 is beyond a double: not JSON we accept.
  EXPECT_THAT(JSONValue::Parse(identity).error(), IsError(json::ErrSyntax));
  // Cuts the text just before the "Exp" member and closes the object again, leaving the part that
  // must survive.
  const std::string kept = identity.substr(0, identity.find(R"(,"Exp")")) + "}";
  auto v = ReadRecord<DeviceResult>(R"({"device":)" + kept + "}");
  ASSERT_TRUE(v) << v.error().Message();
  // The exact text comes back, including the long fraction of "Float" and the order of members, so
  // numbers cannot have passed through a double on the way.
  EXPECT_EQ(v->device.Encode().value(), kept);
  EXPECT_EQ(WriteRecord(*v).value(), R"({"device":)" + kept + "}");
  EXPECT_EQ(v->device.Member("Big")->NumberText(), "9007199254740993");
  // Compared as doubles, as any JSON reader would: 2^53 + 1 is 2^53 there.
  EXPECT_EQ(*v->device.Member("Big"), JSONValue::NumberLiteral("9007199254740992").value());

  // What the application reads of it: whether Collections holds "vault".
  auto cols = v->device.Member("Collections");
  ASSERT_TRUE(cols);
  auto items = cols->Items();
  EXPECT_NE(std::find(items.begin(), items.end(), JSONValue::String("vault")), items.end());
}

TEST(JSONValueTest, Equality) {
  // One value of each case: equal only to itself.
  const JSONValue each[] = {
      JSONValue::Bool(true),
      JSONValue::Number(1),
      JSONValue::String("1"),
      JSONValue::Array({JSONValue::Number(1)}),
      JSONValue::Object({{"1", JSONValue::Number(1)}}),
      JSONValue(),
  };
  for (size_t i = 0; i < std::size(each); i++) {
    for (size_t j = 0; j < std::size(each); j++) EXPECT_EQ(each[i] == each[j], i == j) << i << " " << j;
  }
  struct Pair {
    const char* a;
    const char* b;
    bool equal;
  };
  // Objects compare by members whatever their order, arrays element by element in order, and
  // numbers by value, so 100 equals 1e2. A member set to null is not the same as no member.
  // Strings compare after their escapes are decoded.
  const Pair pairs[] = {
      {R"({"a":1,"b":[true,null]})", R"({"b":[true,null],"a":1})", true},  // member order
      {R"({"a":1,"a":2})", R"({"a":2})", true},                            // the last of a repeated key
      {R"({"a":1})", R"({"a":1,"b":1})", false},
      {R"({"a":1,"b":1})", R"({"a":1,"c":1})", false},
      {R"({"a":null})", "{}", false},
      {"[1,2]", "[2,1]", false},
      {"[1,2]", "[1,2,3]", false},
      {"1", "1.0", true},
      {"100", "1e2", true},
      {"0", "-0", true},
      {"0.1", "0.10000000000000001", true},
      {R"("é")", R"("\u00e9")", true},
      {"false", "0", false},
      {R"("")", "null", false},
  };
  for (const Pair& p : pairs) {
    auto a = JSONValue::Parse(p.a).value();
    auto b = JSONValue::Parse(p.b).value();
    EXPECT_EQ(a == b, p.equal) << p.a << " vs " << p.b;
    // Asked both ways round because a comparison that walks the members of one side alone would
    // find {"a":1} inside {"a":1,"b":1} and call them equal.
    EXPECT_EQ(b == a, p.equal) << p.b << " vs " << p.a;
  }
  // NaN differs even from itself, as floating-point rules have it, so such a value cannot be found
  // again by equality. JSON has no spelling for it, hence the error on writing.
  const JSONValue nan = JSONValue::Number(std::numeric_limits<double>::quiet_NaN());
  EXPECT_FALSE(nan == nan);
  EXPECT_THAT(nan.Encode().error(), IsError(json::ErrUnsupported));
}

TEST(JSONValueTest, BuildsAndWritesCompactly) {
  // "n" is given twice. The later value wins and takes the later place, so 0.5 vanishes and "n":2
  // comes last in the text.
  JSONValue v = JSONValue::Object({
      {"Account", JSONValue::String("acct")},
      {"Collections", JSONValue::Array({JSONValue::String("bookmarks"), JSONValue::String("vault")})},
      {"n", JSONValue::Number(0.5)},
      {"flag", JSONValue::Bool(false)},
      {"none", JSONValue()},
      {"n", JSONValue::Number(2)},
  });
  EXPECT_EQ(v.Encode().value(),
            R"({"Account":"acct","Collections":["bookmarks","vault"],"flag":false,"none":null,"n":2})");
  // In the C++ literal \\n is the JSON escape \n. It is read as a line feed and has to be written
  // as an escape again, while the spaces around the tokens disappear.
  EXPECT_EQ(JSONValue::Parse(" [ 1 , { \"a\" : \"x\\ny\" } ] ").value().Encode().value(), R"([1,{"a":"x\ny"}])");
  // JSON allows no leading zero, so a literal is held to the grammar and not merely to being
  // convertible to a number.
  EXPECT_THAT(JSONValue::NumberLiteral("01").error(), IsError(json::ErrSyntax));
}

// ---- onlineText -----------------------------------------------------------------

TEST(OnlineTextTest, Phrases) {
  FixedClock clock(At("2026-03-10T12:00:00Z"));
  struct Case {
    const char* name;
    Device d;
    std::optional<std::string> want;
    // Rows that give no locale are checked in English.
    const char* locale = "en";
  };
  // Makes another device, not this one, last seen at the given text, which may be unreadable.
  auto seen = [](const char* t) { return Device{.name = "Mac", .thisDevice = false, .lastSeen = t}; };
  // Ages count back from noon on 10 March. 10:00:01 is 7199 s ago and still gets the last-hour
  // phrase, which holds until a full 7200 s; 10:00:00.5 stays just below, and 11:00 at +01:00 is
  // exactly 10:00 UTC. A future time gets that phrase too. Units are rounded down: 3 days and 1
  // hour give 3 days, 64 days give 2 months. For this device lastSeen does not matter. A text
  // without a zone, or otherwise unreadable, gives no phrase, as if never seen. In German and
  // French the span is translated while "Last online" stays English.
  const Case cases[] = {
      {"this device", {.name = "Mac", .thisDevice = true, .lastSeen = "2020-01-01T00:00:00Z"}, "Online now"},
      {"this device, never seen", {.name = "Mac", .thisDevice = true}, "Online now"},
      {"never seen", {.name = "Mac", .thisDevice = false}, std::nullopt},
      {"7199 s", seen("2026-03-10T10:00:01Z"), "Online in the last hour"},
      {"7200 s", seen("2026-03-10T10:00:00Z"), "Last online 2 hours ago"},
      {"7200 s in an offset", seen("2026-03-10T11:00:00+01:00"), "Last online 2 hours ago"},
      {"fraction", seen("2026-03-10T10:00:00.000Z"), "Last online 2 hours ago"},
      {"just under, with a fraction", seen("2026-03-10T10:00:00.5Z"), "Online in the last hour"},
      {"in the future", seen("2026-03-11T12:00:00Z"), "Online in the last hour"},
      {"no zone", seen("2026-03-10T09:00:00"), std::nullopt},
      {"not a time", seen("yesterday"), std::nullopt},
      {"lower-case t", seen("2026-03-10t09:00:00Z"), std::nullopt},
      {"one day", seen("2026-03-09T12:00:00Z"), "Last online 1 day ago"},
      {"three days", seen("2026-03-07T11:00:00Z"), "Last online 3 days ago"},
      {"two weeks", seen("2026-02-24T12:00:00Z"), "Last online 2 weeks ago"},
      {"two months", seen("2026-01-05T12:00:00Z"), "Last online 2 months ago"},
      {"a year", seen("2025-03-01T12:00:00Z"), "Last online 1 year ago"},
      {"de", seen("2026-03-10T10:00:00Z"), "Last online vor 2 Stunden", "de"},
      {"de, one day", seen("2026-03-09T12:00:00Z"), "Last online vor 1 Tag", "de_DE"},
      {"fr", seen("2026-03-10T10:00:00Z"), "Last online il y a 2 heures", "fr"},
      {"fr, one day", seen("2026-03-09T12:00:00Z"), "Last online il y a 1 jour", "fr_FR"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.d.OnlineText(clock, c.locale), c.want) << c.name;
  }
}

// The text is made anew each time: the same record reads differently as time goes on.
TEST(OnlineTextTest, FollowsTheClock) {
  // Starts at 7199 s after lastSeen, so a single second carries the age over the 7200 s limit.
  FixedClock clock(At("2026-03-10T11:59:59Z"));
  Device d{.name = "Mac", .thisDevice = false, .lastSeen = "2026-03-10T10:00:00Z"};
  EXPECT_EQ(d.OnlineText(clock, "en"), "Online in the last hour");
  clock.Advance(std::chrono::seconds(1));
  EXPECT_EQ(d.OnlineText(clock, "en"), "Last online 2 hours ago");
}

}  // namespace
}  // namespace vn::app
