// The General pane, the settings window's first destination: whether Vantrel opens at login,
// pausing automatic syncing, how often the passwords side checks its rules (while passwords are
// on and running), the privacy section, the updates section and About with the version.
//
// The pane keeps one value of its own, what "Open at login" shows: read from the login item when
// the pane is made and after each change made here, never from the toggle's own state. Everything
// else is read from the models (and the updater) on each Refresh.
#pragma once

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QPushButton>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "runtime/build_info.h"
#include "settings/settings_detail_view.h"

namespace vn::app {

class Banner;
class FormPane;
class FormSection;
class LabeledRow;
class LoginItem;
class PermissionsSection;
class SymbolText;
class Updater;
class Workspace;

// Automatic checks, beta versions and Check Now over the application's updater; without an update
// controller (a build that does not update itself, or demo mode) a note in their place. Whether
// there is a controller is read once, when the section is made; the values follow the updater.
class UpdatesSection final : public QWidget {
 public:
  static constexpr const char* kHeader = "Updates";
  static constexpr const char* kNote =
      "This is a development build: it doesn't update itself. Install a release to get updates.";
  static constexpr const char* kAutomatic = "Check for updates automatically";
  static constexpr const char* kAutomaticDetail = "Once a day. Vantrel asks before installing a new version.";
  static constexpr const char* kBeta = "Get beta versions";
  static constexpr const char* kBetaDetail = "Try new versions before everyone else. They may have rough edges.";
  static constexpr const char* kCheckNow = "Check Now";
  static constexpr const char* kAvailableSymbol = "arrow.down.circle";

  // `updater` may be null (none at all: the note); `check_now` runs the user's check (unset: the
  // updater's own way to the front, then the controller's check).
  UpdatesSection(Updater* updater, const InfoDictionary& info, std::function<void()> check_now,
                 QWidget* parent = nullptr);
  ~UpdatesSection() override;
  UpdatesSection(const UpdatesSection&) = delete;
  UpdatesSection& operator=(const UpdatesSection&) = delete;
  // Reads the updater's values again.
  void Refresh();

  // "Vantrel 2.1 is available" or "Installed: 1.2".
  static std::string VersionText(const std::optional<std::string>& pending, const InfoDictionary& info);

  FormSection* section() const { return section_; }
  SymbolText* note() const { return note_; }                  // null with a controller
  QCheckBox* automatic_switch() const { return automatic_; }  // null without one
  QCheckBox* beta_switch() const { return beta_; }
  QPushButton* check_now_button() const { return check_now_; }
  SymbolText* version_label() const { return version_; }

 private:
  Updater* updater_;
  const InfoDictionary& info_;
  std::function<void()> check_now_fn_;
  uint64_t listener_ = 0;
  FormSection* section_;
  SymbolText* note_ = nullptr;
  QCheckBox* automatic_ = nullptr;
  QCheckBox* beta_ = nullptr;
  QPushButton* check_now_ = nullptr;
  SymbolText* version_ = nullptr;
};

class GeneralPane final : public DetailPane {
 public:
  static constexpr const char* kHeader = "General";
  static constexpr const char* kOpenAtLogin = "Open at login";
  static constexpr const char* kOpenAtLoginDetail = "Vantrel syncs in the background from the menu bar.";
  static constexpr const char* kPause = "Pause syncing";
  static constexpr const char* kPauseDetail = "While paused, Vantrel only syncs when you choose Sync Now.";
  static constexpr const char* kInterval = "Check password rules every";
  static constexpr const char* kIntervalDetail = "Safari's bookmarks sync as soon as they change.";
  // Every failure to change the login item, whatever the error (which is not shown).
  static constexpr const char* kLoginFailure =
      "Open at login isn't available for this copy of Vantrel. Move Vantrel to Applications and try again.";
  static constexpr const char* kAbout = "About";
  static constexpr const char* kVersion = "Version";
  static constexpr const char* kMode = "Mode";
  static constexpr const char* kDemoMode = "Demo (nothing is synced)";

  struct Options {
    std::shared_ptr<LoginItem> login;      // null: the user's autostart entry for this program
    const InfoDictionary* info = nullptr;  // null: this build's
    std::shared_ptr<Workspace> workspace;  // null: the desktop's (the privacy policy's link)
  };

  explicit GeneralPane(SettingsContext& ctx);
  GeneralPane(SettingsContext& ctx, Options options, QWidget* parent = nullptr);
  void Update(const PaneInput&) override { Refresh(); }
  void Refresh();

  // The interval picker's condition: passwords on for this computer and the passwords side ready.
  bool IntervalShown() const;

  FormPane* form() const { return form_; }
  QCheckBox* login_switch() const { return login_; }
  QCheckBox* pause_switch() const { return pause_; }
  LabeledRow* interval_row() const { return interval_row_; }
  QComboBox* interval_picker() const { return interval_; }
  Banner* login_banner() const { return banner_; }  // null until a change first failed
  bool LoginBannerShown() const { return banner_ != nullptr && banner_row_->isVisibleTo(this); }
  const std::optional<std::string>& login_error() const { return login_error_; }
  PermissionsSection* permissions() const { return permissions_; }
  UpdatesSection* updates() const { return updates_; }
  QLabel* version_value() const { return version_; }
  LabeledRow* mode_row() const { return mode_row_; }
  // The seconds of the picker's rows, in order.
  const std::vector<int64_t>& interval_rows() const { return rows_; }

 private:
  void SetLaunchAtLogin(bool on);
  void ShowLoginState();
  void ShowIntervals();

  SettingsContext& ctx_;
  std::shared_ptr<LoginItem> login_item_;
  const InfoDictionary& info_;
  bool launch_at_login_ = false;
  std::optional<std::string> login_error_;
  std::vector<int64_t> rows_;

  FormPane* form_;
  QCheckBox* login_;
  QCheckBox* pause_;
  LabeledRow* interval_row_;
  QWidget* interval_line_;
  QComboBox* interval_;
  QWidget* banner_row_;
  QWidget* banner_line_;
  Banner* banner_ = nullptr;
  PermissionsSection* permissions_;
  UpdatesSection* updates_;
  QLabel* version_;
  LabeledRow* mode_row_;
  QWidget* mode_line_;
};

}  // namespace vn::app
