/*
 * Checks how the SDK's per-item answers become one list or one error, how client settings follow
 * from the kind of sign-in, and where the desktop app's library is looked for. The first three
 * tests work on values alone. The last one feeds the candidate paths to the installation check
 * against files in a temporary folder, so its steps depend on their order: each adds to or
 * replaces what the one before left on disk.
 */
#include "pw/connector/onepassword/access.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "support/error_matchers.h"
#include "support/temp_dir.h"
#include "support/text_file.h"

namespace vn::pw::onepassword {
namespace {

using vn::testing::IsError;

// Only the id is filled in, which is enough because the results are compared by id.
sdk::ItemResponse Found(std::string id) {
  sdk::ItemResponse r;
  r.content = sdk::Item{};
  r.content->id = std::move(id);
  return r;
}
// The content stays unset, so the error's type is all that tells a deleted item from a real
// failure.
sdk::ItemResponse Failed(std::string type) {
  sdk::ItemResponse r;
  r.error = sdk::ItemsGetAllError{std::move(type), "details"};
  return r;
}

TEST(SDKAccess, GetItemsAnswers) {
  struct Case {
    const char* name;
    std::vector<sdk::ItemResponse> entries;
    std::vector<std::string> want;  // ids; empty with internal = the error
    // Needed because an empty want is also a success: two itemNotFound entries give an empty list,
    // not an error.
    bool internal = false;
  };
  const Case cases[] = {
      {"all found, in the SDK's order", {Found("b"), Found("a")}, {"b", "a"}},
      {"all deleted meanwhile", {Failed("itemNotFound"), Failed("itemNotFound")}, {}},
      {"a missing item is left out", {Found("a"), Failed("itemNotFound"), Found("c")}, {"a", "c"}},
      {"another per-item error fails the whole answer", {Found("a"), Failed("internal"), Found("c")}, {}, true},
      {"an entry with neither item nor error", {Found("a"), sdk::ItemResponse{}}, {}, true},
      {"no entries", {}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto got = CollectItems(sdk::ItemsGetAllResponse{c.entries});
    if (c.internal) {
      ASSERT_FALSE(got);
      EXPECT_THAT(got.error(), IsError(ErrItemInternal));
      // The same fixed sentence is expected for an "internal" entry and for one with nothing in
      // it; the entry's own "details" text does not appear.
      EXPECT_EQ(got.error().Message(), "1Password reported an internal error for an item");
      continue;
    }
    ASSERT_TRUE(got) << got.error().Message();
    std::vector<std::string> ids;
    for (const sdk::Item& i : *got) ids.push_back(i.id);
    EXPECT_EQ(ids, c.want);
  }
}

TEST(SDKAccess, ClientOptions) {
  // The token is empty here and the account is "ignored" below: each kind of sign-in carries its
  // own credential only.
  sdk::ClientConfiguration d = ClientOptions("desktop", "team.1password.com", "");
  EXPECT_EQ(d.integration_name, "Vantrel");
  EXPECT_EQ(d.integration_version, "v0");
  ASSERT_TRUE(d.desktop);
  EXPECT_EQ(d.desktop->account_name, "team.1password.com");
  EXPECT_TRUE(d.token.empty());
  sdk::ClientConfiguration s = ClientOptions("service-account", "ignored", "ops_x");
  EXPECT_FALSE(s.desktop);
  EXPECT_EQ(s.token, "ops_x");
  // An unknown kind gets neither credential, even though both were passed in.
  sdk::ClientConfiguration o = ClientOptions("other", "a", "t");
  EXPECT_FALSE(o.desktop);
  EXPECT_TRUE(o.token.empty());
}

TEST(SDKAccess, DesktopAppCandidates) {
  const std::string lib = "1Password.app/Contents/Frameworks/libop_sdk_ipc_client.dylib";
  // The order matters: the system folder comes first, and the installation test below rewrites
  // element 0 on that basis.
  EXPECT_EQ(DesktopAppCandidates(Platform::MacOS, "/Users/me"),
            (std::vector<std::string>{"/Applications/" + lib, "/Users/me/Applications/" + lib}));
  EXPECT_EQ(DesktopAppCandidates(Platform::MacOS, std::nullopt), (std::vector<std::string>{"/Applications/" + lib}));
  for (const std::string& p : DesktopAppCandidates(Platform::Linux, "/home/me")) {
    EXPECT_TRUE(p.ends_with("/libop_sdk_ipc_client.so")) << p;
  }
}

TEST(SDKAccess, DesktopAppInstalled) {
  vn::testing::TempDir dir;
  const std::string home = dir.path() + "/home";
  const std::string sys = dir.path() + "/sys";
  const std::string lib = "/Applications/1Password.app/Contents/Frameworks/libop_sdk_ipc_client.dylib";
  // The home candidate needs no rewriting, since the home passed in already lies inside the
  // temporary folder.
  auto candidates = [&](std::optional<std::string> h) {
    std::vector<std::string> c = DesktopAppCandidates(Platform::MacOS, h);
    c[0] = sys + c[0];  // the system folder, moved into the test's folder
    return c;
  };
  EXPECT_FALSE(DesktopAppInstalled(candidates(home)));
  // The app bundle without the SDK's channel library inside does not count.
  std::filesystem::create_directories(home + "/Applications/1Password.app/Contents/Frameworks");
  EXPECT_FALSE(DesktopAppInstalled(candidates(home)));
  // Installed only in the home folder's Applications.
  vn::testing::WriteText(home + lib, "");
  EXPECT_TRUE(DesktopAppInstalled(candidates(home)));
  // Without a home only the system path is left, and nothing has been created there yet.
  EXPECT_FALSE(DesktopAppInstalled(candidates(std::nullopt)));
  // In the system folder; a dangling link is an entry whose status can't be read.
  std::filesystem::create_directories(std::filesystem::path(sys + lib).parent_path());
  std::filesystem::create_symlink(sys + "/nowhere", sys + lib);
  EXPECT_FALSE(DesktopAppInstalled(candidates(std::nullopt)));
  // The link goes first, so that the path then holds a regular file of its own.
  std::filesystem::remove(sys + lib);
  vn::testing::WriteText(sys + lib, "");
  EXPECT_TRUE(DesktopAppInstalled(candidates(std::nullopt)));
}

}  // namespace
}  // namespace vn::pw::onepassword
