#include "pwlink/line_writer.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <mutex>
#include <thread>
#include <utility>

#include "coreclient/rpc_client.h"

namespace vn::app {

namespace {

// A line waiting for the thread; `begun` bytes of it have left already (the pipe filled up while
// the caller wrote it), so it can no longer be dropped.
struct Line {
  int64_t id = 0;
  std::string text;
  size_t begun = 0;
};

}  // namespace

struct LineWriter::State {
  std::mutex mu;
  std::condition_variable cv;
  std::deque<Line> lines;
  int64_t current = 0;        // the id whose line is being written, 0 when none
  bool drop_current = false;  // Drop() asked for the line being written
  bool closed = false;
  bool failed = false;
  int fd = -1;
  int wake = -1;  // eventfd: Close() interrupts a write that waits
  std::function<void(int64_t)> on_failed;
  std::thread thread;

  void Wake() {
    const uint64_t one = 1;
    while (::write(wake, &one, sizeof one) < 0 && errno == EINTR) {
    }
  }

  enum class Outcome { kWritten, kFailed, kClosed, kDropped };

  // Writes what the pipe takes at once of `line` from `done` on, without waiting: false when the
  // descriptor failed.
  bool WriteNow(const std::string& line, size_t& done) {
    while (done < line.size()) {
      const ssize_t n = ::write(fd, line.data() + done, line.size() - done);
      if (n > 0) {
        done += static_cast<size_t>(n);
        continue;
      }
      if (n == 0) return true;  // the thread tries again
      if (errno == EINTR) continue;
      return errno == EAGAIN || errno == EWOULDBLOCK;
    }
    return true;
  }

  // Writes the rest of `line`, from `done` on, waiting while the pipe is full; stops early when
  // the descriptor fails, when Close() comes, or when Drop() asks for this line before its first
  // byte has left.
  Outcome WriteWhole(const std::string& line, size_t done) {
    while (done < line.size()) {
      const ssize_t n = ::write(fd, line.data() + done, line.size() - done);
      if (n > 0) {
        done += static_cast<size_t>(n);
        continue;
      }
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) return Outcome::kFailed;
      pollfd fds[2] = {{fd, POLLOUT, 0}, {wake, POLLIN, 0}};
      if (::poll(fds, 2, -1) < 0 && errno != EINTR) return Outcome::kFailed;
      if (fds[1].revents != 0) {
        uint64_t v;
        while (::read(wake, &v, sizeof v) < 0 && errno == EINTR) {
        }
        std::lock_guard lock(mu);
        if (closed) return Outcome::kClosed;
        if (drop_current && done == 0) return Outcome::kDropped;
        drop_current = false;  // too late: a part has left, so the rest follows
      }
      if ((fds[0].revents & (POLLERR | POLLNVAL)) != 0) return Outcome::kFailed;
    }
    return Outcome::kWritten;
  }

  void Run() {
    for (;;) {
      Line next;
      {
        std::unique_lock lock(mu);
        cv.wait(lock, [&] { return closed || !lines.empty(); });
        if (closed) break;
        next = std::move(lines.front());
        lines.pop_front();
        current = next.id;
        drop_current = false;
      }
      const Outcome out = WriteWhole(next.text, next.begun);
      crypto::Wipe(next.text);
      std::deque<Line> failing;
      {
        std::lock_guard lock(mu);
        current = 0;
        if (out == Outcome::kFailed) {
          failed = true;
          failing.swap(lines);
        }
      }
      if (out == Outcome::kClosed) break;
      if (out == Outcome::kFailed) {
        // This line and every line queued behind it.
        on_failed(next.id);
        for (Line& l : failing) {
          crypto::Wipe(l.text);
          on_failed(l.id);
        }
        std::unique_lock lock(mu);
        cv.wait(lock, [&] { return closed; });
        break;
      }
    }
    ::close(fd);
    fd = -1;
  }
};

LineWriter::LineWriter(int fd, std::function<void(int64_t id)> on_failed) : state_(std::make_shared<State>()) {
  state_->fd = fd;
  state_->on_failed = std::move(on_failed);
  state_->wake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (state_->wake < 0) std::abort();
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags >= 0) ::fcntl(fd, F_SETFL, flags | O_NONBLOCK);
  state_->thread = std::thread([s = state_] {
    pthread_setname_np(pthread_self(), "LineWriter");
    s->Run();
  });
}

LineWriter::~LineWriter() {
  Close();
  if (state_->thread.joinable()) state_->thread.join();
  ::close(state_->wake);
}

bool LineWriter::Write(int64_t id, std::string line) {
  bool handed = false;
  {
    std::lock_guard lock(state_->mu);
    if (!state_->closed && !state_->failed) {
      size_t done = 0;
      // With nothing ahead of it, the line goes at once, as far as the pipe takes it without
      // waiting (the descriptor is non-blocking); the thread writes the rest. The lock keeps
      // the thread from starting a line meanwhile.
      if (state_->lines.empty() && state_->current == 0 && !state_->WriteNow(line, done)) {
        state_->failed = true;
      } else if (done < line.size()) {
        state_->lines.push_back(Line{id, std::move(line), done});
        state_->cv.notify_one();
        return true;
      } else {
        handed = true;
      }
    }
  }
  crypto::Wipe(line);
  return handed;
}

void LineWriter::Drop(int64_t id) {
  std::string dropped;
  {
    std::lock_guard lock(state_->mu);
    if (id == state_->current) {
      state_->drop_current = true;
      state_->Wake();
      return;
    }
    for (auto it = state_->lines.begin(); it != state_->lines.end(); ++it) {
      if (it->id == id) {
        if (it->begun > 0) return;  // a part has left: the rest follows
        dropped = std::move(it->text);
        state_->lines.erase(it);
        break;
      }
    }
  }
  crypto::Wipe(dropped);
}

void LineWriter::Close() {
  std::deque<Line> dropped;
  {
    std::lock_guard lock(state_->mu);
    if (state_->closed) return;
    state_->closed = true;
    dropped.swap(state_->lines);
    state_->cv.notify_one();
  }
  state_->Wake();
  for (Line& l : dropped) crypto::Wipe(l.text);
}

}  // namespace vn::app
