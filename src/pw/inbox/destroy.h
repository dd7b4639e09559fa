// Destroying an export file once it has been imported: its bytes overwritten with zeros and
// flushed, then its name removed. (On copy-on-write file systems and under snapshots, older
// copies of the blocks may survive; nothing here can reach them.)
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "base/error.h"
#include "base/fs.h"

namespace vn::pw::inbox {

inline const Sentinel ErrFileChanged{"file changed before it could be deleted"};

// The file that was read: its device and inode, size and modification time.
struct FileIdentity {
  uint64_t dev = 0;
  uint64_t inode = 0;
  int64_t size = 0;
  int64_t mtime_ns = 0;
};

// Overwrites the file at path with zeros, flushes it and removes the name. Refused with
// ErrFileChanged, touching nothing, when the name is not a regular file (a link, a pipe, a
// folder), when the file opened is not the one the name now holds, or when it is not
// `expected` (another file, or other content). A file with other hard links is only unlinked:
// the other names keep its bytes. A failed close leaves the name in place. System errors come
// back as the system's own sentence ("No such file or directory").
Error Destroy(const std::string& path, const std::optional<FileIdentity>& expected = std::nullopt,
              FileSystem& fs = RealFS());

}  // namespace vn::pw::inbox
