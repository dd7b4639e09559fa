// The real vantrel-app, started as a user would: the self-test against the real service
// programs and against misbehaving ones, and the single-instance guard.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <filesystem>
#include <fstream>
#include <regex>

#include "account-server/server.h"
#include "base/context.h"
#include "base/dirlock.h"
#include "base/json/json.h"
#include "base/process.h"
#include "coreclient/rpc_client.h"
#include "support/children.h"
#include "support/temp_dir.h"

namespace vn::app {
namespace {

using namespace std::chrono_literals;
using vn::testing::AccountServer;
using vn::testing::TempDir;
namespace fs = std::filesystem;

const std::string kBin = std::string(VN_BINDIR) + "/bin";

// The environment a test's application runs in: nothing of this process's, no display and no
// session bus, its own home and folders.
std::vector<std::string> BaseEnv(const TempDir& t) {
  std::vector<std::string> env = {"HOME=" + t / "home", "XDG_CONFIG_HOME=" + t / "config",
                                  "XDG_DATA_HOME=" + t / "data", "XDG_RUNTIME_DIR=" + t / "run", "PATH=/usr/bin:/bin"};
  // The sanitizers' options are the exception: a program built with a sanitizer reads them at
  // start-up, so the caller's choices have to reach it. An unset variable is left out, not passed
  // empty.
  for (const char* v : {"ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS"}) {
    if (const char* x = std::getenv(v)) env.push_back(std::string(v) + "=" + x);
  }
  for (const char* d : {"home", "config", "data", "run"}) fs::create_directories(t / d);
  // The XDG base directory specification wants the runtime folder open to its owner alone, and
  // create_directories gives wider rights under a usual umask.
  fs::permissions(t / "run", fs::perms::owner_all);
  return env;
}

struct Outcome {
  std::string out;
  std::string err;
  ExitStatus status;
};

// A run that fails as such is recorded as a test failure and gives an empty Outcome; the caller
// then goes on with its own checks.
Outcome RunApp(const std::string& app, std::vector<std::string> args, std::vector<std::string> env) {
  RunSpec spec;
  spec.argv.push_back(app);
  for (auto& a : args) spec.argv.push_back(std::move(a));
  spec.env = std::move(env);
  auto [ctx, cancel] = WithTimeout(Context::Background(), 120s);
  Result<RunResult> ran = RunProgram(ctx, spec);
  EXPECT_TRUE(ran.has_value()) << ran.error().Message();
  // EXPECT_TRUE above does not leave the function, and ASSERT_TRUE cannot be used in one that
  // returns a value, so this line keeps a failed result from being dereferenced.
  if (!ran) return {};
  return {std::move(ran->out), std::move(ran->err), ran->status};
}

void WriteScript(const std::string& path, const std::string& body) {
  // The stream is a temporary, closed at the end of this statement, so the script is whole on disk
  // before anything runs it. A new file has no execute permission, hence the chmod.
  std::ofstream(path) << "#!/bin/sh\n" << body << "\n";
  ::chmod(path.c_str(), 0755);
}

// vantrel-passwords' own status version, asked directly.
std::string PasswordsVersion(const TempDir& t) {
  // Sends one request as a single line and reads one line back. A failed start, write, read or
  // parse gives "?", which ends up in the line the caller expects and shows there when the
  // comparison fails.
  ProcessOptions o;
  o.argv = {kBin + "/vantrel-passwords", "--dir", t / "pwcheck", "--demo", "rpc"};
  o.stdin_mode = StdioMode::Pipe;
  o.stdout_mode = StdioMode::Pipe;
  o.stderr_mode = StdioMode::Null;
  Result<Process> p = Process::Start(o);
  if (!p) return "?";
  if (p->WriteAll("{\"jsonrpc\":\"2.0\",\"id\":1,\"method\":\"status\",\"params\":{}}\n")) return "?";
  auto line = p->ReadLine(60s);
  // Closing its input tells the helper that no more requests come; without that the wait below
  // could last its full 60 s.
  p->CloseStdin();
  IgnoreError(p->Wait(60s), "the answer is what counts");
  if (!line || !*line) return "?";
  Result<json::Value> v = json::Parse(**line);
  if (!v) return "?";
  const json::Value* r = v->Find("result");
  const json::Value* ver = r != nullptr ? r->Find("version") : nullptr;
  return ver != nullptr ? ver->AsString() : "?";
}

TEST(SelfTestTest, PassesAgainstTheRealServicesWithNoDisplayAndLeavesNothingRunning) {
  TempDir t("vn-app-selftest");
  AccountServer server;
  // Start returns an error, true when there is one, so success reads as false. WriteAll and Signal
  // are used the same way.
  ASSERT_FALSE(server.Start());
  fs::create_directories(t / "Safari");
  fs::copy_file(std::string(VN_TESTDATA) + "/safaribm/rich.bplist", t / "Safari/Bookmarks.plist");
  std::vector<std::string> env = BaseEnv(t);
  env.push_back("VANTREL_DIR=" + t / "state");
  env.push_back("VANTREL_API=" + server.BaseURL());
  env.push_back("VANTREL_POW=12");
  env.push_back("VANTREL_SAFARI=" + t / "Safari");
  Outcome r = RunApp(kBin + "/vantrel-app", {"--selftest"}, env);
  EXPECT_EQ(r.out, std::string("selftest passed: core ") + VN_VERSION +
                       ", account false, Safari readable true; passwords helper " + PasswordsVersion(t) + "\n")
      << r.err;
  EXPECT_TRUE(r.status.Success()) << r.err;
  EXPECT_EQ(vn::testing::ChildrenLeftRunning(), std::vector<std::string>{});
  // The new secret is never logged.
  EXPECT_EQ(r.err.find("\"words\""), std::string::npos) << r.err;
}

// While the application runs, its vantrel-core holds the state folder: the self-test's own
// vantrel-core stops at once, and the line carries its reason.
TEST(SelfTestTest, ACoreHoldingTheStateFolderIsNamed) {
  TempDir t("vn-app-selftest");
  fs::create_directories(t / "state");
  // This test plays the running vantrel-core by taking the lock itself. `held` has to live until
  // RunApp returns, or the folder could be free when the self-test tries it.
  Result<DirLock> held = LockDir(t / "state");
  ASSERT_TRUE(held.has_value()) << held.error().Message();
  std::vector<std::string> env = BaseEnv(t);
  env.push_back("VANTREL_DIR=" + t / "state");
  Outcome r = RunApp(kBin + "/vantrel-app", {"--selftest"}, env);
  EXPECT_EQ(r.out,
            "selftest FAILED: Vantrel's sync helper stopped unexpectedly (status 1): another vantrel-core is "
            "already running with the state folder " +
                t / "state" + "; this one stops.\n")
      << r.err;
  EXPECT_EQ(r.status.code, 1);
  EXPECT_EQ(vn::testing::ChildrenLeftRunning(), std::vector<std::string>{});
}

// The application alone in a folder (a distributed layout): only what is beside it counts.
struct Layout {
  std::string app;
  std::string dir;
};
Layout CopyApp(const TempDir& t) {
  fs::create_directories(t / "Vantrel");
  fs::copy_file(kBin + "/vantrel-app", t / "Vantrel/vantrel-app");
  return {t / "Vantrel/vantrel-app", t / "Vantrel"};
}

TEST(SelfTestTest, MissingCoreFailsBeforeThePasswordsHelperRuns) {
  TempDir t("vn-app-selftest");
  Layout l = CopyApp(t);
  // The script's only effect is to create a file, so that file's absence at the end shows the
  // helper was not started.
  WriteScript(l.dir + "/vantrel-passwords", "touch '" + t / "passwords-ran" + "'");
  Outcome r = RunApp(l.app, {"--selftest"}, BaseEnv(t));
  EXPECT_EQ(r.out, "selftest FAILED: Vantrel is missing a part (vantrel-core). Reinstall Vantrel.\n") << r.err;
  EXPECT_EQ(r.status.code, 1);
  EXPECT_FALSE(fs::exists(t / "passwords-ran"));
}

// A vantrel-core script that runs the fake core with these actions.
std::string Fake(const std::string& actions) { return "exec '" + std::string(VN_FAKECORE_BIN) + "' " + actions; }

TEST(SelfTestTest, FailuresOfTheServicesGiveOneLineAndStatusOne) {
  std::string words;
  // Gives "w1","w2" and so on up to "w23", quotes included, ready to go inside a JSON array: only
  // the first word has no comma before it.
  for (int i = 1; i <= 23; ++i) words += (i > 1 ? ",\"w" : "\"w") + std::to_string(i) + "\"";
  struct Row {
    const char* name;
    std::string core;                   // the vantrel-core beside the application: a shell script's body
    bool passwords = true;              // a vantrel-passwords beside the application
    std::string want;                   // the line, without "selftest FAILED: " and the line feed
    // Wins over `passwords`: the last row leaves that true, yet gets a script with `exit 5`
    // instead of the link to the real helper.
    std::string passwords_script = {};  // a shell script's body in its place, when given
  };
  // The garbage row reads one request, then prints text that is not JSON, a 0xFF byte and an
  // unfinished object before it exits with 4. The expected line names that status, not the
  // garbage.
  const Row rows[] = {
      {"23 words", Fake("answer answer 'result={\"words\":[" + words + "]}'"), true, "newSecret gave 23 words"},
      {"core exits", Fake("exit=3"), true, RPCClient::StoppedMessage(3)},
      {"core error", Fake("answer error=locked"), true, "fake locked"},
      {"core prints garbage and ends", "read request; echo '<html>garbage'; printf '\\377\\n{\\n'; exit 4", true,
       RPCClient::StoppedMessage(4)},
      {"passwords missing", Fake("answer"), false, "Vantrel is missing a part (vantrel-passwords). Reinstall Vantrel."},
      {"passwords exits at once", Fake("answer"), true, "Vantrel's passwords helper stopped (status 5).", "exit 5"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // Made anew for each row, so no script, link or state folder carries over to the next.
    TempDir t("vn-app-selftest");
    Layout l = CopyApp(t);
    WriteScript(l.dir + "/vantrel-core", row.core);
    if (!row.passwords_script.empty())
      WriteScript(l.dir + "/vantrel-passwords", row.passwords_script);
    else if (row.passwords)
      fs::create_symlink(kBin + "/vantrel-passwords", l.dir + "/vantrel-passwords");
    std::vector<std::string> env = BaseEnv(t);
    env.push_back("VANTREL_DIR=" + t / "state");
    Outcome r = RunApp(l.app, {"--selftest"}, env);
    EXPECT_EQ(r.status.code, 1) << r.err;
    ASSERT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 1) << r.out;
    ASSERT_TRUE(r.out.starts_with("selftest FAILED: ")) << r.out;
    if (!row.want.empty()) {
      EXPECT_EQ(r.out, "selftest FAILED: " + row.want + "\n");
    }
    EXPECT_EQ(vn::testing::ChildrenLeftRunning(), std::vector<std::string>{});
  }
}

TEST(SelfTestTest, StrayArgumentsAreIgnored) {
  TempDir t("vn-app-selftest");
  Layout l = CopyApp(t);
  WriteScript(l.dir + "/vantrel-core", Fake("answer"));
  fs::create_symlink(kBin + "/vantrel-passwords", l.dir + "/vantrel-passwords");
  std::vector<std::string> env = BaseEnv(t);
  env.push_back("VANTREL_DIR=" + t / "state");
  // Stray values stand on both sides of --selftest: an empty one, an unknown switch, bytes that
  // are not UTF-8. `-platform xcb` is Qt's own switch for X11, which could not start here without
  // a display, so a pass shows it was not obeyed.
  Outcome r = RunApp(l.app, {"", "--bogus", "\xff\xfe", "--selftest", "-platform", "xcb", "--snapshot"}, env);
  EXPECT_TRUE(std::regex_match(r.out, std::regex("selftest passed: core fake 1, account (true|false), Safari readable "
                                                 "(true|false); passwords helper .+\n")))
      << r.out << r.err;
  EXPECT_TRUE(r.status.Success());
}

// ---- one instance ------------------------------------------------------------------------

// A normal launch on the offscreen platform, its standard error read line by line.
Process StartNormal(const std::vector<std::string>& env) {
  ProcessOptions o;
  o.argv = {kBin + "/vantrel-app"};
  o.env = env;
  // Goes into the copy in `o`; the caller's list stays as it was, which is why the test adds the
  // same entry itself before calling RunApp.
  o.env->push_back("QT_QPA_PLATFORM=offscreen");
  o.stderr_mode = StdioMode::Pipe;
  o.stdout_mode = StdioMode::Null;
  Result<Process> p = Process::Start(o);
  if (!p) std::abort();
  return std::move(*p);
}

// Waits for a line of standard error that ends with `tail`; false at the end of it or after 60 s.
bool WaitForLine(Process& p, std::string_view tail) {
  // Lines read on the way are gone, so a second call with the same text waits for a new line. The
  // 60 s start afresh with each line read.
  for (;;) {
    auto line = p.ReadStderrLine(60s);
    if (!line || !*line) return false;
    if ((**line).ends_with(tail)) return true;
  }
}

TEST(SingleInstanceTest, SecondLaunchHandsOverAndAKilledInstanceIsTakenOver) {
  TempDir t("vn-app-once");
  std::vector<std::string> env = BaseEnv(t);
  Process first = StartNormal(env);
  ASSERT_TRUE(WaitForLine(first, "[app] setup window shown"));

  std::vector<std::string> offscreen = env;
  offscreen.push_back("QT_QPA_PLATFORM=offscreen");
  Outcome second = RunApp(kBin + "/vantrel-app", {}, offscreen);
  EXPECT_TRUE(second.status.Success()) << second.err;
  EXPECT_NE(second.err.find("already running"), std::string::npos) << second.err;
  // The first instance's earlier line was consumed above, so this needs the window shown once
  // more, after the second launch.
  EXPECT_TRUE(WaitForLine(first, "[app] setup window shown")) << "the first instance opens its main window";

  // SIGKILL cannot be handled, so the instance gets no chance to remove its socket; that makes the
  // state the third launch has to cope with.
  ASSERT_FALSE(first.Signal(SIGKILL));
  ASSERT_TRUE(first.Wait(30s));
  EXPECT_TRUE(fs::exists(t / "run/Vantrel/app.socket")) << "a killed instance leaves its socket behind";

  Process third = StartNormal(env);
  EXPECT_TRUE(WaitForLine(third, "[app] setup window shown")) << "the next launch takes over";
  // SIGTERM can be handled, unlike the kill above, so the application can stop its helpers before
  // the check for children left running.
  ASSERT_FALSE(third.Signal(SIGTERM));
  Result<ExitStatus> end = third.Wait(30s);
  ASSERT_TRUE(end);
  EXPECT_EQ(vn::testing::ChildrenLeftRunning(), std::vector<std::string>{});
}

}  // namespace
}  // namespace vn::app
