// The state file "state.json" in the state folder: a public part readable at any time and a
// secret part sealed with a key that only the device identity gives. The same key seals the
// backup copies of Safari's bookmarks file in the folder's "backups" subfolder.
//
// Sealed bytes: 0x01, a fresh 12-byte nonce, then the AES-256-GCM ciphertext with its 16-byte
// tag. The additional data is a label, one zero byte and the account ID.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "base/bytes.h"
#include "base/error.h"
#include "base/fs.h"
#include "base/json/json.h"
#include "base/random.h"
#include "base/time.h"
#include "cmd/vn-mac/log.h"
#include "keys/keys.h"

namespace vn::mac {

inline const Sentinel ErrStateOpen{"state: can't open sealed state with this device"};
inline const Sentinel ErrNoDeviceKey{"state: no device key"};
inline const Sentinel ErrBackupLocked{"backup: locked"};
// A save would have put an empty secret part in place of the sealed one held.
inline const Sentinel ErrEmptySecret{"state: refusing to replace the sealed state with an empty one"};

inline constexpr std::string_view kStateLabel = "vantrel/mac/state/v1";
inline constexpr std::string_view kBackupLabel = "vantrel/mac/backup/v1";
inline constexpr uint8_t kSealVersion = 0x01;
// Version, nonce and tag: the shortest sealed value there is.
inline constexpr size_t kMinSealed = 1 + 12 + 16;

inline constexpr std::string_view kStateFileName = "state.json";
inline constexpr std::string_view kSettledFileName = "settled.json";
inline constexpr std::string_view kBackupDirName = "backups";

// A separator kept outside Safari's file.
struct StateSeparator {
  std::string ID;
  std::string ParentID;
  int64_t Index = 0;
  bool operator==(const StateSeparator&) const = default;
  static constexpr auto kJsonFields =
      std::make_tuple(json::Field("id", &StateSeparator::ID), json::Field("parentId", &StateSeparator::ParentID),
                      json::Field("index", &StateSeparator::Index));
};

// What a sync that changed nothing anywhere stood on, kept so that a later run of the program
// can give its answer again without mapping, merging or planning: Safari's file as that sync
// read it (identity, and its SHA-256 under a key of the state key), the answer, the bookmarks
// collection's head (its state without the base document and the epoch keys) and a tag under
// that key over all of them and the record's secret part: a record changed in any part the
// sync reads, or a mark made under another key, no longer matches. Nothing of it is secret, so
// it lives in the public part and a new mark does not seal the secret part again.
struct SettledMark {
  int64_t FileTime = 0;  // modification time, nanoseconds since the Unix epoch
  int64_t FileSize = 0;
  uint64_t FileInode = 0;
  Bytes FileTag;
  json::Raw Answer;
  json::Raw Head;
  Bytes Tag;

  bool operator==(const SettledMark&) const = default;
  static constexpr auto kJsonFields =
      std::make_tuple(json::Field("fileTime", &SettledMark::FileTime), json::Field("fileSize", &SettledMark::FileSize),
                      json::Field("fileInode", &SettledMark::FileInode), json::Field("fileTag", &SettledMark::FileTag),
                      json::Field("answer", &SettledMark::Answer), json::Field("head", &SettledMark::Head),
                      json::Field("tag", &SettledMark::Tag));
};

// The secret part. Records owned by the sync itself are kept as their JSON text.
struct SecretState {
  std::string Name;
  bool NamePublished = false;
  json::Raw Bookmarks;  // the bookmarks collection's sync state
  std::map<std::string, std::string> Mapping;
  std::vector<StateSeparator> Separators;
  json::Raw Meta;  // the meta collection's sync state
  bool PendingReplace = false;
  json::Raw Pending;  // a batched write of Safari's file in progress
  std::string RetireDevice;
  bool RetireStored = false;
  bool PasswordsOff = false;

  bool operator==(const SecretState&) const = default;
  static constexpr unsigned O = json::kOmitEmpty;
  static constexpr auto kJsonFields = std::make_tuple(
      json::Field("name", &SecretState::Name, O), json::Field("namePublished", &SecretState::NamePublished, O),
      json::Field("bookmarks", &SecretState::Bookmarks, O), json::Field("mapping", &SecretState::Mapping, O),
      json::Field("separators", &SecretState::Separators, O), json::Field("meta", &SecretState::Meta, O),
      json::Field("pendingReplace", &SecretState::PendingReplace, O), json::Field("pending", &SecretState::Pending, O),
      json::Field("retireDevice", &SecretState::RetireDevice, O),
      json::Field("retireStored", &SecretState::RetireStored, O),
      json::Field("passwordsOff", &SecretState::PasswordsOff, O));
};

// Whether two secret parts are equal in every member but the mapping.
bool SameBesideMapping(const SecretState& a, const SecretState& b);

// The state record: the public members and the secret part.
struct State {
  std::string Account;
  std::string SafariPath;
  bool SafariOff = false;
  Time LastSync;
  json::Raw LastResult;  // the answer of the last sync
  std::optional<SettledMark> Settled;
  SecretState Secret;

