// Children watched from a thread of their own, and children let go of (process.h).
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "base/process.h"

namespace vn {

// What the watcher thread found, shared with the Process (which may be gone by then).
struct Process::ExitWatch {
  std::mutex mu;
  std::condition_variable cv;
  std::optional<ExitStatus> status;
};

namespace {

// Waits until the child behind the pidfd ends and reaps it.
ExitStatus Reap(int pidfd) {
  for (;;) {
    pollfd p{pidfd, POLLIN, 0};
    if (::poll(&p, 1, -1) >= 0 || errno != EINTR) break;
  }
  siginfo_t info{};
  for (;;) {
    if (::waitid(static_cast<idtype_t>(P_PIDFD), static_cast<id_t>(pidfd), &info, WEXITED) == 0) break;
    if (errno != EINTR) return ExitStatus{};  // reaped elsewhere: nothing is known
  }
  ExitStatus s;
  if (info.si_code == CLD_EXITED)
    s.code = info.si_status;
  else
    s.signal = info.si_status;  // CLD_KILLED or CLD_DUMPED
  return s;
}

}  // namespace

Error Process::OnExit(std::function<void(ExitStatus)> on_exit) {
  if (pid_ <= 0 || pidfd_ < 0 || status_ || watch_) return OSErr("watch", "", ECHILD);
  // The watcher keeps a descriptor of its own: the child may outlive this object.
  const int fd = ::fcntl(pidfd_, F_DUPFD_CLOEXEC, 0);
  if (fd < 0) return OSErr("watch", "", errno);
  watch_ = std::make_shared<ExitWatch>();
  std::thread([fd, watch = watch_, on_exit = std::move(on_exit)] {
    pthread_setname_np(pthread_self(), "ProcessWait");
    const ExitStatus s = Reap(fd);
    ::close(fd);
    {
      std::lock_guard lock(watch->mu);
      watch->status = s;
    }
    watch->cv.notify_all();
    if (on_exit) on_exit(s);
  }).detach();
  return {};
}

void Process::Release() {
  if (pid_ <= 0 || status_) return;
  if (!watch_ && OnExit({})) return;  // no watcher: keep the old way (kill and reap)
  released_ = true;
}

bool Process::Running() const {
  if (pid_ <= 0 || pidfd_ < 0 || status_) return false;
  pollfd p{pidfd_, POLLIN, 0};
  int n;
  do {
    n = ::poll(&p, 1, 0);
  } while (n < 0 && errno == EINTR);
  return n == 0;
}

Result<ExitStatus> Process::WaitWatched(std::chrono::milliseconds timeout) {
  std::unique_lock lock(watch_->mu);
  auto done = [&] { return watch_->status.has_value(); };
  if (timeout == std::chrono::milliseconds::max()) {
    watch_->cv.wait(lock, done);
  } else if (!watch_->cv.wait_for(lock, timeout, done)) {
    return Unexpected(ErrProcessTimeout);
  }
  status_ = *watch_->status;
  return *status_;
}

int Process::TakeStdout() {
  out_buf_.clear();
  return std::exchange(out_, -1);
}

int Process::TakeStderr() {
  err_buf_.clear();
  return std::exchange(err_, -1);
}

}  // namespace vn
