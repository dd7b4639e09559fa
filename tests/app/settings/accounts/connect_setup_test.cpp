// What the Connect sections decide: the 1Password web address from an account name, the vault
// lists and the guide's texts, the three set-up steps' states and lines (hostile statuses
// included), the token step, the poll's wait and the only command that starts Docker.
#include "model/connect_setup.h"

#include <gtest/gtest.h>

#include <limits>

#include "app/model/passwords_helpers.h"

namespace vn::app {
namespace {

using namespace vn::app::testing;

// Feeds small inputs to the functions behind the Connect sections and compares their results, with
// no window and no server. Pure functions are checked as tables of cases. The set-up steps take a
// ConnectStatus that ConnectStatusJson writes as JSON and ConnectStatusOf decodes, so the field
// names and absent keys take part too. The functions that read the passwords model run on the
// ConnectModelTest fixture: Preview gives the model the rules of ConnectRulesStatus, and the test
// then changes outcomes, activity or containers in place. In those tests the later expectations
// build on the earlier steps, so their order matters.
constexpr std::string_view kConnectSuffix = ".1password.com";
// Unlike a computed address this one has a path, so a fallback cannot be mistaken for a host built
// from the account name.
constexpr std::string_view kConnectFallback = "https://my.1password.com/signin";

TEST(ConnectWebAddress, AccountNamesThatFormAHostAndThoseThatFallBack) {
  struct Case {
    std::optional<std::string> op_account;
    std::string want;
  };
  const std::string fb(kConnectFallback);
  const Case cases[] = {
      {std::nullopt, fb},
      {"", fb},
      {" \t ", fb},
      {"me@example.com", fb},
      {"http://x.example", fb},  // only "https://" is removed: a "/" remains
      {"a b", fb},
      {"a_b", fb},
      {"team.example.com/path", fb},
      {"a\nb", fb},  // line breaks are not trimmed and are no letter
      {"\xff\xfe", fb},
      {"Team", "https://team.1password.com/"},
      {"TEAM", "https://team.1password.com/"},
      {"team.example.com", "https://team.example.com/"},
      {"Team.Example.COM", "https://team.example.com/"},
      {" Team/ ", "https://team.1password.com/"},
      {"\tteam//", "https://team.1password.com/"},
      {"https://Family.1Password.eu/", "https://family.1password.eu/"},
      {"my-team2", "https://my-team2.1password.com/"},
      {"\u00c9quipe", "https://\u00e9quipe.1password.com/"},
  };
  for (const Case& c : cases) {
    // A missing name and an empty one both want the fallback; the trace text keeps their failures
    // apart.
    SCOPED_TRACE(c.op_account.value_or("<none>"));
    EXPECT_EQ(OnePasswordWebURLFor(c.op_account, kConnectSuffix, kConnectFallback), c.want);
  }
}

// The title names a vault when there is exactly one; none and several share the general sentence.
// The list puts commas between the names except before the last, which gets "and", and an empty
// list turns into words that still fit into a sentence.
TEST(ConnectGuideTexts, VaultListsAndTitles) {
  struct Case {
    std::vector<std::string> vaults;
    std::string list;
    std::string title;
  };
  const std::string some = "1Password won't let Vantrel write to some vaults";
  const Case cases[] = {
      {{}, "the vaults your rules use", some},
      {{"A"}, "\u201cA\u201d", "1Password won't let Vantrel write to \u201cA\u201d"},
      {{"A", "B"}, "\u201cA\u201d and \u201cB\u201d", some},
      {{"A", "B", "C"}, "\u201cA\u201d, \u201cB\u201d and \u201cC\u201d", some},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.vaults.size());
    EXPECT_EQ(QuotedVaultList(c.vaults), c.list);
    EXPECT_EQ(AccessGuideTitle(c.vaults), c.title);
    // The second step must embed the very text QuotedVaultList gives, so with no vaults it ends in
    // "access to the vaults your rules use."
    EXPECT_EQ(AccessGuideSteps("my.1password.com", c.vaults)[1],
              "Give the server Read and Write access to " + c.list + ".");
  }
  // The first step shows the host as it was passed in, and does not depend on the vaults.
  EXPECT_EQ(AccessGuideSteps("my.1password.com", {})[0],
            "In my.1password.com, open Developer \u203A Connect servers \u203A your server.");
}

// Rules over a Connect account "cn", another account "bw" and the own vault.
std::string ConnectRulesStatus() {
  // r1 writes from "bw" into "cn"; r2 has "cn" on both sides and shares r1's target, which tests
  // duplicates and order; r3 is switched off, so its vault "old" must not turn up; r4 does not
  // touch "cn" and serves as the rule of somebody else. Changing a rule here changes the expected
  // lists in the three model tests below.
  return R"({"version":"1","dir":"/p","demo":false,"stateReady":true,
  "connectors":[
    {"id":"cn","kind":"1password-connect","label":"Office","status":"ok","secrets":["token"]},
    {"id":"bw","kind":"bitwarden","label":"Bw","status":"ok"},
    {"id":"own","kind":"vantrel","label":"","status":"ok"}],
  "rules":[
    {"id":"r1","name":"One","source":{"connector":"bw","container":"b1"},"target":{"connector":"cn","container":"fam"},
     "mode":"mirror","enabled":true},
    {"id":"r2","name":"Two","source":{"connector":"cn","container":"work"},"target":{"connector":"cn","container":"fam"},
     "mode":"copy","enabled":true},
    {"id":"r3","name":"Off","source":{"connector":"cn","container":"old"},"target":{"connector":"own","container":"v"},
     "mode":"copy","enabled":false},
    {"id":"r4","name":"Elsewhere","source":{"connector":"bw","container":"b2"},
     "target":{"connector":"own","container":"v"},"mode":"copy","enabled":true}]})";
}