  bool operator==(const State&) const = default;
};

// The file's JSON form.
struct StateFile {
  std::string Account;
  std::string SafariPath;
  bool SafariOff = false;
  Time LastSync;
  json::Raw LastResult;
  std::optional<SettledMark> Settled;
  Bytes Sealed;

  static constexpr unsigned O = json::kOmitEmpty;
  static constexpr auto kJsonFields = std::make_tuple(
      json::Field("account", &StateFile::Account, O), json::Field("safariPath", &StateFile::SafariPath, O),
      json::Field("safariOff", &StateFile::SafariOff, O), json::Field("lastSync", &StateFile::LastSync, O),
      json::Field("lastResult", &StateFile::LastResult, O), json::Field("settled", &StateFile::Settled, O),
      json::Field("sealed", &StateFile::Sealed, O));
};

// What a sync that changed nothing saves instead of the whole state file: the public members
// such a sync changes, in a small file beside the state file. It names the state file it
// amends by that file's digest (StateStore::FileDigest), so once the state file is written
// again it no longer counts, and a tag under a key of the state key binds it to that state and
// device. A file of another version, of another state file or whose tag fails is ignored.
inline constexpr int64_t kSettledFileVersion = 1;
struct SettledFile {
  int64_t Version = 0;
  Bytes StateDigest;  // the digest of the state file it amends
  Time LastSync;
  json::Raw LastResult;
  std::optional<SettledMark> Settled;
  Bytes Tag;

  static constexpr unsigned O = json::kOmitEmpty;
  static constexpr auto kJsonFields = std::make_tuple(
      json::Field("version", &SettledFile::Version), json::Field("state", &SettledFile::StateDigest),
      json::Field("lastSync", &SettledFile::LastSync, O), json::Field("lastResult", &SettledFile::LastResult, O),
      json::Field("settled", &SettledFile::Settled, O), json::Field("tag", &SettledFile::Tag));
};

using StateKey = std::array<uint8_t, 32>;
using Digest = std::array<uint8_t, 32>;

// HKDF-SHA256 of the signing key's seed, no salt, info = the state label, a zero byte and the
// account.
StateKey DeriveStateKey(const keys::PrivateKey& sign, std::string_view account);

// Seals and opens bytes under a label and an account. Opening fails with ErrStateOpen when the
// value is too short, of another version, or fails authentication.
Bytes SealBytes(const StateKey& key, std::string_view label, std::string_view account, ByteView plaintext,
                RandomSource& random);
Result<Bytes> OpenBytes(const StateKey& key, std::string_view label, std::string_view account, ByteView sealed);

// The secret part sealed as JSON, and back ("state: ..." around a decoding failure).
Result<Bytes> Seal(const StateKey& key, std::string_view account, const SecretState& secret, RandomSource& random);
Result<SecretState> Unseal(const StateKey& key, std::string_view account, ByteView sealed);

// Keeps the current state record, the sealed secret part as last read or written, and the key
// while one is held; loads, opens and saves the file.
class StateStore {
 public:
  StateStore(FileSystem& fs, std::string dir, const Logger& log, RandomSource& random = SystemRandom());
  ~StateStore();

  const std::string& dir() const { return dir_; }
  std::string StatePath() const;
  std::string SettledPath() const;
  std::string BackupDir() const;

  // Reads the file at start: a missing file is a fresh state; a file that is not JSON is
  // logged and replaced at the next save; other read failures are returned.
  Error Load();
  // The sealed part as last read or written, opened with the key (empty when there is none or
  // it does not open; the latter is logged).
  SecretState Opened(const StateKey& key) const;
  // Replaces the secret part of the current record with Opened(key).
  void Open(const StateKey& key);

  // Seals (with the key, or keeps the sealed bytes as they are while no key is held) and
  // writes the record; only then does it become the current one. An empty secret part never
  // replaces sealed bytes that hold (or may hold) a non-empty one: ErrEmptySecret. Sealed bytes
  // that did not open with the key may be replaced; forgetting the account drops them first.
  Error Save(const State& record);
  // The same for a record made to be saved (it is moved into place), except that while its
  // account and secret part are those of the current record the sealed bytes held are written
  // again rather than sealed afresh (they open to that very secret part).
  Error SaveRecord(State record);
  // The same for a record whose mapping is the current record's: it leaves its own empty (it is
  // not read), and the current one is lent to it for the seal and the write and stays the
  // current one, neither copied nor compared. A failed save leaves it in place.
  Error SaveRecordKeepingMapping(State record);
  // The same for a record whose account is the current record's and whose secret part is the
  // one Opened gave for the key held now, unchanged: the sealed bytes held open to it under
  // that key, so they are written again rather than sealed afresh. Without such an opening it
  // is sealed as Save does.
  Error SaveReopened(State record);
  // Saves the current record with the public members of `record` (its secret part is not
  // read: the current one stays). When only the members a sync changes differ (the time, the
  // answer and the settled mark) and the state file holds the current record under the key
  // held, they go into the settled file alone; otherwise the state file is written, its sealed
  // bytes written again while they are sealed under the key held, else sealed as Save does.
  Error SavePublic(State record);
  const State& Current() const { return st_; }
  // Counts the changes of the current record, the key and the sealed bytes: equal numbers mean
  // nothing of them changed in between.
  uint64_t Generation() const { return generation_; }
  // The current record made the current one without saving (the caller saves later).
  void SetCurrent(State record) {
    st_ = std::move(record);
    sealed_by_key_ = false;
    generation_++;
  }
  State Copy() const { return st_; }
  // The public members of the current record, with an empty secret part.
  State PublicCopy() const;
  // A copy of the current record without the bookmarks collection state and the mapping (both
  // empty in it), for a record that is to get new ones: the two largest members are not copied
  // only to be replaced.
  State CopyForNewBookmarks() const;

