// Reading a named export file once, through one descriptor, so that what is checked (a regular
// file, its size) and what is read and later destroyed are the same file.
#pragma once

#include <cstdint>
#include <string>

#include "base/error.h"
#include "pw/inbox/destroy.h"

namespace vn::pw::inbox {

inline const Sentinel ErrNotRegular{"not a regular file"};

struct ReadOnce {
  std::string bytes;       // at most max + 1 bytes; the caller zeroes them
  bool too_large = false;  // the file holds more than max bytes (then bytes is empty)
  FileIdentity identity;   // of the file read, for Destroy
};

// Opens path (links followed) without blocking and reads it whole when it is a regular file of
// at most max bytes. A pipe, device or folder gives ErrNotRegular without waiting; open and
// read failures come back as the system's errors.
Result<ReadOnce> ReadRegularFile(const std::string& path, int64_t max);

// Reads all of n bytes from fd into the end of out (fewer at the end of the file); false on a
// failure, with out as it was.
bool ReadUpTo(int fd, std::string& out, size_t n);

}  // namespace vn::pw::inbox
