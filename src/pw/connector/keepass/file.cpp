/*
 * Turns file-system calls into the errors and fingerprints the connector works with. A path
 * normally goes through Resolve, then ReadFile, which runs StatFile first and returns the bytes
 * with a FileState. That state comes back as prev in WriteAtomic, which uses its hash to tell
 * whether the database on disk is still the one that was read. Files keeps no record of earlier
 * calls, so the caller has to carry the state from one save to the next. Temporaries that
 * WriteAtomic could not finish are found again by name in RemoveStaleTemporaries.
 */
#include "pw/connector/keepass/file.h"

#include <algorithm>
#include <cerrno>
#include <chrono>

#include "base/atomic_write.h"
#include "base/crypto/crypto.h"
#include "pw/kdbx/errors.h"

namespace vn::pw::keepass {

namespace {

// Answers 0 when no OSError is in the chain, so comparisons with EACCES, EPERM or EEXIST simply
// fail for other kinds of error.
int Errno(const Error& err) {
  const OSError* e = As<OSError>(err);
  return e ? e->code : 0;
}

std::string Base(const std::string& path) { return BaseName(path); }

Error TooBig(const std::string& path) { return Errorf("keepass: %s is too big for a KeePass database", Base(path)); }

bool EndsWithKdbx(const std::string& path) {
  std::string base = Base(path);
  size_t dot = base.rfind('.');
  if (dot == std::string::npos) return false;
  std::string ext = base.substr(dot);
  if (ext.size() != 5) return false;
  // Setting bit 0x20 lowers ASCII letters and leaves '.' (0x2E) as it is, so "Work.KDBX" passes.
  for (size_t i = 0; i < 5; i++)
    if ((ext[i] | 0x20) != ".kdbx"[i]) return false;
  return true;
}

}  // namespace

Error KeySettingsTooCostly(const Error& err) {
  std::string cost;
  if (const auto* c = As<kdbx::KdfCostError>(err)) {
    // The memory figure is in bytes: 67108864 >> 20 prints as 64 MiB. Without a KdfCostError in
    // err the cost stays empty and the sentence goes out without parentheses.
    if (c->kdf == kdbx::KdfCostError::Kdf::kAES)
      cost = Sprintf("AES-KDF, %d rounds", c->rounds);
    else
      cost = Sprintf("Argon2, %d MiB of memory, %d iterations, %d threads", c->memory >> 20, c->iterations, c->threads);
  }
  std::string sentence = "This database's key settings would take too long to open here";
  if (!cost.empty()) sentence += " (" + cost + ")";
  sentence += "; lower them in KeePass.";
  return Wrap(std::move(sentence), {Error(ErrKeySettingsTooCostly), err});
}

// Marked with ErrLocked so that callers can test for the locked state without knowing this text;
// Connector::Describe relies on that mark to recognise a key that does not match.
const Error& ErrStaleCredentials() {
  static const Error kError = model::Mark(
      Errorf("the saved master password or key file doesn't open this KeePass file any more; enter the master "
             "password again"),
      model::ErrLocked);
  return kError;
}

const Error& ErrNeedPassword() {
  static const Error kError = model::Mark(Errorf("enter the KeePass master password"), model::ErrLocked);
  return kError;
}

const Error& ErrRecycleBinOff() {
  static const Error kError = Errorf(
      "this KeePass database has its recycle bin turned off, so Vantrel doesn't remove entries (turn it on in "
      "Database Settings): %w",
      model::ErrReadOnly);
  return kError;
}

// WriteAtomic replaces a name, so a symbolic link passed to it unresolved would itself be replaced
// while its target kept the old content. When resolving fails the given path is returned, and the
// StatFile that follows reports the real reason, such as a missing file.
Result<std::string> Files::Resolve(const std::string& path) const {
  if (path.empty() || path[0] != '/') return Unexpected(Errorf("keepass: the database path must be absolute"));
  auto real = fs_->Realpath(path);
  return real ? *real : path;
}

Error Files::NotDownloaded(const std::string& path) const { return Errorf("%w: %s", ErrNotDownloaded, Base(path)); }

// For "/a/db.kdbx" this looks for "/a/.db.kdbx.icloud". Callers ask only once the real name is
// known to be absent, to tell a file that is not downloaded from one that is gone.
bool Files::PlaceholderExists(const std::string& path) const {
  return fs_->Lstat(DirName(path) + "/." + Base(path) + ".icloud").has_value();
}

Result<FileStat> Files::StatFile(const std::string& path) const {
  auto info = fs_->Stat(path);
  if (!info) {
    if (IsNotExist(info.error())) {
      if (PlaceholderExists(path)) return Unexpected(NotDownloaded(path));
      return Unexpected(Errorf("%w: %s", ErrFileMissing, path));
    }
    if (Errno(info.error()) == EACCES || Errno(info.error()) == EPERM)
      return Unexpected(Errorf("%w: %s", ErrNotAllowed, path));
    return Unexpected(info.error());
  }
  // flags_of may be unset; the flags are then 0 and Dataless is false.
  FileStat st{*info, flags_of ? flags_of(path) : 0};
  if (info->type() == FileType::Directory)
    return Unexpected(Errorf("keepass: %s is a folder, not a KeePass file", path));
  // A FIFO, socket or device would block the read (and the connector's lock) for good.
  if (info->type() != FileType::Regular) return Unexpected(Errorf("%w: %s", ErrNotKeePass, path));
  if (info->size > kMaxDatabaseSize) return Unexpected(TooBig(path));
  // Must come before any read: a dataless file still has its name and size, so nothing above has
  // caught it.
  if (Dataless(st)) return Unexpected(NotDownloaded(path));
  return st;
}

Result<Files::Read> Files::ReadFile(const std::string& path) const {
  // The stat is taken before the read on purpose. If another application saves in between, the
  // state holds the older size and time, Same fails at the next comparison, and the file counts as
  // changed instead of being taken as known.
  VN_TRY(FileStat st, StatFile(path));
  auto data = fs_->ReadFile(path, static_cast<size_t>(kMaxDatabaseSize));
  if (!data) {
    const Error& err = data.error();
    if (Is(err, ErrFileTooLarge)) return Unexpected(TooBig(path));
    if (Is(err, ErrNotRegular)) return Unexpected(Errorf("%w: %s", ErrNotKeePass, path));
    if (Errno(err) == EACCES || Errno(err) == EPERM) return Unexpected(Errorf("%w: %s", ErrNotAllowed, path));
    return Unexpected(err);
  }
  Read r;
  r.state.sum = crypto::Sha256(*data);
  r.state.size = st.info.size;
  r.state.mtime_ns = st.info.mtime_ns;
  // Keeps the permission bits only, so a regular file's 0100644 becomes 0644, which WriteAtomic
  // gives to the replacement.
  r.state.mode = st.info.mode & 0777;
  r.data = std::move(*data);
  return r;
}

std::string Files::TempPrefix(const std::string& path) { return DirName(path) + "/." + Base(path) + ".vantrel-"; }

Result<FileState> Files::WriteAtomic(const std::string& path, ByteView data, const FileState& prev) const {
  // The new file takes the database's name in one swap, and the file it pushed out is checked
  // afterwards: another application's save, however late, is never overwritten unseen.
  auto replace = [&](const std::string& tmp) -> Error {
    // Only for moments when tmp names our own new file; after a successful swap the same name
    // holds the database's former content.
    auto drop = [&] { IgnoreError(fs_->Remove(tmp), "the temporary file may not exist; the failure is reported"); };
    Error swapped = fs_->Exchange(tmp, path);
    // An unsupported exchange is not a failure: it falls through to the compare-and-rename path
    // below. Any other error ends the save with path untouched.
    if (swapped && !ExchangeUnsupported(swapped)) {
      drop();
      return swapped;
    }
    if (!swapped) {
      // tmp now names what the database held at the moment of the swap.
      auto old = fs_->ReadFile(tmp, static_cast<size_t>(kMaxDatabaseSize));
      // Compares content, not size or time, so a file that was merely touched still counts as
      // unchanged. A failed read counts as different, because content that can't be checked must
      // not be discarded.
      const bool same = old && crypto::Sha256(*old) == prev.sum;
      if (!same) {
        // Someone else's content (or content that can't be checked) goes back in place. Should
        // swapping back fail, a rename does the same, dropping the new file; should that fail too,
        // the other content stays under the temporary name and is not removed.
        if (Error back = fs_->Exchange(tmp, path)) {
          if (Error moved = fs_->Rename(tmp, path))
            return Errorf("keepass: another app's save of %s is kept as %s: %w", Base(path), tmp, moved);
        } else {
          drop();
        }
        // Too large a file can't be the one that was read, since ReadFile has the same limit, so
        // it is reported as changed. Other read errors are passed on as they are.
        if (!old && !Is(old.error(), ErrFileTooLarge)) return old.error();
        return ErrFileChanged;
      }
      IgnoreError(fs_->Remove(tmp), "a stale copy that stays is removed when the database is next opened");
      return Error();
    }
    // No swapping here: the target must still hold what was read. Between this check and the
    // rename another application can still write; rename(2) has no compare-and-swap.
    auto current = fs_->ReadFile(path, static_cast<size_t>(kMaxDatabaseSize));
    // The rename runs only when the read succeeded and the hash matches; the conditions are tried
    // in that order, so *current is never used after a failed read.
    Error err = !current                               ? current.error()
                : crypto::Sha256(*current) != prev.sum ? Error(ErrFileChanged)
                                                       : fs_->Rename(tmp, path);
    if (err) drop();
    if (!current && Is(current.error(), ErrFileTooLarge)) return ErrFileChanged;
    return err;
  };
  // A mode of 0 means that prev knows nothing of the file, so the new one is private to its owner.
  const mode_t mode = prev.mode != 0 ? prev.mode : 0600;
  // Six random bytes make the 12 hex digits that RemoveStaleTemporaries expects. Change the name
  // here and the pattern there together, or leftovers will stay for good.
  VN_CHECK(WriteFileAtomic(
      *fs_, path, data,
      AtomicWrite{
          .mode = mode,
          .temporary_name = [&] { return TempPrefix(path) + HexEncode(RandomBytes(*random_, 6)) + ".tmp"; },
          .attempts = 1,
          .create_failed = [&](Error e) { return Errorf("keepass: can't write next to %s: %w", Base(path), e); },
          .chmod = true,
          .replace = replace,
          .sync_dir_failed = [](const Error&) {}}));
  FileState st;
  st.sum = crypto::Sha256(data);
  st.size = static_cast<int64_t>(data.size());
  st.mode = mode;
  // If this stat fails the save still succeeded. The time then stays 0, so Same will not match a
  // file with an ordinary modification time.
  if (auto info = fs_->Stat(path)) {
    st.size = info->size;
    st.mtime_ns = info->mtime_ns;
  }
  return st;
}

int Files::RemoveStaleTemporaries(const std::string& path, Time now) const {
  // The same text as TempPrefix without the folder, because directory entries carry bare names.
  const std::string prefix = "." + Base(path) + ".vantrel-";
  auto entries = fs_->ListDir(DirName(path));
  if (!entries) return 0;
  int removed = 0;
  for (const DirEntry& e : *entries) {
    // Exactly the name WriteAtomic makes: the prefix, 12 lower-case hex digits, ".tmp".
    std::string_view name = e.name;
    // For "db.kdbx" the prefix has 17 characters, so only names of 17 + 12 + 4 = 33 are
    // considered.
    if (!name.starts_with(prefix) || !name.ends_with(".tmp") || name.size() != prefix.size() + 12 + 4) continue;
    std::string_view hex = name.substr(prefix.size(), 12);
    if (!std::all_of(hex.begin(), hex.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); }))
      continue;
    const std::string full = DirName(path) + "/" + e.name;
    // Regular files only (a link of that name is not ours, and is never followed), and only
    // those old enough that no save of another process can still be writing them.
    auto info = fs_->Lstat(full);
    if (!info || info->type() != FileType::Regular) continue;
    // A file 9 minutes old stays and one exactly 10 minutes old goes. A modification time in the
    // future gives a negative age, so that file stays too.
    if (now.unix_nanos - info->mtime_ns < std::chrono::nanoseconds(kStaleTemporary).count()) continue;
    if (!RemoveZeroed(*fs_, full)) removed++;
  }
  return removed;
}

