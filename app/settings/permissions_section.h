// The privacy section of the General pane: what Vantrel may touch on this computer, each with
// its state and one line on what that means, each opening its pane on a click; while passwords
// are on, the row that turns them off; and a footer with the privacy promise and a link to the
// privacy policy. No state: Refresh() reads the models again.
#pragma once

#include <QAbstractButton>
#include <QLabel>
#include <QWidget>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "model/permissions.h"

class QVBoxLayout;

namespace vn::app {

class AppModel;
class FormSection;
class PasswordsModel;
class TurnOffPasswordsRow;
class Workspace;

// One row: the symbol in a 22-wide frame, the title over the wrapping detail, "On" or "Off" with
// its symbol, and a chevron; a click anywhere in it runs the action.
class PermissionRowButton final : public QAbstractButton {
 public:
  PermissionRowButton(const PermissionRow& row, std::function<void()> open, QWidget* parent = nullptr);
  QLabel* title() const { return title_; }
  QLabel* detail() const { return detail_; }
  QLabel* state() const { return state_; }
  const std::string& state_symbol() const { return state_symbol_; }

 protected:
  void paintEvent(QPaintEvent*) override;

 private:
  QLabel* title_;
  QLabel* detail_;
  QLabel* state_;
  std::string state_symbol_;
};

class PermissionsSection final : public QWidget {
 public:
  static constexpr const char* kHeader = "What Vantrel does on this Mac";
  static constexpr const char* kFooter =
      "Nothing else: no analytics or tracking. What Vantrel sends to its server is end-to-end encrypted, and we "
      "can't read it.";
  static constexpr const char* kLink = "Privacy policy";

  PermissionsSection(AppModel& app, PasswordsModel& pw, std::shared_ptr<Workspace> workspace,
                     QWidget* parent = nullptr);
  void Refresh();

  const std::vector<PermissionRow>& rows() const { return rows_; }
  const std::vector<PermissionRowButton*>& buttons() const { return buttons_; }
  TurnOffPasswordsRow* turn_off() const { return turn_off_; }  // null while passwords are off
  QLabel* footer() const { return footer_; }
  FormSection* section() const { return section_; }

  // The footer's rich text: the promise, escaped, then the link to `address`.
  static QString FooterHtml(const std::string& address);

 private:
  AppModel& app_;
  PasswordsModel& pw_;
  std::shared_ptr<Workspace> workspace_;
  QVBoxLayout* layout_;
  FormSection* section_ = nullptr;
  QLabel* footer_ = nullptr;
  std::vector<PermissionRow> rows_;
  bool turn_off_shown_ = false;
  bool built_ = false;
  std::vector<PermissionRowButton*> buttons_;
  TurnOffPasswordsRow* turn_off_ = nullptr;
};

}  // namespace vn::app
