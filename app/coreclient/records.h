// The records of what vantrel-core answers: the `result` of each method is read into one of
// them (version: VersionResult, status: CoreStatus, newSecret: NewSecret, create/join/
// turnOnPasswords: DeviceResult, unlock/forget: OKResult, setSafariPath: SafariPathResult,
// setSafariOff/turnOffPasswords: JSONValue, sync: SyncResult, devices: DevicesResult,
// finishTurnOn: FinishTurnOnResult).
//
// Reading (ReadRecord) follows one set of rules for every record:
// - member names match exactly ("iCloud", "iCloudState" with a capital C);
// - a required member must be present with its JSON type; null counts as missing, except for a
//   JSONValue member, where null is the null case;
// - an optional member may be absent or null, and is then unset; no defaults are filled in;
// - members the record does not list are ignored (`left` in the answer to `forget`);
// - integers are signed 64-bit whole numbers; booleans only true/false; texts only strings;
// - times stay the RFC 3339 text that was sent;
// - a record that cannot be read fails as a whole with the first faulty member in the order
//   listed, named with its place (json::DecodeError, e.g. "devices[3].thisDevice"); no partial
//   record comes back.
//
// Every record can be built member by member (the demo core does) and written back under the
// same keys, unset optional members left out.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <vector>

#include "base/clock.h"
#include "base/error.h"
#include "base/json/json.h"
#include "coreclient/json_value.h"

namespace vn::app {

// The state of Safari's bookmarks file (`safari` of CoreStatus).
struct SafariInfo {
  std::string path;                        // the Safari folder in use
  bool readable = false;                   // the bookmarks file could be read
  bool iCloud = false;                     // Safari syncs its bookmarks through iCloud
  int64_t bookmarks = 0;                   // bookmarks (leaves) in the file
  std::optional<std::string> problem;      // why the file was unreadable: a kind or a message
  std::optional<std::string> iCloudState;  // "off", "ok" or "busy"
  std::optional<bool> off;                 // the user switched syncing with Safari off

  friend bool operator==(const SafariInfo&, const SafariInfo&) = default;
  static constexpr auto kJsonFields =
      std::make_tuple(json::Field("path", &SafariInfo::path, json::kRequired),
                      json::Field("readable", &SafariInfo::readable, json::kRequired),
                      json::Field("iCloud", &SafariInfo::iCloud, json::kRequired),
                      json::Field("bookmarks", &SafariInfo::bookmarks, json::kRequired),
                      json::Field("problem", &SafariInfo::problem, json::kOmitEmpty),
                      json::Field("iCloudState", &SafariInfo::iCloudState, json::kOmitEmpty),
                      json::Field("off", &SafariInfo::off, json::kOmitEmpty));
};

// The answer to `sync`, and `lastResult` of CoreStatus.
struct SyncResult {
  std::string status;              // "ok", or "confirm" when deletions wait for agreement
  std::optional<int64_t> deletes;  // with "confirm": bookmarks the sync would delete
  int64_t bookmarks = 0;           // bookmarks in the synced collection
  int64_t changedSafari = 0;       // edits written to Safari's file
  int64_t changedCloud = 0;        // local changes sent to the account
  bool triggerSafari = false;      // Safari should be prompted to upload queued changes
  int64_t conflicts = 0;           // conflicts the merge resolved
  std::optional<bool> replace;     // the replacement chosen when joining is unfinished
  std::optional<int64_t> pending;  // edits left for later syncs
  std::optional<bool> waiting;     // nothing written: Safari has not passed on earlier changes

  friend bool operator==(const SyncResult&, const SyncResult&) = default;
  static constexpr auto kJsonFields =
      std::make_tuple(json::Field("status", &SyncResult::status, json::kRequired),
                      json::Field("deletes", &SyncResult::deletes, json::kOmitEmpty),
                      json::Field("bookmarks", &SyncResult::bookmarks, json::kRequired),
                      json::Field("changedSafari", &SyncResult::changedSafari, json::kRequired),
                      json::Field("changedCloud", &SyncResult::changedCloud, json::kRequired),
                      json::Field("triggerSafari", &SyncResult::triggerSafari, json::kRequired),
                      json::Field("conflicts", &SyncResult::conflicts, json::kRequired),
                      json::Field("replace", &SyncResult::replace, json::kOmitEmpty),
                      json::Field("pending", &SyncResult::pending, json::kOmitEmpty),
                      json::Field("waiting", &SyncResult::waiting, json::kOmitEmpty));
};

// The answer to `status`.
struct CoreStatus {
  bool account = false;                  // an account is set up
  bool unlocked = false;                 // the service holds this device's identity
  SafariInfo safari;                     // Safari's bookmarks file
  std::optional<std::string> lastSync;   // when the last sync finished (RFC 3339, UTC)
  std::optional<SyncResult> lastResult;  // the result of that sync
  std::optional<int64_t> pending;        // edits of an unfinished batched write
  std::optional<bool> passwords;         // this device holds the passwords collection

