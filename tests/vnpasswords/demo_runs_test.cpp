// Rule runs and the foreign-field clean-up through the real program in demo mode, over its pipes
// and on its command line.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <regex>

#include "harness.h"

namespace vn::pw::service::testing {
namespace {

std::vector<std::string> RunsDemoEnv(TempDir& t) {
  std::filesystem::create_directories(t / "tmp");
  return {"TMPDIR=" + (t / "tmp")};
}

int Lines(const std::string& text) { return static_cast<int>(std::count(text.begin(), text.end(), '\n')); }

// "id:items/with[/locked]" per container of a preview.
std::vector<std::string> PreviewRows(const json::Value& preview) {
  std::vector<std::string> out;
  for (const auto& c : At(preview, "containers").items()) {
    std::string row = At(c, "id").AsString() + ":" + std::string(At(c, "items").NumberText()) + "/" +
                      std::string(At(c, "with").NumberText());
    if (!At(c, "locked").is_null()) row += "/" + std::string(At(c, "locked").NumberText());
    out.push_back(row);
  }
  return out;
}

TEST(DemoRuns, CleaningOldCopierFieldsBacksUpAndRecordsEachItem) {
  TempDir t;
  PasswordsProc p(t, {"--demo", "--api", kAPI, "rpc"}, RunsDemoEnv(t));
  const std::string dir = At(At(p.Rpc("status"), "result"), "dir").AsString();
  json::Value preview = At(p.Rpc("foreignFieldsPreview", R"({"connector":"demo-bw"})"), "result");
  EXPECT_EQ(At(preview, "connector").AsString(), "demo-bw");
  // "family": three logins and the note carry the fields; "personal" none.
  std::vector<std::string> rows = PreviewRows(preview);
  EXPECT_EQ(rows, (std::vector<std::string>{"personal:1/0", "family:4/4"}));
  EXPECT_EQ(std::string(At(preview, "with").NumberText()), "4");

  EXPECT_EQ(ErrorOf(p.Call(Request("2", "cleanForeignFields", R"({"connector":"demo-bw","container":""})"))),
            "-32602: invalid params: no container");
  EXPECT_EQ(ResultOf(p.Call(Request("3", "cleanForeignFields", R"({"connector":"demo-bw","container":"family"})"))),
            R"({"cleaned":4,"skipped":0,"failed":0,"remaining":0})");
  std::vector<std::string> backups;
  for (const auto& e : std::filesystem::directory_iterator(dir + "/backups")) backups.push_back(e.path().filename());
  EXPECT_EQ(backups.size(), 4u);
  for (const auto& b : backups) EXPECT_NE(b.find("-cleanup-copier-fields.enc"), std::string::npos) << b;
  EXPECT_EQ(Lines(ReadText(dir + "/audit.log")), 4);

  preview = At(p.Rpc("foreignFieldsPreview", R"({"connector":"demo-bw"})"), "result");
  EXPECT_EQ(std::string(At(preview, "with").NumberText()), "0");
  json::Value activity = At(p.Rpc("getActivity"), "result");
  ASSERT_EQ(activity.items().size(), 4u);
  for (const auto& row : activity.items()) {
    EXPECT_EQ(At(row, "ruleName").AsString(), "Clean up old copier fields");
    EXPECT_EQ(At(row, "reason").AsString(), "removed old copier fields");
    EXPECT_EQ(At(row, "toAccount").AsString(), "Demo Bitwarden");
    EXPECT_TRUE(At(row, "fromAccount").is_null());
  }
  EXPECT_EQ(ErrorOf(p.Call(Request("4", "foreignFieldsPreview", R"({"connector":"nobody"})"))),
            R"(-32000: no connector "nobody" in config)");
  EXPECT_EQ(p.Finish(), 0);
}

TEST(DemoRuns, AnApprovedRunConvergesOverThePipesAndOnTheCommandLine) {
  TempDir t;
  {
    PasswordsProc p(t, {"--demo", "--api", kAPI, "rpc"}, RunsDemoEnv(t));
    json::Value plan = At(p.Rpc("plan", R"({"ruleId":"family"})"), "result");
    const std::string fp = At(plan, "fingerprint").AsString();
    json::Value applied = p.Rpc("apply", R"({"ruleId":"family","approve":true,"fingerprint":")" + fp + R"("})");
    ASSERT_EQ(Compact(At(applied, "error")), "null") << Compact(applied);
    EXPECT_EQ(std::string(At(At(At(applied, "result"), "result"), "failed").NumberText()), "0");
    json::Value again = At(p.Rpc("plan", R"({"ruleId":"family"})"), "result");
    for (const auto& a : At(again, "actions").items()) {
      std::string kind = At(a, "kind").AsString();
      EXPECT_TRUE(kind == "link" || kind == "skip") << Compact(a);
    }
    EXPECT_FALSE(At(again, "needsApproval").AsBool());
    EXPECT_EQ(p.Finish(), 0);
  }
  {
    PasswordsProc p(t, {"--demo", "--api", kAPI, "plan"}, RunsDemoEnv(t));
    std::string out = p.RestOfStdout();
    EXPECT_EQ(p.Wait(), 0);
    EXPECT_TRUE(std::regex_search(out, std::regex("  fingerprint [0-9a-f]{16}\n\n$"))) << out;
  }
  {
    PasswordsProc p(t, {"--demo", "--api", kAPI, "sync", "--apply", "--approve"}, RunsDemoEnv(t));
    std::string out = p.RestOfStdout();
    EXPECT_EQ(p.Wait(), 0);
    EXPECT_TRUE(std::regex_search(out, std::regex("\n  applied [1-9][0-9]*, failed 0, not run 0\n"))) << out;
  }
}

}  // namespace
}  // namespace vn::pw::service::testing
