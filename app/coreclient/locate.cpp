/*
 * Turns the process environment into a map and picks a service's program file from it.
 * FindServiceProgram looks the variable up through Setting and takes a candidate only if
 * IsExecutableFile accepts it. No result is cached, so each call checks the disk anew.
 */
#include "coreclient/locate.h"

#include <sys/stat.h>
#include <unistd.h>

#include "base/self.h"

extern char** environ;

namespace vn::app {

Environment ProcessEnvironment() {
  Environment env;
  for (char** e = environ; e != nullptr && *e != nullptr; e++) {
    std::string_view kv(*e);
    const size_t eq = kv.find('=');
    if (eq == std::string_view::npos) continue;
    // The split is at the first equals sign, so A=b=c gives A the value b=c; emplace keeps the
    // first of duplicate names.
    env.emplace(std::string(kv.substr(0, eq)), std::string(kv.substr(eq + 1)));
  }
  return env;
}

std::string ExecutableFolder() { return ::vn::ExecutableFolder(); }

bool IsExecutableFile(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

std::optional<std::string_view> Setting(const Environment& env, std::string_view name) {
  auto it = env.find(name);
  if (it == env.end() || it->second.empty()) return std::nullopt;
  // The view points into env's own string, so it must not outlive that entry.
  return std::string_view(it->second);
}

std::optional<std::string> FindServiceProgram(const Environment& env, std::string_view variable,
                                              std::string_view file_name, std::string_view exe_dir) {
  if (auto named = Setting(env, variable)) {
    std::string path(*named);
    if (IsExecutableFile(path)) return path;
  }
  if (!exe_dir.empty()) {
    std::string path(exe_dir);
    if (path.back() != '/') path += '/';
    path += file_name;
    if (IsExecutableFile(path)) return path;
  }
  return std::nullopt;
}

}  // namespace vn::app
