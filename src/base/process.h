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
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace vn {

class Context;

// The child did not end within the time given to Wait or Run.
inline const Sentinel ErrProcessTimeout{"process: timed out"};
// A read or write on a pipe that this side already closed, or never had.
inline const Sentinel ErrNoPipe{"process: no such pipe"};
// A run's output grew past the limit it was given; the child was killed.
inline const Sentinel ErrOutputTooLarge{"process: output too large"};

enum class StdioMode {
  Inherit,  // the child shares this process's descriptor
  Pipe,     // a pipe to this process
  Null,     // /dev/null
  Stdout,   // standard error only: into the same pipe or file as standard output, in write order
};

struct ProcessOptions {
  std::vector<std::string> argv;  // argv[0] is the program's path (no search in PATH)
  // The child's environment; unset: this process's environment.
  std::optional<std::vector<std::string>> env;
  StdioMode stdin_mode = StdioMode::Null;
  StdioMode stdout_mode = StdioMode::Inherit;
  StdioMode stderr_mode = StdioMode::Inherit;
  // The child's working folder; empty: this process's. A folder that can't be entered makes
  // Start fail.
  std::string dir;
};

// How a child ended.
struct ExitStatus {
  int code = -1;   // the exit code when it exited, else -1
  int signal = 0;  // the signal that ended it, else 0
  bool Exited() const { return signal == 0 && code >= 0; }
  bool Success() const { return code == 0 && signal == 0; }
};

// What a finished run gives (RunProgram below).
struct RunResult {
  ExitStatus status;
  std::string out;
  std::string err;  // standard error, when RunSpec collects it apart
};
struct RunSpec;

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

  // ---- children that outlive their handle, watched from a thread -------------------------
  //
  //   p->OnExit([](vn::ExitStatus s) { ... });   // on the watcher thread, once
  //   p->Release();                               // destroying p now closes pipes only

  // Starts a watcher thread ("ProcessWait") that waits for the child to end, reaps it
  // (waitid on the pidfd) and then calls on_exit (when given) with how it ended. Wait() then
  // waits for the watcher's result. Fails when the child was already reaped or is watched.
  Error OnExit(std::function<void(ExitStatus)> on_exit);
  // Lets go of the child: destroying this object no longer kills or reaps it, only closes this
  // side's pipes, so a child that reads its input to the end sees the end of its input. The
  // child is still reaped when it ends (by its watcher, started here when there is none), so
  // it never stays a zombie.
  void Release();
  // Whether the child has not ended yet (an ended child may not be reaped yet).
  bool Running() const;
  // Writes all of data to the child's standard input, giving up after `timeout`
  // (ErrProcessTimeout; part of the data may have been written). The descriptor becomes
  // non-blocking.
  Error WriteAll(std::string_view data, std::chrono::milliseconds timeout);
  // Hands over this side's end of standard output or standard error (-1 when there is none);
  // the caller closes it.
  int TakeStdout();
  int TakeStderr();

 private:
  struct ExitWatch;
  friend Result<RunResult> RunProgram(const Context& ctx, const RunSpec& spec);
  Process() = default;
  Result<std::string> ReadAll(int& fd, std::string& buffered, std::chrono::milliseconds timeout);
  Result<std::optional<std::string>> ReadLineFrom(int& fd, std::string& buffered, std::chrono::milliseconds timeout);
  void CloseAll();
  void Reset();
  Result<ExitStatus> WaitWatched(std::chrono::milliseconds timeout);

  pid_t pid_ = -1;
  int pidfd_ = -1;
  int in_ = -1, out_ = -1, err_ = -1;
  std::string out_buf_, err_buf_;
  std::optional<ExitStatus> status_;
  std::shared_ptr<ExitWatch> watch_;  // set by OnExit
  bool released_ = false;
};

// Runs a program to its end with no input, collecting its standard output (at most max_output
// bytes are kept); standard error is discarded. Past `timeout` the child is killed and
// ErrProcessTimeout returned.
Result<RunResult> RunProgram(const std::vector<std::string>& argv, std::chrono::milliseconds timeout,
                             size_t max_output = size_t{1} << 20);

// ---- a run bound to a Context ------------------------------------------------------------
//
//   vn::RunSpec r;
//   r.argv = {"/usr/bin/docker", "compose", "up", "-d"};
//   r.dir = project_dir;
//   r.merge_output = true;
//   auto res = vn::RunProgram(ctx, r);   // ctx cancelled: the child is killed, ctx.Err()

struct RunSpec {
  std::vector<std::string> argv;  // argv[0] is the program's path (no search in PATH)
  // The child's environment; unset: this process's environment.
  std::optional<std::vector<std::string>> env;
  // The working folder; empty: this process's.
  std::string dir;
  // Bytes for standard input, written while the output is read (so neither side can block
  // the other); the input is closed after them. Unset: /dev/null. A child that stops reading
  // its input early is no failure.
  std::optional<std::string> input;
  // Standard error goes into `out`, interleaved with standard output in the order written;
  // otherwise it is collected into `err`.
  bool merge_output = false;
  // The most bytes kept of out and err together; beyond it the child is killed and the run
  // fails with ErrOutputTooLarge.
  size_t max_output = size_t{64} << 20;
};

// Runs the program to its end. When ctx is cancelled or its deadline passes first, the child
// is killed (SIGKILL) and reaped, and the run fails with ctx.Err(). A program that can't be
// started is an OSError (ENOENT for a missing one). Output a child leaves behind in descendants
// that outlive it is not waited for: once the child has ended, what is already in the pipes is
// read and the run returns.
Result<RunResult> RunProgram(const Context& ctx, const RunSpec& spec);

// The first executable file named `name` in the folders of path_value (a PATH value: folders
// joined with ':'; an empty folder means the working folder). A name holding '/' is only
// checked itself. None: an empty optional.
std::optional<std::string> FindProgram(std::string_view name, std::string_view path_value);

}  // namespace vn
