/*
 * Checks an update archive and puts its contents in place of the program folder. The steps are
 * separate calls: ParseSigningKey gives the key, VerifyArchive checks the length and signature of
 * the raw bytes, UnpackZip writes the members to a new folder, and SwapFolders exchanges that
 * folder with the current one. UnpackZip looks only at the archive's structure, names, types and
 * sizes, so the signature has to be verified before it is called. Disk access goes through the
 * FileSystem passed in, and an empty Error means success.
 */
#include "update/archive.h"

#include <sys/stat.h>
#include <zip.h>

#include <memory>
#include <vector>

#include "base/crypto/crypto.h"

namespace vn::app {

Result<SigningKey> ParseSigningKey(std::string_view text) {
  Result<Bytes> raw = Base64Decode(text);
  // An Ed25519 public key is 32 bytes; bad Base64 and a wrong length give the same error.
  if (!raw || raw->size() != 32) return Unexpected(ErrBadSigningKey);
  SigningKey key{};
  std::copy(raw->begin(), raw->end(), key.begin());
  return key;
}

Error VerifyArchive(ByteView archive, int64_t length, std::string_view signature_b64, const SigningKey& key) {
  // Compared first, so a truncated archive is reported as a length error and not as a bad
  // signature.
  if (length <= 0 || static_cast<int64_t>(archive.size()) != length)
    return Errorf("%w: %d bytes, %d announced", ErrBadLength, archive.size(), length);
  Result<Bytes> sig = Base64Decode(signature_b64);
  if (!sig || sig->size() != 64) return Errorf("%w: the signature is not 64 bytes in Base64", ErrBadSignature);
  if (!crypto::Ed25519Verify(ByteView(key.data(), key.size()), archive, *sig)) return Error(ErrBadSignature);
  return Error();
}

namespace {

// zip_discard frees the archive, and the source it took over, without writing anything back.
struct ZipCloser {
  void operator()(zip_t* z) const { zip_discard(z); }
};

bool SafeName(std::string_view name) {
  if (name.empty() || name.front() == '/') return false;
  if (name.find('\\') != std::string_view::npos || name.find('\0') != std::string_view::npos) return false;
  size_t start = 0;
  while (start < name.size()) {
    size_t slash = name.find('/', start);
    std::string_view part =
        name.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start);
    // Whole parts are compared: “a/../b” and “a//b” are refused, “a..b” and the folder name “a/b/”
    // pass.
    if (part == ".." || (part.empty() && slash != std::string_view::npos && slash + 1 < name.size())) return false;
    if (slash == std::string_view::npos) break;
    start = slash + 1;
  }
  return true;
}

struct Member {
  zip_uint64_t index;
  std::string name;
  bool dir;
  uint64_t size;
  mode_t mode;
};

Error Unpack(FileSystem& fs, zip_t* z, const std::vector<Member>& members, const std::string& dest,
             const UnpackLimits& limits) {
  if (Error e = fs.MkdirAll(dest, 0755)) return e;
  for (const Member& m : members) {
    std::string path = dest + "/" + m.name;
    if (m.dir) {
      while (!path.empty() && path.back() == '/') path.pop_back();
      if (Error e = fs.MkdirAll(path, 0755)) return e;
      continue;
    }
    // An archive need not list a file's folder before the file, or at all.
    if (Error e = fs.MkdirAll(DirName(path), 0755)) return e;
    std::unique_ptr<zip_file_t, int (*)(zip_file_t*)> f(zip_fopen_index(z, m.index, 0), zip_fclose);
    if (!f) return Errorf("%w: %s: %s", ErrBadArchive, m.name, zip_strerror(z));
    Result<std::unique_ptr<WritableFile>> out = fs.OpenWrite(path, WriteMode::CreateExclusive, m.mode);
    if (!out) return out.error();
    std::vector<uint8_t> buf(64 * 1024);
    // Counts the bytes really unpacked. The test comes before Write, so the block that crosses a
    // limit is not written.
    uint64_t got = 0;
    while (true) {
      zip_int64_t n = zip_fread(f.get(), buf.data(), buf.size());
      if (n < 0) return Errorf("%w: %s: %s", ErrBadArchive, m.name, zip_file_strerror(f.get()));
      if (n == 0) break;
      got += static_cast<uint64_t>(n);
      // The header's size was checked; the data must not run past it.
      if (got > m.size || got > limits.member) return Errorf("%w: %s", ErrArchiveTooLarge, m.name);
      if (Error e = (*out)->Write(ByteView(buf.data(), static_cast<size_t>(n)))) return e;
    }
    if (Error e = (*out)->Sync()) return e;
    if (Error e = (*out)->Close()) return e;
  }
  return fs.SyncDir(dest);
}

}  // namespace

