// The writing end of a child's standard input, with a thread of its own, so that a child that
// stops reading holds up only that thread: whoever hands over a line returns at once, and
// answers, time-outs and other requests go on meanwhile. A line with nothing ahead of it is
// written at once by whoever hands it over, as far as the pipe takes it without waiting; the
// thread writes the rest, and the lines that come while it does.
//
// Lines are written whole, one after the other, in the order handed over. A line's bytes are
// overwritten with zeros once its write has ended, written or not. A line whose first byte has
// not left yet can be dropped (its request timed out). When a write fails (the child has
// closed its input or ended), that line and every line after it fail: on_failed gets their ids,
// on the writer's thread.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace vn::app {

class LineWriter {
 public:
  // Takes over the descriptor.
  LineWriter(int fd, std::function<void(int64_t id)> on_failed);
  // Drops the lines not yet written, closes the descriptor and waits for the thread.
  ~LineWriter();
  LineWriter(const LineWriter&) = delete;
  LineWriter& operator=(const LineWriter&) = delete;

  // Writes or queues the line; false (the line wiped, nothing queued) when the writer is closed
  // or a write has failed, also this line's own write here.
  bool Write(int64_t id, std::string line);
  // Drops the line of `id` unless its write has begun (then it is finished, so that the next
  // line starts on a line of its own).
  void Drop(int64_t id);
  // Drops the lines not yet written and closes the descriptor, interrupting a write that waits:
  // the child reads the end of its input. Lines handed over later fail at once.
  void Close();

  struct State;  // shared with the thread, private to line_writer.cpp

 private:
  std::shared_ptr<State> state_;
};

}  // namespace vn::app
