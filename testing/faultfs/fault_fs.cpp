/*
 * Passes each call on to the base file system while keeping a model in memory of what a power cut
 * would leave. Operations that write or change names take mu_, let Check count the call and decide
 * on a fault, have Track note the path's old state, do the real work and only then update the
 * model. File bytes sit in contents_ by index; live_ and durable_ map paths to those indexes. Sync
 * makes bytes durable, SyncDir makes names durable, and Crash writes the durable side back through
 * the base. Reads and lookups go straight to the base, neither counted nor failed.
 */
#include "testing/faultfs/fault_fs.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace vn {

namespace {

// The simulated crash must leave exactly what was flushed; a test that went on after failing to
// reproduce it would prove nothing.
[[noreturn]] void Fatal(const std::string& what, const Error& e) {
  std::fprintf(stderr, "FaultFileSystem::Crash: %s: %s\n", what.c_str(), e.Message().c_str());
  std::abort();
}

}  // namespace

namespace {

Error Injected(const char* op, const std::string& path, int code) {
  Error os = OSErr(op, path, code);
  return Wrap(os.Message(), {os, ErrInjectedFault});
}

constexpr size_t kTrackLimit = size_t(1) << 30;

}  // namespace

// An open file keeps the index of its content rather than its path's entry, so writes still reach
// the right bytes after the path is renamed or removed. It refers to the file system and locks its
// mutex, so the file system must outlive it.
class FaultFile final : public WritableFile {
 public:
  FaultFile(FaultFileSystem& fs, std::unique_ptr<WritableFile> f, int content, size_t pos, std::string path)
      : fs_(fs), f_(std::move(f)), content_(content), pos_(pos), path_(std::move(path)) {}

  Error Write(ByteView data) override {
    std::lock_guard lock(fs_.mu_);
    std::function<void()> after;
    if (Error e = fs_.Check(FaultFileSystem::Op::Write, path_, "write", &after)) return e;
    size_t n = data.size();
    Error fault;
    // With 10 bytes of budget left, a write of 15 stores 10, leaves a budget of 0 and reports
    // ENOSPC; the next non-empty write stores nothing and fails too.
    if (fs_.writeBudget_) {
      if (n > *fs_.writeBudget_) {
        n = static_cast<size_t>(*fs_.writeBudget_);
        fault = Injected("write", path_, ENOSPC);
      }
      *fs_.writeBudget_ -= n;
    }
    if (n > 0) {
      if (Error e = f_->Write(data.first(n))) return e;
      // The model follows only after the base took the bytes. Writing 4 bytes at position 0 of a
      // 10-byte file replaces the first 4 and keeps the other 6, as on disk.
      Bytes& live = fs_.contents_[content_].live;
      if (live.size() < pos_ + n) live.resize(pos_ + n);
      std::memcpy(live.data() + pos_, data.data(), n);
      pos_ += n;
    }
    if (!fault && after) after();
    return fault;
  }

  Error Sync() override {
    std::lock_guard lock(fs_.mu_);
    std::function<void()> after;
    if (Error e = fs_.Check(FaultFileSystem::Op::Sync, path_, "fsync", &after)) return e;
    if (Error e = f_->Sync()) return e;
    auto& c = fs_.contents_[content_];
    // Copies the whole content, so bytes written through another handle on the same content become
    // durable as well.
    c.synced = c.live;
    if (after) after();
    return Error();
  }

  Error Close() override {
    std::lock_guard lock(fs_.mu_);
    if (closed_) return Error();
    closed_ = true;
    // The real file is closed before a fault is considered, so an injected close error doesn't
    // leave the descriptor open. A second Close returns early and isn't counted.
    Error e = f_->Close();
    if (Error injected = fs_.Check(FaultFileSystem::Op::Close, path_, "close")) return injected;
    return e;
  }

  Result<FileInfo> Stat() override { return f_->Stat(); }

 private:
  FaultFileSystem& fs_;
  std::unique_ptr<WritableFile> f_;
  int content_;
  size_t pos_;
  std::string path_;
  bool closed_ = false;
};

void FaultFileSystem::FailNth(Op op, int n) {
  std::lock_guard lock(mu_);
  faults_[static_cast<size_t>(op)].countdown = n;
}

void FaultFileSystem::FailAlways(Op op) {
  std::lock_guard lock(mu_);
  faults_[static_cast<size_t>(op)].always = true;
}

void FaultFileSystem::FailWritesAfter(uint64_t bytes) {
  std::lock_guard lock(mu_);
  writeBudget_ = bytes;
}

