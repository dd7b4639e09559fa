// What a test that is a child subreaper (prctl PR_SET_CHILD_SUBREAPER) sees of the programs a run
// left behind: they become its children once their parent has gone.
#pragma once

#include <sys/types.h>
#include <sys/wait.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace vn::testing {

// This process's children still running ("pid name") after up to 2 s of waiting for them to end.
// A child that ended meanwhile is reaped here and not counted.
inline std::vector<std::string> ChildrenLeftRunning() {
  std::vector<std::string> left;
  for (int i = 0; i < 200; ++i) {
    while (::waitpid(-1, nullptr, WNOHANG) > 0) {
    }
    left.clear();
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
      std::ifstream f(task.path() / "children");
      std::string pid;
      while (f >> pid) {
        std::ifstream comm("/proc/" + pid + "/comm");
        std::string name;
        std::getline(comm, name);
        left.push_back(pid + " " + name);
      }
    }
    if (left.empty()) return left;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return left;
}

}  // namespace vn::testing
