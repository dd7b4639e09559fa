/*
 * Runs tasks one at a time on a dedicated thread. Callers put work into the shared Loop under its
 * mutex, then write to an eventfd; the thread takes one task per turn and sleeps in poll when
 * nothing is ready. A timerfd ends that sleep when the earliest timed task falls due.
 */
#include "coreclient/executor.h"

#include <errno.h>
#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <sys/timerfd.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <deque>
#include <map>
#include <mutex>
#include <utility>

#include "base/clock.h"

namespace vn::app {

Executor::~Executor() = default;

namespace {

// Now on CLOCK_BOOTTIME, the clock of the timer descriptor.
int64_t BootNanos() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(BootClock().Now().time_since_epoch()).count();
}

// Resets the descriptor's counter; otherwise the next poll would return at once. The descriptors
// are non-blocking, so an empty one ends the loop with EAGAIN.
void Drain(int fd) {
  uint64_t v;
  while (::read(fd, &v, sizeof v) < 0 && errno == EINTR) {
  }
}

}  // namespace

struct SerialExecutor::Loop {
  std::mutex mu;
  std::deque<Task> tasks;
  // Timed tasks by number, and their numbers by due time (CLOCK_BOOTTIME nanoseconds).
  std::map<uint64_t, Task> timed;
  // Holds the same numbers as timed, so both change together under mu. Two timers may share a due
  // time, hence the multimap.
  std::multimap<int64_t, uint64_t> due;
  uint64_t next_timer = 1;
  bool stop = false;
  int wake = -1;   // eventfd: something was posted or the loop must stop
  int timer = -1;  // timerfd on CLOCK_BOOTTIME, armed for the earliest due time

  Loop() {
    wake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    timer = ::timerfd_create(CLOCK_BOOTTIME, TFD_CLOEXEC | TFD_NONBLOCK);
    if (wake < 0 || timer < 0) std::abort();
  }
  ~Loop() {
    ::close(wake);
    ::close(timer);
  }

  void Wake() {
    const uint64_t one = 1;
    while (::write(wake, &one, sizeof one) < 0 && errno == EINTR) {
    }
  }

  // Under mu: the next task to run, or nothing (then the timer is armed for the earliest due
  // time, or disarmed).
  Task Next() {
    // Due timed tasks go ahead of posted ones, earliest first.
    if (!due.empty() && due.begin()->first <= BootNanos()) {
      const uint64_t id = due.begin()->second;
      due.erase(due.begin());
      auto it = timed.find(id);
      Task t = std::move(it->second);
      timed.erase(it);
      return t;
    }
    if (!tasks.empty()) {
      Task t = std::move(tasks.front());
      tasks.pop_front();
      return t;
    }
    itimerspec spec{};
    if (!due.empty()) {
      // A due time of 2'500'000'000 becomes 2 s and 500'000'000 ns. With nothing due, spec stays
      // zero, which disarms the timer.
      const int64_t at = due.begin()->first;
      spec.it_value.tv_sec = at / 1'000'000'000;
      spec.it_value.tv_nsec = at % 1'000'000'000;
    }
    ::timerfd_settime(timer, TFD_TIMER_ABSTIME, &spec, nullptr);
    return nullptr;
  }

  void Run() {
    for (;;) {
      Task t;
      {
        std::lock_guard lock(mu);
        t = Next();
        // stop counts only once Next finds nothing, so tasks already posted still run.
        if (!t && stop) return;
      }
      if (t) {
        // Runs without mu, so the task may itself call Post, PostAfter or Cancel.
        t();
        continue;
      }
      pollfd fds[2] = {{wake, POLLIN, 0}, {timer, POLLIN, 0}};
      if (::poll(fds, 2, -1) < 0 && errno != EINTR) std::abort();
      if (fds[0].revents != 0) Drain(wake);
      if (fds[1].revents != 0) Drain(timer);
    }
  }
};

SerialExecutor::SerialExecutor(const std::string& name) : loop_(std::make_shared<Loop>()) {
  // The thread holds its own reference to Loop, which therefore outlives the executor after a
  // detach. Linux allows 15 bytes of thread name plus the terminator.
  thread_ = std::thread([loop = loop_, name = name.substr(0, 15)] {
    pthread_setname_np(pthread_self(), name.c_str());
    loop->Run();
  });
  id_ = thread_.get_id();
}

SerialExecutor::~SerialExecutor() {
  {
    std::lock_guard lock(loop_->mu);
    loop_->stop = true;
  }
  loop_->Wake();
  // A thread can't join itself.
  if (RunsHere())
    thread_.detach();
  else
    thread_.join();
}

void SerialExecutor::Post(Task task) {
  {
    std::lock_guard lock(loop_->mu);
    loop_->tasks.push_back(std::move(task));
  }
  loop_->Wake();
}

uint64_t SerialExecutor::PostAfter(std::chrono::nanoseconds delay, Task task) {
  uint64_t id;
  {
    std::lock_guard lock(loop_->mu);
    id = loop_->next_timer++;
    const int64_t now = BootNanos();
    const int64_t d = delay.count() < 0 ? 0 : delay.count();
    // Caps the sum at INT64_MAX, since now + d could overflow for a huge delay.
    const int64_t at = d > INT64_MAX - now ? INT64_MAX : now + d;
    loop_->timed.emplace(id, std::move(task));
    loop_->due.emplace(at, id);
  }
  loop_->Wake();
  return id;
}

void SerialExecutor::Cancel(uint64_t timer) {
  // Declared before the lock, so the task and its captures are destroyed after mu is released;
  // their destructors may call back into this executor.
  Task dropped;
  std::lock_guard lock(loop_->mu);
  auto it = loop_->timed.find(timer);
  if (it == loop_->timed.end()) return;
  dropped = std::move(it->second);
  loop_->timed.erase(it);
  // due is ordered by time, so finding a number takes a linear walk. The timer stays armed; if it
  // fires early, Next simply arms it again.
  for (auto d = loop_->due.begin(); d != loop_->due.end(); ++d) {
    if (d->second == timer) {
      loop_->due.erase(d);
      break;
    }
  }
}

}  // namespace vn::app
