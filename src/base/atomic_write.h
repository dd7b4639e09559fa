// The atomic write of fs.h (WriteFileAtomic) with the hooks of the callers that need more than a
// plain replacement: a temporary name of their own, a check just before the rename, a
// replacement of the rename, and their own handling of a failed folder flush. Every atomic write
// of a whole file goes through one of the two.
#pragma once

#include <sys/types.h>

#include <functional>
#include <string>

#include "base/bytes.h"
#include "base/error.h"
#include "base/fs.h"

namespace vn {

// How WriteFileAtomic names its temporary, checks before it takes the target's place and puts it
// there. The defaults are the plain write of fs.h: ".<name>.tmp-<12 hex>" beside path (the name
// RemoveStaleTemporaries knows), created with `mode`, a rename, the folder flushed and its
// failure returned.
struct AtomicWrite {
  mode_t mode = 0600;
  // One attempt's temporary name, beside path; a name that is taken (EEXIST) is followed by
  // another attempt, up to `attempts` in all.
  std::function<std::string()> temporary_name;
  int attempts = 6;
  // What a failure to create the temporary says (without it: the file system's error).
  std::function<Error(Error)> create_failed;
  // Sets `mode` again on the created temporary before anything is written, so that the umask
  // takes nothing from it.
  bool chmod = false;
  // Writes the content into the temporary in place of `data` (which is then not read): for
  // content made while it is written, rather than held whole first.
  std::function<Error(WritableFile&)> write;
  // Runs once the temporary is complete, flushed and closed, just before it takes path's place:
  // an error ends the write there (the temporary removed, path untouched).
  std::function<Error()> before_rename;
  // Puts the temporary in path's place instead of a rename. The temporary is its own from then
  // on: WriteFileAtomic removes it on no outcome.
  std::function<Error(const std::string& temporary)> replace;
  // Flush the folder once the new content is in place.
  bool sync_dir = true;
  // Takes a failed folder flush instead of it being returned: the new content is in place, so
  // the write counts as done.
  std::function<void(const Error&)> sync_dir_failed;
};
Error WriteFileAtomic(FileSystem& fs, const std::string& path, ByteView data, const AtomicWrite& how);

}  // namespace vn
