/*
 * Runs one file dialog at a time and hands its outcome to the callback stored with it. Open ends
 * any earlier request, sets up a new dialog from the request and returns; the finished signal
 * later leads to Finish, which drops the dialog and then answers.
 */
#include "settings/panels.h"

#include <QDir>
#include <QFileInfo>
#include <QGridLayout>
#include <QLabel>

namespace vn::app {

// Disconnecting first keeps the destroyed handler from running during the delete, so a pending
// callback is dropped without being called.
DialogPanels::~DialogPanels() {
  if (dialog_) {
    dialog_->disconnect();
    delete dialog_.data();
  }
}

QStringList DialogPanels::NameFilters(const std::vector<PanelRequest::Filter>& filters) {
  QStringList out;
  for (const PanelRequest::Filter& f : filters) {
    QStringList globs;
    // The extension "kdbx" under the name "KeePass database" becomes "KeePass database (*.kdbx)".
    for (const std::string& e : f.extensions) globs << "*." + QString::fromStdString(e);
    out << QString::fromStdString(f.name) + " (" + globs.join(' ') + ")";
  }
  if (!out.isEmpty()) out << "All files (*)";
  return out;
}

void DialogPanels::Finish(std::optional<std::string> path) {
  if (dialog_) {
    dialog_->disconnect();
    // Finish can run inside the dialog's own finished signal, so the dialog may not be deleted on
    // the spot.
    dialog_->deleteLater();
    dialog_.clear();
  }
  // done_ is emptied before the call, so each callback runs at most once and may itself open
  // another panel.
  if (done_) std::exchange(done_, nullptr)(std::move(path));
}

void DialogPanels::Open(QWidget* window, PanelRequest r, PanelDone done) {
  Finish(std::nullopt);  // the open one ends as cancelled
  done_ = std::move(done);
  if (window != nullptr) {
    window = window->window();
    window->raise();
    window->activateWindow();
  }
  auto* d = new QFileDialog(window);
  dialog_ = d;
  d->setOption(QFileDialog::DontUseNativeDialog);  // the message needs a place of its own
  d->setWindowTitle(QString::fromStdString(r.title));
  switch (r.kind) {
    case PanelRequest::Kind::kChooseFile:
      d->setFileMode(QFileDialog::ExistingFile);
      d->setAcceptMode(QFileDialog::AcceptOpen);
      break;
    case PanelRequest::Kind::kChooseFolder:
      d->setFileMode(QFileDialog::Directory);
      d->setOption(QFileDialog::ShowDirsOnly);
      d->setAcceptMode(QFileDialog::AcceptOpen);
      break;
    case PanelRequest::Kind::kSaveFile:
      d->setFileMode(QFileDialog::AnyFile);
      d->setAcceptMode(QFileDialog::AcceptSave);
      break;
  }
  d->setOption(QFileDialog::ReadOnly, !r.can_create_folders);
  if (!r.prompt.empty()) d->setLabelText(QFileDialog::Accept, QString::fromStdString(r.prompt));
  if (const QStringList filters = NameFilters(r.filters); !filters.isEmpty()) d->setNameFilters(filters);
  const QString start = r.start_folder ? QString::fromStdString(*r.start_folder) : QString();
  // A start folder that is missing or not a directory falls back to the home folder.
  d->setDirectory(!start.isEmpty() && QFileInfo(start).isDir() ? start : QDir::homePath());
  if (!r.preset_name.empty()) d->selectFile(QString::fromStdString(r.preset_name));
  if (!r.message.empty()) {
    if (auto* grid = qobject_cast<QGridLayout*>(d->layout())) {
      auto* message = new QLabel(QString::fromStdString(r.message));
      message->setTextFormat(Qt::PlainText);
      message->setWordWrap(true);
      message->setObjectName("message");
      grid->addWidget(message, grid->rowCount(), 0, 1, grid->columnCount());
    }
  }
  QObject::connect(d, &QFileDialog::finished, d, [this, d](int result) {
    if (d != dialog_.data()) return;
    std::optional<std::string> path;
    const QStringList chosen = d->selectedFiles();
    // selectedFiles can name something even after a cancel, so the result code decides.
    if (result == QDialog::Accepted && !chosen.isEmpty()) path = chosen.first().toStdString();
    Finish(std::move(path));
  });
  // A window that goes away takes its dialog with it: the request ends as cancelled.
  QObject::connect(d, &QObject::destroyed, d, [this, d] {
    // A QPointer already reads null when destroyed is emitted, hence the second test; d is only
    // compared here, never used.
    if (d == dialog_.data() || dialog_.isNull()) {
      if (done_) std::exchange(done_, nullptr)(std::nullopt);
    }
  });
  d->open();
}

}  // namespace vn::app
