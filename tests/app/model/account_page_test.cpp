// What an account's page decides: its method, title and subtitle, the rules that use it, the
// sections and the access row it shows, its details, the removal's wording, a switch of method,
// the poll-interval warning, the saved key and token, the vaults its rules use, and the grant
// command, checked against the real /bin/sh.
#include <gtest/gtest.h>

#include <filesystem>

#include "base/process.h"
#include "model/account_page.h"
#include "support/temp_dir.h"

namespace vn::app {
namespace {

// Passed as the default server, so it shows up in the expected texts wherever an account has no
// server of its own.
constexpr const char* kPageCloud = "vault.bitwarden.com";

// The id "acct" and the label "Family" are fixed because the rules and expected titles below refer
// to them. The optional fields stay unset until a test fills them, so each case shows which field
// changes the result.
ConnectorStatus PageAccount(std::string kind, std::string status = "ok") {
  ConnectorStatus c;
  c.id = "acct";
  c.kind = std::move(kind);
  c.label = "Family";
  c.status = std::move(status);
  return c;
}

Rule PageRule(std::string id, std::string name, Endpoint source, Endpoint target) {
  Rule r;
  r.id = std::move(id);
  r.name = std::move(name);
  r.source = std::move(source);
  r.target = std::move(target);
  return r;
}

// Takes the rules by value so that each can be moved into its status entry, and keeps their order,
// which the expected name lists depend on.
StatusResult PageStatus(std::vector<Rule> rules) {
  StatusResult s;
  for (Rule& r : rules) {
    RuleStatus rs;
    rs.rule = std::move(r);
    s.rules.push_back(std::move(rs));
  }
  return s;
}

TEST(AccountPageTest, MethodTitleAndSubtitleByKind) {
  struct PageCase {
    const char* kind;
    std::optional<std::string> op_auth, bw_server, keepass_file;
    const char* auth;
    const char* subtitle;
  };
  // The kind decides before opAuth does: a Connect account stays "connect" even with
  // "service-account" set. For 1Password an unset opAuth means "desktop", and "sso" keeps its own
  // method but shares the app's subtitle. KeePass shows only the last part of the path, and an
  // unknown kind is shown as it is written.
  const PageCase cases[] = {
      {"1password", "service-account", {}, {}, "service-account", "1Password service account"},
      {"1password", {}, {}, {}, "desktop", "1Password app on this Mac"},
      {"1password", "desktop", {}, {}, "desktop", "1Password app on this Mac"},
      {"1password", "sso", {}, {}, "sso", "1Password app on this Mac"},
      {"1password-connect", "service-account", {}, {}, "connect", "1Password through a Connect server"},
      {"bitwarden", {}, {}, {}, "desktop", "Bitwarden or Vaultwarden at vault.bitwarden.com"},
      {"bitwarden", {}, "https://vw.example.org", {}, "desktop", "Bitwarden or Vaultwarden at https://vw.example.org"},
      {"keepass", {}, {}, "/home/me/Vaults/Family.kdbx", "desktop", "KeePass database Family.kdbx"},
      {"keepass", {}, {}, {}, "desktop", "KeePass database "},
      {"fake", {}, {}, {}, "desktop", "Demo account"},
      {"dashlane", {}, {}, {}, "desktop", "dashlane account"},
  };
  for (const PageCase& t : cases) {
    SCOPED_TRACE(std::string(t.kind) + " " + t.op_auth.value_or("-"));
    ConnectorStatus c = PageAccount(t.kind);
    c.opAuth = t.op_auth;
    c.bwServer = t.bw_server;
    c.keepassFile = t.keepass_file;
    EXPECT_EQ(AccountAuth(c), t.auth);
    EXPECT_EQ(AccountSubtitle(c, kPageCloud), t.subtitle);
  }
  ConnectorStatus unnamed = PageAccount("bitwarden");
  EXPECT_EQ(AccountTitle(unnamed), "Family");
  // An empty label falls back to the id, so the title is not blank.
  unnamed.label = "";
  EXPECT_EQ(AccountTitle(unnamed), "acct");
}

TEST(AccountPageTest, RulesThatUseTheAccountOnceEachInOrder) {
  const StatusResult s = PageStatus({
      PageRule("r1", "Family mirror", {"acct", "fam"}, {"own", "v"}),
      PageRule("r2", "", {"other", "x"}, {"own", "v"}),
      PageRule("r3", "", {"acct", "a"}, {"acct", "b"}),
      PageRule("r4", "Into it", {"own", "v"}, {"acct", "fam"}),
  });
  const std::vector<Rule> used = UsedBy(s, "acct");
  // r2 touches only "other" and "own" and drops out, while r4 counts although the account is only
  // its target. The result keeps the status's order: r1, r3, r4.
  ASSERT_EQ(used.size(), 3u) << "r3 uses it on both sides and is listed once";
  EXPECT_EQ(UsedByNames(used), "Family mirror, r3, Into it");
  EXPECT_EQ(RemoveMessage(used), "Rules that use it must be deleted first: Family mirror, , Into it.")
      << "the message names rules by their names unchanged";
  // With no rules in the way the same function explains what removal does, so the list passed in
  // decides which of the two messages appears.
  EXPECT_EQ(RemoveMessage({}),
            "Its saved credentials are deleted from this Mac. Nothing in the password manager itself is touched.");
  // Without a status yet, the account counts as used by no rule.
  EXPECT_TRUE(UsedBy(std::nullopt, "acct").empty());
  EXPECT_EQ(RemoveTitle(PageAccount("bitwarden")), "Remove Family?");
}

TEST(AccountPageTest, ThousandRulesWithMarkupAreOneNameEach) {
  std::vector<Rule> rules;
  for (int i = 0; i < 1000; ++i)
    rules.push_back(
        PageRule("r" + std::to_string(i), "<b>Rule " + std::to_string(i) + "</b>", {"acct", "v"}, {"own", "v"}));
  const std::vector<Rule> used = UsedBy(PageStatus(rules), "acct");
  EXPECT_EQ(used.size(), 1000u);
  const std::string names = UsedByNames(used);
  EXPECT_TRUE(names.starts_with("<b>Rule 0</b>, <b>Rule 1</b>")) << "text as data";
  // All thousand rules read from the same endpoint, so the vault list shrinks to one entry while
  // the rule list keeps its full length.
  EXPECT_EQ(RuleVaults(used, "acct"), (std::vector<Endpoint>{{"acct", "v"}}));
}

TEST(AccountPageTest, SectionsEachUnderItsCondition) {
  struct SectionCase {
    const char* kind;
    std::optional<std::string> op_auth;
    const char* status;
    bool token_saved, used;
    AccountSections want;
  };
  // Fields left out of a wanted value are false and the whole struct is compared, so an unexpected
  // section fails as surely as a missing one. In these rows the copier fields come only with
  // status "ok". Vault access appears where the status is "ok", a token is saved and a rule uses
  // the account; the two service account rows that differ only in use show that last condition.
  const SectionCase cases[] = {
      {"keepass", {}, "ok", false, true, {.keepass_file = true, .copier_fields = true}},
      {"1password", {}, "locked", false, true, {.sign_in = true, .about_sign_in = true}},
      {"1password", "sso", "locked", false, false, {.sign_in = true}},
      {"1password",
       "service-account",
       "ok",
       true,
       true,
       {.sign_in = true, .about_sign_in = true, .token = true, .vault_access = true, .copier_fields = true}},
      {"1password",
       "service-account",
       "ok",
       true,
       false,
       {.sign_in = true, .about_sign_in = true, .token = true, .copier_fields = true}},
      {"1password", "service-account", "locked", false, true, {.sign_in = true, .about_sign_in = true, .token = true}},
      {"1password-connect",
       {},
       "ok",
       true,
       true,
       {.sign_in = true, .about_sign_in = true, .connect_setup = true, .vault_access = true, .copier_fields = true}},
      {"bitwarden", {}, "error", true, true, {.bitwarden_key = true}},
      {"fake", {}, "ok", false, true, {.copier_fields = true}},
  };
  for (const SectionCase& t : cases) {
    SCOPED_TRACE(std::string(t.kind) + " " + t.op_auth.value_or("-") + " " + t.status);
    ConnectorStatus c = PageAccount(t.kind, t.status);
    c.opAuth = t.op_auth;
    // Without a saved token the list stays unset instead of empty, which is the state of an
    // account that reports no secrets.
    if (t.token_saved) c.secrets = std::vector<std::string>{"token"};
    EXPECT_EQ(SectionsOf(c, t.used), t.want);
  }
}

TEST(AccountPageTest, AccessRowFirstMatchWins) {
  struct AccessCase {
    const char* kind;
    const char* status;
    std::optional<std::string> action;
    AccessRow row;
    const char* text;
    const char* symbol;
  };
  // The action is looked at before the status: "password" gives the password row whether the
  // account is locked or "ok". A "token" hint depends on the kind, with one text for Connect and
  // another for a service account. The plain state words appear only in the rows that have neither
  // an action nor the status "ok".
  const AccessCase cases[] = {
      {"bitwarden", "locked", "password", AccessRow::kPassword, "", ""},
      {"bitwarden", "ok", "password", AccessRow::kPassword, "", ""},
      {"1password", "needsHuman", "touchId", AccessRow::kTouchID, "", ""},
      {"keepass", "ok", {}, AccessRow::kUnlocked, "", ""},
      {"keepass", "error", "file", AccessRow::kHint, "Choose the KeePass file (or key file) again below.",
       "doc.badge.ellipsis"},
      {"1password", "error", "install", AccessRow::kHint, "Install what's missing (above), then click Check Again.",
       "wrench.adjustable.fill"},
      {"bitwarden", "locked", "apiKey", AccessRow::kHint, "Add your API key below to finish setting this up.",
       "key.fill"},
      {"1password-connect", "locked", "token", AccessRow::kHint, "Finish the Connect setup below.", "key.fill"},
      {"1password", "locked", "token", AccessRow::kHint,
       "Add the service account token below to finish setting this up.", "key.fill"},
      {"bitwarden", "locked", {}, AccessRow::kState, "Locked", ""},
      {"bitwarden", "needsHuman", {}, AccessRow::kState, "Needs you to unlock it", ""},
      {"bitwarden", "error", {}, AccessRow::kState, "Error", ""},
  };
  for (const AccessCase& t : cases) {
    SCOPED_TRACE(std::string(t.kind) + " " + t.status + " " + t.action.value_or("-"));
    ConnectorStatus c = PageAccount(t.kind, t.status);
    c.action = t.action;
    // An unset opAuth would make this a desktop account, so the row about the service account's
    // token needs the method set. Comparing the optional with a literal compares contents, and an
    // unset action is simply unequal.
    if (std::string(t.kind) == "1password" && t.action == "token") c.opAuth = "service-account";
    EXPECT_EQ(AccessOf(c), (AccessContent{t.row, t.text, t.symbol}));
  }
  EXPECT_EQ(PasswordFootNote("keepass"),
            "Vantrel checks it opens the file, then keeps it encrypted on this Mac to open the file when it syncs.");
  // Only KeePass has a note of its own; other kinds, the demo account among them, share this text.
  for (const char* kind : {"bitwarden", "fake", "1password"})
    EXPECT_EQ(PasswordFootNote(kind),
              "Vantrel passes it straight to Bitwarden and keeps only the resulting session (encrypted on this Mac), "
              "never the password.");
}

TEST(AccountPageTest, DetailsRowsByKind) {
  // An unnamed rule, so the "Used by" row has to fall back to the id r1.
  const std::vector<Rule> used = {PageRule("r1", "", {"acct", "v"}, {"own", "v"})};
  {
    ConnectorStatus c = PageAccount("1password");
    c.opAccount = "my.1password.com";
    c.requestsToday = 1;
    const std::vector<DetailRow> rows = DetailRows(c, 3, used, kPageCloud);
    // Comparing the whole vector fixes the order of the rows as well as their contents, so a new
    // or moved row has to be entered here too.
    EXPECT_EQ(rows, (std::vector<DetailRow>{{"Type", "1Password", "", false},
                                            {"Account", "my.1password.com", "", false},
                                            {"Connects with", "1Password app (Touch ID)", "", false},
                                            {"Vaults and collections", "3", "", false},
                                            {"Requests today", "1 request today", std::string(kRequestsHelp), false},
                                            {"Used by", "r1", "", false}}));
  }
  {
    ConnectorStatus c = PageAccount("1password-connect");
    c.connectURL = "http://127.0.0.1:18080";
    // An empty account name is treated like an unset one and gives no "Account" row. The nullopt
    // count below likewise leaves out the vault row, and the unset request count leaves out its
    // own.
    c.opAccount = "";
    const std::vector<DetailRow> rows = DetailRows(c, std::nullopt, {}, kPageCloud);
    EXPECT_EQ(rows, (std::vector<DetailRow>{{"Type", "1Password", "", false},
                                            {"Connects with", "Connect server at http://127.0.0.1:18080", "", false},
                                            {"Used by", "No rules", "", true}}));
  }
  {
    const std::vector<DetailRow> bw = DetailRows(PageAccount("bitwarden"), std::nullopt, {}, kPageCloud);
    EXPECT_EQ(bw.at(1), (DetailRow{"Server", "vault.bitwarden.com", "", false}));
    // A count of 0 is a known number and gets its row, unlike nullopt. For KeePass the row is
    // called "Groups".
    const std::vector<DetailRow> kp = DetailRows(PageAccount("keepass"), 0, {}, kPageCloud);
    EXPECT_EQ(kp.at(1), (DetailRow{"Groups", "0", "", false}));
    for (const auto& rows : {bw, kp})
      for (const DetailRow& r : rows) EXPECT_NE(r.label, "Connects with");
  }
  // The day's requests as data: none, one, many, negative and past 32 bits.
  const std::pair<int64_t, const char*> counts[] = {{0, "0 requests today"},
                                                    {1, "1 request today"},
                                                    {2, "2 requests today"},
                                                    {-1, "-1 requests today"},
                                                    {5000000000, "5000000000 requests today"}};
  // Only exactly 1 takes the singular, so -1 reads "requests". 5000000000 is above 4294967296, the
  // first value that no longer fits 32 bits, so a narrowing on the way to the text would show a
  // different number.
  for (const auto& [n, text] : counts) EXPECT_EQ(RequestsTodayText(n), text);
}

TEST(AccountPageTest, PollWarningOnlyForServiceAccountsUnderTenMinutes) {
  struct PollCase {
    std::optional<std::string> op_auth;
    int64_t seconds;
    std::optional<std::string> warning;
  };
  // The limit is exclusive: 599 seconds still warns and 600 doesn't. Minutes come from whole
  // division, so 599 / 60 reads as 9. An account whose method is "desktop" or unset gets no
  // warning even at 60 seconds.
  const PollCase cases[] = {
      {"service-account", 300, "Checking every 5 minutes may use up the daily request limit."},
      {"service-account", 60, "Checking every 1 minute may use up the daily request limit."},
      {"service-account", 90, "Checking every 1 minutes may use up the daily request limit."},
      {"service-account", 599, "Checking every 9 minutes may use up the daily request limit."},
      {"service-account", 600, std::nullopt},
      {"service-account", 3600, std::nullopt},
      {"desktop", 60, std::nullopt},
      {std::nullopt, 60, std::nullopt},
  };
  for (const PollCase& t : cases) {
    SCOPED_TRACE(t.op_auth.value_or("-") + " " + std::to_string(t.seconds));
    ConnectorStatus c = PageAccount("1password");
    c.opAuth = t.op_auth;
    EXPECT_EQ(PollWarning(c, t.seconds), t.warning);
  }
}

TEST(AccountPageTest, SwitchingMethodWhatItSaysAndSaves) {
  using Step = AuthSwitch::Step;
  struct SwitchCase {
    const char* kind;
    std::optional<std::string> op_auth, op_account;
    const char* target;
    Step step;
    const char* done;
  };
  // Switching to the method already in use does nothing. Switching to the app needs an account
  // name, so an unset or empty one asks for it first, while a switch to Connect goes ahead without
  // one. The sentence about the deleted token is added when the account leaves "service-account",
  // "connect" or "sso", but not when it leaves "desktop" or an unset method.
  const SwitchCase cases[] = {
      {"1password", "desktop", "me", "desktop", Step::kNothing, ""},
      {"1password-connect", {}, {}, "connect", Step::kNothing, ""},
      {"1password", "service-account", {}, "desktop", Step::kAskAccount, ""},
      {"1password", "service-account", "", "desktop", Step::kAskAccount, ""},
      {"1password",
       "service-account",
       {},
       "connect",
       Step::kSave,
       "Switched to a Connect server. Follow the steps below. The old token was deleted from this Mac."},
      {"1password", "desktop", "me", "service-account", Step::kSave,
       "Switched to a service account. Add its token below."},
      {"1password", {}, {}, "connect", Step::kSave, "Switched to a Connect server. Follow the steps below."},
      {"1password-connect",
       {},
       "me",
       "desktop",
       Step::kSave,
       "Now using the 1Password app. The old token was deleted from this Mac."},
      {"1password", "service-account", "me", "desktop", Step::kSave,
       "Now using the 1Password app. The old token was deleted from this Mac."},
      {"1password",
       "sso",
       {},
       "service-account",
       Step::kSave,
       "Switched to a service account. Add its token below. The old token was deleted from this Mac."},
  };
  for (const SwitchCase& t : cases) {
    SCOPED_TRACE(std::string(t.kind) + " " + t.op_auth.value_or("-") + " to " + t.target);
    ConnectorStatus c = PageAccount(t.kind);
    c.opAuth = t.op_auth;
    c.opAccount = t.op_account;
    // The target uses the method names that AccountAuth returns, so "connect" stands for the
    // separate kind "1password-connect".
    const AuthSwitch s = PlanAuthSwitch(c, t.target);
    EXPECT_EQ(s.step, t.step);
    EXPECT_EQ(s.done, t.done);
  }
}

TEST(AccountPageTest, SavedKeyAndTokenAndTheVaultsRulesUse) {
  struct SecretCase {
    std::optional<std::vector<std::string>> secrets;
    bool key, token;
  };
  // A saved key needs both halves: "clientId" alone doesn't count. The token is looked up on its
  // own, and an unset list means neither is saved.
  const SecretCase cases[] = {
      {std::nullopt, false, false},
      {std::vector<std::string>{"clientId"}, false, false},
      {std::vector<std::string>{"clientId", "clientSecret"}, true, false},
      {std::vector<std::string>{"token"}, false, true},
  };
  for (const SecretCase& t : cases) {
    ConnectorStatus c = PageAccount("bitwarden");
    c.secrets = t.secrets;
    EXPECT_EQ(HasSavedKey(c), t.key);
    EXPECT_EQ(HasSavedToken(c), t.token);
  }
  // r1 names the same vault on both sides and counts once, r2 has no vault chosen yet and is
  // skipped, and r3 counts through its target. r4 repeats "shared" for this account, and its
  // target has the same vault id under another account, so it adds nothing. What remains is in the
  // order first met: "shared", then "work".
  const std::vector<Rule> used = {
      PageRule("r1", "", {"acct", "shared"}, {"acct", "shared"}),
      PageRule("r2", "", {"acct", ""}, {"own", "v"}),
      PageRule("r3", "", {"own", "v"}, {"acct", "work"}),
      PageRule("r4", "", {"acct", "shared"}, {"other", "shared"}),
  };
  EXPECT_EQ(RuleVaults(used, "acct"), (std::vector<Endpoint>{{"acct", "shared"}, {"acct", "work"}}));
}

TEST(AccountPageTest, VaultLinesSayWhoSeesTheVault) {
  EXPECT_EQ(VaultLineOf("Family", true, "connect").text, "Family is visible to this Connect token");
  EXPECT_EQ(VaultLineOf("Family", true, "service-account").text, "Family is visible to this service account");
  // A service account gets no command, because the remedy is a new token. Only the Connect line
  // carries something to paste.
  const VaultLine shared = VaultLineOf("Work", false, "service-account");
  EXPECT_EQ(shared.text, "Work isn't shared with this service account \u2014 create a new token that includes it.");
  EXPECT_TRUE(shared.command.empty());
  const VaultLine grant = VaultLineOf("work", false, "connect");
  EXPECT_EQ(grant.command, "op connect vault grant --server <server> --vault 'work'");
  EXPECT_EQ(grant.text,
            "work isn't visible: grant it to the Connect server (op connect vault grant --server <server> --vault "
            "'work') and use a token that includes it.");
  const VaultLineParts parts = SplitVaultLine(grant);
  // The three parts joined must give back the full text, so the command can be shown apart from
  // its sentence without losing a character.
  EXPECT_EQ(parts.before + parts.command + parts.after, grant.text);
}

// The grant command as the user pastes it (with their server for "<server>"), split by the real
// shell: `--vault` gets exactly the name, and nothing in the name runs.
TEST(AccountPageTest, GrantCommandQuotesTheVaultNameForTheShell) {
  vn::testing::TempDir tmp{"grant-quoting"};
  // Each name holds something the shell would act on: double or single quotes, a command
  // substitution in either form, a variable or a backslash. The name made of two single quotes
  // would turn into an empty argument if it were pasted in unquoted.
  const std::string names[] = {"Team\"$(touch x)", "a'b", "$HOME", "`touch y`", "it's $(touch z) `id`", "''", "\\"};
  for (const std::string& name : names) {
    SCOPED_TRACE(name);
    std::string command = GrantCommand(name);
    const size_t at = command.find("<server>");
    ASSERT_NE(at, std::string::npos);
    // The placeholder has to go before the shell sees the line, since < and > would be read as
    // redirections. 8 is the length of "<server>".
    command.replace(at, 8, "my-server");
    ProcessOptions o;
    // "set --" turns the command's words into positional parameters without running op, and the
    // loop prints each one followed by a NUL. A NUL can't occur inside a shell argument, so it
    // separates them without doubt.
    o.argv = {"/bin/sh", "-c", "set -- " + command + "; for a; do printf '%s\\0' \"$a\"; done"};
    // The shell works in the empty temporary directory, so a touch that ran from a name would
    // leave its file there for the check after the loop.
    o.dir = tmp.path();
    // The PATH lets touch be found if a name does run, and the odd HOME makes an expanded $HOME
    // differ visibly from the literal name.
    o.env = std::vector<std::string>{"PATH=/usr/bin:/bin", "HOME=/nowhere"};
    o.stdout_mode = StdioMode::Pipe;
    Result<Process> p = Process::Start(o);
    ASSERT_TRUE(p.has_value());
    // The output is read to its end before the wait, so the child can't get stuck on a full pipe
    // while the test waits for it to exit.
    Result<std::string> out = p->ReadAllStdout(std::chrono::seconds(30));
    Result<ExitStatus> status = p->Wait(std::chrono::seconds(30));
    ASSERT_TRUE(out.has_value() && status.has_value() && status->Success());
    std::vector<std::string> args;
    // Each argument ends with a NUL, the last one too. For "op", NUL, "x", NUL the ends are at 2
    // and 4, and from moves from 0 to 3 to 5, the size, where the loop stops. Two NULs in a row
    // would yield an empty argument, not lose it.
    for (size_t from = 0; from < out->size();) {
      const size_t end = out->find('\0', from);
      args.push_back(out->substr(from, end - from));
      from = end + 1;
    }
    // Exactly eight words are expected, so a name split at its space or joined to its neighbour
    // fails as well as one whose characters changed.
    EXPECT_EQ(args,
              (std::vector<std::string>{"op", "connect", "vault", "grant", "--server", "my-server", "--vault", name}));
  }
  EXPECT_TRUE(std::filesystem::is_empty(tmp.path())) << "a name ran a command";
}

}  // namespace
}  // namespace vn::app