// Adds nothing to PasswordsTest, whose model the tests fill through Preview and by writing to its
// stores directly.
class ConnectModelTest : public PasswordsTest {};

TEST_F(ConnectModelTest, ConnectVaultsListsEnabledRulesVaultsOnTheAccountOnce) {
  EXPECT_TRUE(ConnectVaults(*model, "cn").empty()) << "no status";
  model->Preview(Read<StatusResult>(ConnectRulesStatus()));
  // r1 gives "fam"; r2 gives "fam" again, which is dropped, and then its source "work"; r3 is
  // disabled and adds nothing.
  EXPECT_EQ(ConnectVaults(*model, "cn"), (std::vector<std::string>{"fam", "work"}));
  // An account's vaults count on either side of a rule: "bw" is the source in r1 and r4, and their
  // targets belong to other accounts.
  EXPECT_EQ(ConnectVaults(*model, "bw"), (std::vector<std::string>{"b1", "b2"}));
  EXPECT_TRUE(ConnectVaults(*model, "nobody").empty());
  // The listing knows "fam" but not "work", so one vault is shown by its name and the other still
  // by its id.
  model->containers.set({{"cn", {Read<ContainerInfo>(R"({"id":"fam","name":"Family","kind":"vault"})")}}});
  EXPECT_EQ(ConnectVaults(*model, "cn"), (std::vector<std::string>{"Family", "work"}));
}

