// The passwords model's vault lists, names, interval and activity log, and what it tells the
// user: the session log, the wording of errors, the sentence of refusing vaults and the
// notifications of background runs.
#include <gmock/gmock.h>

#include <QDateTime>
#include <QLocale>

#include "passwords_helpers.h"

namespace vn::app {
namespace {

using testing::Code;
using ::testing::ElementsAre;
using testing::FakeService;
using testing::kStatus;
using testing::PasswordsTest;
using testing::PumpUntil;
using testing::Read;
using vn::testing::IsError;
using vn::testing::IsOk;
using Priority = PasswordsRPC::Priority;

// Fixture for tests that need a running link: SetUp leaves the model started against a fake
// service that has answered one status request. Tests further down that use PasswordsTest directly
// start nothing; they feed the model through Preview or call it as it is.
class PlacesTest : public PasswordsTest {
 protected:
  void SetUp() override {
    PasswordsTest::SetUp();
    // Has to be set before Start: the hook scripts each new fake service, and Start already sends
    // a status request that needs this answer.
    on_make = [](FakeService& s) { s.Script("status", std::string(kStatus)); };
    ASSERT_TRUE(Run(model->Start(std::nullopt, false)));
  }
  Result<std::vector<ContainerInfo>> Load(const std::string& connector) {
    Result<std::vector<ContainerInfo>> out = std::vector<ContainerInfo>{};
    // The lambda captures nothing and takes all it needs as parameters. A coroutine copies its
    // parameters into its own frame, while captures stay in the closure object, which is a
    // temporary here. The error case is handed back in the result; the EXPECT checks that the
    // coroutine ran to its end.
    EXPECT_TRUE(Run([](PasswordsModel* m, std::string c, Result<std::vector<ContainerInfo>>* o) -> Async<void> {
      auto load = m->LoadContainers(std::move(c), false, Priority::kUser);
      *o = co_await load;
    }(model.get(), connector, &out)));
    return out;
  }
  // Like Load, this drives the change to its end and returns the model's error, so a test that
  // must look at the model while the request is still open starts the coroutine with Begin
  // instead.
  Error SetPoll(int64_t seconds) {
    Error out;
    EXPECT_TRUE(Run([](PasswordsModel* m, int64_t s, Error* o) -> Async<void> {
      auto set = m->SetPollSeconds(s);
      *o = co_await set;
    }(model.get(), seconds, &out)));
    return out;
  }
};

TEST_F(PlacesTest, AFailedListingKeepsTheOldListAndTheNextSuccessClearsTheError) {
  svc().Script("listContainers", std::string(R"([{"id":"fam","name":"Family","kind":"vault"},
                                                 {"id":"old","name":"Old things","kind":"vault"}])"));
  ASSERT_TRUE(Load("bw").has_value());
  // The recorded call shows three things: the account's id, "cached" because Load passes false for
  // refresh, and the account's label.
  EXPECT_EQ(svc().calls.back(), "listContainers(bw,cached,Work Bitwarden)");
  // A copy, not a reference: it is compared below with what the model holds after a failed
  // listing, and a reference would compare the map entry with itself.
  const std::vector<ContainerInfo> first = model->containers.get().at("bw");
  EXPECT_EQ(first.size(), 2u);

  // The service's own word "locked" does not reach the user; the stored error is the friendly
  // sentence for code -32003.
  svc().Script("listContainers", Unexpected(Code(-32003, "locked")));
  Result<std::vector<ContainerInfo>> failed = Load("bw");
  EXPECT_THAT(failed, IsError(ErrPasswords));
  EXPECT_EQ(model->containers.get().at("bw"), first);
  EXPECT_EQ(model->container_errors.get().at("bw"), "An account this needs is locked. Unlock it, then try again.");
  // The loading mark has to go on failure too, or the account would look busy from then on.
  EXPECT_TRUE(model->loading_containers.get().empty());

  // The delimiter j is needed because the name ends in a bracket followed by a quote, which would
  // close a plain raw string early.
  svc().Script("listContainers", std::string(R"j([{"id":"fam","name":"Family (shared)","kind":"vault"}])j"));
  ASSERT_TRUE(Load("bw").has_value());
  EXPECT_FALSE(model->container_errors.get().contains("bw"));
  EXPECT_TRUE(model->loading_containers.get().empty());
  // The vanished vault keeps its last name; a listed one takes its new name; one never listed
  // is named by its id.
  EXPECT_EQ(model->ContainerName({"bw", "old"}), "Old things");
  EXPECT_EQ(model->ContainerName({"bw", "fam"}), "Family (shared)");
  EXPECT_EQ(model->ContainerName({"bw", "never"}), "never");
}

TEST_F(PlacesTest, ListingWithoutALinkRecordsTheNotOpenError) {
  // Stop takes the link away, so the listing fails without a service to ask. The error is both
  // returned to the caller and stored for the account, and no loading mark is left behind.
  model->Stop();
  Result<std::vector<ContainerInfo>> r = Load("bw");
  EXPECT_THAT(r, IsError(ErrPasswords));
  EXPECT_EQ(model->container_errors.get().at("bw"), kPasswordsNotOn);
  EXPECT_TRUE(model->loading_containers.get().empty());
}

TEST_F(PlacesTest, LoadingMarksTheAccountWhileTheListingRuns) {
  std::vector<std::set<std::string>> seen;
  // Registered before the listing starts, so that the first change, the one that adds the account,
  // is recorded as well.
  model->loading_containers.OnChange([&](const std::set<std::string>& s) { seen.push_back(s); });
  // Begin returns while the coroutine is still suspended on the unanswered request. By then the
  // closure is gone, so the model has to be a parameter; a capture would dangle.
  auto ended = Begin(
      [](PasswordsModel* m) -> Async<void> {
        auto load = m->LoadContainers("bw", true, Priority::kBackground);
        auto r = co_await load;
        IgnoreError(r, "the test looks at the sets");
      }(model.get()),
      [&] { return svc().Waits("listContainers"); });
  EXPECT_EQ(model->loading_containers.get(), std::set<std::string>{"bw"});
  // While listing, a reload sends nothing.
  ASSERT_TRUE(Run(model->ReloadContainers("bw", false, Priority::kUser)));
  ASSERT_TRUE(svc().Answer<std::vector<ContainerInfo>>("listContainers", std::string("[]")));
  ASSERT_TRUE(PumpUntil([&] { return *ended; }));
  // Two changes in all: the mark set and the mark removed. The reload sent in between left no
  // trace in the set.
  EXPECT_EQ(seen, (std::vector<std::set<std::string>>{{"bw"}, {}}));
  EXPECT_EQ(std::count(svc().calls.begin(), svc().calls.end(), "listContainers(bw,refresh,Work Bitwarden)"), 1);
}

TEST_F(PlacesTest, ReloadListsOnlyAccountsThatAreOk) {
  // Preview puts a status into the model without asking the service, so the test can choose the
  // accounts and their states. Neither has a label, which is why the request below ends in the id
  // "ok".
  model->Preview(Read<StatusResult>(R"({"version":"1","dir":"/p","demo":false,"stateReady":true,"connectors":[
      {"id":"ok","kind":"fake","label":"","status":"ok"},
      {"id":"locked","kind":"fake","label":"","status":"locked"}],"rules":[]})"));
  svc().Script("listContainers", std::string("[]"));
  // One id for each case: an account that is ok, one that is locked and one the status does not
  // hold. The last two finish without an error and without a request, so a single listing is
  // recorded.
  for (const char* id : {"ok", "locked", "unknown"})
    ASSERT_TRUE(Run(model->ReloadContainers(id, false, Priority::kUser)));
  EXPECT_EQ(svc().calls.back(), "listContainers(ok,cached,ok)");
  EXPECT_EQ(std::count_if(svc().calls.begin(), svc().calls.end(),
                          [](const std::string& c) { return c.starts_with("listContainers"); }),
            1);
}

TEST_F(PlacesTest, NamesOfAccountsAndEndpoints) {
  struct Row {
    Endpoint endpoint;
    std::string name;
  };
  svc().Script("listContainers", std::string(R"([{"id":"fam","name":"Family","kind":"vault"}])"));
  ASSERT_TRUE(Load("bw").has_value());
  // The name is the account, an arrow and the vault. An account falls back from label to id, a
  // vault from listed name to id, and an empty vault id becomes an ellipsis. So {"own","v"} gives
  // "own › v": no label, and v was never listed.
  const Row rows[] = {
      {{"bw", "fam"}, "Work Bitwarden \u203a Family"},
      {{"bw", ""}, "Work Bitwarden \u203a \u2026"},
      {{"own", "v"}, "own \u203a v"},    // an empty label shows the id
      {{"gone", "x"}, "gone \u203a x"},  // an unknown account shows its id
      {{"", ""}, " \u203a \u2026"},
  };
  for (const Row& row : rows) EXPECT_EQ(model->EndpointName(row.endpoint), row.name);
  EXPECT_EQ(model->label(""), "");
}

TEST_F(PlacesTest, DeleteActionsOfTheVaultElseOfTheAccount) {
  // The three vaults differ in deleteActions alone: a filled list, an empty one and none. The
  // account bw itself offers "trash", which is what the fallback returns.
  svc().Script("listContainers", std::string(R"([
      {"id":"own","name":"A","kind":"vault","deleteActions":["archive","trash"]},
      {"id":"empty","name":"B","kind":"vault","deleteActions":[]},
      {"id":"none","name":"C","kind":"vault"}])"));
  ASSERT_TRUE(Load("bw").has_value());
  using L = std::optional<std::vector<std::string>>;
  EXPECT_EQ(model->DeleteActions({"bw", "own"}), L({"archive", "trash"}));
  // An empty list is an answer of its own and does not fall back to the account. It is spelled out
  // as a vector so that the optional holds an empty list and is not itself empty.
  EXPECT_EQ(model->DeleteActions({"bw", "empty"}), L(std::vector<std::string>{}));
  EXPECT_EQ(model->DeleteActions({"bw", "none"}), L({"trash"}));
  EXPECT_EQ(model->DeleteActions({"bw", "unlisted"}), L({"trash"}));
  // Neither the vault nor its account gives a list here, so the result is nullopt, which callers
  // must keep apart from an empty list.
  EXPECT_EQ(model->DeleteActions({"own", "v"}), std::nullopt);
  EXPECT_EQ(model->DeleteActions({"gone", "v"}), std::nullopt);
}

TEST_F(PlacesTest, AccountsLeaveOutTheOwnVault) {
  // The status holds two connectors, bw and own. The own vault is reached through VaultConnector
  // instead of accounts.
  ASSERT_EQ(model->accounts().size(), 1u);
  EXPECT_EQ(model->accounts()[0].id, "bw");
  ASSERT_TRUE(model->VaultConnector().has_value());
  EXPECT_EQ(model->VaultConnector()->id, "own");
  // Without a status both lookups come back empty rather than failing.
  model->Preview(std::nullopt);
  EXPECT_TRUE(model->accounts().empty());
  EXPECT_EQ(model->VaultConnector(), std::nullopt);
}

TEST_F(PlacesTest, PollSecondsShowsThePendingValueElseTheReportedOneElse300) {
  // 600 is the value of the scripted status, as nothing is pending yet.
  EXPECT_EQ(model->PollSeconds(), 600);
  // Set directly to stand for a change on its way. It hides the reported 600 until it is
  // withdrawn, so the user sees the chosen value at once.
  model->pending_poll_seconds = 45;
  EXPECT_EQ(model->PollSeconds(), 45);
  model->pending_poll_seconds = std::nullopt;
  model->Preview(Read<StatusResult>(
      R"({"version":"1","dir":"/p","demo":false,"stateReady":true,"connectors":[],"rules":[],"pollSeconds":30})"));
  EXPECT_EQ(model->PollSeconds(), 30);
  model->Preview(std::nullopt);
  EXPECT_EQ(model->PollSeconds(), 300);
}

TEST_F(PlacesTest, SetPollSecondsRefreshesAndRestartsTheLoop) {
  svc().Script("setPollSeconds", std::string(R"({"ok":true})"));
  // Replaces the status answer before the change, so the refresh that follows reports 900. As the
  // pending value is gone by then, the 900 checked below can come from the status alone.
  svc().Script(
      "status",
      std::string(
          R"({"version":"1","dir":"/p","demo":false,"stateReady":true,"connectors":[],"rules":[],"pollSeconds":900})"));
  EXPECT_THAT(SetPoll(900), IsOk());
  EXPECT_THAT(svc().calls, ElementsAre("status(cached,user)", "setPollSeconds(900)", "status(cached,user)"));
  EXPECT_EQ(model->pending_poll_seconds.get(), std::nullopt);
  EXPECT_EQ(model->PollSeconds(), 900);
  // Start began the loop once and the accepted change began it again, which makes two.
  EXPECT_EQ(model->poll_starts(), 2);
}

TEST_F(PlacesTest, OverlappingIntervalChangesWithdrawOnlyTheirOwnValue) {
  // The older change fails after the user chose again: the newer value stays.
  auto first = std::make_shared<Error>();
  auto first_ended = Begin(
      [](PasswordsModel* m, std::shared_ptr<Error> out) -> Async<void> {
        auto set = m->SetPollSeconds(120);
        *out = co_await set;
      }(model.get(), first),
      [&] { return svc().Waits("setPollSeconds"); });
  EXPECT_EQ(model->pending_poll_seconds.get(), std::optional<int64_t>(120));
  auto second = std::make_shared<Error>();
  auto second_ended = Begin(
      [](PasswordsModel* m, std::shared_ptr<Error> out) -> Async<void> {
        auto set = m->SetPollSeconds(240);
        *out = co_await set;
      }(model.get(), second),
      [&] { return svc().waiting.size() == 2; });
  EXPECT_EQ(model->pending_poll_seconds.get(), std::optional<int64_t>(240));
  // Both requests wait under the same method name. The answer goes to the older one, the change to
  // 120, as the next line shows.
  ASSERT_TRUE(svc().Answer<OKResponse>("setPollSeconds", Unexpected(Code(-32602, "too short"))));
  ASSERT_TRUE(PumpUntil([&] { return *first_ended; }));
  EXPECT_THAT(*first, IsError(ErrPasswords));
  EXPECT_EQ(model->pending_poll_seconds.get(), std::optional<int64_t>(240));
  // The newer one fails too: withdrawn, and the loop is not restarted.
  ASSERT_TRUE(svc().Answer<OKResponse>("setPollSeconds", Unexpected(Code(-32602, "too short"))));
  ASSERT_TRUE(PumpUntil([&] { return *second_ended; }));
  EXPECT_EQ(model->pending_poll_seconds.get(), std::nullopt);
  // The one start is that of SetUp. A refused interval leaves the running loop as it is.
  EXPECT_EQ(model->poll_starts(), 1);

  // Without a link the value is withdrawn and the not-open error given.
  model->Stop();
  Error e = SetPoll(60);
  EXPECT_THAT(e, IsError(ErrPasswords));
  EXPECT_EQ(e.Message(), kPasswordsNotOn);
  EXPECT_EQ(model->pending_poll_seconds.get(), std::nullopt);
}

TEST_F(PlacesTest, ActivitySendsTheRuleOnlyWhenGiven) {
  svc().Script("getActivity", std::string("[]"));
  // Both elements name the optional type, since a bare nullopt and a string in one braced list
  // would give the loop no common type.
  for (std::optional<std::string> rule : {std::optional<std::string>(), std::optional<std::string>("r1")}) {
    ASSERT_TRUE(Run([](PasswordsModel* m, std::optional<std::string> r) -> Async<void> {
      auto log = m->ActivityLog(1000, std::move(r));
      auto rows = co_await log;
      // EXPECT rather than ASSERT: a failing ASSERT runs a plain return, which a coroutine does
      // not allow.
      EXPECT_TRUE(rows.has_value());
    }(model.get(), rule)));
  }
  // Counted from the end, because the status request of SetUp comes first in the list.
  EXPECT_EQ(svc().calls[svc().calls.size() - 2], "getActivity(1000)");
  EXPECT_EQ(svc().calls.back(), "getActivity(1000,r1)");
}

// ---- the session log, wording and notifications ----------------------------------------------

TEST_F(PasswordsTest, TheLogKeepsThe200NewestNewestFirst) {
  for (int i = 1; i <= 201; i++) model->Log("line " + std::to_string(i), AppEvent::Kind::kProgress);
  const std::vector<AppEvent>& e = model->events.get();
  ASSERT_EQ(e.size(), 200u);
  EXPECT_EQ(e.front().text, "line 201");
  EXPECT_EQ(e.back().text, "line 2");
  EXPECT_NE(e[0].id, e[1].id);
  EXPECT_EQ(e[0].id.size(), 36u);
  EXPECT_EQ(e[0].date, clock.Now());
  EXPECT_EQ(e[0].rule, std::nullopt);
}

TEST_F(PasswordsTest, LastEventIsTheRulesNewestLineWhileRecent) {
  model->Log("about r1", AppEvent::Kind::kSuccess, "r1");
  // This line is newer but belongs to no rule; it must not hide the line of r1 in the lookup
  // below.
  model->Log("about the side", AppEvent::Kind::kInfo);
  ASSERT_TRUE(model->LastEvent("r1", 10).has_value());
  EXPECT_EQ(model->LastEvent("r1", 10)->text, "about r1");
  EXPECT_EQ(model->LastEvent("r2", 10), std::nullopt);
  // Age 0 is not less than 0 seconds.
  EXPECT_EQ(model->LastEvent("r1", 0), std::nullopt);
  // Ten seconds later the line is too old for ten seconds, though r1 has lines.
  clock.Advance(std::chrono::seconds(10));
  EXPECT_EQ(model->LastEvent("r1", 10), std::nullopt);
  // The fake clock has moved by exactly 10 seconds: 10 is not less than 10, but it is less than
  // 10.5. The limit may be a fraction.
  EXPECT_TRUE(model->LastEvent("r1", 10.5).has_value());
}

TEST(PasswordsWordingTest, Friendly) {
  struct Row {
    Error error;
    std::string text;
  };
  // Some codes have a fixed sentence whatever the message says. Code -1 is decided by the message:
  // "stopped (status 15)" is reworded, while "isn't running" and "keeps stopping" pass unchanged.
  // Other service codes show their message as it is, even an empty one. An error of the Keychain
  // is no service error and gets its own prefix.
  const Row rows[] = {
      {Code(-32004, "rule disabled"), "This rule is off, so it only previews. Switch it on to sync."},
      {Code(-32003, "unlock"), "An account this needs is locked. Unlock it, then try again."},
      {Code(-32002, "plan changed"), "The vaults changed since the preview was made. Review the new preview."},
      {Code(-2, "status timed out."),
       "Vantrel's passwords helper didn't answer in time; it may still be busy with a long sync. Try again in a "
       "moment."},
      {Code(-1, "Vantrel's passwords helper stopped (status 15)."),
       "Vantrel's passwords helper stopped unexpectedly. It restarts by itself; try again."},
      {Code(-1, "Vantrel's passwords helper isn't running."), "Vantrel's passwords helper isn't running."},
      {Code(-1, "Vantrel's passwords helper keeps stopping. Quit Vantrel and open it again."),
       "Vantrel's passwords helper keeps stopping. Quit Vantrel and open it again."},
      {Code(-32001, "needs approval"), "needs approval"},
      {Code(-32000, ""), ""},
      {MakeKeychainError("locked"), "The Keychain refused: locked"},
  };
  for (const Row& row : rows) EXPECT_EQ(PasswordsModel::Friendly(row.error), row.text) << row.error.Message();
}

TEST_F(PasswordsTest, BlockedTextWithAndWithoutDetails) {
  model->Preview(Read<StatusResult>(kStatus));
  const Time later = Time::FromUnix(clock.Now().Unix() + 3600);
  // Computed with Qt in the machine's own time zone, so the expected text holds wherever the test
  // runs. The locale is fixed, which keeps the short format the same.
  const std::string time = QLocale("en_US")
                               .toString(QDateTime::fromMSecsSinceEpoch(later.UnixMilli()).time(), QLocale::ShortFormat)
                               .toStdString();
  // The account appears by its label but the vault by its id, as no vaults have been listed in
  // this test.
  const std::string base = "Work Bitwarden won't accept changes in \u201cfam\u201d";
  auto blocked = [&](std::string json) { return Read<std::vector<BlockedContainer>>(json); };
  const std::string until = FormatRFC3339(later);
  const std::string past = FormatRFC3339(Time::FromUnix(clock.Now().Unix() - 60));
  struct Row {
    std::string json;
    std::string text;
  };
  // Each detail appears when it says something: a count of 0 and a time that has passed both leave
  // the bare sentence. Count and time are joined by a comma, vaults by a semicolon. The last row
  // has 3 waiting and a coming try for the first vault and no details for the second, so it shows
  // both joins.
  const Row rows[] = {
      {R"([])", ""},
      {R"([{"connector":"bw","container":"fam"}])", base},
      {R"([{"connector":"bw","container":"fam","count":0,"until":")" + past + R"("}])", base},
      {R"([{"connector":"bw","container":"fam","count":3}])", base + " \u2014 3 waiting"},
      {R"([{"connector":"bw","container":"fam","until":")" + until + R"("}])", base + " \u2014 next try " + time},
      {R"([{"connector":"bw","container":"fam","count":3,"until":")" + until + R"("},
           {"connector":"gone","container":"x"}])",
       base + " \u2014 3 waiting, next try " + time + "; gone won't accept changes in \u201cx\u201d"},
  };
  for (const Row& row : rows) EXPECT_EQ(model->BlockedText(blocked(row.json)), row.text) << row.json;
}

