/*
 * Walks a folder tree depth first and removes the regular files whose names have the temporary
 * form. One result object is passed down the recursion, so the count and the first error cover the
 * whole tree. A failed listing or removal is noted without stopping the walk.
 */
#include "base/temporaries.h"

namespace vn {

namespace {

constexpr std::string_view kMarker = ".tmp-";
constexpr size_t kRandomHex = 12;

bool IsLowerHex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); }

void Walk(FileSystem& fs, const std::string& dir, int depth, StaleCleanup& out) {
  auto entries = fs.ListDir(dir);
  if (!entries) {
    if (!IsNotExist(entries.error()) && !out.err) out.err = entries.error();
    return;
  }
  for (const DirEntry& e : *entries) {
    const std::string path = dir + "/" + e.name;
    auto info = fs.Lstat(path);
    if (!info) continue;  // gone meanwhile
    // The starting folder has depth 0, so folders up to eight levels below it are listed and
    // deeper ones are passed over.
    if (info->type() == FileType::Directory) {
      // Our folders are shallow; the bound only guards against something odd put there.
      if (depth < 8) Walk(fs, path, depth + 1, out);
      continue;
    }
    if (info->type() != FileType::Regular || !IsAtomicTemporary(e.name)) continue;
    if (Error err = RemoveZeroed(fs, path); err && !IsNotExist(err)) {
      if (!out.err) out.err = err;
      continue;
    }
    out.removed++;
  }
}

}  // namespace

bool IsAtomicTemporary(std::string_view name) {
  // "." + at least one character of the target's name + ".tmp-" + 12 hex digits.
  if (name.size() < 2 + kMarker.size() + kRandomHex || name[0] != '.') return false;
  // At least 19 characters are certain here, so the subtraction can't wrap; the tail is the last
  // 17.
  std::string_view tail = name.substr(name.size() - kMarker.size() - kRandomHex);
  if (!tail.starts_with(kMarker)) return false;
  for (char c : tail.substr(kMarker.size()))
    if (!IsLowerHex(c)) return false;
  return true;
}

StaleCleanup RemoveStaleTemporaries(FileSystem& fs, const std::string& dir) {
  StaleCleanup out;
  Walk(fs, dir, 0, out);
  return out;
}

}  // namespace vn