  friend bool operator==(const CoreStatus&, const CoreStatus&) = default;
  static constexpr auto kJsonFields =
      std::make_tuple(json::Field("account", &CoreStatus::account, json::kRequired),
                      json::Field("unlocked", &CoreStatus::unlocked, json::kRequired),
                      json::Field("safari", &CoreStatus::safari, json::kRequired),
                      json::Field("lastSync", &CoreStatus::lastSync, json::kOmitEmpty),
                      json::Field("lastResult", &CoreStatus::lastResult, json::kOmitEmpty),
                      json::Field("pending", &CoreStatus::pending, json::kOmitEmpty),
                      json::Field("passwords", &CoreStatus::passwords, json::kOmitEmpty));
};

// One device of the account (this one first, then the others).
struct Device {
  std::string name;                     // its published name ("Unnamed device" without one)
  bool thisDevice = false;              // the Mac this application runs on
  std::optional<std::string> added;     // when it joined: RFC 3339, UTC, whole seconds
  std::optional<std::string> lastSeen;  // when the server last saw it, to the hour

  // "Online now" for this device; "Online in the last hour" when lastSeen is less than two
  // hours before the clock's time (or after it); otherwise "Last online " and the relative
  // phrase in the locale ("3 hours ago"; empty locale: the user's). Nothing when lastSeen is
  // absent or not an RFC 3339 time with a zone.
  std::optional<std::string> OnlineText(const Clock& clock = SystemClock(), std::string_view locale = {}) const;

  friend bool operator==(const Device&, const Device&) = default;
  static constexpr auto kJsonFields = std::make_tuple(json::Field("name", &Device::name, json::kRequired),
                                                      json::Field("thisDevice", &Device::thisDevice, json::kRequired),
                                                      json::Field("added", &Device::added, json::kOmitEmpty),
                                                      json::Field("lastSeen", &Device::lastSeen, json::kOmitEmpty));
};

// A time `seconds` in the past in words, in the largest of year, month, week, day, hour, minute
// and second that gives an amount of at least 1 ("2 minutes ago"; below a second, "now" or "0
// seconds ago"). `named`: words such as "yesterday" where the locale has them; otherwise always
// a number. Empty locale: the user's. Nothing for a time that is not finite.
std::optional<std::string> RelativeTimePhrase(double seconds, std::string_view locale, bool named);

// The answer to `newSecret`.
struct NewSecret {
  std::vector<std::string> words;  // the 24 recovery words, in order
  std::optional<std::string> kit;  // the same secret as a recovery code ("vantrel:v1:...")

  static constexpr auto kJsonFields =
      std::make_tuple(json::Field("words", &NewSecret::words, json::kRequired | json::kEmptyNotNull),
                      json::Field("kit", &NewSecret::kit, json::kOmitEmpty));
};

// The answer to `version`.
struct VersionResult {
  std::string version;  // build number and source revision

  static constexpr auto kJsonFields = std::make_tuple(json::Field("version", &VersionResult::version, json::kRequired));
};

// The answer to `create`, `join` and `turnOnPasswords`: the device identity. `device` must be
// present; null reads as the null case.
struct DeviceResult {
  JSONValue device;

  Error ToJson(json::Writer& w) const;
  Error FromJson(const json::Value& v);
};

// The answer to `devices` (the list may be empty).
struct DevicesResult {
  std::vector<Device> devices;

  static constexpr auto kJsonFields =
      std::make_tuple(json::Field("devices", &DevicesResult::devices, json::kRequired | json::kEmptyNotNull));
};

// The answer to `setSafariPath`.
struct SafariPathResult {
  bool ok = false;        // true in every success answer
  bool readable = false;  // as in SafariInfo, for the new folder
  bool iCloud = false;

  static constexpr auto kJsonFields =
      std::make_tuple(json::Field("ok", &SafariPathResult::ok, json::kRequired),
                      json::Field("readable", &SafariPathResult::readable, json::kRequired),
                      json::Field("iCloud", &SafariPathResult::iCloud, json::kRequired));
};

// The answer to `unlock` and `forget`; `ok` confirms the shape and is not acted on.
struct OKResult {
  bool ok = false;

  static constexpr auto kJsonFields = std::make_tuple(json::Field("ok", &OKResult::ok, json::kRequired));
};

// The answer to `finishTurnOn`: `pending` while the identity that turning passwords on replaced
// has not yet been locked out of the account.
struct FinishTurnOnResult {
  bool ok = false;
  std::optional<bool> pending;

  static constexpr auto kJsonFields =
      std::make_tuple(json::Field("ok", &FinishTurnOnResult::ok, json::kRequired),
                      json::Field("pending", &FinishTurnOnResult::pending, json::kOmitEmpty));
};

// The options every answer record is read with: exact member names.
inline constexpr json::DecodeOptions kWireDecode{.case_sensitive = true};

// Reads a record from the JSON text of an answer's `result`. A JSONValue takes any JSON value;
// every other record needs an object (anything else fails with json::ErrType).
template <class R>
Result<R> ReadRecord(std::string_view json);

// The compact JSON text of a record.
template <class R>
Result<std::string> WriteRecord(const R& r) {
  return json::Encode(r);
}

namespace detail {
// Whether the text's first non-blank byte opens an object; a failure (json::ErrType, or the
// syntax error of text that is not JSON) when not.
Error ExpectObject(std::string_view json);
}  // namespace detail

template <class R>
Result<R> ReadRecord(std::string_view json) {
  if constexpr (std::is_same_v<R, JSONValue>) {
    return JSONValue::Parse(json);
  } else {
    VN_CHECK(detail::ExpectObject(json));
    return json::Decode<R>(json, kWireDecode);
  }
}

}  // namespace vn::app

template <>
struct std::hash<vn::app::Device> {
  size_t operator()(const vn::app::Device& d) const noexcept;
};
