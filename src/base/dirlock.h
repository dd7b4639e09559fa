// One process per state folder. A program that keeps state in a folder takes the folder's lock
// at start-up and holds it for its whole life; a second program started on the same folder
// gets ErrDirLocked at once instead of writing the same files behind the first one's back.
//
// The lock is an flock(2) on a file named ".lock" inside the folder. The kernel drops it when
// the holder exits in any way (SIGKILL included), so a killed run never leaves a stale lock.
#pragma once

#include <string>

#include "base/error.h"

namespace vn {

inline const Sentinel ErrDirLocked{"another instance is already using this folder"};

class DirLock {
 public:
  DirLock() = default;
  DirLock(DirLock&& o) noexcept : fd_(o.fd_) { o.fd_ = -1; }
  DirLock& operator=(DirLock&& o) noexcept;
  DirLock(const DirLock&) = delete;
  DirLock& operator=(const DirLock&) = delete;
  ~DirLock();

  bool held() const { return fd_ >= 0; }
  // Gives the lock up before the object ends (a relaunch hands the folder to its successor).
  void Release();

 private:
  friend Result<DirLock> LockDir(const std::string& dir);
  explicit DirLock(int fd) : fd_(fd) {}
  int fd_ = -1;
};

// Takes the exclusive lock of dir (which must exist), without waiting: ErrDirLocked, wrapped
// with the folder's name, when another process holds it; an OSError when the lock file can't
// be opened. The lock file is never followed through a symbolic link.
Result<DirLock> LockDir(const std::string& dir);

}  // namespace vn
