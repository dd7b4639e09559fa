#include "extcore/facade.h"

#include "base/crypto.h"
#include "extcore/secret.h"

namespace vn::extcore {

std::vector<std::string> NewCollections() {
  return {std::string(kCollectionBookmarks), std::string(kCollectionMeta)};
}

std::vector<std::string> FullCollections() {
  return {std::string(kCollectionBookmarks), std::string(kCollectionMeta), std::string(kCollectionVault)};
}

client::Client Config::MakeClient() const {
  client::Client c;
  c.BaseURL = BaseURL;
  c.Host = Host;
  return c;
}

namespace {

// Wipes a secret's bytes when the operation is done with them.
struct Wipe {
  keys::RecoverySecret& secret;
  ~Wipe() { crypto::SecureZero(secret.bytes.data(), secret.bytes.size()); }
};

}  // namespace

Result<client::Device> CreateAccount(const Config& cfg, const Context& ctx, std::string_view text) {
  auto secret = ParseSecret(text);
  if (!secret) return Unexpected(secret.error());
  Wipe wipe{*secret};
  auto collections = NewCollections();
  return cfg.MakeClient().CreateAccount(ctx, collections, cfg.PoWBits, *secret);
}

Result<client::Device> Join(const Config& cfg, const Context& ctx, std::string_view text) {
  auto secret = ParseSecret(text);
  if (!secret) return Unexpected(secret.error());
  Wipe wipe{*secret};
  auto collections = NewCollections();
  return cfg.MakeClient().Join(ctx, collections, *secret);
}

}  // namespace vn::extcore