TEST_F(ConnectModelTest, RefusedCountsOnlyThisAccountsRulesAndNeverWhileTesting) {
  model->Preview(Read<StatusResult>(ConnectRulesStatus()));
  // The rules have no outcome yet, and a rule that has not run is not a refused one.
  EXPECT_FALSE(ConnectRefused(*model, "cn", false));
  // A rule of another account only is refused.
  model->outcomes.Put("r4", RuleOutcome{RuleOutcome::Kind::kFailed, "HTTP 403 from the server", Time{}, {}, {}, 0});
  EXPECT_FALSE(ConnectRefused(*model, "cn", false)) << "a refusal elsewhere is not this account's";
  // The guide lists vaults of refused rules, so it stays empty although "cn" has enabled rules.
  EXPECT_TRUE(GuideVaults(*model, "cn").empty());
  // The same outcome of r4 counts here, because r4 reads from "bw".
  EXPECT_TRUE(ConnectRefused(*model, "bw", false));
  // The 403 stands at the end of this message and at the start of the one above; both are
  // recognised, so the place in the text does not matter.
  model->outcomes.Put("r2", RuleOutcome{RuleOutcome::Kind::kFailed, "write: HTTP 403", Time{}, {}, {}, 0});
  EXPECT_TRUE(ConnectRefused(*model, "cn", false));
  // The refusal of r2 is still stored; the flag alone hides it.
  EXPECT_FALSE(ConnectRefused(*model, "cn", true));
  EXPECT_EQ(GuideVaults(*model, "cn"), (std::vector<std::string>{"fam", "work"})) << "target first";
}

// With a rule id the guide asks about that one rule, and waiting in the queue already counts as
// busy. Without an id it asks whether something is running at all, and a queued rule does not
// count.
TEST_F(ConnectModelTest, GuideBusyAndDetailFollowTheRuleActivity) {
  model->Preview(Read<StatusResult>(ConnectRulesStatus()));
  EXPECT_FALSE(AccessGuideBusy(*model, std::string("r2")));
  EXPECT_FALSE(AccessGuideBusy(*model, std::nullopt));
  EXPECT_EQ(AccessGuideDetail(*model, "cn", std::nullopt), std::nullopt) << "no attempt: no detail line";
  model->rule_activity.Put("r1", RuleActivity::kQueued);
  // r1 is the queued rule, so a guide about r2 stays free.
  EXPECT_FALSE(AccessGuideBusy(*model, std::string("r2")));
  EXPECT_TRUE(AccessGuideBusy(*model, std::string("r1")));
  EXPECT_FALSE(AccessGuideBusy(*model, std::nullopt)) << "queued is not running";
  model->rule_activity.Put("r2", RuleActivity::kRunning);
  // r2 is running now, which makes the guide without a rule busy too.
  EXPECT_TRUE(AccessGuideBusy(*model, std::nullopt));
}

// Going through JSON instead of filling in the struct also covers how a missing "task" or "app" is
// read.
ConnectStatus ConnectStatusOf(std::string_view json) { return Read<ConnectStatus>(json); }

// These are bare members without braces: they have to stand inside an object, and whatever follows
// must begin with a comma.
constexpr const char* kConnectBase = R"("dir":"/c","composeFile":true,"url":"http://127.0.0.1:18080","local":true)";

// `up` and `total` are written as given, with no check that they agree, so a test can state 3
// running of 0. `task` is a finished JSON object and goes in unquoted.
std::string ConnectStatusJson(bool found, bool running, bool creds, int64_t up, int64_t total, bool reachable,
                              std::string task = "") {
  std::string s = std::string("{") + kConnectBase + R"(,"docker":{"found":)" + (found ? "true" : "false") +
                  R"(,"running":)" + (running ? "true" : "false") + R"(},"credentials":)" + (creds ? "true" : "false") +
                  R"(,"containersRunning":)" + std::to_string(up) + R"(,"containersTotal":)" + std::to_string(total) +
                  R"(,"reachable":)" + (reachable ? "true" : "false");
  // An empty `task` leaves the key out altogether, which is how a status without a start looks.
  if (!task.empty()) s += R"(,"task":)" + task;
  return s + "}";
}

