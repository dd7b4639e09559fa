// The import folder pane's logic, without widgets: its fixed texts, what it shows for a status
// (the header pill, the folder switch and row, the cloud warning, the problem, the recent
// imports), the one-line summary of an import, the advice on deleting passwords where they came
// from, and the pane's operations (choosing the folder, turning watching off, importing one
// file) with their working flag, error and notice.
//
// Paths and file names are the user's data: they are shown on one line and never read as markup;
// they go to the passwords service as they are (it checks them when it uses them).
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/time.h"
#include "coreclient/executor.h"
#include "model/passwords_side.h"
#include "pwlink/records.h"
#include "runtime/async.h"

namespace vn::app {

class PasswordsModel;

namespace import_text {
inline constexpr const char* kSymbol = "tray.and.arrow.down.fill";
inline constexpr const char* kTitle = "Import Folder";
inline constexpr const char* kSubtitle =
    "Export passwords from a browser or password manager into this folder. Vantrel adds them to Vantrel Passwords "
    "\u203a Imported, skips duplicates, then deletes the file.";
inline constexpr const char* kFolderSection = "Folder";
inline constexpr const char* kWatchTitle = "Watch a folder for password exports";
inline constexpr const char* kWatchOn = "Vantrel checks it every few seconds.";
inline constexpr const char* kWatchOff = "Off: nothing is imported automatically.";
inline constexpr const char* kFolderTitle = "Folder";
inline constexpr const char* kNoFolder = "None";
inline constexpr const char* kChange = "Change\u2026";
inline constexpr const char* kChoose = "Choose\u2026";
inline constexpr const char* kCloudSymbol = "icloud.slash";
inline constexpr const char* kCloudTail =
    " syncs this folder, so an export would be uploaded before Vantrel deletes it. Choose a folder on this Mac only, "
    "such as Downloads.";
inline constexpr const char* kFolderFoot =
    "Files that aren't password exports are left alone. A folder that iCloud Drive, Dropbox, OneDrive or Google Drive "
    "syncs can't be used.";
inline constexpr const char* kFileSection = "Import a file";
inline constexpr const char* kDeleteAfter = "Delete the file after importing it";
inline constexpr const char* kElsewhere = "An export saved somewhere else";
inline constexpr const char* kImportButton = "Import a File\u2026";
inline constexpr const char* kImportBusy = "Importing\u2026";
inline constexpr const char* kRecentSection = "Recent imports";
inline constexpr const char* kNothingYet = "Nothing imported yet";
inline constexpr const char* kAfterSection = "After importing";
inline constexpr const char* kAfterFoot =
    "Once your passwords are in Vantrel, delete them from where they came from and turn off saving there, so new "
    "passwords go to one place. If you moved a copy of an export to the Trash, empty it.";
inline constexpr const char* kOn = "On";
inline constexpr const char* kOff = "Off";
// The folder panel and the file panel.
inline constexpr const char* kFolderMessage =
    "Choose the folder you save password exports to. Vantrel imports them and deletes the files.";
inline constexpr const char* kFolderPrompt = "Use This Folder";
inline constexpr const char* kFileMessage = "Choose a password export (CSV, JSON, 1PUX or ZIP).";
inline constexpr const char* kFilePrompt = "Import";
// The banners' symbols.
inline constexpr const char* kWarningSymbol = "exclamationmark.triangle.fill";
inline constexpr const char* kNoticeSymbol = "checkmark.circle.fill";
inline constexpr const char* kFailedSymbol = "xmark.octagon.fill";
}  // namespace import_text

// "Imported 12 of 15 from Chrome · 2 duplicates skipped · 1 with a different password kept with a
// note": the counts as plain integers; the duplicates and near-duplicates pieces only above 0.
std::string ImportSummary(const ImportEvent& event);

// The folder is shown from "~" when it is inside the home folder (AbbreviateHome, safari_bridge.h).

// Data for one line: line feeds, carriage returns, tabs and the other control characters, and the
// Unicode line and paragraph separators, each become a space. Invalid UTF-8 is left to the label.
std::string OneLine(std::string_view text);

// One row of the recent imports.
struct ImportRowLook {
  bool failed = false;
  std::string symbol;      // red "xmark.octagon.fill" or green "checkmark.circle.fill"
  std::string accessible;  // "Failed" or "Imported"
  std::string file;        // one line
  std::string detail;      // the error, else the summary (may wrap)
  Time time;
  friend bool operator==(const ImportRowLook&, const ImportRowLook&) = default;
};
ImportRowLook LookOfImport(const ImportEvent& event);

// What the pane shows of the import folder, from the last status alone (none, or none without
// `imports`: watching off, no folder, no cloud, no problem, no imports).
struct ImportFolderLook {
  Health pill = Health::kDisabled;
  std::string pill_text;  // "On" / "Off"
  bool watching = false;  // the switch
  std::string watch_detail;
  bool has_folder = false;
  std::string folder_line;  // the path with "~", one line; "None" without a folder
  std::string folder_tip;   // the whole path, one line; empty without a folder
  std::string folder_button;
  std::optional<std::string> cloud_warning;
  std::optional<std::string> problem;
  const std::vector<ImportEvent>* recent = nullptr;  // into the status; null when none
  size_t recent_count() const { return recent ? recent->size() : 0; }
};
// `home`: the user's home folder.
ImportFolderLook LookOfImportFolder(const std::optional<StatusResult>& status, std::string_view home);

// The advice on deleting passwords where they came from, one record per source, in order.
struct HelpSource {
  std::string name;
  std::string symbol;
  std::vector<std::string> steps;
};
const std::vector<HelpSource>& AfterImportSources();
// The symbol of a step: its number from 1 followed by ".circle".
std::string StepSymbol(size_t index);

// The pane's own values: what its last operation left and whether one runs.
struct ImportPaneState {
  std::optional<std::string> error;   // the orange banner
  std::optional<std::string> notice;  // the green banner
  bool working = false;
  bool delete_after = true;
};

// The pane's operations. One runs at a time because the pane disables what starts them while
// `working`. Each clears both banners, runs on the executor, and ends with the error's friendly
// wording or (an import) the notice; the model refreshes its status before an operation ends.
// An operation runs to its end when the actions (the pane) are gone: the model is updated, and
// the state it then writes belongs to no one.
class ImportFolderActions {
 public:
  // `changed` runs after every change of the state (and must itself check that the view lives).
  ImportFolderActions(PasswordsModel& model, Executor& exec, std::function<void()> changed);
  ImportFolderActions(const ImportFolderActions&) = delete;
  ImportFolderActions& operator=(const ImportFolderActions&) = delete;

  const ImportPaneState& state() const { return *state_; }
  void SetDeleteAfter(bool on);
  void DismissError();
  void DismissNotice();

  // The folder panel's answer: nothing when it was cancelled; a folder replaces the watched one
  // (setImportFolder with its path).
  void FolderChosen(std::optional<std::string> path);
  // setImportFolder with "".
  void TurnOff();
  // The file panel's answer: nothing when it was cancelled; otherwise importFile with the path and
  // `delete_after` as it is now. An answer that carries an error counts as a failure.
  void FileChosen(std::optional<std::string> path);

 private:
  void Run(Async<Error> op);
  PasswordsModel& model_;
  Executor& exec_;
  std::function<void()> changed_;
  std::shared_ptr<ImportPaneState> state_ = std::make_shared<ImportPaneState>();
};

}  // namespace vn::app
