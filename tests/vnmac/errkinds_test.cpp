// The error kinds of the real program over its pipes: the account server's refusals and
// failures outside set-up, the request deadline, and failures of the local files.
#include <gtest/gtest.h>

#include <filesystem>

#include "cmd/vn-mac/app.h"
#include "server.h"

namespace vn::mac::testing {
namespace {

using std::chrono::milliseconds;

std::string SecretParams(std::string_view words) {
  std::string p = R"({"secret":)";
  json::AppendQuoted(p, words);
  return p + "}";
}

class ErrKindsTest : public ServerTest {
 protected:
  std::string NewWords(CoreProc& core) {
    std::string words;
    json::Value fresh_secret = core.Rpc("newSecret");
    for (const auto& w : At(At(fresh_secret, "result"), "words").items())
      words += (words.empty() ? "" : " ") + w.AsString();
    return words;
  }
  // A program with an account of its own, unlocked.
  void CreateIn(CoreProc& core) { ASSERT_EQ(ErrorOf(core.Rpc("create", SecretParams(NewWords(core)))), "ok"); }
};

const std::string kNetwork =
    "-32000 network: Vantrel can't reach its server. It will try again when the Mac is online.";
const std::string kServer = "-32000 server: Vantrel's server couldn't complete the request. Vantrel will try again.";

// Outside set-up every refusal of the server goes through the general classification: a 429
// or a 4xx with an unknown code is a plain server failure here, and the codes that mean
// something to the user are recognised whatever the status.
TEST_F(ErrKindsTest, ServerRefusalsAndFailuresOfAnAccountRequest) {
  CoreProc core(Args("a"));
  CreateIn(core);
  ASSERT_EQ(ErrorOf(core.Rpc("devices")), "ok");
  EXPECT_TRUE(core.LogMatching("^devices: ").starts_with("devices: ok after "));
  struct Case {
    int status;
    const char* code;
    std::string answer;
  };
  const Case cases[] = {
      {413, "too_big",
       "-32000 limit: Your bookmarks are over Vantrel's 5 MB limit (about 30,000 bookmarks). Remove some to keep "
       "syncing."},
      {503, "too_big",
       "-32000 limit: Your bookmarks are over Vantrel's 5 MB limit (about 30,000 bookmarks). Remove some to keep "
       "syncing."},
      {401, "clock_skew", "-32000 server: This Mac's clock is wrong. Check the date and time in System Settings."},
      {404, "no_account",
       "-32000 deleted: This Vantrel account no longer exists: Vantrel deletes accounts that no device has used for "
       "12 months. Safari's bookmarks are untouched; set Vantrel up again as a new account to keep syncing."},
      {403, "device_removed", "-32000 removed: This Mac was removed from your Vantrel account."},
      {426, "upgrade_required",
       "-32000 rejected: This version of Vantrel for Mac is out of date. Install the update to keep syncing."},
      {429, "", kServer},
      {429, "rate_limited", kServer},
      {403, "too_many_devices", kServer},
      {400, "bad_request", kServer},
      {409, "conflict", kServer},
      {404, "Device_Removed", kServer},
      {500, "", kServer},
      {502, "", kServer},
  };
  for (const auto& c : cases) {
    server->FailNext("*", 1, c.status, c.code);
    EXPECT_EQ(ErrorOf(core.Rpc("devices")), c.answer) << c.status << " " << c.code;
    std::string kind = c.answer.substr(7, c.answer.find(':') - 7);
    EXPECT_TRUE(core.LogMatching("^devices: ").starts_with("devices: error (" + kind + ") after ")) << c.code;
  }

  // A connection dropped after the reply began, on each request the method makes.
  server->ClearRequests();
  ASSERT_EQ(ErrorOf(core.Rpc("devices")), "ok");
  std::vector<std::string> paths;
  for (const auto& r : server->Requests()) paths.push_back(r.path);
  ASSERT_FALSE(paths.empty());
  for (size_t i = 0; i < paths.size(); i++) {
    // Let the requests before this one through.
    std::map<std::string, int> before;
    for (size_t j = 0; j < i; j++) before[paths[j]]++;
    if (before[paths[i]] > 0) continue;  // a path seen earlier would be dropped earlier
    server->DropNext(paths[i], 1);
    EXPECT_EQ(ErrorOf(core.Rpc("devices")), kNetwork) << paths[i];
  }
  // A reply that isn't the server's JSON.
  server->ReplyNext("*", 1, 200, "<html>maintenance</html>");
  std::string odd = ErrorOf(core.Rpc("devices"));
  EXPECT_TRUE(odd.starts_with("-32000 server: ")) << odd;
  // After all that the account still answers.
  EXPECT_EQ(ErrorOf(core.Rpc("devices")), "ok");
  EXPECT_EQ(core.Finish(), 0);
}

TEST_F(ErrKindsTest, AStalledServerPastTheDeadlineIsANetworkFailure) {
  json::Value device;
  {
    CoreProc setup(Args("s"));
    json::Value created = setup.Rpc("create", SecretParams(NewWords(setup)));
    ASSERT_EQ(ErrorOf(created), "ok");
    device = At(At(created, "result"), "device");
    EXPECT_EQ(setup.Finish(), 0);
  }
  // Long enough for a loaded machine to finish a normal request, well short of the stall.
  CoreProc core(Args("s"), {"VANTREL_CORE_DEADLINE_MS=2500"});
  ASSERT_EQ(ErrorOf(core.Rpc("unlock", R"({"device":)" + Text(device) + "}")), "ok");
  server->DelayNext("*", 1, milliseconds(15000));
  auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(ErrorOf(core.Rpc("devices")), kNetwork);
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(12));
  EXPECT_TRUE(core.LogMatching("^devices: ").starts_with("devices: error (network) after "));
  // The next request has a deadline of its own.
  EXPECT_EQ(ErrorOf(core.Rpc("devices")), "ok");
}

// The test setting of the deadline can only shorten it.
TEST(RequestDeadline, OnlyEverShorter) {
  using namespace std::chrono;
  const nanoseconds full = seconds(180);
  struct Case {
    const char* value;
    nanoseconds want;
  };
  const Case cases[] = {
      {nullptr, full},
      {"400", milliseconds(400)},
      {"1", milliseconds(1)},
      {"179999", milliseconds(179999)},
      {"180000", full},
      {"180001", full},
      {"600000", full},
      {"9223372036854775807", full},  // would overflow in nanoseconds
      {"9223372036854775808", full},  // out of range
      {"18446744073709551", full},    // wraps to a negative count of nanoseconds
      {"0", full},
      {"-1", full},
      {"-9223372036854775808", full},
      {"", full},
      {"abc", full},
      {"400ms", full},
      {" 400", full},
  };
  for (const auto& c : cases) EXPECT_EQ(RequestDeadline(c.value), c.want) << (c.value ? c.value : "(unset)");
}

// The program itself: a value that would lengthen the deadline, or wrap around, leaves the
// full one in force, so a slow answer still arrives.
TEST_F(ErrKindsTest, DeadlineSettingsThatDontShortenAreIgnored) {
  for (const char* value : {"0", "-400", "18446744073709551", "9223372036854775807", "soon"}) {
    CoreProc core(Args(std::string("d") + value), {std::string("VANTREL_CORE_DEADLINE_MS=") + value});
    std::string words = NewWords(core);
    server->DelayNext("/v1/account", 1, milliseconds(300));
    EXPECT_EQ(ErrorOf(core.Rpc("create", SecretParams(words))), "ok") << value;
  }
}

// Failures of local files, through what the program answers.
TEST_F(ErrKindsTest, LocalFileFailures) {
  CoreProc core(Args("f"));
  CreateIn(core);
  const std::string safari = tmp / "f/Safari";
  const std::string no_access =
      "-32000 no-access: Vantrel can't read Safari's bookmarks. Choose the Safari folder again.";
  struct Case {
    const char* what;
    std::function<void()> make;
    std::string problem;  // in status
    bool readable;
    std::string sync;  // the answer of sync
  };
  const Case cases[] = {
      {"no Safari folder", [] {}, "no-access", false, no_access},
      {"no bookmarks file", [&] { std::filesystem::create_directories(safari); }, "no-access", false, no_access},
      {"bookmarks file that isn't a property list",
       [&] { WriteText(safari + "/Bookmarks.plist", "not a property list"); }, "format", true,
       "-32000 format: Safari's bookmarks file has a layout Vantrel doesn't recognise, so Vantrel left it alone."},
  };
  for (const auto& c : cases) {
    c.make();
    json::Value st = At(At(core.Rpc("status"), "result"), "safari");
    EXPECT_EQ(At(st, "problem").AsString(), c.problem) << c.what;
    EXPECT_EQ(Text(At(st, "readable")), c.readable ? "true" : "false") << c.what;
    EXPECT_EQ(Text(At(st, "bookmarks")), "0") << c.what;
    EXPECT_EQ(ErrorOf(core.Rpc("sync")), c.sync) << c.what;
  }
  EXPECT_EQ(core.Finish(), 0);
}

// A save that can't be completed is an error, and the state before it stays in force, in the
// running program and in the file.
TEST_F(ErrKindsTest, AFailedSaveLeavesTheOldStateInForce) {
  const std::string dir = tmp / "v/state";
  const std::string file = dir + "/state.json";
  struct Case {
    const char* what;
    std::function<void()> sabotage, repair;
  };
  const Case cases[] = {
      // The new file is written in full, then can't replace the old one.
      {"state.json is a folder",
       [&] {
         std::filesystem::rename(file, tmp / "kept.json");
         std::filesystem::create_directories(file + "/inside");
       },
       [&] {
         std::filesystem::remove_all(file);
         std::filesystem::rename(tmp / "kept.json", file);
       }},
      // No new file can be made at all.
      {"the state folder is a file",
       [&] {
         std::filesystem::rename(dir, tmp / "kept");
         WriteText(dir, "x");
       },
       [&] {
         std::filesystem::remove(dir);
         std::filesystem::rename(tmp / "kept", dir);
       }},
  };
  CoreProc core(Args("v"));
  ASSERT_EQ(ErrorOf(core.Rpc("setSafariPath", R"({"path":"/Old/Safari"})")), "ok");
  EXPECT_TRUE(core.LogMatching("^setSafariPath: ").starts_with("setSafariPath: ok after "));
  const std::string before = ReadText(file);
  for (const auto& c : cases) {
    c.sabotage();
    std::string r = ErrorOf(core.Rpc("setSafariPath", R"({"path":"/New/Safari"})"));
    EXPECT_TRUE(r.starts_with("-32000 server: Something went wrong: ")) << c.what << ": " << r;
    EXPECT_TRUE(core.LogMatching("^setSafariPath: ").starts_with("setSafariPath: error (server) after ")) << c.what;
    r = ErrorOf(core.Rpc("setSafariOff", R"({"off":true})"));
    EXPECT_TRUE(r.starts_with("-32000 server: Something went wrong: ")) << c.what << ": " << r;
    c.repair();
    json::Value st = At(At(core.Rpc("status"), "result"), "safari");
    EXPECT_EQ(At(st, "path").AsString(), "/Old/Safari") << c.what;
    EXPECT_TRUE(At(st, "off").is_null()) << c.what;
    EXPECT_EQ(ReadText(file), before) << c.what;
    for (const auto& e : std::filesystem::directory_iterator(dir))
      EXPECT_EQ(e.path().filename(), "state.json") << c.what;  // no temporary file left
  }
  EXPECT_EQ(core.Finish(), 0);
  CoreProc again(Args("v"));
  EXPECT_EQ(At(At(At(again.Rpc("status"), "result"), "safari"), "path").AsString(), "/Old/Safari");
}

}  // namespace
}  // namespace vn::mac::testing