Error UnpackZip(FileSystem& fs, ByteView archive, const std::string& dest, const UnpackLimits& limits) {
  // Since an existing dest is refused, the clean-up after a failed unpacking touches only what
  // this call wrote.
  if (Result<FileInfo> st = fs.Lstat(dest); st) return Errorf("update: %s exists already", dest);
  zip_error_t zerr;
  zip_error_init(&zerr);
  // The 0 leaves the buffer with the caller, so archive must stay valid until z is gone.
  zip_source_t* src = zip_source_buffer_create(archive.data(), archive.size(), 0, &zerr);
  if (src == nullptr) {
    zip_error_fini(&zerr);
    return Error(ErrBadArchive);
  }
  std::unique_ptr<zip_t, ZipCloser> z(zip_open_from_source(src, ZIP_RDONLY | ZIP_CHECKCONS, &zerr));
  if (!z) {
    // A failed open leaves the source with us; after success it belongs to z.
    zip_source_free(src);
    zip_error_fini(&zerr);
    return Error(ErrBadArchive);
  }
  zip_error_fini(&zerr);

  // Every member is checked before anything is written.
  const zip_int64_t count = zip_get_num_entries(z.get(), 0);
  if (count < 0 || static_cast<uint64_t>(count) > limits.members)
    return Errorf("%w: %d members", ErrArchiveTooLarge, count);
  std::vector<Member> members;
  uint64_t total = 0;
  for (zip_uint64_t i = 0; i < static_cast<zip_uint64_t>(count); ++i) {
    zip_stat_t st;
    zip_stat_init(&st);
    if (zip_stat_index(z.get(), i, 0, &st) != 0 || !(st.valid & ZIP_STAT_NAME) || !(st.valid & ZIP_STAT_SIZE))
      return Errorf("%w: member %d", ErrBadArchive, i);
    std::string name(st.name);
    if (!SafeName(name)) return Errorf("%w: %q", ErrUnsafeArchive, name);
    zip_uint8_t opsys = 0;
    zip_uint32_t attrs = 0;
    // Only the execute bits of the stored mode count: 0744 becomes 0755, 0600 becomes 0644, and
    // set-user-ID is dropped.
    mode_t mode = 0644;
    if (zip_file_get_external_attributes(z.get(), i, 0, &opsys, &attrs) == 0 && opsys == ZIP_OPSYS_UNIX) {
      const mode_t unix_mode = static_cast<mode_t>(attrs >> 16);
      const mode_t type = unix_mode & S_IFMT;
      // A type of 0 means none was recorded. Symbolic links and devices end here.
      if (type != 0 && type != S_IFREG && type != S_IFDIR)
        return Errorf("%w: %q is not a file", ErrUnsafeArchive, name);
      if (unix_mode & 0111) mode = 0755;
    }
    const bool dir = name.back() == '/';
    if (!dir && st.size > limits.member) return Errorf("%w: %q", ErrArchiveTooLarge, name);
    total += st.size;
    if (total > limits.total) return Error(ErrArchiveTooLarge);
    members.push_back({i, std::move(name), dir, st.size, mode});
  }

  Error err = Unpack(fs, z.get(), members, dest, limits);
  if (err)
    IgnoreError(RemoveTree(fs, dest), "the unpacking failed already; a left-over folder is removed at the next try");
  return err;
}

// A missing path counts as success. Lstat does not follow links, so a link is removed itself and
// not what it points to. Folders are emptied first, and the first error stops the work with the
// rest left in place.
Error RemoveTree(FileSystem& fs, const std::string& path) {
  Result<FileInfo> st = fs.Lstat(path);
  if (!st) return IsNotExist(st.error()) ? Error() : st.error();
  if (st->type() != FileType::Directory) return fs.Remove(path);
  Result<std::vector<DirEntry>> entries = fs.ListDir(path);
  if (!entries) return entries.error();
  for (const DirEntry& e : *entries)
    if (Error err = RemoveTree(fs, path + "/" + e.name)) return err;
  return fs.RemoveDir(path);
}

// For /a/App the old folder waits at /a/App.old. A left-over there is removed first, as a rename
// does not replace a folder with contents. If the second rename fails, the first is undone; if
// that fails too, the joined error says where the old folder is. Between the renames target does
// not exist.
Error SwapFolders(FileSystem& fs, const std::string& target, const std::string& fresh) {
  const std::string aside = target + ".old";
  if (Error e = RemoveTree(fs, aside)) return e;
  if (Error e = fs.Rename(target, aside)) return e;
  if (Error e = fs.Rename(fresh, target)) {
    if (Error back = fs.Rename(aside, target)) {
      return Join({e, Errorf("%w (it is at %s): %w", ErrProgramFolderAside, aside, back)});
    }
    return e;
  }
  IgnoreError(fs.SyncDir(DirName(target)), "the swap is done; a crash now may show either folder");
  IgnoreError(RemoveTree(fs, aside), "the old program folder is removed again at the next update");
  return Error();
}

}  // namespace vn::app
