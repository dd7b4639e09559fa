// The application's log: entries under the subsystem "com.vantrel.mac" in four categories.
// Arguments that may hold user data are wrapped in Private(...); an entry with one is written
// as private (sinks that leave the process show "<private>" in its place).
//
//   Logger log(sink);
//   log.Info(LogCategory::kApp, "sync finished: {}", Private(summary));
#pragma once

#include <fmt/format.h>

#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "coreclient/log_sink.h"

namespace vn::app {

struct LogCategory {
  static constexpr std::string_view kApp = "app";
  static constexpr std::string_view kNotifications = "notifications";
  static constexpr std::string_view kCore = "core";
  static constexpr std::string_view kPasswords = "passwords";
};

template <class T>
struct PrivateArg {
  const T& value;
};
template <class T>
PrivateArg<T> Private(const T& v) {
  return PrivateArg<T>{v};
}

namespace detail {
template <class T>
constexpr bool kIsPrivate = false;
template <class T>
constexpr bool kIsPrivate<PrivateArg<T>> = true;
template <class T>
const T& Unwrap(const T& v) {
  return v;
}
template <class T>
const T& Unwrap(const PrivateArg<T>& v) {
  return v.value;
}
}  // namespace detail

class Logger {
 public:
  explicit Logger(std::shared_ptr<LogSink> sink) : sink_(std::move(sink)) {}

  // The target the service clients forward a program's standard error to.
  LogTarget Target(std::string_view category) const {
    return LogTarget{sink_, std::string(kLogSubsystem), std::string(category)};
  }
  const std::shared_ptr<LogSink>& sink() const { return sink_; }

  // The default level: written by every sink unless it is set to errors only.
  template <class... A>
  void Notice(std::string_view category, std::string_view f, const A&... args) {
    Write(LogLevel::Default, category, f, args...);
  }
  template <class... A>
  void Info(std::string_view category, std::string_view f, const A&... args) {
    Write(LogLevel::Info, category, f, args...);
  }
  template <class... A>
  void Error(std::string_view category, std::string_view f, const A&... args) {
    Write(LogLevel::Error, category, f, args...);
  }
  template <class... A>
  void Debug(std::string_view category, std::string_view f, const A&... args) {
    Write(LogLevel::Debug, category, f, args...);
  }

  template <class... A>
  void Write(LogLevel level, std::string_view category, std::string_view f, const A&... args) {
    if (!sink_->Enabled(level)) return;
    LogEntry e;
    e.subsystem = std::string(kLogSubsystem);
    e.category = std::string(category);
    e.level = level;
    e.text = fmt::vformat(f, fmt::make_format_args(detail::Unwrap(args)...));
    e.is_public = !(detail::kIsPrivate<A> || ...);
    sink_->Write(e);
  }

 private:
  std::shared_ptr<LogSink> sink_;
};

}  // namespace vn::app
