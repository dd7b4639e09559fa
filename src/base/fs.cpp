/*
 * Implements the file-system interface with POSIX calls and builds atomic replacement and zeroing
 * removal on top of it. The higher-level functions reach files only through a FileSystem
 * reference, so they work with other implementations too. An atomic write creates a temporary
 * beside the target, fills, flushes and closes it, renames it over the target and then, if asked,
 * flushes the folder; that order keeps a half-written file from appearing under the target's name.
 * Errors carry the errno value, and callers here branch on it, so an implementation must report
 * the codes that PosixFS would.
 */
#include "base/fs.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <optional>

#include "base/atomic_write.h"
#include "base/crypto/crypto.h"

namespace vn {

WritableFile::~WritableFile() = default;
FileSystem::~FileSystem() = default;

// The fallback for file systems that cannot swap two names. It uses the same operation name as the
// real call, so that ExchangeUnsupported recognises it.
Error FileSystem::Exchange(const std::string& a, const std::string& b) {
  return OSErr("renameat2", a + " " + b, ENOSYS);
}

bool ExchangeUnsupported(const Error& err) {
  const OSError* e = As<OSError>(err);
  // The operation is checked first because a code such as EINVAL from another call says nothing
  // about exchange support.
  if (e == nullptr || e->op != "renameat2") return false;
  return e->code == ENOSYS || e->code == EINVAL || e->code == ENOTSUP || e->code == EOPNOTSUPP;
}

bool IsNotExist(const Error& err) {
  const OSError* e = As<OSError>(err);
  return e != nullptr && e->code == ENOENT;
}

FileType FileInfo::type() const {
  if (S_ISREG(mode)) return FileType::Regular;
  if (S_ISDIR(mode)) return FileType::Directory;
  if (S_ISLNK(mode)) return FileType::Symlink;
  return FileType::Other;
}

namespace {

FileInfo InfoOf(const struct stat& st) {
  FileInfo fi;
  // Seconds and nanoseconds become one count: 2 s and 5 ns give 2000000005.
  fi.mtime_ns = int64_t(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
  fi.size = st.st_size;
  fi.inode = st.st_ino;
  fi.dev = st.st_dev;
  fi.nlink = st.st_nlink;
  fi.mode = st.st_mode;
  fi.uid = st.st_uid;
  return fi;
}

// open(2) with EINTR retried.
int OpenRetry(const char* path, int flags, mode_t mode = 0) {
  for (;;) {
    int fd = ::open(path, flags, mode);
    if (fd >= 0 || errno != EINTR) return fd;
  }
}

// Owns the descriptor. Close reports errors, whereas the destructor only releases a file left open
// and drops whatever close returns, so a writer who cares must call Close.
class PosixFile final : public WritableFile {
 public:
  PosixFile(int fd, std::string path) : fd_(fd), path_(std::move(path)) {}
  ~PosixFile() override {
    if (fd_ >= 0) ::close(fd_);
  }

  Error Write(ByteView data) override {
    if (fd_ < 0) return OSErr("write", path_, EBADF);
    size_t done = 0;
    while (done < data.size()) {
      // write may accept fewer bytes than asked, so the loop resumes at done. Each request is
      // capped at 1 GiB, so 3 GiB takes at least three calls.
      size_t n = std::min<size_t>(data.size() - done, size_t(1) << 30);
      ssize_t w = ::write(fd_, data.data() + done, n);
      if (w < 0) {
        if (errno == EINTR) continue;
        return OSErr("write", path_, errno);
      }
      // Without this, a write that keeps accepting nothing would loop forever.
      if (w == 0) return OSErr("write", path_, EIO);
      done += static_cast<size_t>(w);
    }
    return Error();
  }

  Error Sync() override {
    if (fd_ < 0) return OSErr("fsync", path_, EBADF);
    while (::fsync(fd_) != 0) {
      if (errno != EINTR) return OSErr("fsync", path_, errno);
    }
    return Error();
  }

  Error Close() override {
    if (fd_ < 0) return Error();
    int fd = fd_;
    // Cleared before the close, so that neither a second Close nor the destructor can close a
    // number that another open has since been given.
    fd_ = -1;
    // Linux releases the descriptor even when close reports EINTR: never retry.
    if (::close(fd) != 0 && errno != EINTR) return OSErr("close", path_, errno);
    return Error();
  }

  Result<FileInfo> Stat() override {
    struct stat st;
    // errno means something only if fstat ran, so a closed file reports EBADF instead.
    if (fd_ < 0 || ::fstat(fd_, &st) != 0) return Unexpected(OSErr("fstat", path_, fd_ < 0 ? EBADF : errno));
    return InfoOf(st);
  }

 private:
  int fd_;
  std::string path_;
};

class PosixFS final : public FileSystem {
 public:
  Result<Bytes> ReadFile(const std::string& path, size_t maxSize) override {
    // Non-blocking so that a pipe at the path cannot hang the open; refused below anyway.
    int fd = OpenRetry(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) return Unexpected(OSErr("open", path, errno));
    // Closes the descriptor on each return below. The errors are built before it runs, so their
    // errno is not disturbed.
    struct Closer {
      int fd;
      ~Closer() { ::close(fd); }
    } closer{fd};
    struct stat st;
    if (::fstat(fd, &st) != 0) return Unexpected(OSErr("fstat", path, errno));
    if (!S_ISREG(st.st_mode)) return Unexpected(Errorf("%s: %w", path, ErrNotRegular));
    // Refuses an oversized file before reading it; a file of exactly maxSize bytes is accepted.
    if (st.st_size > 0 && static_cast<uint64_t>(st.st_size) > maxSize)
      return Unexpected(Errorf("%s: %w", path, ErrFileTooLarge));
    Bytes out;
    out.reserve(static_cast<size_t>(st.st_size) + 1);
    uint8_t buf[65536];
    // The end comes from read returning 0, not from st_size, which is 0 for many files under /proc
    // that do have content.
    for (;;) {
      ssize_t n = ::read(fd, buf, sizeof buf);
      if (n < 0) {
        if (errno == EINTR) continue;
        return Unexpected(OSErr("read", path, errno));
      }
      if (n == 0) break;
      // The file may grow while it is read.
      if (out.size() + static_cast<size_t>(n) > maxSize) return Unexpected(Errorf("%s: %w", path, ErrFileTooLarge));
      out.insert(out.end(), buf, buf + n);
    }
    return out;
  }

  Result<std::unique_ptr<WritableFile>> OpenWrite(const std::string& path, WriteMode how, mode_t mode) override {
    // O_NOFOLLOW makes a symbolic link at the last component fail with ELOOP, and O_NONBLOCK makes
    // a pipe without a reader fail with ENXIO instead of waiting. RemoveZeroed relies on both
    // codes.
    const int base = O_WRONLY | O_CLOEXEC | O_NOFOLLOW | O_NOCTTY | O_NONBLOCK;
    int fd = -1;
    bool created = false;
    switch (how) {
      case WriteMode::CreateExclusive:
        fd = OpenRetry(path.c_str(), base | O_CREAT | O_EXCL, mode & 07777);
        created = fd >= 0;
        break;
      case WriteMode::Existing:
        fd = OpenRetry(path.c_str(), base);
        break;
      case WriteMode::CreateTruncate:
      case WriteMode::Append: {
        int extra = how == WriteMode::Append ? O_APPEND : O_TRUNC;
        // An existing file is opened as it is; a missing one is created exclusively, so that
        // the mode is set only on a file made here.
        for (int attempt = 0; attempt < 4; attempt++) {
          fd = OpenRetry(path.c_str(), base | extra);
          if (fd >= 0 || errno != ENOENT) break;
          // O_TRUNC is left out since a new file is empty, but O_APPEND must be kept because it
          // governs the later writes.
          fd = OpenRetry(path.c_str(), base | O_CREAT | O_EXCL | (extra & O_APPEND), mode & 07777);
          if (fd >= 0) {
            created = true;
            break;
          }
          if (errno != EEXIST) break;  // made meanwhile: try again
        }
        break;
      }
    }
    if (fd < 0) return Unexpected(OSErr("open", path, errno));
    // From here the object owns the descriptor, so the error returns below close it.
    auto file = std::make_unique<PosixFile>(fd, path);
    // Non-blocking mode was wanted only for the open. Clearing just that bit keeps O_APPEND for
    // the writes that follow.
    int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) return Unexpected(OSErr("fcntl", path, errno));
    // The umask may have removed bits at creation: 0666 under umask 022 yields 0644, and this
    // restores 0666. Existing files keep their mode.
    if (created && ::fchmod(fd, mode & 07777) != 0) {
      // Saved because unlink may overwrite errno.
      int e = errno;
      ::unlink(path.c_str());
      return Unexpected(OSErr("chmod", path, e));
    }
    return std::unique_ptr<WritableFile>(std::move(file));
  }

  // Flushes the folder's entries; after a rename, syncing the file alone does not make its new
  // name durable.
  Error SyncDir(const std::string& path) override {
    int fd = OpenRetry(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return OSErr("open", path, errno);
    Error err;
    while (::fsync(fd) != 0) {
      if (errno != EINTR) {
        err = OSErr("fsync", path, errno);
        break;
      }
    }
    ::close(fd);
    return err;
  }

  Error Rename(const std::string& from, const std::string& to) override {
    if (::rename(from.c_str(), to.c_str()) != 0) return OSErr("rename", from + " " + to, errno);
    return Error();
  }

  // Swaps the two names in one step, so neither is missing at any moment. Both must exist.
  Error Exchange(const std::string& a, const std::string& b) override {
    if (::renameat2(AT_FDCWD, a.c_str(), AT_FDCWD, b.c_str(), RENAME_EXCHANGE) != 0)
      return OSErr("renameat2", a + " " + b, errno);
    return Error();
  }

  Error Remove(const std::string& path) override {
    if (::unlink(path.c_str()) != 0) return OSErr("remove", path, errno);
    return Error();
  }

  Error RemoveDir(const std::string& path) override {
    if (::rmdir(path.c_str()) != 0) return OSErr("rmdir", path, errno);
    return Error();
  }

  Error MkdirAll(const std::string& path, mode_t mode) override {
    if (path.empty()) return OSErr("mkdir", path, ENOENT);
    struct stat st;
    if (::stat(path.c_str(), &st) == 0) {
      return S_ISDIR(st.st_mode) ? Error() : OSErr("mkdir", path, ENOTDIR);
    }
    // Each pass extends the prefix to the next slash: "/a/b" tries "/a", then "/a/b". The search
    // starts at pos + 1, which steps over a leading slash, and prefixes ending in a slash, as in
    // "a//b", are skipped.
    size_t pos = 0;
    while (pos != std::string::npos) {
      pos = path.find('/', pos + 1);
      std::string prefix = path.substr(0, pos);
      if (prefix.empty() || prefix.back() == '/') continue;
      if (::mkdir(prefix.c_str(), mode & 07777) == 0) {
        // Undoes the umask, and only on folders made here; those already present keep their mode.
        if (::chmod(prefix.c_str(), mode & 07777) != 0) return OSErr("chmod", prefix, errno);
        continue;
      }
      int e = errno;
      if (e != EEXIST) return OSErr("mkdir", prefix, e);
      // An existing name, perhaps made by another process meanwhile, is fine if it is a folder.
      // stat follows links, so a link to a folder passes.
      if (::stat(prefix.c_str(), &st) != 0) return OSErr("stat", prefix, errno);
      if (!S_ISDIR(st.st_mode)) return OSErr("mkdir", prefix, ENOTDIR);
    }
    return Error();
  }

  Error Chmod(const std::string& path, mode_t mode) override {
    if (::chmod(path.c_str(), mode & 07777) != 0) return OSErr("chmod", path, errno);
    return Error();
  }

  Result<FileInfo> Stat(const std::string& path) override {
    struct stat st;
    if (::stat(path.c_str(), &st) != 0) return Unexpected(OSErr("stat", path, errno));
    return InfoOf(st);
  }

  Result<FileInfo> Lstat(const std::string& path) override {
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0) return Unexpected(OSErr("lstat", path, errno));
    return InfoOf(st);
  }

  Result<std::string> Readlink(const std::string& path) override {
    std::string buf(256, '\0');
    for (;;) {
      ssize_t n = ::readlink(path.c_str(), buf.data(), buf.size());
      if (n < 0) return Unexpected(OSErr("readlink", path, errno));
      // readlink cuts a long target silently, so a full buffer may hold only part of it. A target
      // of exactly 256 bytes is therefore read again with 512.
      if (static_cast<size_t>(n) < buf.size()) {
        buf.resize(static_cast<size_t>(n));
        return buf;
      }
      if (buf.size() > (1u << 20)) return Unexpected(OSErr("readlink", path, ENAMETOOLONG));
      buf.resize(buf.size() * 2);
    }
  }

  Result<std::string> Realpath(const std::string& path) override {
    char* r = ::realpath(path.c_str(), nullptr);
    if (r == nullptr) return Unexpected(OSErr("realpath", path, errno));
    std::string out(r);
    // realpath allocated the result with malloc, so it must be released with free.
    std::free(r);
    return out;
  }

  Result<std::vector<DirEntry>> ListDir(const std::string& path) override {
    int fd = OpenRetry(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return Unexpected(OSErr("open", path, errno));
    // On success the stream takes over the descriptor and closedir closes it; only the failure
    // branch closes it directly.
    DIR* d = ::fdopendir(fd);
    if (d == nullptr) {
      int e = errno;
      ::close(fd);
      return Unexpected(OSErr("opendir", path, e));
    }
    std::vector<DirEntry> out;
    Error err;
    for (;;) {
      // readdir returns null both at the end and on failure, and only a cleared errno tells the
      // two apart.
      errno = 0;
      struct dirent* ent = ::readdir(d);
      if (ent == nullptr) {
        if (errno != 0) err = OSErr("readdir", path, errno);
        break;
      }
      std::string name = ent->d_name;
      if (name == "." || name == "..") continue;
      FileType t = FileType::Other;
      switch (ent->d_type) {
        case DT_REG:
          t = FileType::Regular;
          break;
        case DT_DIR:
          t = FileType::Directory;
          break;
        case DT_LNK:
          t = FileType::Symlink;
          break;
        // Some file systems do not fill in the type, so the entry is looked up without following
        // links. If that fails, it stays Other.
        case DT_UNKNOWN: {
          struct stat st;
          if (::fstatat(::dirfd(d), ent->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0) t = InfoOf(st).type();
          break;
        }
        default:
          break;
      }
      out.push_back(DirEntry{std::move(name), t});
    }
    ::closedir(d);
    if (err) return Unexpected(err);
    // readdir gives no fixed order; sorting makes the result repeatable.
    std::sort(out.begin(), out.end(), [](const DirEntry& a, const DirEntry& b) { return a.name < b.name; });
    return out;
  }
};

int CodeOf(const Error& err) {
  const OSError* e = As<OSError>(err);
  return e ? e->code : 0;
}

}  // namespace

// One instance, built on first use and shared by all callers. It has no fields, so the callers
// share no state through it.
FileSystem& RealFS() {
  static PosixFS fs;
  return fs;
}

// Trailing and doubled slashes are ignored: "/a/b/" gives "/a", "a//b" gives "a", "/a" gives "/"
// and a bare "a" gives ".".
std::string DirName(const std::string& path) {
  size_t end = path.find_last_not_of('/');
  if (end == std::string::npos) return path.empty() ? "." : "/";
  size_t slash = path.rfind('/', end);
  if (slash == std::string::npos) return ".";
  size_t dirEnd = path.find_last_not_of('/', slash);
  if (dirEnd == std::string::npos) return "/";
  return path.substr(0, dirEnd + 1);
}

std::string BaseName(const std::string& path) {
  size_t end = path.find_last_not_of('/');
  if (end == std::string::npos) return path.empty() ? "." : "/";
  // Searching back from the last character that is no slash makes "/a/b/" give "b".
  size_t slash = path.rfind('/', end);
  size_t start = slash == std::string::npos ? 0 : slash + 1;
  return path.substr(start, end + 1 - start);
}

namespace {

// A fresh temporary file beside path, for an atomic write of path.
struct Temporary {
  std::string name;
  std::unique_ptr<WritableFile> file;
};

std::string DefaultTemporaryName(const std::string& path) {
  // The temporary name stays well inside NAME_MAX whatever the target's name.
  std::string base = BaseName(path);
  uint8_t r[6];
  crypto::RandomBytes(r);
  // The temporary goes in the target's own folder because rename cannot cross file systems. Its
  // name is at most 1 + 64 + 5 + 12 = 82 bytes.
  return (path.find('/') == std::string::npos ? std::string() : DirName(path) + "/") + "." + base.substr(0, 64) +
         ".tmp-" + HexEncode(r);
}

Result<Temporary> OpenTemporary(FileSystem& fs, const std::string& path, const AtomicWrite& how) {
  std::string base = BaseName(path);
  // Paths that can only name a folder are refused before anything is created.
  if (path.empty() || base == "." || base == ".." || base == "/" || path.back() == '/')
    return Unexpected(OSErr("write", path, EISDIR));
  for (int attempt = 1;; attempt++) {
    std::string tmp = how.temporary_name ? how.temporary_name() : DefaultTemporaryName(path);
    auto f = fs.OpenWrite(tmp, WriteMode::CreateExclusive, how.mode);
    if (f) return Temporary{std::move(tmp), std::move(*f)};
    // Only a name already taken is worth another try, with a freshly made name. Other errors, or
    // the last attempt, go to the caller, through create_failed if that is set.
    if (CodeOf(f.error()) != EEXIST || attempt >= how.attempts)
      return Unexpected(how.create_failed ? how.create_failed(f.error()) : f.error());
  }
}

// Flushes and closes a written temporary; on failure it is removed.
Error CloseTemporary(FileSystem& fs, Temporary& t, Error err) {
  // The caller passes in the result of its write. A failed write skips the flush, but the file is
  // closed either way and the earliest error is the one returned.
  if (!err) err = t.file->Sync();
  Error closeErr = t.file->Close();
  if (!err) err = closeErr;
  if (err) IgnoreError(fs.Remove(t.name), "the write already failed and says so");
  return err;
}

// Renames a flushed temporary over path; on failure it is removed.
Error RenameTemporary(FileSystem& fs, Temporary& t, const std::string& path) {
  Error err = fs.Rename(t.name, path);
  if (err) IgnoreError(fs.Remove(t.name), "the write already failed and says so");
  return err;
}

}  // namespace

Error WriteFileAtomic(FileSystem& fs, const std::string& path, ByteView data, mode_t mode, bool syncDir) {
  return WriteFileAtomic(fs, path, data, AtomicWrite{.mode = mode, .sync_dir = syncDir});
}

Error WriteFileAtomic(FileSystem& fs, const std::string& path, ByteView data, const AtomicWrite& how) {
  VN_TRY(Temporary t, OpenTemporary(fs, path, how));
  // The mode is set by name while the temporary is still private to this write, so the target
  // appears with its final mode.
  Error err = how.chmod ? fs.Chmod(t.name, how.mode) : Error();
  if (!err) err = how.write ? how.write(*t.file) : t.file->Write(data);
  VN_CHECK(CloseTemporary(fs, t, std::move(err)));
  // The last point at which the write can be called off with the old target intact; the new
  // contents are already flushed and closed.
  if (how.before_rename) {
    if (Error checked = how.before_rename()) {
      IgnoreError(fs.Remove(t.name), "the write already failed and says so");
      return checked;
    }
  }
  // A replace hook also takes over the temporary's cleanup, since nothing is removed here when it
  // fails.
  VN_CHECK(how.replace ? how.replace(t.name) : RenameTemporary(fs, t, path));
  if (!how.sync_dir) return Error();
  Error synced = fs.SyncDir(DirName(path));
  // The new file is already in place by now, so a caller that supplies this hook is told of the
  // failed folder flush and the write counts as done.
  if (synced && how.sync_dir_failed) {
    how.sync_dir_failed(synced);
    return Error();
  }
  return synced;
}

// Each file is replaced atomically, but not the group: some may succeed while others fail. Slot i
// of the result belongs to files[i], and an empty error means success.
std::vector<Error> WriteFilesAtomic(FileSystem& fs, const std::vector<FileWrite>& files, mode_t mode, bool syncDir) {
  std::vector<Error> out(files.size());
  std::vector<std::optional<Temporary>> temps(files.size());
  // All contents first: the flushes that follow then find most of them on their way already.
  for (size_t i = 0; i < files.size(); i++) {
    auto t = OpenTemporary(fs, files[i].path, AtomicWrite{.mode = mode});
    if (!t) {
      out[i] = t.error();
      continue;
    }
    // Kept even if the write below fails, because the second loop needs it to close and remove the
    // temporary.
    temps[i] = std::move(*t);
    out[i] = temps[i]->file->Write(files[i].data);
  }
  std::vector<std::string> dirs;
  for (size_t i = 0; i < files.size(); i++) {
    if (!temps[i]) continue;
    out[i] = CloseTemporary(fs, *temps[i], std::move(out[i]));
    if (!out[i]) out[i] = RenameTemporary(fs, *temps[i], files[i].path);
    if (out[i] || !syncDir) continue;
    std::string dir = DirName(files[i].path);
    // A folder is listed once however many files it holds, so ten files in one folder cost a
    // single folder flush.
    if (std::find(dirs.begin(), dirs.end(), dir) == dirs.end()) dirs.push_back(std::move(dir));
  }
  for (const std::string& dir : dirs) {
    Error synced = fs.SyncDir(dir);
    if (!synced) continue;
    // A failed folder flush counts against each file renamed into that folder; files with an
    // earlier error keep it.
    for (size_t i = 0; i < files.size(); i++)
      if (temps[i] && !out[i] && DirName(files[i].path) == dir) out[i] = synced;
  }
  return out;
}

// Writes from the file's current position, so the caller passes a freshly opened file. For n =
// 150000 the writes are 65536, 65536 and 18928 bytes; for n of 0 or less it only syncs.
Error ZeroFill(WritableFile& file, int64_t n) {
  static const uint8_t zeros[65536] = {};
  for (int64_t left = n; left > 0;) {
    size_t k = static_cast<size_t>(std::min<int64_t>(left, sizeof zeros));
    VN_CHECK(file.Write(ByteView(zeros, k)));
    left -= static_cast<int64_t>(k);
  }
  return file.Sync();
}

// Overwrites a regular file with zeros and then unlinks it. The open itself sorts out most special
// cases, since its error code tells links, pipes and folders from files.
Error RemoveZeroed(FileSystem& fs, const std::string& path) {
  auto opened = fs.OpenWrite(path, WriteMode::Existing);
  if (!opened) {
    int code = CodeOf(opened.error());
    if (code == EACCES || code == EPERM) {
      // A read-only file: make it writable (only a regular file, never through a link).
      auto li = fs.Lstat(path);
      if (li && li->type() == FileType::Regular && !fs.Chmod(path, 0600))
        opened = fs.OpenWrite(path, WriteMode::Existing);
      // The second open may fail for a different reason than the first, and the branches below
      // decide by the latest code.
      if (!opened) code = CodeOf(opened.error());
    }
    if (!opened) {
      // ELOOP: the name is a symbolic link. ENXIO: a pipe or socket. Either way only the name
      // goes; a folder or a missing file is an error.
      if (code == ELOOP || code == ENXIO || code == EOPNOTSUPP) return fs.Remove(path);
      if (code == EISDIR || code == ENOENT) return opened.error();
      auto li = fs.Lstat(path);
      if (li && li->type() == FileType::Directory) return opened.error();
      // Anything else (a file that could not be opened for writing) cannot be zeroed, but its
      // name goes all the same; the failure to zero is reported.
      Error rmErr = fs.Remove(path);
      // With no regular file there was nothing to zero, so only the removal's result matters.
      if (li && li->type() != FileType::Regular) return rmErr;
      return opened.error();
    }
  }
  std::unique_ptr<WritableFile> file = std::move(*opened);
  auto info = file->Stat();
  if (!info) return info.error();
  Error err;
  // With a second hard link the data is still reachable under another name, and zeroing would
  // destroy it there too; such a file only loses this name.
  if (info->type() == FileType::Regular && info->nlink <= 1 && info->size > 0) err = ZeroFill(*file, info->size);
  Error closeErr = file->Close();
  if (!err) err = closeErr;
  // The name goes even when zeroing failed; the failure is still reported.
  Error rmErr = fs.Remove(path);
  return err ? err : rmErr;
}

// Keeps going after a failure to remove as much as it can, and returns the first error met.
// Entries that are already gone count as removed.
Error RemoveTreeZeroed(FileSystem& fs, const std::string& path) {
  auto st = fs.Lstat(path);
  if (!st) return IsNotExist(st.error()) ? Error() : st.error();
  if (st->type() != FileType::Directory) {
    // Regular files are overwritten with zeros first; links and special files are only
    // unlinked, never followed.
    Error e = RemoveZeroed(fs, path);
    return (e && !IsNotExist(e)) ? e : Error();
  }
  // Depth first without recursion: files go as they are met, folders once emptied.
  struct Dir {
    std::string path;
    bool listed;
  };
  std::vector<Dir> stack{{path, false}};
  Error first;
  while (!stack.empty()) {
    Dir& top = stack.back();
    // A folder comes to the top twice: first to be listed, then, once the subfolders pushed above
    // it are popped, to be removed. For a folder a holding file f and folder b, the order is f, b,
    // a.
    if (top.listed) {
      Error e = fs.RemoveDir(top.path);
      if (e && !IsNotExist(e) && !first) first = e;
      // Popped even if the removal failed, otherwise the loop would not end.
      stack.pop_back();
      continue;
    }
    top.listed = true;
    // Copied because push_back below may move the stack's elements and leave top dangling.
    std::string dir = top.path;
    auto entries = fs.ListDir(dir);
    if (!entries) continue;  // what cannot be listed is reported when the folder cannot go
    for (const DirEntry& e : *entries) {
      std::string child = dir + "/" + e.name;
      // ListDir does not follow links, so a link to a folder takes the other branch and only the
      // link is removed.
      if (e.type == FileType::Directory) {
        stack.push_back({child, false});
      } else {
        Error re = RemoveZeroed(fs, child);
        if (re && !IsNotExist(re) && !first) first = re;
      }
    }
  }
  return first;
}

}  // namespace vn
