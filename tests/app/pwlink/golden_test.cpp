// The replies of the real vantrel-passwords in demo mode (the fixtures that capture.sh stores)
// read into their records, and the same calls made live through the typed calls: every reply
// reads, every refusal is the expected PasswordsError.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "app/pwlink/helpers.h"
#include "pwlink/calls.h"
#include "pwlink/passwords_rpc.h"
#include "pwlink/records.h"
#include "pwlink/wire.h"
#include "support/error_matchers.h"
#include "support/temp_dir.h"

namespace vn::app {
namespace {

using app::testing::Future;
using app::testing::PwFixtureLine;
using vn::testing::IsError;
using vn::testing::IsOk;
using Priority = PasswordsRPC::Priority;

// What a reply should come to: its record, or a refusal.
struct Refusal {
  // The code of the JSON-RPC error: -32602 is the standard one for invalid params, and those from
  // -32000 to -32099 are left to the server to define.
  int64_t code;
  // Compared in full by ExpectRefusal. In the fixture table an empty message means that the code
  // alone is checked.
  std::string message;
  // Checked both ways: false demands that the error carries no plan.
  bool plan = false;
  // Tells apart two refusals with the same code and message: the plan still waiting for approval,
  // and the same plan once declined.
  bool declined = false;
};

// The ASSERT leaves just this function, not the test that called it, so a caller goes on to its
// next line even when the error has another type.
void ExpectRefusal(const Error& e, const Refusal& want) {
  const PasswordsError* p = As<PasswordsError>(e);
  ASSERT_NE(p, nullptr) << e.Message();
  EXPECT_EQ(p->code, want.code);
  EXPECT_EQ(p->message, want.message);
  EXPECT_EQ(p->plan.has_value(), want.plan);
  EXPECT_EQ(p->declined, want.declined);
}

// Hides the record type R behind one signature, so replies of different types can sit in one
// table. The record is dropped after reading; what comes back is an empty Error on success or the
// error itself, moved out of the result.
template <class R>
std::function<Error(const std::string&, const std::string&)> Reader() {
  return [](const std::string& line, const std::string& method) -> Error {
    auto r = ReadReply<R>(line, method);
    return r ? Error() : std::move(r.error());
  };
}

// One stored reply with the way to read it. Without a refusal the reply must read into its record;
// with one, reading must give that error.
struct Golden {
  const char* file;
  const char* method;
  std::function<Error(const std::string&, const std::string&)> read;
  std::optional<Refusal> refusal;
};

// 2 of 4 items is 50%, over the limit of 10%, so the guard holds the plan. The stored refusals and
// the live conversation both expect this exact text.
const std::string kGuard =
    "plan needs approval (mass-change guard): 2 of 4 target items would be updated or removed (limit 10%)";

// The method doesn't settle the record: both "turnOff" replies have the same method, yet the
// leaving one reads as TurnOffLeavingResult. A refused row still names the record that a
// successful reply would give, since ReadReply needs a type either way.
std::vector<Golden> Fixtures() {
  return {
      {"status.json", "status", Reader<StatusResult>()},
      {"status-refresh.json", "status", Reader<StatusResult>()},
      {"status-held.json", "status", Reader<StatusResult>()},
      {"status-imports.json", "status", Reader<StatusResult>()},
      {"status-cached.json", "status", Reader<StatusResult>()},
      {"ping.json", "ping", Reader<PingResult>()},
      {"ping-cached.json", "ping", Reader<PingResult>()},
      {"sync-vault.json", "syncVault", Reader<VaultInfo>(), Refusal{-32000, ""}},
      {"containers-demo-bw.json", "listContainers", Reader<std::vector<ContainerInfo>>()},
      {"containers-demo-1p.json", "listContainers", Reader<std::vector<ContainerInfo>>()},
      {"add-connector.json", "addConnector", Reader<OKResponse>()},
      {"update-connector.json", "updateConnector", Reader<OKResponse>()},
      {"remove-connector.json", "removeConnector", Reader<OKResponse>()},
      {"set-secret-refused.json", "setSecret", Reader<OKResponse>(),
       Refusal{-32602, "secret \"clientId\" can't be set for a fake connector"}},
      {"keepass-create.json", "keepassCreate", Reader<OKResponse>()},
      {"set-rules.json", "setRules", Reader<OKResponse>()},
      {"plan-family.json", "plan", Reader<RunPlan>()},
      {"apply-needs-approval.json", "apply", Reader<ApplyResponse>(), Refusal{-32001, kGuard, true, false}},
      {"apply-declined.json", "apply", Reader<ApplyResponse>(), Refusal{-32001, kGuard, true, true}},
      {"decline-stale.json", "decline", Reader<OKResponse>(),
       Refusal{-32002, "the plan changed since it was shown; review it again"}},
      {"decline.json", "decline", Reader<OKResponse>()},
      {"apply-approved.json", "apply", Reader<ApplyResponse>()},
      {"apply-disabled.json", "apply", Reader<ApplyResponse>(),
       Refusal{-32004, "rule is disabled (preview only until approved)"}},
      {"apply-needs-unlock.json", "apply", Reader<ApplyResponse>(),
       Refusal{-32003, "Vantrel hasn't opened passwords yet"}},
      {"activity.json", "getActivity", Reader<std::vector<ActivityEntry>>()},
      {"activity-family.json", "getActivity", Reader<std::vector<ActivityEntry>>()},
      {"foreign-preview.json", "foreignFieldsPreview", Reader<ForeignPreview>()},
      {"foreign-clean.json", "cleanForeignFields", Reader<CopierCleanupResult>()},
      {"import-folder.json", "setImportFolder", Reader<SetImportFolderResult>()},
      {"import-folder-off.json", "setImportFolder", Reader<SetImportFolderResult>()},
      {"import-file.json", "importFile", Reader<ImportEvent>()},
      {"prerequisites.json", "prerequisites", Reader<Prerequisites>()},
      {"poll-seconds-refused.json", "setPollSeconds", Reader<OKResponse>(),
       Refusal{-32602, "poll interval must be 60-86400 seconds"}},
      {"turn-off.json", "turnOff", Reader<TurnOffResult>()},
      {"turn-off-leaving.json", "turnOff", Reader<TurnOffLeavingResult>()},
      {"connect-status.json", "connectStatus", Reader<ConnectStatus>()},
      {"connect-status-account.json", "connectStatus", Reader<ConnectStatus>()},
  };
}

// Checks both directions: each row's file must read as the row says, and each .json file in the
// folder must have a row. A newly captured reply therefore fails here until it is added to
// Fixtures.
TEST(Golden, EveryFixtureReads) {
  std::set<std::string> listed;
  for (const Golden& g : Fixtures()) {
    // Adds the file name to any failure in this round of the loop, including those raised inside
    // ExpectRefusal.
    SCOPED_TRACE(g.file);
    listed.insert(g.file);
    const std::string line = PwFixtureLine(g.file);
    // Fatal, so an empty text doesn't go on to the reader and fail there with a less telling
    // error.
    ASSERT_FALSE(line.empty());
    Error e = g.read(line, g.method);
    if (!g.refusal) {
      EXPECT_THAT(e, IsOk());
    } else if (g.refusal->message.empty()) {
      // A message that names this machine: only the code is fixed.
      ASSERT_NE(As<PasswordsError>(e), nullptr);
      EXPECT_EQ(As<PasswordsError>(e)->code, g.refusal->code);
    } else {
      ExpectRefusal(e, *g.refusal);
    }
  }
  // Every stored reply is in the table.
  for (const auto& entry : std::filesystem::directory_iterator(std::string(VN_TESTDATA) + "/app/pwlink")) {
    // Other kinds of file may lie in the same folder; the .json files alone count as replies.
    if (entry.path().extension() == ".json") {
      EXPECT_TRUE(listed.count(entry.path().filename().string())) << entry.path();
    }
  }
}

// What the fixtures say beyond reading: the cached answers, the held plan's two counts.
TEST(Golden, WhatTheRepliesHold) {
  auto cached = ReadReply<StatusResult>(PwFixtureLine("status-cached.json"), "status");
  ASSERT_THAT(cached, IsOk());
  EXPECT_EQ(cached->cached, true);
  // Fatal, as the next line reads through the optional: a cached status must say which call kept
  // the service busy.
  ASSERT_TRUE(cached->busy);
  EXPECT_EQ(cached->busy->method, "apply");
  auto ping = ReadReply<PingResult>(PwFixtureLine("ping-cached.json"), "ping");
  ASSERT_THAT(ping, IsOk());
  EXPECT_EQ(ping->cached, true);
  // Both levels are optional, so busy is tested before its progress is looked at.
  ASSERT_TRUE(ping->busy && ping->busy->progress);
  EXPECT_EQ(ping->busy->progress->ruleId, "family");

  // The status line counts the held plan's actions that are not "skip"; the preview's button
  // counts its changes without "link" and "unlink" as well. One plan, two numbers.
  auto held = ReadReply<StatusResult>(PwFixtureLine("status-held.json"), "status");
  ASSERT_THAT(held, IsOk());
  // Points into held->rules, so it holds as long as that vector is neither changed nor destroyed.
  const RuleStatus* family = nullptr;
  for (const RuleStatus& r : held->rules) {
    if (r.rule.id == "family") family = &r;
  }
  ASSERT_NE(family, nullptr);
  ASSERT_TRUE(family->held);
  // Here 9 actions are not "skip", and ChangeCount below gives 4 for the same plan; the other 5
  // are "link" or "unlink".
  EXPECT_EQ(family->held->changes, 9);
  auto refused = ReadReply<ApplyResponse>(PwFixtureLine("apply-needs-approval.json"), "apply");
  const PasswordsError* e = As<PasswordsError>(refused.error());
  ASSERT_TRUE(e && e->plan);
  EXPECT_EQ(e->plan->ChangeCount(), 4);
  // The two numbers come from two separate files, and the equal fingerprints show that both speak
  // of one plan. The two files must be captured from the same state, or this fails.
  EXPECT_EQ(e->plan->fingerprint, family->held->fingerprint);

  auto imports = ReadReply<StatusResult>(PwFixtureLine("status-imports.json"), "status");
  ASSERT_THAT(imports, IsOk());
  ASSERT_TRUE(imports->imports && imports->imports->recent);
  // Fatal, because front() on an empty list is undefined.
  ASSERT_EQ(imports->imports->recent->size(), 1u);
  EXPECT_EQ(imports->imports->recent->front().file, "Chrome Passwords.csv");

  auto leaving = ReadReply<TurnOffLeavingResult>(PwFixtureLine("turn-off-leaving.json"), "turnOff");
  ASSERT_THAT(leaving, IsOk());
  // The list has to be there and be empty; a reply without "warnings" fails too.
  EXPECT_TRUE(leaving->warnings && leaving->warnings->empty());
}

// The same conversation, live, through the typed calls.
class Live : public ::testing::Test {
 protected:
  // Turns a sent call into a plain function call: R comes from the call's own type, so the result
  // can't be read as the wrong record. The Future is local, so get() has to return before it goes
  // out of scope.
  template <class R, class P>
  Result<R> Ask(PwCall<R, P> call) {
    Future<R> f;
    Send(*link_, std::move(call), on_, f.done());
    return f.get();
  }

