// The settings window's sidebar: a header (logo, "Vantrel", the "DEMO" badge in demo mode, the
// status line) over one selectable list of every destination. The list's highlight is the
// passwords model's selection in both directions: a click assigns it once; an assignment from
// anywhere moves the highlight at the next Refresh(), which rebuilds the rows only when they
// changed, with the list's signals blocked.
#pragma once

#include <QLabel>
#include <QListWidget>
#include <QWidget>
#include <vector>

#include "model/settings_sidebar.h"
#include "settings/form.h"

namespace vn::app {

class AppModel;
class PasswordsModel;
class StatusDot;

// One row: the symbol, the title (elided at its end, secondary when dimmed), a flexible space,
// the detail (small, secondary, figures of equal width) and the health dot.
class SidebarRow final : public QWidget {
 public:
  explicit SidebarRow(const SidebarEntry& entry, QWidget* parent = nullptr);
  QLabel* icon() const { return icon_; }
  ElidedLabel* title() const { return title_; }
  QLabel* detail() const { return detail_; }  // null without a detail
  StatusDot* dot() const { return dot_; }     // null without a health

 private:
  QLabel* icon_;
  ElidedLabel* title_;
  QLabel* detail_ = nullptr;
  StatusDot* dot_ = nullptr;
};

class SettingsSidebar final : public QWidget {
 public:
  SettingsSidebar(AppModel& app, PasswordsModel& passwords, QWidget* parent = nullptr);
  void Refresh();
  QListWidget* list() const { return list_; }
  ElidedLabel* statusLine() const { return status_; }
  QLabel* demoBadge() const { return badge_; }
  const std::vector<SidebarEntry>& entries() const { return entries_; }
  // The row of `pane`, or -1 (tests).
  int RowOf(const SettingsPane& pane) const;
  SidebarRow* Row(int i) const;
  // How many times the rows were rebuilt.
  int rebuilds() const { return rebuilds_; }

 private:
  void Rebuild();
  void ShowSelection();
  AppModel& app_;
  PasswordsModel& passwords_;
  QLabel* badge_;
  ElidedLabel* status_;
  QListWidget* list_;
  std::vector<SidebarEntry> entries_;
  bool built_ = false;
  int rebuilds_ = 0;
};

}  // namespace vn::app
