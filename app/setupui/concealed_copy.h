// The one way the recovery words and the recovery code reach the clipboard: marked as a secret
// ("x-kde-passwordManagerHint" = "secret", which clipboard managers leave out of their history)
// and cleared 60 seconds later on the continuous clock, unless something else was copied since.
//
// "Something else was copied" is told by a change counter bumped on every change of the
// clipboard, and by whether this process still owns it with the data it put there (another
// program's copy takes the ownership away). Main thread only.
#pragma once

#include <QClipboard>
#include <QMimeData>
#include <QObject>
#include <QPointer>
#include <memory>
#include <string>

#include "runtime/scheduler.h"

namespace vn::app {

class ConcealedCopy {
 public:
  static constexpr const char* kHintType = "x-kde-passwordManagerHint";
  static constexpr Duration kClearAfter = std::chrono::seconds(60);

  ConcealedCopy(Scheduler& scheduler, Executor& exec);
  ~ConcealedCopy();
  ConcealedCopy(const ConcealedCopy&) = delete;
  ConcealedCopy& operator=(const ConcealedCopy&) = delete;

  // Puts the text on the clipboard; returns at once.
  void Copy(const std::string& text);
  uint64_t changes() const { return *changes_; }

  // The application's: on the process's continuous-clock scheduler, made on first use. Tests
  // put their own in place (nullptr: back to the default).
  static ConcealedCopy& Shared();
  static void SetShared(ConcealedCopy* instance);

 private:
  Async<void> ClearLater(uint64_t kept, QPointer<QMimeData> data);

  Scheduler& scheduler_;
  Executor& exec_;
  std::shared_ptr<uint64_t> changes_ = std::make_shared<uint64_t>(0);
  std::unique_ptr<QObject> listener_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace vn::app
