// Finding the service programs that the application starts: the environment they are found
// by, and the rule that picks the program file.
#pragma once

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace vn::app {

// Environment variables by name.
using Environment = std::map<std::string, std::string, std::less<>>;

// This process's environment.
Environment ProcessEnvironment();

// The folder of this process's executable (from /proc/self/exe); empty when unknown.
std::string ExecutableFolder();

// Whether the path names a regular file that this user may execute (a folder is not one,
// though it has the execute bit).
bool IsExecutableFile(const std::string& path);

// The value of a variable, or nothing when it is unset or empty.
std::optional<std::string_view> Setting(const Environment& env, std::string_view name);

// The program file of a service: first the file that `variable` names in env (when it is set
// and not empty), then `file_name` in exe_dir (when exe_dir is not empty); the first that is
// an executable file. A variable that names anything else is passed over without a word.
std::optional<std::string> FindServiceProgram(const Environment& env, std::string_view variable,
                                              std::string_view file_name, std::string_view exe_dir);

}  // namespace vn::app
