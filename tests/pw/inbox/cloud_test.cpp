// Cloud folder detection for each system's rules, over a temporary home with real symbolic links
// and a Dropbox configuration with a personal and a business account.
#include "pw/inbox/cloud.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>

#include "support/temp_dir.h"
#include "support/text_file.h"

namespace vn::pw::inbox {
namespace {

namespace fs = std::filesystem;

struct Home {
  vn::testing::TempDir t{"vn-cloud"};
  std::string home = t / "Home";
  Home() {
    for (const char* d : {"Desktop", "Documents", "Downloads", "Dropbox/sub/e",
                          "Library/Mobile Documents/com~apple~CloudDocs/Documents", ".dropbox"}) {
      fs::create_directories(home + "/" + d);
    }
    // The relative target is resolved from the folder that holds the link, so three steps up lead
    // through Mobile Documents and Library to the home folder, and the link ends at Home/Desktop.
    // Documents beside it is a real directory, the contrast the Darwin cases rely on.
    fs::create_directory_symlink("../../../Desktop", home + "/Library/Mobile Documents/com~apple~CloudDocs/Desktop");
    fs::create_directory_symlink(home + "/Dropbox/sub", home + "/Downloads/link");
    // The path contains a closing parenthesis followed by a quote, which would end a plain raw
    // string, hence the j delimiter.
    const std::string info = std::string(R"j({"personal":{"path":")j") + home +
                             R"j(/Dropbox (Personal)","host":1},"business":{"path":")j" + home +
                             R"j(/Work Box","is_team":true}})j";
    vn::testing::WriteText(home + "/.dropbox/info.json", info);
  }
  // Starts from the live environment so that files and links are really read, then replaces what
  // depends on the machine: the system name, the home folder and the variables, which all read as
  // empty.
  CloudEnv Env(std::string os) const {
    CloudEnv env = LiveCloudEnv();
    env.os = std::move(os);
    env.home = home;
    env.getenv = [](std::string_view) { return std::string(); };
    return env;
  }
};

struct Case {
  std::string path;  // under the home folder
  std::string want;  // empty: not synced
};

void Check(const CloudEnv& env, const std::string& home, const std::vector<Case>& cases) {
  for (const Case& c : cases) {
    SCOPED_TRACE(env.os + " " + c.path);
    // value_or folds a missing result into an empty string, so a case with an empty want fails as
    // soon as a service is named.
    auto got = CloudSynced(env, home + "/" + c.path);
    EXPECT_EQ(got.value_or(""), c.want);
  }
}

// The Dropbox folder is matched in any case but as a whole path component, so dropbox counts and
// Dropbox2 does not. Under CloudStorage the entry's own name picks the service, with a generic
// answer for Weird-1, while CloudStorage itself is not synced.
TEST(CloudSynced, Darwin) {
  Home h;
  Check(h.Env("darwin"), h.home,
        {
            {"Library/CloudStorage/OneDrive-Personal/exports", "OneDrive"},
            {"Library/CloudStorage/GOOGLEDRIVE-me@example.com/My Drive", "Google Drive"},
            {"Library/CloudStorage/Dropbox", "Dropbox"},
            {"Library/CloudStorage/Box-Box/x", "Box"},
            {"Library/CloudStorage/iCloudPhotos/x", "iCloud Drive"},
            {"Library/CloudStorage/Weird-1/x", "a cloud drive"},
            {"Library/CloudStorage", ""},
            {"Library/CloudStorage/", ""},
            {"Library/Mobile Documents/x", "iCloud Drive"},
            {"Desktop/exports", "iCloud Drive (Desktop & Documents)"},
            {"Desktop", "iCloud Drive (Desktop & Documents)"},
            {"Documents/x", ""},  // a plain folder in iCloud's Documents entry, not a link
            {"dropbox/exports", "Dropbox"},
            {"Dropbox2", ""},
            {"Dropbox (Personal)/e", "Dropbox"},
            {"Work Box/e", "Dropbox"},
            {"Downloads/link/e", "Dropbox"},  // through the resolved path
            {"Downloads", ""},
            {"Google Drive/x", "Google Drive"},
            {"OneDrive", "OneDrive"},
        });
}

