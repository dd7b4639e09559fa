// The activity pane of the settings window (behind the passwords gate): a filter bar (the rule
// menu, the title search, "Show link records", the count and Reload), a divider, and exactly one
// of the error banner, the list, or the empty-state placeholder.
//
// The list is one tree view over an item model of its own, painted by a delegate: this session's
// lines first, then one group per run with its header, its rows as children. Typing a search only
// refilters what is loaded and resets the model, so a thousand entries cost one reset, not a
// thousand widgets. A row's texts are copied with Ctrl+C or the context menu's "Copy".
//
// The log is loaded when the pane appears and again whenever the rule or the model's sync
// generation changes (one job per key); Reload loads once more in a job of its own. A request
// that was replaced still lands, and whichever answer arrives last decides; an answer that
// arrives after the pane is gone is dropped.
#pragma once

#include <QAbstractItemModel>
#include <QCheckBox>
#include <QComboBox>
#include <QHash>
#include <QLabel>
#include <QLineEdit>
#include <QPixmap>
#include <QStyledItemDelegate>
#include <QToolButton>
#include <QTreeView>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "base/clock.h"
#include "coreclient/date_texts.h"
#include "model/activity_log.h"
#include "settings/lifetime.h"
#include "settings/settings_detail_view.h"

class QStackedLayout;

namespace vn::app {

class PasswordsModel;

// One line of the list with every text it shows, except the times, which are written when drawn.
struct ActivityListRow {
  enum class Kind { kSessionHeader, kRunHeader, kEntry, kSession };
  Kind kind = Kind::kEntry;
  std::string id;  // a run's or an entry's id, a session event's id
  Time time;       // the run's time, the entry's time, the event's date
  // Headers: "This session", or the rule's name and the run's summary.
  std::string title;
  std::string summary;
  // Entries and session lines.
  std::string symbol;
  ActivityTint tint = ActivityTint::kSecondary;
  std::string icon_name;  // what assistive technology reads; empty: hidden from it
  std::string icon_tip;
  std::string verb;
  std::string text;  // the item of an entry, the text of a session line
  std::optional<std::string> direction;
  ActivityNote note;
  friend bool operator==(const ActivityListRow&, const ActivityListRow&) = default;
};

struct ActivityListGroup {
  ActivityListRow header;
  std::vector<ActivityListRow> rows;
  friend bool operator==(const ActivityListGroup&, const ActivityListGroup&) = default;
};

// The times of the rows as drawn: the run's "when", an entry's relative time, a session line's
// time of day, and the complete date of each for its tool-tip.
struct ActivityTimes {
  std::function<std::string(const ActivityListRow&)> shown;
  std::function<std::string(const ActivityListRow&)> tip;
};

// Groups at the top level, their rows as children.
class ActivityListModel final : public QAbstractItemModel {
 public:
  explicit ActivityListModel(ActivityTimes times, QObject* parent = nullptr);
  // Replaces everything (one reset); returns false, changing nothing, when the groups are the same.
  bool SetGroups(std::vector<ActivityListGroup> groups);
  const std::vector<ActivityListGroup>& groups() const { return groups_; }
  const ActivityListRow* Row(const QModelIndex& index) const;
  // Every text of the row, one per line, as copied.
  std::string CopyText(const QModelIndex& index) const;
  const ActivityTimes& times() const { return times_; }
  int resets() const { return resets_; }

  QModelIndex index(int row, int column, const QModelIndex& parent = {}) const override;
  QModelIndex parent(const QModelIndex& child) const override;
  int rowCount(const QModelIndex& parent = {}) const override;
  int columnCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role) const override;
  Qt::ItemFlags flags(const QModelIndex& index) const override;

 private:
  ActivityTimes times_;
  std::vector<ActivityListGroup> groups_;
  int resets_ = 0;
};

// Draws the rows and headers, and measures them for the view's width.
class ActivityRowDelegate final : public QStyledItemDelegate {
 public:
  static constexpr int kInset = 12;      // left and right of every row
  static constexpr int kIconWidth = 18;  // an entry's and a session line's icon

  ActivityRowDelegate(const ActivityListModel& model, QAbstractItemView& view);
  void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
  QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
  bool helpEvent(QHelpEvent* event, QAbstractItemView* view, const QStyleOptionViewItem& option,
                 const QModelIndex& index) override;

