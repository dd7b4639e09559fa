// The typed calls: each method's time-out, label and priority, the exact bytes of its params,
// and the calls sent over a link to the real vantrel-passwords in demo mode.
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

#include "app/pwlink/helpers.h"
#include "pwlink/calls.h"
#include "pwlink/passwords_rpc.h"
#include "support/error_matchers.h"
#include "support/temp_dir.h"

namespace vn::app {
namespace {

using app::testing::Future;
using vn::testing::IsError;
using vn::testing::IsOk;
using Priority = PasswordsRPC::Priority;
// Turns each typed call into a flat value and compares it with a literal row, so a changed
// time-out, label, priority or byte of params fails under the name of its row. Building a call
// sends nothing, so the table needs no service. A second test checks a complete request line, and
// the last one sends four calls through a link, waiting for each reply before the next call goes
// out. The compile-time checks on secret fields stop the build rather than fail a test.
constexpr Priority kUser = Priority::kUser;
constexpr Priority kBackground = Priority::kBackground;

// Secrets travel only as SecretText.
static_assert(std::is_same_v<decltype(pwparams::Open::key), SecretText>);
static_assert(std::is_same_v<decltype(pwparams::SetSecret::value), SecretText>);
// is_same_v wants the exact type, so the optional is part of the check: an unlock may go without a
// password, and the table has a row for each form.
static_assert(std::is_same_v<decltype(pwparams::Unlock::password), std::optional<SecretText>>);
static_assert(std::is_same_v<decltype(pwparams::KeepassAdd::password), SecretText>);
static_assert(std::is_same_v<decltype(pwparams::KeepassCreate::password), SecretText>);
// Optional because the call comes in two forms: one row sends the text as "content", the other a
// file as "path", and neither writes the other's member.
static_assert(std::is_same_v<decltype(pwparams::InstallCredentials::content), std::optional<SecretText>>);

// PwCall has a different type for each pair of reply and params, so calls can't share an array.
// This type drops both: the reply type is left out and the params are already encoded to text.
struct Meta {
  std::string method;
  // In seconds. Comparing doubles with == is exact here, as the expected values are whole numbers.
  double timeout;
  // No label and an empty label are different values; setPollSeconds, for one, must come out with
  // none at all.
  std::optional<std::string> label;
  Priority priority;
  std::string params;  // as written on the line
  // Compares member by member, so a field added to Meta joins the check by itself. The params
  // compare as text: a different member order or escape fails even where the JSON means the same.
  friend bool operator==(const Meta&, const Meta&) = default;
};

// GoogleTest finds this operator through the argument's namespace and uses it to print both sides
// of a failed comparison; without it the failure would show raw bytes.
std::ostream& operator<<(std::ostream& os, const Meta& m) {
  return os << m.method << " " << m.timeout << "s label=" << m.label.value_or("(none)")
            << (m.priority == kUser ? " user " : " background ") << m.params;
}

// R and P are deduced from the call, so one helper serves every row.
template <class R, class P>
Meta Of(const PwCall<R, P>& c) {
  std::string params;
  // EXPECT and not ASSERT, because a fatal assertion can't be used in a function that returns a
  // value. After a failed encoding the row is still built from whatever text there is.
  EXPECT_THAT(json::EncodeTo(params, c.params, kRequestWrite), IsOk());
  return {c.method, c.timeout, c.label, c.priority, params};
}

// A previewed plan in which just the approval flag varies. ApplyPreviewed turns that flag into
// "approve" and sends the fingerprint either way: Held(true) gives "approve":true and Held(false)
// gives "approve":false, both with "8f23".
RunPlan Held(bool needs_approval) {
  RunPlan p;
  p.ruleId = "family";
  p.needsApproval = needs_approval;
  p.fingerprint = "8f23";
  return p;
}

// Leaves filter, deletePropagation and deleteAction unset, so a test that sets one of them can see
// it appear in the JSON while the others stay out. The slash in "v/1" also exercises escaping: it
// is written as v\/1.
Rule FamilyRule() {
  return Rule{.id = "family",
              .name = "Family",
              .source = {"demo-bw", "f"},
              .target = {"demo-1p", "v/1"},
              .mode = "mirror",
              .enabled = true};
}

TEST(Calls, EveryMethod) {
  // The empty label is still written, as "label":"", while the members not set here are left out
  // of the object.
  ConnectorConfig three{.id = "a", .kind = "fake", .label = ""};
  // bwServer is set to an empty string, which differs from leaving it unset: this row expects
  // "bwServer":"", where the account above has no such member.
  ConnectorConfig bw{.id = "work", .kind = "bitwarden", .label = "Work", .bwServer = ""};
  ConnectorConfig kp{.id = "kp", .kind = "keepass", .label = "Home", .keepassFile = "/k.kdbx"};
  Rule with_false = FamilyRule();
  // An explicit false has to reach the line. If it were dropped as a default, the service couldn't
  // tell it from a rule that doesn't mention the setting.
  with_false.deletePropagation = false;
  Rule filtered = FamilyRule();
  // An empty list of types is present and the second member is not, so the filter is written as
  // {"types":[]}.
  filtered.filter = RuleFilter{std::vector<std::string>{}, std::nullopt};
  filtered.deleteAction = "trash";

  // One call as built beside what it should be; the name tells apart rows that share a method.
  struct Row {
    const char* name;
    Meta got;
    Meta want;
  };
  // The expected params are raw strings, so a backslash in them is a real byte of the line: "/" is
  // written as "\/". The device JSON in the first row must keep its numbers as text:
  // 9007199254740993 is 2^53 + 1, which a double can't hold, and 1.50 would lose its zero if it
  // were parsed and printed again. In the queued rows the pass index counts from 1 and "queued"
  // names the rules still to come: at 3 of 5 these are r4 and r5, at 5 of 5 the list is written
  // empty.
  const Row rows[] = {
      {"open",
       Of(pwcall::Open(JSONValue::Parse(R"({"n":9007199254740993,"f":1.50,"s":"a/b"})").value(),
                       SecretText(std::string("ab/c+==")))),
       {"open", 120, "Opening passwords", kUser,
        R"({"device":{"n":9007199254740993,"f":1.50,"s":"a\/b"},"key":"ab\/c+=="})"}},
      {"status",
       Of(pwcall::Status(false, kBackground)),
       {"status", 120, "Checking accounts", kBackground, R"({"refresh":false})"}},
      {"status, recheck",
       Of(pwcall::Status(true, kUser)),
       {"status", 120, "Checking accounts", kUser, R"({"refresh":true})"}},
      {"self-test status", Of(pwcall::SelfTestStatus()), {"status", 60, std::nullopt, kUser, "{}"}},
      {"turnOff", Of(pwcall::TurnOff()), {"turnOff", 600, "Turning passwords off", kUser, "{}"}},
      {"turnOff leaving",
       Of(pwcall::TurnOffLeaving()),
       {"turnOff", 600, "Removing passwords from this Mac", kUser, R"({"leaving":true})"}},
      {"setPollSeconds",
       Of(pwcall::SetPollSeconds(30)),
       {"setPollSeconds", 120, std::nullopt, kUser, R"({"seconds":30})"}},
      {"prerequisites", Of(pwcall::Prerequisites()), {"prerequisites", 120, "Checking installed apps", kUser, "{}"}},
      {"ping", Of(pwcall::Ping()), {"ping", 10, "Checking progress", kBackground, "{}"}},
      {"syncVault",
       Of(pwcall::SyncVault(kBackground)),
       {"syncVault", 120, "Syncing the Vantrel vault", kBackground, "{}"}},
      {"listContainers, no refresh",
       Of(pwcall::ListContainers("demo-bw", false, "Demo Bitwarden", kBackground)),
       {"listContainers", 120, "Reading vaults in Demo Bitwarden", kBackground,
        R"({"connector":"demo-bw","refresh":false})"}},
      {"addConnector, three members",
       Of(pwcall::AddConnector(three)),
       {"addConnector", 120, std::nullopt, kUser, R"({"connector":{"id":"a","kind":"fake","label":""}})"}},
      {"updateConnector, empty bwServer",
       Of(pwcall::UpdateConnector(bw)),
       {"updateConnector", 120, std::nullopt, kUser,
        R"({"connector":{"id":"work","kind":"bitwarden","label":"Work","bwServer":""}})"}},
      {"removeConnector",
       Of(pwcall::RemoveConnector("work")),
       {"removeConnector", 120, std::nullopt, kUser, R"({"connector":"work"})"}},
      {"unlock without a password",
       Of(pwcall::Unlock("work", std::nullopt, "Work")),
       {"unlock", 300, "Unlocking Work", kUser, R"({"connector":"work"})"}},
      {"unlock with one",
       Of(pwcall::Unlock("work", SecretText(std::string("")), "work")),
       {"unlock", 300, "Unlocking work", kUser, R"({"connector":"work","password":""})"}},
      {"lock", Of(pwcall::Lock("work", "Work")), {"lock", 120, "Locking Work", kUser, R"({"connector":"work"})"}},
      {"bwLogin",
       Of(pwcall::BwLogin("work", "Work")),
       {"bwLogin", 300, "Logging in to Work", kUser, R"({"connector":"work"})"}},
      {"setSecret",
       Of(pwcall::SetSecret("work", "clientId", SecretText(std::string("user.x")))),
       {"setSecret", 120, std::nullopt, kUser, R"({"connector":"work","name":"clientId","value":"user.x"})"}},
      {"keepassCreate without a key file",
       Of(pwcall::KeepassCreate("/tmp/a.kdbx", SecretText(std::string("pw")), std::nullopt)),
       {"keepassCreate", 120, "Creating a KeePass database", kUser, R"({"path":"\/tmp\/a.kdbx","password":"pw"})"}},
      {"keepassCreate with one",
       Of(pwcall::KeepassCreate("a.kdbx", SecretText(std::string("pw")), "k.key")),
       {"keepassCreate", 120, "Creating a KeePass database", kUser,
        R"({"path":"a.kdbx","password":"pw","keyFile":"k.key"})"}},
      {"keepassAdd",
       Of(pwcall::KeepassAdd(kp, SecretText(std::string("pw")))),
       {"keepassAdd", 120, "Opening Home", kUser,
        R"({"connector":{"id":"kp","kind":"keepass","label":"Home","keepassFile":"\/k.kdbx"},"password":"pw"})"}},
      {"connectStatus with an account",
       Of(pwcall::ConnectStatus("op", kBackground)),
       {"connectStatus", 30, "Checking the Connect server", kBackground, R"({"connector":"op"})"}},
      {"connectStatus without",
       Of(pwcall::ConnectStatus(std::nullopt, kUser)),
       {"connectStatus", 30, "Checking the Connect server", kUser, "{}"}},
      {"connectStart", Of(pwcall::ConnectStart()), {"connectStart", 60, std::nullopt, kUser, "{}"}},
      {"connectStop", Of(pwcall::ConnectStop()), {"connectStop", 180, std::nullopt, kUser, "{}"}},
      {"connectInstallCredentials, text",
       Of(pwcall::ConnectInstallCredentials(SecretText(std::string("{\"v\":1}")))),
       {"connectInstallCredentials", 120, std::nullopt, kUser, R"({"content":"{\"v\":1}"})"}},
      {"connectInstallCredentials, file",
       Of(pwcall::ConnectInstallCredentialsFile("/c/1password-credentials.json")),
       {"connectInstallCredentials", 120, std::nullopt, kUser, R"({"path":"\/c\/1password-credentials.json"})"}},
      {"foreignFieldsPreview",
       Of(pwcall::ForeignFieldsPreview("demo-bw")),
       {"foreignFieldsPreview", 600, "Looking for old copier fields", kUser, R"({"connector":"demo-bw"})"}},
      {"cleanForeignFields",
       Of(pwcall::CleanForeignFields("demo-bw", "family")),
       {"cleanForeignFields", 3600, "Removing old copier fields", kUser,
        R"({"connector":"demo-bw","container":"family"})"}},
      {"setRules, deletePropagation false",
       Of(pwcall::SetRules({with_false, filtered})),
       {"setRules", 120, "Saving rules", kUser,
        R"({"rules":[{"id":"family","name":"Family","source":{"connector":"demo-bw","container":"f"},"target":{"connector":"demo-1p","container":"v\/1"},"mode":"mirror","enabled":true,"deletePropagation":false},)"
        R"({"id":"family","name":"Family","source":{"connector":"demo-bw","container":"f"},"target":{"connector":"demo-1p","container":"v\/1"},"mode":"mirror","filter":{"types":[]},"enabled":true,"deleteAction":"trash"}]})"}},
      {"setRules, none", Of(pwcall::SetRules({})), {"setRules", 120, "Saving rules", kUser, R"({"rules":[]})"}},
      {"plan",
       Of(pwcall::Plan("family", "Family")),
       {"plan", 120, "Comparing Family", kUser, R"({"ruleId":"family"})"}},
      {"queued apply, third of five",
       Of(pwcall::ApplyQueued("r3", "Third", true, pwparams::Pass{3, 5, {"r4", "r5"}}, kBackground)),
       {"apply", 1800, "Syncing Third", kBackground,
        R"({"ruleId":"r3","approve":false,"retryBlocked":true,"pass":{"index":3,"total":5,"queued":["r4","r5"]}})"}},
      {"queued apply, the last",
       Of(pwcall::ApplyQueued("r5", "r5", false, pwparams::Pass{5, 5, {}}, kUser)),
       {"apply", 1800, "Syncing r5", kUser,
        R"({"ruleId":"r5","approve":false,"retryBlocked":false,"pass":{"index":5,"total":5,"queued":[]}})"}},
      {"approved apply",
       Of(pwcall::ApplyPreviewed("family", "Family", Held(true))),
       {"apply", 1800, "Syncing Family", kUser, R"({"ruleId":"family","approve":true,"fingerprint":"8f23"})"}},
      {"previewed apply that needed no approval",
       Of(pwcall::ApplyPreviewed("family", "family", Held(false))),
       {"apply", 1800, "Syncing family", kUser, R"({"ruleId":"family","approve":false,"fingerprint":"8f23"})"}},
      {"decline",
       Of(pwcall::Decline("family", "Family", "8f23")),
       {"decline", 120, "Declining Family", kUser, R"({"ruleId":"family","fingerprint":"8f23"})"}},
      {"getActivity without a rule",
       Of(pwcall::GetActivity(200, std::nullopt)),
       {"getActivity", 120, "Reading the activity log", kUser, R"({"limit":200})"}},
      {"getActivity of a rule",
       Of(pwcall::GetActivity(50, "family")),
       {"getActivity", 120, "Reading the activity log", kUser, R"({"limit":50,"ruleId":"family"})"}},
      {"setImportFolder off",
       Of(pwcall::SetImportFolder("")),
       {"setImportFolder", 120, "Setting the import folder", kUser, R"({"path":""})"}},
      {"importFile, kept",
       Of(pwcall::ImportFile("/in/x.csv", false)),
       {"importFile", 300, "Importing a file", kUser, R"({"path":"\/in\/x.csv","delete":false})"}},
      {"importFile, deleted",
       Of(pwcall::ImportFile("x.csv", true)),
       {"importFile", 300, "Importing a file", kUser, R"({"path":"x.csv","delete":true})"}},
  };
  // EXPECT lets the loop go on after a mismatch, so one run reports all the rows that differ.
  for (const Row& r : rows) EXPECT_EQ(r.got, r.want) << r.name;
}

// Covers the envelope around the params, which the table above leaves out.
TEST(Calls, WholeLine) {
  auto call = pwcall::Prerequisites();
  std::string line;
  ASSERT_THAT(WriteRequestLine(line, 7, call.method, call.params), IsOk());
  // Even a method without parameters sends "params":{}, and the newline is part of the request, as
  // it ends the line.
  EXPECT_EQ(line, "{\"jsonrpc\":\"2.0\",\"id\":7,\"method\":\"prerequisites\",\"params\":{}}\n");
}

// A few typed calls over a link to the real service: each reply reads into its record.
TEST(Calls, SentToTheDemoService) {
  // Declared before the link, so it is destroyed after it: the directory outlasts the link that
  // was given a path inside it.
  vn::testing::TempDir dir;
  auto link = PasswordsRPC::Make({app::testing::PasswordsBinary(), {"--dir", dir / "pw", "--demo", "rpc"}});
  auto on = std::make_shared<InlineExecutor>();

  Future<StatusResult> status;
  // The Future's type has to be the reply type of the call. The checks below call get() several
  // times, so the result must stay in the Future after the first read.
  Send(*link, pwcall::Status(true, kUser), on, status.done());
  ASSERT_THAT(status.get(), IsOk());
  EXPECT_TRUE(status.get()->demo);
  EXPECT_FALSE(status.get()->connectors.empty());

  Future<PingResult> ping;
  Send(*link, pwcall::Ping(), on, ping.done());
  ASSERT_THAT(ping.get(), IsOk());
  // The status reply is already in when the ping goes out, so no earlier call of this test is
  // still running.
  EXPECT_FALSE(ping.get()->busy);

  Future<std::vector<ContainerInfo>> containers;
  Send(*link, pwcall::ListContainers("demo-bw", false, "Demo", kUser), on, containers.done());
  ASSERT_THAT(containers.get(), IsOk());
  EXPECT_FALSE(containers.get()->empty());

  Future<OKResponse> poll;
  Send(*link, pwcall::SetPollSeconds(30), on, poll.done());
  // Building the call accepts 30; the refusal comes back as the reply, because the service takes
  // 60 to 86400 seconds. It arrives as a PasswordsError with code -32602, JSON-RPC's code for
  // invalid params.
  ASSERT_THAT(poll.get(), IsError(ErrPasswords));
  // As gives null for an error of another type, so this must be fatal: the next line reads through
  // the pointer.
  ASSERT_NE(As<PasswordsError>(poll.get().error()), nullptr);
  EXPECT_EQ(As<PasswordsError>(poll.get().error())->code, -32602);

  link->Stop();
}

}  // namespace
}  // namespace vn::app
