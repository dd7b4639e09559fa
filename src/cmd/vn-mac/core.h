// The service object of vantrel-core: what the program knows between requests (where its
// state lives, how to reach the account server, the state record and, once handed over, the
// device identity) and the methods of its JSON-RPC table.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/clock.h"
#include "base/context.h"
#include "base/fs.h"
#include "base/random.h"
#include "cmd/vn-mac/identity.h"
#include "cmd/vn-mac/log.h"
#include "cmd/vn-mac/rpc.h"
#include "cmd/vn-mac/state.h"
#include "cmd/vn-mac/sync.h"
#include "extcore/facade.h"

namespace vn::mac {

// The version text of this build (also the "-version" output).
std::string VersionText();

// The answer {"ok":true} of methods that report nothing else.
Result<std::string> OkAnswer();

// The account-server settings.
using Config = extcore::Config;

// The address at the end of the set-up refusals.
inline constexpr std::string_view kSupportAddress = "support@vantrel.app";

// Where the service gets files, randomness, time and a device name; tests replace them.
struct Deps {
  FileSystem* fs = nullptr;                  // null: the real file system
  RandomSource* random = nullptr;            // null: the system's
  const Clock* clock = nullptr;              // null: the system clock
  std::function<std::string()> device_name;  // null: DefaultDeviceName
};

// The Safari part of "status".
struct SafariStatus {
  bool Off = false;
  std::string Path;
  bool Readable = false;
  bool ICloud = false;
  int64_t Bookmarks = 0;
  std::string Problem;
  std::string ICloudState;

  static constexpr auto kJsonFields =
      std::make_tuple(json::Field("off", &SafariStatus::Off, json::kOmitEmpty),
                      json::Field("path", &SafariStatus::Path), json::Field("readable", &SafariStatus::Readable),
                      json::Field("iCloud", &SafariStatus::ICloud), json::Field("bookmarks", &SafariStatus::Bookmarks),
                      json::Field("problem", &SafariStatus::Problem, json::kOmitEmpty),
                      json::Field("iCloudState", &SafariStatus::ICloudState, json::kOmitEmpty));
};

class Core final : public Service {
 public:
  // Creates the state folder (mode 0700, parents too) and reads the state file. The service
  // starts locked.
  static Result<std::unique_ptr<Core>> New(std::string dir, Config cfg, std::string default_safari, const Logger& log,
                                           Deps deps = {});

  CallResult Call(const Context& ctx, std::string_view method, std::string_view params) override;

  // Wipes what killed runs left behind: the program's own temporary files of the state, of its
  // backups and of Safari's bookmarks file (only names of its own making). Call it with the
  // state folder's lock held.
  void RemoveStaleTemporaries();

  // Safari edits written per sync while iCloud Bookmarks is active (at least 1).
  void SetBatch(int64_t n) { batch_ops_ = n < 2 ? 1 : n; }
  int64_t batch() const { return batch_ops_; }

  // Counts where the time of later "sync" requests goes (none: not counted).
  void SetPhases(SyncPhases* phases) { phases_ = phases; }

  // Frees what the last sync left to free once its answer is out (Safari's decoded file and the
  // documents it mapped and merged); the next sync frees it otherwise.
  void DropLeftovers() { leftovers_.clear(); }

  // For tests: whether a sync may give the answer of the last one that changed nothing
  // (without: every sync takes the full road).
  void SetSettledAnswers(bool on) { settled_answers_ = on; }

  // For tests.
  const State& state() const { return store_.Current(); }
  bool unlocked() const { return device_.has_value(); }
  StateStore& store() { return store_; }
  const std::string& dir() const { return dir_; }

  // The Safari folder in use and its bookmarks file.
  std::string SafariDir() const;
  std::string PlistPath() const;
  SafariStatus ReadSafariStatus() const;

