// The records of the passwords protocol: every reply family under a mutation table (each
// required key dropped and null, each optional key null, each key of the wrong type, each time a
// bad date, [] against an absent list), and the lookups and equalities the screens rely on.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "app/pwlink/helpers.h"
#include "base/json/json.h"
#include "base/time.h"
#include "pwlink/records.h"
#include "pwlink/wire.h"
#include "support/error_matchers.h"

namespace vn::app {
namespace {

using vn::testing::IsError;
using vn::testing::IsOk;

// ---- the mutation harness ----------------------------------------------------------------

enum class Key {
  kRequired,   // missing or null fails
  kOptional,   // null reads as missing
  kDefaulted,  // null and missing read alike (a default stands in)
};
// What a value is beyond its JSON type, which picks the extra edits Mutate makes: kTime gets a
// badly written date, kList gets an empty array unless the key is required, kPlain gets nothing
// more.
enum class Type { kPlain, kTime, kList };

// One line of a mutation table. The path is a borrowed pointer, so its text must outlive the
// Mutate call; literals do, and text built at run time needs an owner, as in
// ImportAndActivityFamily.
struct KeyRow {
  const char* path;  // "docker.found", "rules[0].held.since"
  Key key;
  Type type = Type::kPlain;
};

// The value at `path` ("a.b[0].c", "[1].d"), the object that holds it and its key there.
json::Value* Locate(json::Value& root, std::string_view path, json::Value** parent, std::string* last) {
  // Walks down from the root, eating the path from the left. For "rules[0].held" the steps are the
  // key "rules", the index 0, then the key "held"; the parent is then rules[0] and last is "held".
  json::Value* at = &root;
  *parent = nullptr;
  // A key that isn't there makes the pointer null and ends the walk, with parent and last left at
  // the step that failed.
  while (at && !path.empty()) {
    // An index step moves into the list but leaves parent and last alone, since both describe a
    // key in an object. A path therefore needs at least one key for the parent to be set, and
    // should end in a key for parent and last to describe the target.
    if (path.starts_with("[")) {
      size_t close = path.find(']');
      // The digits between the brackets: for "[1].d", close is 2 and the one character at position
      // 1 gives 1.
      size_t index = std::stoul(std::string(path.substr(1, close - 1)));
      at = &at->items().at(index);
      path.remove_prefix(close + 1);
      continue;
    }
    // The dot only separates, so it goes before the next key is cut. A key that opens the path has
    // none.
    if (path.starts_with(".")) path.remove_prefix(1);
    // The key runs to the next dot or bracket: "docker.found" is cut at 6, leaving ".found" for
    // the next turn.
    size_t cut = path.find_first_of(".[");
    *parent = at;
    *last = std::string(path.substr(0, cut));
    // With no separator left this was the last key, and the emptied path ends the loop after the
    // lookup below.
    path = cut == std::string_view::npos ? std::string_view() : path.substr(cut);
    at = at->Find(*last, true);
  }
  // Null tells the caller that the document lacks the path. Otherwise the pointer reaches into the
  // caller's own document, so writing through it edits that document in place.
  return at;
}

json::Value WrongType(const json::Value& v) {
  if (v.is_string()) return json::Value(int64_t{7});
  if (v.is_number()) return json::Value("7");
  if (v.is_bool()) return json::Value("true");
  // Arrays and objects swap: an array becomes an object here, and an object falls through to the
  // array below.
  if (v.is_array()) return json::Value::Object();
  return json::Value::Array();
}

// Wraps a result in a JSON-RPC envelope, so that records are read by the same ReadReply path as an
// answer and error paths begin at "result".
std::string Reply(const json::Value& result) {
  json::Value env = json::Value::Object();
  env.Set("jsonrpc", "2.0");
  env.Set("id", int64_t{1});
  env.Set("result", result);
  return json::Encode(env).value();
}

// A record's reading, as comparable text: what it writes back.
template <class R>
Result<std::string> ReadBack(const json::Value& result) {
  // A failed reading leaves here with its error, which is what Mutate's error checks look at. A
  // good one is encoded again, so two readings can be compared as text without the record needing
  // an equality of its own.
  VN_TRY(R r, ReadReply<R>(Reply(result), "m"));
  return json::Encode(r);
}

// Runs the whole table against one record type. The base must read cleanly and hold each path in
// the table, with a value that differs from the default wherever the key is optional or defaulted.
// An ASSERT that fails returns from this function, so the rows after it are not tried. An empty
// table checks just that the base reads.
template <class R>
void Mutate(const std::string& base_text, const std::vector<KeyRow>& rows) {
  const json::Value base = json::Parse(base_text).value();
  ASSERT_THAT(ReadBack<R>(base), IsOk());
  for (const KeyRow& row : rows) {
    // Adds the row's path to any failure below, since the rows share the same lines of checks.
    SCOPED_TRACE(row.path);
    // The ending expected of an error message. A path that starts with an index joins "result"
    // directly, as in " at result[0].id", while a key takes a dot, as in " at
    // result.docker.found".
    const std::string at = std::string(row.path[0] == '[' ? " at result" : " at result.") + row.path;
    // Each edit works on a fresh copy of the base, so one mutation cannot leak into the next. The
    // change gets the parent object, the key and the value, and uses whichever it needs.
    auto edited = [&](auto&& change) {
      json::Value v = base;
      json::Value* parent = nullptr;
      std::string last;
      json::Value* target = Locate(v, row.path, &parent, &last);
      // A mistyped path or an incomplete base is reported here. The copy then goes back unedited,
      // and the null target is not touched.
      EXPECT_NE(target, nullptr) << "the base lacks the key";
      if (target) change(*parent, last, *target);
      return v;
    };
    // Dropping goes through the parent, because a value can't remove itself from the object that
    // holds it. The other two edits overwrite the value where it stands.
    const json::Value dropped = edited([](json::Value& p, const std::string& k, json::Value&) { p.Remove(k); });
    const json::Value nulled = edited([](json::Value&, const std::string&, json::Value& t) { t = json::Value(); });
    const json::Value wrong = edited([](json::Value&, const std::string&, json::Value& t) { t = WrongType(t); });

    switch (row.key) {
      case Key::kRequired:
        // Missing and null must give the same error for a required key, with the full path at the
        // end, so a message points at the exact place even deep inside nested records.
        for (const json::Value* v : {&dropped, &nulled}) {
          auto r = ReadBack<R>(*v);
          // An ASSERT rather than an EXPECT, because the next line asks for the error, which a
          // successful reading doesn't have.
          ASSERT_THAT(r, IsError(json::ErrMissing));
          EXPECT_TRUE(r.error().Message().ends_with(at)) << r.error().Message();
        }
        break;
      case Key::kOptional:
      case Key::kDefaulted: {
        // Optional and defaulted keys share these checks: both must read when dropped or null, and
        // to the same record. They part only over an empty list, further down.
        auto d = ReadBack<R>(dropped);
        ASSERT_THAT(d, IsOk());
        auto n = ReadBack<R>(nulled);
        ASSERT_THAT(n, IsOk());
        EXPECT_EQ(*d, *n);
        // Shows that the key really is read and written back: if the record ignored it, dropping
        // it would change nothing. This is why the bases carry telling values, such as 5 for
        // "links", whose default is 0.
        EXPECT_NE(*d, *ReadBack<R>(base));
        break;
      }
    }
    // Being optional excuses a key from being present, not from having the right type, so this
    // check runs for all three kinds of key.
    auto w = ReadBack<R>(wrong);
    ASSERT_THAT(w, IsError(json::ErrType));
    EXPECT_TRUE(w.error().Message().ends_with(at)) << w.error().Message();

    // The bad date has a space where the T belongs. It is still a string, so it gets past the type
    // check and must fail as a time, with its own error and the same path ending.
    if (row.type == Type::kTime) {
      const json::Value bad =
          edited([](json::Value&, const std::string&, json::Value& t) { t = json::Value("2024-05-01 10:20:30Z"); });
      auto b = ReadBack<R>(bad);
      ASSERT_THAT(b, IsError(ErrBadTime));
      EXPECT_TRUE(b.error().Message().ends_with(at)) << b.error().Message();
    }
    // Required lists are left out, as they have no absent form to compare with. For a defaulted
    // list such as "blocked", [] and a missing key give one record; for an optional one such as
    // "secrets" they must stay apart.
    if (row.type == Type::kList && row.key != Key::kRequired) {
      const json::Value empty =
          edited([](json::Value&, const std::string&, json::Value& t) { t = json::Value::Array(); });
      auto e = ReadBack<R>(empty);
      ASSERT_THAT(e, IsOk());
      if (row.key == Key::kDefaulted) {
        EXPECT_EQ(*e, *ReadBack<R>(dropped)) << "[] reads as the default";
      } else {
        EXPECT_NE(*e, *ReadBack<R>(dropped)) << "[] is not an absent list";
      }
    }
  }
}

// Short names that keep the tables below to one line per key. These three fill KeyRow's key, and
// Tm and Ls its type; a row that names no type is plain.
constexpr Key Req = Key::kRequired;
constexpr Key Opt = Key::kOptional;
constexpr Key Def = Key::kDefaulted;
constexpr Type Tm = Type::kTime;
constexpr Type Ls = Type::kList;

// Every member present, at every depth.
const std::string kConnector =
    R"({"id":"work-bw","kind":"bitwarden","label":"Work","opAuth":"desktop","opAccount":"me","bwServer":"https://vault.example",)"
    R"("connectURL":"http://127.0.0.1:18080","keepassFile":"/k.kdbx","keepassKeyFile":"/k.key","status":"error","error":"boom",)"
    R"("action":"apiKey","secrets":["clientId"],"canLock":true,"requestsToday":12,"lastWrite":"2024-05-01T10:20:30.5Z",)"
    R"("deleteActions":["archive","trash"],"extra":1})";
// Used inside a busy record in the ping. "final" is false here and its row still expects a dropped
// key to read differently, so false and absent are two states of this field.
const std::string kProgress =
    R"({"ruleId":"family","phase":"applying","started":"2024-05-01T10:20:30Z","updated":"2024-05-01T10:20:31Z","done":1,"total":4,)"
    R"("kind":"create","side":"target","connector":"demo-1p","container":"v1","applied":1,"failed":0,"blocked":0,"final":false})";
const std::string kVault =
    R"({"open":true,"enabled":true,"items":3,"pending":false,"lastSync":"2024-05-01T10:20:30Z","error":""})";
// Must stand above kRuleStatus, which splices it in: strings at this level are built in the order
// they are written, and one used earlier would not be built yet.
const std::string kBlocked =
    R"({"side":"target","connector":"demo-1p","container":"v1","since":"2024-05-01T10:20:30Z","until":"2024-05-01T11:20:30Z",)"
    R"("attempts":2,"count":3,"error":"read-only","tried":"2024-05-01T10:50:30Z"})";
// The rule's own keys and its running state lie side by side in one JSON object, though the record
// keeps the rule in a member of its own. "lastFailed", "links" and "blocked" hold something other
// than 0, 0 and an empty list, so that dropping them shows.
const std::string kRuleStatus =
    R"({"id":"family","name":"Family","source":{"connector":"demo-bw","container":"f"},"target":{"connector":"demo-1p","container":"v1"},)"
    R"("mode":"mirror","filter":{"types":["login"],"tags":["x"]},"enabled":true,"deletePropagation":false,"deleteAction":"trash",)"
    R"("lastRun":"2024-05-01T10:20:30Z","lastChecked":"2024-05-01T10:20:30Z","lastFailed":2,"links":5,"blocked":[)" +
    kBlocked +
    R"(],"held":{"fingerprint":"8f23","reason":"2 of 4","changes":9,"since":"2024-05-01T10:20:30Z","declined":"2024-05-01T10:21:30Z"}})";
// Comes before kImports for the same reason of build order, as the only entry of its "recent"
// list.
const std::string kImportEvent =
    R"({"time":"2024-05-01T10:20:30Z","file":"export.csv","source":"Chrome","items":3,"added":2,"duplicates":1,"near":0,"error":"x"})";
const std::string kImports =
    R"({"folder":"/in","on":true,"cloud":"Dropbox","problem":"slow","recent":[)" + kImportEvent + "]}";

// The table stays at the top level; the keys inside connectors, rules, vault, busy and imports
// have their rows in the other families. OpenResult's base carries a vault that lacks "items",
// which VaultInfo requires, and still has to read, so OpenResult must pay no heed to that key.
TEST(Records, StatusFamily) {
  const std::string status =
      R"({"version":"1.0","dir":"/d","demo":true,"stateReady":true,"stateError":"no key",)"
      R"("busy":{"method":"apply","ruleId":"family","since":"2024-05-01T10:20:30Z"},"cached":true,)"
      R"("pollSeconds":300,"kinds":["fake"],"keychainWaiting":false,"connectors":[)" +
      kConnector + R"(],"rules":[)" + kRuleStatus + R"(],"vault":)" + kVault + R"(,"imports":)" + kImports + "}";
  Mutate<StatusResult>(status, {
                                   {"version", Req},
                                   {"dir", Req},
                                   {"demo", Req},
                                   {"stateReady", Req},
                                   {"stateError", Opt},
                                   {"busy", Opt},
                                   {"cached", Opt},
                                   {"pollSeconds", Opt},
                                   {"kinds", Opt, Ls},
                                   {"connectors", Req, Ls},
                                   {"rules", Req, Ls},
                                   {"vault", Opt},
                                   {"imports", Opt},
                               });
  // The results of open and of both forms of turnOff, and the prerequisites.
  Mutate<OpenResult>(R"({"ok":false,"vault":{"open":1}})", {{"ok", Req}});
  Mutate<TurnOffResult>(R"({"ok":true})", {{"ok", Req}});
  // The list of warnings keeps absent and empty apart, as the Opt and Ls pair makes Mutate check.
  Mutate<TurnOffLeavingResult>(R"({"ok":true,"warnings":["left a file"]})", {{"ok", Req}, {"warnings", Opt, Ls}});
  Mutate<Prerequisites>(R"({"bitwardenCLI":true,"onePasswordApp":false})",
                        {{"bitwardenCLI", Req}, {"onePasswordApp", Req}});
}

// Follows one reply three levels down. A required key inside an optional object is required only
// while that object is there: dropping "busy" reads well, but dropping "busy.method" fails.
TEST(Records, ProgressFamily) {
  const std::string ping =
      R"({"vault":)" + kVault +
      R"(,"busy":{"method":"apply","ruleId":"family","since":"2024-05-01T10:20:30Z","pass":{"index":1},"progress":)" +
      kProgress + R"(},"cached":true})";
  Mutate<PingResult>(ping, {
                               {"vault", Opt},
                               {"vault.open", Req},
                               {"vault.enabled", Req},
                               {"vault.items", Req},
                               {"vault.pending", Req},
                               {"vault.lastSync", Opt, Tm},
                               {"vault.error", Opt},
                               {"busy", Opt},
                               {"busy.method", Req},
                               {"busy.ruleId", Opt},
                               {"busy.since", Opt, Tm},
                               {"busy.progress", Opt},
                               {"busy.progress.ruleId", Req},
                               {"busy.progress.phase", Req},
                               {"busy.progress.started", Req, Tm},
                               {"busy.progress.updated", Req, Tm},
                               {"busy.progress.done", Req},
                               {"busy.progress.total", Req},
                               {"busy.progress.kind", Opt},
                               {"busy.progress.side", Opt},
                               {"busy.progress.connector", Opt},
                               {"busy.progress.container", Opt},
                               {"busy.progress.applied", Req},
                               {"busy.progress.failed", Req},
                               {"busy.progress.blocked", Req},
                               {"busy.progress.final", Opt},
                               {"cached", Opt},
                           });
  // The same record at the top of a reply. The error now has to end in " at result.lastSync"
  // rather than " at result.vault.lastSync", so the path must come from where the record sits, not
  // from the record.
  Mutate<VaultInfo>(kVault, {{"lastSync", Opt, Tm}, {"error", Opt}, {"items", Req}});
}

TEST(Records, AccountFamily) {
  // No rows: this only shows that a bare list of connectors reads as a result. The keys of a
  // connector are put through the table just below, under "connector".
  Mutate<std::vector<ConnectorStatus>>("[" + kConnector + "]", {});
  Mutate<OKResponse>(R"({"ok":true,"connector":)" + kConnector + "}", {
                                                                          {"ok", Req},
                                                                          {"connector", Opt},
                                                                          {"connector.id", Req},
                                                                          {"connector.kind", Req},
                                                                          {"connector.label", Req},
                                                                          {"connector.opAuth", Opt},
                                                                          {"connector.opAccount", Opt},
                                                                          {"connector.bwServer", Opt},
                                                                          {"connector.connectURL", Opt},
                                                                          {"connector.keepassFile", Opt},
                                                                          {"connector.keepassKeyFile", Opt},
                                                                          {"connector.status", Req},
                                                                          {"connector.error", Opt},
                                                                          {"connector.action", Opt},
                                                                          {"connector.secrets", Opt, Ls},
                                                                          {"connector.canLock", Opt},
                                                                          {"connector.requestsToday", Opt},
                                                                          {"connector.lastWrite", Opt, Tm},
                                                                          {"connector.deleteActions", Opt, Ls},
                                                                      });
  Mutate<ContainerInfo>(
      R"({"id":"v1","name":"Private","kind":"vault","deleteActions":["archive"],"archivePerUser":true})",
      {{"id", Req}, {"name", Req}, {"kind", Req}, {"deleteActions", Opt, Ls}, {"archivePerUser", Opt}});
}

// "docker" is required but has optional keys inside, and "task" is optional but has required ones.
// Need is thus set level by level, and neither follows from the other.
TEST(Records, ConnectFamily) {
  Mutate<ConnectStatus>(
      R"({"docker":{"found":true,"path":"/usr/bin/docker","app":"Docker","running":true,"error":"x"},"dir":"/c","credentials":true,)"
      R"("composeFile":true,"containersRunning":2,"containersTotal":2,"url":"http://127.0.0.1:18080","local":true,"reachable":true,)"
      R"("task":{"action":"start","phase":"done","step":"waiting","message":"up","started":"2024-05-01T10:20:30Z","finished":"2024-05-01T10:21:30Z"}})",
      {
          {"docker", Req},
          {"docker.found", Req},
          {"docker.path", Opt},
          {"docker.app", Opt},
          {"docker.running", Req},
          {"docker.error", Opt},
          {"dir", Req},
          {"credentials", Req},
          {"composeFile", Req},
          {"containersRunning", Req},
          {"containersTotal", Req},
          {"url", Req},
          {"local", Req},
          {"reachable", Req},
          {"task", Opt},
          {"task.action", Req},
          {"task.phase", Req},
          {"task.step", Req},
          {"task.message", Opt},
          {"task.started", Req, Tm},
          {"task.finished", Opt, Tm},
      });
  // "with" occurs at two depths, once for each container and once for the whole preview, and each
  // has a row, because a reader could get one right and miss the other.
  Mutate<ForeignPreview>(
      R"({"connector":"demo-bw","containers":[{"id":"f","name":"Family","items":4,"with":2,"locked":1,"error":"x"}],"with":2})",
      {
          {"connector", Req},
          {"containers", Req, Ls},
          {"containers[0].id", Req},
          {"containers[0].name", Req},
          {"containers[0].items", Req},
          {"containers[0].with", Req},
          {"containers[0].locked", Opt},
          {"containers[0].error", Opt},
          {"with", Req},
      });
  Mutate<CopierCleanupResult>(
      R"({"cleaned":1,"skipped":2,"failed":3,"remaining":4,"stopped":"locked"})",
      {{"cleaned", Req}, {"skipped", Req}, {"failed", Req}, {"remaining", Req}, {"stopped", Opt}});
}

TEST(Records, RuleFamily) {
  // The result is itself a list, so the paths open with an index and errors read " at
  // result[0].mode". This is the one table with defaulted keys, and it tries them beside optional
  // ones in the same record.
  Mutate<std::vector<RuleStatus>>("[" + kRuleStatus + "]", {
                                                               {"[0].id", Req},
                                                               {"[0].name", Req},
                                                               {"[0].source", Req},
                                                               {"[0].source.connector", Req},
                                                               {"[0].source.container", Req},
                                                               {"[0].target", Req},
                                                               {"[0].target.container", Req},
                                                               {"[0].mode", Req},
                                                               {"[0].filter", Opt},
                                                               {"[0].filter.types", Opt, Ls},
                                                               {"[0].filter.tags", Opt, Ls},
                                                               {"[0].enabled", Req},
                                                               {"[0].deletePropagation", Opt},
                                                               {"[0].deleteAction", Opt},
                                                               {"[0].lastRun", Opt, Tm},
                                                               {"[0].lastChecked", Opt, Tm},
                                                               {"[0].lastFailed", Def},
                                                               {"[0].links", Def},
                                                               {"[0].blocked", Def, Ls},
                                                               {"[0].blocked[0].side", Opt},
                                                               {"[0].blocked[0].connector", Req},
                                                               {"[0].blocked[0].container", Req},
                                                               {"[0].blocked[0].since", Opt, Tm},
                                                               {"[0].blocked[0].until", Opt, Tm},
                                                               {"[0].blocked[0].attempts", Opt},
                                                               {"[0].blocked[0].count", Opt},
                                                               {"[0].blocked[0].error", Opt},
                                                               {"[0].blocked[0].tried", Opt, Tm},
                                                               {"[0].held", Opt},
                                                               {"[0].held.fingerprint", Req},
                                                               {"[0].held.reason", Req},
                                                               {"[0].held.changes", Req},
                                                               {"[0].held.since", Opt, Tm},
                                                               {"[0].held.declined", Opt, Tm},
                                                           });
}

// Mutate only shows that missing and null read alike; this test pins down what they read as: no
// times, zero counts, an empty blocked list and nothing held.
TEST(Records, RuleStateDefaults) {
  // Left without its closing brace, so that the loop can end it at once or add the six state keys
  // as nulls first.
  const std::string rule =
      R"({"id":"r","name":"","source":{"connector":"a","container":"b"},"target":{"connector":"c","container":"d"},"mode":"Mirror","enabled":false)";
  for (const std::string& text :
       {rule + "}",
        rule + R"(,"lastRun":null,"lastChecked":null,"lastFailed":null,"links":null,"blocked":null,"held":null})"}) {
    auto r = ReadReply<RuleStatus>(Reply(json::Parse(text).value()), "status");
    ASSERT_THAT(r, IsOk());
    EXPECT_FALSE(r->lastRun);
    EXPECT_FALSE(r->lastChecked);
    EXPECT_EQ(r->lastFailed, 0);
    EXPECT_EQ(r->links, 0);
    EXPECT_TRUE(r->blocked.empty());
    EXPECT_FALSE(r->held);
    EXPECT_EQ(r->rule.mode, "Mirror");  // kept as text
    // A mode that is not known does not fail the reading. It is found out only here, when the text
    // is turned into a RuleMode, so code using a rule has to handle an empty answer.
    EXPECT_FALSE(RuleModeFrom(r->rule.mode));
  }
}

TEST(Records, PlanFamily) {
  const std::string apply =
      R"({"plan":{"ruleId":"family","mode":"mirror","sourceCount":4,"targetCount":4,"needsApproval":false,"fingerprint":"8f"},)"
      R"("result":{"ruleId":"family","applied":3,"failed":1,"notRun":0,"errors":[{"action":{"kind":"create","title":"Bank"},"error":"denied"}],)"
      R"("blocked":[{"connector":"demo-1p","container":"v1"}],"written":{"create":2}}})";
  // "plan" may be missing but "result" may not. Within an error entry the "action" is optional
  // while its "kind" is required, so an error can stand without an action but not with a nameless
  // one.
  Mutate<ApplyResponse>(apply, {
                                   {"plan", Opt},
                                   {"plan.fingerprint", Req},
                                   {"plan.needsApproval", Req},
                                   {"result", Req},
                                   {"result.applied", Req},
                                   {"result.failed", Req},
                                   {"result.notRun", Req},
                                   {"result.errors", Opt, Ls},
                                   {"result.errors[0].action", Opt},
                                   {"result.errors[0].action.kind", Req},
                                   {"result.errors[0].error", Req},
                                   {"result.blocked", Opt, Ls},
                                   {"result.blocked[0].container", Req},
                                   {"result.written", Opt},
                               });
}

TEST(Records, ImportAndActivityFamily) {
  Mutate<ImportsInfo>(kImports, {
                                    {"folder", Req},
                                    {"on", Req},
                                    {"cloud", Opt},
                                    {"problem", Opt},
                                    {"recent", Opt, Ls},
                                    {"recent[0].time", Req, Tm},
                                    {"recent[0].file", Req},
                                    {"recent[0].source", Opt},
                                    {"recent[0].items", Req},
                                    {"recent[0].added", Req},
                                    {"recent[0].duplicates", Req},
                                    {"recent[0].near", Req},
                                    {"recent[0].error", Opt},
                                });
  const std::string row =
      R"({"time":"2024-05-01T10:20:30Z","rule":"family","action":"created","side":"target","connector":"demo-1p","container":"v1",)"
      R"("title":"Bank","reason":"new","ok":true,"error":"x","count":2,"ruleName":"Family","fromAccount":"Home","fromKind":"bitwarden",)"
      R"("fromContainer":"Family","toAccount":"Work","toKind":"1password","toContainer":"Shared","sourceId":"s","titleEnc":"t"})";
  // The table is built in loops because nearly all keys are plain and differ only in name. It is
  // written for a single entry and gets its list prefix further down.
  std::vector<KeyRow> rows;
  for (const char* k : {"time", "rule", "action", "ok"}) rows.push_back({k, Req});
  // Relies on "time" being the first key in the loop above; with another order, a key that is no
  // time would get the bad date check.
  rows[0].type = Tm;
  for (const char* k : {"side", "connector", "container", "title", "reason", "error", "count", "ruleName",
                        "fromAccount", "fromKind", "fromContainer", "toAccount", "toKind", "toContainer"}) {
    rows.push_back({k, Opt});
  }
  std::vector<KeyRow> in_list;
  std::vector<std::string> keep;
  // Needed for the pointers taken below. Without the reserve, a growing vector would move its
  // strings, and a short one such as "[1].ok" may keep its characters inside the string object, so
  // the paths already stored would point at freed memory.
  keep.reserve(rows.size());
  for (const KeyRow& r : rows) {
    keep.push_back(std::string("[1].") + r.path);
    in_list.push_back({keep.back().c_str(), r.key, r.type});
  }
  // Only the second of two equal entries is edited. The first still reads, so the error has to
  // come from the second and name index 1, as in " at result[1].time".
  Mutate<std::vector<ActivityEntry>>("[" + row + "," + row + "]", in_list);
  Mutate<std::vector<ActivityEntry>>("[]", {});
}

// ---- lookups ------------------------------------------------------------------------------

TEST(Records, ConnectorKindLookups) {
  // Kinds match exactly. One that isn't known gets the "shippingbox" symbol and its own text as
  // its name, as "lastpass" does. For "Bitwarden" with a capital the name looks right by chance,
  // and only the symbol shows that it was not recognised.
  struct Row {
    const char* kind;
    const char* symbol;
    const char* name;
  };
  for (const Row& r : {Row{"bitwarden", "shield.lefthalf.filled", "Bitwarden"},
                       Row{"1password", "key.fill", "1Password"}, Row{"1password-connect", "key.fill", "1Password"},
                       Row{"vantrel", "lock.shield.fill", "Vantrel"}, Row{"keepass", "key.horizontal.fill", "KeePass"},
                       Row{"fake", "shippingbox", "Demo"}, Row{"Bitwarden", "shippingbox", "Bitwarden"},
                       Row{"lastpass", "shippingbox", "lastpass"}, Row{"", "shippingbox", ""}}) {
    EXPECT_EQ(ConnectorKind::Symbol(r.kind), r.symbol) << r.kind;
    EXPECT_EQ(ConnectorKind::DisplayName(r.kind), r.name) << r.kind;
  }
}

// Just the exact texts "apiKey" and "token" call for setup. "Token" does not, nor does a different
// action or none at all.
TEST(Records, NeedsSetup) {
  struct Row {
    std::optional<std::string> action;
    bool needs;
  };
  for (const Row& r : {Row{"apiKey", true}, Row{"token", true}, Row{"Token", false}, Row{"password", false},
                       Row{"touchId", false}, Row{"", false}, Row{std::nullopt, false}}) {
    ConnectorStatus c;
    c.action = r.action;
    EXPECT_EQ(c.NeedsSetup(), r.needs) << r.action.value_or("(unset)");
  }
}

// Reading a mode forgives nothing: capitals and a trailing space are both refused. The last check
// fixes the order of kAllRuleModes as well as the text of each mode.
TEST(Records, RuleModes) {
  EXPECT_EQ(RuleModeFrom("mirror"), RuleMode::kMirror);
  EXPECT_EQ(RuleModeFrom("copy"), RuleMode::kCopy);
  EXPECT_EQ(RuleModeFrom("move"), RuleMode::kMove);
  for (const char* t : {"Mirror", "MOVE", "", "sync", "copy "}) EXPECT_FALSE(RuleModeFrom(t)) << t;
  std::vector<std::string_view> texts;
  for (RuleMode m : kAllRuleModes) texts.push_back(RuleModeText(m));
  EXPECT_EQ(texts, (std::vector<std::string_view>{"mirror", "copy", "move"}));
}

using Texts = std::optional<std::vector<std::string>>;

// A filter that lets everything through is the same as no filter, and Normalized reduces it to
// that. Types that cover all six ids become unset, an empty list of tags becomes unset, and a
// filter with both unset goes altogether.
TEST(Records, NormalizedRules) {
  struct Row {
    const char* name;
    std::optional<RuleFilter> in;
    std::optional<RuleFilter> out;
  };
  // Covering these six is what counts, not the length or order of the list: the shuffled row has
  // eight entries, with a stranger and a repeat, and still comes to nothing. "Login" in place of
  // "login" leaves one id uncovered, so that list stays.
  const std::vector<std::string> six{"login", "note", "card", "identity", "sshkey", "other"};
  // All but "sshkey", with "other" moved to the front, so that a Normalized that sorted the types
  // or put them in standard order would be caught.
  const std::vector<std::string> five{"other", "login", "note", "card", "identity"};
  const Row rows[] = {
      {"no filter", std::nullopt, std::nullopt},
      {"all six, no tags", RuleFilter{six, std::nullopt}, std::nullopt},
      {"all six shuffled, duplicated and with a stranger, empty tags",
       RuleFilter{std::vector<std::string>{"other", "sshkey", "x", "identity", "card", "note", "login", "login"},
                  std::vector<std::string>{}},
       std::nullopt},
      {"all six and tags", RuleFilter{six, std::vector<std::string>{"b", "a"}},
       RuleFilter{std::nullopt, std::vector<std::string>{"b", "a"}}},
      {"five stay in their order", RuleFilter{five, std::vector<std::string>{}}, RuleFilter{five, std::nullopt}},
      {"an empty types list stays", RuleFilter{std::vector<std::string>{}, std::nullopt},
       RuleFilter{std::vector<std::string>{}, std::nullopt}},
      {"types in another case are other ids",
       RuleFilter{std::vector<std::string>{"Login", "note", "card", "identity", "sshkey", "other"}, std::nullopt},
       RuleFilter{std::vector<std::string>{"Login", "note", "card", "identity", "sshkey", "other"}, std::nullopt}},
      {"an empty filter goes", RuleFilter{}, std::nullopt},
  };
  for (const Row& row : rows) {
    // The other fields carry things a tidier might change: spaces around the id and name, and a
    // capital in the mode.
    Rule r{.id = " r ",
           .name = " Name ",
           .source = {"a", "b"},
           .target = {"c", "d"},
           .mode = "Copy",
           .filter = row.in,
           .enabled = true,
           .deletePropagation = false,
           .deleteAction = "archive"};
    // The expected rule is a full copy with only the filter replaced, so the comparison also fails
    // if Normalized touches any other field.
    Rule want = r;
    want.filter = row.out;
    EXPECT_EQ(r.Normalized(), want) << row.name;
  }
}

// The place is the account, then the kind's display name in brackets, then the container after a
// middle dot. The brackets are left out when the account already names the kind in any case, so
// "My keepass file" gets none. "Vaultwarden" counts as naming Bitwarden but not KeePass. Without
// an account there is no place, whatever else is known.
TEST(Records, ActivityPlace) {
  struct Row {
    std::optional<std::string> account, kind, container, place;
  };
  const Row rows[] = {
      {"Work", "keepass", std::nullopt, "Work (KeePass)"},
      {"Work", "bitwarden", "Shared", "Work (Bitwarden) \u00B7 Shared"},
      {"My keepass file", "keepass", "Main", "My keepass file \u00B7 Main"},
      {"Home Vaultwarden", "bitwarden", std::nullopt, "Home Vaultwarden"},
      {"Work", std::nullopt, "", "Work"},
      {"Work", "foo", std::nullopt, "Work (foo)"},
      {"", "keepass", "Main", std::nullopt},
      {std::nullopt, "keepass", "Main", std::nullopt},
      {"my BITWARDEN", "bitwarden", std::nullopt, "my BITWARDEN"},
      {"my vaultwarden", "keepass", std::nullopt, "my vaultwarden (KeePass)"},
      {"Büro 1PASSWORD", "1password-connect", std::nullopt, "Büro 1PASSWORD"},
      {"Work", "", "Main", "Work \u00B7 Main"},
  };
  for (const Row& r : rows) {
    EXPECT_EQ(ActivityEntry::Place(r.account, r.kind, r.container), r.place) << r.account.value_or("(none)");
  }
}

// Fixes the order as well as the ids, so a type that is added or moved has to be changed here too.
TEST(Records, ItemTypesInOrder) {
  std::vector<std::string_view> ids;
  for (const ItemType& t : ItemTypes::kAll) ids.push_back(t.id);
  EXPECT_EQ(ids, (std::vector<std::string_view>{"login", "note", "card", "identity", "sshkey", "other"}));
}

// ---- equality -----------------------------------------------------------------------------

template <class R>
R Read(const std::string& result) {
  return ReadReply<R>(R"({"id":1,"result":)" + result + "}", "m").value();
}

// Equality and hashing of records: a difference in a nested or optional field must count, while
// two spellings of the same instant must not.
TEST(Records, UnequalPairs) {
  // The tail supplies "updated", which is required, and any optional keys after it. It starts with
  // a comma because it continues the object opened here.
  const auto progress = [](const std::string& tail) {
    return Read<RuleProgress>(
        R"({"ruleId":"r","phase":"applying","started":"2024-05-01T10:20:30Z","done":1,"total":2,"applied":1,"failed":0,"blocked":0)" +
        tail + "}");
  };
  const auto a = progress(R"(,"updated":"2024-05-01T10:20:31Z")");
  // 12:20:31 at two hours ahead of UTC is 10:20:31Z. Times are compared as instants, not as the
  // text they came in.
  EXPECT_EQ(a, progress(R"(,"updated":"2024-05-01T12:20:31+02:00")")) << "one instant";
  EXPECT_NE(a, progress(R"(,"updated":"2024-05-01T10:20:32Z")"));
  EXPECT_NE(a, progress(R"(,"updated":"2024-05-01T10:20:31Z","final":false)"));
  // Equal hashes would be allowed for unequal records, but here one second's difference must show,
  // so "updated" has to take part in the hash.
  EXPECT_NE(a.Hash(), progress(R"(,"updated":"2024-05-01T10:20:32Z")").Hash());

  // Only the task's finishing time varies, so the two checks below turn on one field inside an
  // optional nested record.
  const auto connect = [](const std::string& finished) {
    return Read<ConnectStatus>(
        R"({"docker":{"found":false,"running":false},"dir":"/c","credentials":false,"composeFile":false,"containersRunning":0,)"
        R"("containersTotal":0,"url":"u","local":true,"reachable":false,"task":{"action":"start","phase":"done","step":"waiting",)"
        R"("started":"2024-05-01T10:20:30Z","finished":")" +
        finished + R"("}})");
  };
  EXPECT_NE(connect("2024-05-01T10:21:30Z"), connect("2024-05-01T10:21:31Z"));
  EXPECT_EQ(connect("2024-05-01T10:21:30Z"), connect("2024-05-01T10:21:30.000Z"));

  // An absent list and an empty one are different records, while null is the same as absent, which
  // is what the next check shows.
  EXPECT_NE(Read<ImportsInfo>(R"({"folder":"","on":false})"),
            Read<ImportsInfo>(R"({"folder":"","on":false,"recent":[]})"));
  EXPECT_EQ(Read<ImportsInfo>(R"({"folder":"","on":false})"),
            Read<ImportsInfo>(R"({"folder":"","on":false,"recent":null})"));

  EXPECT_NE(Read<ConnectorStatus>(R"({"id":"a","kind":"k","label":"l","status":"ok"})"),
            Read<ConnectorStatus>(R"({"id":"a","kind":"k","label":"l","status":"ok","secrets":[]})"));

  Rule r{.id = "r", .name = "n", .source = {"a", "b"}, .target = {"c", "d"}, .mode = "mirror"};
  Rule with_false = r;
  // Unset and false are kept apart: a rule that doesn't mention the setting is not equal to one
  // that turns it off.
  with_false.deletePropagation = false;
  EXPECT_NE(r, with_false);
  Rule tags_ab = r, tags_ba = r;
  // The same two tags in another order make another filter, in line with Normalized, which keeps
  // the order of tags as given.
  tags_ab.filter = RuleFilter{std::nullopt, std::vector<std::string>{"a", "b"}};
  tags_ba.filter = RuleFilter{std::nullopt, std::vector<std::string>{"b", "a"}};
  EXPECT_NE(tags_ab, tags_ba);

  // Five go in and four stay, as only the second r is a repeat. This needs the hash and the
  // equality to agree: equal rules must hash alike for the repeat to be found, and the other three
  // must each be told apart from r.
  std::unordered_set<Rule> set{r, with_false, tags_ab, tags_ba, r};
  EXPECT_EQ(set.size(), 4u);
}

}  // namespace
}  // namespace vn::app
