// The runner's pure parts: classifying bw's failures, reading its envelope, the child's
// environment and finding the executable.
#include "pw/connector/bitwarden/runner.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <map>

#include "base/process.h"
#include "support/error_matchers.h"
#include "support/temp_dir.h"
#include "support/text_file.h"

namespace vn::pw::bitwarden {
namespace {

using vn::testing::IsError;
using vn::testing::IsOk;

using ::testing::ElementsAre;

// Runs tables of literal inputs through the runner's helpers and compares each result in full, so
// no bw process starts here. The cases follow a run's life: a failure is classified, or an
// envelope is read from the output, and the child's environment is built from an inherited list.
// The rest covers where bw is looked for, which arguments a batch shim may take, and how data
// folder names are formed. Platform and environment come in as arguments or replaceable functions,
// so Windows, macOS and Linux rules are checked on one machine. The constant below is the tail
// shared by the rows whose text must not be echoed.
const std::string kWithheld = "failed (bw output withheld: may contain vault data)";

TEST(Classify, FailureTexts) {
  struct Case {
    std::string op, message, stderr_text;
    // Empty where only the identity matters; the loop then skips the text comparison.
    std::string want_text;
    const Sentinel* want;  // nullptr: no identity
  };
  const std::vector<Case> cases = {
      // Rate limits and locks are found anywhere, in any case, in either stream.
      {"sync", "Too Many Requests", "", "bitwarden sync: " + std::string(model::ErrRateLimited.Message()),
       &model::ErrRateLimited},
      {"sync", "", "HTTP 429", "", &model::ErrRateLimited},
      {"sync", "please slow down", "", "", &model::ErrRateLimited},
      {"list items", "Rate limit exceeded. Try again later.", "", "", &model::ErrRateLimited},
      {"list items", "Vault is locked.", "", "bitwarden list items: " + std::string(model::ErrLocked.Message()),
       &model::ErrLocked},
      {"status", "", "You are not logged in.", "", &model::ErrLocked},
      {"sync", "Session key is invalid.", "", "", &model::ErrLocked},
      // The real client's own text when signed out.
      {"logout", "You are not logged in.", "", "", &model::ErrLocked},
      // Exact texts, trimmed and compared without case.
      {"get item", " Not found. ", "", "bitwarden get item: item not found", &model::ErrNotFound},
      {"unlock", "INVALID MASTER PASSWORD.", "", "bitwarden unlock: bitwarden: wrong master password or API key",
       &ErrWrongPassword},
      {"login", "Username or password is incorrect. Try again.", "", "", &ErrWrongPassword},
      {"login", "client_id or client_secret is incorrect. Try again.", "", "", &ErrWrongPassword},
      {"unlock", "Cryptography error, the decryption operation failed", "", "", &ErrWrongPassword},
      {"archive item", "Item is already archived.", "", "bitwarden archive item: item is already archived",
       &ErrAlreadyArchived},
      {"archive item", "Premium status is required to use this feature.", "",
       "bitwarden archive item: archiving needs premium", &ErrNeedsPremium},
      // Harmless texts are echoed in the table's own spelling, wrapping nothing.
      {"list collections", "ORGANIZATION NOT FOUND.", "", "bitwarden list collections: Organization not found.",
       nullptr},
      {"config server", "Logout required before server config update.", "",
       "bitwarden config server: Logout required before server config update.", nullptr},
      {"sync", "Failed to fetch", "", "bitwarden sync: Failed to fetch", nullptr},
      {"archive item", "Item is in the trash, the item must be restored before archiving.", "",
       "bitwarden archive item: Item is in the trash, the item must be restored before archiving.", nullptr},
      {"login", "You are already logged in as me@example.com.", "", "bitwarden login: already logged in", nullptr},
      {"login", "YOU ARE ALREADY LOGGED IN", "", "bitwarden login: already logged in", nullptr},
      // Anything else is withheld: it may hold vault data. The real client's texts among them.
      {"get item", "Not found. {\"password\":\"hunter2\"}", "", "bitwarden get item " + kWithheld, nullptr},
      {"config server", "Error: Insecure URL not allowed. All URLs must use HTTPS.", "",
       "bitwarden config server " + kWithheld, nullptr},
      {"login",
       "FetchError: request to https://127.0.0.1:9/identity/connect/token failed, reason: connect ECONNREFUSED "
       "127.0.0.1:9",
       "", "bitwarden login " + kWithheld, nullptr},
      {"login", "", "RuntimeError: unreachable", "bitwarden login " + kWithheld, nullptr},
      {"list items", "", "", "bitwarden list items " + kWithheld, nullptr},
      // Only the message is compared exactly: stderr can't make a harmless text.
      {"sync", "", "Organization not found.", "bitwarden sync " + kWithheld, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.op + " / " + c.message + " / " + c.stderr_text);
    Error e = Classify(c.op, c.message, c.stderr_text);
    // A failed run must give an error even when both streams are empty, as in the row with no
    // message and no stderr. An empty Error here would let a failure pass for success.
    ASSERT_TRUE(e);
    if (!c.want_text.empty()) {
      EXPECT_EQ(e.Message(), c.want_text);
    }
    // Each row is tested against all six sentinels, not just the wanted one, so an error that
    // matches two of them fails. With want at nullptr no address is equal, and all six Is calls
    // must be false.
    for (const Sentinel* s : {&model::ErrRateLimited, &model::ErrLocked, &model::ErrNotFound, &ErrWrongPassword,
                              &ErrAlreadyArchived, &ErrNeedsPremium}) {
      EXPECT_EQ(Is(e, *s), s == c.want) << s->Message();
    }
    // Matters for the row that starts with "Not found." and goes on with a JSON password: a prefix
    // match would take it for a missing item, while the exact match fails and the text is
    // withheld.
    EXPECT_THAT(e.Message(), ::testing::Not(::testing::HasSubstr("hunter2")));
  }
}

TEST(Envelope, ReadsFromTheFirstBrace) {
  struct Case {
    std::string out;
    // Holds nullopt where ReadEnvelope must refuse the output as a whole, rather than return a
    // half-filled envelope.
    std::optional<Envelope> want;
  };
  // The data member is kept as raw JSON text, so an explicit null gives "null" while an absent one
  // gives "". Keys match without case, as SUCCESS and Message show. A final newline is accepted,
  // but other text after the object, a message that isn't a string, or a cut-off object is
  // refused.
  const std::vector<Case> cases = {
      {R"({"success":true,"data":{"object":"template","template":{"status":"locked"}}})",
       Envelope{true, "", R"({"object":"template","template":{"status":"locked"}})"}},
      {"A new version is available.\n{\"SUCCESS\":false,\"Message\":\"Vault is locked.\"}\n",
       Envelope{false, "Vault is locked.", ""}},
      {R"({"success":true,"data":null})", Envelope{true, "", "null"}},
      {"no json at all", std::nullopt},
      {"", std::nullopt},
      {R"({"success":true,"message":7})", std::nullopt},
      {R"({"success":true} trailing)", std::nullopt},
      {"{\"success\":", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.out);
    auto got = ReadEnvelope(c.out);
    // Must be an ASSERT: the comparisons below dereference both optionals, so going on after a
    // mismatch would read an empty one.
    ASSERT_EQ(got.has_value(), c.want.has_value());
    if (!got) continue;
    EXPECT_EQ(got->success, c.want->success);
    EXPECT_EQ(got->message, c.want->message);
    EXPECT_EQ(got->data, c.want->data);
  }
}

TEST(ChildEnv, DropsInheritedSecretsAndPutsBwFirst) {
  // The odd entries each test one parsing rule. PATH appears twice and the later value counts;
  // "=C:" has nothing before its first equals sign and is passed on, as is NOEQUALS; bw_session is
  // a different variable from BW_SESSION where case counts.
  const std::vector<std::string> inherited = {"HOME=/Users/me",
                                              "BW_SESSION=leaked",
                                              "BW_CLIENTSECRET=leaked",
                                              "BITWARDENCLI_APPDATA_DIR=/tmp/x",
                                              "PATH=/usr/bin:/bin",
                                              "VANTREL_PW_BW_MASTER=pw",
                                              "=C:=C:\\odd",
                                              "LANG=C",
                                              "PATH=/last/wins",
                                              "bw_session=lower-is-other",
                                              "NOEQUALS"};
  // BW_CLIENTSECRET is both inherited and passed as an extra. Only the inherited copy is dropped,
  // so the filter must run on the inherited list and not on the finished one, or the login would
  // lose its own key.
  auto env = BuildChildEnv("darwin", inherited, "/opt/tools/bw", "/data/bw-1", "sess",
                           {"BW_CLIENTID=id", "BW_CLIENTSECRET=s"});
  // Order is part of the check: surviving entries keep their places, then come the rebuilt PATH,
  // the data folder, the session and the extras. bw's own folder, /opt/tools, leads the PATH,
  // ahead of the two fixed folders and the inherited value.
  EXPECT_THAT(env, ElementsAre("HOME=/Users/me", "=C:=C:\\odd", "LANG=C", "bw_session=lower-is-other", "NOEQUALS",
                               "PATH=/opt/tools:/opt/homebrew/bin:/usr/local/bin:/last/wins",
                               "BITWARDENCLI_APPDATA_DIR=/data/bw-1", "BW_SESSION=sess", "BW_CLIENTID=id",
                               "BW_CLIENTSECRET=s"));
  // No session, no inherited PATH, bw found relative to the working folder.
  EXPECT_THAT(BuildChildEnv("linux", {"Path=/x"}, "bw", "/d", "", {}),
              ElementsAre("Path=/x", "PATH=.:/opt/homebrew/bin:/usr/local/bin", "BITWARDENCLI_APPDATA_DIR=/d"));
  // Windows: keys compared without case; bw's folder, then the inherited path.
  EXPECT_THAT(BuildChildEnv("windows", {"Path=C:\\Windows", "bw_session=x", "Vantrel_PW_BW_Master=y", "USERNAME=me"},
                            "C:\\Tools\\bw.exe", "C:\\d", "", {}),
              ElementsAre("USERNAME=me", "PATH=C:\\Tools;C:\\Windows", "BITWARDENCLI_APPDATA_DIR=C:\\d"));
  // Nothing stands before the last backslash, so the folder becomes "." as it does for a bare
  // name. With no inherited path there is no trailing semicolon, and the Homebrew folders aren't
  // added on Windows.
  EXPECT_THAT(BuildChildEnv("windows", {}, "\\bw.exe", "d", "", {}),
              ElementsAre("PATH=.", "BITWARDENCLI_APPDATA_DIR=d"));
  EXPECT_TRUE(EnvKeyHasPrefix("windows", "bw_x", "BW_"));
  EXPECT_FALSE(EnvKeyHasPrefix("darwin", "bw_x", "BW_"));
  // A key shorter than the prefix must not match: "BW" lacks the underscore.
  EXPECT_FALSE(EnvKeyHasPrefix("darwin", "BW", "BW_"));
}

TEST(FindCLI, PathThenExecutableCandidates) {
  vn::testing::TempDir home("vn-bwhome");
  ::mkdir((home / ".local").c_str(), 0700);
  ::mkdir((home / ".local/bin").c_str(), 0700);
  ::mkdir((home / "bin").c_str(), 0700);
  // Present but, after the chmod to 0600, without an execute bit. It comes before bin/bw in the
  // candidate order, so a search that only tested for existence would stop here.
  vn::testing::WriteText(home / ".local/bin/bw", "not executable");
  ::chmod((home / ".local/bin/bw").c_str(), 0600);
  vn::testing::WriteText(home / "bin/bw", "#!/bin/sh\n");
  ::chmod((home / "bin/bw").c_str(), 0700);

  SysEnv env = RealSysEnv();
  env.goos = "darwin";
  env.home = home.path();
  // Reports that PATH has no bw, which makes FindCLIIn fall back to the candidate list.
  env.look_path = [](std::string_view) { return std::optional<std::string>(); };
  std::vector<std::string> asked;
  // Saved before the member is replaced: the new function calls this copy, and calling env.is_exec
  // from inside it would recurse without end.
  auto real_exec = env.is_exec;
  env.is_exec = [&](const std::string& p, bool exec) {
    // Recorded before the early refusal below, so the system folders show up in the order check
    // too.
    asked.push_back(p);
    // The two system folders are the machine's own; they stay out of the test.
    if (p.starts_with("/opt/homebrew") || p.starts_with("/usr/local")) return false;
    return real_exec(p, exec);
  };
  EXPECT_THAT(CliCandidates(env),
              ElementsAre("/opt/homebrew/bin/bw", "/usr/local/bin/bw", home / ".local/bin/bw", home / "bin/bw"));
  auto found = FindCLIIn(env);
  ASSERT_TRUE(found) << found.error().Message();
  EXPECT_EQ(*found, home / "bin/bw");  // the non-executable one before it is skipped
  // The log isn't cleared after the CliCandidates call above, so exactly four entries also show
  // that listing the candidates probes nothing and that the search asks about each path once.
  EXPECT_THAT(asked, ElementsAre("/opt/homebrew/bin/bw", "/usr/local/bin/bw", home / ".local/bin/bw", home / "bin/bw"));

  // On PATH wins, with the real search.
  env.look_path = [&](std::string_view name) { return FindProgram(name, home / "bin"); };
  EXPECT_EQ(FindCLIIn(env).value_or(""), home / "bin/bw");

  // Nowhere.
  env.look_path = [](std::string_view) { return std::optional<std::string>(); };
  env.is_exec = [](const std::string&, bool) { return false; };
  // With no home the two candidates under it must vanish, not turn into paths such as "/bin/bw".
  env.home = "";
  EXPECT_THAT(CliCandidates(env), ElementsAre("/opt/homebrew/bin/bw", "/usr/local/bin/bw"));
  auto none = FindCLIIn(env);
  ASSERT_FALSE(none);
  EXPECT_THAT(none.error(), IsError(model::ErrNotInstalled));
  EXPECT_EQ(none.error().Message(),
            "Bitwarden CLI (bw) not found. Install it with Homebrew: brew install bitwarden-cli, or download it from "
            "https://bitwarden.com/help/cli/ and put bw in /usr/local/bin or ~/.local/bin: a required app or tool "
            "isn't installed");
}

TEST(FindCLI, WindowsCandidates) {
  struct Case {
    std::map<std::string, std::string> vars;
    std::string home;
    std::vector<std::string> want;
  };
  // The first row sets SCOOP and ChocolateyInstall, which name those folders directly. The second
  // lacks both, so they are derived from the home folder and ProgramData, and the WinGet and npm
  // entries drop out with their variables. The last row has no base at all and must give an empty
  // list.
  const std::vector<Case> cases = {
      {{{"LOCALAPPDATA", "C:\\L"}, {"SCOOP", "D:\\scoop"}, {"ChocolateyInstall", "C:\\choco"}, {"APPDATA", "C:\\R"}},
       "C:\\Users\\me",
       {"C:\\L\\Microsoft\\WinGet\\Links\\bw.exe", "D:\\scoop\\shims\\bw.exe", "C:\\choco\\bin\\bw.exe",
        "C:\\R\\npm\\bw.cmd"}},
      {{{"ProgramData", "C:\\ProgramData"}},
       "C:\\Users\\me",
       {"C:\\Users\\me\\scoop\\shims\\bw.exe", "C:\\ProgramData\\chocolatey\\bin\\bw.exe"}},
      {{}, "", {}},
  };
  for (const Case& c : cases) {
    SysEnv env;
    env.goos = "windows";
    env.home = c.home;
    env.getenv = [&](std::string_view k) {
      auto it = c.vars.find(std::string(k));
      return it == c.vars.end() ? std::string() : it->second;
    };
    EXPECT_EQ(CliCandidates(env), c.want);
    // No execute bit is asked for on Windows.
    env.is_exec = [](const std::string& p, bool exec) { return !exec && p.ends_with("bw.cmd"); };
    // The stub accepts only a path ending in bw.cmd, so the first row has to pass over three
    // refused .exe candidates to reach the npm one. The other rows have no such candidate and must
    // fail.
    auto found = FindCLIIn(env);
    if (c.vars.contains("APPDATA"))
      EXPECT_EQ(found.value_or(""), "C:\\R\\npm\\bw.cmd");
    else
      EXPECT_FALSE(found);
  }
}

TEST(Shim, ArgumentsAndNames) {
  EXPECT_TRUE(IsShim("C:\\npm\\bw.CMD"));
  EXPECT_TRUE(IsShim("/x/bw.bat"));
  // The extension counts only at the end of the path, not in a folder's name.
  EXPECT_FALSE(IsShim("/x.cmd/bw"));
  EXPECT_FALSE(IsShim("/usr/bin/bw"));
  EXPECT_TRUE(ShimArgsSafe({"get", "item", "0b1c-4f_A.b:c=d@e+f,g/h", "--response"}));
  // A batch file is run by cmd.exe, which gives characters such as &, |, ^ and % a meaning of
  // their own. One bad argument refuses the whole list, and so does an empty or non-ASCII one.
  for (std::string bad : {"", "a b", "x&y", "%PATH%", "\"q\"", "caf\xc3\xa9", "a|b", "^"})
    EXPECT_FALSE(ShimArgsSafe({"get", bad})) << bad;
}

TEST(DataDir, BaseAndSafeNames) {
  auto env = [](std::map<std::string, std::string> m) {
    // Captures the map by value, because the parameter is gone once the outer lambda returns.
    return [m](std::string_view k) {
      auto it = m.find(std::string(k));
      return it == m.end() ? std::string() : it->second;
    };
  };
  EXPECT_EQ(DefaultDataDirBase("windows", env({{"LOCALAPPDATA", "C:\\L"}})).value_or(""), "C:\\L");
  // A missing variable is an error and not an empty base, which would put the data folder at a
  // relative path.
  auto unset = DefaultDataDirBase("windows", env({}));
  ASSERT_FALSE(unset);
  EXPECT_EQ(unset.error().Message(), "%LOCALAPPDATA% is not set");
  EXPECT_EQ(DefaultDataDirBase("linux", env({{"HOME", "/home/me"}})).value_or(""), "/home/me/.config");
  EXPECT_EQ(DefaultDataDirBase("linux", env({{"HOME", "/h"}, {"XDG_CONFIG_HOME", "/cfg"}})).value_or(""), "/cfg");
  EXPECT_FALSE(DefaultDataDirBase("linux", env({})));
  // Replacement goes byte by byte: the space and both slashes become underscores, and the two-byte
  // é becomes two. Dots stay, but without separators ".." is just part of a single name.
  EXPECT_EQ(SafeName("Work BW/../x\xc3\xa9.id_1-2"), "Work_BW_.._x__.id_1-2");
}

}  // namespace
}  // namespace vn::pw::bitwarden
