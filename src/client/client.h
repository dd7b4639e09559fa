// The account-server client: the one transport operation `Post`, the error of a refused
// request, and the account side (creating and joining accounts, reading the membership log,
// listing devices). A Client is a plain value built by the caller and not changed afterwards.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "base/json/json.h"
#include "base/time.h"
#include "client/http.h"
#include "keys/keys.h"
#include "member/device.h"
#include "member/log.h"

namespace vn::client {

// Replies are read up to this size; a longer one is cut there and so fails to decode.
inline constexpr size_t kMaxReply = size_t{64} << 20;

inline const Sentinel ErrWrongAccount{"client: those words are for a different account"};

// A request the server refused.
class APIError final : public ErrorNode {
 public:
  APIError(int status, std::string code, std::string msg)
      : Status(status), Code(std::move(code)), Msg(std::move(msg)) {}
  std::string Message() const override;
  int Status;
  std::string Code;  // the server's machine-readable code; empty without an error record
  std::string Msg;
};

// Server codes the system reacts to.
inline constexpr std::string_view kCodeConflict = "conflict";
inline constexpr std::string_view kCodeLogChanged = "log_changed";
inline constexpr std::string_view kCodeSnapshotRequired = "snapshot_required";
inline constexpr std::string_view kCodeRotationRequired = "rotation_required";
inline constexpr std::string_view kCodeTooManyDevices = "too_many_devices";
inline constexpr std::string_view kCodeTooBig = "too_big";
inline constexpr std::string_view kCodeClockSkew = "clock_skew";
inline constexpr std::string_view kCodeNoAccount = "no_account";
inline constexpr std::string_view kCodeDeviceRemoved = "device_removed";
inline constexpr std::string_view kCodeUpgradeRequired = "upgrade_required";

// The code of an APIError anywhere in err, or empty.
std::string APICode(const Error& err);

// Whether err, at any depth, says the server couldn't be reached: a failure of the transport
// below HTTP (no connection, a broken one, TLS) or a system error of the network. An answer of
// the server, a deadline or a cancellation is none of these.
bool IsNetworkError(const Error& err);

struct Client;
struct TreeKind;
struct VaultKind;
template <class K>
class CollectionOf;

// A device's identity: its account, its keys and the collections it takes part in. Made here,
// kept by the caller (it holds private keys), never changed by this package.
struct Device {
  std::string Account;
  member::DeviceKeys Keys;
  std::vector<std::string> Collections;  // sorted, no repeats

  // The device identifier (that of its signing key).
  std::string ID() const;
  // A copy of base bound to this device: its account and signer.
  Client ClientFor(const Client& base) const;
  // Sync objects bound to this device (client/collection.h): a tree collection by name, and
  // the collection "vault".
  CollectionOf<TreeKind> Collection(const Client& base, std::string_view name) const;
  CollectionOf<VaultKind> Vault(const Client& base) const;
  // Removes device `id` from the account, reseals what it could write and, when this device
  // holds every collection, rotates the keys (client/lockout.cpp).
  Error LockOut(const Context& ctx, const Client& base, std::string_view id) const;

  static constexpr auto kJsonFields =
      std::make_tuple(json::Field("Account", &Device::Account), json::Field("Keys", &Device::Keys),
                      json::Field("Collections", &Device::Collections));
};

// The membership log as read: the replayed state, the entries as received, and the hour at
// which the server last saw each device.
struct LogRead {
  member::State State;
  std::vector<member::Entry> Entries;
  std::map<std::string, Time> Seen;
};

// Member devices with their collections, and when the server last saw them.
struct DeviceList {
  std::map<std::string, std::vector<std::string>> Devices;
  std::map<std::string, Time> Seen;
};

// Locking out a device that is neither a member nor removed.
inline const Sentinel ErrNoSuchDevice{"client: no such device in this account"};
// A rotation is due and this device does not hold every collection.
inline const Sentinel ErrKeyRotationPending{
    "client: key rotation pending; waiting for a device with access to every collection"};

// The record of `target` when its newest removal was made by `self` and no rotation has
// followed it; otherwise none.
std::optional<member::Device> ownRemoval(std::span<const member::Entry> entries, std::string_view target,
                                         std::string_view self);
// The targets of `self`'s removals of other devices since the newest rotation, in log order.
std::vector<std::string> ownRemovals(std::span<const member::Entry> entries, std::string_view self);

// A collection that is uploaded again when the keys change; the collection sync provides them.
class Resealer {
 public:
  virtual ~Resealer() = default;
  virtual void AddKey(uint32_t epoch, const std::array<uint8_t, 32>& key) = 0;
  virtual Error Prefetch(const Context& ctx, const member::State& state, std::span<const member::Entry> entries) = 0;
  virtual Error UploadSnapshot(const Context& ctx, const member::State& state) = 0;
};

struct Client {
  std::string BaseURL;               // a request goes to BaseURL followed directly by the path
  std::string Host;                  // bound into request signatures
  std::shared_ptr<HTTPClient> HTTP;  // null: the default client
  std::function<Time()> Now;         // null: the system clock
  std::string Account;
  member::Signer Signer;