TEST(CloudSynced, Linux) {
  Home h;
  Check(h.Env("linux"), h.home,
        {
            {"Dropbox/x", "Dropbox"},
            {"dropbox/x", ""},  // case matters here
            {"Dropbox (Personal)/e", "Dropbox"},
            {"Work Box", "Dropbox"},
            {"Downloads/link/e", "Dropbox"},
            {"Library/Mobile Documents/x", ""},
            {"Library/CloudStorage/OneDrive-Personal/x", ""},
            {"Desktop/x", ""},
            {"OneDrive", ""},
        });
  // Without a home folder, nothing is synced.
  CloudEnv no_home = h.Env("linux");
  no_home.home.clear();
  EXPECT_FALSE(CloudSynced(no_home, h.home + "/Dropbox/x"));
  // A Dropbox file that is not an object of accounts adds nothing.
  vn::testing::WriteText(h.home + "/.dropbox/info.json", R"({"personal":{"path":")" + h.home + R"(/Custom"},"x":1})");
  EXPECT_FALSE(CloudSynced(h.Env("linux"), h.home + "/Custom/e"));
}

TEST(CloudSynced, Windows) {
  Home h;
  CloudEnv env = h.Env("windows");
  // This home lies outside the ana profile, so the matches expected under ana's folder depend on
  // the variables below.
  env.home = "C:\\Users\\home";
  const std::map<std::string, std::string, std::less<>> vars = {
      {"OneDrive", "C:\\Users\\ana\\OneDrive"},
      {"USERPROFILE", "C:\\Users\\ana"},
      {"LOCALAPPDATA", "C:\\Users\\ana\\AppData\\Local"},
  };
  env.getenv = [vars](std::string_view name) {
    auto it = vars.find(name);
    return it == vars.end() ? std::string() : it->second;
  };
  // The raw string keeps both backslashes and JSON decoding turns them into one, so the account
  // folder is Team at the root of drive D, which the lower-case d: case must match.
  env.read_file = [](const std::string& path) -> Result<std::string> {
    if (path == "C:\\Users\\ana\\AppData\\Local\\Dropbox\\info.json")
      return std::string(R"({"business":{"path":"D:\\Team"}})");
    return Unexpected(Errorf("no file %s", path));
  };
  // To the Linux host a Windows path is not absolute, so it is passed through as it stands.
  env.absolute = [](const std::string& p) -> Result<std::string> { return p; };
  // Resolution always fails here, which shows that the verdict on the path as written stands
  // without it.
  env.resolve = [](const std::string& p) -> Result<std::string> { return Unexpected(Errorf("no links: %s", p)); };
  const Case cases[] = {
      {"c:/users/ana/onedrive/x", "OneDrive"},  {"C:\\Users\\ana\\Dropbox\\x", "Dropbox"},
      {"C:\\Users\\ana\\Dropbox\\", "Dropbox"}, {"C:\\Users\\ana\\iCloudDrive", "iCloud Drive"},
      {"C:\\Users\\ana\\Box\\a", "Box"},        {"C:\\Users\\ana\\Google Drive\\a", "Google Drive"},
      {"G:\\My Drive\\x", "Google Drive"},      {"G:\\SHARED DRIVES\\team", "Google Drive"},
      {"d:\\team\\exports", "Dropbox"},         {"C:\\Users\\ana\\Dropbox2", ""},
      {"C:\\Users\\ana\\Documents", ""},        {"C:\\", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(CloudSynced(env, c.path).value_or(""), c.want);
  }
}

TEST(CloudSynced, LiveEnvironmentIsThisSystems) {
  CloudEnv env = LiveCloudEnv();
  // Holds only on a Linux host; the other systems are covered by changing os in a copy of this
  // environment.
  EXPECT_EQ(env.os, "linux");
  EXPECT_FALSE(CloudSynced("/"));
}

}  // namespace
}  // namespace vn::pw::inbox
