// The fifteen operations of RPCCore: the request line each writes, byte for byte, and what it
// gives back from the answers the fake core sends.
#include <gtest/gtest.h>

#include <functional>

#include "coreclient/rpc_core.h"
#include "helpers.h"
#include "support/temp_dir.h"

namespace vn::app {
namespace {

using app::testing::Await;
using app::testing::FakeCoreBinary;
using app::testing::Lines;

// The client starts the fake core at its first call, not in Core(), so a test can build its whole
// table of actions before any process runs. The request lines are then read back from the log that
// the fake core keeps.
class RPCCoreTest : public ::testing::Test {
 protected:
  RPCCore Core(std::vector<std::string> actions) {
    RPCClient::Launch launch{FakeCoreBinary(), {"--log", wire}};
    // The actions come after the options, the n-th for the n-th request. The last one serves for
    // all later requests too, so a lone "answer" covers a whole test.
    launch.arguments.insert(launch.arguments.end(), actions.begin(), actions.end());
    return RPCCore(RPCClient::Make(std::move(launch), {.log = std::make_shared<MemoryLogSink>()}),
                   std::make_shared<InlineExecutor>());
  }
  // The request lines the fake core read.
  std::vector<std::string> Requests() const {
    std::vector<std::string> out;
    // The log also holds the answers, marked "< ". Only the "> " lines are kept, and the
    // two-character marker is cut off so that the rest can be compared with a literal request.
    for (const std::string& l : Lines(wire)) {
      if (l.starts_with("> ")) out.push_back(l.substr(2));
    }
    return out;
  }

