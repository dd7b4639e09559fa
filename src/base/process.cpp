/*
 * Starts child processes with posix_spawn, talks to them over pipes and collects their exit
 * status. Start builds the pipes and returns a Process that owns the parent's ends, the pid and a
 * pidfd; the pidfd turns readable when the child ends, so waiting for it is a poll like waiting
 * for output. Reads go through a buffer for each stream, which the line and read-all methods
 * share, so they can be mixed. Once a status is stored the child has been reaped and its pid is no
 * longer used. A Process destroyed before that kills and reaps its child unless it was released,
 * and both RunProgram functions rely on this when they leave early.
 */
#include "base/process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "base/context.h"

extern char** environ;

namespace vn {
namespace {

using Steady = std::chrono::steady_clock;

// Returns -1 with errno set on failure. The descriptor keeps naming this one process, even if its
// pid number is later given to another.
int PidfdOpen(pid_t pid) { return static_cast<int>(syscall(SYS_pidfd_open, pid, 0)); }

// Marks the descriptor as closed with -1, so closing twice is harmless and can't hit an unrelated
// file that got the same number.
void CloseFd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

// Milliseconds left before `end`, for poll(2): never negative.
int MsLeft(Steady::time_point end) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Steady::now()).count();
  if (left <= 0) return 0;
  // The cap keeps the count within an int; 1 << 30 ms is about 12 days.
  if (left > 1 << 30) return 1 << 30;
  return static_cast<int>(left);
}

// Waits for fd to become readable (or hung up) until `end`. False on time-out.
Result<bool> WaitReadable(int fd, Steady::time_point end) {
  for (;;) {
    pollfd p{fd, POLLIN, 0};
    int n = ::poll(&p, 1, MsLeft(end));
    if (n < 0) {
      // The time left is worked out afresh on the next round, so signals don't extend the wait.
      if (errno == EINTR) continue;
      return Unexpected(OSErr("poll", "", errno));
    }
    return n > 0;
  }
}

// Exactly one of code and signal is set for an ended child; the other keeps its default.
ExitStatus Decode(int wstatus) {
  ExitStatus s;
  if (WIFEXITED(wstatus))
    s.code = WEXITSTATUS(wstatus);
  else if (WIFSIGNALED(wstatus))
    s.signal = WTERMSIG(wstatus);
  return s;
}

// Owns both ends until Start takes the parent's one away; whatever remains is closed on return, on
// error paths too.
struct Pipe {
  int r = -1, w = -1;
  ~Pipe() {
    CloseFd(r);
    CloseFd(w);
  }
};

// Waits until `end` for the pipe to be readable and appends what one read brings; the end of
// the stream closes fd.
Error ReadMore(int& fd, std::string& buffered, Steady::time_point end) {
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

// Holds SIGPIPE back for this thread while it lives, so writing to a child that closed its
// input fails with EPIPE instead of raising the signal; one that became pending meanwhile is
// taken away at the end.
class SigpipeHold {
 public:
  SigpipeHold() {
    sigemptyset(&set_);
    sigaddset(&set_, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &set_, &old_);
  }
  ~SigpipeHold() {
    timespec zero{0, 0};
    // Pending signals must be consumed before the old mask returns, or unblocking would deliver
    // them.
    while (sigtimedwait(&set_, nullptr, &zero) == SIGPIPE) {
    }
    pthread_sigmask(SIG_SETMASK, &old_, nullptr);
  }
  SigpipeHold(const SigpipeHold&) = delete;
  SigpipeHold& operator=(const SigpipeHold&) = delete;

 private:
  sigset_t set_, old_;
};

// Writes all of data to fd (a pipe to a child), waiting for room while the descriptor is
// non-blocking, until `end` when given (ErrProcessTimeout after it).
Error WriteTo(int fd, std::string_view data, std::optional<Steady::time_point> end) {
  if (fd < 0) return ErrNoPipe;
  SigpipeHold hold;
  while (!data.empty()) {
    ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      if (errno == EAGAIN) {
        pollfd p{fd, POLLOUT, 0};
        // If the child closes its end meanwhile, poll returns with an error event and the next
        // write reports EPIPE.
        const int r = ::poll(&p, 1, end ? MsLeft(*end) : -1);
        if (r < 0 && errno != EINTR) return OSErr("poll", "stdin", errno);
        if (r == 0) return ErrProcessTimeout;
        continue;
      }
      return OSErr("write", "stdin", errno);
    }
    // A pipe may take only part of the data; the loop goes on with the rest.
    data.remove_prefix(static_cast<size_t>(n));
  }
  return Error();
}

