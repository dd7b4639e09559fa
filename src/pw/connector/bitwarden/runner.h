// What the Bitwarden connector needs around Bitwarden's command-line client `bw`, as pure
// functions: finding the executable, the child's environment, the guard for script shims on
// Windows, reading the JSON envelope `bw --response` prints, and turning `bw`'s failure texts
// into the engine's error identities without letting its other output through.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "pw/model/connector.h"

namespace vn::pw::bitwarden {

inline constexpr std::string_view kKind = "bitwarden";

// The error values of the runner.
inline const Sentinel ErrNoCLI{
    "Bitwarden CLI (bw) not found. Install it with Homebrew: brew install bitwarden-cli, "
    "or download it from https://bitwarden.com/help/cli/ and put bw in /usr/local/bin or "
    "~/.local/bin: a required app or tool isn't installed",
    &model::ErrNotInstalled};
inline const Sentinel ErrShimArgument{
    "bitwarden: this argument can't be passed safely to bw.cmd; install the standalone bw.exe (winget install "
    "Bitwarden.CLI)"};
inline const Sentinel ErrWrongPassword{"bitwarden: wrong master password or API key"};
inline const Sentinel ErrAlreadyArchived{"item is already archived"};
inline const Sentinel ErrNeedsPremium{"archiving needs premium"};

// `bw`'s failure texts that are safe to show as they stand.
extern const std::vector<std::string_view> kEchoedMessages;

// The operating system as far as finding `bw` goes.
struct SysEnv {
  std::string goos;  // "darwin", "linux", "windows", ...
  std::function<std::string(std::string_view)> getenv;
  std::string home;  // empty when unknown
  std::function<std::optional<std::string>(std::string_view)> look_path;
  // Whether path, links followed, is a regular file (with an execute bit when exec is true).
  std::function<bool(const std::string& path, bool exec)> is_exec;
};
// This process's environment and files, for the system the program was built for.
SysEnv RealSysEnv();
// The name of the system the program was built for ("darwin" on a Mac).
std::string BuildGOOS();

// The paths tried, in order, when `bw` is not on PATH.
std::vector<std::string> CliCandidates(const SysEnv& env);
// `bw` on PATH, else the first candidate that is an executable file; else ErrNoCLI.
Result<std::string> FindCLIIn(const SysEnv& env);
// FindCLIIn(RealSysEnv()).
Result<std::string> FindCLI();

// Whether an environment key begins with prefix (without regard to case on "windows").
bool EnvKeyHasPrefix(std::string_view goos, std::string_view key, std::string_view prefix);
// The child's environment: the inherited entries without `bw`'s own variables, the master
// password's variable or PATH; then PATH with bw's folder first, the data folder, the session
// when given, and the run's extra entries.
std::vector<std::string> BuildChildEnv(std::string_view goos, const std::vector<std::string>& inherited,
                                       std::string_view bw_path, std::string_view data_dir, std::string_view session,
                                       const std::vector<std::string>& extra);

// A ".cmd" or ".bat" script, which Windows runs through its command interpreter.
bool IsShim(std::string_view path);
// Every argument non-empty and made only of ASCII letters, digits and "-_./:=@+,".
bool ShimArgsSafe(const std::vector<std::string>& args);

// The folder the default data folders live under: %LOCALAPPDATA% on "windows", else the user's
// configuration folder.
Result<std::string> DefaultDataDirBase(std::string_view goos,
                                       const std::function<std::string(std::string_view)>& getenv);
// Every character but ASCII letters, digits, "-", "." and "_" replaced by "_".
std::string SafeName(std::string_view id);

// `bw --response`'s answer.
struct Envelope {
  bool success = false;
  std::string message;
  std::string data;  // the raw JSON of `data`; empty when absent
};
// Reads the envelope from standard output, starting at its first "{"; nullopt when it does
// not read as one.
std::optional<Envelope> ReadEnvelope(std::string_view out);

// The account state in `bw status`'s data (its "template" object, or the data itself); empty
// when it doesn't read.
std::string StatusOf(std::string_view data);

// a and b equal without regard to ASCII letter case.
bool EqualFoldASCII(std::string_view a, std::string_view b);

// The error a result holds, or none.
template <class T>
Error ErrorOf(const Result<T>& r) {
  return r ? Error() : r.error();
}

// The error for a failed `bw` run of operation op.
Error Classify(std::string_view op, std::string_view message, std::string_view stderr_text);

}  // namespace vn::pw::bitwarden
