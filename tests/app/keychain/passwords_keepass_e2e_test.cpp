// Two KeePass databases kept in step through the passwords model: the real vantrel-core on the
// loopback account server and the keyring turn passwords on, the model opens the real
// vantrel-passwords with the stored identity, and keepassxc-cli makes, changes and reads the
// databases. Run through run-keyring.sh.
#include <gmock/gmock.h>

#include <algorithm>
#include <filesystem>
#include <set>

#include "../model/model_helpers.h"
#include "app/screenshots.h"
#include "base/process.h"
#include "coreclient/rpc_core.h"
#include "keychain_helpers.h"
#include "model/passwords_model.h"
#include "settings/rule_editor_view.h"
#include "support/error_matchers.h"
#include "vnmac/server.h"

namespace vn::app {
namespace {

using testing::CreateAccountWithACore;
using testing::OnKeychainQueue;
using testing::PumpUntil;
using testing::RunToEnd;
using vn::testing::IsOk;

constexpr const char* kKeePassXC = "/usr/bin/keepassxc-cli";

// The defaults double as the failure result: a process that never starts is reported as not ok
// with empty output.
struct Peer {
  bool ok = false;
  std::string out;
};

// keepassxc-cli with its own HOME, the password (and any further lines) on standard input.
Peer KeePassXC(std::vector<std::string> args, const std::string& input, const std::string& home) {
  ProcessOptions o;
  o.argv = {kKeePassXC};
  o.argv.insert(o.argv.end(), args.begin(), args.end());
  o.env = std::vector<std::string>{"HOME=" + home, "LANG=C.UTF-8", "PATH=/usr/bin:/bin"};
  o.stdin_mode = o.stdout_mode = StdioMode::Pipe;
  // Nothing here reads the error stream, so it is discarded; as a pipe it could fill up and stall
  // the child.
  o.stderr_mode = StdioMode::Null;
  Peer r;
  Result<Process> p = Process::Start(o);
  if (!p) return r;
  IgnoreError(p->WriteAll(input), "a peer that quits early fails below");
  // End of input must be signalled before reading, or a child still waiting for another line would
  // hang until the timeout.
  p->CloseStdin();
  // Output is drained before waiting for the exit. In the other order, a child with more output
  // than the pipe holds would block on writing and never exit. The two steps have separate limits
  // of 120 seconds.
  Result<std::string> text = p->ReadAllStdout(std::chrono::seconds(120));
  Result<ExitStatus> status = p->Wait(std::chrono::seconds(120));
  // Success needs both a complete read and a clean exit status. Output is kept even when the exit
  // status is bad, so callers must check ok before relying on out.
  r.ok = text && status && status->Success();
  if (text) r.out = std::move(*text);
  return r;
}

// Each test creates home(), calls TurnOn(), imports its databases and then drives side. The
// databases are read back through keepassxc-cli rather than the model, so what the tests compare
// is what was really written to the files.
class KeePassEndToEnd : public testing::ModelTest {
 protected:
  // The state directory and server address here are repeated in the environment that TurnOn builds
  // for the passwords service. They must stay the same in both places, so that the core and the
  // service work on the same account.
  Environment Env() const {
    return {{"VANTREL_CORE_BIN", VN_CORE_BIN},
            {"VANTREL_DIR", tmp / "state"},
            {"VANTREL_SAFARI", tmp / "Safari"},
            {"VANTREL_API", server.url},
            {"VANTREL_POW", std::to_string(vn::mac::testing::kTestPoW)}};
  }
  // An account made through a core of its own, its identity stored in the keyring; its words.
  std::string CreateAccount() { return CreateAccountWithACore(Env(), tmp.path(), sink); }
  // Passwords turned on through the app model over the real core; `side` is ready after.
  void TurnOn() {
    ASSERT_TRUE(server.server);
    // The account has to exist before the app model starts, because the model is given a
    // DeviceKeychain store and expects to find the stored identity there. The words are needed
    // again below to turn passwords on.
    const std::string words = CreateAccount();
    PasswordsModel::Deps d;
    d.exec = MainExecutor::Shared();
    d.scheduler = scheduler;
    d.clock = &SystemClock();
    d.log = sink;
    Environment env = {
        {"VANTREL_PASSWORDS_BIN", VN_PASSWORDS_BIN}, {"VANTREL_DIR", tmp / "state"}, {"VANTREL_API", server.url}};
    d.make_service = RealPasswordsService(std::move(env), false, tmp.path(), {.log = sink});
    // The dependency returns a reference, so the notifier is a function-local static that outlives
    // every model using it. It is shared by the tests of one process and only logs to memory.
    d.notifier = []() -> Notifier& {
      static LogOnlyNotifier n(Logger(std::make_shared<MemoryLogSink>()));
      return n;
    };
    d.paused = [] { return false; };
    side = std::make_shared<PasswordsModel>(std::move(d));

    AppModel::Deps ad;
    ad.exec = MainExecutor::Shared();
    ad.scheduler = scheduler;
    ad.settings = settings;
    ad.log = sink;
    ad.clock = &SystemClock();
    ad.passwords = side;
    ad.env = Env();
    ad.distributed = false;
    ad.exe_dir = tmp.path();
    ad.store = std::make_shared<DeviceKeychain>();
    app = std::make_unique<AppModel>(std::move(ad));
    app->Start(false);
    // Turning passwords on has to wait until the app is ready, its sync has finished and the core
    // reports itself unlocked. The status is tested for presence first because it is empty until
    // one arrives.
    ASSERT_TRUE(PumpUntil([&] {
      return app->phase.get() == AppModel::Phase::kReady && !app->syncing.get() && app->status.get() &&
             app->status.get()->unlocked;
    }));
    Error on = Await(app->TurnOnPasswords(words));
    ASSERT_THAT(on, IsOk());
    ASSERT_EQ(side->phase.get(), PasswordsPhase::kReady) << side->last_error.get().value_or("");
    // The passes here are the test's own.
    side->CancelPollLoop();
  }
  void TearDown() override {
    if (app) {
      // This reference is taken before Stop() so that the client can still be inspected
      // afterwards. The wait then confirms that the core process has really ended before the
      // fixture's directory and server go away.
      auto rpc = std::dynamic_pointer_cast<RPCCore>(app->core);
      app->Stop();
      if (rpc) {
        EXPECT_TRUE(PumpUntil([&] { return !rpc->client()->Inspect().running; }, std::chrono::seconds(60)));
      }
    }
    if (side) side->Stop();
    side.reset();
    // The condition is never true, so this simply runs the event loop for 200 ms and lets work
    // queued by the stops finish.
    PumpUntil([] { return false; }, std::chrono::milliseconds(200));
  }