// Adds the flag to those already set. The two ends of a pipe have separate flags, so the child's
// end stays blocking.
Error SetNonBlocking(int fd) {
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags < 0 || ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) != 0) return OSErr("fcntl", "", errno);
  return Error();
}

// Reads what a non-blocking pipe holds now into `into`; the end of the stream closes fd.
Error Drain(int& fd, std::string& into) {
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      // The pipe is empty for now but still open, so fd stays valid for a later call.
      if (errno == EAGAIN) return Error();
      return OSErr("read", "", errno);
    }
    if (n == 0) {
      CloseFd(fd);
      return Error();
    }
    into.append(buf, static_cast<size_t>(n));
  }
}

}  // namespace

// Only stderr may use StdioMode::Stdout; for the other two streams it is refused with EINVAL, as
// is an empty argv. argv[0] is used as a path without a PATH search, which is what FindProgram is
// for.
Result<Process> Process::Start(const ProcessOptions& o) {
  if (o.argv.empty() || o.stdin_mode == StdioMode::Stdout || o.stdout_mode == StdioMode::Stdout)
    return Unexpected(OSErr("spawn", "", EINVAL));
  Pipe in, out, err;
  auto make = [](StdioMode m, Pipe& p) -> Error {
    if (m != StdioMode::Pipe) return Error();
    int fds[2];
    // Close-on-exec keeps these descriptors out of the child and of others started at the same
    // time. The copies made by dup2 onto 0, 1 and 2 don't carry the flag.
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
  // File actions run in the order they were added, so descriptor 1 already points to its final
  // target when it is copied to 2.
  if (o.stderr_mode == StdioMode::Stdout)
    posix_spawn_file_actions_adddup2(&fa, 1, 2);
  else
    wire(o.stderr_mode, err.w, 2, O_WRONLY);
  // The directory changes before the program is executed, so a relative argv[0] is looked up from
  // o.dir.
  if (!o.dir.empty()) posix_spawn_file_actions_addchdir_np(&fa, o.dir.c_str());

  // The child starts with no blocked signals and the default action for the signals a parent
  // commonly ignores or catches.
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t none, defaults;
  sigemptyset(&none);
  sigemptyset(&defaults);
  // Exec resets caught signals by itself but leaves ignored ones ignored, so they have to be named
  // here.
  for (int s : {SIGPIPE, SIGINT, SIGTERM, SIGHUP, SIGCHLD, SIGQUIT}) sigaddset(&defaults, s);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &defaults);
  // Without these flags posix_spawn disregards the mask and the set given above.
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

  std::vector<char*> argv;
  // The pointers borrow from o.argv, which must stay unchanged until posix_spawn returns.
  for (const auto& a : o.argv) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  std::vector<char*> envp;
  // An absent env passes on the parent's environment; a present but empty one gives the child no
  // variables.
  if (o.env) {
    for (const auto& e : *o.env) envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);
  }
  pid_t pid = -1;
  int rc = ::posix_spawn(&pid, o.argv[0].c_str(), &fa, &attr, argv.data(), o.env ? envp.data() : environ);
  posix_spawn_file_actions_destroy(&fa);
  posix_spawnattr_destroy(&attr);
  // posix_spawn returns the error number itself instead of setting errno.
  if (rc != 0) return Unexpected(OSErr("spawn", o.argv[0], rc));

  Process p;
  p.pid_ = pid;
  p.pidfd_ = PidfdOpen(pid);
  // A child without a pidfd can't be waited for with a time limit, so it is killed and reaped
  // here. The pid can't have been reused, as it has not been reaped yet. Setting pid_ to -1 keeps
  // the destructor from doing it again.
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

