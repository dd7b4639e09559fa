// Test helpers for the Safari file tests: temporary folders, whole-file reads and writes, and
// the Python oracle.
#pragma once

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "adapter/browser.h"
#include "support/temp_dir.h"

namespace vn::adapter {
inline void PrintTo(const Separator& s, std::ostream* os) { *os << s.ID << "@" << s.ParentID << "/" << s.Index; }
inline void PrintTo(const BrowserNode& n, std::ostream* os) {
  *os << "{" << n.ID << " in " << n.ParentID << "/" << n.Index << " " << n.Type << " \"" << n.Title << "\" <" << n.URL
      << "> " << n.Role << "}";
}
}  // namespace vn::adapter

namespace vn::testing {

inline std::string DataPath(const std::string& name) { return std::string(VN_TESTDATA) + "/safaribm/" + name; }

inline std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

inline void WriteAll(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
}

// Output lines of plist_dump.py over the files, one per file. `missing` is set when python3
// is not installed (the caller skips); any other failure shows as missing lines.
inline std::vector<std::string> PythonDump(const std::vector<std::string>& files, bool* missing = nullptr) {
  std::string cmd = "python3 " + DataPath("plist_dump.py");
  for (const auto& f : files) cmd += " '" + f + "'";
  std::vector<std::string> lines;
  FILE* p = popen(cmd.c_str(), "r");
  if (!p) return lines;
  std::string cur;
  int c;
  while ((c = fgetc(p)) != EOF) {
    if (c == '\n') {
      lines.push_back(cur);
      cur.clear();
    } else {
      cur += static_cast<char>(c);
    }
  }
  int status = pclose(p);
  if (missing) *missing = WIFEXITED(status) && WEXITSTATUS(status) == 127;
  return lines;
}

inline mode_t ModeOf(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 ? st.st_mode & 0777 : 0;
}

}  // namespace vn::testing
