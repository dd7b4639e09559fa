/*
 * Opens a zip archive held in memory through libzip, inflates single entries under size caps, and
 * picks the export parser by which entry the archive contains. Open records the base name and
 * directory flag of each entry; Find searches that list and yields the index that Read takes. Read
 * adds what it inflates to a running count kept in the archive, so successive reads draw on one
 * shared total. Entry content is treated as secret: buffers are wiped when they are outgrown, and
 * the result is handed over in a type that zeroes itself.
 */
#include "pw/importer/zip.h"

#include <sys/stat.h>
#include <zip.h>

#include <algorithm>
#include <array>

#include "base/crypto/crypto.h"
#include "base/crypto/secret.h"
#include "pw/importer/csv.h"
#include "pw/importer/item.h"
#include "pw/importer/parsers.h"

namespace vn::pw::importer {

namespace {

// Deflate turns one byte into at most about 1032: no honest entry inflates beyond this many
// times its compressed size, so a declared size beyond it is not worth reserving.
constexpr uint64_t kMaxDeflateRatio = 1032;

// Whether the entry's attributes say it is a directory, as the system that wrote it marks one.
bool DirectoryAttributes(::zip* z, zip_uint64_t i) {
  zip_uint8_t opsys = 0;
  zip_uint32_t attrs = 0;
  if (zip_file_get_external_attributes(z, i, 0, &opsys, &attrs) != 0) return false;
  switch (opsys) {
    case ZIP_OPSYS_UNIX:
    case ZIP_OPSYS_OS_X:
      // Unix systems keep the file mode in the upper 16 bits: 0x41ED0000 shifts down to 0x41ED,
      // octal 040755, a directory.
      return S_ISDIR(attrs >> 16);
    case ZIP_OPSYS_DOS:
    case ZIP_OPSYS_WINDOWS_NTFS:
    case ZIP_OPSYS_VFAT:
      return (attrs & 0x10) != 0;  // the MS-DOS directory attribute
    default:
      return false;
  }
}

// Closes an open entry on every path.
struct FileCloser {
  zip_file_t* f;
  ~FileCloser() {
    if (f != nullptr) zip_fclose(f);
  }
};

// Grows buf to at least `want` bytes of capacity, zeroing the storage it leaves.
void GrowWiped(std::string& buf, size_t want) {
  // Letting the string grow by itself would free the old storage with its content still in it.
  // Here the content is copied, the old buffer wiped, and only then released through the swap.
  std::string bigger;
  bigger.reserve(want);
  bigger.assign(buf);
  crypto::Wipe(buf);
  buf.swap(bigger);
}

}  // namespace

// All trailing slashes go, so "a/b//" gives "b" and a path of nothing but slashes gives an empty
// name. The result is a view into path.
std::string_view ZipBaseName(std::string_view path) {
  while (!path.empty() && path.back() == '/') path.remove_suffix(1);
  size_t slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

vn::Result<ZipArchive> ZipArchive::Open(std::string_view data, ZipLimits limits) {
  zip_error_t err;
  zip_error_init(&err);
  // The 0 tells libzip not to free the buffer; it reads straight from the caller's bytes.
  zip_source_t* src = zip_source_buffer_create(data.data(), data.size(), 0, &err);
  if (src == nullptr) {
    zip_error_fini(&err);
    return Unexpected(ErrMalformedZip);
  }
  ::zip* z = zip_open_from_source(src, ZIP_RDONLY, &err);
  zip_error_fini(&err);
  if (z == nullptr) {
    // A failed open leaves the source with the caller, while a successful one hands it to the
    // archive, so it is freed only here.
    zip_source_free(src);
    return Unexpected(ErrMalformedZip);
  }
  // From here the object owns z, and the early returns below release it through the destructor.
  ZipArchive archive(z, limits);
  const zip_int64_t n = zip_get_num_entries(z, 0);
  if (n < 0) return Unexpected(ErrMalformedZip);
  archive.entries_.reserve(static_cast<size_t>(n));
  for (zip_int64_t i = 0; i < n; i++) {
    const auto idx = static_cast<zip_uint64_t>(i);
    const char* name = zip_get_name(z, idx, 0);
    if (name == nullptr) return Unexpected(ErrMalformedZip);
    std::string_view path(name);
    archive.entries_.push_back(
        {.base = std::string(ZipBaseName(path)), .dir = path.ends_with('/') || DirectoryAttributes(z, idx)});
  }
  return archive;
}

ZipArchive::ZipArchive(ZipArchive&& other) noexcept
    : z_(std::exchange(other.z_, nullptr)),
      limits_(other.limits_),
      entries_(std::move(other.entries_)),
      inflated_(other.inflated_) {}

ZipArchive& ZipArchive::operator=(ZipArchive&& other) noexcept {
  if (this != &other) {
    // The handle held so far is let go before the new one replaces it; the self-assignment check
    // above keeps it from discarding its own archive.
    if (z_ != nullptr) zip_discard(z_);
    z_ = std::exchange(other.z_, nullptr);
    limits_ = other.limits_;
    entries_ = std::move(other.entries_);
    inflated_ = other.inflated_;
  }
  return *this;
}

ZipArchive::~ZipArchive() {
  if (z_ != nullptr) zip_discard(z_);
}

std::optional<size_t> ZipArchive::Find(std::string_view base) const {
  for (size_t i = 0; i < entries_.size(); i++) {
    if (!entries_[i].dir && EqualFoldASCII(entries_[i].base, base)) return i;
  }
  return std::nullopt;
}

vn::Result<EntryBytes> ZipArchive::Read(size_t i) {
  const auto idx = static_cast<zip_uint64_t>(i);
  // A read may take one byte more than its cap, so inflated_ can pass the total; the min keeps the
  // subtraction from wrapping. With a total of 100 and 101 inflated, nothing is left.
  const uint64_t left = limits_.total - std::min(inflated_, limits_.total);
  const uint64_t cap = std::min(limits_.entry, left);  // the most this entry may give

  zip_stat_t st;
  zip_stat_init(&st);
  if (zip_stat_index(z_, idx, 0, &st) != 0) return Unexpected(ErrUnreadableZipEntry);
  const bool sized = (st.valid & ZIP_STAT_SIZE) != 0;
  // Refuses an oversized entry by its declared size before anything is inflated.
  if (sized && st.size > cap) return Unexpected(ErrTooLarge);
  if ((st.valid & ZIP_STAT_COMP_METHOD) == 0 || (st.comp_method != ZIP_CM_STORE && st.comp_method != ZIP_CM_DEFLATE)) {
    return Unexpected(ErrUnreadableZipEntry);
  }

  FileCloser file{zip_fopen_index(z_, idx, 0)};
  if (file.f == nullptr) return Unexpected(ErrUnreadableZipEntry);

  // Room for what the header declares, unless the compressed size shows that it cannot be.
  uint64_t room = sized ? st.size : 0;
  if ((st.valid & ZIP_STAT_COMP_SIZE) != 0) {
    // For 100 deflated bytes this allows 100 * 1032 + 1024 = 104224, so a header declaring a
    // gigabyte reserves no more than that. The product counts only for compressed sizes up to
    // 2^40, where it cannot overflow.
    const uint64_t most = st.comp_method == ZIP_CM_STORE ? st.comp_size : st.comp_size * kMaxDeflateRatio + 1024;
    if (st.comp_size <= (uint64_t{1} << 40)) room = std::min(room, most);
  }
  std::string buf;
  buf.reserve(static_cast<size_t>(room));
  // A read of cap + 1 bytes shows that there was more than cap.
  const uint64_t stop = cap + 1;
  uint64_t got = 0;
  bool failed = false;
  for (;;) {
    // An entry as long as declared fills the buffer exactly; the probe then finds the end without
    // a needless growth.
    if (buf.size() == buf.capacity()) {
      // Full: look whether anything follows before growing the buffer.
      std::array<char, 4096> probe;
      const zip_int64_t n = zip_fread(file.f, probe.data(), std::min<zip_uint64_t>(probe.size(), stop - got));
      if (n < 0) {
        failed = true;
        break;
      }
      if (n == 0) break;
      // Doubling, with a floor of 65536 and a ceiling of stop, leaves room for the probed bytes,
      // so the append does not reallocate and leave an unwiped copy behind.
      GrowWiped(buf, static_cast<size_t>(std::min<uint64_t>(std::max<uint64_t>(buf.capacity() * 2, 65536), stop)));
      buf.append(probe.data(), static_cast<size_t>(n));
      crypto::SecureZero(probe.data(), probe.size());
      got += static_cast<uint64_t>(n);
    } else {
      const size_t at = buf.size();
      // Limited to the spare capacity, so the resize stays in the same storage, and to what is
      // left before stop.
      const size_t want = static_cast<size_t>(std::min<uint64_t>(buf.capacity() - at, stop - got));
      buf.resize(at + want);
      const zip_int64_t n = zip_fread(file.f, buf.data() + at, want);
      if (n < 0) {
        buf.resize(at);
        failed = true;
        break;
      }
      buf.resize(at + static_cast<size_t>(n));
      if (n == 0) break;
      got += static_cast<uint64_t>(n);
    }
    if (got >= stop) break;
  }
  // Counted before the error returns, so failed reads use up the total as well.
  inflated_ += got;
  // Taken over before the checks, so that content of a failed or oversized read is zeroed too.
  EntryBytes bytes(std::move(buf));
  if (failed) return Unexpected(ErrUnreadableZipEntry);
  if (got > cap) return Unexpected(ErrTooLarge);
  return bytes;
}

// ---- the zip exports ---------------------------------------------------------------

std::optional<Format> DetectZip(std::string_view data) {
  auto zip = ZipArchive::Open(data);
  if (!zip) return std::nullopt;
  // The same order as in ParseZipArchive, so an archive with both entries is detected and parsed
  // as 1PUX.
  if (zip->Find("export.data")) return Format(k1PUX);
  if (zip->Find("credentials.csv")) return Format(kDashlane);
  return std::nullopt;
}

vn::Result<ParsedExport> ParseZipArchive(ZipArchive& zip) {
  if (auto data = zip.Find("export.data")) {
    auto bytes = zip.Read(*data);
    if (!bytes) return Unexpected(Errorf("%s: %w", k1PUX, bytes.error()));
    // The parser works on a view, so bytes has to live until it returns.
    return Parse1PUX(bytes->view());
  }
  // Dashlane's parser gets the open archive as well as the index, and whatever it reads counts
  // against the same total.
  if (auto credentials = zip.Find("credentials.csv")) return ParseDashlaneZip(zip, *credentials);
  return Unexpected(ErrNotRecognised);
}

vn::Result<ParsedExport> ParseZip(std::string_view data, ZipLimits limits) {
  VN_TRY(ZipArchive zip, ZipArchive::Open(data, limits));
  return ParseZipArchive(zip);
}

}  // namespace vn::pw::importer
