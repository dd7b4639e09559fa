// The line framing both service programs speak on their pipes: requests arrive one per line on
// standard input, answers leave one per line on standard output.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "base/error.h"

namespace vn::rpc {

// Reads up to out.size() bytes; 0 at the end of the input.
using ReadFn = std::function<Result<size_t>(std::span<char> out)>;
// Writes all of the bytes.
using WriteFn = std::function<Error(std::string_view bytes)>;
// Over a file descriptor (standard input and output, or a pipe), retrying after EINTR.
ReadFn FdReader(int fd);
WriteFn FdWriter(int fd);

// A line with its line feed must fit into this many bytes.
inline constexpr size_t kMaxLine = size_t{16} << 20;
inline const Sentinel ErrLineTooLong{"token too long"};

// Splits the input into lines: at line feeds, with a carriage return before the line feed
// dropped; a last line without a line feed counts as well. The buffer grows in 64 KiB steps up
// to kMaxLine; a longer line ends the reading with ErrLineTooLong.
class LineReader {
 public:
  explicit LineReader(ReadFn in) : in_(std::move(in)) {}

  // The next line, or none at the end of the input. The view stays valid until the next call.
  Result<std::optional<std::string_view>> Next();
  // Overwrites the bytes of the line Next returned last with zeros (for lines that carry
  // secrets).
  void ZeroLast();

 private:
  static constexpr size_t kChunk = 64 << 10;
  std::string_view Take(size_t len);

  ReadFn in_;
  std::string buf_;
  size_t start_ = 0;                // where the unread part begins
  size_t scanned_ = 0;              // bytes of the unread part known to hold no line feed
  size_t last_ = 0, last_len_ = 0;  // the line returned last (with its carriage return)
  bool eof_ = false;
};

}  // namespace vn::rpc
