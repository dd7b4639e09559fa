// The browser-neutral face of the sync core towards the account server: creating an account
// from recovery text, joining one, one bookmark sync step with its confirmation checks, and
// publishing this device's name while listing the account's devices. A browser is seen only
// as a flat list of nodes and a mapping from its IDs to sync IDs. Every operation builds a
// fresh account-server client from the Config and keeps nothing between calls.
#pragma once

#include <chrono>
#include <string>
#include <string_view>
#include <vector>

#include "adapter/adapter.h"
#include "base/context.h"
#include "base/error.h"
#include "base/json/json.h"
#include "base/time.h"
#include "client/client.h"
#include "client/collection.h"
#include "tree/tree.h"

namespace vn::extcore {

inline constexpr std::string_view kCollectionBookmarks = "bookmarks";
inline constexpr std::string_view kCollectionMeta = "meta";
inline constexpr std::string_view kCollectionVault = "vault";

// The collections of a new account or a joining device: "bookmarks", "meta".
std::vector<std::string> NewCollections();
// The "full" collection list of a device: "bookmarks", "meta", "vault".
std::vector<std::string> FullCollections();

// One member device of the account.
struct DeviceInfo {
  std::string ID;
  std::string Name;  // from the "meta" collection; "Unnamed device" when it has none
  std::vector<std::string> Collections;
  bool This = false;  // the calling device
  bool Full = false;  // its collections are exactly FullCollections()
  Time LastSeen;      // zero when the server reported none

  bool operator==(const DeviceInfo&) const = default;
  static constexpr auto kJsonFields = std::make_tuple(
      json::Field("id", &DeviceInfo::ID), json::Field("name", &DeviceInfo::Name),
      json::Field("collections", &DeviceInfo::Collections), json::Field("this", &DeviceInfo::This),
      json::Field("full", &DeviceInfo::Full), json::Field("lastSeen", &DeviceInfo::LastSeen, json::kOmitEmpty));
};

// The account-server settings.
struct Config {
  std::string BaseURL;
  std::string Host;  // the host part of BaseURL, with its port when one is given
  int PoWBits = 0;   // proof of work of a new account

  // A client with only BaseURL and Host set: the default network client and the system clock.
  client::Client MakeClient() const;
};

// Creates an account from recovery text (ParseSecret's errors come back before any server
// contact); this device is its first member, for NewCollections().
Result<client::Device> CreateAccount(const Config& cfg, const Context& ctx, std::string_view text);
// Adds this device to the account of the recovery text, for NewCollections().
Result<client::Device> Join(const Config& cfg, const Context& ctx, std::string_view text);

inline const Sentinel ErrNoDevice{"extcore: no device"};

using TreeState = client::StateOf<client::TreeKind>;

inline constexpr std::string_view kStatusOK = "ok";
inline constexpr std::string_view kConfirmUpload = "confirm-upload";
inline constexpr std::string_view kConfirmApply = "confirm-apply";
inline constexpr std::string_view kConfirmReplace = "confirm-replace";

// What one sync step came to. With a confirm status only Deletes (and, but for the upload
// check, Bookmarks) are set; nothing of the step is to be kept.
struct SyncOutput {
  std::string Status;
  int64_t Deletes = 0;             // the count that tripped the check
  adapter::PlanResult Plan;        // the browser operations towards the merged tree
  std::optional<TreeState> State;  // the collection state after this step
  adapter::Mapping Mapping;        // the mapping that goes with the state and the plan
  // The mapping that goes with them is the one given, unchanged: Mapping was left empty.
  bool same_mapping = false;
  std::vector<tree::Conflict> Conflicts;
  int64_t Bookmarks = 0;  // in the merged tree
  // With "ok" outside the replacement path, when the mapping alone made it
  // (ToTreeResult::FromMapping): the browser's nodes as a tree, and the roots the browser
  // lacks. Counting the local changes needs no second mapping then.
  std::optional<tree::Tree> Local;
  std::vector<std::string> Copied;
};

// Where one sync step's time went, for measurements: reading the server's tree (remote),
// mapping the browser's nodes onto it, the collection sync (merge: its pull, merge and
// commit) and planning the browser operations.
struct SyncSteps {
  std::chrono::nanoseconds remote{0}, mapping{0}, merge{0}, plan{0};
};

// One bookmark sync step. `last` is the state after the last step (none before the first),
// `mapping` the mapping that went with it and `nodes` the browser's bookmarks now.
// `confirm_deletes` skips the three confirmation checks; `replace` takes the account's
// bookmarks in place of the browser's and uploads nothing of its own.
//
// Checks, in this order: a mass deletion on the server (more than 50 bookmarks, or more than
// a tenth of at least 20 in the last synced tree) asks before anything is sent
// ("confirm-upload"); after the merge, a plan that would remove many bookmarks from the browser
// asks before it is written ("confirm-apply"); on the replacement path any removal of a
// bookmark asks ("confirm-replace").
Result<SyncOutput> Sync(const Config& cfg, const Context& ctx, const client::Device* device,
                        const std::optional<TreeState>& last, const adapter::Mapping& mapping,
                        const std::vector<adapter::BrowserNode>& nodes, bool confirm_deletes, bool replace,
                        SyncSteps* steps = nullptr);
// The same from the index of the browser's nodes (adapter::Index).
Result<SyncOutput> Sync(const Config& cfg, const Context& ctx, const client::Device* device,
                        const std::optional<TreeState>& last, const adapter::Mapping& mapping,
                        const adapter::Browser& index, bool confirm_deletes, bool replace, SyncSteps* steps = nullptr);

// Whether the server holds nothing new for the "bookmarks" collection after `last`: the same
// membership log and no head after its base (CollectionBase::Unchanged). Nothing is committed.
Result<bool> Unchanged(const Config& cfg, const Context& ctx, const client::Device& device, const TreeState& last);

// Bookmarks of the base that the local tree lacks while the remote tree still has them.
int64_t DeletedBookmarks(const tree::Tree& base, const tree::Tree& local, const tree::Tree& remote);
// Whether deleting `count` of `total` bookmarks needs the user's word.
bool UploadGuard(int64_t count, int64_t total);
// Bookmarks in a tree.
int64_t CountBookmarks(const tree::Tree& t);

struct DevicesOutput {
  std::vector<DeviceInfo> Devices;
  TreeState State;  // the "meta" collection's state after the step
};

// Publishes this device's name in the "meta" collection (an empty name never clears one) and
// lists the account's member devices, sorted by name and identifier.
Result<DevicesOutput> Devices(const Config& cfg, const Context& ctx, const client::Device& device,
                              std::string_view name, const std::optional<TreeState>& meta);

// The URL of a device's name node in the "meta" collection.
inline constexpr std::string_view kDeviceURL = "vantrel:device";
inline constexpr std::string_view kUnnamedDevice = "Unnamed device";

}  // namespace vn::extcore
