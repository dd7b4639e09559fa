/*
 * Creates accounts, adds devices to them and reads their membership log. LogSeen fetches the
 * entries, and replaying them here yields the State that the other calls build on. New device
 * entries are made from that State with the root signer, which is derived from the recovery
 * secret, and then sent to the server. CreateAccount starts a log together with its first device,
 * while Join extends an existing one, rotating the epoch keys first when needed.
 */
#include <algorithm>
#include <chrono>

#include "api/api.h"
#include "client/client.h"
#include "client/pow.h"

namespace vn::client {

std::string Device::ID() const { return Keys.Signer().ID; }

// Works on a copy, so base keeps its own account and signer.
Client Device::ClientFor(const Client& base) const {
  Client c = base;
  c.Account = Account;
  c.Signer = Keys.Signer();
  return c;
}

Client Client::As(std::string_view account, const member::Signer& signer) const {
  Client c = *this;
  c.Account = std::string(account);
  c.Signer = signer;
  return c;
}

Error Client::Append(const Context& ctx, const member::Entry& entry) const {
  api::AppendLog body{entry};
  return Post(ctx, "/v1/log/append", body, static_cast<std::nullptr_t*>(nullptr), false);
}

Result<Time> ParseHourStamp(std::string_view s) {
  // 2026-10-21T09Z
  if (s.size() != 14 || s[4] != '-' || s[7] != '-' || s[10] != 'T' || s[13] != 'Z') return Unexpected(ErrBadTime);
  auto num = [&](size_t at, size_t len, int& out) {
    out = 0;
    for (size_t i = at; i < at + len; i++) {
      if (s[i] < '0' || s[i] > '9') return false;
      out = out * 10 + (s[i] - '0');
    }
    return true;
  };
  int y, m, d, h;
  if (!num(0, 4, y) || !num(5, 2, m) || !num(8, 2, d) || !num(11, 2, h) || h > 23) return Unexpected(ErrBadTime);
  std::chrono::year_month_day ymd{std::chrono::year(y), std::chrono::month(static_cast<unsigned>(m)),
                                  std::chrono::day(static_cast<unsigned>(d))};
  // Rejects dates such as 2026-02-30 before the conversion. The hour is checked apart because ymd
  // does not cover it.
  if (!ymd.ok()) return Unexpected(ErrBadTime);
  int64_t days = std::chrono::sys_days(ymd).time_since_epoch().count();
  // 2026-10-21T09Z becomes that day's midnight plus 32400 s.
  return Time::FromUnix(days * 86400 + int64_t{h} * 3600);
}

Result<LogRead> Client::LogSeen(const Context& ctx) const {
  api::LogResponse resp;
  VN_CHECK(Post(ctx, "/v1/log", json::Value::Object(), &resp, true));
  VN_TRY(member::State state, member::Replay(resp.Entries));
  // A log can replay without error and still belong to another account, so the ID is compared with
  // the one asked for.
  if (state.AccountID != Account) return Unexpected(Errorf("client: server returned another account's log"));
  LogRead out;
  out.State = std::move(state);
  out.Entries = std::move(resp.Entries);
  for (const auto& [device, stamp] : resp.Seen) {
    // A stamp that does not parse is skipped: that device just has no time, and the read does not
    // fail.
    if (auto t = ParseHourStamp(stamp)) out.Seen.emplace(device, *t);
  }
  return out;
}

Result<LogRead> Client::Log(const Context& ctx) const {
  VN_TRY(LogRead out, LogSeen(ctx));
  out.Seen.clear();
  return out;
}

Result<DeviceList> Client::DevicesSeen(const Context& ctx) const {
  VN_TRY(LogRead log, LogSeen(ctx));
  DeviceList out;
  for (const auto& [id, d] : log.State.Members) out.Devices.emplace(id, d.Collections);
  out.Seen = std::move(log.Seen);
  return out;
}

Result<std::map<std::string, std::vector<std::string>>> Client::Devices(const Context& ctx) const {
  VN_TRY(DeviceList out, DevicesSeen(ctx));
  // Without the move the map would be copied, as a member of a local is not moved implicitly.
  return std::move(out.Devices);
}

Result<Device> Client::CreateAccount(const Context& ctx, std::span<const std::string> collections, int pow_bits,
                                     const keys::RecoverySecret& secret) const {
  int64_t t = TimeNow().Unix();
  VN_TRY(auto genesis, member::NewAccount(collections, t, secret));
  auto& [init, epoch_keys] = genesis;
  // The state after the genesis entry is needed to make the first device's entry, so the one-entry
  // log is replayed locally.
  std::vector<member::Entry> first_log{init};
  VN_TRY(member::State state, member::Replay(first_log));
  VN_TRY(member::DeviceKeys dk, member::NewDeviceKeys());
  keys::MasterKey master = secret.MasterKey();
  member::Signer root = member::RootSigner(master);
  member::Device record = dk.Public(state.AccountID, {collections.begin(), collections.end()});
  VN_TRY(member::Entry first, state.AddDevice(root, record, epoch_keys, TimeNow().Unix()));
  VN_TRY(uint64_t nonce, SolvePoW(ctx, state.AccountID, pow_bits));
  // Both entries travel in one request, made after the proof of work is solved.
  api::CreateAccount body{init, first, nonce};
  VN_CHECK(Post(ctx, "/v1/account", body, static_cast<std::nullptr_t*>(nullptr), false));
  return Device{state.AccountID, std::move(dk), member::SortedUnique(collections)};
}

Result<Device> Client::Join(const Context& ctx, std::span<const std::string> collections,
                            const keys::RecoverySecret& secret) const {
  keys::MasterKey master = secret.MasterKey();
  member::Signer root = member::RootSigner(master);
  // The account follows from the secret alone, so no ID has to be passed in.
  std::string account = keys::AccountID(keys::PublicHalf(root.Key));
  Client rc = As(account, root);
  VN_TRY(LogRead log, rc.Log(ctx));
  VN_TRY(auto recovery, member::RecoveryKey(master));
  VN_TRY(member::EpochKeys epoch_keys, log.State.Unwrap(member::kRecoveryRecipient, recovery));

  std::vector<std::string> missing;
  for (const auto& c : collections) {
    // binary_search relies on State.Collections being sorted. The second test keeps repeats out:
    // {a, b, b} against {a} leaves {b}.
    if (!std::binary_search(log.State.Collections.begin(), log.State.Collections.end(), c) &&
        std::find(missing.begin(), missing.end(), c) == missing.end()) {
      missing.push_back(c);
    }
  }
  if (log.State.NeedsRotation || log.State.RootLock || !missing.empty()) {
    VN_TRY(epoch_keys, rc.Rotate(ctx, root, epoch_keys, missing, nullptr));
    // The rotation changed the log, so it is read again; AddDevice must build on the state after
    // it.
    VN_TRY(log, rc.Log(ctx));
  }

  VN_TRY(member::DeviceKeys dk, member::NewDeviceKeys());
  member::Device record = dk.Public(account, {collections.begin(), collections.end()});
  VN_TRY(member::Entry entry, log.State.AddDevice(root, record, epoch_keys, TimeNow().Unix()));
  VN_CHECK(rc.Append(ctx, entry));
  return Device{account, std::move(dk), member::SortedUnique(collections)};
}

Result<Device> Client::JoinAs(const Context& ctx, std::string_view account, std::span<const std::string> collections,
                              const keys::RecoverySecret& secret) const {
  member::Signer root = member::RootSigner(secret.MasterKey());
  // Checked before Join makes its first request, so a secret of another account changes nothing on
  // the server.
  if (keys::AccountID(keys::PublicHalf(root.Key)) != account) return Unexpected(ErrWrongAccount);
  auto sorted = member::SortedUnique(collections);
  return Join(ctx, sorted, secret);
}

}  // namespace vn::client
