/*
 * Builds the pane's display values from import events and the passwords service's status, and runs
 * the operations that change the folder or import a file. The Look functions read their arguments
 * and fill plain structs. An operation goes through Run, which resets the shared pane state and
 * spawns FinishOperation; that awaits the work, writes the outcome into the same state and reports
 * the change. The coroutines share ownership of the state, so it stays valid after the actions
 * object is destroyed, but the model is held by plain pointer and must outlive them.
 */
#include "model/import_folder.h"

#include "model/passwords_model.h"
#include "model/safari_bridge.h"
#include "model/source_health.h"
#include "pwlink/wire.h"

namespace vn::app {

namespace {
constexpr std::string_view kDot = " \u00b7 ";
}

// The optional pieces are appended in a fixed order, each bringing its own separator, so nothing
// dangles when one is left out. With added 3, items 4, no source and duplicates 1, the text is
// "Imported 3 of 4 · 1 duplicate skipped".
std::string ImportSummary(const ImportEvent& e) {
  std::string s = "Imported " + std::to_string(e.added) + " of " + std::to_string(e.items);
  if (e.source) s += " from " + *e.source;
  if (e.duplicates > 0) {
    s += kDot;
    s += std::to_string(e.duplicates) + (e.duplicates == 1 ? " duplicate" : " duplicates") + " skipped";
  }
  if (e.near > 0) {
    s += kDot;
    s += std::to_string(e.near) + " with a different password kept with a note";
  }
  return s;
}

std::string OneLine(std::string_view text) {
  std::string out(text);
  for (size_t i = 0; i < out.size(); ++i) {
    // The cast matters where char is signed: bytes from 0x80 up would be negative, pass the test
    // below 0x20, and blank out all non-ASCII text.
    const auto c = static_cast<unsigned char>(out[i]);
    if (c < 0x20 || c == 0x7f) {
      out[i] = ' ';
    } else if (c == 0xc2 && i + 1 < out.size() && static_cast<unsigned char>(out[i + 1]) == 0x85) {  // U+0085
      // The string shrinks here while i stays on the new space, so the next step looks at the byte
      // that followed the sequence. The size checks above keep a sequence cut off at the end of
      // the text from being read past its end.
      out.replace(i, 2, " ");
    } else if (c == 0xe2 && i + 2 < out.size() && static_cast<unsigned char>(out[i + 1]) == 0x80 &&
               (static_cast<unsigned char>(out[i + 2]) == 0xa8 || static_cast<unsigned char>(out[i + 2]) == 0xa9)) {
      out.replace(i, 3, " ");  // U+2028, U+2029
    }
  }
  return out;
}

ImportRowLook LookOfImport(const ImportEvent& e) {
  ImportRowLook row;
  row.failed = e.error.has_value();
  row.symbol = row.failed ? import_text::kFailedSymbol : import_text::kNoticeSymbol;
  row.accessible = row.failed ? "Failed" : "Imported";
  row.file = OneLine(e.file);
  // The error is read only when it is present. Unlike the file name, this text does not pass
  // through OneLine.
  row.detail = row.failed ? *e.error : ImportSummary(e);
  row.time = e.time;
  return row;
}

ImportFolderLook LookOfImportFolder(const std::optional<StatusResult>& status, std::string_view home) {
  ImportFolderLook look;
  look.pill = ImportsHealth(status, true);
  // Null when there is no status or the status has no imports; the fields below then fall back to
  // their off and empty values.
  const ImportsInfo* imports = status && status->imports ? &*status->imports : nullptr;
  look.watching = imports != nullptr && imports->on;
  look.pill_text = look.watching ? import_text::kOn : import_text::kOff;
  look.watch_detail = look.watching ? import_text::kWatchOn : import_text::kWatchOff;
  // Separate from watching: a folder can be shown while the switch is off, and the button then
  // still offers to change it.
  look.has_folder = imports != nullptr && !imports->folder.empty();
  look.folder_line =
      look.has_folder ? OneLine(AbbreviateHome(imports->folder, std::string(home))) : import_text::kNoFolder;
  // The home folder is abbreviated before control characters are replaced in the line above, so
  // the prefix is compared with the real path. The tip keeps the unabbreviated path.
  if (look.has_folder) look.folder_tip = OneLine(imports->folder);
  look.folder_button = look.has_folder ? import_text::kChange : import_text::kChoose;
  if (imports != nullptr) {
    // The tail begins with a space and a verb, so "Dropbox" gives "Dropbox syncs this folder,
    // ...".
    if (imports->cloud) look.cloud_warning = *imports->cloud + import_text::kCloudTail;
    look.problem = imports->problem;
    // Points into the caller's status rather than copying it: the look must not be used after that
    // status is destroyed or reassigned.
    if (imports->recent) look.recent = &*imports->recent;
  }
  return look;
}

const std::vector<HelpSource>& AfterImportSources() {
  // Built on the first call and kept for the life of the process, so callers may hold the returned
  // reference.
  static const std::vector<HelpSource> kSources = {
      {"Chrome",
       "globe",
       {"Open Chrome \u203a Settings \u203a Autofill and passwords \u203a Google Password Manager.",
        "Settings: turn off \u201cOffer to save passwords\u201d and \u201cSign in automatically\u201d.",
        "Settings \u203a Delete all Google Password Manager data (or delete passwords one by one)."}},
      {"Edge",
       "globe",
       {"Open Edge \u203a Settings \u203a Profiles \u203a Passwords.", "Turn off \u201cOffer to save passwords\u201d.",
        "Select the saved passwords and delete them."}},
      {"Firefox",
       "flame",
       {"Open Firefox \u203a Settings \u203a Privacy & Security \u203a Passwords.",
        "Turn off \u201cAsk to save passwords\u201d.",
        "Click Saved Passwords, then \u22ef \u203a Remove All Passwords."}},
      {"Safari and Apple Passwords",
       "key.horizontal",
       {"Open the Passwords app (or System Settings \u203a Passwords on older macOS).",
        "Select the passwords, then Delete. With iCloud Keychain on, this also removes them from your other Apple "
        "devices.",
        "Turn off saving: System Settings \u203a General \u203a AutoFill & Passwords \u203a AutoFill Passwords and "
        "Passkeys, and Safari \u203a Settings \u203a AutoFill \u203a User names and passwords."}},
      {"1Password",
       std::string(ConnectorKind::Symbol("1password")),
       {"Only if the items now live elsewhere: select them in 1Password, then Archive or Delete.",
        "To stop 1Password offering to save: 1Password \u203a Settings \u203a Autofill, turn off \u201cOffer to save "
        "logins\u201d in the browser extension."}},
      {"Bitwarden",
       std::string(ConnectorKind::Symbol("bitwarden")),
       {"Only if the items now live elsewhere: select them in the web vault or app, then Delete (they go to the "
        "Trash).",
        "To stop Bitwarden offering to save: browser extension \u203a Settings \u203a Notifications, turn off "
        "\u201cAsk to add login\u201d."}},
  };
  return kSources;
}

std::string StepSymbol(size_t index) { return std::to_string(index + 1) + ".circle"; }

// ---- operations --------------------------------------------------------------------------------

namespace {

// The path is taken by value so that the coroutine's frame owns it; a reference could dangle once
// the caller's statement has ended.
Async<Error> SetFolder(PasswordsModel* model, std::string path) {
  auto call = model->SetImportFolder(std::move(path));
  co_return co_await call;
}

Async<Error> ImportOne(PasswordsModel* model, std::shared_ptr<ImportPaneState> state, std::string path,
                       bool delete_file) {
  auto call = model->ImportFile(std::move(path), delete_file);
  Result<ImportEvent> event = co_await call;
  if (!event) co_return event.error();
  // Two kinds of failure meet here: the call itself failing, and a call that succeeded but whose
  // event carries an error. Both leave as an Error, so FinishOperation treats them alike, and the
  // notice is set only past both checks.
  if (event->error) co_return MakePasswordsError(-1, *event->error);
  state->notice = ImportSummary(*event);
  co_return Error();
}

Async<void> FinishOperation(Async<Error> op, std::shared_ptr<ImportPaneState> state, std::function<void()> changed) {
  // The outcome is stored before working is cleared and changed runs last, so the view redraws
  // once with the final state. The callback may be empty, and calling an empty std::function would
  // throw.
  Error err = co_await op;
  if (err) state->error = PasswordsModel::Friendly(err);
  state->working = false;
  if (changed) changed();
}

}  // namespace

ImportFolderActions::ImportFolderActions(PasswordsModel& model, Executor& exec, std::function<void()> changed)
    : model_(model), exec_(exec), changed_(std::move(changed)) {}

void ImportFolderActions::SetDeleteAfter(bool on) {
  // Setting the same value again stops here, so a callback that writes the switch's value back
  // does not start an endless round of changes.
  if (state_->delete_after == on) return;
  state_->delete_after = on;
  if (changed_) changed_();
}

void ImportFolderActions::DismissError() {
  state_->error.reset();
  if (changed_) changed_();
}

void ImportFolderActions::DismissNotice() {
  state_->notice.reset();
  if (changed_) changed_();
}

void ImportFolderActions::Run(Async<Error> op) {
  state_->working = true;
  state_->error.reset();
  state_->notice.reset();
  if (changed_) changed_();
  // The coroutine gets copies of the state pointer and the callback, not this object, which is
  // what lets it finish after the pane has gone. The state is reset and announced before the
  // spawn, so an outcome cannot be wiped by this reset.
  Spawn(exec_, FinishOperation(std::move(op), state_, changed_));
}

void ImportFolderActions::FolderChosen(std::optional<std::string> path) {
  if (!path) return;
  Run(SetFolder(&model_, std::move(*path)));
}

void ImportFolderActions::TurnOff() { Run(SetFolder(&model_, "")); }

void ImportFolderActions::FileChosen(std::optional<std::string> path) {
  if (!path) return;
  // The flag is copied into the operation here; switching it during the import does not affect
  // that import.
  Run(ImportOne(&model_, state_, std::move(*path), state_->delete_after));
}

}  // namespace vn::app
