#include "base/process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

extern char** environ;

namespace vn {
namespace {

using Clock = std::chrono::steady_clock;

int PidfdOpen(pid_t pid) { return static_cast<int>(syscall(SYS_pidfd_open, pid, 0)); }

void CloseFd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

// Milliseconds left before `end`, for poll(2): never negative.
int MsLeft(Clock::time_point end) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()).count();
  if (left <= 0) return 0;
  if (left > 1 << 30) return 1 << 30;
  return static_cast<int>(left);
}

// Waits for fd to become readable (or hung up) until `end`. False on time-out.
Result<bool> WaitReadable(int fd, Clock::time_point end) {
  for (;;) {
    pollfd p{fd, POLLIN, 0};
    int n = ::poll(&p, 1, MsLeft(end));
    if (n < 0) {
      if (errno == EINTR) continue;
      return Unexpected(OSErr("poll", "", errno));
    }
    return n > 0;
  }
}

ExitStatus Decode(int wstatus) {
  ExitStatus s;
  if (WIFEXITED(wstatus))
    s.code = WEXITSTATUS(wstatus);
  else if (WIFSIGNALED(wstatus))
    s.signal = WTERMSIG(wstatus);
  return s;
}

struct Pipe {
  int r = -1, w = -1;
  ~Pipe() {
    CloseFd(r);
    CloseFd(w);
  }
};

// Waits until `end` for the pipe to be readable and appends what one read brings; the end of
// the stream closes fd.
Error ReadMore(int& fd, std::string& buffered, Clock::time_point end) {
  VN_TRY(bool ready, WaitReadable(fd, end));
  if (!ready) return ErrProcessTimeout;
  char buf[65536];
  ssize_t n;
  do {
    n = ::read(fd, buf, sizeof buf);
  } while (n < 0 && errno == EINTR);
  if (n < 0) return OSErr("read", "", errno);
  if (n == 0)
    CloseFd(fd);
  else
    buffered.append(buf, static_cast<size_t>(n));
  return {};
}

}  // namespace

Result<Process> Process::Start(const ProcessOptions& o) {
  if (o.argv.empty()) return Unexpected(OSErr("spawn", "", EINVAL));
  Pipe in, out, err;
  auto make = [](StdioMode m, Pipe& p) -> Error {
    if (m != StdioMode::Pipe) return Error();
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return OSErr("pipe", "", errno);
    p.r = fds[0];
    p.w = fds[1];
    return Error();
  };
  VN_CHECK(make(o.stdin_mode, in));
  VN_CHECK(make(o.stdout_mode, out));
  VN_CHECK(make(o.stderr_mode, err));

  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  auto wire = [&](StdioMode m, int pipe_end, int target, int null_flags) {
    if (m == StdioMode::Pipe)
      posix_spawn_file_actions_adddup2(&fa, pipe_end, target);
    else if (m == StdioMode::Null)
      posix_spawn_file_actions_addopen(&fa, target, "/dev/null", null_flags, 0);
  };
  wire(o.stdin_mode, in.r, 0, O_RDONLY);
  wire(o.stdout_mode, out.w, 1, O_WRONLY);
  wire(o.stderr_mode, err.w, 2, O_WRONLY);

  // The child starts with no blocked signals and the default action for the signals a parent
  // commonly ignores or catches.
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t none, defaults;
  sigemptyset(&none);
  sigemptyset(&defaults);
  for (int s : {SIGPIPE, SIGINT, SIGTERM, SIGHUP, SIGCHLD, SIGQUIT}) sigaddset(&defaults, s);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &defaults);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

  std::vector<char*> argv;
  for (const auto& a : o.argv) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  std::vector<char*> envp;
  if (o.env) {
    for (const auto& e : *o.env) envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);
  }
  pid_t pid = -1;
  int rc = ::posix_spawn(&pid, o.argv[0].c_str(), &fa, &attr, argv.data(), o.env ? envp.data() : environ);
  posix_spawn_file_actions_destroy(&fa);
  posix_spawnattr_destroy(&attr);
  if (rc != 0) return Unexpected(OSErr("spawn", o.argv[0], rc));

  Process p;
  p.pid_ = pid;
  p.pidfd_ = PidfdOpen(pid);
  if (p.pidfd_ < 0) {
    int e = errno;
    ::kill(pid, SIGKILL);
    int ws;
    while (::waitpid(pid, &ws, 0) < 0 && errno == EINTR) {
    }
    p.pid_ = -1;
    return Unexpected(OSErr("pidfd_open", o.argv[0], e));
  }
  // pidfd_open gives close-on-exec descriptors already.
  std::swap(p.in_, in.w);
  std::swap(p.out_, out.r);
  std::swap(p.err_, err.r);
  return p;
}

Process::Process(Process&& o) noexcept { *this = std::move(o); }

Process& Process::operator=(Process&& o) noexcept {
  if (this == &o) return *this;
  Reset();
  pid_ = std::exchange(o.pid_, -1);
  pidfd_ = std::exchange(o.pidfd_, -1);
  in_ = std::exchange(o.in_, -1);
  out_ = std::exchange(o.out_, -1);
  err_ = std::exchange(o.err_, -1);
  out_buf_ = std::move(o.out_buf_);
  err_buf_ = std::move(o.err_buf_);
  status_ = std::move(o.status_);
  o.status_.reset();
  return *this;
}

Process::~Process() { Reset(); }

