/*
 * Turns one pick into a folder-panel request and hands it, together with the caller's callback, to
 * the panels object the picker owns.
 */
#include "ui/folder_picker.h"

#include <QDir>
#include <QFileInfo>

namespace vn::app {

SafariFolderPicker::SafariFolderPicker(std::optional<std::string> expected) : expected_(std::move(expected)) {}

void SafariFolderPicker::Pick(std::move_only_function<void(std::optional<std::string>)> done) {
  PanelRequest r;
  r.kind = PanelRequest::Kind::kChooseFolder;
  r.title = kTitle;
  r.message = kMessage;
  r.prompt = kPrompt;
  r.can_create_folders = true;
  const QFileInfo expected(QString::fromStdString(expected_ ? *expected_ : ExpectedSafariFolder()));
  if (expected.isDir()) {  // opened beside it, with it selected
    // absolutePath() is the parent: for /a/Safari the panel starts in /a with /a/Safari
    // preselected.
    r.start_folder = expected.absolutePath().toStdString();
    r.preset_name = expected.absoluteFilePath().toStdString();
  } else {
    r.start_folder = QDir::homePath().toStdString();
  }
  panels_.Open(nullptr, std::move(r), std::move(done));
}

}  // namespace vn::app