// Keeps calls_, so Calls goes on from the same totals.
void FaultFileSystem::ClearFaults() {
  std::lock_guard lock(mu_);
  faults_ = {};
  writeBudget_.reset();
  rules_.clear();
}

int FaultFileSystem::Calls(Op op) const {
  std::lock_guard lock(mu_);
  return calls_[static_cast<size_t>(op)];
}

void FaultFileSystem::AddRule(Rule rule) {
  std::lock_guard lock(mu_);
  rules_.push_back(RuleState{std::move(rule), 0});
}

// The per-operation faults come first, and a call they fail is not seen by the rules. A rule that
// fails the call also ends the loop, so the rules after it don't count that call.
Error FaultFileSystem::Check(Op op, const std::string& path, const char* name, std::function<void()>* after) {
  size_t i = static_cast<size_t>(op);
  calls_[i]++;
  Fault& f = faults_[i];
  bool fail = f.always;
  if (f.countdown > 0 && --f.countdown == 0) fail = true;
  if (fail) return Injected(name, path, EIO);
  for (RuleState& r : rules_) {
    if (r.rule.op != op || path.find(r.rule.path_part) == std::string::npos) continue;
    int seen = ++r.seen;
    // With nth 2 and count 3 the rule acts on matching calls 2, 3 and 4; at the fifth, seen
    // reaches 2 + 3 and it is passed over. A count of 0 has no upper end.
    if (seen < r.rule.nth || (r.rule.count > 0 && seen >= r.rule.nth + r.rule.count)) continue;
    if (r.rule.fail_errno != 0) return Injected(name, path, r.rule.fail_errno);
    if (r.rule.before) r.rule.before();
    if (r.rule.after && after != nullptr) *after = r.rule.after;
  }
  return Error();
}

// Entries are never removed, so an index stays good for the object's life. A reference into
// contents_ does not: this push_back may move the vector.
int FaultFileSystem::NewContent() {
  contents_.push_back(Content{});
  return static_cast<int>(contents_.size() - 1);
}

// Must run before the base operation changes the path, or the new state would be taken as durable.
// Later calls for a followed path change nothing. A path that doesn't exist is followed as empty
// in both maps, which makes Crash remove whatever was created there.
void FaultFileSystem::Track(const std::string& path) {
  if (live_.count(path)) return;
  std::optional<int> id;
  auto info = base_.Lstat(path);
  if (info && info->type() == FileType::Regular) {
    auto data = base_.ReadFile(path, kTrackLimit);
    id = NewContent();
    if (data) contents_[*id] = Content{*data, *data};
  } else if (info) {
    return;  // folders, links and the like are not modelled
  }
  live_[path] = id;
  durable_[path] = id;
}

Result<Bytes> FaultFileSystem::ReadFile(const std::string& path, size_t maxSize) {
  return base_.ReadFile(path, maxSize);
}

Result<std::unique_ptr<WritableFile>> FaultFileSystem::OpenWrite(const std::string& path, WriteMode how, mode_t mode) {
  std::lock_guard lock(mu_);
  if (Error e = Check(Op::Open, path, "open")) return Unexpected(e);
  Track(path);
  auto f = base_.OpenWrite(path, how, mode);
  if (!f) return Unexpected(f.error());
  auto it = live_.find(path);
  if (it == live_.end()) {  // not modelled (not a regular file before)
    it = live_.emplace(path, std::nullopt).first;
    durable_[path] = std::nullopt;
  }
  std::optional<int>& cur = it->second;
  size_t pos = 0;
  switch (how) {
    case WriteMode::CreateExclusive:
      // Only live_ learns of the new content; durable_ keeps the old state until SyncDir, so a
      // crash before that takes the new name away.
      cur = NewContent();
      break;
    case WriteMode::CreateTruncate:
      if (cur) {
        // The index is reused, so a durable name that points to this content sees the emptying as
        // well.
        contents_[*cur].live.clear();
        contents_[*cur].synced.clear();
      } else {
        cur = NewContent();
      }
      break;
    case WriteMode::Append:
      if (cur)
        pos = contents_[*cur].live.size();
      else
        cur = NewContent();
      break;
    case WriteMode::Existing:
      if (!cur) cur = NewContent();
      break;
  }
  return std::unique_ptr<WritableFile>(std::make_unique<FaultFile>(*this, std::move(*f), *cur, pos, path));
}

