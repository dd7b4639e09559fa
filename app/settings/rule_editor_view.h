// A rule's page: the header with the switch and the run-status block, the plan preview of the
// saved rule, the form of the working copy (name, From and To, mode and deletions, item types)
// and the save bar. What it decides lives in model/rule_editor.h; these views draw it and start
// the page's operations, whose answers are dropped once the page has closed.
#pragma once

#include <QAbstractListModel>
#include <QButtonGroup>
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QPushButton>
#include <QStyledItemDelegate>
#include <QWidget>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "model/rule_editor.h"
#include "settings/form.h"
#include "settings/lifetime.h"
#include "settings/rule_views.h"
#include "settings/settings_detail_view.h"
#include "ui/passwords/looks.h"
#include "ui/passwords/run_views.h"
#include "ui/passwords/shared_views.h"
#include "ui/passwords/status_dot.h"

class QVBoxLayout;
class QHBoxLayout;

namespace vn::app {

class PasswordsModel;

// What the guide to giving a 1Password Connect account write access is made from.
struct ConnectGuideInput {
  std::string connector;
  std::vector<std::string> vaults;
  bool compact = false;
  std::optional<std::string> rule_id;
};
// Makes the guide: the accounts screens' ConnectAccessGuide unless a factory is set.
using ConnectGuideFactory = std::function<QWidget*(std::shared_ptr<PasswordsModel>, const ConnectGuideInput&)>;
void SetConnectGuideFactory(ConnectGuideFactory factory);
QWidget* MakeConnectGuide(std::shared_ptr<PasswordsModel> model, const ConnectGuideInput& input);

// A preview colour as a palette colour.
QColor ColourOf(PreviewTint tint);

// The action rows of a plan: one list model over the rows on screen, so a plan of many thousands
// of actions costs only the rows painted.
class PlanActionsModel final : public QAbstractListModel {
 public:
  enum Role { kSymbolRole = Qt::UserRole + 1, kTintRole, kKindRole, kSideRole };
  // The rows of a plan's listed actions, worked out once per plan.
  void SetRows(std::vector<PreviewRow> rows);
  // How many of them are on screen.
  void SetOnScreen(size_t n);
  int rowCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role) const override;
  const PreviewRow& RowAt(int i) const { return rows_.at(static_cast<size_t>(i)); }
  // All the plan's listed actions, shown or not.
  size_t size() const { return rows_.size(); }

 private:
  std::vector<PreviewRow> rows_;
  size_t on_screen_ = 0;
};

// Draws an action row: the symbol 18 wide, the kind 96 wide, the title (monospaced, elided), and
// the side (secondary) at the far end.
class PlanActionDelegate final : public QStyledItemDelegate {
 public:
  using QStyledItemDelegate::QStyledItemDelegate;
  static constexpr int kRowHeight = 26;
  void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
  QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;

 private:
  // The symbols drawn so far, by name and tint; rows share a handful of them.
  mutable std::map<std::pair<std::string, int>, QPixmap> symbols_;
};

// The plan preview of a saved rule: header buttons, working note, error banner, counts, hint,
// approval banner or declined note, the result of an apply, the action rows with Show all, and
// the footer with the plan's fingerprint.
class RulePreview final : public QWidget {
 public:
  // The rows shown as a list at most this tall; more scroll inside it.
  static constexpr int kMaxListRows = 20;
  RulePreview(std::shared_ptr<PasswordsModel> model, Rule rule, int64_t reload_token, int row_limit,
              QWidget* parent = nullptr);
  // The saved rule and the reload token as they are now; a new key loads again.
  void SetRule(Rule rule, int64_t reload_token);
  void Refresh();

