// The orange note of a tool an account needs (the Bitwarden command-line client, the 1Password
// app): what is missing, how to install it, a copyable install command, the tool's page and
// "Check Again"; and the one-line hint for when the 1Password app's prompt does not show up.
// The texts are this desktop's (settings/outside.h). The host calls Refresh() after the
// passwords model changed.
#pragma once

#include <QLabel>
#include <QPushButton>
#include <string>

#include "brand/brand.h"
#include "model/add_account.h"

namespace vn::app {

class PasswordsModel;
class Workspace;
class Launcher;
class Executor;

struct PrerequisiteLink {
  std::string title;
  std::string address;
};
PrerequisiteLink LinkOf(Prerequisite item);
std::string HeadingOf(Prerequisite item);
// The explanation (Markdown) and the install command, as this desktop shows them.
std::string ExplanationOf(Prerequisite item);
std::string InstallCommand();

class PrerequisiteNote final : public Tile {
 public:
  PrerequisiteNote(Prerequisite item, PasswordsModel& model, Workspace& workspace, Executor& exec,
                   QWidget* parent = nullptr);
  // Follows the model's checking_again.
  void Refresh();
  Prerequisite item() const { return item_; }
  QPushButton* copy_button() const { return copy_; }  // null for the 1Password app
  QPushButton* link_button() const { return link_; }
  QPushButton* check_button() const { return check_; }
  BusyLabel* check_label() const { return check_label_; }
  QLabel* explanation() const { return explanation_; }
  bool copied() const { return copied_; }

 private:
  Prerequisite item_;
  PasswordsModel& model_;
  QLabel* explanation_;
  QPushButton* copy_ = nullptr;
  QPushButton* link_;
  QPushButton* check_;
  BusyLabel* check_label_;
  bool copied_ = false;
};

class OnePasswordIntegrationHint final : public QWidget {
 public:
  static constexpr const char* kAppID = "com.1password.1password";
  explicit OnePasswordIntegrationHint(Launcher& launcher, QWidget* parent = nullptr);
  QPushButton* open_button() const { return open_; }

 private:
  QPushButton* open_;
};

// A push button whose face is a BusyLabel, sized to fit either face.
QPushButton* BusyButton(BusyLabel* face, QWidget* parent = nullptr);
void FitBusyButton(QPushButton* button, BusyLabel* face);

}  // namespace vn::app
