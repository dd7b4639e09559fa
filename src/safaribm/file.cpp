// Loading, indexing and saving Safari's bookmarks file; backups; wiping; identifiers.
#include <dirent.h>
#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <ctime>

#include "safaribm/safaribm.h"

namespace vn::safaribm {

using plist::Array;
using plist::Dict;
using plist::DictPtr;
using plist::Value;

// ---- readers of the tree ------------------------------------------------------

std::string StrAt(const Dict* d, std::string_view key) {
  if (!d) return {};
  const Value* v = d->Find(key);
  const std::string* s = v ? v->AsString() : nullptr;
  return s ? *s : std::string();
}

Dict* MapAt(const Dict* d, std::string_view key) {
  if (!d) return nullptr;
  const Value* v = d->Find(key);
  return v ? v->AsDict() : nullptr;
}

Array* ChildrenOf(const Dict* d) {
  if (!d) return nullptr;
  const Value* v = d->Find("Children");
  return v ? v->AsArray() : nullptr;
}

bool ToInt(const Value* v, int64_t* out) {
  if (!v) return false;
  if (const plist::Integer* i = v->AsInteger()) {
    if (i->is_unsigned && i->bits > static_cast<uint64_t>(INT64_MAX)) {
      *out = INT64_MAX;  // a number, but none that a small constant equals
      return true;
    }
    *out = i->Signed();
    return true;
  }
  if (const plist::Real* r = v->AsReal()) {
    double d = r->value;
    if (!std::isfinite(d) || d != std::floor(d)) return false;
    *out = std::fabs(d) < 9.2e18 ? static_cast<int64_t>(d) : INT64_MAX;
    return true;
  }
  return false;
}

std::string ICloudStateOf(const Dict* sync) {
  if (!sync || (!sync->Find("CloudKitAccountHash") && !sync->Find("CloudKitMigrationState") &&
                !sync->Find("CloudKitDeviceIdentifier")))
    return "off";
  int64_t state;
  if (ToInt(sync->Find("CloudKitMigrationState"), &state) && state == 3 && sync->Find("ServerData")) return "ok";
  return "busy";
}

bool IsSeparator(std::string_view id) { return id.starts_with("sep:"); }

namespace {

const char kLeaf[] = "WebBookmarkTypeLeaf";
const char kList[] = "WebBookmarkTypeList";

// The listing rule: which items are indexed, shown to the sync and open to changes.
bool Listed(const Value& v) {
  const Dict* d = v.AsDict();
  if (!d) return false;
  if (const Value* omit = d->Find("ShouldOmitFromUI"); omit && omit->AsBool() && *omit->AsBool()) return false;
  if (StrAt(d, "WebBookmarkUUID").empty()) return false;
  std::string type = StrAt(d, "WebBookmarkType");
  if (type == kLeaf) return !StrAt(d, "URLString").empty();
  if (type == kList) return StrAt(d, "Title") != "com.apple.ReadingList";
  return false;
}

FileID IDOf(const struct stat& st) {
  return FileID{static_cast<int64_t>(st.st_mtim.tv_sec), static_cast<int64_t>(st.st_mtim.tv_nsec),
                static_cast<int64_t>(st.st_size), static_cast<uint64_t>(st.st_ino)};
}

// Bookmarks files are a few megabytes; anything far larger is refused before it is read.
constexpr int64_t kMaxFile = int64_t{256} << 20;

struct Stable {
  std::string bytes;
  struct stat st;
};

Result<Stable> ReadStable(const std::string& path, const StepHook& hook) {
  // Non-blocking open: a FIFO in Safari's place must not hang the reader.
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return Unexpected(OSErr("open", path, errno));
  struct Closer {
    int fd;
    ~Closer() { close(fd); }
  } closer{fd};
  Stable out;
  if (fstat(fd, &out.st) != 0) return Unexpected(OSErr("stat", path, errno));
  if (hook) hook(Step::ReadOpened);
  if (!S_ISREG(out.st.st_mode)) return Unexpected(Errorf("%w: not a property list", ErrUnexpected));
  if (out.st.st_size > kMaxFile) return Unexpected(Errorf("%w: not a property list", ErrUnexpected));
  out.bytes.resize(static_cast<size_t>(out.st.st_size));
  size_t got = 0;
  for (;;) {
    if (got == out.bytes.size()) {
      // The file may have grown since its size was read; keep reading to its end.
      if (out.bytes.size() > static_cast<size_t>(kMaxFile))
        return Unexpected(Errorf("%w: not a property list", ErrUnexpected));
      out.bytes.resize(out.bytes.size() + 4096);
    }
    ssize_t n = read(fd, out.bytes.data() + got, out.bytes.size() - got);
    if (n < 0) {
      if (errno == EINTR) continue;
      return Unexpected(OSErr("read", path, errno));
    }
    if (n == 0) break;
    got += static_cast<size_t>(n);
  }
  out.bytes.resize(got);
  struct stat again;
  if (stat(path.c_str(), &again) != 0) return Unexpected(OSErr("stat", path, errno));
  if (!(IDOf(out.st) == IDOf(again))) return Unexpected(Error(ErrChanged));
  return out;
}

Error WriteAll(int fd, std::string_view data, const std::string& path) {
  while (!data.empty()) {
    ssize_t n = write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return OSErr("write", path, errno);
    }
    data.remove_prefix(static_cast<size_t>(n));
  }
  return Error();
}

std::string DirOf(const std::string& path) {
  size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

Error MkdirAll(const std::string& dir, mode_t mode) {
  struct stat st;
  if (stat(dir.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return Error();
    return OSErr("mkdir", dir, ENOTDIR);
  }
  std::string parent = DirOf(dir);
  if (parent != dir && parent != "." && parent != "/") VN_CHECK(MkdirAll(parent, mode));
  if (mkdir(dir.c_str(), mode) != 0 && errno != EEXIST) return OSErr("mkdir", dir, errno);
  return Error();
}

// UTC time as 20250314T091502.000000123Z.
std::string Stamp(const struct timespec& ts) {
  struct tm tm;
  gmtime_r(&ts.tv_sec, &tm);
  char buf[64];
  std::snprintf(buf, sizeof buf, "%04d%02d%02dT%02d%02d%02d.%09ldZ", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                tm.tm_hour, tm.tm_min, tm.tm_sec, static_cast<long>(ts.tv_nsec));
  return buf;
}

}  // namespace

// ---- Load ------------------------------------------------------------------------

Result<File> File::Load(const std::string& path, StepHook hook) {
  Result<Stable> got = Unexpected(Error(ErrChanged));
  for (int attempt = 0; attempt < 3; attempt++) {
    got = ReadStable(path, hook);
    if (got || !Is(got.error(), ErrChanged)) break;
  }
  if (!got) return Unexpected(got.error());

  auto decoded = plist::Decode(got->bytes);
  if (!decoded) return Unexpected(Errorf("%w: not a property list", ErrUnexpected));
  Dict* root = decoded->root.AsDict();
  if (!root) return Unexpected(Errorf("%w: root is not a dictionary", ErrUnexpected));
  int64_t version;
  if (!ToInt(root->Find("WebBookmarkFileVersion"), &version) || version != 1)
    return Unexpected(Errorf("%w: unknown WebBookmarkFileVersion", ErrUnexpected));
  if (!ChildrenOf(root)) return Unexpected(Errorf("%w: root has no Children", ErrUnexpected));

  File f;
  f.path_ = path;
  f.raw_ = std::move(got->bytes);
  f.format_ = decoded->format;
  f.id_ = IDOf(got->st);
  f.mode_ = got->st.st_mode & 0777;
  f.root_ = std::move(decoded->root);
  f.icloud_state_ = ICloudStateOf(MapAt(f.root_.AsDict(), "Sync"));
  f.icloud_ = f.icloud_state_ != "off";
  f.Hook = std::move(hook);
  VN_CHECK(f.Reindex());
  return f;
}

Error File::Reindex() {
  by_id_.clear();
  parent_.clear();
  view_.clear();
  seps_.clear();
  const DictPtr& root = *root_.DictRef();
  root_id_ = StrAt(root.get(), "WebBookmarkUUID");
  if (root_id_.empty()) root_id_ = "safaribm-root";
  by_id_[root_id_] = root;
  bar_.clear();
  menu_.clear();
  view_[root_id_];
  for (const Value& member : *ChildrenOf(root.get())) {
    if (!Listed(member)) continue;
    const DictPtr& item = *member.DictRef();
    std::string id = StrAt(item.get(), "WebBookmarkUUID");
    if (by_id_.contains(id)) continue;
    std::string type = StrAt(item.get(), "WebBookmarkType");
    std::string title = StrAt(item.get(), "Title");
    std::string* role = nullptr;
    if (type == kList && title == "BookmarksBar" && bar_.empty()) role = &bar_;
    if (type == kList && title == "BookmarksMenu" && menu_.empty()) role = &menu_;
    if (role) {
      *role = id;
      by_id_[id] = item;
      view_[id];
      Walk(item, id);
    } else {
      AddItem(item, id, root_id_);
    }
  }
  if (bar_.empty()) return Errorf("%w: no BookmarksBar", ErrUnexpected);
  return Error();
}

void File::AddItem(const DictPtr& item, const std::string& id, const std::string& parent) {
  by_id_[id] = item;
  parent_[id] = parent;
  view_[parent].push_back(id);
  if (StrAt(item.get(), "WebBookmarkType") == kList) {
    view_[id];
    Walk(item, id);
  }
}

// Indexes a folder's listed members and, folder by folder, everything below them. Depth comes
// from the file, so the walk keeps its own stack.
void File::Walk(const DictPtr& folder, const std::string& id) {
  struct Frame {
    DictPtr folder;
    std::string id;
    size_t next = 0;
  };
  std::vector<Frame> stack;
  stack.push_back(Frame{folder, id});
  while (!stack.empty()) {
    Frame& top = stack.back();
    const Array* kids = ChildrenOf(top.folder.get());
    if (!kids || top.next >= kids->size()) {
      stack.pop_back();
      continue;
    }
    const Value& member = (*kids)[top.next++];
    if (!Listed(member)) continue;
    const DictPtr& item = *member.DictRef();
    std::string child = StrAt(item.get(), "WebBookmarkUUID");
    if (by_id_.contains(child)) continue;
    by_id_[child] = item;
    parent_[child] = top.id;
    view_[top.id].push_back(child);
    if (StrAt(item.get(), "WebBookmarkType") == kList) {
      view_[child];
      DictPtr keep = item;
      stack.push_back(Frame{std::move(keep), child});
    }
  }
}

// ---- queries ---------------------------------------------------------------------

int File::Count() const {
  int n = 0;
  for (const auto& [id, item] : by_id_) {
    auto p = parent_.find(id);
    if (p != parent_.end() && !p->second.empty() && StrAt(item.get(), "WebBookmarkType") == kLeaf) n++;
  }
  return n;
}

int File::PendingChanges() const {
  const Array* c = Changes();
  return c ? static_cast<int>(c->size()) : 0;
}

// ---- Save ------------------------------------------------------------------------

Error File::Check() const {
  struct stat st;
  if (stat(path_.c_str(), &st) != 0) return OSErr("stat", path_, errno);
  if (!(IDOf(st) == id_)) return ErrChanged;
  return Error();
}

Error File::Save(const std::string& backupDir) {
  auto encoded = plist::Encode(root_, format_);
  if (!encoded) return Errorf("safaribm: encode: %w", encoded.error());
  if (Hook) Hook(Step::SaveBeforeCheck);
  VN_CHECK(Check());
  if (!backupDir.empty()) VN_CHECK(Backup(backupDir));

  std::string dir = DirOf(path_);
  std::string tmp = dir + "/.Bookmarks.plist.vantrel-XXXXXX";
  int fd = mkostemp(tmp.data(), O_CLOEXEC);
  if (fd < 0) return OSErr("create", tmp, errno);
  struct Remover {
    const std::string& path;
    bool armed = true;
    ~Remover() {
      if (armed) unlink(path.c_str());
    }
  } remover{tmp};

  if (Error e = WriteAll(fd, *encoded, tmp)) {
    close(fd);
    return e;
  }
  Error sync;
  if (fchmod(fd, mode_) != 0) sync = OSErr("chmod", tmp, errno);
  else if (fsync(fd) != 0) sync = OSErr("sync", tmp, errno);
  int closed = close(fd);
  if (sync) return sync;
  if (closed != 0) return OSErr("close", tmp, errno);

  if (Hook) Hook(Step::SaveBeforeRename);
  VN_CHECK(Check());
  if (rename(tmp.c_str(), path_.c_str()) != 0) return OSErr("rename", tmp, errno);
  remover.armed = false;

  int dfd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dfd >= 0) {
    fsync(dfd);
    close(dfd);
  }
  struct stat st;
  if (stat(path_.c_str(), &st) != 0) return OSErr("stat", path_, errno);
  raw_ = std::move(*encoded);
  id_ = IDOf(st);
  return Error();
}

Error File::Backup(const std::string& dir) const {
  VN_CHECK(MkdirAll(dir, 0700));
  std::string content;
  std::string suffix = ".plist";
  if (SealBackup) {
    VN_TRY(content, SealBackup(raw_));
    suffix = ".plist.enc";
  }
  const std::string& bytes = SealBackup ? content : raw_;
  struct timespec now;
  clock_gettime(CLOCK_REALTIME, &now);
  std::string name = dir + "/Bookmarks-" + Stamp(now) + suffix;
  int fd = open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return OSErr("create", name, errno);
  Error e = WriteAll(fd, bytes, name);
  if (!e && fsync(fd) != 0) e = OSErr("sync", name, errno);
  if (close(fd) != 0 && !e) e = OSErr("close", name, errno);
  if (e) {
    unlink(name.c_str());
    return e;
  }

  DIR* d = opendir(dir.c_str());
  if (!d) return OSErr("open", dir, errno);
  std::vector<std::string> kept;
  std::vector<std::string> unsealed;
  while (struct dirent* ent = readdir(d)) {
    std::string_view n = ent->d_name;
    if (!n.starts_with("Bookmarks-")) continue;
    if (SealBackup) {
      if (n.ends_with(".plist")) unsealed.emplace_back(n);
    } else if (n.ends_with(".plist") || n.ends_with(".plist.enc")) {
      kept.emplace_back(n);
    }
  }
  closedir(d);
  for (const std::string& n : unsealed) Destroy(dir + "/" + n);
  std::sort(kept.begin(), kept.end());

  struct timespec cut = now;
  cut.tv_sec -= 14 * 24 * 3600;
  std::string cutoff = Stamp(cut).substr(0, 15);
  size_t first = 0;
  while (kept.size() - first > 1) {
    const std::string& oldest = kept[first];
    bool wipe = kept.size() - first >= 6 || std::string_view(oldest).substr(10) < cutoff;
    if (!wipe) break;
    Destroy(dir + "/" + oldest);
    first++;
  }
  return Error();
}

// ---- wiping and identifiers ----------------------------------------------------------

void Destroy(const std::string& path) {
  // Never through a symbolic link, and only regular files are overwritten.
  int fd = open(path.c_str(), O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd >= 0) {
    struct stat st;
    if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0) {
      std::string zeros(static_cast<size_t>(st.st_size), '\0');
      if (!WriteAll(fd, zeros, path)) fsync(fd);
    }
    close(fd);
  }
  unlink(path.c_str());
}

std::string NewUUID() {
  uint8_t b[16];
  size_t got = 0;
  while (got < sizeof b) {
    ssize_t n = getrandom(b + got, sizeof b - got, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      std::abort();  // no secure random source: nothing sensible can go on
    }
    got += static_cast<size_t>(n);
  }
  b[6] = (b[6] & 0x0F) | 0x40;
  b[8] = (b[8] & 0x3F) | 0x80;
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(36);
  for (int i = 0; i < 16; i++) {
    if (i == 4 || i == 6 || i == 8 || i == 10) out += '-';
    out += kHex[b[i] >> 4];
    out += kHex[b[i] & 15];
  }
  return out;
}

}  // namespace vn::safaribm
