// The command line of the real program: arguments, the text it prints, exit statuses, what it
// leaves on disk, and one program per data folder.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <filesystem>

#include "cmd/vn-passwords/command.h"
#include "harness.h"

namespace vn::pw::service::testing {
namespace {

// Starts the real program with chosen arguments and compares standard output, standard error, exit
// status and the files in a temporary folder. The process tests share one pattern: start the
// program, send requests or close its input, drain the output, then collect the status. Several
// start more than one program on the same folder to check how it is held, released and tidied up.
// The last test starts no process: it builds plans and results by hand and compares the text made
// from them.
std::string Usage() { return std::string(kUsage); }

TEST(CommandLine, ArgumentsGiveTheirTextAndStatus) {
  // The cases below compare against kUsage itself and would follow any change to it. The fixed
  // size makes an edit to the text show up here.
  ASSERT_EQ(kUsage.size(), 595u);
  struct Case {
    std::vector<std::string> args;
    std::string out, err;
    int status;
  };
  // Three statuses are told apart: 2 for arguments refused before a command runs, 1 for a command
  // that was recognized but failed or was misused, 0 for success. A bad address gives 2 although
  // it prints a single line and not the usage text.
  const Case cases[] = {
      {{}, "", Usage(), 2},
      {{"--api", kAPI}, "", Usage(), 2},
      {{"-h"}, "", Usage(), 2},
      {{"--help", "rules", "list"}, "", Usage(), 2},
      {{"--nosuch", "rpc"}, "", Usage(), 2},
      {{"--api", kAPI, "bogus"}, "", Usage(), 2},
      {{"--api", "word", "rpc"}, "", "vn-passwords: bad -api URL\n", 2},
      {{"-api=http://", "rules", "list"}, "", "vn-passwords: bad -api URL\n", 2},
      {{"--api", kAPI, "config", "show", "extra"}, "", "vn-passwords: usage: vn-passwords config path|show\n", 1},
      {{"--api", kAPI, "config"}, "", "vn-passwords: usage: vn-passwords config path|show\n", 1},
      {{"--api", kAPI, "rules"}, "", "vn-passwords: usage: vn-passwords rules list\n", 1},
      {{"--api", kAPI, "plan", "--apply"}, "", "vn-passwords: usage: vn-passwords plan [--rule ID]\n", 1},
      {{"--api", kAPI, "plan", "--approve"}, "", "vn-passwords: usage: vn-passwords plan [--rule ID]\n", 1},
      {{"--api", kAPI, "plan", "extra"}, "", "vn-passwords: usage: vn-passwords plan [--rule ID]\n", 1},
      {{"--api", kAPI, "sync", "--bogus"},
       "",
       "vn-passwords: usage: vn-passwords sync [--rule ID] [--apply] [--approve]\n",
       1},
      {{"--api", kAPI, "unlock"}, "", "vn-passwords: usage: vn-passwords unlock CONNECTOR\n", 1},
      {{"--api", kAPI, "unlock", "a", "b"}, "", "vn-passwords: usage: vn-passwords unlock CONNECTOR\n", 1},
      {{"--api", kAPI, "rules", "list"}, "no rules\n", "", 0},
      {{"--api", kAPI, "plan"}, "no enabled rules\n", "", 0},
      {{"--api", kAPI, "sync", "--apply", "--approve"}, "no enabled rules\n", "", 0},
      {{"--api", kAPI, "plan", "--rule", "r9"}, "", "vn-passwords: no rule \"r9\"\n", 1},
      {{"--api", kAPI, "unlock", "nosuch"}, "", "vn-passwords: no connector \"nosuch\" in config\n", 1},
  };
  for (const auto& c : cases) {
    // A fresh folder for each case keeps the files of one run out of the next one's listing.
    TempDir t;
    std::string line;
    for (const auto& a : c.args) line += a + " ";
    PasswordsProc p(t, c.args);
    // Ends the input at once, so no case can wait for more of it.
    p.proc().CloseStdin();
    EXPECT_EQ(p.RestOfStdout(), c.out) << line;
    EXPECT_EQ(p.RestOfStderr(), c.err) << line;
    EXPECT_EQ(p.Wait(), c.status) << line;
    // Only commands that got as far as running may have made the data folder.
    if (c.status == 2) {
      EXPECT_EQ(t.List(), std::vector<std::string>{}) << line;
    }
  }
}

TEST(CommandLine, DemoModeWorksInAFolderItRemovesAgain) {
  TempDir t;
  // The program's temporary folder is placed inside the test's own, where the listing after each
  // run can show whether anything stayed behind.
  std::filesystem::create_directories(t / "tmp");
  // One run stops at the usage text and the other completes a command, so the clean-up is checked
  // on both ways out.
  for (std::vector<std::string> args :
       {std::vector<std::string>{"--demo", "--api", kAPI, "bogus"},
        std::vector<std::string>{"--demo", "--dir", t / "data", "--api", kAPI, "config", "path"}}) {
    PasswordsProc p(t, args, {"TMPDIR=" + (t / "tmp")});
    p.proc().CloseStdin();
    std::string out = p.RestOfStdout(), err = p.RestOfStderr();
    int status = p.Wait();
    if (args.back() == "bogus") {
      EXPECT_EQ(err, Usage());
      EXPECT_EQ(status, 2);
    } else {
      // The middle of the folder's name differs from run to run, so only the two ends of the
      // printed path are compared.
      EXPECT_TRUE(out.starts_with(t / "tmp/vn-passwords-demo-")) << out;
      EXPECT_TRUE(out.ends_with("/config.json\n")) << out;
      EXPECT_EQ(err, "");
      EXPECT_EQ(status, 0);
    }
    // The demo folder was made in the temporary folder, and is gone; "--dir" was not used.
    EXPECT_EQ(t.List("tmp"), std::vector<std::string>{});
    EXPECT_FALSE(std::filesystem::exists(t / "data"));
  }
}

TEST(CommandLine, ConfigShowsWhereItLivesAndWhatItHolds) {
  TempDir t;
  std::string dir = t / "data";
  std::filesystem::create_directories(dir);
  // Compact text on one line, with a name outside ASCII and one disabled rule. The commands below
  // have to lay it out themselves and can't merely echo the file.
  WriteText(dir + "/config.json",
            R"({"connectors":[{"id":"a","kind":"fake","label":"Work"}],"rules":[)"
            R"({"id":"r1","name":"Bären ✓","source":{"connector":"a","container":"v1"},)"
            R"("target":{"connector":"a","container":"v2"},"mode":"copy","enabled":true},)"
            R"({"id":"r2","name":"second","source":{"connector":"a","container":"v2"},)"
            R"("target":{"connector":"a","container":"v1"},"mode":"mirror","enabled":false}],"pollSeconds":600})");
  {
    // Each block finishes its program before the next one starts on the same folder, since a
    // folder serves one program at a time.
    PasswordsProc p(t, {"--dir", dir, "--api", kAPI, "config", "path"});
    EXPECT_EQ(p.RestOfStdout(), dir + "/config.json\n");
    EXPECT_EQ(p.Finish(), 0);
  }
  {
    PasswordsProc p(t, {"--dir", dir, "--api", kAPI, "config", "show"});
    EXPECT_EQ(p.RestOfStdout(),
              "{\n"
              "  \"connectors\": [\n"
              "    {\n"
              "      \"id\": \"a\",\n"
              "      \"kind\": \"fake\",\n"
              "      \"label\": \"Work\"\n"
              "    }\n"
              "  ],\n"
              "  \"rules\": [\n"
              "    {\n"
              "      \"id\": \"r1\",\n"
              "      \"name\": \"Bären ✓\",\n"
              "      \"source\": {\n"
              "        \"connector\": \"a\",\n"
              "        \"container\": \"v1\"\n"
              "      },\n"
              "      \"target\": {\n"
              "        \"connector\": \"a\",\n"
              "        \"container\": \"v2\"\n"
              "      },\n"
              "      \"mode\": \"copy\",\n"
              "      \"enabled\": true\n"
              "    },\n"
              "    {\n"
              "      \"id\": \"r2\",\n"
              "      \"name\": \"second\",\n"
              "      \"source\": {\n"
              "        \"connector\": \"a\",\n"
              "        \"container\": \"v2\"\n"
              "      },\n"
              "      \"target\": {\n"
              "        \"connector\": \"a\",\n"
              "        \"container\": \"v1\"\n"
              "      },\n"
              "      \"mode\": \"mirror\",\n"
              "      \"enabled\": false\n"
              "    }\n"
              "  ],\n"
              "  \"pollSeconds\": 600\n"
              "}\n");
    EXPECT_EQ(p.Finish(), 0);
  }
  {
    PasswordsProc p(t, {"--dir", dir, "--api", kAPI, "rules", "list"});
    // The disabled rule r2 is listed as "preview". Padding keeps the columns aligned: "r1" fills
    // 12 places and "copy" fills 7, each followed by a space.
    EXPECT_EQ(p.RestOfStdout(),
              "r1           copy    enabled  a/v1 -> a/v2  Bären ✓\n"
              "r2           mirror  preview  a/v2 -> a/v1  second\n");
    EXPECT_EQ(p.Finish(), 0);
  }
  // Reading commands leave the folder as it was.
  EXPECT_EQ(t.List("data"), std::vector<std::string>{"config.json"});
}

TEST(CommandLine, UnreadableConfigurationFailsTheSetUp) {
  TempDir t;
  std::string dir = t / "data";
  std::filesystem::create_directories(dir);
  // Valid JSON with the wrong type: a number where the list of connectors belongs. The message has
  // to name the file and the member.
  WriteText(dir + "/config.json", R"({"connectors":5})");
  PasswordsProc p(t, {"--dir", dir, "--api", kAPI, "rules", "list"});
  EXPECT_EQ(p.RestOfStdout(), "");
  EXPECT_EQ(p.RestOfStderr(), "vn-passwords: config.json: json: cannot read number into list at connectors\n");
  EXPECT_EQ(p.Finish(), 1);
}

TEST(CommandLine, OneProgramPerDataFolder) {
  TempDir t;
  PasswordsProc first(t, {"--api", kAPI, "rpc"});
  // Waiting for this answer makes sure that the first program holds the folder before the second
  // is started.
  EXPECT_EQ(ResultOf(first.Call(Request("1", "getRules"))), "[]");
  // The second program stops before it answers anything.
  PasswordsProc second(t, {"--api", kAPI, "rpc"});
  // The request is sent without waiting for an answer, because none may come; the empty output
  // below is the check.
  second.Send(Request("1", "getRules"));
  EXPECT_EQ(second.RestOfStdout(), "");
  EXPECT_EQ(second.RestOfStderr(),
            "vn-passwords: another instance is already using this folder: " + PasswordsProc::DataDir(t) + "\n");
  EXPECT_EQ(second.Wait(), 1);
  EXPECT_EQ(first.Finish(), 0);
  // A killed holder leaves no lock behind.
  PasswordsProc third(t, {"--api", kAPI, "rpc"});
  EXPECT_EQ(ResultOf(third.Call(Request("1", "getRules"))), "[]");
  // SIGKILL can't be caught, so the program gets no chance to release anything itself. Signal
  // gives an error value that is false on success.
  ASSERT_FALSE(third.proc().Signal(SIGKILL));
  // Death by a signal is reported in the shell's manner, 128 plus the signal's number: 128 + 9 =
  // 137.
  EXPECT_EQ(third.Wait(), 128 + SIGKILL);
  PasswordsProc fourth(t, {"--api", kAPI, "rpc"});
  EXPECT_EQ(ResultOf(fourth.Call(Request("1", "getRules"))), "[]");
  EXPECT_EQ(fourth.Finish(), 0);
}

// A run killed in the middle of a save leaves the temporary of its atomic write; the next program
// on the folder removes such files (zeroed) once the folder is its own, and nothing else.
TEST(CommandLine, TemporariesOfAKilledRunAreRemoved) {
  TempDir t;
  const std::string dir = PasswordsProc::DataDir(t);
  std::filesystem::create_directories(dir + "/bitwarden/acct");
  const std::string plain = R"({"access_token":"secret"})";
  // Two leftovers, one at the top and one two folders down, show that subfolders are searched too.
  // The third file has the same ending but no leading dot, and has to survive.
  WriteText(dir + "/.secrets.enc.tmp-0123456789ab", "sealed");
  WriteText(dir + "/bitwarden/acct/.data.json.tmp-aaaaaaaaaaaa", plain);
  WriteText(dir + "/keep.tmp-0123456789ab", "not ours");
  // An open descriptor keeps the file's content reachable after its name is removed, which is the
  // only way to see afterwards whether it was zeroed. O_CLOEXEC keeps the descriptor from being
  // inherited by the program under test.
  int held = ::open((dir + "/bitwarden/acct/.data.json.tmp-aaaaaaaaaaaa").c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(held, 0);

  PasswordsProc p(t, {"--api", kAPI, "rpc"});
  EXPECT_EQ(ResultOf(p.Call(Request("1", "getRules"))), "[]");
  EXPECT_EQ(p.Finish(), 0);
  // Both leftovers are counted in one message; the file that stays isn't.
  EXPECT_NE(p.RestOfStderr().find("removed 2 temporary files left by an interrupted run"), std::string::npos);
  EXPECT_FALSE(std::filesystem::exists(dir + "/.secrets.enc.tmp-0123456789ab"));
  EXPECT_FALSE(std::filesystem::exists(dir + "/bitwarden/acct/.data.json.tmp-aaaaaaaaaaaa"));
  EXPECT_EQ(ReadText(dir + "/keep.tmp-0123456789ab"), "not ours");
  // Filled with 'x' beforehand, so zeros found in it later can only have come from the file.
  std::string seen(plain.size(), 'x');
  // Reading the full size shows that the content was overwritten in place. Had the file been cut
  // to nothing, pread would return 0.
  EXPECT_EQ(::pread(held, seen.data(), seen.size(), 0), static_cast<ssize_t>(seen.size()));
  ::close(held);
  EXPECT_EQ(seen, std::string(plain.size(), '\0'));
}

TEST(CommandLine, InterruptEndsTheServerInOrder) {
  TempDir t;
  PasswordsProc p(t, {"--api", kAPI, "rpc"});
  EXPECT_EQ(ResultOf(p.Call(Request("1", "getRules"))), "[]");
  // The signal arrives at some moment after this call, so the number of requests still answered
  // normally isn't known. The loop below keeps asking until the output ends.
  ASSERT_FALSE(p.proc().Signal(SIGINT));
  // Once the interrupt has reached it, the worker ends after its current request: one queued
  // meanwhile is answered with the cancellation, and the reader stops at its next hand-over, so
  // the output ends and the program exits with status 0. Every request before that is answered.
  int answered = 0, cancelled = 0;
  bool ended = false;
  // Bounds the loop if the program never stops; `ended` then stays false and the test fails with
  // the count of answers.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  for (int i = 2; std::chrono::steady_clock::now() < deadline; i++) {
    std::string a = p.Call(Request(std::to_string(i), "getRules"));
    if (a == "<none>") {
      ended = true;
      break;
    }
    if (ErrorOf(a) == "-32000: context canceled") {
      cancelled++;
      continue;
    }
    // Order matters: once one request was cancelled, no later one may be answered normally.
    EXPECT_EQ(cancelled, 0) << "an answer after the cancelled one: " << a;
    EXPECT_EQ(ResultOf(a), "[]") << a;
    answered++;
  }
  EXPECT_TRUE(ended) << answered << " requests answered after the interrupt, and no end";
  // None is possible too, when the output ends with no request waiting in the queue.
  EXPECT_LE(cancelled, 1);
  EXPECT_EQ(p.Wait(), 0);
  EXPECT_EQ(p.RestOfStderr(), "");
}

TEST(CommandLine, ClosedOutputEndsTheServerWithStatusOne) {
  TempDir t;
  PasswordsProc p(t, {"--api", kAPI, "rpc"});
  p.proc().CloseStdout();
  // The worker's failed answer ends it; the reader returns that error at the end of the input.
  p.Send(Request("1", "getRules"));
  // Finish gives the exit status: the lost answer has to turn into 1, even though the input itself
  // ended normally.
  EXPECT_EQ(p.Finish(), 1);
  EXPECT_EQ(p.RestOfStderr(), "vn-passwords: write standard output: Broken pipe\n");
}

// ---- the text forms of plans and results

engine::Action ActionOf(std::string kind, std::string side, std::string title, std::string reason) {
  // Sets only the four fields that the text forms print; the others keep their defaults.
  engine::Action a;
  a.kind = std::move(kind);
  a.side = std::move(side);
  a.title = std::move(title);
  a.reason = std::move(reason);
  return a;
}

TEST(PlanText, ListsCountsActionsAndFingerprint) {
  TempDir t;
  TestApp ta(t.path());
  App& app = *ta.app;
  // "op" has an empty label, so the texts below name it by its id, while "bw" appears as
  // "Bitwarden".
  app.settings.ReplaceConfig({Account("bw", "test", "Bitwarden"), Account("op", "test", "")}, {}, 0);
  model::Rule rule = RuleOf("family", "bw", "op", "mirror");
  rule.name = "Family";

  // Without actions the plan's text ends in "nothing to do", and neither counts nor a fingerprint
  // are printed.
  engine::RunPlan plan;
  plan.source_count = 12;
  plan.target_count = 3;
  EXPECT_EQ(PlanText(app, plan, rule),
            "rule family (Family, mirror): Bitwarden/c1 -> op/c2\n"
            "  items: source 12, target 3\n"
            "  nothing to do\n");

  plan.actions = {ActionOf("create", "target", "Bank", "new in source"), ActionOf("link", "", "Bank", ""),
                  ActionOf("trash", "source", "Café ☕", "deleted in target"), ActionOf("unlink", "", "x", ""),
                  ActionOf("skip", "source", "A very long title", "passkey")};
  // A count of 0 is left out of the text, and the order printed is the formatter's: trash comes
  // before link. The link and unlink actions are counted but get no line of their own.
  plan.counts = {{"create", 1}, {"link", 1}, {"trash", 1}, {"unlink", 1}, {"skip", 1}, {"update", 0}};
  plan.needs_approval = true;
  plan.guard_reason = "2 of 3 target items would be updated or removed (limit 10%)";
  plan.fingerprint = "0123456789abcdef";
  // Columns are padded by characters, not bytes.
  EXPECT_EQ(PlanText(app, plan, rule),
            "rule family (Family, mirror): Bitwarden/c1 -> op/c2\n"
            "  items: source 12, target 3\n"
            "  actions: create 1, trash 1, link 1, unlink 1, skip 1\n"
            "  NEEDS APPROVAL: 2 of 3 target items would be updated or removed (limit 10%)\n"
            "    create       target Bank       new in source\n"
            "    trash        source Café ☕     deleted in target\n"
            "    skip         source A very long title passkey\n"
            "  fingerprint 0123456789abcdef\n");

  // The totals are set independently of the error list: the first line prints the three numbers,
  // and each stored error adds a line with its action's kind, side and title.
  engine::ApplyResult result;
  result.applied = 2;
  result.failed = 1;
  result.not_run = 4;
  engine::ActionError e;
  e.action = ActionOf("update", "target", "Mail", "");
  e.err = "rate limited by the password manager; will retry";
  result.errors.push_back(e);
  EXPECT_EQ(ResultText(result),
            "  applied 2, failed 1, not run 4\n"
            "    failed update target Mail: rate limited by the password manager; will retry\n");
}

}  // namespace
}  // namespace vn::pw::service::testing
