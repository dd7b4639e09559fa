// The pieces of a rule's page (RuleDetail, settings/rule_editor_view.h): the endpoint row (an
// account and one of its vaults), the picker of what happens to removed copies, and the picker
// of item types. Each is a thin layout over the choices of model/rule_choices.h and redraws from
// the model and its binding on Refresh().
#pragma once

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QToolButton>
#include <QWidget>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "model/rule_choices.h"
#include "settings/form.h"
#include "settings/lifetime.h"
#include "settings/settings_detail_view.h"
#include "ui/passwords/looks.h"

class QGridLayout;
class QStackedWidget;
class QVBoxLayout;

namespace vn::app {

class PasswordsModel;

// One side of a rule: the account picker, a chevron, the vault picker (or a text field for the
// id while the account's vaults are not listed) and a reload button. Lists the account's vaults
// when they are not cached, each time the shown account changes; a listing that ends after the
// row moved on to another account is ignored (the model's caches still take it).
class EndpointRow final : public QWidget {
 public:
  static constexpr int kFieldMaxWidth = 220;
  static constexpr const char* kReloadTip = "Reload vaults and collections (picks up ones you just created)";

  EndpointRow(std::shared_ptr<PasswordsModel> model, std::string title, Binding<Endpoint> endpoint,
              QWidget* parent = nullptr);
  void Refresh();

  QLabel* titleLabel() const { return title_; }
  QLabel* error_label() const { return error_; }
  QComboBox* account_picker() const { return accounts_; }
  QComboBox* vault_picker() const { return vaults_; }
  QLineEdit* vault_field() const { return field_; }
  QToolButton* reload_button() const { return reload_; }
  Spinner* spinner() const { return spinner_; }
  // Whether the vault picker shows (else the text field).
  bool listed() const;
  // Bumped each time the row starts following another account; a listing started under an
  // older value is ignored when it ends.
  uint64_t generation() const { return generation_; }
  // Listings that ended while their account was still the row's, and ones ignored.
  int loads_seen() const { return loads_seen_; }
  int loads_ignored() const { return loads_ignored_; }

 private:
  void Follow(const std::string& connector);
  Async<void> AutoLoad(std::string connector, uint64_t generation);
  std::shared_ptr<PasswordsModel> model_;
  Binding<Endpoint> endpoint_;
  QLabel* title_;
  QLabel* error_;
  QComboBox* accounts_;
  QComboBox* vaults_;
  QLineEdit* field_;
  QStackedWidget* reload_stack_;
  QToolButton* reload_;
  Spinner* spinner_;
  std::vector<AccountChoice> account_choices_;
  std::optional<std::vector<VaultChoice>> vault_choices_;
  std::optional<std::string> following_;
  uint64_t generation_ = 0;
  int loads_seen_ = 0;
  int loads_ignored_ = 0;
  bool filling_ = false;
  ViewGuard guard_;
  ModelWatch watch_;
};

// "Removed copies": Archive or Move to trash, each enabled while some side may do it; the two
// explanations; a note per vault that cannot do the choice; the orange warning when archiving
// hides items only for the current user.
class DeleteActionPicker final : public QWidget {
 public:
  DeleteActionPicker(std::shared_ptr<PasswordsModel> model, Binding<Rule> rule, QWidget* parent = nullptr);
  void Refresh();
  QPushButton* archive_button() const { return archive_; }
  QPushButton* trash_button() const { return trash_; }
  QLabel* archive_text() const { return archive_text_; }
  QLabel* trash_text() const { return trash_text_; }
  std::vector<std::string> notes() const;
  QWidget* warning() const { return warning_; }

 private:
  void Pick(const char* action);
  std::shared_ptr<PasswordsModel> model_;
  Binding<Rule> rule_;
  QPushButton* archive_;
  QPushButton* trash_;
  QLabel* archive_text_;
  QLabel* trash_text_;
  QVBoxLayout* notes_box_;
  std::vector<FootNote*> notes_;
  QWidget* warning_;
  ModelWatch watch_;
};

// "All item types", Select All and Select None, and a grid of the six types in `columns`
// columns with "Choose at least one type." under it while none is ticked.
class ItemTypePicker final : public QWidget {
 public:
  ItemTypePicker(Binding<std::optional<RuleFilter>> filter, int columns, QWidget* parent = nullptr);
  void Refresh();
  QCheckBox* all_types() const { return all_; }
  QPushButton* select_all() const { return select_all_; }
  QPushButton* select_none() const { return select_none_; }
  QCheckBox* box(size_t i) const { return boxes_.at(i); }
  QWidget* grid() const { return grid_; }
  QWidget* needs_one() const { return needs_one_; }

 private:
  void Set(std::optional<RuleFilter> f);
  Binding<std::optional<RuleFilter>> filter_;
  QCheckBox* all_;
  QPushButton* select_all_;
  QPushButton* select_none_;
  QWidget* grid_;
  std::vector<QCheckBox*> boxes_;
  QWidget* needs_one_;
};

}  // namespace vn::app
