// The account pane: leaving the account on this computer, behind an inline confirmation that
// says what leaving does, and, while passwords are on, the row that turns them off. Without an
// account it offers to set this computer up.
//
// The leave runs in a task that outlives the pane; only while the pane lives does its end reach
// the pane's own state (the confirmation, the busy button, the error kept until a leave succeeds).
#pragma once

#include <QLabel>
#include <QPushButton>
#include <optional>
#include <string>

#include "settings/lifetime.h"
#include "settings/settings_detail_view.h"

namespace vn::app {

class FormPane;
class FormSection;
class TurnOffPasswordsRow;

class MembershipPane final : public DetailPane {
 public:
  static constexpr const char* kLeaveText =
      "This Mac stops syncing and forgets its key. Safari keeps its bookmarks as they are now, and your other "
      "devices keep theirs. To come back, join again with your 24 recovery words.";
  static constexpr const char* kPasswordsText =
      " Vantrel Passwords is removed from this Mac too (its accounts, rules and activity here). Nothing changes in "
      "your password managers or in the passwords your other desktops use.";

  explicit MembershipPane(SettingsContext& ctx, QWidget* parent = nullptr);
  void Update(const PaneInput&) override { Refresh(); }
  void Refresh();

  // Opens and closes the confirmation, as its buttons do.
  void AskToLeave();
  void CancelLeave();
  // Leaves the account; does nothing while a leave runs.
  void Leave();

  bool confirm_leave() const { return confirm_leave_; }
  bool leaving() const { return leaving_; }
  const std::optional<std::string>& leave_error() const { return leave_error_; }

  FormSection* section() const { return section_; }
  TurnOffPasswordsRow* turn_off_row() const { return turn_off_; }  // null while passwords are off
  QPushButton* leave_row_button() const { return ask_; }           // "Leave This Account…"
  QWidget* confirmation() const { return confirmation_; }
  QLabel* explanation() const { return explanation_; }
  QPushButton* cancel_button() const { return cancel_; }
  QPushButton* leave_button() const { return leave_; }  // "Leave Account"
  BusyLabel* leave_label() const { return leave_label_; }
  Banner* error_banner() const { return banner_; }
  QPushButton* set_up_button() const { return set_up_; }  // without an account

 private:
  struct Shape {
    bool account = false;
    bool passwords = false;
    bool confirm = false;
    bool leaving = false;
    std::optional<std::string> error;
    friend bool operator==(const Shape&, const Shape&) = default;
  };
  Shape ShapeNow() const;
  void Build();

  SettingsContext& ctx_;
  bool confirm_leave_ = false;
  bool leaving_ = false;
  std::optional<std::string> leave_error_;
  std::optional<Shape> shape_;
  FormPane* pane_ = nullptr;
  FormSection* section_ = nullptr;
  TurnOffPasswordsRow* turn_off_ = nullptr;
  QPushButton* ask_ = nullptr;
  QWidget* confirmation_ = nullptr;
  QLabel* explanation_ = nullptr;
  QPushButton* cancel_ = nullptr;
  QPushButton* leave_ = nullptr;
  BusyLabel* leave_label_ = nullptr;
  Banner* banner_ = nullptr;
  QPushButton* set_up_ = nullptr;
  ViewGuard guard_;
};

}  // namespace vn::app
