// The update dialog: what the update controller shows the user (an update found, up to date, a
// failure, a program folder the application cannot replace, the installation under way).
#pragma once

#include <QDialog>
#include <functional>
#include <memory>
#include <string>

#include "update/updater.h"

class QLabel;
class QPushButton;

namespace vn::app {

class UpdateDialog final : public UpdateUserDriver {
 public:
  // `openUrl` opens the product page in the browser.
  UpdateDialog(std::function<void(const std::string&)> openUrl, std::function<void()> closed);
  ~UpdateDialog() override;

  void ShowUpdateFound(const FeedItem& item, std::function<void(bool install)> reply) override;
  void ShowUpToDate(const std::string& running) override;
  void ShowError(const std::string& message) override;
  void ShowCannotInstall(const std::string& folder, const std::string& productPage) override;
  void ShowInstalling(const std::string& version) override;
  void Dismiss() override;

  QDialog& dialog() { return *dialog_; }
  QString message() const;
  QPushButton* primary() const { return primary_; }
  QPushButton* secondary() const { return secondary_; }

 private:
  void Show(const std::string& title, const std::string& text, const std::string& primary,
            std::function<void()> onPrimary, const std::string& secondary, std::function<void()> onSecondary);
  std::unique_ptr<QDialog> dialog_;
  QLabel* title_;
  QLabel* text_;
  QPushButton* primary_;
  QPushButton* secondary_;
  std::function<void()> on_primary_, on_secondary_;
  std::function<void()> on_close_;  // closing without a choice
  std::function<void(const std::string&)> open_url_;
  std::function<void()> closed_;
};

}  // namespace vn::app
