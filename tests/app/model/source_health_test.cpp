// The import folder's and the own vault's health and the import folder's line, over statuses.
#include <gtest/gtest.h>

#include "model/source_health.h"

namespace vn::app {

namespace {

// The ages below are offsets back from this moment, and the test passes it to ImportsLine as the
// current time, so the expected phrases don't depend on when the test runs.
constexpr int64_t kNow = 1'773'144'000;  // 2026-03-10T12:00:00Z

// The first member counts nanoseconds. The product is formed in int64_t: kNow gives about 1.77e18,
// under the limit of about 9.22e18, while seconds beyond roughly 9.2e9 would overflow.
Time At(int64_t unix) { return Time{unix * 1'000'000'000, 0}; }

// The result holds a status even when imports is std::nullopt, so a status that says nothing about
// imports stays distinct from having no status at all. The table below has a row for each.
std::optional<StatusResult> HealthWithImports(std::optional<ImportsInfo> imports) {
  StatusResult s;
  s.imports = std::move(imports);
  return s;
}

// Leaves recent, problem and cloud untouched, so a test sets just the member whose effect it
// checks.
ImportsInfo Watching(std::string folder) {
  ImportsInfo i;
  i.folder = std::move(folder);
  i.on = true;
  return i;
}

TEST(SourceHealthTest, ImportFolder) {
  ImportsInfo recent = Watching("/home/u/Downloads/");
  ImportEvent newest;
  newest.time = At(kNow - 5 * 60);
  ImportEvent older;
  older.time = At(kNow - 3 * 86400);
  // Newest first. The expected line speaks of 5 minutes, not 3 days, so the older event must not
  // reach the text.
  recent.recent = std::vector<ImportEvent>{newest, older};
  ImportsInfo no_recent = Watching("/home/u/Downloads/");
  // A list that is present but empty must read like no list: the line ends after the folder name,
  // with no dangling separator.
  no_recent.recent = std::vector<ImportEvent>{};
  // The folder stays unwatched here, yet a problem is reported. The row expects kSetup beside the
  // line "Off", so health and line can't be derived from one another.
  ImportsInfo off_with_problem;
  off_with_problem.folder = "/x";
  off_with_problem.problem = "";
  ImportsInfo cloud = Watching("/home/u/Dropbox/Inbox");
  cloud.cloud = "";
  ImportsInfo yesterday = Watching("Downloads");
  ImportEvent y;
  // Exactly 24 hours back, which the locale's wording turns into "yesterday" rather than a count
  // of days.
  y.time = At(kNow - 86400);
  yesterday.recent = std::vector<ImportEvent>{y};
  struct Row {
    const char* name;
    std::optional<StatusResult> status;
    bool on;
    Health health;
    std::string line;
  };
  const Row rows[] = {
      {"before the first status", std::nullopt, true, Health::kDisabled, "Off"},
      {"no imports in the status", HealthWithImports(std::nullopt), true, Health::kDisabled, "Off"},
      {"passwords off wins", HealthWithImports(recent), false, Health::kDisabled, "Needs passwords turned on"},
      {"watching, last import", HealthWithImports(recent), true, Health::kOk,
       "Watching \u201cDownloads\u201d \u00b7 last import 5 minutes ago"},
      {"named phrase", HealthWithImports(yesterday), true, Health::kOk,
       "Watching \u201cDownloads\u201d \u00b7 last import yesterday"},
      {"recent present but empty", HealthWithImports(no_recent), true, Health::kOk, "Watching \u201cDownloads\u201d"},
      {"empty folder", HealthWithImports(Watching("")), true, Health::kOk, "Watching \u201c\u201d"},
      {"off with a problem", HealthWithImports(off_with_problem), true, Health::kSetup, "Off"},
      {"a cloud folder still reads as watched", HealthWithImports(cloud), true, Health::kSetup,
       "Watching \u201cInbox\u201d"},
      {"watching off", HealthWithImports(ImportsInfo{}), true, Health::kDisabled, "Off"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    EXPECT_EQ(ImportsHealth(r.status, r.on), r.health);
    EXPECT_EQ(ImportsLine(r.status, r.on, At(kNow), "en_US"), r.line);
  }
}

// Trailing slashes go before the last component is taken, so "a//" gives "a". With "/" nothing is
// left and the result is empty, while a path without a slash comes back whole.
TEST(SourceHealthTest, LastPathComponent) {
  const std::pair<std::string_view, std::string_view> rows[] = {{"/home/u/Downloads/", "Downloads"},
                                                                {"/home/u/Downloads", "Downloads"},
                                                                {"Downloads", "Downloads"},
                                                                {"/", ""},
                                                                {"", ""},
                                                                {"a//", "a"}};
  for (const auto& [path, last] : rows) EXPECT_EQ(LastPathComponent(path), last) << path;
}

TEST(SourceHealthTest, Vault) {
  ConnectorStatus own;
  own.id = "own";
  own.kind = "vantrel";
  ConnectorStatus other;
  other.id = "bw";
  other.kind = "bitwarden";
  VaultInfo broken;
  broken.error = "cannot open";
  auto status = [](std::vector<ConnectorStatus> connectors, std::optional<VaultInfo> vault) {
    StatusResult s;
    s.connectors = std::move(connectors);
    s.vault = std::move(vault);
    return std::optional<StatusResult>(std::move(s));
  };
  std::vector<std::string> asked;
  auto health = [&](const ConnectorStatus& c) {
    asked.push_back(c.id);
    // Differs from the kDisabled and kWaiting of the other rows, so a kUnlock result can only have
    // come from this callback.
    return Health::kUnlock;
  };
  struct Row {
    const char* name;
    std::optional<StatusResult> status;
    Health health;
    std::vector<std::string> asked;
  };
  // The other account stands before the own one, so taking the first connector would fail. The
  // empty asked lists require that a vault error, or the lack of an own account, is settled
  // without consulting the callback.
  const Row rows[] = {
      {"no status", std::nullopt, Health::kDisabled, {}},
      {"a vault error without an own-vault account", status({other}, broken), Health::kDisabled, {}},
      {"a vault error", status({other, own}, broken), Health::kWaiting, {}},
      {"the account's own health", status({other, own}, VaultInfo{}), Health::kUnlock, {"own"}},
      {"no vault info", status({own}, std::nullopt), Health::kUnlock, {"own"}},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    // The list is shared by the rows through the lambda's capture, so ids left from the previous
    // row would spoil the comparison.
    asked.clear();
    EXPECT_EQ(VaultHealth(r.status, health), r.health);
    EXPECT_EQ(asked, r.asked);
  }
}

}  // namespace
}  // namespace vn::app
