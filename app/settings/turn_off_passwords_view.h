// Turning passwords off for this computer: the row that offers it (its caller gives the title
// and the symbol) and the sheet that says what turning off keeps and removes, and does it. The
// sheet closes on success, stays open with the reason on failure, and cannot be closed while the
// call runs.
#pragma once

#include <QDialog>
#include <QLabel>
#include <QPushButton>
#include <QWidget>
#include <optional>
#include <string>

#include "settings/lifetime.h"

namespace vn::app {

class AppModel;
class Banner;
class PasswordsModel;
namespace setupui {
class BusyButton;
}

class TurnOffPasswordsRow final : public QWidget {
 public:
  static constexpr const char* kLine =
      "Stops rules and removes Vantrel's password data from this Mac. Your password managers aren't changed.";
  // `title` is shown as given.
  TurnOffPasswordsRow(PasswordsModel& pw, const std::string& title, const std::string& symbol,
                      QWidget* parent = nullptr);
  QLabel* title() const { return title_; }
  QLabel* line() const { return line_; }
  QPushButton* button() const { return button_; }

 private:
  QLabel* title_;
  QLabel* line_;
  QPushButton* button_;
};

class TurnOffPasswordsSheet final : public QDialog {
 public:
  TurnOffPasswordsSheet(AppModel& app, QWidget* parent = nullptr);

  // Turns passwords off; does nothing while a call runs.
  void TurnOff();

  bool busy() const { return busy_; }
  const std::optional<std::string>& error() const { return error_; }
  Banner* banner() const { return banner_; }
  QPushButton* cancel() const { return cancel_; }
  setupui::BusyButton* turn_off() const { return turn_off_; }

  // Closing by Escape or the title bar is refused while the call runs.
  void reject() override;

 private:
  void Refresh();

  AppModel& app_;
  bool busy_ = false;
  std::optional<std::string> error_;
  QWidget* banner_slot_;
  Banner* banner_ = nullptr;
  QPushButton* cancel_;
  setupui::BusyButton* turn_off_;
  ViewGuard guard_;
};

}  // namespace vn::app
