// The tray icon and its menu. The icon follows the bookmark side's look and its tooltip the
// status line, redrawn once per event-loop turn after any observed change; the menu is built
// afresh from BuildStatusMenu each time it is about to open.
#pragma once

#include <QMenu>
#include <QSystemTrayIcon>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "model/app_model.h"
#include "model/passwords_standin.h"
#include "shell/status_menu.h"

namespace vn::app {

class Updater;

class StatusItemController {
 public:
  struct Actions {
    std::function<void()> openWindow;
    std::function<void()> syncNow;
    std::function<void()> reviewDeletes;
    std::function<void()> fix;
    std::function<void()> checkForUpdates;
    std::function<void()> quit;
    std::function<void()> passwordsNewsSeen;  // records that the news was read
  };
  // What the passwords side adds to the menu, until the models carry it themselves.
  struct PasswordsExtras {
    std::function<std::optional<std::string>()> passwordsLine;
    std::function<bool()> showPasswordsNews;
  };

  StatusItemController(AppModel& model, PasswordsStandIn& passwords, Updater* updater, Actions actions,
                       PasswordsExtras extras = {});
  ~StatusItemController();

  StatusMenuState State() const;
  // Draws the icon and the tooltip now.
  void Update();
  // Builds the menu now (what opening it does).
  void RebuildMenu();
  // Runs a row's action as choosing it would.
  void Choose(const MenuRow& row);

  QSystemTrayIcon& tray() { return *tray_; }
  QMenu& menu() { return *menu_; }
  int redraws() const { return redraws_; }

 private:
  AppModel& model_;
  PasswordsStandIn& passwords_;
  Updater* updater_;
  Actions actions_;
  PasswordsExtras extras_;
  std::unique_ptr<QMenu> menu_;
  std::unique_ptr<QSystemTrayIcon> tray_;
  ChangeBatch redraw_;
  int redraws_ = 0;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace vn::app