void Process::Reset() {
  CloseAll();
  if (pid_ > 0 && !status_) {
    IgnoreError(Signal(SIGKILL), "a child that is already gone is reaped below all the same");
    int ws;
    while (::waitpid(pid_, &ws, 0) < 0 && errno == EINTR) {
    }
  }
  CloseFd(pidfd_);
  pid_ = -1;
  status_.reset();
  out_buf_.clear();
  err_buf_.clear();
}

void Process::CloseAll() {
  CloseFd(in_);
  CloseFd(out_);
  CloseFd(err_);
}

Error Process::WriteAll(std::string_view data) {
  if (in_ < 0) return ErrNoPipe;
  // A child that closed its input would raise SIGPIPE here: hold the signal back for this
  // thread and take away one that became pending, so the failure is an EPIPE error instead.
  sigset_t pipe_set, old;
  sigemptyset(&pipe_set);
  sigaddset(&pipe_set, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &pipe_set, &old);
  Error result;
  while (!data.empty()) {
    ssize_t n = ::write(in_, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      result = OSErr("write", "stdin", errno);
      break;
    }
    data.remove_prefix(static_cast<size_t>(n));
  }
  if (result) {
    timespec zero{0, 0};
    while (sigtimedwait(&pipe_set, nullptr, &zero) == SIGPIPE) {
    }
  }
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
  return result;
}

void Process::CloseStdin() { CloseFd(in_); }
void Process::CloseStdout() {
  CloseFd(out_);
  out_buf_.clear();
}
void Process::CloseStderr() {
  CloseFd(err_);
  err_buf_.clear();
}

Result<std::optional<std::string>> Process::ReadLine(std::chrono::milliseconds timeout) {
  return ReadLineFrom(out_, out_buf_, timeout);
}

Result<std::optional<std::string>> Process::ReadStderrLine(std::chrono::milliseconds timeout) {
  return ReadLineFrom(err_, err_buf_, timeout);
}

Result<std::optional<std::string>> Process::ReadLineFrom(int& fd, std::string& buffered,
                                                         std::chrono::milliseconds timeout) {
  auto end = Clock::now() + timeout;
  for (;;) {
    size_t nl = buffered.find('\n');
    if (nl != std::string::npos) {
      std::string line = buffered.substr(0, nl);
      buffered.erase(0, nl + 1);
      return std::optional<std::string>(std::move(line));
    }
    if (fd < 0) {
      if (buffered.empty()) return std::optional<std::string>();
      return std::optional<std::string>(std::exchange(buffered, {}));
    }
    VN_CHECK(ReadMore(fd, buffered, end));
  }
}

Result<std::string> Process::ReadAll(int& fd, std::string& buffered, std::chrono::milliseconds timeout) {
  auto end = Clock::now() + timeout;
  while (fd >= 0) {
    VN_CHECK(ReadMore(fd, buffered, end));
  }
  return std::exchange(buffered, {});
}

Result<std::string> Process::ReadAllStdout(std::chrono::milliseconds timeout) {
  if (out_ < 0 && out_buf_.empty()) return std::string();
  return ReadAll(out_, out_buf_, timeout);
}

Result<std::string> Process::ReadAllStderr(std::chrono::milliseconds timeout) {
  if (err_ < 0 && err_buf_.empty()) return std::string();
  return ReadAll(err_, err_buf_, timeout);
}

Result<ExitStatus> Process::Wait(std::chrono::milliseconds timeout) {
  if (status_) return *status_;
  if (pid_ <= 0) return Unexpected(OSErr("wait", "", ECHILD));
  auto end = Clock::now() + timeout;
  VN_TRY(bool ended, WaitReadable(pidfd_, end));
  if (!ended) return Unexpected(ErrProcessTimeout);
  int ws = 0;
  for (;;) {
    pid_t r = ::waitpid(pid_, &ws, 0);
    if (r == pid_) break;
    if (r < 0 && errno == EINTR) continue;
    return Unexpected(OSErr("waitpid", "", errno));
  }
  status_ = Decode(ws);
  return *status_;
}

Error Process::Signal(int sig) {
  if (pidfd_ < 0 || status_) return OSErr("kill", "", ESRCH);
  if (syscall(SYS_pidfd_send_signal, pidfd_, sig, nullptr, 0) != 0) return OSErr("kill", "", errno);
  return Error();
}

Result<RunResult> RunProgram(const std::vector<std::string>& argv, std::chrono::milliseconds timeout,
                             size_t max_output) {
  ProcessOptions o;
  o.argv = argv;
  o.stdin_mode = StdioMode::Null;
  o.stdout_mode = StdioMode::Pipe;
  o.stderr_mode = StdioMode::Null;
  VN_TRY(Process p, Process::Start(o));
  auto end = Clock::now() + timeout;
  RunResult r;
  int fd = p.stdout_fd();
  for (;;) {
    VN_TRY(bool ready, WaitReadable(fd, end));
    if (!ready) return Unexpected(ErrProcessTimeout);  // the destructor kills the child
    char buf[16384];
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      return Unexpected(OSErr("read", argv[0], errno));
    }
    if (n == 0) break;
    size_t room = max_output - std::min(max_output, r.out.size());
    r.out.append(buf, std::min(room, static_cast<size_t>(n)));
  }
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now());
  VN_TRY(r.status, p.Wait(std::max(left, std::chrono::milliseconds(0))));
  return r;
}

}  // namespace vn
