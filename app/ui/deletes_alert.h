// The alert that asks before deletions or a replacement of Safari's bookmarks: a warning with
// the destructive button first and "Not Now" second, application-modal, shown without waiting
// so the answer arrives through the event loop (exec()'s nested loop would run timers and tasks
// inside it). One at a time: a newer question closes the open one without an answer.
#pragma once

#include <QMessageBox>
#include <memory>

#include "model/app_model.h"

namespace vn::app {

// Builds the alert for the texts, not shown.
std::unique_ptr<QMessageBox> MakeDeletesAlert(const AppModel::DeletesAlertText& text);

class DeletesAlertPresenter final : public AppModel::ConfirmPresenter {
 public:
  ~DeletesAlertPresenter() override;
  void Show(const AppModel::DeletesAlertText& text, std::move_only_function<void(std::optional<bool>)> answer) override;
  void Close() override;
  // The open alert, if any (tests and screenshots).
  QMessageBox* open() const { return box_.get(); }

 private:
  std::unique_ptr<QMessageBox> box_;
  std::move_only_function<void(std::optional<bool>)> answer_;
};

}  // namespace vn::app
