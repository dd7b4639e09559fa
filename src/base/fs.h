// File access through one seam. Code that keeps state on disk takes a FileSystem&, so tests can
// put a FaultFileSystem (testing/faultfs/fault_fs.h) in front of the real one and fail a write, a flush or
// a rename, or drop what was never flushed, and check that nothing is lost.
//
// Errors are OSError values (op, path, errno) unless stated otherwise.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "base/bytes.h"
#include "base/error.h"

namespace vn {

inline const Sentinel ErrFileTooLarge{"fs: file too large"};
inline const Sentinel ErrNotRegular{"fs: not a regular file"};

// Whether err is (or wraps) a system error saying the path does not exist.
bool IsNotExist(const Error& err);
// Whether err is FileSystem::Exchange saying that names can't be swapped here.
bool ExchangeUnsupported(const Error& err);

enum class FileType { Regular, Directory, Symlink, Other };

// What stat(2) says about a file: enough to tell whether a file was replaced or changed.
struct FileInfo {
  int64_t mtime_ns = 0;  // modification time, nanoseconds since the Unix epoch
  int64_t size = 0;
  uint64_t inode = 0;
  uint64_t dev = 0;
  uint64_t nlink = 0;
  mode_t mode = 0;  // type and permission bits, as st_mode
  uint32_t uid = 0;

  FileType type() const;
  mode_t perm() const { return mode & 07777; }
  // The same file (device and inode), whatever its name now.
  bool SameFile(const FileInfo& o) const { return dev == o.dev && inode == o.inode; }
  friend bool operator==(const FileInfo&, const FileInfo&) = default;
};

struct DirEntry {
  std::string name;
  FileType type;
  friend bool operator==(const DirEntry&, const DirEntry&) = default;
};

// An open file for writing. Destroying it closes it (ignoring errors: call Close to see them).
class WritableFile {
 public:
  virtual ~WritableFile();
  // Writes all of data at the current position.
  virtual Error Write(ByteView data) = 0;
  // Flushes the file's data and size to the device (fsync).
  virtual Error Sync() = 0;
  virtual Error Close() = 0;
  virtual Result<FileInfo> Stat() = 0;
};

enum class WriteMode {
  CreateExclusive,  // create; fail with EEXIST if the name exists
  CreateTruncate,   // create or empty an existing file
  Append,           // create or add at the end of an existing file
  Existing,         // open an existing file and overwrite from its start, keeping its size
};

class FileSystem {
 public:
  virtual ~FileSystem();

  // The whole file; ErrFileTooLarge when it holds more than maxSize bytes, ErrNotRegular for
  // a folder, device or pipe. Follows symbolic links.
  virtual Result<Bytes> ReadFile(const std::string& path, size_t maxSize) = 0;
  // Opens path for writing without following a symbolic link in its last component (ELOOP).
  // A file this call creates gets exactly `mode`, whatever the umask.
  virtual Result<std::unique_ptr<WritableFile>> OpenWrite(const std::string& path, WriteMode how,
                                                          mode_t mode = 0600) = 0;
  // Flushes a folder's entries (names created, renamed or removed in it) to the device.
  virtual Error SyncDir(const std::string& path) = 0;
  // rename(2): replaces `to` atomically; a symbolic link at `to` is replaced, not followed.
  virtual Error Rename(const std::string& from, const std::string& to) = 0;
  // renameat2(2) with RENAME_EXCHANGE: swaps the two names at once (both must exist), so that
  // a writer can see what it replaced and put it back. Where the system or the file system
  // can't swap, an error that ExchangeUnsupported recognises; this default always answers so.
  virtual Error Exchange(const std::string& a, const std::string& b);
  // Removes a name that is not a folder (unlink(2)); a symbolic link itself is removed.
  virtual Error Remove(const std::string& path) = 0;
  // Removes an empty folder.
  virtual Error RemoveDir(const std::string& path) = 0;
  // Creates path and any missing parents; folders it creates get exactly `mode`. An existing
  // folder is fine; an existing non-folder is ENOTDIR.
  virtual Error MkdirAll(const std::string& path, mode_t mode = 0700) = 0;
  virtual Error Chmod(const std::string& path, mode_t mode) = 0;
  // stat(2), following symbolic links, and lstat(2), not following them.
  virtual Result<FileInfo> Stat(const std::string& path) = 0;
  virtual Result<FileInfo> Lstat(const std::string& path) = 0;
  virtual Result<std::string> Readlink(const std::string& path) = 0;
  // The absolute path with every symbolic link and "." or ".." resolved; the path must exist.
  virtual Result<std::string> Realpath(const std::string& path) = 0;
  // The folder's entries without "." and "..", sorted by name.
  virtual Result<std::vector<DirEntry>> ListDir(const std::string& path) = 0;
};

// The operating system's files (POSIX calls, EINTR retried, descriptors close-on-exec).
FileSystem& RealFS();

// The folder part of path ("." when there is none) and the last component.
std::string DirName(const std::string& path);
std::string BaseName(const std::string& path);

// Replaces path with data so that a crash leaves either the old or the new content: writes a
// temporary file in the same folder, flushes it, renames it over path and (with syncDir)
// flushes the folder. The new file gets exactly `mode`. On failure the temporary file is
// removed and path keeps its old content (when the failure was the folder flush, the new
// content is in place but may not survive a crash).
Error WriteFileAtomic(FileSystem& fs, const std::string& path, ByteView data, mode_t mode = 0600, bool syncDir = true);

// One file of WriteFilesAtomic.
struct FileWrite {
  std::string path;
  ByteView data;
};
// Writes several files as WriteFileAtomic does, at a lower cost: every temporary file is
// written first, then each is flushed and renamed over its path (so each new content is on
// the device before its name), then (with syncDir) each folder is flushed once. One error per
// file, in order (its temporary removed, its path keeping the old content); a failed folder
// flush is every renamed file's error there, as WriteFileAtomic reports it.
std::vector<Error> WriteFilesAtomic(FileSystem& fs, const std::vector<FileWrite>& files, mode_t mode = 0600,
                                    bool syncDir = true);

// Removes a file that held secrets: a regular file's bytes are overwritten with zeros and
// flushed before its name is removed. A symbolic link is never followed (the link itself is
// removed), and a file with other hard links, or one that is not a regular file, is only
// unlinked, since its bytes belong to those other names too. When zeroing fails (the file
// cannot even be opened for writing, or a write fails) the name is still removed and the
// failure returned.
Error RemoveZeroed(FileSystem& fs, const std::string& path);

// Removes path with everything under it, each file as RemoveZeroed does; symbolic links are
// removed, never followed. A missing path is no error; otherwise the first failure is returned
// after everything removable is gone.
Error RemoveTreeZeroed(FileSystem& fs, const std::string& path);

// Writes n zero bytes from the file's current position (the start, for a file just opened) in
// blocks of 64 KiB, then flushes the file to its device. The first failure is returned.
Error ZeroFill(WritableFile& file, int64_t n);

}  // namespace vn
