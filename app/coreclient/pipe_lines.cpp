#include "coreclient/pipe_lines.h"

#include <errno.h>
#include <pthread.h>
#include <string.h>
#include <unistd.h>

#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

namespace vn::app {

namespace {

// Lines as the reader found them in one read: their bytes back to back, and where each ends.
// Handing over whole batches keeps the reader's allocations few and lets the consumer make each
// line's string on its own thread.
struct Batch {
  std::string bytes;
  std::vector<size_t> ends;
  bool empty() const { return ends.empty(); }
};

// The queue between the reader and the consumer: unbounded, closed once at the end of the file.
struct LineQueue {
  std::mutex mu;
  std::condition_variable cv;
  std::deque<Batch> batches;
  bool closed = false;

  void Put(Batch& batch, bool close) {
    {
      std::lock_guard lock(mu);
      if (!batch.empty()) batches.push_back(std::exchange(batch, {}));
      closed = closed || close;
    }
    cv.notify_one();
  }

  // Everything queued so far; empty only when the queue is closed and drained.
  std::deque<Batch> Take() {
    std::unique_lock lock(mu);
    cv.wait(lock, [&] { return !batches.empty() || closed; });
    return std::exchange(batches, {});
  }
};

void ReadLoop(int fd, LineQueue& q) {
  pthread_setname_np(pthread_self(), "PipeLines");
  std::vector<char> buf(64 * 1024);
  // The bytes of the line under way, which the next read may continue.
  std::string pending;
  // Lines not yet queued; empty at the top of every read.
  Batch batch;
  for (;;) {
    const ssize_t n = ::read(fd, buf.data(), buf.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;  // the end of the file; a read error ends the stream the same way
    const char* p = buf.data();
    const char* const end = p + n;
    const char* lf = static_cast<const char*>(memchr(p, '\n', static_cast<size_t>(n)));
    if (lf != nullptr) {
      // The line under way becomes the first bytes of the batch without a copy, and the batch
      // grows once at most.
      batch.bytes = std::exchange(pending, {});
      batch.bytes.reserve(batch.bytes.size() + static_cast<size_t>(n));
    }
    while (lf != nullptr) {
      batch.bytes.append(p, lf);
      const size_t start = batch.ends.empty() ? 0 : batch.ends.back();
      if (batch.bytes.size() > start) batch.ends.push_back(batch.bytes.size());  // empty lines are dropped
      p = lf + 1;
      lf = static_cast<const char*>(memchr(p, '\n', static_cast<size_t>(end - p)));
    }
    pending.append(p, end);
    q.Put(batch, false);
  }
  ::close(fd);
  if (!pending.empty()) {
    batch.bytes = std::move(pending);
    batch.ends.push_back(batch.bytes.size());
  }
  q.Put(batch, true);
}

}  // namespace

void PipeLines::Read(int fd, LineHandler on_line, std::function<void()> on_end) {
  auto q = std::make_shared<LineQueue>();
  std::thread([fd, q] { ReadLoop(fd, *q); }).detach();
  std::thread([q, on_line = std::move(on_line), on_end = std::move(on_end)] {
    pthread_setname_np(pthread_self(), "PipeLinesCall");
    for (;;) {
      std::deque<Batch> batches = q->Take();
      if (batches.empty()) break;
      for (const Batch& b : batches) {
        size_t start = 0;
        for (size_t end : b.ends) {
          on_line(b.bytes.substr(start, end - start));
          start = end;
        }
      }
    }
    if (on_end) on_end();
  }).detach();
}

}  // namespace vn::app
