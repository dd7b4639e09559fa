// The Safari pane: how Safari's bookmarks sync on this computer, and the switch that turns that
// syncing off and on again. Its bookmark status section is the headline (the look's symbol, the
// status line, the bookmark count and Sync Now, or Set Up… before setup), the note while iCloud
// Bookmarks or batched writes hold the sync up, the banner of a confirmation that waits for the
// user, the current problem with its fix, and Safari's folder with Change….
//
// Both are plain views of the app model: what they show is worked out by StatusSectionOf and
// SafariFormOf, and every button starts an app-model operation in a task nobody waits for.
#pragma once

#include <QLabel>
#include <QPushButton>
#include <cstdint>
#include <optional>
#include <string>

#include "model/app_model.h"
#include "settings/settings_detail_view.h"

namespace vn::app {

class FormPane;
class FormSection;

// A banner as the section words it.
struct StatusBannerText {
  enum class Tint { kBlue, kOrange, kSecondary };
  std::string message;
  std::string detail;
  std::string symbol;
  Tint tint = Tint::kOrange;
  std::string button;
  friend bool operator==(const StatusBannerText&, const StatusBannerText&) = default;
};

// Everything the bookmark status section shows.
struct StatusSectionState {
  enum class Note { kNone, kICloud, kBatched };
  std::string symbol;       // the look's, drawn at 26 px
  std::string symbol_text;  // its accessible name
  std::string status_line;
  std::optional<std::string> bookmarks_line;  // with " · iCloud Bookmarks on" when iCloud is on
  bool set_up = false;                        // "Set Up…" in place of Sync Now
  bool syncing = false;
  bool sync_enabled = false;
  Note note = Note::kNone;
  std::string note_text;  // kICloud: the banner's detail; kBatched: the note
  std::optional<StatusBannerText> confirmation;
  std::optional<StatusBannerText> problem;
  std::optional<Problem::Fix> fix;    // the problem's
  std::optional<std::string> folder;  // Safari's folder, the home folder written "~"
  friend bool operator==(const StatusSectionState&, const StatusSectionState&) = default;
};

// `home`: the user's home folder, abbreviated to "~" in the folder row (AbbreviateHome).
StatusSectionState StatusSectionOf(const AppModel& model, const std::string& home);

// "1 bookmark is waiting to be deleted", "n bookmarks are waiting to be deleted".
std::string DeletionsWaitingText(int64_t n);
// "Safari will show your Vantrel bookmarks; n bookmarks not in your account will be removed from
// Safari."
std::string ReplaceDetailText(int64_t n);

// A problem's detail as the banner shows it: whole up to kLongestShownDetail bytes; longer, cut
// there (on a character boundary) and ended with "…".
inline constexpr size_t kLongestShownDetail = 2000;
std::string ShownDetail(const std::string& detail);

inline constexpr const char* kICloudWaitSuffix = " Vantrel checks again every few minutes.";
inline constexpr const char* kWaitingForSafariNote =
    "Waiting for Safari to send the last changes to iCloud before writing more. This keeps iCloud Bookmarks "
    "healthy on big changes.";
inline constexpr const char* kSmallStepsNote =
    "Vantrel writes big changes to Safari in small steps so iCloud Bookmarks can keep up.";

// Which form the pane shows after its header.
enum class SafariForm { kStatus, kStatusAndTurnOff, kOff };
SafariForm SafariFormOf(const std::optional<CoreStatus>& status);

// The bookmark status section; Refresh() reads the model again and redraws what changed.
class StatusSection final : public QWidget {
 public:
  // `home`: as for StatusSectionOf; empty: the user's.
  StatusSection(AppModel& model, std::string home = "", QWidget* parent = nullptr);
  void Refresh();
  const StatusSectionState& state() const { return state_; }

  QLabel* symbol_label() const { return symbol_; }
  QLabel* status_label() const { return status_; }
  QLabel* bookmarks_label() const { return bookmarks_; }  // null without a bookmark line
  QPushButton* set_up_button() const { return set_up_; }  // null outside setup
  QPushButton* sync_button() const { return sync_; }      // null in setup
  BusyLabel* sync_label() const { return sync_label_; }
  Banner* icloud_banner() const { return icloud_; }
  QLabel* batched_note() const { return batched_; }
  Banner* confirmation_banner() const { return confirmation_; }
  Banner* problem_banner() const { return problem_; }
  ElidedLabel* folder_label() const { return folder_; }  // null without the folder row
  QPushButton* change_button() const { return change_; }
  FormSection* section() const { return section_; }

 private:
  void Build();
  AppModel& model_;
  std::string home_;
  StatusSectionState state_;
  bool built_ = false;
  FormSection* section_ = nullptr;
  QLabel* symbol_ = nullptr;
  QLabel* status_ = nullptr;
  QLabel* bookmarks_ = nullptr;
  QPushButton* set_up_ = nullptr;
  QPushButton* sync_ = nullptr;
  BusyLabel* sync_label_ = nullptr;
  Banner* icloud_ = nullptr;
  QLabel* batched_ = nullptr;
  Banner* confirmation_ = nullptr;
  Banner* problem_ = nullptr;
  ElidedLabel* folder_ = nullptr;
  QPushButton* change_ = nullptr;
};

class SafariPane final : public DetailPane {
 public:
  static constexpr const char* kSubtitle = "Safari's own bookmarks on this Mac, kept in sync with your other browsers.";
  static constexpr const char* kOffText = "Off. Vantrel doesn't open Safari's bookmarks on this Mac.";
  static constexpr const char* kOffFooter =
      "You'll choose Safari's folder once. Safari's bookmarks then merge with your Vantrel bookmarks.";
  static constexpr const char* kTurnOffFooter =
      "Vantrel stops reading and writing Safari's bookmarks on this Mac. Safari keeps them as they are, and your "
      "other browsers keep theirs.";

  // `home`: as for StatusSectionOf; empty: the user's.
  explicit SafariPane(SettingsContext& ctx, std::string home = "", QWidget* parent = nullptr);
  void Update(const PaneInput&) override { Refresh(); }
  void Refresh();

  SafariForm form() const { return form_; }
  FormPane* form_pane() const { return pane_; }
  DetailHeader* header() const { return header_; }
  StatusSection* status_section() const { return status_; }   // null in the off form
  QPushButton* turn_on_button() const { return turn_on_; }    // null outside the off form
  QPushButton* turn_off_button() const { return turn_off_; }  // null without the Turn Off section

 private:
  void Build();
  SettingsContext& ctx_;
  std::string home_;
  SafariForm form_ = SafariForm::kStatus;
  bool built_ = false;
  FormPane* pane_ = nullptr;
  DetailHeader* header_ = nullptr;
  StatusSection* status_ = nullptr;
  QPushButton* turn_on_ = nullptr;
  QPushButton* turn_off_ = nullptr;
};

}  // namespace vn::app
