// The pieces that reach Safari without vantrel-core: the check of the folder the user chose, the
// automation nudge (having Safari push its changes to iCloud), and the watcher of Safari's
// folder.
//
// This computer has no Safari: the nudge answers `failed` with "Safari isn't available on this
// computer" and Safari never counts as running, so an owed nudge stays owed without a word. The
// interface stays so the model's rules keep their shape.
#pragma once

#include <QSocketNotifier>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "coreclient/executor.h"
#include "coreclient/locate.h"
#include "runtime/scheduler.h"

namespace vn::app {

// The result of choosing Safari's folder.
struct FolderCheck {
  enum class Case { kOk, kWrongFolder, kCancelled };
  Case kind = Case::kCancelled;
  std::string folder;   // kOk: the folder holding Bookmarks.plist
  std::string message;  // kWrongFolder: what to tell the user
  friend bool operator==(const FolderCheck&, const FolderCheck&) = default;
};

// The Safari folder the application expects: in a development build the one VANTREL_SAFARI names
// (the folder vantrel-core is given), else ~/Library/Safari under `home`.
std::string ExpectedSafariFolder(const Environment& env, bool distributed, const std::string& home);
// The same for this process.
std::string ExpectedSafariFolder();
// A path as the user reads it: inside `home`, written from "~".
std::string AbbreviateHome(const std::string& path, const std::string& home);

// Checks the folder the user chose (nothing: the chooser was cancelled) against the real file
// system: "Bookmarks.plist" itself stands for its folder, a Library folder holding
// Safari/Bookmarks.plist for its Safari folder. The message names `expected` (abbreviated).
FolderCheck CheckChosenFolder(const std::optional<std::string>& chosen, const std::string& expected);
FolderCheck CheckChosenFolder(const std::optional<std::string>& chosen);  // this process's expected folder

// Asks the user for a folder (the application's directories-only dialog); `done` runs once, on
// the main thread, with the folder or nothing when cancelled.
class FolderPicker {
 public:
  virtual ~FolderPicker() = default;
  virtual void Pick(std::move_only_function<void(std::optional<std::string>)> done) = 0;
};

// Asks for Safari's folder and checks the answer.
Async<FolderCheck> ChooseSafariFolder(std::shared_ptr<FolderPicker> picker);

// The result of the nudge.
struct TriggerResult {
  enum class Case { kOk, kDenied, kFailed };
  Case kind = Case::kOk;
  std::string message;  // kFailed
  friend bool operator==(const TriggerResult&, const TriggerResult&) = default;
};

// What a script error becomes: -1743 (refused) and -1744 (would need consent) are `denied`;
// any other number is `failed` with the message, or "error " and the number (0 when absent).
TriggerResult TriggerResultOf(std::optional<int> number, const std::optional<std::string>& message);

// The platform's Safari: whether it runs, and the nudge on its own serial worker.
class SafariBridge {
 public:
  virtual ~SafariBridge() = default;
  virtual bool IsSafariRunning() = 0;
  // Runs the nudge off the main thread; `done` runs once, on `resume_on`.
  virtual void RunTrigger(Executor& resume_on, std::move_only_function<void(TriggerResult)> done) = 0;
};

// This computer's bridge: no Safari.
class NoSafariBridge final : public SafariBridge {
 public:
  static constexpr const char* kUnavailable = "Safari isn't available on this computer";
  bool IsSafariRunning() override { return false; }
  void RunTrigger(Executor& resume_on, std::move_only_function<void(TriggerResult)> done) override;

 private:
  static SerialExecutor& Queue();
};

// Watches Safari's folder and reports, once the folder has been quiet for `debounce`, that a file
// whose name begins "Bookmarks.plist" changed (or that events were lost). Raw inotify: the folder
// itself and its parent, so a folder removed, renamed away or replaced is watched again once it
// is back. Main thread only; the reports run there too, never after the watcher is gone.
class BookmarksWatcher {
 public:
  BookmarksWatcher(Scheduler& scheduler, Duration debounce, std::function<void()> onChange);
  ~BookmarksWatcher();
  BookmarksWatcher(const BookmarksWatcher&) = delete;
  BookmarksWatcher& operator=(const BookmarksWatcher&) = delete;

  // Stops what was watched (a pending report is dropped) and watches this folder.
  void Watch(const std::string& folder);
  // Drops the pending report and every watch; a later Watch starts again.
  void Stop();
  // inotify events read so far (tests wait on it).
  uint64_t events() const { return events_; }

 private:
  void AddWatches();
  void Read();
  void Changed();

  Scheduler& scheduler_;
  Duration debounce_;
  std::function<void()> on_change_;
  int fd_ = -1;
  std::unique_ptr<QSocketNotifier> notifier_;
  std::string folder_;
  int folder_wd_ = -1;
  int parent_wd_ = -1;
  std::optional<Scheduler::TimerId> pending_;
  uint64_t events_ = 0;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace vn::app
