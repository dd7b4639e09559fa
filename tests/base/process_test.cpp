#include "base/process.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <cerrno>

namespace vn {
namespace {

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
  EXPECT_TRUE(Is(st.error(), ErrProcessTimeout));
  auto line = p->ReadLine(milliseconds(20));
  ASSERT_FALSE(line);
  EXPECT_TRUE(Is(line.error(), ErrProcessTimeout));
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
  EXPECT_TRUE(Is(slow.error(), ErrProcessTimeout));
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

}  // namespace
}  // namespace vn
