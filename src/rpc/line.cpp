#include "rpc/line.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "base/crypto/crypto.h"

namespace vn::rpc {

ReadFn FdReader(int fd) {
  return [fd](std::span<char> out) -> Result<size_t> {
    for (;;) {
      ssize_t n = ::read(fd, out.data(), out.size());
      if (n >= 0) return static_cast<size_t>(n);
      if (errno != EINTR) return Unexpected(OSErr("read", "standard input", errno));
    }
  };
}

WriteFn FdWriter(int fd) {
  return [fd](std::string_view b) -> Error {
    while (!b.empty()) {
      ssize_t n = ::write(fd, b.data(), b.size());
      if (n < 0) {
        if (errno == EINTR) continue;
        return OSErr("write", "standard output", errno);
      }
      b.remove_prefix(static_cast<size_t>(n));
    }
    return Error();
  };
}

std::string_view LineReader::Take(size_t len) {
  last_ = start_;
  last_len_ = len;
  std::string_view line(buf_.data() + start_, len);
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  return line;
}

void LineReader::ZeroLast() {
  if (last_len_ > 0 && last_ + last_len_ <= buf_.size()) crypto::SecureZero(buf_.data() + last_, last_len_);
  last_len_ = 0;
}

Result<std::optional<std::string_view>> LineReader::Next() {
  for (;;) {
    std::string_view pending(buf_.data() + start_, buf_.size() - start_);
    size_t limit = std::min(pending.size(), kMaxLine);
    size_t nl = pending.substr(scanned_, limit - std::min(scanned_, limit)).find('\n');
    if (nl != std::string_view::npos) {
      nl += scanned_;
      std::string_view line = Take(nl);
      start_ += nl + 1;
      scanned_ = 0;
      return std::optional<std::string_view>(line);
    }
    scanned_ = limit;
    if (pending.size() >= kMaxLine) return Unexpected(ErrLineTooLong);
    if (eof_) {
      if (pending.empty()) return std::optional<std::string_view>();
      std::string_view line = Take(pending.size());
      start_ = buf_.size();
      scanned_ = 0;
      return std::optional<std::string_view>(line);
    }
    // Move what is left to the front before reading more.
    if (start_ > 0) {
      buf_.erase(0, start_);
      start_ = 0;
      last_len_ = 0;
    }
    size_t want = std::min(kChunk, kMaxLine - buf_.size());
    size_t old = buf_.size();
    buf_.resize(old + want);
    auto n = in_(std::span<char>(buf_.data() + old, want));
    if (!n) {
      buf_.resize(old);
      return Unexpected(n.error());
    }
    buf_.resize(old + *n);
    if (*n == 0) eof_ = true;
  }
}

}  // namespace vn::rpc