 private:
  struct Settled {
    uint64_t generation = 0;
    safaribm::FileID file;               // Safari's file as the sync read it
    std::array<uint8_t, 32> file_tag{};  // and its SHA-256 under the mark key
    SyncResult result;
    extcore::TreeState head;  // the collection state the answer stood on, without base and keys
    Digest secret{};          // the digest of the secret part it stood on (SecretDigest)
  };
  using Handler = Result<std::string> (Core::*)(const Context&, std::string_view);
  Core(std::string dir, Config cfg, std::string default_safari, const Logger& log, Deps deps);

  Error Ready() const;

  Result<std::string> Version(const Context&, std::string_view);
  Result<std::string> Status(const Context&, std::string_view);
  Result<std::string> SetSafariOff(const Context&, std::string_view);
  Result<std::string> SetSafariPath(const Context&, std::string_view);
  Result<std::string> NewSecret(const Context&, std::string_view);
  Result<std::string> Unlock(const Context&, std::string_view);
  Result<std::string> Forget(const Context&, std::string_view);
  Result<std::string> Create(const Context&, std::string_view);
  Result<std::string> Join(const Context&, std::string_view);

  Result<std::string> SyncRPC(const Context&, std::string_view);
  Result<std::string> DevicesRPC(const Context&, std::string_view);
  Result<std::string> TurnOnPasswords(const Context&, std::string_view);
  Result<std::string> FinishTurnOnRPC(const Context&, std::string_view);
  Result<std::string> TurnOffPasswords(const Context&, std::string_view);

  Result<std::string> Enrol(const Context& ctx, std::string_view params, bool join);
  // One sync cycle, retried while Safari rewrites its file; saves its outcome.
  Result<SyncResult> RunSync(const Context& ctx, bool confirm_deletes);
  // Stamps, finishes and saves a sync's outcome; `settled` (when given) stands for the next
  // sync once saved. `given`: the outcome is the settled answer of the current record given
  // again (whose mark stays). `stored_mapping`: the record leaves its mapping empty, for it is
  // the store's current one.
  Result<SyncResult> Finish(const Context& ctx, const SyncResult& result, State next, std::optional<Settled> settled,
                            bool given, bool stored_mapping = false);
  // Puts the time of a sync and its answer into the record to be saved.
  Error PutAnswer(State& next, const SyncResult& result) const;
  // After a sync's record is saved: the kept state stands for its text (when kept_saved_ says
  // so), and `settled` (when given) for the next sync.
  void Saved(std::optional<Settled> settled);
  // The settled answer when it still stands: same state, same file (the same bytes, whatever
  // its stamp), nothing new on the server. `restamped`: the file was written again with those
  // bytes, and the kept answer now names its new stamp.
  std::optional<SyncResult> SettledAnswer(const Context& ctx, bool* restamped);
  // The settled answer the current record keeps (saved by an earlier run, or by this one),
  // when it matches the record; none otherwise.
  std::optional<Settled> StoredSettled() const;
  // The mark that keeps a settled answer in the record it is saved with (whose secret part's
  // digest `settled` holds).
  Result<SettledMark> MarkOf(const State& record, const Settled& settled) const;
  // One attempt: the answer and the record to save.
  Result<std::pair<SyncResult, State>> SyncOnce(const Context& ctx, bool confirm_deletes);
  // Safari edits a sync may write into this file: the batch size while iCloud Bookmarks is
  // active, else no limit.
  int64_t Limit(const safaribm::File& file) const;
  SaveTo SafariSave();
  // The stored bookmarks collection state (its JSON text) decoded: the one kept from the last
  // sync while the store still holds the record saved with it (and then no longer kept), else
  // decoded afresh.
  Result<std::optional<extcore::TreeState>> TakeBookmarks(const json::Raw& stored);
  // Keeps a decoded state for the next sync; it stands for the stored text once Finish saved
  // a record holding it (kept_saved_ set).
  void KeepBookmarks(extcore::TreeState st);
  // Where a phase's time is counted; none when nobody counts.
  std::chrono::nanoseconds* Phase(std::chrono::nanoseconds SyncPhases::*part);
  // Locks the replaced device out once the application has stored the new identity; on
  // failure the record is left for the next try.
  void FinishTurnOn(const Context& ctx, State& record);
  bool HoldsVault() const;
  // Whether a replaced device is stored and still to be locked out (FinishTurnOn's work).
  static bool RetirementDue(const SecretState& s) { return !s.RetireDevice.empty() && s.RetireStored; }
  // Removes this device from the account on the server.
  Error Leave(const Context& ctx);
  void Hold(Identity id, const StateKey& key);
  void Drop();

