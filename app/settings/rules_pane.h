// The rules list: every rule of the passwords service with its mode, sentence, state line and
// health, Sync Now and New Rule above them, the running rule's panel, and the empty state that
// leads to adding an account or to the first rule. Behind the passwords gate.
//
// The rows are one list view over a list model, drawn by a delegate: a status change with
// thousands of rules updates the model's rows in place and repaints only what is on screen
// (bench/rules_pane_bench.cpp measures it against a widget per row).
#pragma once

#include <QAbstractListModel>
#include <QListView>
#include <QPushButton>
#include <QStackedWidget>
#include <QStyledItemDelegate>
#include <memory>
#include <string>
#include <vector>

#include "model/passwords_side.h"
#include "settings/settings_detail_view.h"
#include "ui/passwords/run_views.h"
#include "ui/passwords/shared_views.h"

namespace vn::app {

class PasswordsModel;

// What one row shows, read from the model.
struct RuleRow {
  std::string id;
  std::string title;  // the name, or the id
  bool enabled = false;
  std::string symbol;  // the mode's
  std::string sentence;
  std::string status_line;
  Health health = Health::kOk;
  friend bool operator==(const RuleRow&, const RuleRow&) = default;
};

class RulesListModel final : public QAbstractListModel {
 public:
  enum Role {
    kIdRole = Qt::UserRole + 1,
    kEnabledRole,
    kSymbolRole,
    kSentenceRole,
    kStatusLineRole,
    kHealthRole,
  };
  // The rows of the model's status, in its order. Rows that stay the same rule are updated in
  // place (only changed rows are announced); a different list of ids resets the view.
  void Refresh(const PasswordsModel& model);
  int rowCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role) const override;
  const RuleRow& row(int i) const { return rows_.at(static_cast<size_t>(i)); }
  const std::vector<RuleRow>& rows() const { return rows_; }

 private:
  std::vector<RuleRow> rows_;
};

// Draws a row: the mode symbol 22 wide, the title (secondary when off), the sentence and the
// state line (one line each, elided), the health pill and a chevron.
class RuleRowDelegate final : public QStyledItemDelegate {
 public:
  using QStyledItemDelegate::QStyledItemDelegate;
  void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
  QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
};

class RulesPane final : public DetailPane {
 public:
  static constexpr const char* kFootNote =
      "Active rules run every few minutes (General sets how often) and with Sync Now. Big changes wait for your "
      "approval, and a locked password manager waits for you to unlock it.";

  // `model` is the context's passwords model, shared (the run panel keeps it alive).
  RulesPane(SettingsContext& ctx, std::shared_ptr<PasswordsModel> model, QWidget* parent = nullptr);
  void Update(const PaneInput&) override;

  PasswordsGate* gate() const { return gate_; }
  // Which content shows (behind an open gate).
  bool shows_empty_state() const;
  EmptyStateView* empty_state() const { return empty_; }
  DetailHeader* header() const { return header_; }
  QPushButton* sync_button() const { return sync_; }
  BusyLabel* sync_label() const { return sync_label_; }
  QPushButton* new_rule_button() const { return new_rule_; }
  // The running rule's panel; null while no rule runs.
  RuleRunPanel* run_panel() const { return run_panel_; }
  QListView* list() const { return list_; }
  RulesListModel* rows() const { return rows_; }
  FootNote* foot_note() const { return foot_; }
  // Clicks row i, as the user would.
  void OpenRow(int i);

 private:
  void Refresh();
  void StartNewRule();
  SettingsContext& ctx_;
  std::shared_ptr<PasswordsModel> model_;
  PasswordsGate* gate_;
  QStackedWidget* stack_;
  EmptyStateView* empty_;
  QWidget* form_;
  DetailHeader* header_;
  QPushButton* sync_;
  BusyLabel* sync_label_;
  QPushButton* new_rule_;
  QWidget* run_slot_;
  RuleRunPanel* run_panel_ = nullptr;
  std::string run_rule_;
  QListView* list_;
  RulesListModel* rows_;
  FootNote* foot_;
};

}  // namespace vn::app
