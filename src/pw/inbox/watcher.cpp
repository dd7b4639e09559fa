/*
 * Polls a folder and imports each export that has settled. Scan, under the lock, passes a file to
 * Process only when two sightings agree on size and modification time and the file is old enough.
 * Process reads it through ReadExport, parses it, hands the items to ingest, and destroys the file
 * only after ingest has succeeded. Between passes pending_ holds the last sighting of waiting
 * files and done_ the state of handled ones. Run repeats Scan until its context ends.
 */
#include "pw/inbox/watcher.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <set>

#include "base/bytes.h"
#include "base/clock.h"
#include "base/context.h"
#include "base/crypto/secret.h"
#include "base/utf8.h"
#include "pw/inbox/destroy.h"
#include "pw/inbox/read.h"

namespace vn::pw::inbox {
namespace {

// kNotUsable counts as handled, so the file is ignored until it changes; kLater leaves it pending,
// and the next pass may try again.
enum class ReadOutcome { kOK, kNotUsable, kLater };

// The format and identity are to be used only with kOK. The bytes then hold passwords, and the
// caller must wipe them.
struct Read {
  ReadOutcome outcome = ReadOutcome::kNotUsable;
  std::string bytes;
  importer::Format format;
  FileIdentity identity;
};

// The file's bytes when it is a usable export, as the pass saw it. Opened without following
// links and without blocking, so a link or a pipe put in its place is refused, never waited on.
Read ReadExport(const std::string& path, const std::string& name, int64_t size, int64_t mtime_ns, int64_t max_size,
                const std::function<void(const std::string&)>& before_open) {
  Read r;
  struct stat by_name {};
  if (::lstat(path.c_str(), &by_name) != 0 || !S_ISREG(by_name.st_mode)) return r;
  if (before_open) before_open(path);
  int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return r;
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  struct stat opened {};
  if (::fstat(fd, &opened) != 0 || !S_ISREG(opened.st_mode)) return r;
  // The name is looked up again after the open: unless it still leads to the inode behind the
  // descriptor, the file was replaced meanwhile and its name no longer stands for what would be
  // read.
  if (::lstat(path.c_str(), &by_name) != 0 || by_name.st_dev != opened.st_dev || by_name.st_ino != opened.st_ino) {
    return r;
  }
  const int64_t opened_mtime = int64_t{opened.st_mtim.tv_sec} * 1'000'000'000 + opened.st_mtim.tv_nsec;
  // The file has changed since Scan looked at it, so it is probably still being written and has to
  // settle again.
  if (opened.st_size != size || opened_mtime != mtime_ns) {
    r.outcome = ReadOutcome::kLater;
    return r;
  }
  r.identity = {static_cast<uint64_t>(opened.st_dev), static_cast<uint64_t>(opened.st_ino), opened.st_size,
                opened_mtime};
  std::string sniff;
  // Only the head is read at first, so that an unrecognised file is dropped without loading all of
  // it.
  if (!ReadUpTo(fd, sniff, static_cast<size_t>(std::min<int64_t>(size, importer::kSniffSize)))) {
    r.outcome = ReadOutcome::kLater;
    return r;
  }
  // A ZIP archive keeps its directory at the end, so its head can't tell which export it is.
  // Detection then waits until the whole file is in memory.
  const bool zip = sniff.size() > 3 && sniff.starts_with(std::string_view("PK\x03\x04", 4));
  if (!zip) {
    auto f = importer::Detect(name, AsBytes(sniff));
    if (!f) {
      crypto::Wipe(sniff);
      return r;
    }
    r.format = *f;
  }
  std::string rest;
  // One byte past the limit is asked for: with a limit of 100 and 40 bytes sniffed, 61 more. A
  // file that grew or shrank during the read then fails the size comparison below.
  const int64_t want = max_size - static_cast<int64_t>(sniff.size()) + 1;
  if (!ReadUpTo(fd, rest, static_cast<size_t>(std::max<int64_t>(want, 0)))) {
    crypto::Wipe(sniff);
    return r;
  }
  // Room for everything up front keeps the append from reallocating, which would leave an unwiped
  // copy of the passwords in freed memory.
  r.bytes.reserve(sniff.size() + rest.size());
  r.bytes = sniff;
  r.bytes += rest;
  crypto::Wipe(sniff);
  crypto::Wipe(rest);
  if (static_cast<int64_t>(r.bytes.size()) != size) {
    crypto::Wipe(r.bytes);
    r.outcome = ReadOutcome::kLater;
    return r;
  }
  if (zip) {
    auto f = importer::Detect(name, AsBytes(r.bytes));
    if (!f) {
      crypto::Wipe(r.bytes);
      return r;
    }
    r.format = *f;
  }
  r.outcome = ReadOutcome::kOK;
  return r;
}

}  // namespace

Error NothingImportable(const importer::ParsedExport& parsed) {
  if (parsed.items.empty() && parsed.skipped > 0) return ErrNothingImportable;
  return Error();
}

bool SkipName(std::string_view name) {
  if (name.starts_with(".") || name.starts_with("~$")) return true;
  size_t dot = name.rfind('.');
  if (dot == std::string_view::npos) return false;
  static const std::set<std::string, std::less<>> kSkipped = {".tmp",      ".part",       ".partial",
                                                              ".download", ".crdownload", ".opdownload"};
  return kSkipped.contains(utf8::ToLower(name.substr(dot)));
}

std::pair<std::optional<Event>, bool> Watcher::Process(const Context& ctx, const std::string& name, const Stat& st) {
  const int64_t limit = max_size >= 1 && max_size < kMaxSize ? max_size : kMaxSize;
  const std::string path = dir + "/" + name;
  if (st.size > limit) {
    // A file this large is not opened, so its name is the only sign of an export worth reporting;
    // others are passed over silently.
    if (utf8::ToLower(name).ends_with(".1pux")) {
      Event e;
      e.file = name;
      e.format = std::string(importer::k1PUX);
      e.source = "1Password";
      e.action = std::string(kIgnoredTooLarge);
      e.err = importer::ErrTooLarge;
      return {e, true};
    }
    return {std::nullopt, true};
  }
  Read r = ReadExport(path, name, st.size, st.mtime_ns, limit, before_open);
  if (r.outcome == ReadOutcome::kNotUsable) return {std::nullopt, true};
  if (r.outcome == ReadOutcome::kLater) return {std::nullopt, false};
  crypto::WipeOnExit wipe{r.bytes};

  Event e;
  e.file = name;
  e.format = r.format;
  auto parsed = importer::Parse(name, AsBytes(r.bytes));
  if (!parsed) {
    if (Is(parsed.error(), importer::ErrPasswordProtected)) {
      e.action = std::string(kIgnoredEncrypted);
      e.err = importer::ErrPasswordProtected;
    } else {
      e.action = std::string(kFailed);
      e.err = parsed.error();
    }
    return {e, true};
  }
  e.source = parsed->source;
  e.items = static_cast<int64_t>(parsed->items.size());
  e.skipped = parsed->skipped;
  e.attachments = parsed->attachments;
  if (Error none = NothingImportable(*parsed)) {
    e.action = std::string(kFailed);
    e.err = none;
    return {e, true};
  }
  if (!ingest) {
    e.action = std::string(kFailed);
    e.err = Errorf("no vault to import into");
    return {e, true};
  }
  auto ingested = ingest(ctx, name, *parsed);
  if (!ingested) {
    e.action = std::string(kFailed);
    e.err = ingested.error();
    return {e, true};
  }
  e.ingested = *ingested;
  // The event's err stays empty here; the counts in ingested carry the reason.
  if (NothingAddedForSize(e.ingested)) {
    e.action = std::string(kFailed);
    return {e, true};
  }
  e.action = std::string(kImported);
  // The identity makes Destroy refuse a file saved under the same name since the read. A failed
  // deletion doesn't undo the import: the action stays kImported, and Scan remembers the file so
  // that it isn't imported twice.
  if (Error err = Destroy(path, r.identity, *fs)) {
    e.err = Errorf("imported, but %s couldn't be deleted: %w", name, err);
  }
  return {e, true};
}

vn::Result<std::vector<Event>> Watcher::Scan(const Context& ctx) {
  // Held through the ingest and report calls as well, so neither hook may call Scan on this
  // watcher: it would deadlock.
  std::lock_guard lock(mu_);
  auto entries = fs->ListDir(dir);
  if (!entries) {
    const OSError* os = As<OSError>(entries.error());
    if (os) {
      char buf[256];
      return Unexpected(
          Errorf("import folder unreadable: %w", Wrap(strerror_r(os->code, buf, sizeof buf), {entries.error()})));
    }
    return Unexpected(Errorf("import folder unreadable: %w", entries.error()));
  }
  std::sort(entries->begin(), entries->end(), [](const DirEntry& a, const DirEntry& b) { return a.name < b.name; });
  const int64_t age = (min_age.count() > 0 ? min_age : std::chrono::nanoseconds(kMinAge)).count();
  const Time now_t = now ? now() : SystemClock().Now();
  std::set<std::string, std::less<>> seen;
  std::vector<Event> events;
  for (const DirEntry& entry : *entries) {
    if (ctx.Done()) break;
    if (SkipName(entry.name) || entry.type != FileType::Regular) continue;
    auto info = fs->Lstat(dir + "/" + entry.name);
    if (!info || info->type() != FileType::Regular) continue;
    seen.insert(entry.name);
    const Stat st{info->size, info->mtime_ns};
    // A handled file that has changed starts over and needs two equal sightings again.
    if (auto d = done_.find(entry.name); d != done_.end()) {
      if (d->second == st) continue;
      done_.erase(d);
    }
    std::optional<Stat> before;
    if (auto p = pending_.find(entry.name); p != pending_.end()) before = p->second;
    pending_[entry.name] = st;
    // With the default age of 2 seconds, a file last written at second 0 and seen at seconds 1 and
    // 4 is processed at 4. A modification time in the future gives a negative age, so that file
    // waits.
    if (!before || !(*before == st) || now_t.unix_nanos - st.mtime_ns < age) continue;
    auto [event, handled] = Process(ctx, entry.name, st);
    if (handled) {
      pending_.erase(entry.name);
      // Remembered unless the file is gone.
      if (!(event && event->action == kImported && !event->err)) done_[entry.name] = st;
    }
    if (event) {
      events.push_back(*event);
      if (report) report(*event);
    }
  }
  // Names gone from the folder are forgotten, so a later file of the same name is treated as new.
  std::erase_if(pending_, [&](const auto& kv) { return !seen.contains(kv.first); });
  std::erase_if(done_, [&](const auto& kv) { return !seen.contains(kv.first); });
  return events;
}

void Watcher::Run(const Context& ctx, std::chrono::nanoseconds interval) {
  if (interval.count() <= 0) interval = kPollInterval;
  while (!ctx.Done()) {
    IgnoreError(Scan(ctx), "an unreadable folder is tried again at the next tick");
    if (ctx.Sleep(interval)) break;
  }
}

}  // namespace vn::pw::inbox
