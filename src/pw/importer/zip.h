// Zip archives read in memory: 1Password's 1PUX and Dashlane's export are zip files whose
// entries are read whole, one at a time, within caps on what they may inflate to.
//
// Only stored and deflated entries are read. An entry is found by its base name (the last
// element of its path, "/" separating elements, a trailing "/" ignored) without regard to ASCII
// letter case, in archive order, passing over directories.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/crypto/secret.h"
#include "base/error.h"
#include "pw/importer/importer.h"

struct zip;

namespace vn::pw::importer {

// The bytes are no zip archive that can be opened.
inline const Sentinel ErrMalformedZip{"malformed zip"};
// An entry that cannot be read: a damaged or encrypted entry, a compression method other than
// stored and deflate, or content that does not match its header.
inline const Sentinel ErrUnreadableZipEntry{"unreadable zip entry"};

// The content of one entry. It holds export content, so it is zeroed when let go.
using EntryBytes = crypto::SecretText;

// An archive over bytes that the caller keeps alive and unchanged while it is open.
class ZipArchive {
 public:
  // Opens the archive (ErrMalformedZip when it cannot be). Reads only its directory; its reads
  // keep within limits (ZipLimits, importer.h).
  static vn::Result<ZipArchive> Open(std::string_view data, ZipLimits limits = {});
  ZipArchive(ZipArchive&& other) noexcept;
  ZipArchive& operator=(ZipArchive&& other) noexcept;
  ZipArchive(const ZipArchive&) = delete;
  ZipArchive& operator=(const ZipArchive&) = delete;
  ~ZipArchive();

  // Entries in archive order.
  size_t size() const { return entries_.size(); }
  const std::string& BaseName(size_t i) const { return entries_[i].base; }
  bool IsDir(size_t i) const { return entries_[i].dir; }

  // The first entry that is no directory and whose base name is `base` without regard to
  // ASCII letter case.
  std::optional<size_t> Find(std::string_view base) const;

  // The whole content of entry i. ErrTooLarge when its header declares more than the entry
  // cap or than what is left of the total cap, and when more than that comes out of it (a
  // header may lie); ErrUnreadableZipEntry when it cannot be read.
  vn::Result<EntryBytes> Read(size_t i);

  // Bytes inflated by Read so far, failed reads included.
  uint64_t inflated() const { return inflated_; }

 private:
  struct Entry {
    std::string base;
    bool dir = false;
  };
  ZipArchive(::zip* z, ZipLimits limits) : z_(z), limits_(limits) {}

  ::zip* z_ = nullptr;
  ZipLimits limits_;
  std::vector<Entry> entries_;
  uint64_t inflated_ = 0;
};

// The base name of an entry's path: its last element, a trailing "/" ignored.
std::string_view ZipBaseName(std::string_view path);

// The zip exports from an opened archive: 1PUX when it has an "export.data" entry, else
// Dashlane when it has a "credentials.csv" entry, else ErrNotRecognised.
vn::Result<ParsedExport> ParseZipArchive(ZipArchive& zip);

// The zip export's two parsers.
vn::Result<ParsedExport> Parse1PUX(std::string_view data);
vn::Result<ParsedExport> ParseDashlaneZip(ZipArchive& zip, size_t credentials);

}  // namespace vn::pw::importer