  // gtest builds a new fixture for each test, so each has its own directory and a log that starts
  // empty. It must stay above `wire`, which is built from it, since members are initialised in the
  // order they are declared.
  vn::testing::TempDir tmp{"rpccore"};
  const std::string wire = tmp / "wire.log";
};

// The prefix keeps a failure apart from any expected text, so a failed call shows its message in
// the comparison instead of dereferencing an empty result.
std::string Err(const Error& e) { return "error: " + e.Message(); }

// Callers name T themselves, as in Show<bool>(...): it can't be deduced from a lambda, which only
// converts to std::function once T is fixed. `show` runs on success only.
template <class T>
std::string Show(const Result<T>& r, std::function<std::string(const T&)> show) {
  return r ? show(*r) : Err(r.error());
}
// A void result has no value to print, so success is the fixed text "ok".
std::string Show(const Result<void>& r) { return r ? "ok" : Err(r.error()); }

TEST_F(RPCCoreTest, EveryOperationWritesItsParams) {
  RPCCore core = Core({"answer"});
  // Key order, the nested array and the spelling 2.50 are there to be found again unchanged in
  // request 7; a number rewritten as 2.5 would fail the comparison.
  const JSONValue device = *JSONValue::Parse(R"({"DeviceID":"d","n":[1,2.50,null],"Collections":["vault"]})");
  struct Op {
    std::string request;  // the line, without its line feed
    // Holds the call back until the loop below runs it. The closures capture `core`, `device` and
    // `json` by reference, so those must outlive the table.
    std::function<std::string()> run;
  };
  auto json = [](const JSONValue& v) { return *v.Encode(); };
  // A row's position fixes its id, since the client numbers requests from 1. A row put in the
  // middle shifts every later id, and the fake-N names in `results` with them. Join, setSafariOff
  // and sync take two rows each, which makes seventeen rows for fourteen operations; stop, the
  // fifteenth, is checked at the end.
  const Op ops[] = {
      {R"({"jsonrpc":"2.0","id":1,"method":"version","params":{}})",
       [&] {
         return Show<std::string>(Await<std::string>([&](auto d) { core.Version(std::move(d)); }),
                                  [](auto& v) { return v; });
       }},
      {R"({"jsonrpc":"2.0","id":2,"method":"status","params":{}})",
       [&] {
         return Show<CoreStatus>(Await<CoreStatus>([&](auto d) { core.Status(std::move(d)); }),
                                 [](auto& s) { return std::string(s.account ? "account" : "no account"); });
       }},
      {R"({"jsonrpc":"2.0","id":3,"method":"newSecret","params":{}})",
       [&] {
         return Show<NewSecret>(Await<NewSecret>([&](auto d) { core.NewSecret(std::move(d)); }),
                                [](auto& s) { return std::to_string(s.words.size()) + " words"; });
       }},
      {R"({"jsonrpc":"2.0","id":4,"method":"create","params":{"secret":"alpha beta \"gamma\""}})",
       [&] {
         // The quotes inside the secret show that it is escaped in the request line.
         return Show<JSONValue>(Await<JSONValue>([&](auto d) { core.Create("alpha beta \"gamma\"", std::move(d)); }),
                                json);
       }},
      {R"({"jsonrpc":"2.0","id":5,"method":"join","params":{"secret":"vantrel:v1:abc"}})",
       [&] {
         // With replace false the member is left out altogether; the next row shows it written
         // when true.
         return Show<JSONValue>(Await<JSONValue>([&](auto d) { core.Join("vantrel:v1:abc", false, std::move(d)); }),
                                json);
       }},
      {R"({"jsonrpc":"2.0","id":6,"method":"join","params":{"secret":"w1 w2","replace":true}})",
       [&] {
         return Show<JSONValue>(Await<JSONValue>([&](auto d) { core.Join("w1 w2", true, std::move(d)); }), json);
       }},
      {R"({"jsonrpc":"2.0","id":7,"method":"unlock","params":{"device":{"DeviceID":"d","n":[1,2.50,null],"Collections":["vault"]}}})",
       [&] { return Show(Await<void>([&](auto d) { core.Unlock(device, std::move(d)); })); }},
      {R"({"jsonrpc":"2.0","id":8,"method":"forget","params":{}})",
       [&] { return Show(Await<void>([&](auto d) { core.Forget(std::move(d)); })); }},
      {R"({"jsonrpc":"2.0","id":9,"method":"setSafariPath","params":{"path":"/Users/a b/Library/Safari"}})",
       [&] {
         return Show<SafariPathResult>(
             Await<SafariPathResult>([&](auto d) { core.SetSafariPath("/Users/a b/Library/Safari", std::move(d)); }),
             [](auto& r) { return std::string(r.readable ? "readable" : "unreadable"); });
       }},
      {R"({"jsonrpc":"2.0","id":10,"method":"setSafariOff","params":{"off":false}})",
       [&] { return Show(Await<void>([&](auto d) { core.SetSafariOff(false, std::move(d)); })); }},
      {R"({"jsonrpc":"2.0","id":11,"method":"setSafariOff","params":{"off":true}})",
       [&] { return Show(Await<void>([&](auto d) { core.SetSafariOff(true, std::move(d)); })); }},
      {R"({"jsonrpc":"2.0","id":12,"method":"sync","params":{}})",
       [&] {
         // confirmDeletes follows the same rule as replace in join: absent when false.
         // setSafariOff differs, and writes its flag for both values.
         return Show<SyncResult>(Await<SyncResult>([&](auto d) { core.Sync(false, std::move(d)); }),
                                 [](auto& r) { return r.status + " " + std::to_string(r.changedCloud); });
       }},
      {R"({"jsonrpc":"2.0","id":13,"method":"sync","params":{"confirmDeletes":true}})",
       [&] {
         return Show<SyncResult>(Await<SyncResult>([&](auto d) { core.Sync(true, std::move(d)); }),
                                 [](auto& r) { return r.status + " " + std::to_string(r.changedCloud); });
       }},
      {R"({"jsonrpc":"2.0","id":14,"method":"devices","params":{}})",
       [&] {
         return Show<std::vector<Device>>(Await<std::vector<Device>>([&](auto d) { core.Devices(std::move(d)); }),
                                          [](auto& v) { return v.at(0).name; });
       }},
      {R"({"jsonrpc":"2.0","id":15,"method":"turnOnPasswords","params":{"secret":""}})",
       [&] {
         return Show<JSONValue>(Await<JSONValue>([&](auto d) { core.TurnOnPasswords("", std::move(d)); }), json);
       }},
      {R"({"jsonrpc":"2.0","id":16,"method":"finishTurnOn","params":{}})",
       [&] {
         return Show<bool>(Await<bool>([&](auto d) { core.FinishTurnOn(std::move(d)); }),
                           [](const bool& b) { return std::string(b ? "pending" : "done"); });
       }},
      {R"({"jsonrpc":"2.0","id":17,"method":"turnOffPasswords","params":{}})",
       [&] { return Show(Await<void>([&](auto d) { core.TurnOffPasswords(std::move(d)); })); }},
  };
  // One result per row, in the same order. The fake core puts the request's id into what it
  // returns, so "fake-4" belongs to create with id 4 and "fake-15" to turnOnPasswords. An answer
  // given to the wrong call would show here.
  const std::vector<std::string> results = {
      "fake 1",
      "no account",
      "24 words",
      R"({"DeviceID":"fake-4","Collections":["bookmarks"]})",
      R"({"DeviceID":"fake-5","Collections":["bookmarks"]})",
      R"({"DeviceID":"fake-6","Collections":["bookmarks"]})",
      "ok",
      "ok",
      "readable",
      "ok",
      "ok",
      "ok 1",
      "ok 1",
      "Fake Mac",
      R"({"DeviceID":"fake-15","Collections":["bookmarks"]})",
      "done",
      "ok",
  };
  // Must end the test on a mismatch, because the loop indexes `ops` by the size of `results`.
  ASSERT_EQ(std::size(ops), results.size());
  for (size_t i = 0; i < results.size(); i++) EXPECT_EQ(ops[i].run(), results[i]) << ops[i].request;
  std::vector<std::string> want;
  for (const Op& op : ops) want.push_back(op.request);
  // Comparing the whole list also proves that each operation wrote exactly one line.
  EXPECT_EQ(Requests(), want);

  // stop writes nothing.
  std::promise<void> stopped;
  core.Stop([&] { stopped.set_value(); });
  // Waits for stop to finish before the log is read again; `stopped` must also live until the
  // callback has set it.
  stopped.get_future().wait();
  EXPECT_EQ(Requests().size(), want.size());
}