  // Holds a key (the one held already: nothing changes).
  void SetKey(const StateKey& key);
  bool HasKey() const { return key_.has_value(); }
  const std::optional<StateKey>& Key() const { return key_; }
  // Checks the settled file the current record took its sync members from at Load against
  // the key of this device; one whose tag fails is ignored from here on (the record gets the
  // state file's own members back, which is logged). Nothing to check: nothing happens.
  void CheckSettled(const StateKey& key);
  // Whether the current record's sync members are as the state file and the key held make
  // them: read from the state file, saved by this program, or from a settled file whose tag
  // held under the key held.
  bool SettledChecked() const { return !from_settled_ || settled_checked_; }
  // The digest of the state file as last read or written (zero when there is none): of its
  // public members as encoded, and of its sealed bytes' version, nonce and tag.
  const Digest& FileDigest() const { return file_digest_; }

  // Forgets the key; the sealed bytes stay, so that a later unlock opens them again.
  void ClearKey();
  // Forgets the key and the sealed bytes.
  void DropSecrets();
  const Bytes& Sealed() const { return sealed_; }

  // The sealed form of a backup of Safari's file (ErrBackupLocked without a key).
  Result<std::string> SealBackup(std::string_view bytes);
  // Seals every plain backup ("Bookmarks-*.plist") in the backups folder and wipes the plain
  // copy; failures are logged and leave the plain copy.
  void SealOldBackups();

  // Whether a file can be made in the state folder now (made and removed at once).
  Error CheckWritable();

  // Wipes the temporary files a killed run of this program left in the state folder and its
  // backups folder (".state-<number>.json" and ".probe", the sealed backups' ".tmp-" files);
  // nothing else. Failures are logged.
  void RemoveStaleTemporaries();

 private:
  // The sealed bytes for a record (ErrEmptySecret as Save says).
  Result<Bytes> SealFor(const State& record);
  // Writes the file for a record with these sealed bytes; changes nothing held (the bytes are
  // as they were when it returns) but what tells which state file is on disk.
  Error Write(const State& record, Bytes& sealed);
  // Whether the sealed bytes held open under the key held for the record's account: they then
  // serve a record whose secret part is the current one.
  bool HeldBytesServe(const State& record) const;
  // Writes the file for a record: with the sealed bytes held when `reuse` (HeldBytesServe, and
  // the secret part is the current one), else sealed afresh, the new bytes then held. Changes
  // nothing of the current record.
  Error SealAndWrite(const State& record, bool reuse);
  // Makes a saved record the current one.
  void Commit(State record);
  // Replaces a file of the state folder with `text` (or what `write` writes): a temporary file
  // written, flushed and renamed over it, then the folder flushed.
  Error Replace(const std::string& path, std::string_view text, std::function<Error(WritableFile&)> write = nullptr);
  // Writes the settled file for the current record with these sync members.
  Error WriteSettled(const State& record);
  // The settled file's tag, under a key of the state key.
  Bytes SettledTag(const StateKey& key, const SettledFile& file) const;
  // Forgets (and wipes) the key the sealed bytes held last opened with.
  void ForgetOpening() const;

  FileSystem& fs_;
  std::string dir_;
  const Logger& log_;
  RandomSource& random_;
  State st_;
  Bytes sealed_;
  // Whether sealed_ holds a non-empty secret part; none while that is unknown (not yet opened).
  mutable std::optional<bool> sealed_holds_;
  // Whether sealed_ was sealed by the last save under the key held now (and so opens to the
  // current record's secret part).
  bool sealed_by_key_ = false;
  // The key the sealed bytes held last opened with (Opened), while they are the same bytes.
  mutable std::optional<StateKey> opened_with_;
  uint64_t generation_ = 0;
  std::optional<StateKey> key_;
  // The state file on disk: whether there is one we read or wrote, and its digest.
  bool file_present_ = false;
  Digest file_digest_{};
  // While the current record's sync members come from the settled file (read at Load, or
  // saved there since): the state file's own, and whether the settled file's tag held.
  struct SyncMembers {
    Time LastSync;
    json::Raw LastResult;
    std::optional<SettledMark> Settled;
  };
  std::optional<SyncMembers> from_settled_;
  std::optional<SettledFile> settled_file_;  // the settled file they come from
  bool settled_checked_ = false;
  bool settled_on_disk_ = false;  // a settled file may be there (to remove once it is stale)
};

}  // namespace vn::mac
