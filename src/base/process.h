// Child processes: start a program with posix_spawn, talk to it over pipes, wait for it with a
// time limit and stop it. The child is followed through a pidfd, so waiting never races with
// another reaper and a pid that was reused cannot be signalled by mistake. Every descriptor this
// layer makes is close-on-exec, so children never inherit each other's pipes.
//
//   vn::ProcessOptions o;
//   o.argv = {"/usr/bin/tr", "a-z", "A-Z"};
//   o.stdin_mode = o.stdout_mode = vn::StdioMode::Pipe;
//   auto p = vn::Process::Start(o);
//   p->WriteAll("hello\n"); p->CloseStdin();
//   std::string line = *p->ReadLine();
//   auto status = p->Wait(std::chrono::seconds(5));
#pragma once

#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace vn {

// The child did not end within the time given to Wait or Run.
inline const Sentinel ErrProcessTimeout{"process: timed out"};
// A read or write on a pipe that this side already closed, or never had.
inline const Sentinel ErrNoPipe{"process: no such pipe"};

enum class StdioMode {
  Inherit,  // the child shares this process's descriptor
  Pipe,     // a pipe to this process
  Null,     // /dev/null
};

struct ProcessOptions {
  std::vector<std::string> argv;  // argv[0] is the program's path (no search in PATH)
  // The child's environment; unset: this process's environment.
  std::optional<std::vector<std::string>> env;
  StdioMode stdin_mode = StdioMode::Null;
  StdioMode stdout_mode = StdioMode::Inherit;
  StdioMode stderr_mode = StdioMode::Inherit;
};

// How a child ended.
struct ExitStatus {
  int code = -1;   // the exit code when it exited, else -1
  int signal = 0;  // the signal that ended it, else 0
  bool Exited() const { return signal == 0 && code >= 0; }
  bool Success() const { return code == 0 && signal == 0; }
};

class Process {
 public:
  // Starts the program. Fails when it can't be started (a missing program is an OSError with
  // ENOENT).
  static Result<Process> Start(const ProcessOptions& options);

  Process(Process&& o) noexcept;
  Process& operator=(Process&& o) noexcept;
  Process(const Process&) = delete;
  Process& operator=(const Process&) = delete;
  // A child still running is killed (SIGKILL) and reaped; the pipes are closed.
  ~Process();

  pid_t pid() const { return pid_; }

  // Writes all of data to the child's standard input.
  Error WriteAll(std::string_view data);
  // Closes the child's standard input, so it reads the end of its input.
  void CloseStdin();
  // Closes this side's end of the child's standard output or standard error.
  void CloseStdout();
  void CloseStderr();

  // Reads one line (without its line feed) from the child's standard output, waiting at most
  // `timeout` for it. At the end of the output with nothing pending: an empty optional.
  // A last line without a line feed is returned as a line.
  Result<std::optional<std::string>> ReadLine(std::chrono::milliseconds timeout);
  // The same for standard error.
  Result<std::optional<std::string>> ReadStderrLine(std::chrono::milliseconds timeout);
  // Reads standard output or standard error to its end, waiting at most `timeout` in all.
  Result<std::string> ReadAllStdout(std::chrono::milliseconds timeout);
  Result<std::string> ReadAllStderr(std::chrono::milliseconds timeout);
  // The descriptors of the pipes (-1 when not piped or closed); the Process keeps them.
  int stdin_fd() const { return in_; }
  int stdout_fd() const { return out_; }
  int stderr_fd() const { return err_; }

  // Waits up to `timeout` for the child to end (ErrProcessTimeout otherwise; the child keeps
  // running). Once it has ended, the status is remembered and returned again.
  Result<ExitStatus> Wait(std::chrono::milliseconds timeout);
  // Sends a signal to the child while it has not been reaped.
  Error Signal(int sig);

 private:
  Process() = default;
  Result<std::string> ReadAll(int& fd, std::string& buffered, std::chrono::milliseconds timeout);
  Result<std::optional<std::string>> ReadLineFrom(int& fd, std::string& buffered, std::chrono::milliseconds timeout);
  void CloseAll();
  void Reset();

  pid_t pid_ = -1;
  int pidfd_ = -1;
  int in_ = -1, out_ = -1, err_ = -1;
  std::string out_buf_, err_buf_;
  std::optional<ExitStatus> status_;
};

// Runs a program to its end with no input, collecting its standard output (at most max_output
// bytes are kept); standard error is discarded. Past `timeout` the child is killed and
// ErrProcessTimeout returned.
struct RunResult {
  ExitStatus status;
  std::string out;
};
Result<RunResult> RunProgram(const std::vector<std::string>& argv, std::chrono::milliseconds timeout,
                             size_t max_output = size_t{1} << 20);

}  // namespace vn