// Docker not found, or no status yet, is the current step; found but stopped is a problem.
// Credentials are done as soon as they exist, even while Docker is stopped, but are asked for only
// once it runs. The start waits for both. A running start keeps it current even if the server
// answers already; otherwise it is done with an answer and at least one running container, so 1 of
// 2 is enough, and failing that a failed task makes it a problem.
TEST(ConnectSteps, StatesFollowTheStatus) {
  using S = StepState;
  // This and the next task share the start time and the step, so what separates their rows is the
  // phase.
  const std::string running_task =
      R"({"action":"start","phase":"running","step":"waiting","started":"2026-03-10T11:59:40Z"})";
  const std::string failed_task =
      R"({"action":"start","phase":"failed","step":"waiting","started":"2026-03-10T11:59:40Z","message":"boom"})";
  struct Case {
    const char* what;
    std::optional<std::string> json;
    S docker, creds, start;
  };
  const Case cases[] = {
      {"no status yet", std::nullopt, S::kCurrent, S::kWaiting, S::kWaiting},
      {"missing", ConnectStatusJson(false, false, false, 0, 0, false), S::kCurrent, S::kWaiting, S::kWaiting},
      {"stopped", ConnectStatusJson(true, false, false, 0, 0, false), S::kProblem, S::kWaiting, S::kWaiting},
      {"credentials while stopped", ConnectStatusJson(true, false, true, 0, 0, false), S::kProblem, S::kDone,
       S::kWaiting},
      {"no credentials", ConnectStatusJson(true, true, false, 0, 0, false), S::kDone, S::kCurrent, S::kWaiting},
      {"not started", ConnectStatusJson(true, true, true, 0, 0, false), S::kDone, S::kDone, S::kCurrent},
      {"starting", ConnectStatusJson(true, true, true, 0, 2, false, running_task), S::kDone, S::kDone, S::kCurrent},
      {"running but a start runs", ConnectStatusJson(true, true, true, 2, 2, true, running_task), S::kDone, S::kDone,
       S::kCurrent},
      {"failed start", ConnectStatusJson(true, true, true, 0, 2, false, failed_task), S::kDone, S::kDone, S::kProblem},
      {"failed start but it answers", ConnectStatusJson(true, true, true, 1, 2, true, failed_task), S::kDone, S::kDone,
       S::kDone},
      {"answers", ConnectStatusJson(true, true, true, 2, 2, true), S::kDone, S::kDone, S::kDone},
      {"answers without containers", ConnectStatusJson(true, true, true, 0, 2, true), S::kDone, S::kDone, S::kCurrent},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Stays empty for the first row, which stands for the time before a status has arrived; that
    // differs from a status saying Docker is missing.
    std::optional<ConnectStatus> s;
    if (c.json) s = ConnectStatusOf(*c.json);
    EXPECT_EQ(DockerState(s), c.docker);
    EXPECT_EQ(CredentialsState(s), c.creds);
    EXPECT_EQ(StartState(s), c.start);
  }
  // One field is checked for each state, a label for two of them and a symbol for the other two.
  EXPECT_EQ(LookOf(S::kDone).label, "Done");
  EXPECT_EQ(LookOf(S::kCurrent).symbol, "arrow.right.circle.fill");
  EXPECT_EQ(LookOf(S::kWaiting).symbol, "circle.dotted");
  EXPECT_EQ(LookOf(S::kProblem).label, "Needs attention");
}

