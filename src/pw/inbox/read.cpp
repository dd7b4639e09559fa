/*
 * Reads a file's contents through one descriptor and records which file they came from.
 * ReadRegularFile checks type and size with fstat, then lets ReadUpTo append the bytes, asking for
 * one more than expected so that growth shows.
 */
#include "pw/inbox/read.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "base/crypto/crypto.h"
#include "base/crypto/secret.h"

namespace vn::pw::inbox {

bool ReadUpTo(int fd, std::string& out, size_t n) {
  size_t start = out.size();
  out.resize(start + n);
  size_t got = 0;
  while (got < n) {
    ssize_t r = ::read(fd, out.data() + start + got, n - got);
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) {
      // Shrinking the string would leave the bytes already read in its buffer, so they are zeroed
      // first.
      crypto::SecureZero(out.data() + start, n);
      out.resize(start);
      return false;
    }
    if (r == 0) break;
    got += static_cast<size_t>(r);
  }
  out.resize(start + got);
  return true;
}

Result<ReadOnce> ReadRegularFile(const std::string& path, int64_t max) {
  int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return Unexpected(OSErr("open", path, errno));
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  struct stat st {};
  if (::fstat(fd, &st) != 0) return Unexpected(OSErr("stat", path, errno));
  if (!S_ISREG(st.st_mode)) return Unexpected(Errorf("%s: %w", path, ErrNotRegular));
  ReadOnce out;
  out.identity = {static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino), st.st_size,
                  int64_t{st.st_mtim.tv_sec} * 1'000'000'000 + st.st_mtim.tv_nsec};
  // A file already over the limit is not read at all; its identity is still returned.
  if (st.st_size > max) {
    out.too_large = true;
    return out;
  }
  // One byte more than fstat said shows a file still growing: then read on, up to one byte more
  // than allowed, which tells a file grown too large.
  const size_t want = static_cast<size_t>(st.st_size) + 1;
  bool ok = ReadUpTo(fd, out.bytes, want);
  // With a max of 100 and a 10-byte file, the first call asks for 11 bytes. If all 11 arrive, this
  // one asks for 90 more, and a total of 101 proves the file too large.
  if (ok && out.bytes.size() == want && st.st_size < max)
    ok = ReadUpTo(fd, out.bytes, static_cast<size_t>(max) + 1 - out.bytes.size());
  if (!ok) {
    const int code = errno;
    crypto::Wipe(out.bytes);
    return Unexpected(OSErr("read", path, code));
  }
  if (static_cast<int64_t>(out.bytes.size()) > max) {
    crypto::Wipe(out.bytes);
    out.too_large = true;
  }
  return out;
}

}  // namespace vn::pw::inbox
