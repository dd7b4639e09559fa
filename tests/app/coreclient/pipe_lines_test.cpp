/*
 * Feeds real pipes to PipeLines::Read and checks how the bytes are cut into lines, on which
 * thread, and whether a slow consumer holds up the writer. The read end of a Pipe goes to Read
 * with the handlers of a Collector, which gathers lines under a mutex and wakes the waiting test.
 * Closing the write end is what brings the end of the file. Handlers refer to the test's locals,
 * so WaitEnd has to come before those go away.
 */
#include "coreclient/pipe_lines.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace vn::app {
namespace {

using namespace std::chrono_literals;

struct Pipe {
  int r = -1, w = -1;
  Pipe() {
    int fds[2];
    // With O_CLOEXEC a program started by exec cannot inherit the write end and so hold back the
    // end of the file.
    if (::pipe2(fds, O_CLOEXEC) != 0) std::abort();
    r = fds[0];
    w = fds[1];
  }
  ~Pipe() { CloseWrite(); }
  void Write(std::string_view bytes) const {
    while (!bytes.empty()) {
      ssize_t n = ::write(w, bytes.data(), bytes.size());
      // A write may take fewer bytes than offered, so the loop goes on with the rest. ASSERT_GT
      // returns from Write alone; the caller runs on with the failure recorded.
      ASSERT_GT(n, 0);
      bytes.remove_prefix(static_cast<size_t>(n));
    }
  }
  void CloseWrite() {
    if (w >= 0) ::close(w);
    // Keeps the destructor from closing the same number again after an explicit CloseWrite, when
    // it may already belong to another file.
    w = -1;
  }
  // Waits until the reader has taken everything written from the pipe.
  bool AwaitTaken() const {
    const auto end = std::chrono::steady_clock::now() + 60s;
    for (;;) {
      int left = 0;
      // FIONREAD gives the bytes still unread in the pipe. Zero means they were taken out, not
      // that a handler has seen them.
      if (::ioctl(r, FIONREAD, &left) != 0) return false;
      if (left == 0) return true;
      if (std::chrono::steady_clock::now() > end) return false;
      std::this_thread::sleep_for(1ms);
    }
  }
};

// Collects what PipeLines hands over.
class Collector {
 public:
  PipeLines::LineHandler Handler() {
    return [this](std::string line) {
      std::lock_guard lock(mu_);
      lines_.push_back(std::move(line));
      cv_.notify_all();
    };
  }
  std::function<void()> EndHandler() {
    return [this] {
      std::lock_guard lock(mu_);
      ended_ = true;
      cv_.notify_all();
    };
  }
  bool WaitEnd(std::chrono::milliseconds timeout = 60s) {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, timeout, [&] { return ended_; });
  }
  bool WaitLines(size_t n, std::chrono::milliseconds timeout = 60s) {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, timeout, [&] { return lines_.size() >= n; });
  }
  std::vector<std::string> Lines() {
    std::lock_guard lock(mu_);
    return lines_;
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<std::string> lines_;
  bool ended_ = false;
};

// The index runs one past the last byte, so the end of the text closes a line just as a line feed
// does. In "one\n\ntwo", i = 3 gives "one", i = 4 equals start and adds nothing, and i = 8 gives
// "two".
std::vector<std::string> ReferenceSplit(std::string_view s) {
  std::vector<std::string> out;
  size_t start = 0;
  for (size_t i = 0; i <= s.size(); i++) {
    if (i == s.size() || s[i] == '\n') {
      if (i > start) out.emplace_back(s.substr(start, i - start));
      start = i + 1;
    }
  }
  return out;
}

