// The data directory of the password service. Every file that holds configuration, rule state,
// item contents or secrets is sealed with AES-256-GCM under one 32-byte key and written
// atomically (temporary file, flushed, renamed, folder flushed, mode 0600). The store also
// keeps the audit log: JSON lines in audit.log with three rotated predecessors.
//
// Sealed form: "PBE1", a 12-byte random nonce, the ciphertext, the 16-byte tag. The additional
// data is "PBE1" followed by a label naming the content's purpose ("config", "state",
// "backup", "text", "file:<name>", "ext:<name>"), so sealed content moved to another place
// fails to open.
//
// One mutex serialises the writers (SaveConfig, SaveState, Backup, Erase) and the audit
// operations; sealing and encoding happen before it is taken. Loads, SaveSealed/LoadSealed and
// the text and byte sealing take no lock.
#pragma once

#include <sys/types.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/bytes.h"
#include "base/error.h"
#include "base/fs.h"
#include "base/json/json.h"
#include "base/time.h"
#include "pw/engine/state.h"
#include "pw/model/item.h"

namespace vn::pw::store {

inline const Sentinel ErrNoKey{"store opened without an encryption key"};
inline const Sentinel ErrBadSeal{"encrypted file failed authentication (wrong key or corrupted)"};

// An audit line (or a rewritten one) that would hold a line feed.
inline const Sentinel ErrAuditNewline{"audit record contains a newline"};

inline constexpr size_t kKeySize = 32;

// The user's configuration folder joined with "Vantrel/passwords": on macOS
// ~/Library/Application Support, elsewhere $XDG_CONFIG_HOME (when set; it must be absolute)
// or ~/.config.
Result<std::string> DefaultDir();

// 32 bytes from the system's random source.
Result<Bytes> NewKey();

// A filter of audit lines for AuditScan: true keeps the line.
using AuditMatch = std::function<bool(std::string_view line)>;

// Lines of an audit scan, oldest first, with the error that ended it early (if any).
struct AuditLines {
  std::vector<std::string> lines;
  Error err;
};

struct BackupResult {
  std::string name;  // the backup's file name in backups/ (empty when nothing was written)
  Error err;         // a failed backup, or a failed pruning after the backup was written
};

class Store {
 public:
  // Opens the store of dir. A key, when given, must be exactly 32 bytes; without one the store
  // can read only the plain legacy configuration. Creates no files.
  static Result<std::unique_ptr<Store>> Open(std::string dir, std::optional<ByteView> key, FileSystem& fs = RealFS());
  ~Store();
  Store(const Store&) = delete;
  Store& operator=(const Store&) = delete;

  // Settings, to be changed before the store is shared.
  int keep_backups = 50;                                        // newest backups always kept
  std::chrono::nanoseconds keep_for = std::chrono::hours(720);  // older ones beyond those go
  int64_t audit_max_bytes = 10 * 1024 * 1024;                   // audit.log rotates at this size; <= 0 never
  int audit_keep = 3;                                           // rotated audit files kept
  std::function<Time()> now;                                    // names and prunes backups

  const std::string& Dir() const { return dir_; }
  std::string Path(std::string_view name) const;
  bool HasKey() const { return has_key_; }

  // The configuration: config.enc when there is a key and the file exists, else the legacy
  // plain config.json (legacy set), else an empty one.
  Result<model::Config> LoadConfig(bool* legacy = nullptr);
  // Writes config.enc and destroys config.json.
  Error SaveConfig(const model::Config& cfg);
  // The engine state; a missing file gives a new state. ErrNoKey without a key.
  Result<engine::State> LoadState();
  Error SaveState(const engine::State& st);

  // Seals the item into backups/, then prunes old backups.
  BackupResult Backup(std::string_view rule_id, const model::Item& item);
  // The same for several items, one result each in order: every file is flushed on its own,
  // the folder once after all of them, then old backups are pruned once (a failed pruning is
  // every written item's error, as Backup reports it).
  std::vector<BackupResult> BackupGroup(std::string_view rule_id, const std::vector<const model::Item*>& items);
  // Removes a backup this store wrote (a name BackupGroup gave) that is not wanted after all.
  Error DiscardBackup(std::string_view name);
  // Names of the backup files, sorted (oldest first).
  Result<std::vector<std::string>> Backups();

