// Forwarding of a service program's standard error to the log: one entry per line, readable
// (public) only when the line has the exact shape of a vantrel-core request summary, which holds
// nothing but a method name, an outcome, an error kind and a duration:
//
//   vantrel-core: 2026/01/02 15:04:05 status: ok after 12ms
//   vantrel-core: 2026/01/02 15:04:05 sync: error (no-access) after 1.234s
//
// Every other line is private, whatever it holds.
#pragma once

#include <functional>
#include <string_view>

#include "coreclient/log_sink.h"

namespace vn::app {

class HelperLog {
 public:
  // Starts a thread ("HelperLog") that reads the descriptor (which it owns and closes) until its
  // end and hands each chunk that one read returns to ForwardChunk. At the end of the file it
  // closes the descriptor, calls on_end (when given) and ends; nothing is written for that
  // descriptor after that.
  static void Forward(int fd, LogTarget target, std::function<void()> on_end = {});

  // One chunk of standard error: decoded as UTF-8 (each invalid byte becomes U+FFFD), split at
  // line feeds with empty pieces dropped, each piece written in order. Nothing carries over to
  // the next chunk: a line that arrives in two chunks becomes two entries.
  static void ForwardChunk(std::string_view chunk, const LogTarget& target);

  // Writes one entry at the default level, public exactly when IsSummary(line). Nothing is done
  // when the sink does not take the default level.
  static void Write(std::string_view line, const LogTarget& target);

  // Whether the whole line is a request summary:
  //   prefix   one or more of a-z and '-', then ": "
  //   date     dddd/dd/dd and a space
  //   time     dd:dd:dd and a space
  //   method   one or more ASCII letters, then ": "
  //   outcome  "ok", or "error (" + one or more of a-z and '-' + ")"
  //   " after "
  //   elapsed  one or more of 0-9 and '.', then "ns", "µs", "ms", "s", or "m" + any of 0-9
  //            and '.' + "s" (so 0s, 12ms, 1.234s and 2m3.5s; not an hour or more)
  // A linear scan; lines longer than kMaxSummary bytes are never summaries.
  static bool IsSummary(std::string_view line);

  // A real summary is under 200 bytes.
  static constexpr size_t kMaxSummary = 1024;
};

}  // namespace vn::app
