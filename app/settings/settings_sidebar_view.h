// The settings window's sidebar: a header (logo, "Vantrel", the "DEMO" badge in demo mode, the
// status line) over one selectable list of every destination. The list's highlight is the
// passwords model's selection in both directions: a click assigns it once; an assignment from
// anywhere moves the highlight at the next Refresh(), which lists the rows anew only when the
// destinations changed (otherwise it only redraws them), with the list's signals blocked.
//
// The rows are painted rather than made of widgets, so a sidebar of hundreds of rules lists in
// about the time a plain list of texts takes.
#pragma once

#include <QHash>
#include <QLabel>
#include <QListWidget>
#include <QPixmap>
#include <QStyledItemDelegate>
#include <QWidget>
#include <map>
#include <memory>
#include <vector>

#include "model/settings_sidebar.h"
#include "settings/form.h"

namespace vn::app {

class AppModel;
class PasswordsModel;
class StatusDot;

// How one row is drawn: the symbol, the title (one line, elided at its end, secondary when
// dimmed), a flexible space of at least 4, the detail (caption, secondary, figures of one width)
// and the health's StatusDot of size 8.
class SidebarRow final {
 public:
  static constexpr int kIndent = 14;
  static constexpr int kIconSize = 16;
  static constexpr double kDotSize = 8;

  SidebarRow();
  ~SidebarRow();
  SidebarRow(const SidebarRow&) = delete;
  SidebarRow& operator=(const SidebarRow&) = delete;

  // The title as drawn on its one line (line breaks as spaces).
  static QString DisplayTitle(const SidebarEntry& e);
  int Height(const QFont& font) const;
  // Where each part goes in `rect` (tests).
  struct Parts {
    QRect icon, title, detail, dot;
    QString title_text;  // elided to its room
  };
  Parts Layout(const SidebarEntry& e, const QRect& rect, const QFont& font) const;
  void Paint(QPainter* p, const SidebarEntry& e, const QRect& rect, const QFont& font, const QPalette& palette,
             bool selected) const;

 private:
  const QPixmap& Icon(const std::string& symbol, bool selected) const;
  const QPixmap& Dot(Health h) const;
  QFont DetailFont(const QFont& font) const;
  mutable QHash<QString, QPixmap> icons_;
  mutable std::map<Health, QPixmap> dots_;
  std::unique_ptr<StatusDot> dot_;  // draws every dot
};

class SettingsSidebar final : public QWidget {
 public:
  SettingsSidebar(AppModel& app, PasswordsModel& passwords, QWidget* parent = nullptr);
  ~SettingsSidebar() override;
  void Refresh();
  QListWidget* list() const { return list_; }
  ElidedLabel* statusLine() const { return status_; }
  QLabel* demoBadge() const { return badge_; }
  const std::vector<SidebarEntry>& entries() const { return entries_; }
  const SidebarRow& rowPainter() const { return *row_; }
  // The row of `pane`, or -1 (tests).
  int RowOf(const SettingsPane& pane) const;
  // How many times the rows were listed anew.
  int rebuilds() const { return rebuilds_; }

 private:
  class Delegate;
  void Rebuild();
  void ShowSelection();
  AppModel& app_;
  PasswordsModel& passwords_;
  QLabel* badge_;
  ElidedLabel* status_;
  QListWidget* list_;
  std::unique_ptr<SidebarRow> row_;
  std::vector<SidebarEntry> entries_;
  bool built_ = false;
  int rebuilds_ = 0;
};

}  // namespace vn::app
