// What the user starts from a button or a menu item: the fixes of problems, choosing Safari's
// folder, turning Safari off and on, the account's devices, leaving the account, relaunching.
#include <QByteArray>
#include <QUrl>

#include "model/app_model.h"
#include "model/core_calls.h"
#include "runtime/build_info.h"

namespace vn::app {

namespace {

constexpr const char* kSupportSubject = "Vantrel for Mac";

}  // namespace

// Both parts are percent-encoded so that no character in them can be taken for part of the address
// syntax; only the "@" of the mailbox is exempt. The subject becomes "Vantrel%20for%20Mac", and a
// "+" in the mailbox would become "%2B".
std::string AppModel::SupportAddress() {
  const std::string mailbox = AppInfoOf(BuildInfo()).Get(info_key::kSupportMail).value_or("");
  return "mailto:" + QUrl::toPercentEncoding(QString::fromStdString(mailbox), "@").toStdString() +
         "?subject=" + QUrl::toPercentEncoding(kSupportSubject).toStdString();
}

std::string AppModel::ProductPage() { return AppInfoOf(BuildInfo()).Get(info_key::kProductPage).value_or(""); }

// The fixes that talk to the core are spawned on the executor, so the button's handler returns
// without waiting for them; their outcome shows in the model. The switch has no default, which
// lets a compiler warn when a new fix is not handled.
void AppModel::Perform(Problem::Fix fix) {
  using F = Problem::Fix;
  switch (fix) {
    case F::kChooseFolder:
      Spawn(*exec_, ChooseSafariFolder());
      return;
    case F::kRetry:
      Spawn(*exec_, RetryFix());
      return;
    case F::kSetUp:
      if (openSetup) openSetup();
      return;
    case F::kSetUpAgain:
      Spawn(*exec_, SetUpAgain());
      return;
    case F::kOpenAutomationSettings:
      // Safari's automation consent exists only on a Mac; nothing here refuses the nudge.
      logger.Notice(LogCategory::kApp, "no automation settings to open on this computer");
      return;
    case F::kReviewDeletes:
      Spawn(*exec_, AskAboutDeletes());
      return;
    case F::kContactSupport:
      urlOpener->Open(SupportAddress());
      return;
    case F::kRelaunch:
      Relaunch();
      return;
    case F::kCheckForUpdates:
      // Without an update checker installed, the product page is opened instead.
      if (updateCheck) {
        updateCheck();
      } else {
        urlOpener->Open(ProductPage());
      }
      return;
  }
}

Async<void> AppModel::RetryFix() {
  const std::optional<CoreStatus>& s = status.get();
  // Unlocking is tried only when the core has an account but is locked. In every other case, and
  // when no identity is stored, the retry is just the sync.
  if (s && s->account && !s->unlocked && core) {
    // The copy keeps this core alive while the identity is being loaded, even if the member is
    // replaced in the meantime.
    std::shared_ptr<CoreAPI> c = core;
    auto load = StoredIdentity();
    std::optional<JSONValue> identity = co_await load;
    if (identity) {
      auto unlock = CallUnlock(*exec_, c, std::move(*identity));
      Result<void> r = co_await unlock;
      IgnoreError(r, "the sync below reports what is still wrong");
    }
  }
  auto sync = Sync(true, false);
  co_await sync;
}

// Goes on past every failure, unlike LeaveAccount, because the setup that follows replaces what
// could not be removed. The passwords are removed first, while the core still has the account.
Async<void> AppModel::SetUpAgain() {
  auto remove = RemovePasswordsForLeaving();
  co_await remove;
  if (core) {
    auto forget = CallForget(*exec_, core);
    Result<void> r = co_await forget;
    IgnoreError(r, "this Mac is no longer the account's; setting up again goes on");
  }
  auto del = DeleteOffMain(store);
  Error deleted = co_await del;
  IgnoreError(deleted, "setting up again stores a new identity over it");
  passwords_->Stop();
  problem = std::nullopt;
  pendingDeletes = std::nullopt;
  pendingReplace = false;
  // Set after the old problem and the pending deletions are cleared and before the hook runs, so
  // the setup window opens on a model already in its setup phase.
  phase = Phase::kSetup;
  if (openSetup) openSetup();
}

void AppModel::Relaunch() {
  if (!relauncher) {
    logger.Error(LogCategory::kApp, "relaunching is not possible here");
    return;
  }
  relauncher->Relaunch();
}

Async<void> AppModel::ChooseSafariFolder() {
  // The qualified name is needed: inside the class, the plain name would find this method and not
  // the free function that shows the picker.
  auto choose = vn::app::ChooseSafariFolder(folderPicker);
  FolderCheck chosen = co_await choose;
  switch (chosen.kind) {
    case FolderCheck::Case::kCancelled:
      // Cancelling changes nothing, so a problem already on show stays.
      co_return;
    case FolderCheck::Case::kWrongFolder:
      problem = Problem{"That isn't Safari's folder", chosen.message, Problem::Fix::kChooseFolder, true};
      co_return;
    case FolderCheck::Case::kOk:
      break;
  }
  // Tested only after the picker has closed, so it reflects the core at that moment and not when
  // the button was pressed.
  if (!core) co_return;
  auto set = CallSetSafariPath(*exec_, core, chosen.folder);
  Result<SafariPathResult> r = co_await set;
  if (!r) {
    problem = Problem::From(r.error());
    co_return;
  }
  // The call can succeed and the bookmarks still be unreadable. That is a problem of its own, with
  // the folder choice offered again.
  if (!r->readable) {
    problem = Problem{"Vantrel still can't open Safari's bookmarks",
                      "Choose the \u201cSafari\u201d folder in your Library folder and click Allow Access.",
                      Problem::Fix::kChooseFolder, true};
    co_return;
  }
  problem = std::nullopt;
  auto refresh = RefreshStatus();
  co_await refresh;
  auto sync = Sync(true, false);
  co_await sync;
}

Async<void> AppModel::SetSafariOff(bool off) {
  if (!core) co_return;
  auto set = CallSetSafariOff(*exec_, core, off);
  Result<void> r = co_await set;
  if (!r) {
    problem = Problem::From(r.error());
    co_return;
  }
  problem = std::nullopt;
  auto refresh = RefreshStatus();
  co_await refresh;
  // Turning Safari on syncs at once to catch up; turning it off needs only the new status.
  if (!off) {
    auto sync = Sync(true, false);
    co_await sync;
  }
}

Async<void> AppModel::RefreshDevices() {
  if (!core) co_return;
  auto call = CallDevices(*exec_, core);
  Result<std::vector<Device>> r = co_await call;
  // A failed call empties the list instead of keeping old names, while a missing core leaves it as
  // it was.
  devices = r ? std::move(*r) : std::vector<Device>{};
}

// An empty Error means success, which includes having no core. The local state is reset only after
// the core has forgotten the account and the stored identity is deleted; if either fails, the
// error is returned with the watcher, the timer and the phase untouched. The passwords have been
// removed by then in any case.
Async<Error> AppModel::LeaveAccount() {
  if (!core) co_return Error();
  std::shared_ptr<CoreAPI> c = core;
  auto remove = RemovePasswordsForLeaving();
  co_await remove;
  auto forget = CallForget(*exec_, c);
  Result<void> forgot = co_await forget;
  if (!forgot) co_return forgot.error();
  auto del = DeleteOffMain(store);
  Error deleted = co_await del;
  if (deleted) co_return deleted;
  passwords_->Stop();
  if (watcher_) watcher_->Stop();
  watched_path_ = std::nullopt;
  // Cancelled before the member is cleared, because the scheduler needs its value to find the
  // timer.
  if (timer_) scheduler_->Cancel(*timer_);
  timer_ = std::nullopt;
  pendingDeletes = std::nullopt;
  pendingReplace = false;
  problem = std::nullopt;
  follow_up_.Cancel();
  pendingOps = std::nullopt;
  waitingForSafari = false;
  iCloudBusy = std::nullopt;
  triggerPending = false;
  devices = std::vector<Device>{};
  auto refresh = RefreshStatus();
  co_await refresh;
  // Makes sure that leaving ends in setup, whatever phase the refresh has arrived at.
  if (phase.get() != Phase::kSetup) phase = Phase::kSetup;
  co_return Error();
}

}  // namespace vn::app
