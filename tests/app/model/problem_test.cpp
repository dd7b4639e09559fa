// Problems made from errors: every kind of the core-service client, with an empty and a
// non-empty message, and an error of another type.
#include "model_helpers.h"

namespace vn::app {
namespace {

using Kind = CoreError::Kind;
using Fix = Problem::Fix;

TEST(ProblemTest, FromEveryKind) {
  const std::string kSafari = "macOS needs you to choose Safari's folder again so Vantrel can read and update it.";
  const std::string kRemoved =
      "It was removed on another device, so it no longer syncs. Set it up again with your 24 recovery words to keep "
      "Safari in sync.";
  const std::string kFormat = " Nothing was changed. Please let us know so we can fix it.";
  struct Row {
    Kind kind;
    const char* title;
    // The detail for the message "M." and for an empty message.
    std::string detail;
    std::string empty_detail;
    Fix fix;
    bool needs_user;
  };
  const Row rows[] = {
      {Kind::NoAccess, "Vantrel can't open Safari's bookmarks", kSafari, kSafari, Fix::kChooseFolder, true},
      {Kind::NoAccount, "This Mac isn't set up", "M.", "", Fix::kSetUp, true},
      {Kind::Locked, "Vantrel couldn't unlock", "M.", "", Fix::kRetry, true},
      {Kind::Network, "Can't reach Vantrel", "M.", "Check your internet connection.", Fix::kRetry, false},
      {Kind::Conflict, "Safari was busy", "M.", "", Fix::kRetry, false},
      {Kind::Format, "Vantrel stopped to keep your bookmarks safe", "M." + kFormat, kFormat, Fix::kContactSupport,
       true},
      {Kind::Server, "Vantrel's server had a problem", "M.", "", Fix::kRetry, false},
      {Kind::Removed, "This Mac was removed from your Vantrel account", kRemoved, kRemoved, Fix::kSetUpAgain, true},
      {Kind::Rejected, "Vantrel needs an update", "M.", "", Fix::kCheckForUpdates, true},
      {Kind::ICloudBusy, "Waiting for iCloud Bookmarks", "M.", "", Fix::kRetry, false},
      {Kind::Limit, "Over Vantrel's limit", "M.", "", Fix::kRetry, true},
      {Kind::Deleted, "This Vantrel account no longer exists", "M.", "", Fix::kSetUpAgain, true},
      {Kind::Transport, "Vantrel needs to restart", "M.", "", Fix::kRelaunch, true},
      {Kind::Unknown, "Sync didn't finish", "M.", "", Fix::kRetry, true},
  };
  ASSERT_EQ(std::size(rows), CoreError::kKinds);
  for (const Row& r : rows) {
    SCOPED_TRACE(std::string(CoreError::RawValue(r.kind)));
    EXPECT_EQ(Problem::From(MakeCoreError(r.kind, "M.")), (Problem{r.title, r.detail, r.fix, r.needs_user}));
    EXPECT_EQ(Problem::From(MakeCoreError(r.kind, "")), (Problem{r.title, r.empty_detail, r.fix, r.needs_user}));
    // Wrapped with context, the kind is still found.
    EXPECT_EQ(Problem::From(Errorf("starting: %w", MakeCoreError(r.kind, "M."))).fix, r.fix);
  }
  // Another error: its text, retry.
  EXPECT_EQ(Problem::From(MakeKeychainError("no keyring")),
            (Problem{"Sync didn't finish", "The Keychain refused: no keyring", Fix::kRetry, true}));
  // Which fixes hold automatic syncs back.
  for (Fix f : {Fix::kSetUpAgain, Fix::kRelaunch, Fix::kCheckForUpdates}) EXPECT_TRUE(Problem::SkipsAutomaticSyncs(f));
  for (Fix f : {Fix::kChooseFolder, Fix::kRetry, Fix::kSetUp, Fix::kOpenAutomationSettings, Fix::kReviewDeletes,
                Fix::kContactSupport})
    EXPECT_FALSE(Problem::SkipsAutomaticSyncs(f));
  // Problems that differ only in needsUser differ.
  EXPECT_NE((Problem{"a", "b", Fix::kRetry, true}), (Problem{"a", "b", Fix::kRetry, false}));
}

}  // namespace
}  // namespace vn::app

namespace vn::app {
namespace {

// This program has no session bus: every keyring operation is a KeychainError, never "nothing
// stored", and start-up with a locked account offers retry rather than joining again.
TEST(UnreachableKeyringTest, EveryOperationIsAnError) {
  DeviceKeychain store;
  Result<std::optional<JSONValue>> load = store.Load();
  ASSERT_FALSE(load);
  EXPECT_TRUE(Is(load.error(), ErrKeychain));
  EXPECT_TRUE(load.error().Message().starts_with("The Keychain refused: ")) << load.error().Message();
  EXPECT_TRUE(Is(store.Save(JSONValue::Object({})), ErrKeychain));
  EXPECT_TRUE(Is(store.Delete(), ErrKeychain));
  Result<Bytes> key = PasswordsKey::LoadOrCreate();
  ASSERT_FALSE(key);
  EXPECT_TRUE(Is(key.error(), ErrKeychain));
  EXPECT_EQ(Problem::From(load.error()).fix, Problem::Fix::kRetry);
}

}  // namespace
}  // namespace vn::app