  PreviewController& controller() { return *controller_; }
  QPushButton* refresh_button() const { return refresh_; }
  BusyLabel* refresh_label() const { return refresh_label_; }
  QPushButton* decline_button() const { return decline_; }
  BusyLabel* decline_label() const { return decline_label_; }
  QPushButton* apply_button() const { return apply_; }
  BusyLabel* apply_label() const { return apply_label_; }
  // Null while not shown.
  WorkingNote* working_note() const { return working_note_; }
  Banner* error_banner() const { return error_banner_; }
  Banner* approval_banner() const { return approval_banner_; }
  SymbolText* declined_note() const { return declined_note_; }
  SymbolText* hint() const { return hint_; }
  SymbolText* nothing_note() const { return nothing_; }
  QWidget* counts() const { return counts_; }
  // The counts row's labels and values as shown ("In source" → "4").
  std::vector<std::pair<std::string, std::string>> shown_counts() const;
  SymbolText* result_line() const { return result_line_; }
  std::vector<QLabel*> result_errors() const { return result_errors_; }
  QListView* rows() const { return rows_; }
  PlanActionsModel* rows_model() const { return rows_model_; }
  QPushButton* show_all_button() const { return show_all_; }
  QLabel* not_previewed() const { return not_previewed_; }
  QLabel* footer() const { return footer_; }

 protected:
  void showEvent(QShowEvent* e) override;

 private:
  void Rebuild();
  Rule rule_;
  int64_t reload_token_ = 0;
  std::shared_ptr<PasswordsModel> model_;
  std::unique_ptr<PreviewController> controller_;
  QWidget* discarded_;  // views drawn anew, until they are deleted
  QPushButton* refresh_;
  BusyLabel* refresh_label_;
  QPushButton* decline_;
  BusyLabel* decline_label_;
  QPushButton* apply_;
  BusyLabel* apply_label_;
  QVBoxLayout* content_;
  QWidget* dynamic_ = nullptr;
  WorkingNote* working_note_ = nullptr;
  Banner* error_banner_ = nullptr;
  Banner* approval_banner_ = nullptr;
  SymbolText* declined_note_ = nullptr;
  SymbolText* hint_ = nullptr;
  SymbolText* nothing_ = nullptr;
  QWidget* counts_ = nullptr;
  SymbolText* result_line_ = nullptr;
  std::vector<QLabel*> result_errors_;
  QListView* rows_;
  PlanActionsModel* rows_model_;
  QPushButton* show_all_;
  QLabel* not_previewed_ = nullptr;
  QLabel* footer_;
  int64_t rows_key_ = -1;  // the plan serial the rows were made for
  ModelWatch watch_;
};

// The page of one rule, or of a new rule.
class RuleDetail final : public DetailPane {
 public:
  static constexpr int kPreviewRows = 12;
  static constexpr const char* kDeleteTitle = "Delete this rule?";
  static constexpr const char* kDeleteMessage =
      "Only the rule is deleted. Items it already synced stay where they are in both password managers.";

  RuleDetail(std::shared_ptr<PasswordsModel> model, Rule original, bool is_new, QWidget* parent = nullptr);
  ~RuleDetail() override;
  void Update(const PaneInput& input) override;
  void Refresh();

  const RuleEditorState& editor() const { return editor_; }
  bool working() const { return working_; }
  const std::optional<std::string>& error() const { return error_; }
  int64_t preview_token() const { return preview_token_; }
  const std::optional<std::string>& unlocking() const { return unlocking_; }