  // Where the parts of a row go in `rect` (tests, tool-tips).
  struct Parts {
    QRect icon, time;
    int height = 0;
  };
  Parts Arrange(const ActivityListRow& row, const QRect& rect, const QFont& font, QPainter* painter = nullptr) const;

 private:
  const QPixmap& Icon(const std::string& symbol, const QColor& ink) const;
  const ActivityListModel& model_;
  QAbstractItemView& view_;
  mutable QHash<QString, QPixmap> icons_;
};

// The list: no decorations, rows measured again when the width changes, Ctrl+C and "Copy".
class ActivityList final : public QTreeView {
 public:
  explicit ActivityList(QWidget* parent = nullptr);
  // Copies the current row's texts to the clipboard; false without a current row.
  bool CopyCurrent();

 protected:
  void keyPressEvent(QKeyEvent* event) override;
  void contextMenuEvent(QContextMenuEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
};

class ActivityView final : public DetailPane {
 public:
  struct Options {
    std::string zone;  // of the dates shown; empty: the user's
  };
  // `session_limit`: how many of this session's lines are listed at most.
  ActivityView(std::shared_ptr<PasswordsModel> model, size_t session_limit, Options options = {},
               QWidget* parent = nullptr);
  ~ActivityView() override;
  void Update(const PaneInput& input) override;
  // Draws the pane from its state and the model (the load is not started here).
  void Redraw();
  // What Reload does: one more load, not tied to the view's key.
  void Reload();
  // What the answer of a load does: the entries and no error when it worked, the error's wording
  // (the entries kept) when it failed; loaded from then on.
  void Land(Result<std::vector<ActivityEntry>> result);

  // What the tests look at.
  QComboBox* RuleMenu() const { return rules_; }
  QLineEdit* SearchField() const { return search_; }
  QCheckBox* LinksBox() const { return links_; }
  QLabel* CountLabel() const { return count_; }
  QToolButton* ReloadButton() const { return reload_; }
  Banner* ErrorShown() const { return banner_; }
  ActivityList* list() const { return list_; }
  ActivityListModel* ListModel() const { return model_list_; }
  EmptyStateView* placeholder() const { return placeholder_; }
  QWidget* current() const;
  const std::vector<ActivityEntry>& entries() const { return entries_; }
  const std::optional<std::string>& error() const { return error_; }
  bool loaded() const { return loaded_; }
  const std::string& rule_filter() const { return rule_filter_; }
  // How many loads ended (landed, whether they worked or not).
  int loads() const { return loads_; }

 private:
  void StartKeyed();
  void FillRuleMenu();
  std::vector<ActivityListGroup> Groups(const std::vector<AppEvent>& session,
                                        const std::vector<ActivityRun>& runs) const;
  std::string ShownTime(const ActivityListRow& row) const;
  std::string TipTime(const ActivityListRow& row) const;

  std::shared_ptr<PasswordsModel> model_;
  size_t session_limit_;
  DateTexts dates_;
  ViewGuard guard_;
  KeyedJob job_;

  // The view's own state.
  std::vector<ActivityEntry> entries_;
  std::string rule_filter_;
  std::string search_text_;
  bool show_links_ = false;
  std::optional<std::string> error_;
  bool loaded_ = false;
  int loads_ = 0;
  // The rule menu's items as last filled (id, label).
  std::vector<std::pair<std::string, std::string>> menu_;
  // Times already written, by kind and minute or second (the formatting of a date is costly).
  template <class Fn>
  std::string Remembered(int kind, Time t, Fn write) const;
  mutable std::map<std::pair<int, int64_t>, std::string> when_cache_;
  mutable int64_t when_minute_ = 0;

  QComboBox* rules_ = nullptr;
  QLineEdit* search_ = nullptr;
  QCheckBox* links_ = nullptr;
  QLabel* count_ = nullptr;
  QToolButton* reload_ = nullptr;
  QStackedLayout* content_ = nullptr;
  QWidget* banner_page_ = nullptr;
  Banner* banner_ = nullptr;
  ActivityList* list_ = nullptr;
  ActivityListModel* model_list_ = nullptr;
  EmptyStateView* placeholder_ = nullptr;
};

}  // namespace vn::app
