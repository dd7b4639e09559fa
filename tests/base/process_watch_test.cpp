// Children watched from a thread, let go of without being killed, and written to with a limit.
#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <future>
#include <optional>
#include <thread>
#include <string>

#include "base/process.h"

namespace vn {
namespace {

using std::chrono::milliseconds;

ProcessOptions Piped(std::vector<std::string> argv) {
  ProcessOptions o;
  o.argv = std::move(argv);
  o.stdin_mode = o.stdout_mode = o.stderr_mode = StdioMode::Pipe;
  return o;
}

// A pidfd of the test's own, to follow a child after its handle is gone.
struct PidFd {
  explicit PidFd(pid_t pid) : fd(static_cast<int>(syscall(SYS_pidfd_open, pid, 0))) {}
  ~PidFd() {
    if (fd >= 0) ::close(fd);
  }
  // Whether the child was reaped (by someone else) within the time given.
  bool ReapedWithin(milliseconds limit) const {
    auto end = std::chrono::steady_clock::now() + limit;
    do {
      siginfo_t info{};
      // WNOWAIT: look, and leave a zombie for its real reaper.
      int r = ::waitid(static_cast<idtype_t>(P_PIDFD), static_cast<id_t>(fd), &info, WEXITED | WNOHANG | WNOWAIT);
      if (r < 0 && errno == ECHILD) return true;
      std::this_thread::sleep_for(milliseconds(5));
    } while (std::chrono::steady_clock::now() < end);
    return false;
  }
  int fd;
};

struct Report {
  ExitStatus status;
  std::string thread;
};

TEST(ProcessWatch, ReportsHowTheChildEndedFromItsOwnThread) {
  struct Case {
    std::vector<std::string> argv;
    int code, signal;
    bool kill;
  };
  const Case cases[] = {
      {{"/bin/sh", "-c", "exit 7"}, 7, 0, false},
      {{"/bin/sh", "-c", "exit 0"}, 0, 0, false},
      {{"/bin/sh", "-c", "kill -TERM $$"}, -1, SIGTERM, false},
      {{"/bin/sleep", "30"}, -1, SIGKILL, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.argv.back());
    auto p = Process::Start(Piped(c.argv));
    ASSERT_TRUE(p) << p.error().Message();
    std::promise<Report> got;
    ASSERT_FALSE(p->OnExit([&](ExitStatus s) {
      char name[32] = {};
      pthread_getname_np(pthread_self(), name, sizeof name);
      got.set_value({s, name});
    }));
    EXPECT_TRUE(p->OnExit({})) << "a second watcher is refused";
    if (c.kill) {
      ASSERT_FALSE(p->Signal(SIGKILL));
    }
    Report r = got.get_future().get();
    EXPECT_EQ(r.status.code, c.code);
    EXPECT_EQ(r.status.signal, c.signal);
    EXPECT_EQ(r.thread, "ProcessWait");
    EXPECT_FALSE(p->Running());
    auto st = p->Wait(milliseconds(5000));
    ASSERT_TRUE(st);
    EXPECT_EQ(st->code, c.code);
    EXPECT_EQ(st->signal, c.signal);
    // Reaped: a signal now fails instead of reaching whatever process has the pid next.
    Error late = p->Signal(SIGTERM);
    const auto* os = As<OSError>(late);
    ASSERT_NE(os, nullptr);
    EXPECT_EQ(os->code, ESRCH);
  }
}

// A released child is not killed: it sees the end of its input when the handle goes, ends on
// its own and is reaped. The second child, started later, must not hold the first one's input
// open (every pipe end is close-on-exec).
TEST(ProcessWatch, ReleasedChildEndsOnItsInputAndIsReaped) {
  std::optional<Process> first;
  {
    auto p = Process::Start(Piped({"/bin/cat"}));
    ASSERT_TRUE(p);
    first.emplace(std::move(*p));
  }
  PidFd follow(first->pid());
  ASSERT_GE(follow.fd, 0);
  std::promise<ExitStatus> ended;
  ASSERT_FALSE(first->OnExit([&](ExitStatus s) { ended.set_value(s); }));
  auto second = Process::Start(Piped({"/bin/sleep", "30"}));
  ASSERT_TRUE(second);
  first->Release();
  EXPECT_TRUE(first->Running());
  first.reset();
  ExitStatus s = ended.get_future().get();
  EXPECT_TRUE(s.Success()) << s.code << "/" << s.signal;
  EXPECT_TRUE(follow.ReapedWithin(milliseconds(5000)));

  // Without a watcher of its own, Release starts one that reaps the child silently.
  std::optional<Process> third;
  {
    auto p = Process::Start(Piped({"/bin/sh", "-c", "read line"}));
    ASSERT_TRUE(p);
    third.emplace(std::move(*p));
  }
  PidFd follow3(third->pid());
  third->Release();
  third.reset();
  EXPECT_TRUE(follow3.ReapedWithin(milliseconds(5000)));
}

TEST(ProcessWatch, BoundedWriteGivesUpOnAChildThatDoesNotRead) {
  auto p = Process::Start(Piped({"/bin/sleep", "30"}));
  ASSERT_TRUE(p);
  EXPECT_TRUE(p->Running());
  const std::string big(1 << 20, 'x');  // far more than a pipe holds
  Error err = p->WriteAll(big, milliseconds(100));
  EXPECT_TRUE(Is(err, ErrProcessTimeout)) << err.Message();
  // Once the child has ended, writing fails with EPIPE rather than a signal.
  ASSERT_FALSE(p->Signal(SIGKILL));
  ASSERT_TRUE(p->Wait(milliseconds(5000)));
  Error late = p->WriteAll("x\n", milliseconds(100));
  const auto* os = As<OSError>(late);
  ASSERT_NE(os, nullptr);
  EXPECT_EQ(os->code, EPIPE);
}

TEST(ProcessWatch, TakenOutputBelongsToTheCaller) {
  auto p = Process::Start(Piped({"/bin/sh", "-c", "echo out; echo err >&2"}));
  ASSERT_TRUE(p);
  const int out = p->TakeStdout(), err = p->TakeStderr();
  EXPECT_EQ(p->stdout_fd(), -1);
  EXPECT_EQ(p->stderr_fd(), -1);
  EXPECT_EQ(p->TakeStdout(), -1);
  char buf[16];
  EXPECT_EQ(::read(out, buf, sizeof buf), 4);
  EXPECT_EQ(::read(err, buf, sizeof buf), 4);
  ::close(out);
  ::close(err);
  ASSERT_TRUE(p->Wait(milliseconds(5000)));
}

}  // namespace
}  // namespace vn
