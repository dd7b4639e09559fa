#include "base/process.h"

#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <future>
#include <optional>
#include <string>
#include <thread>

#include "base/context.h"
#include "support/error_matchers.h"
#include "support/temp_dir.h"

namespace vn {
namespace {

using vn::testing::IsError;

using std::chrono::milliseconds;

ProcessOptions Piped(std::vector<std::string> argv) {
  ProcessOptions o;
  o.argv = std::move(argv);
  o.stdin_mode = o.stdout_mode = o.stderr_mode = StdioMode::Pipe;
  return o;
}

TEST(Process, TalksOverPipesAndEndsWhenInputEnds) {
  auto p = Process::Start(Piped({"/bin/cat"}));
  ASSERT_TRUE(p) << p.error().Message();
  ASSERT_FALSE(p->WriteAll("one\ntwo\nlast"));
  auto l1 = p->ReadLine(milliseconds(5000));
  ASSERT_TRUE(l1 && *l1);
  EXPECT_EQ(**l1, "one");
  auto l2 = p->ReadLine(milliseconds(5000));
  ASSERT_TRUE(l2 && *l2);
  EXPECT_EQ(**l2, "two");
  p->CloseStdin();
  auto l3 = p->ReadLine(milliseconds(5000));
  ASSERT_TRUE(l3 && *l3);
  EXPECT_EQ(**l3, "last");  // a last line without its line feed
  auto end = p->ReadLine(milliseconds(5000));
  ASSERT_TRUE(end);
  EXPECT_FALSE(*end);
  auto st = p->Wait(milliseconds(5000));
  ASSERT_TRUE(st);
  EXPECT_TRUE(st->Success());
}

TEST(Process, ReportsExitCodesSignalsAndStderr) {
  auto p = Process::Start(Piped({"/bin/sh", "-c", "echo oops >&2; exit 3"}));
  ASSERT_TRUE(p);
  auto err = p->ReadAllStderr(milliseconds(5000));
  ASSERT_TRUE(err);
  EXPECT_EQ(*err, "oops\n");
  auto st = p->Wait(milliseconds(5000));
  ASSERT_TRUE(st);
  EXPECT_EQ(st->code, 3);
  EXPECT_FALSE(st->Success());
  // The status is remembered.
  EXPECT_EQ(p->Wait(milliseconds(0))->code, 3);

  auto k = Process::Start(Piped({"/bin/sh", "-c", "kill -TERM $$"}));
  ASSERT_TRUE(k);
  auto ks = k->Wait(milliseconds(5000));
  ASSERT_TRUE(ks);
  EXPECT_EQ(ks->signal, SIGTERM);
  EXPECT_FALSE(ks->Exited());
}

TEST(Process, WaitTimesOutAndSignalStops) {
  auto p = Process::Start(Piped({"/bin/sleep", "30"}));
  ASSERT_TRUE(p);
  auto st = p->Wait(milliseconds(50));
  ASSERT_FALSE(st);
  EXPECT_THAT(st.error(), IsError(ErrProcessTimeout));
  auto line = p->ReadLine(milliseconds(20));
  ASSERT_FALSE(line);
  EXPECT_THAT(line.error(), IsError(ErrProcessTimeout));
  ASSERT_FALSE(p->Signal(SIGKILL));
  st = p->Wait(milliseconds(5000));
  ASSERT_TRUE(st);
  EXPECT_EQ(st->signal, SIGKILL);
  // A reaped child can't be signalled any more.
  EXPECT_TRUE(p->Signal(SIGTERM));
}

TEST(Process, MissingProgramIsAnError) {
  auto p = Process::Start(Piped({"/nonexistent/program"}));
  ASSERT_FALSE(p);
  const auto* os = As<OSError>(p.error());
  ASSERT_NE(os, nullptr);
  EXPECT_EQ(os->code, ENOENT);
}

TEST(Process, WritingToAnEndedChildIsAnErrorNotASignal) {
  auto p = Process::Start(Piped({"/bin/true"}));
  ASSERT_TRUE(p);
  ASSERT_TRUE(p->Wait(milliseconds(5000)));
  std::string big(1 << 20, 'x');
  Error err = p->WriteAll(big);
  ASSERT_TRUE(err);
  const auto* os = As<OSError>(err);
  ASSERT_NE(os, nullptr);
  EXPECT_EQ(os->code, EPIPE);
}

TEST(Process, ChildrenInheritNoOtherDescriptors) {
  auto holder = Process::Start(Piped({"/bin/cat"}));
  ASSERT_TRUE(holder);
  auto r = RunProgram({"/bin/ls", "/proc/self/fd"}, milliseconds(5000));
  ASSERT_TRUE(r) << r.error().Message();
  EXPECT_TRUE(r->status.Success());
  // None of the holder's pipes reached the second child (descriptors this test process got
  // from its own parent may).
  std::vector<std::string> fds;
  std::string cur;
  for (char c : r->out) {
    if (c == '\n')
      fds.push_back(std::exchange(cur, {}));
    else
      cur += c;
  }
  for (int fd : {holder->stdin_fd(), holder->stdout_fd(), holder->stderr_fd()}) {
    ASSERT_GT(fd, 2);
    EXPECT_EQ(std::find(fds.begin(), fds.end(), std::to_string(fd)), fds.end()) << fd << " in " << r->out;
  }
}

TEST(Process, RunCollectsOutputAndKillsOnTimeout) {
  auto r = RunProgram({"/bin/sh", "-c", "printf 'name\\n'; exit 0"}, milliseconds(5000));
  ASSERT_TRUE(r);
  EXPECT_EQ(r->out, "name\n");
  auto slow = RunProgram({"/bin/sleep", "30"}, milliseconds(50));
  ASSERT_FALSE(slow);
  EXPECT_THAT(slow.error(), IsError(ErrProcessTimeout));
  auto capped = RunProgram({"/bin/sh", "-c", "yes | head -c 100000"}, milliseconds(5000), 10);
  ASSERT_TRUE(capped);
  EXPECT_EQ(capped->out, "y\ny\ny\ny\ny\n");
}

TEST(Process, DestroyingARunningChildKillsAndReapsIt) {
  pid_t pid;
  {
    auto p = Process::Start(Piped({"/bin/sleep", "30"}));
    ASSERT_TRUE(p);
    pid = p->pid();
  }
  // Reaped: no such child any more.
  errno = 0;
  EXPECT_EQ(::kill(pid, 0), -1);
  EXPECT_EQ(errno, ESRCH);
}

// ---- children watched from a thread, let go of, and written to with a limit ----------------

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
  EXPECT_THAT(err, IsError(ErrProcessTimeout)) << err.Message();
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

// ---- runs bound to a Context ------------------------------------------------------------

RunSpec Sh(std::string script) {
  RunSpec r;
  r.argv = {"/bin/sh", "-c", std::move(script)};
  return r;
}

TEST(ProcessRun, WorkingFolderInputAndOutputs) {
  testing::TempDir dir("vn-run");
  // Input larger than a pipe holds, echoed back while it is written: neither side blocks.
  std::string big(1 << 20, 'x');
  for (size_t i = 0; i < big.size(); i += 977) big[i] = static_cast<char>('a' + i % 26);
  RunSpec r = Sh("pwd; cat; echo err >&2; exit 4");
  r.dir = dir.path();
  r.input = big;
  auto res = RunProgram(Context(), r);
  ASSERT_TRUE(res) << res.error().Message();
  EXPECT_EQ(res->status.code, 4);
  EXPECT_EQ(res->out, dir.path() + "\n" + big);
  EXPECT_EQ(res->err, "err\n");

  // Merged: both streams in one, in the order written.
  RunSpec m = Sh("echo 1; echo 2 >&2; echo 3; echo 4 >&2");
  m.merge_output = true;
  auto merged = RunProgram(Context(), m);
  ASSERT_TRUE(merged);
  EXPECT_EQ(merged->out, "1\n2\n3\n4\n");
  EXPECT_EQ(merged->err, "");

  // A child that never reads its input is no failure.
  RunSpec deaf = Sh("exit 0");
  deaf.input = big;
  auto d = RunProgram(Context(), deaf);
  ASSERT_TRUE(d) << d.error().Message();
  EXPECT_TRUE(d->status.Success());

  RunSpec nowhere = Sh("true");
  nowhere.dir = dir / "missing";
  auto n = RunProgram(Context(), nowhere);
  ASSERT_FALSE(n);
  const OSError* os = As<OSError>(n.error());
  ASSERT_TRUE(os) << n.error().Message();
  EXPECT_EQ(os->code, ENOENT);
}

TEST(ProcessRun, EndingContextKillsTheChild) {
  struct Case {
    const char* name;
    bool cancel;  // else a deadline
    const Sentinel& want;
  };
  for (const Case& c : {Case{"cancel", true, ErrCanceled}, Case{"deadline", false, ErrDeadlineExceeded}}) {
    SCOPED_TRACE(c.name);
    testing::TempDir dir("vn-run");
    auto [ctx, cancel] = c.cancel ? WithCancel(Context()) : WithTimeout(Context(), milliseconds(300));
    std::thread canceller;
    if (c.cancel)
      canceller = std::thread([&, cancel = cancel] {
        std::this_thread::sleep_for(milliseconds(300));
        cancel();
      });
    RunSpec r = Sh("echo $$ > pid; exec sleep 30");
    r.dir = dir.path();
    auto start = std::chrono::steady_clock::now();
    auto res = RunProgram(ctx, r);
    auto took = std::chrono::steady_clock::now() - start;
    if (canceller.joinable()) canceller.join();
    ASSERT_FALSE(res);
    EXPECT_THAT(res.error(), IsError(c.want)) << res.error().Message();
    EXPECT_LT(took, std::chrono::seconds(10));
    FILE* f = std::fopen((dir / "pid").c_str(), "r");
    ASSERT_TRUE(f);
    int pid = 0;
    ASSERT_EQ(std::fscanf(f, "%d", &pid), 1);
    std::fclose(f);
    errno = 0;
    EXPECT_EQ(::kill(pid, 0), -1) << "the child is still there";
    EXPECT_EQ(errno, ESRCH);
    cancel();
  }
  // A context that has already ended starts nothing.
  auto [done, cancel] = WithCancel(Context());
  cancel();
  auto res = RunProgram(done, Sh("exit 0"));
  ASSERT_FALSE(res);
  EXPECT_THAT(res.error(), IsError(ErrCanceled));
}

TEST(ProcessRun, OutputLimitAndLingeringDescendants) {
  RunSpec r = Sh("yes");
  r.max_output = 1 << 16;
  auto res = RunProgram(Context(), r);
  ASSERT_FALSE(res);
  EXPECT_THAT(res.error(), IsError(ErrOutputTooLarge));

  // A descendant that keeps the pipes open does not hold the run past the child's end.
  auto start = std::chrono::steady_clock::now();
  auto bg = RunProgram(Context(), Sh("sleep 5 & echo started"));
  ASSERT_TRUE(bg) << bg.error().Message();
  EXPECT_EQ(bg->out, "started\n");
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(4));
}

TEST(ProcessRun, FindProgramSearchesThePath) {
  testing::TempDir dir("vn-path");
  auto make = [&](const std::string& path, mode_t mode) {
    FILE* f = std::fopen(path.c_str(), "w");
    ASSERT_TRUE(f);
    std::fclose(f);
    ASSERT_EQ(::chmod(path.c_str(), mode), 0);
  };
  ASSERT_EQ(::mkdir((dir / "a").c_str(), 0700), 0);
  ASSERT_EQ(::mkdir((dir / "b").c_str(), 0700), 0);
  ASSERT_EQ(::mkdir((dir / "c").c_str(), 0700), 0);
  ASSERT_EQ(::mkdir((dir / "b/tool").c_str(), 0700), 0);  // a folder is no program
  make(dir / "a/tool", 0600);                             // not executable
  make(dir / "c/tool", 0700);
  const std::string path = dir / "a" + ":" + dir / "b" + ":" + dir / "c";
  struct Case {
    std::string name, path;
    std::optional<std::string> want;
  };
  for (const Case& c : std::vector<Case>{
           {"tool", path, dir / "c/tool"},
           {"tool", dir / "a", std::nullopt},
           {"other", path, std::nullopt},
           {dir / "c/tool", "", dir / "c/tool"},
           {"", path, std::nullopt},
       }) {
    SCOPED_TRACE(c.name + " in " + c.path);
    EXPECT_EQ(FindProgram(c.name, c.path), c.want);
  }
}

}  // namespace
}  // namespace vn
