// Clean-up of what a killed run leaves behind.
//
// WriteFileAtomic writes into ".<name>.tmp-<12 hex>" beside its target and renames it over the
// target; a run killed between the two leaves the temporary, which may hold a secret. A program
// that owns a folder (one instance per folder, see dirlock.h) removes them when it claims it,
// before it writes anything itself.
#pragma once

#include <string>
#include <string_view>

#include "base/error.h"
#include "base/fs.h"

namespace vn {

// Whether a file name is one WriteFileAtomic's temporaries take.
bool IsAtomicTemporary(std::string_view name);

// Removes, each as RemoveZeroed does, every atomic-write temporary in dir and in the folders
// under it; symbolic links are never followed, and only regular files are removed. Answers how
// many were removed and the first failure (the others are still tried). A missing dir is fine.
struct StaleCleanup {
  int removed = 0;
  Error err;
};
StaleCleanup RemoveStaleTemporaries(FileSystem& fs, const std::string& dir);

}  // namespace vn
