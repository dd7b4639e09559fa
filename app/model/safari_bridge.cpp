/*
 * Settles which folder holds Safari's bookmarks, answers the automation nudge with a fixed
 * failure, and turns inotify events into debounced change reports. ChooseSafariFolder waits for
 * the picker and passes the answer to CheckChosenFolder, which tests the real file system. In the
 * watcher, Watch places the inotify watches, the socket notifier calls Read when events arrive,
 * and Read sums up a burst before calling Changed, which restarts a single timer.
 */
#include "model/safari_bridge.h"

#include <sys/inotify.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "appinfo/app_info.h"
#include "coreclient/rpc_client.h"
#include "runtime/main_executor.h"

namespace vn::app {

namespace {

bool HoldsPlist(const std::filesystem::path& folder) {
  // The error_code overload reports failure instead of throwing, so a missing or unreadable path
  // counts as holding no file.
  std::error_code ec;
  return std::filesystem::is_regular_file(folder / "Bookmarks.plist", ec);
}

}  // namespace

std::string ExpectedSafariFolder(const Environment& env, bool distributed, const std::string& home) {
  if (!distributed) {
    if (std::optional<std::string_view> dev = Setting(env, "VANTREL_SAFARI")) return std::string(*dev);
  }
  return (std::filesystem::path(home) / "Library" / "Safari").string();
}

namespace {

std::string HomeFolder() {
  const char* home = ::getenv("HOME");
  return home != nullptr ? home : "";
}

}  // namespace

std::string ExpectedSafariFolder() {
  return ExpectedSafariFolder(ProcessEnvironment(), AppInfo::IsDistributed(), HomeFolder());
}

std::string AbbreviateHome(const std::string& path, const std::string& home) {
  // With home "/home/u/", the path "/home/u/docs" becomes "~/docs", while "/home/u2" stays whole
  // because the prefix test includes the slash.
  std::string h = home;
  while (h.size() > 1 && h.back() == '/') h.pop_back();
  if (h.empty() || h == "/") return path;
  if (path == h) return "~";
  if (path.starts_with(h + "/")) return "~" + path.substr(h.size());
  return path;
}

FolderCheck CheckChosenFolder(const std::optional<std::string>& chosen) {
  return CheckChosenFolder(chosen, ExpectedSafariFolder());
}

FolderCheck CheckChosenFolder(const std::optional<std::string>& chosen, const std::string& expected) {
  if (!chosen || chosen->empty()) return {FolderCheck::Case::kCancelled, "", ""};
  // The steps build on each other: "/home/u/Library/" loses its slash, then becomes
  // "/home/u/Library/Safari" if the plist is there. With the slash left on, the filename would be
  // empty and match neither name.
  std::filesystem::path p(*chosen);
  if (p.has_filename() == false) p = p.parent_path();  // a trailing "/"
  if (p.filename() == "Bookmarks.plist") p = p.parent_path();
  if (p.filename() == "Library" && HoldsPlist(p / "Safari")) p /= "Safari";
  if (HoldsPlist(p)) return {FolderCheck::Case::kOk, p.string(), ""};
  return {FolderCheck::Case::kWrongFolder, "",
          "That folder doesn't contain Safari's bookmarks. Choose the “Safari” folder inside your Library folder (" +
              AbbreviateHome(expected, HomeFolder()) + ")."};
}

Async<FolderCheck> ChooseSafariFolder(std::shared_ptr<FolderPicker> picker) {
  auto pick =
      AwaitDone<std::optional<std::string>>(*MainExecutor::Shared(), [picker](Done<std::optional<std::string>> d) {
        picker->Pick([d = std::move(d)](std::optional<std::string> folder) mutable { d(std::move(folder)); });
      });
  Result<std::optional<std::string>> chosen = co_await pick;
  co_return CheckChosenFolder(chosen ? *chosen : std::nullopt);
}

TriggerResult TriggerResultOf(std::optional<int> number, const std::optional<std::string>& message) {
  const int n = number.value_or(0);
  // Tested before the message, so a refusal stays denied even when text came with it.
  if (n == -1743 || n == -1744) return {TriggerResult::Case::kDenied, ""};
  if (message) return {TriggerResult::Case::kFailed, *message};
  return {TriggerResult::Case::kFailed, "error " + std::to_string(n)};
}

SerialExecutor& NoSafariBridge::Queue() {
  // Created on first use and never deleted, so no destructor runs at exit while work may still be
  // queued.
  static SerialExecutor* queue = new SerialExecutor("com.vantrel.mac.applescript");
  return *queue;
}

void NoSafariBridge::RunTrigger(Executor& resume_on, std::move_only_function<void(TriggerResult)> done) {
  // The reference is kept as a pointer across two posts, so the executor must outlive the answer.
  Executor* back = &resume_on;
  Queue().Post([back, done = std::move(done)]() mutable {
    TriggerResult r{TriggerResult::Case::kFailed, kUnavailable};
    back->Post([done = std::move(done), r]() mutable { done(r); });
  });
}

// ---- the folder watcher ---------------------------------------------------------------------

BookmarksWatcher::BookmarksWatcher(Scheduler& scheduler, Duration debounce, std::function<void()> onChange)
    : scheduler_(scheduler), debounce_(debounce), on_change_(std::move(onChange)) {
  fd_ = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (fd_ < 0) return;  // nothing can be watched; nothing is reported
  notifier_ = std::make_unique<QSocketNotifier>(fd_, QSocketNotifier::Read);
  QObject::connect(notifier_.get(), &QSocketNotifier::activated, [this] { Read(); });
}

BookmarksWatcher::~BookmarksWatcher() {
  *alive_ = false;
  // Removing watches needs the open descriptor, and the notifier must be gone before the
  // descriptor it listens on is closed.
  Stop();
  notifier_.reset();
  if (fd_ >= 0) ::close(fd_);
}

void BookmarksWatcher::Watch(const std::string& folder) {
  Stop();
  folder_ = folder;
  AddWatches();
}

void BookmarksWatcher::Stop() {
  if (pending_) scheduler_.Cancel(*pending_);
  pending_.reset();
  if (fd_ >= 0) {
    if (folder_wd_ >= 0) ::inotify_rm_watch(fd_, folder_wd_);
    // inotify gives one descriptor per inode, so folder and parent can share a number, as with
    // "/"; it is then removed once.
    if (parent_wd_ >= 0 && parent_wd_ != folder_wd_) ::inotify_rm_watch(fd_, parent_wd_);
  }
  folder_wd_ = parent_wd_ = -1;
  folder_.clear();
}

void BookmarksWatcher::AddWatches() {
  if (fd_ < 0 || folder_.empty()) return;
  const std::filesystem::path p(folder_);
  // The parent tells when the folder comes back (made again, or moved into place).
  if (parent_wd_ < 0 && p.has_parent_path()) {
    parent_wd_ = ::inotify_add_watch(fd_, p.parent_path().c_str(), IN_CREATE | IN_MOVED_TO | IN_ONLYDIR);
  }
  // Gives -1 while the folder is missing; the parent watch then leads Read back here once the name
  // appears.
  folder_wd_ = ::inotify_add_watch(fd_, p.c_str(),
                                   IN_CREATE | IN_MODIFY | IN_CLOSE_WRITE | IN_MOVED_TO | IN_MOVED_FROM | IN_DELETE |
                                       IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR);
}

void BookmarksWatcher::Read() {
  alignas(inotify_event) char buf[64 * 1024];
  bool changed = false;
  bool rewatch = false;
  for (;;) {
    const ssize_t n = ::read(fd_, buf, sizeof buf);
    if (n <= 0) break;
    for (ssize_t off = 0; off + static_cast<ssize_t>(sizeof(inotify_event)) <= n;) {
      const auto* e = reinterpret_cast<const inotify_event*>(buf + off);
      off += static_cast<ssize_t>(sizeof(inotify_event) + e->len);
      events_++;
      if (e->mask & IN_Q_OVERFLOW) {
        changed = true;  // events were lost: the file may have changed
        continue;
      }
      // Names are bytes: compared as such, whatever their encoding.
      const std::string_view name = e->len > 0 ? std::string_view(e->name, ::strnlen(e->name, e->len)) : "";
      if (e->wd == folder_wd_ && folder_wd_ >= 0) {
        if (e->mask & (IN_DELETE_SELF | IN_MOVE_SELF | IN_IGNORED)) {
          // The folder went away (the watch follows the old inode): wait for it to come back.
          if (!(e->mask & IN_IGNORED)) ::inotify_rm_watch(fd_, folder_wd_);
          // Cleared so that the IN_IGNORED which follows a removal matches no watch.
          folder_wd_ = -1;
          continue;
        }
        if (name.starts_with("Bookmarks.plist")) changed = true;
      } else if (e->wd == parent_wd_ && parent_wd_ >= 0) {
        if (name == std::filesystem::path(folder_).filename().string()) {
          // The folder is back (or replaced): watch the new one; its file may be new too.
          if (folder_wd_ >= 0) ::inotify_rm_watch(fd_, folder_wd_);
          folder_wd_ = -1;
          rewatch = true;
          changed = true;
        }
      }
    }
  }
  // Done after the queue is drained, so a folder replaced several times in one burst is watched
  // again once.
  if (rewatch) AddWatches();
  if (changed) Changed();
}

void BookmarksWatcher::Changed() {
  // Each change restarts the wait: with a 2 s debounce, changes at 0 s and 1.5 s give one report
  // at 3.5 s.
  if (pending_) scheduler_.Cancel(*pending_);
  // The lambda holds its own share of the flag, which can therefore be read even after the watcher
  // is destroyed.
  pending_ = scheduler_.After(debounce_, [this, alive = alive_] {
    if (!*alive) return;
    // Cleared before the callback, so a Watch or Stop made from there doesn't cancel a timer that
    // has already fired.
    pending_.reset();
    on_change_();
  });
}

}  // namespace vn::app
