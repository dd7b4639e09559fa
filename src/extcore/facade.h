// The browser-neutral face of the sync core towards the account server: creating an account
// from recovery text and joining one. Every operation builds a fresh account-server client
// from the Config and keeps nothing between calls.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "client/client.h"

namespace vn::extcore {

inline constexpr std::string_view kCollectionBookmarks = "bookmarks";
inline constexpr std::string_view kCollectionMeta = "meta";
inline constexpr std::string_view kCollectionVault = "vault";

// The collections of a new account or a joining device: "bookmarks", "meta".
std::vector<std::string> NewCollections();
// The "full" collection list of a device: "bookmarks", "meta", "vault".
std::vector<std::string> FullCollections();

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

}  // namespace vn::extcore
