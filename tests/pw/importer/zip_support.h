// Zip archives for the importer tests: written with libzip at test time, and crafted by
// editing the headers of such an archive.
#pragma once

#include <gtest/gtest.h>
#include <zip.h>

#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "pw/importer/zip.h"

namespace vn::pw::importer::testing {

struct ZipFile {
  std::string name;  // a name ending in "/" is a directory
  std::string data;
  bool store = false;  // stored rather than deflated
  int level = 0;       // deflate level, 0 for the default
};

// The bytes of an archive of these entries, in this order.
inline std::string MakeZip(const std::vector<ZipFile>& files) {
  // libzip writes no archive without entries: the end record alone.
  if (files.empty()) return std::string("PK\x05\x06", 4) + std::string(18, '\0');
  zip_error_t err;
  zip_error_init(&err);
  zip_source_t* out = zip_source_buffer_create(nullptr, 0, 0, &err);
  if (out == nullptr) throw std::runtime_error("zip_source_buffer_create");
  zip_source_keep(out);
  zip_t* z = zip_open_from_source(out, ZIP_TRUNCATE, &err);
  if (z == nullptr) throw std::runtime_error("zip_open_from_source");
  for (const ZipFile& f : files) {
    zip_int64_t idx;
    if (f.name.ends_with('/')) {
      idx = zip_dir_add(z, f.name.c_str(), ZIP_FL_ENC_UTF_8);
    } else {
      zip_source_t* s = zip_source_buffer(z, f.data.data(), f.data.size(), 0);
      idx = s == nullptr ? -1 : zip_file_add(z, f.name.c_str(), s, ZIP_FL_ENC_UTF_8);
      if (idx >= 0) {
        zip_set_file_compression(z, static_cast<zip_uint64_t>(idx), f.store ? ZIP_CM_STORE : ZIP_CM_DEFLATE,
                                 static_cast<zip_uint32_t>(f.level));
      }
    }
    if (idx < 0) throw std::runtime_error(std::string("adding ") + f.name + ": " + zip_strerror(z));
  }
  if (zip_close(z) != 0) throw std::runtime_error(std::string("zip_close: ") + zip_strerror(z));
  std::string bytes;
  zip_stat_t st;
  if (zip_source_open(out) != 0 || zip_source_stat(out, &st) != 0) throw std::runtime_error("reading the archive");
  bytes.resize(st.size);
  if (zip_source_read(out, bytes.data(), st.size) != static_cast<zip_int64_t>(st.size)) {
    throw std::runtime_error("reading the archive");
  }
  zip_source_close(out);
  zip_source_free(out);
  return bytes;
}

// Header fields of an entry, in its local header and its central directory header.
enum class ZipHeaderField { Flags, Method, CompressedSize, Size };

inline size_t LocalOffset(ZipHeaderField f) {
  switch (f) {
    case ZipHeaderField::Flags:
      return 6;
    case ZipHeaderField::Method:
      return 8;
    case ZipHeaderField::CompressedSize:
      return 18;
    case ZipHeaderField::Size:
      return 22;
  }
  return 0;
}

inline size_t CentralOffset(ZipHeaderField f) { return LocalOffset(f) + 2; }

inline void PutLE(std::string& b, size_t at, uint32_t v, size_t width) {
  for (size_t i = 0; i < width; i++) b[at + i] = static_cast<char>((v >> (8 * i)) & 0xff);
}

// Rewrites a field of entry `entry` (in archive order) in both of its headers: what an archive
// crafted to lie looks like. The archive's content must not itself hold header signatures.
inline void CraftHeader(std::string& zip, size_t entry, ZipHeaderField field, uint32_t value) {
  const size_t width = field == ZipHeaderField::Flags || field == ZipHeaderField::Method ? 2 : 4;
  for (std::string_view sig : {std::string_view("PK\x03\x04", 4), std::string_view("PK\x01\x02", 4)}) {
    size_t at = 0;
    for (size_t k = 0;; k++) {
      at = zip.find(sig, at);
      ASSERT_NE(at, std::string::npos) << "entry " << entry << " not found";
      if (k == entry) break;
      at += 4;
    }
    PutLE(zip, at + (sig[2] == 3 ? LocalOffset(field) : CentralOffset(field)), value, width);
  }
}

}  // namespace vn::pw::importer::testing
