#include "pw/inbox/destroy.h"

#include <errno.h>
#include <string.h>

namespace vn::pw::inbox {
namespace {

int CodeOf(const Error& err) {
  const OSError* e = As<OSError>(err);
  return e ? e->code : 0;
}

// The system error without the operation and path around it; still an OSError to As.
Error Unwrapped(const Error& err) {
  int code = CodeOf(err);
  if (code == 0) return err;
  char buf[256];
  const char* text = strerror_r(code, buf, sizeof buf);
  return Wrap(text, {err});
}

}  // namespace

Error Destroy(const std::string& path, const std::optional<FileIdentity>& expected, FileSystem& fs) {
  // Opened without following links and without blocking: a link, a pipe or a device in the
  // file's place is refused before anything is written.
  auto opened = fs.OpenWrite(path, WriteMode::Existing);
  if (!opened) {
    int code = CodeOf(opened.error());
    if (code == ELOOP || code == ENXIO || code == EOPNOTSUPP || code == EISDIR) return ErrFileChanged;
    return Unwrapped(opened.error());
  }
  std::unique_ptr<WritableFile> file = std::move(*opened);
  auto refuse = [&] {
    IgnoreError(file->Close(), "the file is refused; it was not written");
    return Error(ErrFileChanged);
  };
  auto open_info = file->Stat();
  auto name_info = fs.Lstat(path);
  if (!open_info || !name_info || name_info->type() != FileType::Regular || open_info->type() != FileType::Regular ||
      !open_info->SameFile(*name_info)) {
    return refuse();
  }
  if (expected && (open_info->dev != expected->dev || open_info->inode != expected->inode ||
                   open_info->size != expected->size || open_info->mtime_ns != expected->mtime_ns)) {
    return refuse();
  }
  if (open_info->nlink < 2) {
    if (Error err = ZeroFill(*file, open_info->size)) {
      IgnoreError(file->Close(), "the zeroing failure is the one reported");
      return Unwrapped(err);
    }
  }
  if (Error err = file->Close()) return Unwrapped(err);
  if (Error err = fs.Remove(path)) return Unwrapped(err);
  return {};
}

}  // namespace vn::pw::inbox