  std::string dir_;
  Config cfg_;
  std::string default_safari_;
  const Logger& log_;
  FileSystem& fs_;
  RandomSource& random_;
  const Clock& clock_;
  std::function<std::string()> device_name_;
  StateStore store_;
  std::optional<Identity> device_;
  int64_t batch_ops_ = 50;
  SyncPhases* phases_ = nullptr;
  // A sync that changed nothing anywhere: the state it saved (its generation), Safari's file
  // as it read it, and its answer. While the state is still that one, the file is the same
  // (identity and content) and the server has nothing new, the next sync gives the same answer
  // without mapping, merging or planning. The record keeps it too (State::Settled), so that
  // the first sync of a later run can give it as well.
  std::optional<Settled> settled_;
  bool settled_answers_ = true;
  // Large values a sync is done with, freed after its answer (DropLeftovers).
  std::vector<std::shared_ptr<void>> leftovers_;
  template <class T>
  void KeepUntilAnswered(T&& v) {
    leftovers_.push_back(std::make_shared<std::decay_t<T>>(std::forward<T>(v)));
  }
  std::optional<Settled> candidate_;  // set by a full sync that qualifies, until it is saved
  // Set by a full sync whose record leaves the store's mapping, unchanged, out of it (empty).
  bool stored_mapping_ = false;
  // The bookmarks collection's state as the last sync left it, decoded, and the generation of
  // the store's record that holds its JSON text: the next sync takes it instead of decoding the
  // stored text again while the record is still that one. kept_saved_: the record being
  // finished holds the kept state's text.
  std::optional<extcore::TreeState> kept_bookmarks_;
  std::optional<uint64_t> kept_generation_;
  bool kept_saved_ = false;
};

// Decodes a method's parameters into its record; "invalid params" when they don't fit.
template <class T>
Error DecodeParams(std::string_view params, T& out) {
  if (json::Decode(params, out)) return BadParams("invalid params");
  return Error();
}

// The key that seals this identity's state; ErrNoDeviceKey without an account or signing key.
Result<StateKey> StateKeyOf(const Identity& id);

// One row of the "devices" answer.
struct DeviceRow {
  std::string Name;
  bool ThisDevice = false;
  Time Added;     // zero: unknown
  Time LastSeen;  // zero: unknown
  bool operator==(const DeviceRow&) const = default;
  static constexpr auto kJsonFields =
      std::make_tuple(json::Field("name", &DeviceRow::Name), json::Field("thisDevice", &DeviceRow::ThisDevice),
                      json::Field("added", &DeviceRow::Added, json::kOmitEmpty),
                      json::Field("lastSeen", &DeviceRow::LastSeen, json::kOmitEmpty));
};

// The rows for the facade's device list, in its order but with this device first; `log` (when
// the membership log could be read) gives each device the time it was added.
std::vector<DeviceRow> DeviceRows(const std::vector<extcore::DeviceInfo>& devices,
                                  const std::vector<member::Entry>* log);

// The server's refusals of a set-up request in the user's terms; other errors unchanged.
Error EnrolError(const Error& err);

// s without the white space (Unicode's) around it.
std::string TrimSpace(std::string_view s);

// "Safari on " and the computer's name, its host name, or "Mac".
std::string DefaultDeviceName();
// The name for a computer name and a host name as the system reported them.
std::string DeviceNameFrom(std::string computer_name, std::string host_name);

// The path cleaned lexically: repeated slashes collapsed, "." dropped, ".." resolved against the
// element before it, no trailing slash.
std::string CleanPath(std::string_view path);

}  // namespace vn::mac
