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

// The queue between the reader and the consumer: unbounded, closed once at the end of the file.
struct LineQueue {
  std::mutex mu;
  std::condition_variable cv;
  std::deque<std::string> lines;
  bool closed = false;

  void Put(std::vector<std::string>& batch, bool close) {
    {
      std::lock_guard lock(mu);
      for (std::string& l : batch) lines.push_back(std::move(l));
      closed = closed || close;
    }
    batch.clear();
    cv.notify_one();
  }

  // Everything queued so far; empty only when the queue is closed and drained.
  std::deque<std::string> Take() {
    std::unique_lock lock(mu);
    cv.wait(lock, [&] { return !lines.empty() || closed; });
    return std::exchange(lines, {});
  }
};

void ReadLoop(int fd, LineQueue& q) {
  pthread_setname_np(pthread_self(), "PipeLines");
  std::vector<char> buf(64 * 1024);
  std::string pending;
  std::vector<std::string> batch;
  for (;;) {
    const ssize_t n = ::read(fd, buf.data(), buf.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;  // the end of the file; a read error ends the stream the same way
    const char* p = buf.data();
    const char* end = p + n;
    while (const char* lf = static_cast<const char*>(memchr(p, '\n', static_cast<size_t>(end - p)))) {
      if (pending.empty()) {
        if (lf > p) batch.emplace_back(p, lf);
      } else {
        pending.append(p, lf);
        batch.push_back(std::move(pending));
        pending.clear();
      }
      p = lf + 1;
    }
    pending.append(p, end);
    if (!batch.empty()) q.Put(batch, false);
  }
  ::close(fd);
  if (!pending.empty()) batch.push_back(std::move(pending));
  q.Put(batch, true);
}

}  // namespace

void PipeLines::Read(int fd, LineHandler on_line, std::function<void()> on_end) {
  auto q = std::make_shared<LineQueue>();
  std::thread([fd, q] { ReadLoop(fd, *q); }).detach();
  std::thread([q, on_line = std::move(on_line), on_end = std::move(on_end)] {
    pthread_setname_np(pthread_self(), "PipeLinesCall");
    for (;;) {
      std::deque<std::string> lines = q->Take();
      if (lines.empty()) break;
      for (std::string& l : lines) on_line(std::move(l));
    }
    if (on_end) on_end();
  }).detach();
}

}  // namespace vn::app