// Any child this object still holds is killed and reaped first. The source is left without a pid
// or descriptors, so its destructor does nothing to the child.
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
  // A moved-from optional still has a value, so without this the source would seem to hold a
  // finished child.
  o.status_.reset();
  watch_ = std::move(o.watch_);
  released_ = std::exchange(o.released_, false);
  return *this;
}

Process::~Process() { Reset(); }

// Closes the pipes, then kills and reaps a child that has neither been reaped nor released, and
// puts the object back into its empty state. It blocks until the child is gone.
void Process::Reset() {
  CloseAll();
  if (pid_ > 0 && !status_ && !released_) {
    IgnoreError(Signal(SIGKILL), "a child that is already gone is reaped below all the same");
    // With a watcher, reaping belongs to it, and a waitpid here would compete for the same status.
    if (watch_) {
      IgnoreError(Wait(std::chrono::milliseconds::max()), "the watcher reaps it");
    } else {
      int ws;
      while (::waitpid(pid_, &ws, 0) < 0 && errno == EINTR) {
      }
    }
  }
  // Must come after the kill, which goes through this descriptor.
  CloseFd(pidfd_);
  pid_ = -1;
  status_.reset();
  watch_.reset();
  released_ = false;
  out_buf_.clear();
  err_buf_.clear();
}

void Process::CloseAll() {
  CloseFd(in_);
  CloseFd(out_);
  CloseFd(err_);
}

// Has no time limit: it blocks as long as the child neither reads nor closes its input.
Error Process::WriteAll(std::string_view data) { return WriteTo(in_, data, std::nullopt); }

// Leaves the pipe non-blocking afterwards. The untimed overload copes with that, since WriteTo
// polls for room on EAGAIN. On a time-out part of the data may already have been written.
Error Process::WriteAll(std::string_view data, std::chrono::milliseconds timeout) {
  if (in_ < 0) return ErrNoPipe;
  const int flags = ::fcntl(in_, F_GETFL);
  if (flags < 0 || ::fcntl(in_, F_SETFL, flags | O_NONBLOCK) != 0) return OSErr("fcntl", "stdin", errno);
  return WriteTo(in_, data, Steady::now() + timeout);
}