  std::shared_ptr<HTTPClient> Transport() const;
  Time TimeNow() const;

  // POSTs the JSON body to path, signed or not, and reads the reply into `reply` when given.
  template <class Req, class Rep = std::nullptr_t>
  Error Post(const Context& ctx, std::string_view path, const Req& request, Rep* reply, bool sign) const;
  // The same with the body bytes as they are; the reply body is stored when wanted.
  Error PostRaw(const Context& ctx, std::string_view path, std::string_view body, std::string* reply, bool sign) const;

  // ---- accounts and devices ----

  // Creates an account with the given collections; this device is its first member.
  Result<Device> CreateAccount(const Context& ctx, std::span<const std::string> collections, int pow_bits,
                               const keys::RecoverySecret& secret) const;
  // Adds a new device to the account of the secret, first rotating when the log asks for it
  // or the account lacks a requested collection.
  Result<Device> Join(const Context& ctx, std::span<const std::string> collections,
                      const keys::RecoverySecret& secret) const;
  // Join, after checking (without asking the server) that the secret is the account's.
  Result<Device> JoinAs(const Context& ctx, std::string_view account, std::span<const std::string> collections,
                        const keys::RecoverySecret& secret) const;
  Result<LogRead> LogSeen(const Context& ctx) const;
  Result<LogRead> Log(const Context& ctx) const;
  Result<DeviceList> DevicesSeen(const Context& ctx) const;
  Result<std::map<std::string, std::vector<std::string>>> Devices(const Context& ctx) const;
  Client As(std::string_view account, const member::Signer& signer) const;
  Error Append(const Context& ctx, const member::Entry& entry) const;

  // Starts a new key epoch signed by the given signer: reads the log, prefetches every
  // collection's resealer, appends the rotation and uploads each resealer's snapshot under the
  // new keys. `keys` are the current epoch's keys; `prepared` may name ready resealers.
  // Collections in `add` get keys in the new epoch but no snapshot. Nothing is written unless
  // every current collection has a key or a prepared resealer (ErrNoEpochKey).
  Result<member::EpochKeys> Rotate(const Context& ctx, const member::Signer& signer, const member::EpochKeys& keys,
                                   std::span<const std::string> add,
                                   const std::map<std::string, Resealer*>* prepared) const;
  // Removes `target` (or resumes this signer's unfinished removal of it), reseals each of the
  // target's collections as a snapshot signed by this signer and, when `collections` (this
  // device's) are the account's, rotates. `kem` unwraps this device's current keys. Nothing
  // is written unless every key needed is at hand (ErrNoEpochKey).
  Error LockOutDevice(const Context& ctx, const xwing::PrivateKey& kem, std::span<const std::string> collections,
                std::string_view target) const;
  // A resealing collection of the document kind the name calls for, holding only the given
  // epoch key and vouching for this client's signer.
  std::unique_ptr<Resealer> MakeResealer(std::string_view collection, uint32_t epoch,
                                         const std::array<uint8_t, 32>& key) const;
};

// Hex SHA-256 of the bytes, lower case.
std::string Sha256Hex(ByteView b);

// Reads "2026-10-21T09Z" (UTC hour stamps); anything else fails.
Result<Time> ParseHourStamp(std::string_view s);

// ---- template -----------------------------------------------------------------

template <class Req, class Rep>
Error Client::Post(const Context& ctx, std::string_view path, const Req& request, Rep* reply, bool sign) const {
  auto body = json::Encode(request);
  if (!body) return body.error();
  if constexpr (std::is_same_v<Rep, std::nullptr_t>) {
    return PostRaw(ctx, path, *body, nullptr, sign);
  } else {
    if (reply == nullptr) return PostRaw(ctx, path, *body, nullptr, sign);
    std::string text;
    VN_CHECK(PostRaw(ctx, path, *body, &text, sign));
    auto decoded = json::Decode<Rep>(text);
    if (!decoded) return decoded.error();
    *reply = std::move(*decoded);
    return {};
  }
}

}  // namespace vn::client
