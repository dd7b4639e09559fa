#include "settings/workspace.h"

#include <gtest/gtest.h>

#include <set>

#include "app/settings/recording_opener.h"
#include "settings/outside.h"

namespace vn::app {
namespace {

using testing::RecordingOpener;

// Without a session bus the file's folder opens; addresses go to the application's opener.
TEST(WorkspaceTest, RevealWithoutABusOpensTheFolder) {
  auto opener = std::make_shared<RecordingOpener>();
  DesktopWorkspace ws(opener, QDBusConnection("no-bus"));
  ws.Reveal("/home/someone/My Vaults/Family.kdbx");
  EXPECT_TRUE(ws.OpenUrl("https://bitwarden.com/help/cli/"));
  EXPECT_EQ(opener->opened,
            (std::vector<std::string>{"file:///home/someone/My%20Vaults", "https://bitwarden.com/help/cli/"}));
}

// The two tables: every key once, addresses of outside parties over HTTPS, and the texts this
// desktop shows for a macOS text.
TEST(OutsideTablesTest, KeysOnceAndTheTextsShown) {
  std::set<std::string_view> keys;
  for (const OutsideAddress& a : OutsideAddresses()) {
    SCOPED_TRACE(std::string(a.key));
    EXPECT_TRUE(keys.insert(a.key).second) << "twice";
    EXPECT_FALSE(a.what.empty());
    const bool bare = a.key == "bitwarden.site" || a.key == "bitwarden.cloud" || a.key == "1password.web" ||
                      a.key == "1password.hostSuffix";
    EXPECT_EQ(a.address.starts_with("https://"), !bare);
  }
  EXPECT_EQ(OutsideAddressOf("1password.signin"), "https://my.1password.com/signin");
  EXPECT_EQ(OutsideAddressOf("1password.hostSuffix"), ".1password.com");
  EXPECT_EQ(OutsideAddressOf("nothing"), "");
  EXPECT_EQ(ForThisDesktop("Show in Finder"), "Show in Folder");
  EXPECT_EQ(ForThisDesktop("1Password for Mac"), "1Password for Linux");
  EXPECT_EQ(ForThisDesktop("Check Now"), "Check Now");
  std::set<std::string_view> mac;
  for (const LinuxText& t : LinuxTexts()) EXPECT_TRUE(mac.insert(t.mac).second) << t.mac;
}

}  // namespace
}  // namespace vn::app
