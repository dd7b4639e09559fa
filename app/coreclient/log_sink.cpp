#include "coreclient/log_sink.h"

#include <errno.h>
#include <unistd.h>

namespace vn::app {

LogSink::~LogSink() = default;

void StderrLogSink::Write(const LogEntry& entry) {
  if (!Enabled(entry.level)) return;
  std::string line;
  line.reserve(entry.subsystem.size() + entry.category.size() + entry.text.size() + 4);
  line += entry.subsystem;
  line += '[';
  line += entry.category;
  line += "] ";
  line += entry.is_public || o_.show_private ? std::string_view(entry.text) : std::string_view("<private>");
  line += '\n';
  // One write per entry, under the lock, so entries from several threads never interleave.
  std::lock_guard lock(mu_);
  for (size_t off = 0; off < line.size();) {
    ssize_t n = ::write(o_.fd, line.data() + off, line.size() - off);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;  // nowhere to log to: the entry is lost, nothing else happens
    off += static_cast<size_t>(n);
  }
}

void MemoryLogSink::Write(const LogEntry& entry) {
  if (!Enabled(entry.level)) return;
  {
    std::lock_guard lock(mu_);
    entries_.push_back(entry);
  }
  cv_.notify_all();
}

std::vector<LogEntry> MemoryLogSink::Entries() const {
  std::lock_guard lock(mu_);
  return entries_;
}

bool MemoryLogSink::WaitFor(size_t n, std::chrono::milliseconds timeout) const {
  std::unique_lock lock(mu_);
  return cv_.wait_for(lock, timeout, [&] { return entries_.size() >= n; });
}

}  // namespace vn::app
