#include "ui/folder_picker.h"

#include <QDir>
#include <QFileInfo>
#include <QGridLayout>
#include <QLabel>

namespace vn::app {

SafariFolderPicker::SafariFolderPicker(std::optional<std::string> expected) : expected_(std::move(expected)) {}

SafariFolderPicker::~SafariFolderPicker() {
  if (dialog_) dialog_->disconnect();
}

void SafariFolderPicker::Pick(std::move_only_function<void(std::optional<std::string>)> done) {
  if (dialog_) {  // one at a time: the open one ends as cancelled
    dialog_->disconnect();
    dialog_.release()->deleteLater();
    if (done_) std::exchange(done_, nullptr)(std::nullopt);
  }
  done_ = std::move(done);
  dialog_ = std::make_unique<QFileDialog>();
  QFileDialog* d = dialog_.get();
  d->setOption(QFileDialog::DontUseNativeDialog);  // the message needs a place of its own
  d->setFileMode(QFileDialog::Directory);
  d->setOption(QFileDialog::ShowDirsOnly);
  d->setWindowTitle(kTitle);
  d->setLabelText(QFileDialog::Accept, kPrompt);
  const QFileInfo expected(QString::fromStdString(expected_ ? *expected_ : ExpectedSafariFolder()));
  if (expected.isDir()) {
    d->setDirectory(expected.absolutePath());
    d->selectFile(expected.absoluteFilePath());
  } else {
    d->setDirectory(QDir::homePath());
  }
  if (auto* grid = qobject_cast<QGridLayout*>(d->layout())) {
    auto* message = new QLabel(kMessage);
    message->setWordWrap(true);
    message->setObjectName("message");
    grid->addWidget(message, grid->rowCount(), 0, 1, grid->columnCount());
  }
  QObject::connect(d, &QFileDialog::finished, d, [this, d](int result) {
    if (d != dialog_.get()) return;
    std::optional<std::string> folder;
    const QStringList chosen = d->selectedFiles();
    if (result == QDialog::Accepted && !chosen.isEmpty()) folder = chosen.first().toStdString();
    dialog_.release()->deleteLater();
    if (done_) std::exchange(done_, nullptr)(std::move(folder));
  });
  d->open();
}

}  // namespace vn::app