TEST(PipeLinesTest, Framing) {
  struct Case {
    const char* name;
    std::string bytes;
    std::vector<std::string> want;
  };
  // A lone carriage return counts as content, so its line is kept. The last row passes explicit
  // lengths because a plain C string would stop at the zero byte.
  const Case cases[] = {
      {"empty line dropped", "one\n\ntwo\n", {"one", "two"}},
      {"last line without a line feed", "one\ntwo", {"one", "two"}},
      {"carriage return kept", "one\r\n\r\ntwo\r", {"one\r", "\r", "two\r"}},
      {"nothing", "", {}},
      {"only line feeds", "\n\n\n", {}},
      {"leading line feeds", "\n\nx\n", {"x"}},
      {"bytes as they are", std::string("a\0b\xff\xfe\n", 6), {std::string("a\0b\xff\xfe", 5)}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Pipe p;
    Collector col;
    PipeLines::Read(p.r, col.Handler(), col.EndHandler());
    p.Write(c.bytes);
    p.CloseWrite();
    ASSERT_TRUE(col.WaitEnd());
    EXPECT_EQ(col.Lines(), c.want);
  }
}

// A line written in two pieces arrives once, whole, after its line feed; a last line without
// one arrives only at the end of the file. Each piece is read on its own: the test waits until
// the reader has taken it from the pipe before writing the next.
TEST(PipeLinesTest, LineInTwoPieces) {
  Pipe p;
  Collector col;
  PipeLines::Read(p.r, col.Handler(), col.EndHandler());
  p.Write("first half, ");
  ASSERT_TRUE(p.AwaitTaken());
  // Finishes one line and starts another in the same piece, so "tail" has to be carried over to
  // the next read.
  p.Write("second half\ntail");
  ASSERT_TRUE(p.AwaitTaken());
  p.Write(" end\n");
  ASSERT_TRUE(col.WaitLines(2));
  EXPECT_EQ(col.Lines(), (std::vector<std::string>{"first half, second half", "tail end"}));
  p.Write("last");
  ASSERT_TRUE(p.AwaitTaken());
  p.CloseWrite();
  ASSERT_TRUE(col.WaitEnd());
  EXPECT_EQ(col.Lines(), (std::vector<std::string>{"first half, second half", "tail end", "last"}));
}

// Random bytes (line feeds, carriage returns and runs of them included) cut into random chunks
// give the lines of a plain split, in order, each handed over on its own.
TEST(PipeLinesTest, RandomStreamsMatchAReferenceSplit) {
  for (uint32_t seed = 1; seed <= 6; seed++) {
    SCOPED_TRACE(seed);
    std::mt19937 rng(seed);
    const size_t size = std::uniform_int_distribution<size_t>(0, 600000)(rng);
    // ‰ of line feeds; none at all in one stream, so that one line spans many reads.
    const int lf_rate = seed == 3 ? 0 : std::uniform_int_distribution<int>(1, 200)(rng);
    std::string data(size, '\0');
    for (char& ch : data) {
      const int r = std::uniform_int_distribution<int>(0, 999)(rng);
      // With lf_rate 100, r from 0 to 99 gives a line feed and 100 to 119 a carriage return. The
      // last branch takes the low byte of the generator, which can be either of them too.
      ch = r < lf_rate ? '\n' : r < lf_rate + 20 ? '\r' : static_cast<char>(rng());
    }
    if (seed % 2 == 0 && !data.empty()) data.back() = '\n';

    Pipe p;
    Collector col;
    std::atomic<int> in_call{0};
    std::atomic<bool> overlapped{false}, on_caller{false};
    const auto caller = std::this_thread::get_id();
    auto inner = col.Handler();
    PipeLines::Read(
        p.r,
        [&](std::string line) {
          // fetch_add returns the count before this call, so anything but zero means another call
          // was still running.
          if (in_call.fetch_add(1) != 0) overlapped = true;
          if (std::this_thread::get_id() == caller) on_caller = true;
          inner(std::move(line));
          in_call.fetch_sub(1);
        },
        col.EndHandler());
    std::thread writer([&, seed] {
      std::mt19937 cut(seed * 7919);
      size_t off = 0;
      while (off < data.size()) {
        // Chunks can exceed the usual 64 KiB pipe buffer, so some writes finish only while the
        // reader is draining.
        size_t n = std::min(data.size() - off, std::uniform_int_distribution<size_t>(1, 70000)(cut));
        p.Write(std::string_view(data).substr(off, n));
        off += n;
      }
      p.CloseWrite();
    });
    writer.join();
    ASSERT_TRUE(col.WaitEnd());
    EXPECT_EQ(col.Lines(), ReferenceSplit(data));
    EXPECT_FALSE(overlapped);
    EXPECT_FALSE(on_caller);
  }
}

// The reader never waits for its consumer: a 64 MiB burst goes through while the line handler
// is stuck on its first line.
TEST(PipeLinesTest, SlowConsumerNeverBlocksTheWriter) {
  constexpr size_t kTotal = size_t{64} << 20;
  const std::string line = std::string(1023, 'x') + "\n";
  Pipe p;
  Collector col;
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::atomic<size_t> count{0}, bytes{0};
  PipeLines::Read(
      p.r,
      [&](std::string l) {
        if (count++ == 0) released.wait();
        bytes += l.size();
      },
      col.EndHandler());
  auto writer = std::async(std::launch::async, [&] {
    for (size_t done = 0; done < kTotal; done += line.size()) p.Write(line);
    p.CloseWrite();
  });
  // The result is stored and asserted after the release. Returning before set_value would leave
  // the handler waiting, and the future from std::async blocks in its destructor until the writer
  // is done.
  const bool wrote = writer.wait_for(120s) == std::future_status::ready;
  release.set_value();
  ASSERT_TRUE(wrote) << "the writer was held up by the consumer";
  ASSERT_TRUE(col.WaitEnd());
  // 64 MiB in lines of 1024 bytes makes 65536 lines, each handed over as 1023 bytes without its
  // line feed.
  EXPECT_EQ(count.load(), kTotal / line.size());
  EXPECT_EQ(bytes.load(), kTotal / line.size() * 1023);
}

TEST(PipeLinesTest, ReaderThreadIsNamed) {
  Pipe p;
  Collector col;
  PipeLines::Read(p.r, col.Handler(), col.EndHandler());
  bool found = false;
  // The thread may take its name after Read has returned, so the scan repeats for about a second.
  // The write end stays open meanwhile, so the reader has not met the end of the file.
  for (int attempt = 0; attempt < 100 && !found; attempt++) {
    for (const auto& t : std::filesystem::directory_iterator("/proc/self/task")) {
      std::ifstream comm(t.path() / "comm");
      std::string name;
      std::getline(comm, name);
      found = found || name == "PipeLines";
    }
    if (!found) std::this_thread::sleep_for(10ms);
  }
  EXPECT_TRUE(found);
  p.CloseWrite();
  ASSERT_TRUE(col.WaitEnd());
}

}  // namespace
}  // namespace vn::app
