/*
 * Checks how text from a child's standard error becomes log entries, and what of it may be shown.
 * HelperLog::IsSummary decides whether a line is public, Write turns one line into one entry,
 * ForwardChunk splits a piece of output into lines, and Forward reads a descriptor to its end and
 * then calls back. The tests climb these layers in that order, reading the entries back from a
 * MemoryLogSink, and finish with a real shell child. The last test covers the other end, where
 * StderrLogSink prints entries and masks private texts.
 */
#include "coreclient/helper_log.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "app/coreclient/helpers.h"
#include "base/process.h"

namespace vn::app {
namespace {

using namespace std::chrono_literals;

// The program name with its colon and space takes 14 bytes of the 34. SummaryShape cuts exactly
// those off with substr(14), so a different name here needs a different number there.
constexpr std::string_view kStamp = "vantrel-core: 2026/01/02 15:04:05 ";

std::string Summary(std::string_view rest) { return std::string(kStamp) + std::string(rest); }

TEST(HelperLogTest, SummaryShape) {
  struct Case {
    std::string line;
    bool is_public;
  };
  const std::string big(1 << 20, 'a');
  // A summary of exactly the longest length that can be one, and one byte longer.
  const std::string at_limit =
      Summary(std::string(HelperLog::kMaxSummary - Summary(": ok after 1s").size(), 'm') + ": ok after 1s");
  // The accepted lines show how loose and how strict the shape is. "3.0.1s" passes, so the number
  // is not checked as a number, while "1h2m3s" and "2m" fail because only minutes followed by
  // seconds may precede the end. An error kind is lower case with hyphens, which keeps out "method
  // not found" with its spaces.
  const Case cases[] = {
      {Summary("status: ok after 12ms"), true},
      {Summary("sync: error (no-access) after 1.234s"), true},
      {Summary("sync: error (icloud-busy) after 2m3.5s"), true},
      {Summary("version: ok after 0s"), true},
      {Summary("ping: ok after 850ns"), true},
      {Summary("ping: ok after 12\u00b5s"), true},  // the micro sign
      {Summary("ping: ok after 1.5ms"), true},
      {Summary("sync: ok after 59m59.999s"), true},
      {Summary("setSafariPath: ok after 3.0.1s"), true},
      {"vn-passwords: 2026/01/02 15:04:05 apply: ok after 1s", true},
      {at_limit, true},
      {at_limit + "x", false},
      {" " + Summary("status: ok after 12ms"), false},
      {Summary("status: ok after 12ms") + " ", false},
      {Summary("status: ok after 12ms") + "\r", false},
      {"vantrel-core: status: ok after 12ms", false},
      {Summary("noSuchMethod: error (method not found) after 0s"), false},
      {Summary("sync: error (No-access) after 1s"), false},
      {Summary("sync: error () after 1s"), false},
      {Summary("sync: failed after 1s"), false},
      {"vn-passwords: saving state: open /Users/a/x: permission denied", false},
      {Summary("sync: ok after 1h2m3s"), false},
      {Summary("sync: ok after 2m"), false},
      {Summary("sync: ok after s"), false},
      {Summary("sync: ok after 1\u03bcs"), false},  // Greek mu, not the micro sign
      {Summary("sync: ok after 1s") + std::string(1, '\0'), false},
      {Summary("sync2: ok after 1s"), false},
      {Summary(": ok after 1s"), false},
      {"Vantrel-core: 2026/01/02 15:04:05 sync: ok after 1s", false},
      {"vantrel-core: 226/01/02 15:04:05 sync: ok after 1s", false},
      {"vantrel-core: 2026/01/02 15:04 sync: ok after 1s", false},
      {"vantrel-core: 2026-01-02 15:04:05 sync: ok after 1s", false},
      {"vantrel-core: \xd9\xa2\xd9\xa0\xd9\xa2\xd9\xa6/01/02 15:04:05 sync: ok after 1s",
       false},  // Arabic-Indic digits
      {Summary("sync:ok after 1s"), false},
      {Summary("sync: okay after 1s"), false},
      {Summary("sync: ok  after 1s"), false},
      {"", false},
      {big, false},
      {big + ": " + Summary("sync: ok after 1s").substr(14), false},
      {Summary("sync: ok after " + big + "s"), false},
  };
  for (const Case& c : cases) {
    // Some lines are over 1 MiB long, so a failure prints the first 120 bytes and the size instead
    // of the whole line.
    EXPECT_EQ(HelperLog::IsSummary(c.line), c.is_public) << c.line.substr(0, 120) << " (" << c.line.size() << " bytes)";
  }
  // Stamp and tail take 34 + 13 = 47 bytes and the letters fill the rest. If that sum were off,
  // the two limit cases would no longer test the boundary.
  EXPECT_EQ(at_limit.size(), HelperLog::kMaxSummary);
}

// A log target whose sink the test can still read, since both members share one MemoryLogSink. The
// sink must stay declared before the target, whose initializer uses it.
struct Target {
  std::shared_ptr<MemoryLogSink> sink = std::make_shared<MemoryLogSink>();
  LogTarget target{sink, std::string(kLogSubsystem), "core"};

