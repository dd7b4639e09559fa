// The add-account form's decisions without widgets: the tool an account waits for, the sign-in
// methods offered, the kinds, the checks, the new account's id, and the requests a submit sends
// through the model to a service answered step by step; and the model's test of installed tools.
#include "model/add_account.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "passwords_helpers.h"

namespace vn::app {
namespace {

using namespace vn::app::testing;

// Every status built here shares the id "a" and "needsHuman", so rows differ just in the kind and
// the action. An action of nullopt stands for a service that asked for nothing.
ConnectorStatus Status(std::string kind, std::optional<std::string> action) {
  ConnectorStatus c;
  c.id = "a";
  c.kind = std::move(kind);
  c.status = "needsHuman";
  c.action = std::move(action);
  return c;
}

TEST(AddAccountTest, MissingForNamesTheToolOnlyForAnInstallAction) {
  struct Row {
    const char* kind;
    std::optional<std::string> action;
    std::optional<Prerequisite> want;
  };
  // Both texts must match exactly, case included: "Install" and "Bitwarden" name no tool. Nor do
  // KeePass and a Connect server, even when the action is "install".
  const Row rows[] = {
      {"bitwarden", "install", Prerequisite::kBitwardenCLI},
      {"bitwarden", "apiKey", std::nullopt},
      {"bitwarden", std::nullopt, std::nullopt},
      {"bitwarden", "Install", std::nullopt},
      {"1password", "install", Prerequisite::kOnePasswordApp},
      {"1password-connect", "install", std::nullopt},
      {"keepass", "install", std::nullopt},
      {"Bitwarden", "install", std::nullopt},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(std::string(r.kind) + "/" + r.action.value_or("-"));
    EXPECT_EQ(MissingFor(Status(r.kind, r.action)), r.want);
  }
}

TEST(AddAccountTest, OfferedMethodsAndRawValues) {
  using enum SignInMethod;
  struct Row {
    bool advanced;
    const char* current;
    std::vector<SignInMethod> want;
  };
  // Connect appears when advanced is on or when the form already holds exactly "connect", so the
  // current choice cannot drop out of the list. "Connect" with a capital is not that value and
  // brings nothing extra.
  const Row rows[] = {
      {false, "desktop", {kDesktop, kServiceAccount}},
      {false, "service-account", {kDesktop, kServiceAccount}},
      {true, "desktop", {kDesktop, kServiceAccount, kConnect}},
      {false, "connect", {kDesktop, kServiceAccount, kConnect}},
      {false, "Connect", {kDesktop, kServiceAccount}},
      {false, "", {kDesktop, kServiceAccount}},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(std::string(r.current) + (r.advanced ? " advanced" : ""));
    EXPECT_EQ(OfferedMethods(r.advanced, r.current), r.want);
  }
  // Parsing neither trims nor folds case, and "1password-connect" is an account kind, not a
  // sign-in method, so it is refused too.
  const std::pair<const char*, std::optional<SignInMethod>> raw[] = {
      {"desktop", kDesktop},      {"service-account", kServiceAccount}, {"connect", kConnect},
      {"", std::nullopt},         {"service account", std::nullopt},    {"Desktop", std::nullopt},
      {" desktop", std::nullopt}, {"1password-connect", std::nullopt},
  };
  for (const auto& [text, want] : raw) EXPECT_EQ(SignInMethodFromRaw(text), want) << text;
  // The round trip fails if a method gains a raw value that the parser doesn't know, or the
  // reverse.
  for (SignInMethod m : kSignInMethods) EXPECT_EQ(SignInMethodFromRaw(RawValue(m)), m);
}

TEST(AddAccountTest, TheComparisonHasSevenFactsWithACellPerMethod) {
  const std::vector<SignInFact>& all = SignInFact::All();
  // Comparing addresses shows that both calls return the same list, so a reference taken from it
  // stays usable across calls.
  EXPECT_EQ(&all, &SignInFact::All());
  // An assert, not an expect: the checks below index into the list and must not run if it is
  // shorter.
  ASSERT_EQ(all.size(), 7u);
  std::set<std::string> titles;
  for (const SignInFact& f : all) {
    // The set's insert reports false for a title already seen, so a repeated title fails here.
    EXPECT_TRUE(titles.insert(f.title).second) << f.title;
    for (SignInMethod m : kSignInMethods) EXPECT_FALSE(f.Of(m).text.empty()) << f.title;
  }
  // These two checks go by position, so reordering the facts breaks them even if no text changes.
  EXPECT_EQ(all[2].Of(SignInMethod::kServiceAccount).verdict, Verdict::kPartly);
  // The name carries the fact and the method as well as the cell's answer, so the cell makes sense
  // when read out without its row and column.
  EXPECT_EQ(CellAccessibleName(all[1], SignInMethod::kServiceAccount),
            "Private vault, Service account: No, shared vaults only");
}

StatusResult WithKinds(std::vector<std::string> kinds, bool demo) {
  StatusResult s;
  s.kinds = std::move(kinds);
  s.demo = demo;
  return s;
}

TEST(AddAccountTest, KindsThePickerOffers) {
  const std::vector<std::string> all = {"1password", "1password-connect", "bitwarden", "fake", "keepass"};
  // The kinds are left untouched here while demo is on. The row expects the two default kinds, so
  // demo alone doesn't bring in "fake"; the service has to list it.
  StatusResult no_kinds;
  no_kinds.demo = true;
  struct Row {
    const char* what;
    std::optional<StatusResult> status;
    std::vector<std::string> want;
  };
  // "1password-connect" is not offered even when the service lists it: it is reached as the
  // connect method of the 1Password form. "fake" needs both the service's list and demo.
  const Row rows[] = {
      {"no status", std::nullopt, {"1password", "bitwarden"}},
      {"no kinds list", no_kinds, {"1password", "bitwarden"}},
      {"outside demo", WithKinds(all, false), {"1password", "bitwarden", "keepass"}},
      {"demo", WithKinds(all, true), {"1password", "bitwarden", "fake", "keepass"}},
  };
  for (const Row& r : rows) EXPECT_EQ(AddableKinds(r.status), r.want) << r.what;
}

// Fields not set here keep the form's own defaults, and tests lean on them: a connect form starts
// as local with its address filled in. op_auth is set for every kind, also for those without
// sign-in methods.
AddAccountForm FormOf(std::string kind, std::string op_auth = "desktop") {
  AddAccountForm f;
  f.kind = std::move(kind);
  f.op_auth = std::move(op_auth);
  return f;
}

TEST(AddAccountTest, ValidPerKindAndMethod) {
  struct Row {
    const char* what;
    AddAccountForm form;
    bool want;
  };
  // Takes the form by value and returns the changed copy, so each row can state its difference
  // from FormOf in one expression. The second parameter is auto because every lambda has its own
  // type.
  auto with = [](AddAccountForm f, auto change) {
    change(f);
    return f;
  };
  // Text fields are tested for being empty and are not trimmed, so an account of " " passes. An
  // unknown method falls under the token rule. Connect needs an address but no token, whether
  // local or remote. For secrets the form holds only flags that say whether something was typed.
  const Row rows[] = {
      {"app, no account", FormOf("1password"), false},
      {"app, account", with(FormOf("1password"), [](auto& f) { f.op_account = "me"; }), true},
      {"app, a blank account", with(FormOf("1password"), [](auto& f) { f.op_account = " "; }), true},
      {"service account, no token", FormOf("1password", "service-account"), false},
      {"service account, token", with(FormOf("1password", "service-account"), [](auto& f) { f.has_token = true; }),
       true},
      {"unknown method needs a token", FormOf("1password", "other"), false},
      {"connect, local, no token", FormOf("1password", "connect"), true},
      {"connect, remote, prefilled", with(FormOf("1password", "connect"), [](auto& f) { f.connect_local = false; }),
       true},
      {"connect, address emptied", with(FormOf("1password", "connect"), [](auto& f) { f.connect_url.clear(); }), false},
      {"bitwarden, id only", with(FormOf("bitwarden"), [](auto& f) { f.has_client_id = true; }), false},
      {"bitwarden, both",
       with(FormOf("bitwarden"),
            [](auto& f) {
              // Both halves are needed; the row above shows that the client id alone is refused.
              f.has_client_id = true;
              f.has_client_secret = true;
            }),
       true},
      {"keepass, nothing", FormOf("keepass"), false},
      {"keepass, password, no file", with(FormOf("keepass"), [](auto& f) { f.has_master_password = true; }), false},
      {"keepass, file only", with(FormOf("keepass"), [](auto& f) { f.keepass_file = "/k.kdbx"; }), false},
      {"keepass, file and password",
       with(FormOf("keepass"),
            [](auto& f) {
              f.keepass_file = "/k.kdbx";
              f.has_master_password = true;
            }),
       true},
      {"keepass, file and key file",
       with(FormOf("keepass"),
            [](auto& f) {
              // A key file can stand in for the master password, but the database file is needed
              // in either case.
              f.keepass_file = "/k.kdbx";
              f.key_file = "/k.key";
            }),
       true},
      {"demo", FormOf("fake"), true},
  };
  for (const Row& r : rows) EXPECT_EQ(Valid(r.form), r.want) << r.what;
}

TEST(AddAccountTest, MissingToolCompareAndTitles) {
  // The order is the Bitwarden tool, then the 1Password app. A missing answer (nullopt) differs
  // from two false values: until the check has answered, no tool is called missing.
  const Prerequisites none{false, false};
  EXPECT_EQ(MissingTool(FormOf("bitwarden"), std::nullopt), std::nullopt);
  EXPECT_EQ(MissingTool(FormOf("bitwarden"), none), Prerequisite::kBitwardenCLI);
  // Each kind looks at its own tool, so the absent 1Password app doesn't matter to Bitwarden.
  EXPECT_EQ(MissingTool(FormOf("bitwarden"), Prerequisites{true, false}), std::nullopt);
  EXPECT_EQ(MissingTool(FormOf("1password"), none), Prerequisite::kOnePasswordApp);
  // The app is needed for the desktop method only; a service account signs in without it.
  EXPECT_EQ(MissingTool(FormOf("1password", "service-account"), none), std::nullopt);
  EXPECT_EQ(MissingTool(FormOf("keepass"), none), std::nullopt);

  AddAccountForm f = FormOf("1password");
  // With no status the comparison is open. Once the status lists a 1Password account, here one of
  // the Connect kind, it is closed.
  EXPECT_TRUE(CompareOpen(f, std::nullopt));
  StatusResult s;
  ConnectorStatus c = Status("1password-connect", std::nullopt);
  s.connectors = {c};
  EXPECT_FALSE(CompareOpen(f, s));
  // The form's own setting outweighs the accounts: true opens the comparison although an account
  // exists, and the false below keeps it closed although none is left.
  f.show_compare = true;
  EXPECT_TRUE(CompareOpen(f, s));
  s.connectors.clear();
  f.show_compare = false;
  EXPECT_FALSE(CompareOpen(f, s));

  // Setting up a server belongs to the local case, so the title changes once connect_local is off,
  // with the method unchanged.
  AddAccountForm connect = FormOf("1password", "connect");
  EXPECT_EQ(PrimaryTitle(connect), "Add and Set Up Connect");
  connect.connect_local = false;
  EXPECT_EQ(PrimaryTitle(connect), "Add Account");
  EXPECT_EQ(PrimaryTitle(FormOf("keepass")), "Test and Add");
  EXPECT_EQ(PrimaryTitle(FormOf("bitwarden")), "Add Account");
  EXPECT_EQ(NamePlaceholder("bitwarden"), "My Vaultwarden");
  EXPECT_EQ(NamePlaceholder("keepass"), "My KeePass");
  // A kind without a placeholder of its own gets the 1Password one.
  EXPECT_EQ(NamePlaceholder("fake"), "My 1Password");
}

TEST(AddAccountTest, NewAccountIDs) {
  const std::string forty(40, 'a');
  const std::string forty_five(45, 'b');
  // 31 letters, then a space as the 32nd character. The cut at 32 would leave a hyphen at the end,
  // which has to go, so the id is 31 characters long.
  const std::string space_at_32 = std::string(31, 'c') + " " + std::string(8, 'd');
  const std::string taken_base(32, 'e');
  struct Row {
    std::string label;
    const char* kind;
    std::unordered_set<std::string> taken;
    std::string want;
  };
  // Letters are turned into plain lowercase Latin, and runs of anything else become one hyphen,
  // with none at either end: "--a--b--" gives "a-b". An empty name and a name with nothing usable
  // take different paths: for 1Password "" gives "1password" but "!!!" gives "password". Numbering
  // starts at 2 and takes the first free number. "vantrel" is taken even when no status is known.
  const Row rows[] = {
      {"", "1password", {}, "1password"},
      {"My 1Password", "1password", {}, "my-1password"},
      {"Work \u2014 Team A!!", "1password", {}, "work-team-a"},
      {"  B\u00FCro 2  ", "1password", {}, "buro-2"},
      {"B\u00FCro 2", "fake", {}, "buro-2"},
      {"\u041F\u043E\u0447\u0442\u0430", "1password", {}, "pocta"},
      {"\u65E5\u672C Team", "1password", {}, "ri-ben-team"},
      {"!!!", "1password", {}, "password"},
      {"", "fake", {}, "demo"},
      {"\U0001F511", "bitwarden", {}, "bitwarden"},
      {forty, "1password", {}, std::string(32, 'a')},
      {forty_five, "1password", {}, std::string(32, 'b')},
      {space_at_32, "1password", {}, std::string(31, 'c')},
      {"Work", "1password", {"work", "work-2"}, "work-3"},
      {taken_base, "1password", {taken_base}, taken_base + "-2"},
      {"Vantrel", "keepass", TakenIDs(std::nullopt), "vantrel-2"},
      {"--a--b--", "1password", {}, "a-b"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.label);
    const std::string id = NewAccountID(r.label, r.kind, r.taken);
    EXPECT_EQ(id, r.want);
    EXPECT_LE(id.size(), kIDMax);
  }
  // A suffix never takes the id past what the service takes.
  std::unordered_set<std::string> taken;
  // The name is as long as an id may be, so both the cut and the suffix come into play.
  const std::string base(kIDMax, 'f');
  std::string last;
  // Round one gives the bare base, round two "-2", and round twelve "-12", so the loop also covers
  // the step to a two-digit suffix.
  for (int i = 0; i < 12; ++i) {
    last = NewAccountID(base, "1password", taken);
    EXPECT_LE(last.size(), kIDMax) << last;
    // Recording each id makes the next round collide with it, and a false result here would mean
    // an id was given out twice.
    EXPECT_TRUE(taken.insert(last).second) << last;
  }
  // The base is 32 characters, or kIDMax - 3 if that is less, which leaves room for the three
  // characters of "-12".
  EXPECT_EQ(last, std::string(kIDMax - 3, 'f').substr(0, 32) + "-12");
}

TEST(AddAccountTest, AMegabyteNameGivesAShortID) {
  std::string big;
  // 1,048,576 letters with no separator among them, so the cut alone decides the result: a to z,
  // then a to f.
  for (int i = 0; i < 1 << 20; ++i) big += static_cast<char>('a' + i % 26);
  EXPECT_EQ(NewAccountID(big, "1password", {}), big.substr(0, 32));
  // A million separators collapse to nothing, and the id falls back to the kind.
  std::string spaces(1 << 20, ' ');
  EXPECT_EQ(NewAccountID(spaces, "bitwarden", {}), "bitwarden");
}

// ---- what a submit sends ---------------------------------------------------------------

class AddRequestTest : public PasswordsTest {
 public:
  // The answers are scripted in the on_make hook because the fake service exists only once the
  // model has started. Calls made during the start are cleared, so a test sees just those of its
  // own submit.
  void SetUp() override {
    PasswordsTest::SetUp();
    on_make = [](FakeService& s) {
      s.Script("status", std::string(kStatus));
      s.Script("ping", std::string("{}"));
      s.Script("listContainers", std::string("[]"));
      for (const char* m : {"addConnector", "keepassAdd", "setSecret", "bwLogin"})
        s.Script(m, std::string(R"({"ok":true})"));
    };
    ASSERT_TRUE(Run(model->Start(std::nullopt, false)));
    svc().calls.clear();
  }
  // Takes a form the whole way: builds the request, sends it through the model, and returns the
  // recorded calls that matter. The status answer is fixed and doesn't gain the added accounts,
  // which is why several rows can expect the same id "1password".
  std::vector<std::string> Submit(const AddAccountForm& form, TypedSecrets typed) {
    AddRequest r = BuildAddRequest(form, TakenIDs(model->status.get()), typed);
    // The coroutine captures nothing and gets its data as parameters, which are kept in its frame.
    // Captures would live in the lambda object instead and could be gone by the time it resumes.
    auto send = [](PasswordsModel& m, AddRequest r) -> Async<void> {
      Error e;
      // KeePass sends its configuration and password in one request; the other kinds add the
      // account first and then store their secrets one by one.
      if (r.keepass) {
        auto add = m.KeepassAdd(std::move(r.config), std::move(r.password));
        e = co_await add;
      } else {
        auto add = m.AddConnector(std::move(r.config), std::move(r.secrets));
        e = co_await add;
      }
      // EXPECT, because ASSERT leaves with a plain return, which a coroutine doesn't allow.
      EXPECT_FALSE(e) << e.Message();
    };
    EXPECT_TRUE(Run(send(*model, std::move(r))));
    std::vector<std::string> sent;
    // The model also reloads accounts and vaults around an add. Those calls are dropped by prefix,
    // since a recorded call carries its arguments after the name.
    for (const std::string& c : svc().calls)
      if (!c.starts_with("status") && !c.starts_with("listContainers")) sent.push_back(c);
    svc().calls.clear();
    return sent;
  }
};

// All four parameters are strings, so a swapped pair would compile: token, client id, client
// secret, master password.
TypedSecrets Typed(std::string token, std::string id, std::string secret, std::string password) {
  return {SecretText(std::move(token)), SecretText(std::move(id)), SecretText(std::move(secret)),
          SecretText(std::move(password))};
}

TEST_F(AddRequestTest, EachKindAndMethodSendsItsRequests) {
  struct Row {
    const char* what;
    AddAccountForm form;
    std::vector<std::string> want;
  };
  auto with = [](AddAccountForm f, auto change) {
    change(f);
    return f;
  };
  // Every row is submitted with all four secrets typed, so the expected calls also show which ones
  // a kind leaves out. Whole strings are compared, which pins the field order and that unset
  // fields are absent. The account comes before its secrets, which are stored under its id, and
  // bwLogin comes last because it signs in with them. An unnamed KeePass account takes its label
  // from the file name, "Team", but its id from the kind.
  const Row rows[] = {
      {"1Password app",
       with(FormOf("1password"), [](auto& f) { f.op_account = "my.1password.com"; }),
       {R"(addConnector({"connector":{"id":"1password","kind":"1password","label":"1Password","opAuth":"desktop","opAccount":"my.1password.com"}}))"}},
      {"service account",
       with(FormOf("1password", "service-account"), [](auto& f) { f.label = "Team"; }),
       {R"(addConnector({"connector":{"id":"team","kind":"1password","label":"Team","opAuth":"service-account"}}))",
        R"(setSecret({"connector":"team","name":"token","value":"ops_T"}))"}},
      {"Connect, local",
       FormOf("1password", "connect"),
       // The token field is hidden for a local server, yet what it holds is sent.
       {R"(addConnector({"connector":{"id":"1password","kind":"1password-connect","label":"1Password","connectURL":"http://127.0.0.1:18080"}}))",
        R"(setSecret({"connector":"1password","name":"token","value":"ops_T"}))"}},
      {"Connect, existing server",
       with(FormOf("1password", "connect"),
            [](auto& f) {
              f.connect_local = false;
              f.connect_url = "https://c.example";
            }),
       {R"(addConnector({"connector":{"id":"1password","kind":"1password-connect","label":"1Password","connectURL":"https://c.example"}}))",
        R"(setSecret({"connector":"1password","name":"token","value":"ops_T"}))"}},
      {"Bitwarden, default server",
       FormOf("bitwarden"),
       {R"(addConnector({"connector":{"id":"bitwarden","kind":"bitwarden","label":"Bitwarden"}}))",
        R"(setSecret({"connector":"bitwarden","name":"clientId","value":"user.1"}))",
        R"(setSecret({"connector":"bitwarden","name":"clientSecret","value":"S"}))",
        R"(bwLogin({"connector":"bitwarden"},Logging in to bitwarden))"}},
      {"Bitwarden, a blank server is sent as typed",
       with(FormOf("bitwarden"), [](auto& f) { f.bw_server = " "; }),
       {R"(addConnector({"connector":{"id":"bitwarden","kind":"bitwarden","label":"Bitwarden","bwServer":" "}}))",
        R"(setSecret({"connector":"bitwarden","name":"clientId","value":"user.1"}))",
        R"(setSecret({"connector":"bitwarden","name":"clientSecret","value":"S"}))",
        R"(bwLogin({"connector":"bitwarden"},Logging in to bitwarden))"}},
      {"KeePass, no name, no key file",
       with(FormOf("keepass"), [](auto& f) { f.keepass_file = "/x/Team.kdbx"; }),
       {R"(keepassAdd({"connector":{"id":"keepass","kind":"keepass","label":"Team","keepassFile":"/x/Team.kdbx"},"password":"pw"},Opening Team))"}},
      {"KeePass, named, key file",
       with(FormOf("keepass"),
            [](auto& f) {
              // A given name replaces the file's name in the label and in the progress text, and
              // the id follows it: "home", not "keepass".
              f.label = "Home";
              f.keepass_file = "/x/Team.kdbx";
              f.key_file = "/x/k.key";
            }),
       {R"(keepassAdd({"connector":{"id":"home","kind":"keepass","label":"Home","keepassFile":"/x/Team.kdbx","keepassKeyFile":"/x/k.key"},"password":"pw"},Opening Home))"}},
      {"demo", FormOf("fake"), {R"(addConnector({"connector":{"id":"demo","kind":"fake","label":"Demo"}}))"}},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    EXPECT_EQ(Submit(r.form, Typed("ops_T", "user.1", "S", "pw")), r.want);
  }
}

TEST_F(AddRequestTest, EmptySecretsAreNotStoredAndOnlyBitwardenSignsIn) {
  // Local Connect's hidden token is normally empty: no setSecret.
  EXPECT_EQ(Submit(FormOf("1password", "connect"), Typed("", "", "", "")).size(), 1u);
  // An empty value is skipped; the Bitwarden account still signs in with what was stored.
  const std::vector<std::string> bw = Submit(FormOf("bitwarden"), Typed("x", "", "only", ""));
  // The three calls are addConnector, one setSecret and bwLogin. The token "x" isn't sent, as
  // Bitwarden has no use for it.
  ASSERT_EQ(bw.size(), 3u);
  EXPECT_EQ(bw[1], R"(setSecret({"connector":"bitwarden","name":"clientSecret","value":"only"}))");
  EXPECT_TRUE(bw[2].starts_with("bwLogin"));
}

// BuildAddRequest moves the secrets it needs out of the typed ones and leaves the rest. For
// Bitwarden the client id and client secret go into the request, while the token and master
// password stay in their fields.
TEST(AddRequestShapeTest, UnusedSecretsStayTyped) {
  TypedSecrets typed = Typed("ops_T", "user.1", "S", "pw");
  AddRequest r = BuildAddRequest(FormOf("bitwarden"), {}, typed);
  EXPECT_EQ(typed.token.view(), "ops_T");
  EXPECT_EQ(typed.master_password.view(), "pw");
  EXPECT_TRUE(typed.client_id.empty());
  EXPECT_EQ(r.secrets.size(), 2u);
  EXPECT_FALSE(r.keepass);
}

// ---- installed tools -------------------------------------------------------------------

class PrerequisitesTest : public PasswordsTest {
 public:
  // Starts the model on the given status, then forgets the calls made so far and removes the
  // status answer. A later status request therefore waits until the test scripts or answers one.
  void Start(const std::string& status_json) {
    // Captured by copy, because the hook is kept in the fixture and outlives the parameter.
    on_make = [status_json](FakeService& s) {
      s.Script("status", status_json);
      s.Script("ping", std::string("{}"));
    };
    ASSERT_TRUE(Run(model->Start(std::nullopt, false)));
    svc().calls.clear();
    svc().Unscript("status");
  }
};

TEST_F(PrerequisitesTest, AnswersAndFailuresOfTheCheck) {
  Start(kStatus);
  svc().Script("prerequisites", std::string(R"({"bitwardenCLI":true,"onePasswordApp":false})"));
  ASSERT_TRUE(Run(model->CheckPrerequisites()));
  EXPECT_EQ(model->prerequisites.get(), (Prerequisites{true, false}));
  EXPECT_EQ(svc().calls, std::vector<std::string>{"prerequisites"});

  struct Row {
    const char* what;
    Result<std::string> answer;
  };
  // A partial answer, wrong types and a plain error all have to end the same way: no answer at
  // all, not a half-filled one.
  const Row rows[] = {
      {"one key", std::string(R"({"bitwardenCLI":true})")},
      {"strings", std::string(R"({"bitwardenCLI":"yes","onePasswordApp":"no"})")},
      {"error", Unexpected(MakePasswordsError(-2, "prerequisites timed out."))},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    // Beginning with both tools present proves that a failed check clears the old answer;
    // otherwise nullopt could simply be left from before.
    model->prerequisites = Prerequisites{true, true};
    // Without a script the request stays open, so the row can hand in its own answer once the
    // model is waiting for it.
    svc().Unscript("prerequisites");
    auto ended = Begin(model->CheckPrerequisites(), [&] { return svc().Waits("prerequisites"); });
    // Undecodable answers are refused by the link's decoding; the fake hands them on as errors.
    Result<std::string> answer = r.answer;
    if (answer && !vn::json::Decode<Prerequisites>(*answer, kWireDecode))
      answer = Unexpected(MakePasswordsError(-1, "the answer does not decode"));
    ASSERT_TRUE(svc().Answer<Prerequisites>("prerequisites", answer));
    ASSERT_TRUE(PumpUntil([&] { return *ended; }));
    EXPECT_EQ(model->prerequisites.get(), std::nullopt);
  }
  EXPECT_FALSE(model->last_error.get().has_value()) << "nothing is shown";
}

// The model isn't started here, so there is no service to ask. The check still ends and drops the
// old answer, and it doesn't create a service for the purpose.
TEST_F(PrerequisitesTest, WithoutALinkNothingIsSentAndAnEarlierAnswerGoes) {
  model->prerequisites = Prerequisites{true, true};
  ASSERT_TRUE(Run(model->CheckPrerequisites()));
  EXPECT_EQ(model->prerequisites.get(), std::nullopt);
  EXPECT_TRUE(services.empty());
}

// Two usable accounts, A and C, around a locked one, B, so that a test can tell which vault lists
// are asked for.
constexpr const char* kThree = R"({"version":"1","dir":"/p","demo":false,"stateReady":true,
  "connectors":[{"id":"A","kind":"bitwarden","label":"A","status":"ok"},
                {"id":"B","kind":"keepass","label":"B","status":"locked"},
                {"id":"C","kind":"bitwarden","label":"C","status":"ok"}],
  "rules":[]})";