  DetailHeader* header() const { return header_; }
  // The switch; null for a new rule.
  QCheckBox* enabled_switch() const { return switch_; }
  QLabel* new_rule_note() const { return new_note_; }
  // The run-status block's pieces; null while not shown.
  StatusPill* status_pill() const { return pill_; }
  QLabel* status_line() const { return status_line_; }
  QPushButton* run_button() const { return run_button_; }
  BusyLabel* run_label() const { return run_label_; }
  RuleRunPanel* run_panel() const { return run_panel_; }
  CheckResultRow* check_row() const { return check_row_; }
  SymbolText* recent_row() const { return recent_row_; }
  std::vector<QPushButton*> unlock_buttons() const { return unlock_buttons_; }
  std::vector<BusyLabel*> unlock_labels() const { return unlock_labels_; }
  SymbolText* stale_row() const { return stale_row_; }
  Banner* failure_banner() const { return failure_banner_; }
  Banner* blocked_banner() const { return blocked_banner_; }
  QWidget* connect_guide() const { return connect_guide_; }
  InlineConfirm* delete_confirm() const { return confirm_; }
  Banner* error_banner() const { return error_banner_; }
  RulePreview* preview() const { return preview_; }
  QLineEdit* name_field() const { return name_; }
  EndpointRow* from() const { return from_; }
  EndpointRow* to() const { return to_; }
  QPushButton* mode_button(size_t i) const { return mode_buttons_.at(i); }
  FootNote* mode_note() const { return mode_note_; }
  QCheckBox* propagate() const { return propagate_; }
  QLabel* propagate_detail() const { return propagate_detail_; }
  DeleteActionPicker* delete_actions() const { return delete_; }
  SymbolText* deletions_warning() const { return deletions_warning_; }
  ItemTypePicker* item_types() const { return types_; }
  QPushButton* delete_button() const { return delete_button_; }  // null for a new rule
  QWidget* save_bar() const { return bar_; }
  QLabel* bar_text() const { return bar_text_; }
  QLabel* bar_warning() const { return bar_warning_; }
  QPushButton* cancel_button() const { return cancel_; }
  QPushButton* save_button() const { return save_; }

  // The page's operations, as its buttons start them.
  void Save();
  void Cancel();
  void SetEnabled(bool on);
  void DeleteRule();

 private:
  Async<void> Persist(Rule rule, bool select);
  Async<void> RunDelete(std::string id);
  Async<void> RunUnlock(std::string connector);
  void FollowOriginal();
  void RefreshHeader();
  void RefreshStatus();
  void RefreshForm();
  void RefreshBar();
  void Edited();
  Binding<Endpoint> EndpointBinding(Endpoint Rule::*side);

  std::shared_ptr<PasswordsModel> model_;
  RuleEditorState editor_;
  std::optional<std::string> error_;
  bool working_ = false;
  int64_t preview_token_ = 0;
  std::optional<std::string> unlocking_;
  bool filling_ = false;

  QWidget* discarded_;  // views drawn anew, until they are deleted
  FormPane* pane_;
  QVBoxLayout* head_;
  DetailHeader* header_ = nullptr;
  QCheckBox* switch_ = nullptr;
  QLabel* new_note_ = nullptr;
  QWidget* status_box_ = nullptr;
  StatusPill* pill_ = nullptr;
  QLabel* status_line_ = nullptr;
  QPushButton* run_button_ = nullptr;
  BusyLabel* run_label_ = nullptr;
  RuleRunPanel* run_panel_ = nullptr;
  CheckResultRow* check_row_ = nullptr;
  SymbolText* recent_row_ = nullptr;
  std::vector<QPushButton*> unlock_buttons_;
  std::vector<BusyLabel*> unlock_labels_;
  SymbolText* stale_row_ = nullptr;
  Banner* failure_banner_ = nullptr;
  Banner* blocked_banner_ = nullptr;
  QWidget* connect_guide_ = nullptr;
  QWidget* notices_ = nullptr;
  InlineConfirm* confirm_ = nullptr;
  Banner* error_banner_ = nullptr;
  RulePreview* preview_ = nullptr;
  QLineEdit* name_;
  EndpointRow* from_;
  EndpointRow* to_;
  QButtonGroup* modes_;
  std::vector<QPushButton*> mode_buttons_;
  FootNote* mode_note_;
  QWidget* propagate_row_;
  QCheckBox* propagate_;
  QLabel* propagate_detail_;
  DeleteActionPicker* delete_;
  SymbolText* deletions_warning_;
  ItemTypePicker* types_;
  QPushButton* delete_button_ = nullptr;
  QWidget* bar_;
  QLabel* bar_symbol_;
  QLabel* bar_text_;
  QLabel* bar_warning_;
  Spinner* bar_spinner_;
  QPushButton* cancel_;
  QPushButton* save_;
  std::string header_symbol_;
  QColor header_tint_;
  ViewGuard guard_;
  ModelWatch watch_;
};

}  // namespace vn::app