TEST_F(PasswordsTest, RawBlockedPrefersTheOutcomeOfAFailingRun) {
  model->Preview(
      Read<StatusResult>(R"({"version":"1","dir":"/p","demo":false,"stateReady":true,"connectors":[],"rules":[
      {"id":"r","name":"R","source":{"connector":"a","container":"b"},"target":{"connector":"c","container":"d"},
       "mode":"copy","enabled":true,"blocked":[{"connector":"c","container":"d"}]}]})"));
  // Taken as a copy, to compare with later results while the outcomes change. The status itself
  // stays the same to the end of the test.
  const std::vector<BlockedContainer> from_status = model->rule("r")->blocked;
  ASSERT_EQ(from_status.size(), 1u);
  EXPECT_EQ(model->RawBlocked("r"), from_status);
  RuleOutcome applied;
  applied.kind = RuleOutcome::Kind::kApplied;
  // A run that went through outweighs the status, which may still list the vault from before:
  // nothing is shown as blocked.
  model->outcomes.set({{"r", applied}});
  EXPECT_TRUE(model->RawBlocked("r").empty());
  RuleOutcome failed;
  failed.kind = RuleOutcome::Kind::kFailed;
  // This failed outcome carries no blocked list of its own, so the status's list is used again.
  model->outcomes.set({{"r", failed}});
  EXPECT_EQ(model->RawBlocked("r"), from_status);
  RuleOutcome blocked;
  blocked.kind = RuleOutcome::Kind::kBlocked;
  // A list that is present but empty counts as the outcome's own answer. Without this line the
  // field would be unset, the same as in the failed outcome above.
  blocked.blocked = std::vector<BlockedContainer>{};
  model->outcomes.set({{"r", blocked}});
  EXPECT_TRUE(model->RawBlocked("r").empty());
  EXPECT_TRUE(model->RawBlocked("unknown").empty());
}

