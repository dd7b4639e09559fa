// The application's core-service client: reading a 100-device `devices` answer and a full
// `status` answer into their records, each beside a bare RapidJSON parse of the same line; the
// request-summary matcher on summary lines and on 1 MiB lines, beside std::regex on the summary
// and a memchr over the long line; PipeLines throughput beside a raw read loop on the same kind
// of pipe.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <rapidjson/document.h>
#include <string.h>
#include <unistd.h>

#include <condition_variable>
#include <mutex>
#include <regex>
#include <string>
#include <thread>

#include "coreclient/helper_log.h"
#include "coreclient/messages.h"
#include "coreclient/pipe_lines.h"
#include "coreclient/records.h"

namespace {

using namespace vn;
using namespace vn::app;

// The remainders keep the varying parts to one digit, so each date stays valid: device 23 is added
// on 2025-06-13 and last seen on 2026-03-13 at 13:00. Only device 0 is marked as this device.
std::string DevicesLine() {
  std::string line = R"({"jsonrpc":"2.0","id":41,"result":{"devices":[)";
  for (int i = 0; i < 100; i++) {
    if (i > 0) line += ',';
    line += R"({"name":"MacBook Pro of Member )" + std::to_string(i) + R"(","thisDevice":)" +
            (i == 0 ? "true" : "false") + R"(,"added":"2025-0)" + std::to_string(1 + i % 9) + R"(-1)" +
            std::to_string(i % 10) + R"(T08:15:00Z","lastSeen":"2026-03-1)" + std::to_string(i % 10) + R"(T1)" +
            std::to_string(i % 10) + R"(:00:00Z"})";
  }
  return line + "]}}";
}

const std::string kStatusLine =
    R"({"jsonrpc":"2.0","id":2,"result":{"account":true,"unlocked":true,"safari":{"path":"/Users/someone/Library/Safari",)"
    R"("readable":true,"iCloud":true,"bookmarks":4211,"iCloudState":"ok"},"lastSync":"2026-03-10T11:59:58.123456789Z",)"
    R"("lastResult":{"status":"ok","bookmarks":4211,"changedSafari":12,"changedCloud":3,"triggerSafari":true,)"
    R"("conflicts":1,"pending":38,"waiting":false},"pending":38,"passwords":true}})";

template <class R>
void Decode(benchmark::State& state, const std::string& line) {
  for (auto _ : state) {
    auto env = ReadAnswer<R>(line);
    // An answer that reads but carries no result is also refused, so an error answer cannot pass
    // for a fast decode.
    if (!env || !env->result) state.SkipWithError("does not read");
    benchmark::DoNotOptimize(env);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * line.size()));
}

void RapidJSON(benchmark::State& state, const std::string& line) {
  for (auto _ : state) {
    // The document is created inside the loop, so its allocation and release count towards the
    // anchor.
    rapidjson::Document d;
    d.Parse(line.data(), line.size());
    if (d.HasParseError()) state.SkipWithError("does not parse");
    benchmark::DoNotOptimize(d);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * line.size()));
}

// The line is built as an argument, before the loop in Decode starts the clock.
void BM_DevicesAnswer(benchmark::State& state) { Decode<DevicesResult>(state, DevicesLine()); }
void BM_DevicesAnswer_RapidJSONAnchor(benchmark::State& state) { RapidJSON(state, DevicesLine()); }
void BM_StatusAnswer(benchmark::State& state) { Decode<CoreStatus>(state, kStatusLine); }
void BM_StatusAnswer_RapidJSONAnchor(benchmark::State& state) { RapidJSON(state, kStatusLine); }
BENCHMARK(BM_DevicesAnswer);
BENCHMARK(BM_DevicesAnswer_RapidJSONAnchor);
BENCHMARK(BM_StatusAnswer);
BENCHMARK(BM_StatusAnswer_RapidJSONAnchor);

const std::string kSummary = "vantrel-core: 2026/03/10 11:59:58 setSafariPath: error (no-access) after 2m3.456s";
// There is no newline in it, so the memchr anchor has to scan the full 1 MiB before it gives up.
const std::string kLong = std::string(1 << 20, 'x');

void BM_SummaryMatcher(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(HelperLog::IsSummary(kSummary));
}
void BM_SummaryMatcher_StdRegexAnchor(benchmark::State& state) {
  // Compiled once, before the loop, so the anchor times matching alone. In kSummary the duration
  // 2m3.456s matches as the digit 2 followed by the m[0-9.]*s branch.
  static const std::regex re(
      R"(^[a-z-]+: \d{4}/\d\d/\d\d \d\d:\d\d:\d\d [A-Za-z]+: (ok|error \([a-z-]+\)) after [0-9.]+(ns|µs|ms|s|m[0-9.]*s)$)");
  for (auto _ : state) benchmark::DoNotOptimize(std::regex_match(kSummary, re));
}
void BM_SummaryMatcher_1MiB(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(HelperLog::IsSummary(kLong));
}
void BM_SummaryMatcher_1MiB_MemchrAnchor(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(memchr(kLong.data(), '\n', kLong.size()));
}
// Takes every entry and keeps none.
class DropSink final : public LogSink {
 public:
  // Accepting each level means no entry is turned away here for its level, so the forwarding
  // benchmark includes the cost of producing it.
  bool Enabled(LogLevel) const override { return true; }
  void Write(const LogEntry& e) override { benchmark::DoNotOptimize(e.text.data()); }
};