  // Members are built in this order and destroyed in reverse. The directory must come first, since
  // the link's arguments use its path. GoogleTest makes a new fixture for each test, so each has
  // its own directory and link.
  vn::testing::TempDir dir_;
  std::shared_ptr<PasswordsRPC> link_ =
      PasswordsRPC::Make({app::testing::PasswordsBinary(), {"--dir", dir_ / "pw", "--demo", "rpc"}});
  std::shared_ptr<Executor> on_ = std::make_shared<InlineExecutor>();

  // Runs before the members are destroyed, so the link is stopped while the directory still
  // exists. It also runs after a fatal failure in the test body.
  void TearDown() override { link_->Stop(); }
};

// One session in which the order counts: later steps use the rules, the held plan and the
// fingerprint that earlier ones returned.
TEST_F(Live, TheDemoConversation) {
  auto status = Ask(pwcall::Status(true, Priority::kUser));
  ASSERT_THAT(status, IsOk());
  std::vector<Rule> rules;
  // Keeps the rules without their status, so that SetRules below can send back what the service
  // already has and leave both rules in place for the plan and the applies.
  for (const RuleStatus& r : status->rules) rules.push_back(r.rule);
  ASSERT_EQ(rules.size(), 2u);

  ASSERT_THAT(Ask(pwcall::ListContainers("demo-bw", false, "Demo Bitwarden", Priority::kBackground)), IsOk());
  // The extra account is added, renamed and removed again, so the steps after it find the accounts
  // they started with.
  ASSERT_THAT(Ask(pwcall::AddConnector({.id = "extra", .kind = "fake", .label = "Extra"})), IsOk());
  auto updated = Ask(pwcall::UpdateConnector({.id = "extra", .kind = "fake", .label = "Extra renamed"}));
  ASSERT_THAT(updated, IsOk());
  ASSERT_TRUE(updated->connector);
  EXPECT_EQ(updated->connector->label, "Extra renamed");
  ASSERT_THAT(Ask(pwcall::RemoveConnector("extra")), IsOk());
  auto secret = Ask(pwcall::SetSecret("demo-bw", "clientId", SecretText(std::string("user.x"))));
  // The account exists, but its kind is "fake", which takes no such secret.
  ExpectRefusal(secret.error(), {-32602, "secret \"clientId\" can't be set for a fake connector"});
  ASSERT_THAT(Ask(pwcall::KeepassCreate(dir_ / "new.kdbx", SecretText(std::string("correct horse")), std::nullopt)),
              IsOk());
  ASSERT_THAT(Ask(pwcall::SetRules(rules)), IsOk());

  auto plan = Ask(pwcall::Plan("family", "Family mirror"));
  ASSERT_THAT(plan, IsOk());
  // First of a pass of two, with "inbox" still to come. A queued apply sends "approve":false, so
  // the guard refuses it and returns the plan.
  auto refused = Ask(pwcall::ApplyQueued("family", "Family mirror", false, {1, 2, {"inbox"}}, Priority::kUser));
  ExpectRefusal(refused.error(), {-32001, kGuard, true, false});
  // A copy, so the plan no longer depends on the error it came in.
  const RunPlan held = *As<PasswordsError>(refused.error())->plan;
  // A fingerprint that doesn't match the held plan is refused, so a decline can't hit a plan other
  // than the one shown.
  ExpectRefusal(Ask(pwcall::Decline("family", "Family mirror", "stale")).error(),
                {-32002, "the plan changed since it was shown; review it again"});
  ASSERT_THAT(Ask(pwcall::Decline("family", "Family mirror", held.fingerprint)), IsOk());
  // Declining doesn't rule out a later approval: the same plan goes through when sent with its own
  // fingerprint and "approve":true, which ApplyPreviewed takes from needsApproval.
  auto applied = Ask(pwcall::ApplyPreviewed("family", "Family mirror", held));
  ASSERT_THAT(applied, IsOk());
  EXPECT_GT(applied->result.applied, 0);
  // The second rule of the pass is disabled, so it is refused with no plan attached, unlike the
  // guard's refusal.
  ExpectRefusal(Ask(pwcall::ApplyQueued("inbox", "inbox", false, {2, 2, {}}, Priority::kBackground)).error(),
                {-32004, "rule is disabled (preview only until approved)"});

  auto activity = Ask(pwcall::GetActivity(50, std::nullopt));
  ASSERT_THAT(activity, IsOk());
  // Read after the apply, so there is something in the log.
  EXPECT_FALSE(activity->empty());
  ASSERT_THAT(Ask(pwcall::GetActivity(5, "family")), IsOk());
  ASSERT_THAT(Ask(pwcall::ForeignFieldsPreview("demo-bw")), IsOk());
  ASSERT_THAT(Ask(pwcall::CleanForeignFields("demo-bw", "family")), IsOk());
  ASSERT_THAT(Ask(pwcall::Prerequisites()), IsOk());
  ExpectRefusal(Ask(pwcall::SetPollSeconds(30)).error(), {-32602, "poll interval must be 60-86400 seconds"});
  ASSERT_THAT(Ask(pwcall::ConnectStatus(std::nullopt, Priority::kUser)), IsOk());
  // Last on purpose: the calls above need the accounts and rules in place.
  ASSERT_THAT(Ask(pwcall::TurnOff()), IsOk());
}

TEST_F(Live, ImportsAndLeaving) {
  const std::string folder = dir_ / "imports";
  std::filesystem::create_directories(folder);
  ASSERT_THAT(Ask(pwcall::SetImportFolder(folder)), IsOk());
  // Lies beside the import folder, not in it, so the file is imported by the explicit call below.
  const std::string csv = dir_ / "Chrome Passwords.csv";
  {
    std::ofstream out(csv);
    // A header and one row, hence the single item expected below. The block around the stream
    // closes it, so the text is on disk before the service opens the file.
    out << "name,url,username,password\nExample,https://example.com,me@example.com,hunter2\n";
  }
  auto event = Ask(pwcall::ImportFile(csv, false));
  ASSERT_THAT(event, IsOk());
  EXPECT_EQ(event->file, "Chrome Passwords.csv");
  EXPECT_EQ(event->items, 1);
  EXPECT_TRUE(std::filesystem::exists(csv)) << "kept: delete was false";
  // An empty path turns the import folder off. The status below must still have its imports part,
  // now with "on" false.
  ASSERT_THAT(Ask(pwcall::SetImportFolder("")), IsOk());
  auto status = Ask(pwcall::Status(false, Priority::kUser));
  ASSERT_THAT(status, IsOk());
  ASSERT_TRUE(status->imports);
  EXPECT_FALSE(status->imports->on);
  auto left = Ask(pwcall::TurnOffLeaving());
  ASSERT_THAT(left, IsOk());
}

}  // namespace
}  // namespace vn::app