Error Files::CreateFile(const std::string& path, ByteView data) const {
  if (!EndsWithKdbx(path)) return Errorf("keepass: the new database's name must end in .kdbx");
  // Exclusive creation makes the existence check and the creation one step; checking first would
  // let a file that appears in between be overwritten.
  auto f = fs_->OpenWrite(path, WriteMode::CreateExclusive, 0600);
  if (!f) {
    if (Errno(f.error()) == EEXIST) return Errorf("keepass: %s already exists; Vantrel won't replace it", Base(path));
    return f.error();
  }
  Error err = (*f)->Write(data);
  if (!err) err = (*f)->Sync();
  if (err) {
    IgnoreError((*f)->Close(), "the write failure is reported");
    // The partial file is ours, as the exclusive open succeeded. Left behind, it would make the
    // next attempt fail with "already exists".
    IgnoreError(fs_->Remove(path), "the write failure is reported");
    return err;
  }
  return (*f)->Close();
}

Result<std::optional<Bytes>> Files::ReadKeyFile(const std::string& path) const {
  // nullopt means that no key file is configured, which differs from a key file of zero bytes:
  // that one comes back as an empty Bytes.
  if (path.empty()) return std::optional<Bytes>();
  auto not_key = [&] { return Unexpected(Errorf("keepass: %s isn't a key file", Base(path))); };
  auto info = fs_->Stat(path);
  if (!info) {
    if (IsNotExist(info.error())) {
      if (PlaceholderExists(path)) return Unexpected(NotDownloaded(path));
      return Unexpected(Errorf("%w: %s", ErrKeyFileMissing, path));
    }
    if (Errno(info.error()) == EACCES || Errno(info.error()) == EPERM)
      return Unexpected(Errorf("%w: %s", ErrNotAllowed, path));
    return Unexpected(info.error());
  }
  // Folders, pipes and devices are refused here together with files above 1 MiB, all with the same
  // "isn't a key file" answer.
  if (info->type() != FileType::Regular || info->size > kMaxKeyFileSize) return not_key();
  if (Dataless(FileStat{*info, flags_of ? flags_of(path) : 0})) return Unexpected(NotDownloaded(path));
  auto data = fs_->ReadFile(path, static_cast<size_t>(kMaxKeyFileSize));
  if (!data) {
    // The file may have been replaced since the stat, so the read's own size and type checks must
    // map to the same answer.
    if (Is(data.error(), ErrFileTooLarge) || Is(data.error(), ErrNotRegular)) return not_key();
    if (Errno(data.error()) == EACCES || Errno(data.error()) == EPERM)
      return Unexpected(Errorf("%w: %s", ErrNotAllowed, path));
    return Unexpected(data.error());
  }
  return std::optional<Bytes>(std::move(*data));
}

}  // namespace vn::pw::keepass
