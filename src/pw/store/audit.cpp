// The audit log of the store: appends with size rotation, the backward scan and the rewrite.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "pw/model/text.h"
#include "pw/store/files.h"
#include "pw/store/store.h"

namespace vn::pw::store {
namespace {

constexpr size_t kMaxAuditFile = size_t{1} << 31;

bool Blank(std::string_view s) { return model::TrimSpace(s).empty(); }

// A file opened for reading, closed on scope exit.
struct ReadFd {
  int fd = -1;
  ~ReadFd() {
    if (fd >= 0) ::close(fd);
  }
};

// Fills buf with exactly n bytes from offset off, or fails. pread may return fewer bytes than
// asked, so the loop moves all three values on until nothing is left.
Error PreadAll(int fd, char* buf, size_t n, int64_t off, const std::string& path) {
  while (n > 0) {
    ssize_t r = ::pread(fd, buf, n, off);
    if (r < 0) {
      if (errno == EINTR) continue;
      return OSErr("read", path, errno);
    }
    // Without this check a read at the end of the file would return 0 for ever and the loop would
    // not end.
    if (r == 0) return OSErr("read", path, EIO);  // the file shrank under us
    buf += r;
    n -= static_cast<size_t>(r);
    off += r;
  }
  return {};
}

struct RuleOnly {
  std::string rule;
  static constexpr auto kJsonFields = std::make_tuple(json::Field("rule", &RuleOnly::rule));
};

}  // namespace

// Index 0 (or below) is the live log; higher indexes are older parts, so 2 gives "audit.log.2".
std::string Store::AuditPath(int index) const {
  if (index <= 0) return Path(kAuditLog);
  return Path(std::string(kAuditLog) + "." + std::to_string(index));
}

Error Store::AuditLine(std::string_view line) {
  // A line feed inside a record would make ScanBack and RewriteAudit see two records.
  if (line.find('\n') != std::string_view::npos) return ErrAuditNewline;
  std::string buf;
  buf.reserve(line.size() + 1);
  buf.append(line).push_back('\n');

  std::lock_guard lock(mu_);
  const std::string path = AuditPath(0);
  // With a limit of 1000, a file of 990 bytes and 20 more to write, 1010 is too much and the log
  // rotates. An empty file never rotates, so a line longer than the limit is still written. A
  // limit of 0 or less turns rotation off.
  const auto rotates = [&](int64_t size) {
    return audit_max_bytes > 0 && size > 0 && size + static_cast<int64_t>(buf.size()) > audit_max_bytes;
  };
  // Only closes the file; the block below then measures it again, rotates it and opens a new one.
  if (audit_file_ && rotates(audit_size_)) CloseAudit();
  if (!audit_file_) {
    VN_CHECK(EnsureDirs());
    int64_t size = 0;
    if (auto st = fs_.Stat(path)) size = st->size;
    if (rotates(size)) {
      if (Error e = RotateAudit()) return Errorf("rotating %s: %w", kAuditLog, e);
      size = 0;
    }
    VN_TRY(audit_file_, fs_.OpenWrite(path, WriteMode::Append, 0600));
    audit_size_ = size;
  }
  Error err = audit_file_->Write(AsBytes(buf));
  if (!err) audit_size_ += static_cast<int64_t>(buf.size());
  // The file stays open between lines only while an AuditHold lives. After a failed write it is
  // closed in either case, so the next call takes the size from the file and not from audit_size_.
  if (err || audit_holds_ == 0) {
    Error close_err = audit_file_->Close();
    audit_file_.reset();
    return err ? err : close_err;
  }
  return {};
}

Store::AuditHold::AuditHold(Store& s) : s_(s) {
  std::lock_guard lock(s_.mu_);
  s_.audit_holds_++;
}

Store::AuditHold::~AuditHold() {
  std::lock_guard lock(s_.mu_);
  if (--s_.audit_holds_ == 0) s_.CloseAudit();
}

// Takes no lock itself: its callers already hold mu_.
void Store::CloseAudit() {
  if (!audit_file_) return;
  IgnoreError(audit_file_->Close(), "every line was written whole before; nothing is pending");
  audit_file_.reset();
}

Error Store::RotateAudit() {
  const int n = audit_keep;
  if (n <= 0) {
    Error e = fs_.Remove(AuditPath(0));
    return (e && !IsNotExist(e)) ? e : Error();
  }
  // The oldest part goes first, then each file moves up one, from the oldest down, so that no
  // rename lands on a part not yet moved. With audit_keep 2: remove .2, rename .1 to .2, then
  // audit.log to .1. Gaps in the row are passed over.
  if (Error e = fs_.Remove(AuditPath(n)); e && !IsNotExist(e)) return e;
  for (int k = n - 1; k >= 0; k--) {
    if (Error e = fs_.Rename(AuditPath(k), AuditPath(k + 1)); e && !IsNotExist(e)) return e;
  }
  return {};
}

// Hands the lines of one file to collect, last first, reading blocks from the end. Returns true
// when the next older file may follow, false when collect has enough, the budget is spent or err
// is set. The budget is shared by all files of one scan.
bool Store::ScanBack(int index, int64_t& budget, const std::function<bool(std::string_view)>& collect, Error& err) {
  const std::string path = AuditPath(index);
  ReadFd f;
  f.fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (f.fd < 0) {
    if (errno == ENOENT) return true;  // a missing file counts as empty
    err = OSErr("open", path, errno);
    return false;
  }
  struct stat st;
  if (::fstat(f.fd, &st) != 0) {
    err = OSErr("stat", path, errno);
    return false;
  }
  int64_t pos = st.st_size;
  std::string carry;
  std::string buf;
  while (pos > 0 && budget > 0) {
    const int64_t n = std::min({pos, kAuditBlock, budget});
    budget -= n;
    buf.assign(static_cast<size_t>(n), '\0');
    if (Error e = PreadAll(f.fd, buf.data(), static_cast<size_t>(n), pos - n, path)) {
      err = e;
      return false;
    }
    pos -= n;
    // carry is the start of what was read before, a line whose beginning lies further back. With
    // blocks of 3, "ab\ncd\n" gives "cd\n" first and carries "cd"; the next block makes "ab\ncd",
    // which yields "cd" and carries "ab".
    buf += carry;
    const size_t first = buf.find('\n');
    if (first == std::string::npos) {
      carry.swap(buf);
      continue;
    }
    // Every line after the first line feed is whole: hand them over, last first.
    size_t end = buf.size();
    for (;;) {
      const size_t nl = buf.rfind('\n', end - 1);
      if (!collect(std::string_view(buf).substr(nl + 1, end - nl - 1))) return false;
      if (nl == first) break;
      end = nl;
    }
    carry.assign(buf, 0, first);
  }
  // What carry holds then is a line without its beginning, so it is not handed over.
  if (pos > 0) return false;                  // the budget ran out before the start of the file
  if (!carry.empty()) return collect(carry);  // the file's first line
  return true;
}

AuditLines Store::AuditScan(int limit, const AuditMatch& match) {
  std::lock_guard lock(mu_);
  std::vector<std::string> newest_first;
  auto collect = [&](std::string_view line) {
    // Also drops the empty piece that ScanBack finds after a file's last line feed.
    if (Blank(line)) return true;
    if (match && !match(line)) return true;
    newest_first.emplace_back(line);
    return !(limit > 0 && newest_first.size() >= static_cast<size_t>(limit));
  };
  int64_t budget = kAuditScanBudget;
  Error err;
  const int n = std::max(audit_keep, 0);
  for (int i = 0; i <= n; i++) {
    if (!ScanBack(i, budget, collect, err)) break;
  }
  // Collected from the newest back, returned oldest first. Lines found before an error are
  // returned along with it.
  std::reverse(newest_first.begin(), newest_first.end());
  return {std::move(newest_first), err};
}

Error Store::RewriteAudit(const std::function<std::string(std::string_view line)>& fn) {
  std::lock_guard lock(mu_);
  CloseAudit();  // its file may be replaced
  const int n = std::max(audit_keep, 0);
  for (int i = 0; i <= n; i++) {
    const std::string path = AuditPath(i);
    auto data = fs_.ReadFile(path, kMaxAuditFile);
    if (!data) {
      if (IsNotExist(data.error())) continue;
      return data.error();
    }
    std::string_view text = AsChars(*data);
    std::string out;
    out.reserve(text.size());
    bool changed = false;
    while (!text.empty()) {
      const size_t nl = text.find('\n');
      std::string_view piece = text.substr(0, nl);
      text = nl == std::string_view::npos ? std::string_view() : text.substr(nl + 1);
      if (Blank(piece)) continue;
      std::string next = fn(piece);
      if (next.find('\n') != std::string::npos) return Errorf("%s: %w", BaseName(path), ErrAuditNewline);
      changed = changed || next != piece;
      out += next;
      out += '\n';
    }
    // Dropped blank lines alone don't count as a change, so such a file is left as it is.
    if (!changed) continue;

    // Keep the old file open so that, once the new content is safely in place, its bytes can
    // be overwritten with zeros. A failed write leaves the old file as it was.
    std::unique_ptr<WritableFile> old;
    int64_t old_size = 0;
    if (auto f = fs_.OpenWrite(path, WriteMode::Existing)) {
      auto st = (*f)->Stat();
      // With a second hard link the old bytes would still be in use under another name, so only a
      // regular file with a single link is zeroed.
      if (st && st->type() == FileType::Regular && st->nlink <= 1) {
        old = std::move(*f);
        old_size = st->size;
      } else {
        IgnoreError((*f)->Close(), "opened only to look at; nothing was written");
      }
    }
    if (Error e = WriteAtomic(path, AsBytes(out))) {
      if (old) IgnoreError(old->Close(), "nothing was written to it");
      return e;
    }
    if (old) {
      static const uint8_t zeros[65536] = {};
      Error e;
      // An old size of 100000 takes two writes, of 65536 and 34464 bytes.
      for (int64_t left = old_size; left > 0 && !e; left -= static_cast<int64_t>(sizeof zeros)) {
        e = old->Write(ByteView(zeros, static_cast<size_t>(std::min<int64_t>(left, sizeof zeros))));
      }
      // The sealed lines are in place; zeroing the old bytes is best effort (they are sealed too).
      if (!e) e = old->Sync();
      IgnoreError(Join({e, old->Close()}), "the old lines were sealed; wiping them is a courtesy");
    }
  }
  return {};
}

AuditMatch AuditRuleMatch(std::string rule_id) {
  // The matcher owns its copy of the id, so it may outlive the caller's string. A line that
  // doesn't decode doesn't match.
  return [rule_id = std::move(rule_id)](std::string_view line) {
    auto rec = json::Decode<RuleOnly>(line);
    return rec && rec->rule == rule_id;
  };
}

}  // namespace vn::pw::store