TEST_F(PrerequisitesTest, CheckAgainTestsToolsAccountsAndOnlyTheMissingVaults) {
  Start(kThree);
  // A has an entry, and even an empty list counts as loaded. B is locked, so C is the one account
  // whose vaults are still missing.
  model->containers = std::map<std::string, std::vector<ContainerInfo>>{{"A", {}}};
  svc().Script("prerequisites", std::string(R"({"bitwardenCLI":true,"onePasswordApp":true})"));
  svc().Script("status", std::string(kThree));
  // listContainers has no script, so CheckAgain halts at its last step and the flag can be seen
  // while it is still set.
  auto ended = Begin(model->CheckAgain(), [&] { return svc().Waits("listContainers"); });
  EXPECT_TRUE(model->checking_again.get());
  // The order matters: vaults are asked for after the fresh status, which tells which accounts can
  // list them.
  EXPECT_EQ(svc().calls,
            (std::vector<std::string>{"prerequisites", "status(refresh,user)", "listContainers(C,refresh,C)"}));
  ASSERT_TRUE(svc().Answer<std::vector<ContainerInfo>>("listContainers", std::string("[]")));
  ASSERT_TRUE(PumpUntil([&] { return *ended; }));
  EXPECT_FALSE(model->checking_again.get());
  EXPECT_EQ(model->prerequisites.get(), (Prerequisites{true, true}));
  // Still three calls: the answer for C sets off no further requests.
  EXPECT_EQ(svc().calls.size(), 3u);
}

// Each step fails on its own, yet CheckAgain must reach its end and clear checking_again, or the
// model would go on reporting a check in progress.
TEST_F(PrerequisitesTest, CheckAgainEndsEvenWhenEveryStepFails) {
  Start(kThree);
  svc().Script("prerequisites", Unexpected(MakePasswordsError(-32000, "no")));
  svc().Script("status", Unexpected(MakePasswordsError(-32000, "no")));
  svc().Script("listContainers", Unexpected(MakePasswordsError(-32000, "no")));
  ASSERT_TRUE(Run(model->CheckAgain()));
  EXPECT_FALSE(model->checking_again.get());
  EXPECT_EQ(model->prerequisites.get(), std::nullopt);
}

}  // namespace
}  // namespace vn::app
