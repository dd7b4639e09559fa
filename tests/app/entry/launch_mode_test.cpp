/*
 * Checks two decisions made at start-up: how the program runs, given its arguments, its
 * environment and whether the build is distributed, and what a build says about itself, given its
 * info dictionary. Each test goes through a table of inputs handed over directly, so the launch
 * choices depend on no real environment variable. Rows are checked with EXPECT and their name, so
 * one failing row does not hide the others.
 */
#include "entry/launch_mode.h"

#include <gtest/gtest.h>

#include "runtime/build_info.h"

namespace vn::app {
namespace {

TEST(LaunchModeTest, Table) {
  using M = LaunchMode;
  struct Row {
    const char* name;
    std::vector<std::string> args;  // after the executable's path
    const char* demo_var;           // VANTREL_DEMO, null: unset
    bool distributed;
    // In order: the mode, whether demo is on, and the folder, empty when the mode takes none.
    LaunchChoice want;
  };
  // Read together, the rows fix an order: self-test, then drive-setup, then snapshot, then a
  // normal launch. A folder switch with nothing after it counts as absent, so `--snapshot /tmp/s
  // --drive-setup` gives a snapshot with the folder /tmp/s. Demo takes the switch or a variable of
  // exactly "1". A distributed build keeps only the self-test.
  const Row rows[] = {
      {"nothing", {}, nullptr, false, {M::kNormal, false, ""}},
      {"demo switch", {"--demo"}, nullptr, false, {M::kNormal, true, ""}},
      {"demo variable 1", {}, "1", false, {M::kNormal, true, ""}},
      {"demo variable true", {}, "true", false, {M::kNormal, false, ""}},
      {"demo variable empty", {}, "", false, {M::kNormal, false, ""}},
      {"demo variable 1 with space", {}, "1 ", false, {M::kNormal, false, ""}},
      {"selftest", {"--selftest"}, nullptr, false, {M::kSelfTest, false, ""}},
      {"selftest beats drive-setup",
       {"--drive-setup", "/tmp/d", "--selftest"},
       nullptr,
       false,
       {M::kSelfTest, false, ""}},
      {"drive-setup", {"--drive-setup", "/tmp/d"}, nullptr, false, {M::kDriveSetup, false, "/tmp/d"}},
      {"first drive-setup counts",
       {"--drive-setup", "a", "--drive-setup", "b"},
       nullptr,
       false,
       {M::kDriveSetup, false, "a"}},
      {"drive-setup last, snapshot with folder",
       {"--snapshot", "/tmp/s", "--drive-setup"},
       nullptr,
       false,
       {M::kSnapshot, false, "/tmp/s"}},
      {"snapshot last alone", {"--snapshot"}, nullptr, false, {M::kNormal, false, ""}},
      {"drive-setup beats snapshot",
       {"--snapshot", "s", "--drive-setup", "d"},
       nullptr,
       false,
       {M::kDriveSetup, false, "d"}},
      {"switch compared exactly",
       {"--SELFTEST", "--selftest=1", " --selftest", "-selftest"},
       nullptr,
       false,
       {M::kNormal, false, ""}},
      {"unknown, empty and non-UTF-8 ignored",
       {"", "--bogus", "\xff\xfe", "-platform", "xcb", "--demo"},
       nullptr,
       false,
       {M::kNormal, true, ""}},
      {"distributed: demo ignored", {"--demo"}, "1", true, {M::kNormal, false, ""}},
      {"distributed: demo and selftest", {"--demo", "--selftest"}, nullptr, true, {M::kSelfTest, false, ""}},
      {"distributed: drivers ignored",
       {"--drive-setup", "d", "--snapshot", "s"},
       nullptr,
       true,
       {M::kNormal, false, ""}},
  };
  for (const Row& r : rows) {
    std::vector<std::string> args = {"/app/vantrel-app"};
    args.insert(args.end(), r.args.begin(), r.args.end());
    Environment env;
    // A null leaves the variable out, which is a different input from the row that sets it to an
    // empty string.
    if (r.demo_var != nullptr) env["VANTREL_DEMO"] = r.demo_var;
    EXPECT_EQ(ChooseLaunchMode(args, env, r.distributed), r.want) << r.name;
  }
  // The executable's own path is never a switch.
  EXPECT_EQ(ChooseLaunchMode({"--selftest"}, {}, false).mode, M::kNormal);
}

TEST(BuildInfoTest, DictionaryCases) {
  struct Row {
    const char* name;
    InfoDictionary d;
    bool distributed;
    std::string short_version;
    std::optional<std::string> git;
  };
  // A feed that is not empty is what makes a build distributed: "x" is enough, and an empty
  // signing key changes nothing. Without a version entry the short version falls back to "dev",
  // while the git version stays unset, not empty.
  const Row rows[] = {
      {"empty", {}, false, "dev", std::nullopt},
      {"empty feed", {{"SUFeedURL", ""}}, false, "dev", std::nullopt},
      {"feed", {{"SUFeedURL", "https://vantrel.app/appcast.xml"}}, true, "dev", std::nullopt},
      {"feed without signing key still distributed",
       {{"SUFeedURL", "x"}, {"SUPublicEDKey", ""}},
       true,
       "dev",
       std::nullopt},
      {"versions", {{"CFBundleShortVersionString", "1.2"}, {"VantrelGitVersion", "abc123"}}, false, "1.2", "abc123"},
  };
  for (const Row& r : rows) {
    AppInfoOf info(r.d);
    EXPECT_EQ(info.IsDistributed(), r.distributed) << r.name;
    EXPECT_EQ(info.Short(), r.short_version) << r.name;
    EXPECT_EQ(info.Git(), r.git) << r.name;
  }
  // This build: a development build that says its version and support addresses.
  AppInfoOf built(BuildInfo());
  EXPECT_FALSE(built.IsDistributed());
  EXPECT_EQ(built.Short(), VN_VERSION);
  EXPECT_TRUE(built.Get(info_key::kSupportMail).has_value());
  EXPECT_TRUE(built.Get(info_key::kSigningKey).has_value());
}

}  // namespace
}  // namespace vn::app