// What forwarding one 1 MiB chunk costs in all: repair, split, match, one entry.
void BM_ForwardChunk_1MiB(benchmark::State& state) {
  LogTarget target{std::make_shared<DropSink>(), std::string(kLogSubsystem), "core"};
  // The closing newline makes the chunk one complete line.
  const std::string chunk = kLong + "\n";
  for (auto _ : state) HelperLog::ForwardChunk(chunk, target);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * chunk.size()));
}
BENCHMARK(BM_SummaryMatcher);
BENCHMARK(BM_SummaryMatcher_StdRegexAnchor);
BENCHMARK(BM_SummaryMatcher_1MiB);
BENCHMARK(BM_SummaryMatcher_1MiB_MemchrAnchor);
BENCHMARK(BM_ForwardChunk_1MiB);

// 16 MiB of 100-byte lines through a pipe from a writer thread.
constexpr size_t kPipeBytes = size_t{16} << 20;

// The thread takes over the write end and closes it when done; that close gives the reader its end
// of file. The caller must join the returned thread.
std::thread StartWriter(int w) {
  return std::thread([w] {
    std::string block;
    for (int i = 0; i < 640; i++) block += std::string(99, 'a' + i % 26) + "\n";  // 64,000 bytes
    size_t sent = 0;
    while (sent < kPipeBytes) {
      // The last block is cut to reach the exact total: 262 blocks of 64,000 bytes leave 9,216,
      // which is 92 full lines and a 16-byte piece without a newline.
      size_t n = std::min(block.size(), kPipeBytes - sent);
      for (size_t off = 0; off < n;) {
        // A pipe write may take fewer bytes than asked, so the loop goes on from the offset
        // reached.
        ssize_t k = ::write(w, block.data() + off, n - off);
        if (k <= 0) std::abort();
        off += static_cast<size_t>(k);
      }
      sent += n;
    }
    ::close(w);
  });
}

void BM_PipeLines(benchmark::State& state) {
  size_t lines = 0;
  for (auto _ : state) {
    int fds[2];
    // Each iteration needs a new pipe, because the writer's close ends the old one for good.
    if (::pipe2(fds, O_CLOEXEC) != 0) std::abort();
    std::mutex mu;
    std::condition_variable cv;
    bool done = false;
    size_t count = 0;
    std::thread writer = StartWriter(fds[1]);
    // The first callback counts lines and the second reports the end. The count is a plain
    // variable, read below only after done has been seen under the lock.
    PipeLines::Read(
        fds[0], [&count](std::string line) { count += !line.empty(); },
        [&] {
          std::lock_guard lock(mu);
          done = true;
          // Notifying while the lock is held keeps the waiting side from returning and destroying
          // the condition variable, a local of the loop body, before this call is through.
          cv.notify_all();
        });
    {
      std::unique_lock lock(mu);
      // The predicate covers an end reported before the wait begins, as well as spurious wake-ups.
      cv.wait(lock, [&] { return done; });
    }
    // A thread object that is still joinable when destroyed terminates the program, so the join
    // must come before the end of the iteration.
    writer.join();
    lines = count;
  }
  // This is the count of the last iteration, not a sum; one run writes 167,772 full lines.
  state.counters["lines"] = static_cast<double>(lines);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kPipeBytes));
}
void BM_PipeLines_RawReadAnchor(benchmark::State& state) {
  // One buffer serves all iterations, so its allocation is not timed.
  std::vector<char> buf(64 * 1024);
  for (auto _ : state) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) std::abort();
    std::thread writer = StartWriter(fds[1]);
    size_t total = 0;
    // The read returns 0 once the writer has closed its end and the pipe is drained. The writer
    // blocks whenever the pipe is full, so draining has to come before the join.
    for (ssize_t n; (n = ::read(fds[0], buf.data(), buf.size())) > 0;) total += static_cast<size_t>(n);
    ::close(fds[0]);
    writer.join();
    benchmark::DoNotOptimize(total);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kPipeBytes));
}
// Wall time is used because the writing happens on another thread, which the main thread's CPU
// time would leave out.
BENCHMARK(BM_PipeLines)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PipeLines_RawReadAnchor)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