TEST(ConnectSteps, LinesOfContainersStartAndFailure) {
  // This is 2026-03-10T12:00:00Z; the elapsed times below are counted up to it.
  const Time now = Time::FromUnix(1'773'144'000);
  // `extra` is put in before the closing brace, so it must start with its own comma.
  auto with_task = [](std::string phase, std::string step, std::string started, std::string extra = "") {
    return R"({"action":"start","phase":")" + phase + R"(","step":")" + step + R"(","started":")" + started + "\"" +
           extra + "}";
  };
  EXPECT_EQ(ContainersText(ConnectStatusOf(ConnectStatusJson(true, true, true, 0, 0, false))), "Not started yet");
  // The total decides: with none in all, three running containers still read as not started.
  EXPECT_EQ(ContainersText(ConnectStatusOf(ConnectStatusJson(true, true, true, 3, 0, false))), "Not started yet");
  EXPECT_EQ(ContainersText(ConnectStatusOf(ConnectStatusJson(true, true, true, 1, 2, false))),
            "1 of 2 containers running");

  struct Case {
    const char* what;
    std::string task;
    std::optional<std::string> line;
  };
  // The start lies 20 s before now plus 0.9 s, so 19.1 s have passed and 19 is shown. If
  // formatting or reading lost the fraction, the lines would say 20.
  const std::string started = FormatRFC3339(Time::FromUnix(now.Unix() - 20, 900'000'000));
  // The step chooses the sentence, and the phase must be exactly "running", in lower case, for
  // there to be one. A start after now counts as 0 s. The start in 1678 is -9214560000 in Unix
  // time, and 1773144000 + 9214560000 = 10987704000, so the line has no upper limit, not even at
  // the 90 s it speaks of while waiting.
  const Case cases[] = {
      {"compose", with_task("running", "compose", started),
       "Starting the containers (the first start downloads them)\u2026 19 s"},
      {"waiting", with_task("running", "waiting", started), "Waiting for Connect to answer\u2026 19 s of up to 90 s"},
      {"a start in the future", with_task("running", "waiting", FormatRFC3339(Time::FromUnix(now.Unix() + 3600))),
       "Waiting for Connect to answer\u2026 0 s of up to 90 s"},
      {"a start centuries ago", with_task("running", "compose", "1678-01-01T00:00:00Z"),
       "Starting the containers (the first start downloads them)\u2026 10987704000 s"},
      {"Running is not running", with_task("Running", "waiting", started), std::nullopt},
      {"done", with_task("done", "waiting", started), std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(StartProgressLine(ConnectStatusOf(ConnectStatusJson(true, true, true, 0, 2, false, c.task)), now),
              c.line);
  }

  // The distance between the two ends is 2^64 - 1 nanoseconds, or 18446744073.7 s, cut to whole
  // seconds. It does not fit into a signed 64-bit number, so a plain signed subtraction of the two
  // would overflow.
  EXPECT_EQ(ElapsedSeconds(Time{std::numeric_limits<int64_t>::min(), 0}, Time{std::numeric_limits<int64_t>::max(), 0}),
            18446744073);
  // With the start after the end the result is 0, not a negative number.
  EXPECT_EQ(ElapsedSeconds(Time{std::numeric_limits<int64_t>::max(), 0}, Time{std::numeric_limits<int64_t>::min(), 0}),
            0);

  const std::string failed = with_task("failed", "waiting", started, R"(,"message":"Connect didn't answer")");
  // Without a message the failure gets a general sentence, so a failed start is not left
  // unexplained.
  const std::string failed_bare = with_task("failed", "waiting", started);
  EXPECT_EQ(StartFailure(ConnectStatusOf(ConnectStatusJson(true, true, true, 0, 2, false, failed))),
            std::optional<std::string>("Connect didn't answer"));
  EXPECT_EQ(StartFailure(ConnectStatusOf(ConnectStatusJson(true, true, true, 0, 2, false, failed_bare))),
            std::optional<std::string>("Starting Connect failed."));
  // An answer together with a running container outweighs the failed task, in step with
  // StartState, which gives kDone for the same values.
  EXPECT_EQ(StartFailure(ConnectStatusOf(ConnectStatusJson(true, true, true, 1, 2, true, failed))), std::nullopt);
  EXPECT_EQ(StartFailure(ConnectStatusOf(ConnectStatusJson(true, true, true, 0, 2, true, failed))),
            std::optional<std::string>("Connect didn't answer"))
      << "an answer without a running container is still a failed start";
}

TEST(ConnectSteps, HostileStatusValuesStayData) {
  // A message of 1048576 bytes, far more than a banner should have to lay out.
  const std::string big(1 << 20, 'm');
  // Written by hand because ConnectStatusJson has a fixed address and no "app" member.
  const std::string json = std::string("{") + R"("dir":"/c","composeFile":true,"url":"<b>http://x</b>","local":true,)" +
                           R"("docker":{"found":true,"running":true,"app":"<i>Docker</i>"},"credentials":true,)" +
                           R"("containersRunning":-1,"containersTotal":-3,"reachable":false,)" +
                           R"("task":{"action":"start","phase":"failed","step":"waiting",)" +
                           R"("started":"2026-03-10T11:59:40Z","message":")" + big + "\"}}";
  const ConnectStatus s = ConnectStatusOf(json);
  // The total is not 0, so the negative counts are shown as they came instead of being corrected.
  EXPECT_EQ(ContainersText(s), "-1 of -3 containers running");
  EXPECT_EQ(StartState(s), StepState::kProblem);
  // The limit applies to the text itself; the ellipsis comes on top of it.
  EXPECT_EQ(*StartFailure(s), std::string(kShownMessageMax, 'm') + "\u2026");
  EXPECT_EQ(ShownMessage("short"), "short");
  // Cut at a character's start, never inside it.
  const std::string accents = std::string(kShownMessageMax - 1, 'a') + "\u00e9\u00e9";
  // The accented letter takes two bytes and starts one byte before the limit. A cut at the limit
  // would split it, so the cut moves back to kShownMessageMax - 1.
  EXPECT_EQ(ShownMessage(accents), std::string(kShownMessageMax - 1, 'a') + "\u2026");
  // Names and addresses from the status come out unchanged, markup included; showing them as plain
  // text is up to whoever draws them.
  EXPECT_EQ(DockerName(s), "<i>Docker</i>");
  EXPECT_EQ(ServerLineOf(s, std::nullopt),
            (ServerLine{ServerLineKind::kNothing, "Nothing answers at <b>http://x</b> yet"}));
}

TEST(ConnectSteps, OnlyDockerDesktopHasAStartCommand) {
  // The command is a fixed list of separate arguments, and no part of it comes from the name
  // passed in.
  const std::vector<std::string> unit{"systemctl", "--user", "start", "docker-desktop"};
  EXPECT_EQ(DockerStartCommand("Docker"), unit);
  EXPECT_EQ(DockerStartCommand("Docker Desktop"), unit);
  // The name is compared whole and with its case: lower-case "docker", a blank at the end or a
  // path give no command, so neither does a name with shell characters in it.
  for (const char* other :
       {"OrbStack", "$(touch x)", "docker", "Docker;id", "", "Docker Desktop ", "/usr/bin/docker"}) {
    SCOPED_TRACE(other);
    EXPECT_EQ(DockerStartCommand(other), std::nullopt);
  }
}

TEST(ConnectSteps, PollWaitsAndIdentity) {
  EXPECT_EQ(PollWait(true, false), std::chrono::seconds(2));
  EXPECT_EQ(PollWait(false, true), std::chrono::seconds(2));
  // One of the two flags is enough for the short wait; the long one needs both to be false.
  EXPECT_EQ(PollWait(false, false), std::chrono::seconds(15));
  ConnectorStatus c;
  c.id = "cn";
  EXPECT_EQ(PollKey(c), "cn");
  c.connectURL = "http://h:1";
  // The key is the id with the address right behind it, so saving a new address gives a new key;
  // without an address the key is the id alone.
  EXPECT_EQ(PollKey(c), "cnhttp://h:1");
}

TEST(ConnectServer, AddressSaveLineAndFootNote) {
  ConnectorStatus c;
  c.id = "cn";
  c.label = "Office";
  // No stored address and an empty field count as equal, so there is nothing to save.
  EXPECT_FALSE(ShowsAddressSave("", c));
  EXPECT_TRUE(ShowsAddressSave("http://h", c));
  c.connectURL = "http://h";
  EXPECT_FALSE(ShowsAddressSave("http://h", c));
  // The field is compared with the stored address character by character; a changed case or a
  // blank in front already offers saving.
  EXPECT_TRUE(ShowsAddressSave("http://H", c));
  EXPECT_TRUE(ShowsAddressSave(" http://h", c));
  // The address is handed on with its blanks. The kind is set although `c` has none here, the
  // label is carried over, and opAuth stays unset.
  const ConnectorConfig config = AddressConfig(c, " http://new ");
  EXPECT_EQ(config.connectURL, std::optional<std::string>(" http://new "));
  EXPECT_EQ(config.kind, "1password-connect");
  EXPECT_EQ(config.label, "Office");
  EXPECT_EQ(config.opAuth, std::nullopt);

  // With neither a status nor an error the line is a default-made one.
  EXPECT_EQ(ServerLineOf(std::nullopt, std::nullopt), ServerLine{});
  EXPECT_EQ(ServerLineOf(std::nullopt, std::string("down")), (ServerLine{ServerLineKind::kError, "down"}));
  ConnectStatus up = ConnectStatusOf(ConnectStatusJson(true, true, true, 2, 2, true));
  EXPECT_EQ(ServerLineOf(up, std::string("later failure")),
            (ServerLine{ServerLineKind::kAnswers, "Connect answers at http://127.0.0.1:18080"}))
      << "once a status exists, a failure leaves it shown";
  // The set-up steps also show while there is no status yet; only a status that says the server is
  // not local hides them.
  EXPECT_TRUE(ShowsSetup(std::nullopt));
  EXPECT_TRUE(ShowsSetup(up));
  up.local = false;
  EXPECT_FALSE(ShowsSetup(up));
  EXPECT_EQ(ServerFootNote(up, "developer.1password.com"),
            "A Connect server on another machine must use https (put TLS in front of it). 1Password's Connect "
            "server documentation at developer.1password.com explains how to deploy one.");
}

// The step is number 4 after the local set-up steps, or with no status yet, and number 1 for a
// server elsewhere, which has no such steps. Only a saved secret called "token" counts. Without it
// the step is current whatever the account's status says; with it "ok" is done, "locked" a
// problem, and "needsHuman" and "error" ask for the token again.
TEST(ConnectToken, StepNumberStateAndTexts) {
  struct Case {
    const char* what;
    std::optional<std::vector<std::string>> secrets;
    std::string status;
    std::optional<bool> local;  // none: no Connect status yet
    TokenStep want;
  };
  using S = StepState;
  const std::vector<std::string> token{"token"};
  const Case cases[] = {
      {"no secrets", std::nullopt, "ok", true, {4, S::kCurrent, false}},
      {"other secret", std::vector<std::string>{"clientId"}, "ok", true, {4, S::kCurrent, false}},
      {"ok", token, "ok", true, {4, S::kDone, true}},
      {"locked", token, "locked", std::nullopt, {4, S::kProblem, true}},
      {"needsHuman", token, "needsHuman", false, {1, S::kCurrent, true}},
      {"error remote", token, "error", false, {1, S::kCurrent, true}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ConnectorStatus cn;
    cn.id = "cn";
    cn.status = c.status;
    cn.secrets = c.secrets;
    std::optional<ConnectStatus> s;
    // The decoded status is the same in the rows that have one, and just `local` is varied;
    // without a value the status is left empty.
    if (c.local) {
      s = ConnectStatusOf(ConnectStatusJson(true, true, true, 2, 2, true));
      s->local = *c.local;
    }
    EXPECT_EQ(TokenStepOf(cn, s), c.want);
  }
  // Zero takes the plural, and 1 alone the singular.
  EXPECT_EQ(TestedText(0), "Connected: 0 vaults visible.");
  EXPECT_EQ(TestedText(1), "Connected: 1 vault visible.");
  EXPECT_EQ(TestedText(2), "Connected: 2 vaults visible.");
  // The blank in front lets this text follow another sentence directly.
  EXPECT_EQ(RetryingText(1), " Retrying 1 rule that failed\u2026");
  EXPECT_EQ(RetryingText(3), " Retrying 3 rules that failed\u2026");
  EXPECT_EQ(VaultHint({}), std::nullopt);
  // The names are joined with plain commas here, without the quotes and the "and" of
  // QuotedVaultList.
  EXPECT_EQ(VaultHint({"A", "B"}), std::optional<std::string>("The token needs Read and Write access to: A, B"));
}

}  // namespace
}  // namespace vn::app