Error FaultFileSystem::SyncDir(const std::string& path) {
  std::lock_guard lock(mu_);
  std::function<void()> after;
  if (Error e = Check(Op::SyncDir, path, "fsync", &after)) return e;
  if (Error e = base_.SyncDir(path)) return e;
  // A made-up child sends the folder through DirName, giving it the same form as the parents of
  // the followed paths.
  std::string dir = DirName(path + "/x");
  for (auto& [p, id] : live_) {
    // Covers direct children only, and removed names too: their empty entry is copied, which makes
    // the removal durable. Bytes not yet synced stay unsynced.
    if (DirName(p) == dir) durable_[p] = id;
  }
  if (after) after();
  return Error();
}

Error FaultFileSystem::Rename(const std::string& from, const std::string& to) {
  std::lock_guard lock(mu_);
  std::function<void()> after;
  if (Error e = Check(Op::Rename, from + " " + to, "rename", &after)) return e;
  Track(from);
  Track(to);
  if (Error e = base_.Rename(from, to)) return e;
  if (live_.count(from) && live_.count(to)) {
    // Only names move; the content keeps its synced bytes. After a move from /a to /b with just /b
    // flushed, a crash leaves the file under both names, since the old one is still durable in /a.
    live_[to] = live_[from];
    live_[from] = std::nullopt;
  }
  if (after) after();
  return Error();
}

Error FaultFileSystem::Exchange(const std::string& a, const std::string& b) {
  std::lock_guard lock(mu_);
  std::function<void()> after;
  if (Error e = Check(Op::Exchange, a + " " + b, "renameat2", &after)) return e;
  Track(a);
  Track(b);
  if (Error e = base_.Exchange(a, b)) return e;
  if (live_.count(a) && live_.count(b)) std::swap(live_[a], live_[b]);
  if (after) after();
  return Error();
}

Error FaultFileSystem::Remove(const std::string& path) {
  std::lock_guard lock(mu_);
  std::function<void()> after;
  if (Error e = Check(Op::Remove, path, "remove", &after)) return e;
  Track(path);
  if (Error e = base_.Remove(path)) return e;
  auto it = live_.find(path);
  // durable_ still points to the content, so a crash before SyncDir brings the file back with its
  // synced bytes.
  if (it != live_.end()) it->second = std::nullopt;
  if (after) after();
  return Error();
}

Error FaultFileSystem::RemoveDir(const std::string& path) {
  std::lock_guard lock(mu_);
  // Shares Op::Remove with Remove, so one countdown and one call count cover both.
  if (Error e = Check(Op::Remove, path, "rmdir")) return e;
  return base_.RemoveDir(path);
}

Error FaultFileSystem::MkdirAll(const std::string& path, mode_t mode) {
  std::lock_guard lock(mu_);
  if (Error e = Check(Op::Mkdir, path, "mkdir")) return e;
  return base_.MkdirAll(path, mode);
}

Error FaultFileSystem::Chmod(const std::string& path, mode_t mode) {
  std::lock_guard lock(mu_);
  if (Error e = Check(Op::Chmod, path, "chmod")) return e;
  return base_.Chmod(path, mode);
}

Result<FileInfo> FaultFileSystem::Stat(const std::string& path) { return base_.Stat(path); }
Result<FileInfo> FaultFileSystem::Lstat(const std::string& path) { return base_.Lstat(path); }
Result<std::string> FaultFileSystem::Readlink(const std::string& path) { return base_.Readlink(path); }
Result<std::string> FaultFileSystem::Realpath(const std::string& path) { return base_.Realpath(path); }
Result<std::vector<DirEntry>> FaultFileSystem::ListDir(const std::string& path) { return base_.ListDir(path); }

// A new file written without Sync, renamed over its target and followed by SyncDir comes back as
// an empty target: the name is durable, the bytes are not.
void FaultFileSystem::Crash() {
  std::lock_guard lock(mu_);
  for (auto& [path, id] : durable_) {
    if (id) {
      const Bytes& data = contents_[*id].synced;
      auto f = base_.OpenWrite(path, WriteMode::CreateTruncate, 0600);
      // A braced list is evaluated left to right, so the write comes before the close.
      Error e = f ? Join({(*f)->Write(data), (*f)->Close()}) : f.error();
      if (e) Fatal("restoring " + path, e);
    } else if (Error e = base_.Remove(path); e && !IsNotExist(e)) {
      Fatal("removing " + path, e);
    }
  }
  // From here the model matches the disk again, and the object can serve the program's next start.
  live_ = durable_;
  for (auto& c : contents_) c.live = c.synced;
}

}  // namespace vn