  // Gives the texts alone, in order. Tests that care about the public flag read the sink's entries
  // directly.
  std::vector<std::string> Texts() const {
    std::vector<std::string> out;
    for (const auto& e : sink->Entries()) out.push_back(e.text);
    return out;
  }
};

TEST(HelperLogTest, WriteMakesOneEntry) {
  Target t;
  HelperLog::Write(Summary("status: ok after 1ms"), t.target);
  HelperLog::Write("vantrel-core: could not read /Users/a/secret", t.target);
  // The second line is no summary, yet it is logged all the same. It only loses the public flag,
  // so its path stays hidden by sinks that mask private texts.
  const std::vector<LogEntry> want = {
      {"com.vantrel.mac", "core", LogLevel::Default, Summary("status: ok after 1ms"), true},
      {"com.vantrel.mac", "core", LogLevel::Default, "vantrel-core: could not read /Users/a/secret", false},
  };
  EXPECT_EQ(t.sink->Entries(), want);

  // A sink that does not take the default level gets nothing.
  auto quiet = std::make_shared<MemoryLogSink>(LogLevel::Error);
  HelperLog::Write(Summary("status: ok after 1ms"), LogTarget{quiet, std::string(kLogSubsystem), "core"});
  EXPECT_TRUE(quiet->Entries().empty());
}

// Each chunk stands alone: split at line feeds, empty pieces dropped, bad UTF-8 repaired.
TEST(HelperLogTest, Chunks) {
  struct Case {
    const char* name;
    std::vector<std::string> chunks;
    std::vector<std::string> want;
  };
  // In the cut character, \xc3 opens a two-byte sequence that \xa9 would finish. As nothing is
  // carried from one chunk to the next, each half is invalid by itself and gives its own U+FFFD.
  const Case cases[] = {
      {"runs of line feeds", {"\n\none\n\n\ntwo\n\n"}, {"one", "two"}},
      {"a line in two chunks", {"first ha", "lf\n"}, {"first ha", "lf"}},
      {"invalid bytes", {"bad \xff byte\nok\n"}, {"bad \uFFFD byte", "ok"}},
      {"a character cut in two", {"caf\xc3", "\xa9 au lait\n"}, {"caf\uFFFD", "\uFFFD au lait"}},
      {"carriage return kept", {"line\r\n"}, {"line\r"}},
      {"nothing", {"", "\n"}, {}},
  };
  for (const Case& c : cases) {
    Target t;
    for (const std::string& chunk : c.chunks) HelperLog::ForwardChunk(chunk, t.target);
    EXPECT_EQ(t.Texts(), c.want) << c.name;
  }

  // A 1 MiB line, even one that begins like a summary, is one private entry.
  Target t;
  HelperLog::ForwardChunk(Summary("sync: ok after ") + std::string(1 << 20, '9') + "s\n", t.target);
  auto entries = t.sink->Entries();
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_FALSE(entries[0].is_public);
  // That is 49 bytes of stamp and opening, 1048576 nines and the "s": 1048626 in all. The text is
  // neither cut nor split, and the line feed is not part of it.
  EXPECT_EQ(entries[0].text.size(), Summary("sync: ok after ").size() + (1 << 20) + 1);
}

// A real child's standard error: one entry per line, nothing after the end of the file.
TEST(HelperLogTest, ForwardsAChild) {
  ProcessOptions o;
  // The shell stops at "read go" so that its output comes in two bursts. "three" has no line feed,
  // and without the pause it could share a read with the summary and become one line with it. The
  // byte \377 is never valid in UTF-8, so it must come out as U+FFFD.
  o.argv = {"/bin/sh", "-c",
            "printf 'one\\n\\ntwo\\n\\377three' >&2; read go; "
            "printf 'vantrel-core: 2026/01/02 15:04:05 sync: ok after 1s\\n' >&2; printf 'four' >&2"};
  o.stdin_mode = o.stderr_mode = StdioMode::Pipe;
  o.stdout_mode = StdioMode::Null;
  auto child = Process::Start(o);
  ASSERT_TRUE(child) << child.error().Message();
  // The duplicate refers to the same end of the pipe, so forwarding can go on after the child
  // object gives up its own descriptor.
  const int fd = ::fcntl(child->stderr_fd(), F_DUPFD_CLOEXEC, 0);
  ASSERT_GE(fd, 0);
  child->CloseStderr();

  Target t;
  // Shared with the forwarding thread, which may still be leaving set_value when the test goes on.
  auto ended = std::make_shared<std::promise<void>>();
  std::future<void> done = ended->get_future();
  HelperLog::Forward(fd, t.target, [ended] { ended->set_value(); });
  // All three entries must be in before "go" is sent, which also proves that "three" is logged
  // without waiting for a line feed.
  ASSERT_TRUE(t.sink->WaitFor(3, 60s));
  EXPECT_EQ(t.Texts(), (std::vector<std::string>{"one", "two", "\uFFFDthree"}));
  ASSERT_FALSE(child->WriteAll("go\n"));
  child->CloseStdin();
  ASSERT_EQ(done.wait_for(60s), std::future_status::ready);
  ASSERT_TRUE(child->Wait(60s));

  const auto entries = t.sink->Entries();
  ASSERT_EQ(entries.size(), 5u);
  EXPECT_EQ(entries[3].text, "vantrel-core: 2026/01/02 15:04:05 sync: ok after 1s");
  EXPECT_TRUE(entries[3].is_public);
  EXPECT_EQ(entries[4].text, "four");
  for (size_t i : {0, 1, 2, 4}) EXPECT_FALSE(entries[i].is_public) << i;
  // Nothing follows the end: a sixth entry would show within the wait.
  EXPECT_FALSE(t.sink->WaitFor(6, 200ms));
}

TEST(LogSinkTest, StandardErrorHidesPrivateTexts) {
  struct Case {
    StderrLogSink::Options o;
    std::string want;
  };
  const LogEntry pub{"com.vantrel.mac", "core", LogLevel::Default, Summary("status: ok after 1ms"), true};
  const LogEntry priv{"com.vantrel.mac", "passwords", LogLevel::Default, "vn-passwords: /Users/a/Vault.kdbx", false};
  // Public but below the default level, so it is printed only in the case that lowers min_level to
  // Debug.
  const LogEntry debug{"com.vantrel.mac", "core", LogLevel::Debug, "detail", true};
  const Case cases[] = {
      {{}, "com.vantrel.mac[core] " + Summary("status: ok after 1ms") + "\ncom.vantrel.mac[passwords] <private>\n"},
      {{.show_private = true},
       "com.vantrel.mac[core] " + Summary("status: ok after 1ms") +
           "\ncom.vantrel.mac[passwords] vn-passwords: /Users/a/Vault.kdbx\n"},
      {{.min_level = LogLevel::Debug},
       "com.vantrel.mac[core] " + Summary("status: ok after 1ms") +
           "\ncom.vantrel.mac[passwords] <private>\ncom.vantrel.mac[core] detail\n"},
  };
  for (const Case& c : cases) {
    int fds[2];
    ASSERT_EQ(::pipe2(fds, O_CLOEXEC), 0);
    StderrLogSink::Options o = c.o;
    o.fd = fds[1];
    StderrLogSink sink(o);
    // The sink outlives the reading below, so its text has to reach the descriptor during Write
    // and not at destruction. The few short lines fit in the pipe's buffer, so writing does not
    // wait for a reader.
    for (const LogEntry* e : {&pub, &priv, &debug}) sink.Write(*e);
    ::close(fds[1]);
    std::string got;
    char buf[4096];
    // The loop ends when read returns 0, which takes the write end to be closed first. With it
    // open, the last read would block forever.
    for (ssize_t n; (n = ::read(fds[0], buf, sizeof buf)) > 0;) got.append(buf, static_cast<size_t>(n));
    ::close(fds[0]);
    EXPECT_EQ(got, c.want);
  }
}

}  // namespace
}  // namespace vn::app