  // Runs a task to its end on the event loop and returns its error. The result starts out as
  // ErrPasswords, so a task that misses the 180 seconds reads as a failure and not as success. The
  // result is shared with the coroutine, which may still write to it after this method has
  // returned. Both are passed as parameters, not captures, because a coroutine keeps its
  // parameters in its own frame while captures die with the lambda.
  Error Await(Async<Error> task) {
    auto out = std::make_shared<Error>(Error(ErrPasswords));
    auto keep = [](Async<Error> t, std::shared_ptr<Error> o) -> Async<void> { *o = co_await t; };
    EXPECT_TRUE(RunToEnd(keep(std::move(task), out), std::chrono::seconds(180)));
    return *out;
  }
  // The same for tasks that yield a value: the result starts out as an error, so a timeout never
  // looks like a value.
  template <class T>
  Result<T> Await(Async<Result<T>> task) {
    auto out = std::make_shared<Result<T>>(Unexpected(Error()));
    auto keep = [](Async<Result<T>> t, std::shared_ptr<Result<T>> o) -> Async<void> { *o = co_await t; };
    EXPECT_TRUE(RunToEnd(keep(std::move(task), out), std::chrono::seconds(180)));
    return std::move(*out);
  }

  // A database made by keepassxc-cli from one of the fixtures' exports.
  std::string Import(const std::string& fixture, const std::string& name, const std::string& password) {
    const std::string path = tmp / name;
    // The password is sent twice because the import asks for it and then for a repeat. The -t
    // value is the target decryption time in milliseconds, kept low because every later command
    // has to unlock the file again.
    Peer made =
        KeePassXC({"import", "-q", "-p", "-t", "100", std::string(VN_TESTDATA) + "/passwords_model/" + fixture, path},
                  password + "\n" + password + "\n", home());
    EXPECT_TRUE(made.ok) << "keepassxc-cli import " << fixture;
    return path;
  }
  // The entries keepassxc-cli lists in a group ("" for the top), without the groups.
  std::set<std::string> Titles(const std::string& path, const std::string& password, const std::string& group = "") {
    // The listing is not recursive, so entries in subgroups, the recycle bin included, are not
    // counted at the top. Titles go into a set, so duplicates would collapse and sizes count
    // distinct titles.
    std::vector<std::string> args{"ls", "-q", path};
    if (!group.empty()) args.push_back(group);
    Peer listed = KeePassXC(args, password + "\n", home());
    EXPECT_TRUE(listed.ok) << "keepassxc-cli ls " << path << " " << group;
    std::set<std::string> out;
    size_t at = 0;
    while (at < listed.out.size()) {
      size_t end = listed.out.find('\n', at);
      // A last line without a newline still counts: it runs to the end of the output, and the step
      // below then ends the loop.
      if (end == std::string::npos) end = listed.out.size();
      std::string line = listed.out.substr(at, end - at);
      // Groups are printed with a trailing slash. For example, "Bank\nWork/\nMail\n" gives Bank
      // and Mail.
      if (!line.empty() && !line.ends_with("/")) out.insert(line);
      at = end + 1;
    }
    return out;
  }
  std::string home() const { return tmp / "peer-home"; }
  // The database's own vault: the account's container of kind "database".
  std::string Top(const std::string& account) {
    // Returns an empty string when the listing fails or holds no such container, so a caller that
    // needs a real vault should check for that.
    Result<std::vector<ContainerInfo>> listed =
        Await(side->LoadContainers(account, true, PasswordsRPC::Priority::kUser));
    EXPECT_THAT(listed, IsOk());
    if (!listed) return "";
    for (const ContainerInfo& c : *listed)
      if (c.kind == "database") return c.id;
    return "";
  }

