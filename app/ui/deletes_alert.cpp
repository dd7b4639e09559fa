#include "ui/deletes_alert.h"

#include <QAbstractButton>
#include <QApplication>
#include <QPushButton>

namespace vn::app {

namespace {

// The keyboard focus starts on the default (safe) button whenever the alert is shown: a focused
// push button takes Return for itself, so a focus left on the destructive one would make Return
// confirm it.
class SafeAlert final : public QMessageBox {
 protected:
  void showEvent(QShowEvent* e) override {
    QMessageBox::showEvent(e);
    if (QPushButton* safe = defaultButton()) safe->setFocus(Qt::OtherFocusReason);
  }
};

}  // namespace

std::unique_ptr<QMessageBox> MakeDeletesAlert(const AppModel::DeletesAlertText& text) {
  auto box = std::make_unique<SafeAlert>();
  box->setIcon(QMessageBox::Warning);
  box->setWindowTitle("Vantrel");
  box->setTextFormat(Qt::PlainText);  // counts and texts are data, never markup
  box->setText(QString::fromStdString(text.message));
  box->setInformativeText(QString::fromStdString(text.informative));
  // The destructive choice first; neither Return nor the first focus picks it.
  QPushButton* yes = box->addButton(QString::fromStdString(text.confirm), QMessageBox::DestructiveRole);
  QPushButton* no = box->addButton(QString::fromStdString(text.cancel), QMessageBox::RejectRole);
  yes->setObjectName("confirm");
  no->setObjectName("cancel");
  box->setDefaultButton(no);
  box->setEscapeButton(no);
  no->setFocus(Qt::OtherFocusReason);
  box->setWindowModality(Qt::ApplicationModal);
  return box;
}

DeletesAlertPresenter::~DeletesAlertPresenter() { Close(); }

void DeletesAlertPresenter::Show(const AppModel::DeletesAlertText& text,
                                 std::move_only_function<void(std::optional<bool>)> answer) {
  Close();
  box_ = MakeDeletesAlert(text);
  answer_ = std::move(answer);
  QMessageBox* box = box_.get();
  QObject::connect(box, &QMessageBox::finished, box, [this, box] {
    if (box != box_.get()) return;
    const bool yes = box->clickedButton() != nullptr && box->clickedButton()->objectName() == "confirm";
    auto answer = std::move(answer_);
    answer_ = nullptr;
    box_.release()->deleteLater();
    if (answer) answer(yes);
  });
  if (auto* app = qobject_cast<QApplication*>(QCoreApplication::instance())) app->setActiveWindow(box);
  // Like open(), it returns at once and the answer comes through `finished`; open() itself
  // would make the alert window-modal, which blocks nothing in a menu-bar application.
  box->show();
  box->raise();
  box->activateWindow();
  if (QPushButton* safe = box->defaultButton()) safe->setFocus(Qt::ActiveWindowFocusReason);
}

void DeletesAlertPresenter::Close() {
  if (!box_) return;
  auto answer = std::move(answer_);
  answer_ = nullptr;
  QMessageBox* box = box_.release();
  box->disconnect();
  box->close();
  box->deleteLater();
  if (answer) answer(std::nullopt);
}

}  // namespace vn::app