// What the operations make of answers: only what they return is looked at.
TEST_F(RPCCoreTest, AnswersAreReadForWhatTheOperationGives) {
  struct Case {
    std::string action;
    // Takes the core as a parameter because the table exists first: the core is launched with the
    // actions taken from it.
    std::function<std::string(RPCCore&)> run;
    std::string want;
  };
  // A missing or null `pending` reads as false. `ok` must be present, but its value is not looked
  // at: false with pending true still gives true.
  auto finish = [](RPCCore& c) {
    return Show<bool>(Await<bool>([&](auto d) { c.FinishTurnOn(std::move(d)); }),
                      [](const bool& b) { return std::string(b ? "true" : "false"); });
  };
  auto unlock = [](RPCCore& c) { return Show(Await<void>([&](auto d) { c.Unlock(JSONValue(), std::move(d)); })); };
  auto forget = [](RPCCore& c) { return Show(Await<void>([&](auto d) { c.Forget(std::move(d)); })); };
  // Any result but null will do, even the number 7; a null one is the client's empty-answer error.
  auto off = [](RPCCore& c) { return Show(Await<void>([&](auto d) { c.SetSafariOff(true, std::move(d)); })); };
  auto turn_off = [](RPCCore& c) { return Show(Await<void>([&](auto d) { c.TurnOffPasswords(std::move(d)); })); };
  auto devices = [](RPCCore& c) {
    return Show<std::vector<Device>>(Await<std::vector<Device>>([&](auto d) { c.Devices(std::move(d)); }),
                                     [](auto& v) { return std::to_string(v.size()) + " devices"; });
  };
  // Gives back the `device` member as it stands, so null is a value and only a missing member is
  // an error. Of a repeated key the last wins: {"a":1,"a":2} becomes {"a":2}.
  auto create = [](RPCCore& c) {
    return Show<JSONValue>(Await<JSONValue>([&](auto d) { c.Create("s", std::move(d)); }),
                           [](auto& v) { return *v.Encode(); });
  };
  const std::string empty = "error: " + std::string(RPCClient::kEmptyAnswer);
  const Case cases[] = {
      {R"(result={"ok":true,"pending":true})", finish, "true"},
      {R"(result={"ok":true,"pending":false})", finish, "false"},
      {R"(result={"ok":true})", finish, "false"},
      {R"(result={"ok":true,"pending":null})", finish, "false"},
      {R"(result={"ok":false,"pending":true})", finish, "true"},
      {R"(result={"pending":true})", finish, "error: json: missing required member at result.ok"},
      {R"(result={"ok":false})", unlock, "ok"},
      {R"(result={"ok":false,"left":true})", forget, "ok"},
      {R"(result={})", off, "ok"},
      {R"(result={"safari":{"off":true}})", off, "ok"},
      {R"(result=7)", off, "ok"},
      {"null-result", off, empty},
      {R"(result={})", turn_off, "ok"},
      {R"(result=[1,"x"])", turn_off, "ok"},
      {R"(result=false)", turn_off, "ok"},
      {"null-result", turn_off, empty},
      {R"(result={"devices":[]})", devices, "0 devices"},
      {R"(result={"device":null})", create, "null"},
      {R"(result={"device":{"a":1,"a":2}})", create, R"({"a":2})"},
      {R"(result={})", create, "error: json: missing required member at device"},
  };
  // One program serves them all: its n-th request gets the n-th action.
  std::vector<std::string> actions;
  for (const Case& c : cases) actions.push_back(c.action);
  RPCCore core = Core(actions);
  // Must run in table order with one request per case, or the actions fall out of step. EXPECT
  // rather than ASSERT lets the later cases run after a mismatch, still paired with their own
  // actions.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.action);
    EXPECT_EQ(c.run(core), c.want);
  }
}

}  // namespace
}  // namespace vn::app
