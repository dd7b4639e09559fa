#include "runtime/scheduler.h"

#include <sys/timerfd.h>
#include <time.h>
#include <unistd.h>

#include <QSocketNotifier>
#include <cstdio>

namespace vn::app {

Scheduler::~Scheduler() = default;

Scheduler::TimerId Scheduler::Add(MonoTime deadline, Timer t) {
  TimerId id = t.id;
  timers_.emplace(deadline, std::move(t));
  Rearm();
  return id;
}

Scheduler::TimerId Scheduler::After(Duration delay, std::move_only_function<void()> fn) {
  Timer t{next_id_++, Duration{0}, Duration{0}, std::make_shared<std::move_only_function<void()>>(std::move(fn))};
  return Add(Now() + delay, std::move(t));
}

Scheduler::TimerId Scheduler::Every(Duration interval, Duration tolerance, std::function<void()> fn) {
  if (interval <= Duration{0}) interval = Duration{1};
  Timer t{next_id_++, interval, tolerance, std::make_shared<std::move_only_function<void()>>(std::move(fn))};
  return Add(Now() + interval, std::move(t));
}

void Scheduler::Cancel(TimerId id) {
  for (auto it = timers_.begin(); it != timers_.end(); ++it) {
    if (it->second.id == id) {
      timers_.erase(it);
      Rearm();
      return;
    }
  }
}

std::optional<MonoTime> Scheduler::NextWake() const {
  std::optional<MonoTime> wake;
  for (const auto& [deadline, t] : timers_) {
    if (wake && deadline >= *wake) break;  // ordered by deadline: nothing later can be earlier
    MonoTime w = deadline + t.tolerance;
    if (!wake || w < *wake) wake = w;
  }
  return wake;
}

void Scheduler::FireDue() {
  const MonoTime now = Now();
  // Only the timers due now; a timer made by one of them waits for the next wake-up.
  std::vector<TimerId> due;
  for (const auto& [deadline, t] : timers_) {
    if (deadline > now) break;
    due.push_back(t.id);
  }
  for (TimerId id : due) {
    auto it = timers_.begin();
    while (it != timers_.end() && it->second.id != id) ++it;
    if (it == timers_.end()) continue;  // cancelled by an earlier one
    MonoTime deadline = it->first;
    Timer t = std::move(it->second);
    timers_.erase(it);
    auto fn = t.fn;
    if (t.interval > Duration{0}) {
      // The next run keeps the rhythm; runs missed while asleep collapse into this one.
      MonoTime next = deadline + t.interval;
      while (next <= now) next += t.interval;
      timers_.emplace(next, std::move(t));
    }
    (*fn)();
  }
  Rearm();
}

// ---- BootScheduler ----------------------------------------------------------------------

struct BootScheduler::Impl {
  int fd = -1;
  std::unique_ptr<QSocketNotifier> notifier;
};

BootScheduler::BootScheduler(Executor& exec) : Scheduler(exec), impl_(std::make_unique<Impl>()) {
  impl_->fd = ::timerfd_create(CLOCK_BOOTTIME, TFD_NONBLOCK | TFD_CLOEXEC);
  if (impl_->fd < 0) {
    std::perror("vantrel-app: timerfd_create");
    std::abort();
  }
  impl_->notifier = std::make_unique<QSocketNotifier>(impl_->fd, QSocketNotifier::Read);
  QObject::connect(impl_->notifier.get(), &QSocketNotifier::activated, [this] {
    uint64_t expirations = 0;
    while (::read(impl_->fd, &expirations, sizeof expirations) > 0) {
    }
    FireDue();
  });
}

BootScheduler::~BootScheduler() {
  impl_->notifier.reset();
  ::close(impl_->fd);
}

void BootScheduler::Rearm() {
  itimerspec spec{};
  if (auto wake = NextWake()) {
    // BootClock's time points count CLOCK_BOOTTIME from its zero, which is what an absolute
    // timerfd deadline on that clock is.
    auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(wake->time_since_epoch()).count();
    if (ns <= 0) ns = 1;
    spec.it_value.tv_sec = static_cast<time_t>(ns / 1000000000);
    spec.it_value.tv_nsec = static_cast<long>(ns % 1000000000);
  }
  ::timerfd_settime(impl_->fd, TFD_TIMER_ABSTIME, &spec, nullptr);
}

// ---- FakeScheduler ----------------------------------------------------------------------

void FakeScheduler::Advance(Duration d) {
  const MonoTime end = clock_.Now() + d;
  main_.RunPending();
  for (;;) {
    std::optional<MonoTime> next;
    // The next deadline (not wake-up): the fake fires each timer at its own moment.
    if (auto wake = NextDeadline()) next = wake;
    if (!next || *next > end) break;
    if (*next > clock_.Now()) clock_.Advance(*next - clock_.Now());
    FireDue();
    main_.RunPending();
  }
  if (end > clock_.Now()) clock_.Advance(end - clock_.Now());
  main_.RunPending();
}

}  // namespace vn::app