TEST_F(PasswordsTest, RuleNameIsTheIdWhenTheNameIsEmptyOrUnknown) {
  model->Preview(Read<StatusResult>(kStatus));
  // Three cases: a rule with a name, a rule whose name is empty, and a rule the status does not
  // hold.
  EXPECT_EQ(model->RuleName("r1"), "Family");
  EXPECT_EQ(model->RuleName("r2"), "r2");
  EXPECT_EQ(model->RuleName("r9"), "r9");
}

TEST_F(PasswordsTest, NoticesArePostedOnceUntilForgotten) {
  model->Preview(Read<StatusResult>(kStatus));
  using N = PasswordsModel::Notice;
  // Three calls and one post: the identifier "approve-r1" is remembered after the first.
  for (int pass = 0; pass < 3; pass++) model->NotifyOnce(N::kApproval, "r1");
  EXPECT_THAT(notifier->posts,
              ElementsAre("approve-r1|Family needs your approval|It would make a large change. Open Vantrel to "
                          "approve it or not."));
  // A rule failing in the service's answer is forgotten after each answered run: posted again.
  for (int pass = 0; pass < 3; pass++) {
    model->NotifyOnce(N::kAnswerFailed, "r-2");
    model->ForgetNotified("r-2");
  }
  // One post for the approval and three for the failing rule, since each pass forgets the
  // identifier that would have held back the next.
  EXPECT_EQ(notifier->posts.size(), 4u);
  // Forgetting rule "2" leaves rule "r-2"'s identifiers alone.
  model->NotifyOnce(N::kBlocked, "r-2");
  model->ForgetNotified("2");
  EXPECT_TRUE(model->notified().contains("blocked-r-2"));
  EXPECT_FALSE(model->notified().contains("approve-r-2"));
}

TEST(PasswordsNoticeTest, Table) {
  using N = PasswordsModel::Notice;
  using T = PasswordsModel::NoticeText;
  struct Row {
    N notice;
    T text;
  };
  // The identifier is a prefix and the rule's id. Both kinds of failure share "fail-", so while
  // one is remembered, the other is held back for the same rule. The rule's name is used in the
  // approval title alone.
  const Row rows[] = {
      {N::kApproval,
       {"approve-x", "Name needs your approval", "It would make a large change. Open Vantrel to approve it or not."}},
      {N::kUnlock, {"unlock-x", "Vantrel needs you", "Unlock your password managers so your rules can sync."}},
      {N::kRequestFailed, {"fail-x", "A password rule failed", "Open Vantrel to see what went wrong."}},
      {N::kAnswerFailed, {"fail-x", "A password rule didn't finish", "Open Vantrel to see what failed."}},
      {N::kBlocked,
       {"blocked-x", "A password rule can't write everywhere", "Open Vantrel to see which vault refused."}},
  };
  for (const Row& row : rows) EXPECT_EQ(PasswordsModel::NoticeFor(row.notice, "x", "Name"), row.text) << row.text.id;
}

}  // namespace
}  // namespace vn::app