  Result<std::string> SealText(std::string_view text);
  Result<std::string> OpenText(std::string_view sealed);
  Result<Bytes> SealBytes(ByteView data, std::string_view name);
  Result<Bytes> OpenBytes(ByteView sealed, std::string_view name);
  // A sealed file of the caller's, at a path relative to the directory (its folder must exist).
  Error SaveSealed(std::string_view name, ByteView data);
  Result<Bytes> LoadSealed(std::string_view name);

  // Erases every file of the store (contents overwritten with zeros first) and the extra names,
  // then the directory when it is empty. Goes on after failures and reports them all.
  Error Erase(const std::vector<std::string>& extra = {});

  // ---- audit log
  // Appends one record (any value with a JSON form) as one line.
  template <class T>
  Error Audit(const T& record) {
    auto line = json::Encode(record);
    if (!line) return line.error();
    return AuditLine(*line);
  }
  // Appends one line of JSON text (no line feed in it).
  Error AuditLine(std::string_view line);

  // While one lives, audit.log stays open for appending between lines, so a run of lines (an
  // apply's) opens it once; a rotation closes it and opens the new one. Each line is still
  // written whole with one write before its call returns. Holds may nest; the file is closed
  // when the last one ends, and whenever the store rewrites or erases the audit files.
  class AuditHold {
   public:
    explicit AuditHold(Store& s);
    ~AuditHold();
    AuditHold(const AuditHold&) = delete;
    AuditHold& operator=(const AuditHold&) = delete;

   private:
    Store& s_;
  };
  // The newest lines (at most limit when limit > 0) that match accepts, oldest first, read
  // backwards through audit.log and its predecessors within a fixed reading budget.
  AuditLines AuditScan(int limit, const AuditMatch& match = nullptr);
  // Passes every line through fn; files with a changed line are replaced (new file first, then
  // the old content overwritten with zeros). A result holding a line feed is refused.
  Error RewriteAudit(const std::function<std::string(std::string_view line)>& fn);
  // The file of a rotation index: audit.log for 0, audit.log.<i> otherwise.
  std::string AuditPath(int index) const;

  // Reading budget of one scan and the size of the blocks it reads.
  static constexpr int64_t kAuditScanBudget = 8 * 1024 * 1024;
  static constexpr int64_t kAuditBlock = 256 * 1024;

  // The sealing primitives, exposed for tests of the format.
  Result<Bytes> Seal(ByteView data, std::string_view label);
  Result<Bytes> Unseal(ByteView sealed, std::string_view label);

 private:
  Store(std::string dir, FileSystem& fs) : dir_(std::move(dir)), fs_(fs) {}
  Error WriteAtomic(const std::string& path, ByteView data);
  Error EnsureDirs();
  Error Prune();
  // Whether listing_ still shows the backups folder (nothing else changed it since); drops
  // it when not.
  bool ListingCurrent();
  Error RotateAudit();
  // Closes the audit file held open (its close error, if any, is dropped: every line was
  // written whole before).
  void CloseAudit();
  // Reads one audit file backwards; false when the scan must end.
  bool ScanBack(int index, int64_t& budget, const std::function<bool(std::string_view)>& collect, Error& err);
  Time Now() const;

  std::string dir_;
  FileSystem& fs_;
  bool has_key_ = false;
  std::array<uint8_t, kKeySize> key_{};
  std::mutex mu_;
  // The backup names as the last prune left them, sorted, and the folder as it was then: while
  // nothing else changes the folder, the next prune goes on from this listing instead of
  // listing and sorting the whole folder after every backup.
  std::optional<std::vector<std::string>> listing_;
  FileInfo listed_at_;
  // audit.log while it is held open (AuditHold), and its size: every append goes through here
  // under mu_, and rotations, rewrites and erasing close it first.
  std::unique_ptr<WritableFile> audit_file_;
  int64_t audit_size_ = 0;
  int audit_holds_ = 0;
};

// Accepts audit lines whose JSON member "rule" equals rule_id exactly.
AuditMatch AuditRuleMatch(std::string rule_id);

// The backup file name of a time and rule id (exposed for tests).
std::string BackupName(Time t, std::string_view rule_id);

}  // namespace vn::pw::store
