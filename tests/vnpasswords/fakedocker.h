// The fake `docker` of testing/fakedocker installed for one test in a folder of its own, with
// the state it plays and the runs it logged.
#pragma once

#include <chrono>
#include <filesystem>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "vnpasswords/harness.h"

namespace vn::pw::service::testing {

// The fake `docker` in a folder of its own, its state and what it logged.
class FakeDocker {
 public:
  // copy: the program itself is put there rather than a link to it.
  explicit FakeDocker(std::string dir, bool copy = false) : dir_(std::move(dir)) {
    std::filesystem::create_directories(dir_);
    if (copy)
      std::filesystem::copy_file(VN_BINDIR "/testing/fakedocker/fakedocker", Path());
    else
      std::filesystem::create_symlink(VN_BINDIR "/testing/fakedocker/fakedocker", Path());
  }
  std::string Path() const { return dir_ + "/docker"; }
  const std::string& Dir() const { return dir_; }
  void State(std::string_view json) { WriteText(dir_ + "/fakedocker.json", std::string(json)); }
  void Release(std::string_view name) { WriteText(dir_ + "/" + std::string(name), ""); }
  std::vector<json::Value> Log() const {
    std::vector<json::Value> out;
    std::string text = ReadText(dir_ + "/fakedocker.log");
    size_t start = 0;
    for (size_t nl; (nl = text.find('\n', start)) != std::string::npos; start = nl + 1)
      out.push_back(ParseOrNull(std::string_view(text).substr(start, nl - start)));
    return out;
  }
  // Each run's arguments joined by spaces, in the order the runs began.
  std::vector<std::string> Runs() const {
    std::vector<std::string> out;
    for (const auto& l : Log()) {
      if (At(l, "args").is_null()) continue;
      std::string r;
      for (const auto& a : At(l, "args").items()) r += (r.empty() ? "" : " ") + a.AsString();
      out.push_back(r);
    }
    return out;
  }
  // Waits until n runs whose arguments begin with `prefix` have started.
  void AwaitRuns(std::string_view prefix, int n) const {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < deadline) {
      int seen = 0;
      for (const auto& r : Runs()) seen += r.starts_with(prefix);
      if (seen >= n) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ADD_FAILURE() << "no run of " << prefix;
  }

 private:
  std::string dir_;
};

}  // namespace vn::pw::service::testing
