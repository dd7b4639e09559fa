/*
 * Carries out the panes' desktop requests through the URL opener, the session bus and the Qt
 * clipboard. Revealing a file is asynchronous: the bus call is sent and a watcher handles the
 * reply, falling back to opening the parent folder.
 */
#include "settings/workspace.h"

#include <QClipboard>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QFileInfo>
#include <QGuiApplication>
#include <QUrl>

namespace vn::app {

DesktopWorkspace::DesktopWorkspace(std::shared_ptr<UrlOpener> opener, QDBusConnection bus)
    : opener_(std::move(opener)), bus_(std::move(bus)) {}

bool DesktopWorkspace::OpenUrl(const std::string& url) { return opener_->Open(url); }

std::string DesktopWorkspace::FileUrl(const std::string& path) {
  return QUrl::fromLocalFile(QFileInfo(QString::fromStdString(path)).absoluteFilePath())
      .toString(QUrl::FullyEncoded)
      .toStdString();
}

void DesktopWorkspace::OpenParent(const std::string& path) {
  opener_->Open(FileUrl(QFileInfo(QString::fromStdString(path)).absolutePath().toStdString()));
}

void DesktopWorkspace::Reveal(const std::string& path) {
  if (!bus_.isConnected()) {
    OpenParent(path);
    return;
  }
  QDBusMessage call = QDBusMessage::createMethodCall("org.freedesktop.FileManager1", "/org/freedesktop/FileManager1",
                                                     "org.freedesktop.FileManager1", "ShowItems");
  // ShowItems takes a list of addresses and a startup id, which is left empty here.
  call << QStringList{QString::fromStdString(FileUrl(path))} << QString();
  auto* watcher = new QDBusPendingCallWatcher(bus_.asyncCall(call, 5000));
  // No file manager answers on the bus: the folder opens instead.
  QObject::connect(watcher, &QDBusPendingCallWatcher::finished, watcher,
                   [opener = opener_, path](QDBusPendingCallWatcher* w) {
                     // The lambda holds its own opener and path, not `this`, so a reply arriving
                     // within the 5000 ms limit doesn't need the workspace alive.
                     if (w->isError()) {
                       opener->Open(FileUrl(QFileInfo(QString::fromStdString(path)).absolutePath().toStdString()));
                     }
                     // The watcher has no parent, so it must delete itself.
                     w->deleteLater();
                   });
}

void DesktopWorkspace::CopyText(const std::string& text) {
  if (QClipboard* c = QGuiApplication::clipboard()) c->setText(QString::fromStdString(text));
}

}  // namespace vn::app
