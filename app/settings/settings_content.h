// The settings window's content: the sidebar beside the detail column, and the two sheets that
// turn passwords on and off. It redraws once per event-loop turn after either model changed.
#pragma once

#include <QDialog>
#include <QPointer>
#include <QSplitter>
#include <QWidget>
#include <memory>

#include "settings/min_width_scroll.h"
#include "settings/settings_detail_view.h"
#include "settings/settings_sidebar_view.h"

namespace vn::app {

class SettingsContent final : public QWidget {
 public:
  static constexpr int kSidebarMin = 210;
  static constexpr int kSidebarIdeal = 230;
  static constexpr int kSidebarMax = 300;
  static constexpr int kDetailMin = 360;  // the detail column
  static constexpr int kPaneMin = 560;    // below it the panes scroll sideways
  static constexpr QSize kMinimum{640, 560};

  // `factory`: the detail area's panes; null: PasswordsPanes.
  SettingsContent(SettingsContext ctx, std::shared_ptr<PaneFactory> factory = nullptr, QWidget* parent = nullptr);
  ~SettingsContent() override;
  // Redraws the sidebar, the detail area and the sheets now.
  void Refresh();

  SettingsSidebar* sidebar() const { return sidebar_; }
  SettingsDetail* detail() const { return detail_; }
  MinWidthScroll* column() const { return column_; }
  QSplitter* splitter() const { return splitter_; }
  // The open sheets, if any.
  QDialog* turnOnSheet() const { return turn_on_.data(); }
  QDialog* turnOffSheet() const { return turn_off_.data(); }
  int refreshes() const { return refreshes_; }

 private:
  void Schedule();
  void FollowSheet(QPointer<QDialog>& sheet, bool want, bool turn_on);
  SettingsContext ctx_;
  std::shared_ptr<PaneFactory> factory_;
  QSplitter* splitter_;
  SettingsSidebar* sidebar_;
  SettingsDetail* detail_;
  MinWidthScroll* column_;
  QPointer<QDialog> turn_on_;
  QPointer<QDialog> turn_off_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
  uint64_t app_key_ = 0;
  uint64_t passwords_key_ = 0;
  bool queued_ = false;
  int refreshes_ = 0;
};

}  // namespace vn::app