  // Members are destroyed in reverse order, so the app goes first, then the model, and the server
  // they talk to last.
  vn::mac::testing::TestServer server;
  std::shared_ptr<PasswordsModel> side;
  std::unique_ptr<AppModel> app;
};

// The password is not part of the configuration; KeepassAdd takes it separately as a SecretText.
ConnectorConfig KeePass(std::string id, std::string label, std::string file) {
  ConnectorConfig c;
  c.id = std::move(id);
  c.kind = "keepass";
  c.label = std::move(label);
  c.keepassFile = std::move(file);
  return c;
}

TEST_F(KeePassEndToEnd, AMirrorRuleKeepsTwoDatabasesInStep) {
  // This directory is the HOME of every keepassxc-cli run, so it is made before the first import.
  std::filesystem::create_directories(home());
  TurnOn();
  // A fatal assertion inside TurnOn leaves only TurnOn, so the test checks the pointer itself
  // before using it.
  ASSERT_TRUE(side);
  const std::string a = Import("keepass-60-entries-40-shared-a.xml", "a.kdbx", "pass A");
  const std::string b = Import("keepass-60-entries-40-shared-b.xml", "b.kdbx", "pass B");
  // The starting sizes are pinned here because the later counts of 80 and 50 are derived from
  // them.
  ASSERT_EQ(Titles(a, "pass A").size(), 60u);
  ASSERT_EQ(Titles(b, "pass B").size(), 60u);

  ASSERT_THAT(Await(side->KeepassAdd(KeePass("kpa", "Home A", a), SecretText(std::string("pass A")))), IsOk());
  ASSERT_THAT(Await(side->KeepassAdd(KeePass("kpb", "Home B", b), SecretText(std::string("pass B")))), IsOk());
  ASSERT_NE(side->connector("kpa"), nullptr);
  EXPECT_EQ(side->connector("kpa")->status, "ok");
  EXPECT_TRUE(side->credentials_changed.get().contains("kpb"));

  // Saved off, then switched on.
  Rule rule;
  rule.id = "home";
  rule.name = "Home mirror";
  rule.source = {"kpa", Top("kpa")};
  rule.target = {"kpb", Top("kpb")};
  ASSERT_FALSE(rule.source.container.empty());
  ASSERT_FALSE(rule.target.container.empty());
  rule.mode = "mirror";
  rule.enabled = false;
  rule.deletePropagation = true;
  rule.deleteAction = "trash";
  ASSERT_THAT(Await(side->SaveRule(rule)), IsOk());
  rule.enabled = true;
  ASSERT_THAT(Await(side->SaveRule(rule)), IsOk());
  ASSERT_NE(side->rule("home"), nullptr);
  EXPECT_TRUE(side->rule("home")->rule.enabled);

  ASSERT_TRUE(RunToEnd(side->Check("home"), std::chrono::seconds(180)));
  ASSERT_TRUE(side->outcomes.get().contains("home"));
  EXPECT_EQ(side->outcomes.get().at("home").kind, RuleOutcome::Kind::kApplied)
      << side->outcomes.get().at("home").message;
  const std::set<std::string> all_a = Titles(a, "pass A");
  // 60 entries in each file with 40 in common: 60 + 60 - 40 = 80. Reaching 80 in A shows that the
  // mirror also copied from target to source.
  EXPECT_EQ(all_a.size(), 80u);
  EXPECT_EQ(all_a, Titles(b, "pass B"));

  // 30 entries go from A: the guard holds the plan, and approving it moves exactly those 30
  // entries of B into B's recycle bin.
  std::set<std::string> removed;
  // The set is sorted, so titles starting with "Only B" are taken before those starting with
  // "Shared". Entries that came from B can be removed from A only because the first check copied
  // them there.
  for (const std::string& title : all_a) {
    if (removed.size() == 30) break;
    if (title.starts_with("Shared") || title.starts_with("Only B")) removed.insert(title);
  }
  ASSERT_EQ(removed.size(), 30u);
  for (const std::string& title : removed) {
    ASSERT_TRUE(KeePassXC({"rm", "-q", a, title}, "pass A\n", home()).ok) << title;
  }
  // Planning and applying are separate calls here, so the held plan can be examined before
  // anything changes. A was edited outside the model, so the plan has to pick up the removals from
  // the file.
  Result<RunPlan> plan = Await(side->Plan("home"));
  ASSERT_THAT(plan, IsOk());
  EXPECT_TRUE(plan->needsApproval);
  EXPECT_NE(plan->guardReason.value_or("").find("30 items would be updated or removed (limit 20)"), std::string::npos)
      << plan->guardReason.value_or("");
  Result<ApplyResponse> applied = Await(side->ApplyPlan(side->rule("home")->rule, *plan));
  ASSERT_THAT(applied, IsOk());
  EXPECT_EQ(applied->result.failed, 0);
  std::set<std::string> left_b = Titles(b, "pass B");
  // 80 - 30 = 50. The recycle bin appears at the top only as a group, which Titles skips.
  EXPECT_EQ(left_b.size(), 50u);
  for (const std::string& title : removed) EXPECT_FALSE(left_b.contains(title)) << title;
  // Comparing whole sets also catches an entry that was binned without being among the 30.
  EXPECT_EQ(Titles(b, "pass B", "Recycle Bin"), removed);
  EXPECT_EQ(side->outcomes.get().at("home").kind, RuleOutcome::Kind::kApplied);

  Result<std::vector<ActivityEntry>> activity = Await(side->ActivityLog(500, std::string("home")));
  ASSERT_THAT(activity, IsOk());
  // Needed before the next check, since all_of is true for an empty range.
  EXPECT_FALSE(activity->empty());
  EXPECT_TRUE(std::all_of(activity->begin(), activity->end(), [](const ActivityEntry& e) { return e.rule == "home"; }));

  // A third database made through the model opens in keepassxc-cli.
  const std::string c = tmp / "c.kdbx";
  ASSERT_THAT(Await(side->KeepassCreate(c, SecretText(std::string("pass C")), std::nullopt)), IsOk());
  EXPECT_TRUE(KeePassXC({"ls", "-q", c}, "pass C\n", home()).ok);
  // The wrong password must fail, otherwise the successful listing above would not show that the
  // given password protects the file.
  EXPECT_FALSE(KeePassXC({"ls", "-q", c}, "not it\n", home()).ok);
}

// The same 30 removals seen on the rule's page: the preview offers the orange "Approve and
// Apply 30 Changes" with the service's guard reason in the banner, and approving there moves those
// 30 entries of the other database to its recycle bin.
TEST_F(KeePassEndToEnd, TheRulePageApprovesThirtyRemovals) {
  std::filesystem::create_directories(home());
  TurnOn();
  ASSERT_TRUE(side);
  const std::string a = Import("keepass-60-entries-40-shared-a.xml", "a.kdbx", "pass A");
  const std::string b = Import("keepass-60-entries-40-shared-b.xml", "b.kdbx", "pass B");
  ASSERT_THAT(Await(side->KeepassAdd(KeePass("kpa", "Home A", a), SecretText(std::string("pass A")))), IsOk());
  ASSERT_THAT(Await(side->KeepassAdd(KeePass("kpb", "Home B", b), SecretText(std::string("pass B")))), IsOk());
  Rule rule;
  rule.id = "home";
  rule.name = "Home mirror";
  rule.source = {"kpa", Top("kpa")};
  rule.target = {"kpb", Top("kpb")};
  rule.mode = "mirror";
  rule.enabled = true;
  rule.deletePropagation = true;
  rule.deleteAction = "trash";
  ASSERT_THAT(Await(side->SaveRule(rule)), IsOk());
  // This first pass brings both files to the same 80 titles. Without it A would have no "Only B"
  // entries to remove, and the removals would not be changes to a mirrored state.
  ASSERT_TRUE(RunToEnd(side->Check("home"), std::chrono::seconds(180)));
  std::set<std::string> removed;
  for (const std::string& title : Titles(a, "pass A")) {
    if (removed.size() == 30) break;
    if (title.starts_with("Shared") || title.starts_with("Only B")) removed.insert(title);
  }
  ASSERT_EQ(removed.size(), 30u);
  for (const std::string& title : removed) ASSERT_TRUE(KeePassXC({"rm", "-q", a, title}, "pass A\n", home()).ok);

  RuleDetail page(side, side->rule("home")->rule, false);
  page.resize(760, 720);
  page.show();
  RulePreview* preview = page.preview();
  // The page makes its plan by itself once shown, so the test waits until work has stopped and a
  // plan is present. The short pump after it gives the widgets time to catch up before their texts
  // are read.
  ASSERT_TRUE(PumpUntil([&] { return !preview->controller().state().working && preview->controller().state().plan; },
                        std::chrono::seconds(180)));
  PumpUntil([] { return false; }, std::chrono::milliseconds(50));
  EXPECT_EQ(preview->apply_label()->text(), "Approve and Apply 30 Changes");
  ASSERT_NE(preview->approval_banner(), nullptr);
  const std::string reason = preview->controller().state().plan->guardReason.value_or("");
  EXPECT_NE(reason.find("30 items would be updated or removed (limit 20)"), std::string::npos) << reason;
  EXPECT_THAT(preview->approval_banner()->messageLabel()->text().toStdString(),
              ::testing::StartsWith("Needs your approval: " + reason + ". Approve to make these changes"));
  testing::SaveScreenshot(page, "keepass-thirty-held");
  preview->apply_button()->click();
  // Both conditions matter: the controller may be idle at the instant of the click, and the result
  // line is what shows that the apply has finished.
  ASSERT_TRUE(PumpUntil([&] { return !preview->controller().state().working && preview->result_line() != nullptr; },
                        std::chrono::seconds(180)));
  std::printf("after approving 30 removals: %s\n", preview->result_line()->textLabel()->text().toStdString().c_str());
  EXPECT_EQ(Titles(b, "pass B", "Recycle Bin"), removed);
  testing::SaveScreenshot(page, "keepass-thirty-approved");
}

// A new mirror rule between the two databases on the rule's page: each side lists its own
// database's groups, and the delete-action picker offers what the service reports for them.
TEST_F(KeePassEndToEnd, ARulePageBetweenTwoDatabases) {
  std::filesystem::create_directories(home());
  TurnOn();
  ASSERT_TRUE(side);
  const std::string a = Import("keepass-60-entries-40-shared-a.xml", "a.kdbx", "pass A");
  const std::string b = Import("keepass-60-entries-40-shared-b.xml", "b.kdbx", "pass B");
  ASSERT_THAT(Await(side->KeepassAdd(KeePass("kpa", "Home A", a), SecretText(std::string("pass A")))), IsOk());
  ASSERT_THAT(Await(side->KeepassAdd(KeePass("kpb", "Home B", b), SecretText(std::string("pass B")))), IsOk());

  Rule rule;
  rule.id = "kp";
  rule.mode = "mirror";
  // The containers are left empty, so both pickers start without a chosen vault. The rule is never
  // saved in this test; only the page's editor holds it.
  rule.source = {"kpa", ""};
  rule.target = {"kpb", ""};
  rule.deletePropagation = true;
  RuleDetail page(side, rule, true);
  page.resize(760, 640);
  page.show();
  // Both lists must have arrived before the containers are looked up below, because at() throws
  // for an account with no entry.
  ASSERT_TRUE(PumpUntil([&] { return page.from()->listed() && page.to()->listed(); }, std::chrono::seconds(180)));

  auto ids = [](QComboBox* box) {
    std::vector<std::string> out;
    for (int i = 0; i < box->count(); i++) out.push_back(box->itemData(i).toString().toStdString());
    return out;
  };
  for (auto [row, account] : {std::pair{page.from(), "kpa"}, std::pair{page.to(), "kpb"}}) {
    // The expected list is the placeholder with its empty id, followed by the account's containers
    // in the model's order. The picker has to match in order as well as content.
    std::vector<std::string> want{""};  // "Choose a vault…"
    for (const ContainerInfo& c : side->containers.get().at(account)) want.push_back(c.id);
    EXPECT_GE(want.size(), 2u) << account << ": the database and its groups";
    EXPECT_EQ(ids(row->vault_picker()), want) << account;
  }
  // The two databases' lists are their own.
  EXPECT_NE(ids(page.from()->vault_picker()), ids(page.to()->vault_picker()));

  const std::string top_a = Top("kpa"), top_b = Top("kpb");
  PumpUntil([] { return false; }, std::chrono::milliseconds(50));
  // findData gives -1 for an unknown id, which would clear the selection; the assertions on the
  // editor's rule below would then fail.
  page.from()->vault_picker()->setCurrentIndex(page.from()->vault_picker()->findData(QString::fromStdString(top_a)));
  page.to()->vault_picker()->setCurrentIndex(page.to()->vault_picker()->findData(QString::fromStdString(top_b)));
  ASSERT_EQ(page.editor().rule.source, (Endpoint{"kpa", top_a}));
  ASSERT_EQ(page.editor().rule.target, (Endpoint{"kpb", top_b}));

  DeleteActionPicker* picker = page.delete_actions();
  ASSERT_TRUE(picker->isVisible());
  const auto reported_a = side->DeleteActions(page.editor().rule.source);
  const auto reported_b = side->DeleteActions(page.editor().rule.target);
  std::printf("KeePass delete actions: A %s, B %s\n",
              reported_a ? ::testing::PrintToString(*reported_a).c_str() : "none",
              reported_b ? ::testing::PrintToString(*reported_b).c_str() : "none");
  // An action counts as possible if either side reports it, or if either side has reported nothing
  // yet. With A reporting only "trash" and B only "archive", both are possible; with no report
  // from A, anything is.
  auto may = [&](const char* action) {
    for (const auto& reported : {reported_a, reported_b})
      if (!reported || std::find(reported->begin(), reported->end(), action) != reported->end()) return true;
    return false;
  };
  EXPECT_EQ(picker->archive_button()->isEnabled(), may("archive"));
  EXPECT_EQ(picker->trash_button()->isEnabled(), may("trash"));
  // The expected state is computed from the same model and rule as the page uses, not written out,
  // because the offered actions depend on what the service reports.
  const DeleteActionChoice choice(*side, page.editor().rule);
  EXPECT_EQ(picker->trash_button()->isChecked(), choice.choice() == "trash");
  EXPECT_EQ(picker->archive_button()->isChecked(), choice.choice() == "archive");
  EXPECT_EQ(picker->notes(), choice.notes());
  testing::SaveScreenshot(page, "keepass-rule");
}

}  // namespace
}  // namespace vn::app
