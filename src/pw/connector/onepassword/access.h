// Access to 1Password through its client SDK. The connector never calls the SDK itself: it
// calls the six operations of API on a client that a ClientFactory opened, so anything that
// answers those operations can stand in for the SDK.
//
// The SDK is 1Password's JavaScript package; NewSDKClient reaches it through a bridge process of
// ours (bridge.h). Where Node or the bridge is missing, opening a client fails with
// ErrSDKMissing (a plain failure, shown to the user as "1password: connect failed: ...").
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "pw/connector/onepassword/sdk.h"

namespace vn {
class Context;
}

namespace vn::pw::onepassword {

// A batch fetch in which 1Password failed one item for a reason other than its absence.
inline const Sentinel ErrItemInternal{"1Password reported an internal error for an item"};
// Opening a client where the SDK (Node, the bridge or the SDK's package) is missing.
inline const Sentinel ErrSDKMissing{"1Password's client SDK isn't available on this system"};

// The SDK's own kinds of failure that the connector tells apart before looking at texts: an
// exceeded rate limit and an expired desktop-app session. Errors of these kinds carry the SDK's
// message as their text and answer to the sentinel of their kind.
inline const Sentinel ErrSDKRateLimit{"1Password SDK: rate limit exceeded"};
inline const Sentinel ErrSDKDesktopSessionExpired{"1Password SDK: desktop session expired"};
Error SDKError(const Sentinel& kind, std::string message);

// The integration this program introduces itself as.
inline constexpr std::string_view kIntegrationName = "Vantrel";
inline constexpr std::string_view kIntegrationVersion = "v0";

// Where GetItemBatches hands its work: told before each request goes out, then given each
// batch's items in the order of the batches.
class BatchReceiver {
 public:
  virtual ~BatchReceiver() = default;
  // Just before a request for a batch is sent.
  virtual void Sending() = 0;
  // The items of the next batch (as GetItems answers them). An error stops the fetch and is
  // what GetItemBatches answers.
  virtual Error Take(std::vector<sdk::Item> items) = 0;
};

// One open SDK client. Every call takes the caller's request context first and answers the
// SDK's error unchanged.
class API {
 public:
  virtual ~API() = default;
  virtual Error ArchiveItem(const Context& ctx, std::string_view vault, std::string_view id) = 0;
  virtual Result<sdk::Item> CreateItem(const Context& ctx, const sdk::ItemCreateParams& params) = 0;
  // The items of the vault with the given ids, in 1Password's order; ids 1Password no longer
  // has are left out (see CollectItems).
  virtual Result<std::vector<sdk::Item>> GetItems(const Context& ctx, std::string_view vault,
                                                  const std::vector<std::string>& ids) = 0;
  // GetItems of each batch in turn, each answer handed to `to` in the order of the batches, up to
  // the first failure, which is answered (nothing after it is handed over). A client may send
  // requests before the answers to earlier ones have come (the bridge does, a few at most); this
  // one sends each request after the answer to the one before.
  virtual Error GetItemBatches(const Context& ctx, std::string_view vault,
                               std::span<const std::vector<std::string>> batches, BatchReceiver& to);
  // The vault's active items (sdk::ActiveItemsOnly).
  virtual Result<std::vector<sdk::ItemOverview>> ListItems(const Context& ctx, std::string_view vault) = 0;
  virtual Result<std::vector<sdk::VaultOverview>> ListVaults(const Context& ctx) = 0;
  // Replaces the item of the same id and vault.
  virtual Result<sdk::Item> PutItem(const Context& ctx, const sdk::Item& item) = 0;
  // Whether this client can no longer answer (its process ended); the connector then opens a
  // new one.
  virtual bool Gone() const { return false; }
};

// Opens a client: (context, authentication "desktop" or "service-account", the desktop app's
// account, the service account's token).
using ClientFactory = std::function<Result<std::shared_ptr<API>>(const Context& ctx, std::string_view auth,
                                                                 std::string_view account, std::string_view token)>;

// What a client is opened with: the integration's name and version, then the desktop app's
// account for "desktop", the token for "service-account", nothing more for any other value.
sdk::ClientConfiguration ClientOptions(std::string_view auth, std::string_view account, std::string_view token);

// Opens an SDK client with ClientOptions through the bridge installed beside this program. The
// SDK's error comes back with its text; ErrSDKMissing when Node, the bridge or the SDK is
// missing.
Result<std::shared_ptr<API>> NewSDKClient(const Context& ctx, std::string_view auth, std::string_view account,
                                          std::string_view token);

// The items of a batch fetch's answer, in its order: entries with an item are kept, entries
// whose error type is "itemNotFound" left out, and any other entry without an item fails the
// whole answer with ErrItemInternal.
Result<std::vector<sdk::Item>> CollectItems(sdk::ItemsGetAllResponse response);

// Where the 1Password app's SDK channel library lives when the app is installed: on macOS in
// the system Applications folder, then in the one of the home folder (when home is known); on
// Linux in the places the SDK's own loader looks.
enum class Platform { MacOS, Linux };
inline constexpr Platform kThisPlatform =
#ifdef __APPLE__
    Platform::MacOS;
#else
    Platform::Linux;
#endif
std::vector<std::string> DesktopAppCandidates(Platform platform, const std::optional<std::string>& home);
// Whether any of the candidates exists (its file status can be read). Never fails.
bool DesktopAppInstalled(const std::vector<std::string>& candidates);
// DesktopAppInstalled of this system's candidates, home from $HOME.
bool DesktopAppInstalled();

}  // namespace vn::pw::onepassword
