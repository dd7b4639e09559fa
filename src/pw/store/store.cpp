/*
 * Keeps the configuration, the state and item backups as sealed files in one folder. Saving
 * encodes to JSON, seals with AES-GCM under the store's key and replaces the file atomically;
 * loading reads, unseals and decodes. Each kind of content is sealed under its own label, and
 * opening it needs the same label. Encoding and sealing run before mu_ is taken; the lock covers
 * the file changes of saves, backups and erasing, and the cached backup listing. BackupGroup ends
 * by pruning old copies, working from that listing while it still matches the folder.
 */
#include "pw/store/store.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "base/clock.h"
#include "base/config_dir.h"
#include "base/crypto/crypto.h"
#include "base/crypto/secret.h"
#include "base/stamp.h"
#include "pw/store/files.h"

namespace vn::pw::store {
namespace {

constexpr std::string_view kMagic = "PBE1";
constexpr size_t kNonceSize = 12;
constexpr size_t kTagSize = 16;
// Our files are read whole; anything larger than this is not one of them.
constexpr size_t kMaxFile = size_t{1} << 30;

// The data authenticated along with the content, "PBE1config" for the label "config". A sealed
// state put in place of the configuration therefore fails to open.
Bytes Aad(std::string_view label) {
  Bytes aad(kMagic.begin(), kMagic.end());
  aad.insert(aad.end(), label.begin(), label.end());
  return aad;
}

std::string JoinPath(const std::string& dir, std::string_view name) {
  if (dir.empty()) return std::string(name);
  if (dir.back() == '/') return dir + std::string(name);
  return dir + "/" + std::string(name);
}

// Whether name stays inside the directory: not empty, not absolute, no ".." element that
// leads out.
bool IsLocal(std::string_view name) {
  if (name.empty() || name.front() == '/') return false;
  int depth = 0;
  while (!name.empty()) {
    size_t slash = name.find('/');
    std::string_view el = name.substr(0, slash);
    name = slash == std::string_view::npos ? std::string_view() : name.substr(slash + 1);
    if (el.empty() || el == ".") continue;
    if (el == "..") {
      // depth counts the folders entered so far: "a/../b" goes 1, 0, 1 and passes, "a/../../b"
      // falls to -1 and is refused.
      if (--depth < 0) return false;
    } else {
      depth++;
    }
  }
  return true;
}

}  // namespace

// ---- free functions ---------------------------------------------------------------

Result<std::string> DefaultDir() {
  VN_TRY(std::string base, VantrelFolder());
  return JoinPath(base, "passwords");
}

Result<Bytes> NewKey() {
  Bytes key(kKeySize);
  crypto::RandomBytes(key);
  return key;
}

// The stamp comes first so that sorting by name sorts by time, which Prune relies on. Each run of
// other characters in the id becomes one "_": "mail / home" gives "mail_home". A slash can't
// survive, so the name is a single path element. Different ids may give the same name; BackupGroup
// resolves that.
std::string BackupName(Time t, std::string_view rule_id) {
  std::string out = FormatStamp(t);
  out += '-';
  bool in_run = false;
  for (char c : rule_id) {
    bool safe = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
    if (safe) {
      out += c;
      in_run = false;
    } else if (!in_run) {
      out += '_';
      in_run = true;
    }
  }
  out += ".enc";
  return out;
}

// ---- Store -----------------------------------------------------------------------

Result<std::unique_ptr<Store>> Store::Open(std::string dir, std::optional<ByteView> key, FileSystem& fs) {
  std::unique_ptr<Store> s(new Store(std::move(dir), fs));
  // Without a key the store still opens: Seal and Unseal then return ErrNoKey, while LoadConfig
  // can still read the plain config.json.
  if (key) {
    if (key->size() != kKeySize) {
      return Unexpected(Errorf("store key must be %d bytes, got %d", kKeySize, key->size()));
    }
    std::copy(key->begin(), key->end(), s->key_.begin());
    s->has_key_ = true;
  }
  return s;
}

Store::~Store() { crypto::Wipe(key_); }

std::string Store::Path(std::string_view name) const { return JoinPath(dir_, name); }

Time Store::Now() const { return now ? now() : SystemClock().Now(); }

Result<Bytes> Store::Seal(ByteView data, std::string_view label) {
  if (!has_key_) return Unexpected(ErrNoKey);
  // One buffer: magic, nonce, then the content sealed in place with its tag after it.
  constexpr size_t kHead = kMagic.size() + kNonceSize;
  // 100 bytes of content give 4 + 12 + 100 + 16 = 132.
  Bytes out(kHead + data.size() + kTagSize);
  std::copy(kMagic.begin(), kMagic.end(), out.begin());
  std::span<uint8_t> nonce(out.data() + kMagic.size(), kNonceSize);
  // A fresh nonce for every call: GCM loses its protection when one key seals twice with the same
  // nonce.
  crypto::RandomBytes(nonce);
  // The test is needed because empty data may have a null pointer, which memcpy must not be given
  // even for zero bytes.
  if (!data.empty()) std::memcpy(out.data() + kHead, data.data(), data.size());
  crypto::AesGcmSealInPlace(key_, nonce, std::span<uint8_t>(out).subspan(kHead), Aad(label));
  return out;
}

Result<Bytes> Store::Unseal(ByteView sealed, std::string_view label) {
  if (!has_key_) return Unexpected(ErrNoKey);
  // Magic, nonce and tag are all there even for empty content.
  if (sealed.size() < kMagic.size() + kNonceSize + kTagSize) return Unexpected(ErrBadSeal);
  if (AsChars(sealed.first(kMagic.size())) != kMagic) return Unexpected(ErrBadSeal);
  auto nonce = sealed.subspan(kMagic.size(), kNonceSize);
  auto opened = crypto::AesGcmOpen(key_, nonce, sealed.subspan(kMagic.size() + kNonceSize), Aad(label));
  // A wrong key, a wrong label and altered bytes all end here with the same error.
  if (!opened) return Unexpected(ErrBadSeal);
  return std::move(*opened);
}

Error Store::WriteAtomic(const std::string& path, ByteView data) {
  VN_CHECK(WriteFileAtomic(fs_, path, data, 0600, /*syncDir=*/false));
  IgnoreError(fs_.SyncDir(DirName(path)), "the new content is in place; a failed folder flush is not fatal");
  return {};
}

Error Store::EnsureDirs() { return fs_.MkdirAll(Path(kBackupsFolder), 0700); }

// Tries config.enc first and turns to config.json only when there is no key or no sealed file.
// With neither file the result is a default Config. legacy becomes true only when the plain file
// was read and decoded.
Result<model::Config> Store::LoadConfig(bool* legacy) {
  if (legacy) *legacy = false;
  if (has_key_) {
    auto data = fs_.ReadFile(Path(kConfigFile), kMaxFile);
    if (data) {
      auto plain = Unseal(*data, "config");
      if (!plain) return Unexpected(Errorf("%s: %w", kConfigFile, plain.error()));
      auto cfg = json::Decode<model::Config>(AsChars(*plain));
      // Wiped before the result is looked at, so the plain text is cleared on the error path too.
      crypto::Wipe(*plain);
      if (!cfg) return Unexpected(Errorf("%s: %w", kConfigFile, cfg.error()));
      return cfg;
    }
    // Any other read error stops here; falling through could load an outdated plain configuration
    // as if it were current.
    if (!IsNotExist(data.error())) return Unexpected(data.error());
  }
  auto data = fs_.ReadFile(Path(kConfigJSON), kMaxFile);
  if (!data) {
    if (IsNotExist(data.error())) return model::Config{};
    return Unexpected(data.error());
  }
  auto cfg = json::Decode<model::Config>(AsChars(*data));
  if (!cfg) return Unexpected(Errorf("%s: %w", kConfigJSON, cfg.error()));
  if (legacy) *legacy = true;
  return cfg;
}

Error Store::SaveConfig(const model::Config& cfg) {
  VN_TRY(std::string text, json::Encode(cfg));
  auto sealed = Seal(AsBytes(text), "config");
  crypto::Wipe(text);
  if (!sealed) return sealed.error();
  std::lock_guard lock(mu_);
  VN_CHECK(EnsureDirs());
  VN_CHECK(WriteAtomic(Path(kConfigFile), *sealed));
  // Comes after the sealed write: if that fails, the function has already returned and the plain
  // file is still there.
  IgnoreError(RemoveZeroed(fs_, Path(kConfigJSON)), "the legacy file may be long gone");
  return {};
}

Result<engine::State> Store::LoadState() {
  if (!has_key_) return Unexpected(ErrNoKey);
  auto data = fs_.ReadFile(Path(kStateFile), kMaxFile);
  if (!data) {
    if (IsNotExist(data.error())) return engine::NewState();
    return Unexpected(data.error());
  }
  auto plain = Unseal(*data, "state");
  if (!plain) return Unexpected(Errorf("%s: %w", kStateFile, plain.error()));
  engine::State st = engine::NewState();
  Error err = json::Decode(AsChars(*plain), st);
  crypto::Wipe(*plain);
  if (err) return Unexpected(Errorf("%s: %w", kStateFile, err));
  // Version 1 and below load; 2 and above are refused, so that a later SaveState can't overwrite a
  // state this build doesn't know.
  if (st.version >= 2) {
    return Unexpected(Errorf("%s: written by a newer Vantrel (version %d)", kStateFile, st.version));
  }
  return st;
}

Error Store::SaveState(const engine::State& st) {
  VN_TRY(std::string text, json::Encode(st));
  auto sealed = Seal(AsBytes(text), "state");
  crypto::Wipe(text);
  if (!sealed) return sealed.error();
  std::lock_guard lock(mu_);
  VN_CHECK(EnsureDirs());
  return WriteAtomic(Path(kStateFile), *sealed);
}

BackupResult Store::Backup(std::string_view rule_id, const model::Item& item) {
  std::vector<BackupResult> one = BackupGroup(rule_id, {&item});
  return std::move(one.front());
}

// Returns one result per item, in the same order. One item's failure to encode, seal or find a
// name doesn't stop the others. All items are sealed before the lock is taken, and the files are
// then written in one batch.
std::vector<BackupResult> Store::BackupGroup(std::string_view rule_id, const std::vector<const model::Item*>& items) {
  std::vector<BackupResult> out(items.size());
  std::vector<std::optional<Bytes>> sealed(items.size());
  for (size_t i = 0; i < items.size(); i++) {
    auto text = json::Encode(*items[i]);
    if (!text) {
      out[i].err = text.error();
      continue;
    }
    auto s = Seal(AsBytes(*text), "backup");
    crypto::Wipe(*text);
    if (!s) {
      out[i].err = s.error();
      continue;
    }
    sealed[i] = std::move(*s);
  }
  if (std::none_of(sealed.begin(), sealed.end(), [](const auto& s) { return s.has_value(); })) return out;

  std::lock_guard lock(mu_);
  if (Error e = EnsureDirs()) {
    for (size_t i = 0; i < items.size(); i++)
      if (sealed[i]) out[i].err = e;
    return out;
  }
  // Has to be asked before the new files go in, since they change the folder's status that
  // ListingCurrent compares.
  bool known = ListingCurrent();
  std::vector<size_t> at;
  std::vector<std::string> names;
  std::vector<FileWrite> files;
  for (size_t i = 0; i < items.size(); i++) {
    if (!sealed[i]) continue;
    Time t = Now();
    t.offset = 0;
    std::string name;
    Error failed;
    for (;;) {
      name = BackupName(t, rule_id);
      // Taken (two backups in one nanosecond): the next nanosecond.
      if (std::find(names.begin(), names.end(), name) != names.end()) {
        t.unix_nanos++;
        continue;
      }
      // Lstat doesn't follow links, so even a dangling symbolic link counts as a taken name.
      auto st = fs_.Lstat(Path(kBackupsFolder) + "/" + name);
      if (!st) {
        if (IsNotExist(st.error())) break;
        // The name cannot be checked: never guess, never overwrite.
        failed = Errorf("backup name %s: %w", name, st.error());
        break;
      }
      t.unix_nanos++;
    }
    if (failed) {
      out[i].err = std::move(failed);
      continue;
    }
    // Maps a place in files back to its item: when item 1 of three failed to seal, at is {0, 2}
    // and written[1] belongs to item 2.
    at.push_back(i);
    names.push_back(name);
    // Only a view: sealed must keep its buffers unchanged until WriteFilesAtomic returns.
    files.push_back(FileWrite{Path(kBackupsFolder) + "/" + name, ByteView(*sealed[i])});
  }
  if (files.empty()) return out;
  // Each file is flushed before its name goes in; the folder is flushed once below.
  std::vector<Error> written = WriteFilesAtomic(fs_, files, 0600, /*syncDir=*/false);
  bool wrote = false;
  for (size_t k = 0; k < at.size(); k++) {
    BackupResult& r = out[at[k]];
    if (written[k]) {
      // After a failed write the folder's content is no longer certain, so Prune has to list it
      // afresh.
      listing_.reset();
      known = false;
      r.err = std::move(written[k]);
      continue;
    }
    wrote = true;
    r.name = std::move(names[k]);
  }
  // known implies that listing_ is set. Inserting at the upper bound keeps it sorted, as Prune
  // needs.
  if (known)
    for (const BackupResult& r : out)
      if (!r.name.empty()) listing_->insert(std::upper_bound(listing_->begin(), listing_->end(), r.name), r.name);
  if (!wrote) return out;
  IgnoreError(fs_.SyncDir(Path(kBackupsFolder)), "the new content is in place; a failed folder flush is not fatal");
  // The listing, when it was current, holds the new names; Prune goes on from it.
  if (!known) listing_.reset();
  if (Error pruned = Prune()) {
    // The copies are written, so these results carry both a name and the error.
    for (BackupResult& r : out)
      if (!r.name.empty()) r.err = pruned;
  }
  return out;
}

Error Store::DiscardBackup(std::string_view name) {
  // Only a single path element is accepted, so the removal can't reach outside the backups folder.
  if (name.empty() || name.find('/') != std::string_view::npos || name == "." || name == "..")
    return Errorf("backup name %q: not a backup", name);
  std::lock_guard lock(mu_);
  std::string n(name);
  Error err = fs_.Remove(Path(kBackupsFolder) + "/" + n);
  if (err && !IsNotExist(err)) return err;
  // The cached list may still hold the removed name. A backup that was already gone counts as
  // discarded.
  listing_.reset();
  return {};
}

// Compares the folder's status with the one Prune noted after its last change. When they differ,
// something else touched the folder and the list is dropped.
bool Store::ListingCurrent() {
  if (!listing_) return false;
  auto st = fs_.Stat(Path(kBackupsFolder));
  if (st && *st == listed_at_) return true;
  listing_.reset();
  return false;
}

Result<std::vector<std::string>> Store::Backups() {
  auto entries = fs_.ListDir(Path(kBackupsFolder));
  if (!entries) {
    if (IsNotExist(entries.error())) return std::vector<std::string>{};
    return Unexpected(entries.error());
  }
  std::vector<std::string> out;
  for (const DirEntry& e : *entries) {
    // Leaves out folders and names with another ending, which Prune therefore never touches.
    if (e.type == FileType::Directory || !e.name.ends_with(".enc")) continue;
    out.push_back(e.name);
  }
  std::sort(out.begin(), out.end());
  return out;
}

// Removes a backup only when it is both outside the last keep_backups names and older than
// keep_for. With 5 names and keep_backups 3, only the first 2 are considered; if just the first is
// past the cutoff, one file goes.
Error Store::Prune() {
  std::vector<std::string> names;
  if (listing_) {
    names = std::move(*listing_);
  } else {
    VN_TRY(names, Backups());
  }
  // Cleared before any file is removed: if a removal fails, the early return leaves no outdated
  // list behind.
  listing_.reset();
  const size_t keep = keep_backups > 0 ? static_cast<size_t>(keep_backups) : 0;
  if (names.size() > keep) {
    const int64_t cutoff = Now().unix_nanos - keep_for.count();
    const size_t considered = names.size() - keep;
    std::vector<size_t> gone;
    for (size_t i = 0; i < considered; i++) {
      const std::string& name = names[i];
      auto t = ParseStamp(std::string_view(name).substr(0, kStampSize));
      if (!t) continue;  // never pruned
      // Stamps sort as their times do: every later name is as young or has no stamp.
      if (t->unix_nanos >= cutoff) break;
      VN_CHECK(fs_.Remove(Path(kBackupsFolder) + "/" + name));
      gone.push_back(i);
    }
    // Erases from the back so that the remaining indexes stay right: with gone {0, 2}, a b c d
    // becomes a b d, then b d.
    for (size_t k = gone.size(); k-- > 0;) names.erase(names.begin() + static_cast<ptrdiff_t>(gone[k]));
  }
  // Taken after the removals, so that they don't make the new list look outdated. If it fails, the
  // list stays unset and the next Prune reads the folder.
  if (auto st = fs_.Stat(Path(kBackupsFolder))) {
    listed_at_ = *st;
    listing_ = std::move(names);
  }
  return {};
}

Result<std::string> Store::SealText(std::string_view text) {
  VN_TRY(Bytes sealed, Seal(AsBytes(text), "text"));
  return Base64Encode(sealed);
}

Result<std::string> Store::OpenText(std::string_view sealed) {
  if (!has_key_) return Unexpected(ErrNoKey);
  auto raw = Base64Decode(sealed);
  if (!raw) return Unexpected(ErrBadSeal);
  VN_TRY(Bytes plain, Unseal(*raw, "text"));
  return std::string(AsChars(plain));
}

// The "ext:" prefix keeps a caller's name apart from the store's own labels: the name "config"
// gives "ext:config".
Result<Bytes> Store::SealBytes(ByteView data, std::string_view name) { return Seal(data, "ext:" + std::string(name)); }

Result<Bytes> Store::OpenBytes(ByteView sealed, std::string_view name) {
  return Unseal(sealed, "ext:" + std::string(name));
}

Error Store::SaveSealed(std::string_view name, ByteView data) {
  // The file's name is part of the label, so a sealed file moved to another name doesn't open.
  VN_TRY(Bytes sealed, Seal(data, "file:" + std::string(name)));
  return WriteAtomic(Path(name), sealed);
}

Result<Bytes> Store::LoadSealed(std::string_view name) {
  if (!has_key_) return Unexpected(ErrNoKey);
  // A missing file is returned as the read error, not as empty content.
  VN_TRY(Bytes data, fs_.ReadFile(Path(name), kMaxFile));
  return Unseal(data, "file:" + std::string(name));
}

// Removes the store's own files and whatever extra names. The service's files and the lock are not
// in kStoreFiles, so they go only when the caller lists them. A failure doesn't stop the rest; the
// errors are returned together.
Error Store::Erase(const std::vector<std::string>& extra) {
  std::lock_guard lock(mu_);
  listing_.reset();
  CloseAudit();
  std::vector<std::string> names(kStoreFiles.begin(), kStoreFiles.end());
  if (auto entries = fs_.ListDir(dir_)) {
    // Older log parts are taken from the folder and not counted up to audit_keep, so parts left
    // from a larger setting go as well.
    for (const DirEntry& e : *entries) {
      if (e.name.starts_with(std::string(kAuditLog) + ".")) names.push_back(e.name);
    }
  }
  names.insert(names.end(), extra.begin(), extra.end());
  std::vector<Error> errs;
  for (const std::string& name : names) {
    if (!IsLocal(name)) {
      errs.push_back(Errorf("erase: %q is not inside the store", name));
      continue;
    }
    if (Error e = RemoveTreeZeroed(fs_, Path(name))) errs.push_back(Errorf("erase %s: %w", name, e));
  }
  IgnoreError(fs_.RemoveDir(dir_), "only when empty; what is left was reported above");
  return vn::Join(std::move(errs));
}

}  // namespace vn::pw::store
