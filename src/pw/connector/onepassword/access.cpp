/*
 * Holds what a 1Password client needs apart from its transport: errors that carry a kind, the
 * opening configuration, a sequential batch fetch and the search for the desktop app. Opening a
 * client is passed on to the bridge, which calls back into ClientOptions for its configuration and
 * into CollectItems to turn a raw answer into items. Nothing here keeps state between calls.
 */
#include "pw/connector/onepassword/access.h"

#include <cstdlib>

#include "base/fs.h"
#include "pw/connector/onepassword/bridge.h"

namespace vn::pw::onepassword {
namespace {

// An SDK failure of a known kind: the SDK's message, answering to the kind's sentinel.
class KindError final : public ErrorNode {
 public:
  KindError(const Sentinel& kind, std::string message) : kind_(&kind), message_(std::move(message)) {}
  std::string Message() const override { return message_; }
  // Compares addresses, not texts, so an error answers only to the very Sentinel object it was
  // made with. That object must outlive the error, since only a pointer is kept.
  bool Matches(const Sentinel& target) const override { return &target == kind_; }

 private:
  const Sentinel* kind_;
  std::string message_;
};

}  // namespace

Error SDKError(const Sentinel& kind, std::string message) { return MakeError<KindError>(kind, std::move(message)); }

sdk::ClientConfiguration ClientOptions(std::string_view auth, std::string_view account, std::string_view token) {
  sdk::ClientConfiguration c;
  c.integration_name = std::string(kIntegrationName);
  c.integration_version = std::string(kIntegrationVersion);
  if (auth == "desktop") {
    c.desktop = sdk::DesktopAuth{std::string(account)};
  } else if (auth == "service-account") {
    c.token = std::string(token);
  }
  return c;
}

Result<std::shared_ptr<API>> NewSDKClient(const Context& ctx, std::string_view auth, std::string_view account,
                                          std::string_view token) {
  return NewBridgeClient(ctx, BridgeOptions{}, auth, account, token);
}

// With no batches it succeeds without calling the receiver. Bridge falls back to this loop when it
// can't start a reader thread, releasing its lock first because GetItems takes it again.
Error API::GetItemBatches(const Context& ctx, std::string_view vault, std::span<const std::vector<std::string>> batches,
                          BatchReceiver& to) {
  for (const std::vector<std::string>& ids : batches) {
    to.Sending();
    Result<std::vector<sdk::Item>> items = GetItems(ctx, vault, ids);
    if (!items) return std::move(items.error());
    if (Error err = to.Take(std::move(*items))) return err;
  }
  return {};
}

Result<std::vector<sdk::Item>> CollectItems(sdk::ItemsGetAllResponse response) {
  std::vector<sdk::Item> items;
  items.reserve(response.individual_responses.size());
  for (sdk::ItemResponse& r : response.individual_responses) {
    if (r.content) {
      items.push_back(std::move(*r.content));
    } else if (!r.error || r.error->type != sdk::kErrorItemNotFound) {
      return Unexpected(ErrItemInternal);
    }
  }
  return items;
}

std::vector<std::string> DesktopAppCandidates(Platform platform, const std::optional<std::string>& home) {
  static constexpr std::string_view kBundleLib = "1Password.app/Contents/Frameworks/libop_sdk_ipc_client.dylib";
  if (platform == Platform::Linux) {
    return {"/usr/bin/1password/libop_sdk_ipc_client.so", "/opt/1Password/libop_sdk_ipc_client.so",
            "/snap/bin/1password/libop_sdk_ipc_client.so"};
  }
  std::vector<std::string> c{"/Applications/" + std::string(kBundleLib)};
  if (home) c.push_back(*home + "/Applications/" + std::string(kBundleLib));
  return c;
}

bool DesktopAppInstalled(const std::vector<std::string>& candidates) {
  for (const std::string& path : candidates) {
    if (RealFS().Stat(path)) return true;
  }
  return false;
}

bool DesktopAppInstalled() {
  const char* home = std::getenv("HOME");
  std::optional<std::string> h;
  // An empty HOME counts as unknown; otherwise the system's /Applications path would be listed
  // twice.
  if (home && *home) h = home;
  return DesktopAppInstalled(DesktopAppCandidates(kThisPlatform, h));
}

}  // namespace vn::pw::onepassword
