// A folder of a test's (or fuzz target's) own, removed with everything in it when it goes.
#pragma once

#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace vn::testing {

class TempDir {
 public:
  // A folder in memory where the system offers one (empty: none), for tests whose files are
  // flushed to stable storage many times over, which they do not measure.
  static std::string MemoryBase() { return ::access("/dev/shm", W_OK) == 0 ? "/dev/shm" : ""; }

  // A fresh folder named prefix-XXXXXX inside `base` (the system's temporary folder when empty).
  explicit TempDir(std::string_view prefix = "vn-test", std::string_view base = {}) {
    std::string parent = base.empty() ? std::filesystem::temp_directory_path().string() : std::string(base);
    path_ = parent + "/" + std::string(prefix) + "-XXXXXX";
    if (::mkdtemp(path_.data()) == nullptr) {
      std::perror("mkdtemp");
      std::abort();
    }
  }
  ~TempDir() {
    std::error_code ec;
    // Folders a test made unreadable must be opened again before they can be removed.
    std::filesystem::permissions(path_, std::filesystem::perms::owner_all, ec);
    for (auto it = std::filesystem::recursive_directory_iterator(
             path_, std::filesystem::directory_options::skip_permission_denied, ec);
         !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
      if (it->is_directory(ec)) std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all, ec);
    }
    std::filesystem::remove_all(path_, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& path() const { return path_; }
  std::string operator/(std::string_view name) const { return path_ + "/" + std::string(name); }

  // Names in the folder (or a subfolder), sorted.
  std::vector<std::string> List(std::string_view sub = {}) const {
    std::vector<std::string> out;
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator(sub.empty() ? path_ : *this / sub, ec))
      out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
  }

  // Empties the folder (keeps the folder itself).
  void Clear() const {
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator(path_, ec)) std::filesystem::remove_all(e.path(), ec);
  }

 private:
  std::string path_;
};

}  // namespace vn::testing
