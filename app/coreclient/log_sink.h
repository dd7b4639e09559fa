// Where the application's log entries go. An entry carries the subsystem ("com.vantrel.mac"),
// a category ("core", "passwords", ...), a level, its text and whether the text is public.
// A private text may hold user data (names, paths): a sink that shows or stores entries outside
// the process writes "<private>" in its place, unless it was made for development with
// private texts shown.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace vn::app {

inline constexpr std::string_view kLogSubsystem = "com.vantrel.mac";

enum class LogLevel { Debug, Info, Default, Error, Fault };

struct LogEntry {
  std::string subsystem;
  std::string category;
  LogLevel level = LogLevel::Default;
  std::string text;
  bool is_public = false;

  friend bool operator==(const LogEntry&, const LogEntry&) = default;
};

class LogSink {
 public:
  virtual ~LogSink();
  // Whether entries of the level are written at all; when not, callers format nothing.
  virtual bool Enabled(LogLevel level) const = 0;
  // Writes one entry; may be called from any thread.
  virtual void Write(const LogEntry& entry) = 0;
};

// One line per entry on standard error (a systemd user session puts it in the journal):
// "com.vantrel.mac[core] <text>", "<private>" standing in for a private text.
class StderrLogSink final : public LogSink {
 public:
  struct Options {
    LogLevel min_level = LogLevel::Default;
    bool show_private = false;  // development builds only: private texts in the clear
    int fd = 2;                 // where the lines go
  };
  StderrLogSink() : StderrLogSink(Options{}) {}
  explicit StderrLogSink(Options o) : o_(o) {}

  bool Enabled(LogLevel level) const override { return level >= o_.min_level; }
  void Write(const LogEntry& entry) override;

 private:
  Options o_;
  std::mutex mu_;
};

// Keeps the entries, texts and flags as given, in memory (for tests).
class MemoryLogSink final : public LogSink {
 public:
  explicit MemoryLogSink(LogLevel min_level = LogLevel::Debug) : min_level_(min_level) {}

  bool Enabled(LogLevel level) const override { return level >= min_level_; }
  void Write(const LogEntry& entry) override;

  std::vector<LogEntry> Entries() const;
  // Waits until at least n entries were written; false when `timeout` passed first.
  bool WaitFor(size_t n, std::chrono::milliseconds timeout) const;

 private:
  LogLevel min_level_;
  mutable std::mutex mu_;
  mutable std::condition_variable cv_;
  std::vector<LogEntry> entries_;
};

// A log handle: the sink and the subsystem and category its entries carry.
struct LogTarget {
  std::shared_ptr<LogSink> sink;
  std::string subsystem = std::string(kLogSubsystem);
  std::string category;
};

}  // namespace vn::app
