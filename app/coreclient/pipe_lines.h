// Lines from a child's standard output. A line is the bytes between two line feeds, without the
// line feed: never empty (empty lines are dropped), not decoded, trimmed or limited in length;
// a carriage return before the line feed stays part of the line. Bytes after the last line feed
// are delivered as one last line at the end of the file.
#pragma once

#include <functional>
#include <string>

namespace vn::app {

class PipeLines {
 public:
  using LineHandler = std::function<void(std::string line)>;

  // Takes over the descriptor (the read end of a pipe) and returns at once. A thread named
  // "PipeLines" reads it and puts the lines on a queue without a limit, so the reader never
  // waits for the consumer and memory, not the child, absorbs a burst. A second thread takes the
  // lines in order and calls on_line with each, one call at a time, the next only after the
  // previous one has returned. At the end of the file the descriptor is closed and, once the
  // last line has been handled, on_end is called (when given) and both threads end.
  static void Read(int fd, LineHandler on_line, std::function<void()> on_end = {});
};

}  // namespace vn::app