void Process::CloseStdin() { CloseFd(in_); }
void Process::CloseStdout() {
  CloseFd(out_);
  // Output that was read but not yet returned is dropped too, so later reads see the end of the
  // stream.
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

// Returns a line without its newline, or nullopt at the end of the stream. An output of "a\nb"
// gives "a", then "b" although no newline follows it, then nullopt; an empty line comes back as an
// empty string. On a time-out the partial line stays in the buffer for the next call.
Result<std::optional<std::string>> Process::ReadLineFrom(int& fd, std::string& buffered,
                                                         std::chrono::milliseconds timeout) {
  auto end = Steady::now() + timeout;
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

// Starts with what earlier line reads left in the buffer. A time-out keeps the text gathered so
// far, and a later call continues from it.
Result<std::string> Process::ReadAll(int& fd, std::string& buffered, std::chrono::milliseconds timeout) {
  auto end = Steady::now() + timeout;
  while (fd >= 0) {
    VN_CHECK(ReadMore(fd, buffered, end));
  }
  return std::exchange(buffered, {});
}

Result<std::string> Process::ReadAllStdout(std::chrono::milliseconds timeout) {
  // A stream that was never piped, or has been read to its end, counts as empty output, not as an
  // error.
  if (out_ < 0 && out_buf_.empty()) return std::string();
  return ReadAll(out_, out_buf_, timeout);
}

Result<std::string> Process::ReadAllStderr(std::chrono::milliseconds timeout) {
  if (err_ < 0 && err_buf_.empty()) return std::string();
  return ReadAll(err_, err_buf_, timeout);
}

// The first success stores the status, and later calls return it without touching the pid. A zero
// timeout just checks whether the child has ended. A time-out leaves the child running.
Result<ExitStatus> Process::Wait(std::chrono::milliseconds timeout) {
  if (status_) return *status_;
  if (pid_ <= 0) return Unexpected(OSErr("wait", "", ECHILD));
  if (watch_) return WaitWatched(timeout);
  auto end = Steady::now() + timeout;
  VN_TRY(bool ended, WaitReadable(pidfd_, end));
  if (!ended) return Unexpected(ErrProcessTimeout);
  int ws = 0;
  for (;;) {
    // Doesn't block for long, as the pidfd was readable and so the child has already ended.
    pid_t r = ::waitpid(pid_, &ws, 0);
    if (r == pid_) break;
    if (r < 0 && errno == EINTR) continue;
    return Unexpected(OSErr("waitpid", "", errno));
  }
  status_ = Decode(ws);
  return *status_;
}

// Goes through the pidfd, not the pid, so a signal can't reach another process that got the same
// number. After the child has been reaped it fails with ESRCH.
Error Process::Signal(int sig) {
  if (pidfd_ < 0 || status_) return OSErr("kill", "", ESRCH);
  if (syscall(SYS_pidfd_send_signal, pidfd_, sig, nullptr, 0) != 0) return OSErr("kill", "", errno);
  return Error();
}

// Collects standard output only, and cuts it at max_output without an error. One deadline covers
// both reading and waiting.
Result<RunResult> RunProgram(const std::vector<std::string>& argv, std::chrono::milliseconds timeout,
                             size_t max_output) {
  ProcessOptions o;
  o.argv = argv;
  o.stdin_mode = StdioMode::Null;
  o.stdout_mode = StdioMode::Pipe;
  o.stderr_mode = StdioMode::Null;
  VN_TRY(Process p, Process::Start(o));
  auto end = Steady::now() + timeout;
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
    // The end of the stream comes when the last holder of the write end closes it, so a descendant
    // that keeps it open uses up the timeout.
    if (n == 0) break;
    // With a limit of 100 and 90 bytes kept, a read of 30 adds 10. After that room is 0, yet
    // reading goes on so that the child doesn't block on a full pipe.
    size_t room = max_output - std::min(max_output, r.out.size());
    r.out.append(buf, std::min(room, static_cast<size_t>(n)));
  }
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Steady::now());
  VN_TRY(r.status, p.Wait(std::max(left, std::chrono::milliseconds(0))));
  return r;
}

// Feeds input and reads both output streams in one poll loop, so neither side can stall on a full
// pipe while the other waits. Unlike the overload above, it treats output beyond the limit as an
// error.
Result<RunResult> RunProgram(const Context& ctx, const RunSpec& spec) {
  if (Error e = ctx.Err()) return Unexpected(e);
  ProcessOptions o;
  o.argv = spec.argv;
  o.env = spec.env;
  o.dir = spec.dir;
  o.stdin_mode = spec.input ? StdioMode::Pipe : StdioMode::Null;
  o.stdout_mode = StdioMode::Pipe;
  o.stderr_mode = spec.merge_output ? StdioMode::Stdout : StdioMode::Pipe;
  VN_TRY(Process p, Process::Start(o));
  // Drain reads until EAGAIN, so on a blocking pipe it would hang and cancellation would go
  // unseen.
  for (int fd : {p.in_, p.out_, p.err_}) {
    if (fd >= 0) VN_CHECK(SetNonBlocking(fd));
  }
  // The loop writes to the child directly instead of through WriteTo, so it needs its own hold.
  SigpipeHold hold;
  std::string_view input = spec.input ? std::string_view(*spec.input) : std::string_view();
  // With nothing to send, closing at once lets the child see the end of its input.
  if (input.empty()) p.CloseStdin();
  RunResult r;
  // Leaving early: the Process's destructor kills the child and reaps it.
  auto fail = [](Error e) -> Result<RunResult> { return Unexpected(std::move(e)); };
  bool ended = false;
  while (!ended) {
    if (Error e = ctx.Err()) return fail(e);
    // Short slices: cancellation is seen within one of them.
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(ctx.Remaining());
    // With 7 ms left the slice is 8, so poll doesn't wake just before the deadline and spin; with
    // 500 ms left it is 20.
    int slice = static_cast<int>(std::clamp<std::chrono::milliseconds::rep>(left.count() + 1, 0, 20));
    pollfd fds[4];
    int n = 0;
    auto add = [&](int fd, short ev) {
      // Closed streams are left out. The pidfd is always added, so the loop still notices the exit
      // when all pipes are closed.
      if (fd >= 0) fds[n++] = pollfd{fd, ev, 0};
    };
    add(p.in_, POLLOUT);
    add(p.out_, POLLIN);
    add(p.err_, POLLIN);
    add(p.pidfd_, POLLIN);
    if (::poll(fds, static_cast<nfds_t>(n), slice) < 0) {
      if (errno == EINTR) continue;
      return fail(OSErr("poll", spec.argv[0], errno));
    }
    for (int i = 0; i < n; i++) {
      if (fds[i].revents == 0) continue;
      const int fd = fds[i].fd;
      if (fd == p.in_) {
        ssize_t w = ::write(fd, input.data(), input.size());
        // EINTR and EAGAIN leave input as it is, and the next round tries again.
        if (w < 0 && errno != EINTR && errno != EAGAIN) {
          if (errno != EPIPE) return fail(OSErr("write", spec.argv[0], errno));
          input = {};  // the child stopped reading
        } else if (w > 0) {
          input.remove_prefix(static_cast<size_t>(w));
        }
        if (input.empty()) p.CloseStdin();
      } else if (fd == p.out_) {
        if (Error e = Drain(p.out_, r.out)) return fail(e);
      } else if (fd == p.err_) {
        if (Error e = Drain(p.err_, r.err)) return fail(e);
      } else if (fd == p.pidfd_) {
        // The remaining entries of this round are still handled, and the drains after the loop
        // pick up what was written last.
        ended = true;
      }
    }
    // The limit applies to both streams together and is tested after each round, so the buffers
    // can pass it for a moment before the run fails.
    if (r.out.size() + r.err.size() > spec.max_output) return fail(ErrOutputTooLarge);
  }
  // Everything the child wrote is in the pipes now; descendants that still hold them are not
  // waited for.
  if (p.out_ >= 0) VN_CHECK(Drain(p.out_, r.out));
  if (p.err_ >= 0) VN_CHECK(Drain(p.err_, r.err));
  if (r.out.size() + r.err.size() > spec.max_output) return fail(ErrOutputTooLarge);
  // The child has already ended, so this normally returns at once with its status.
  VN_TRY(r.status, p.Wait(std::chrono::milliseconds(5000)));
  return r;
}

// Searches a PATH-style list and returns the first match. A name with a slash is tested as it
// stands and the list is not used.
std::optional<std::string> FindProgram(std::string_view name, std::string_view path_value) {
  auto runnable = [](const std::string& path) {
    struct stat st;
    // Directories often carry the execute bit too, hence the test for a regular file; stat follows
    // symbolic links.
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.c_str(), X_OK) == 0;
  };
  if (name.empty()) return std::nullopt;
  if (name.find('/') != std::string_view::npos) {
    std::string path(name);
    if (runnable(path)) return path;
    return std::nullopt;
  }
  size_t start = 0;
  for (;;) {
    size_t colon = path_value.find(':', start);
    // For "/usr/bin:/bin" the first colon is at 8, giving "/usr/bin", and the next entry starts at
    // 9. The last entry runs to the end of the list.
    std::string_view dir = path_value.substr(start, colon == std::string_view::npos ? colon : colon - start);
    std::string path = dir.empty() ? std::string(name) : std::string(dir) + "/" + std::string(name);
    // An empty entry, as in "/bin:" or an empty list, means the current directory. The "./" gives
    // the result a slash, so it is taken as a path and not searched for again.
    if (runnable(path)) return dir.empty() ? "./" + path : path;
    if (colon == std::string_view::npos) return std::nullopt;
    start = colon + 1;
  }
}

}  // namespace vn
