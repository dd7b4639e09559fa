#include "model/relauncher.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QProcess>
#include <QStringList>

namespace vn::app {

ProcessRelauncher::ProcessRelauncher(Options opts, Logger log) : opts_(std::move(opts)), log_(std::move(log)) {}

void ProcessRelauncher::Relaunch() {
  // The successor waits a while for the lock, but it must be free before the successor looks.
  if (opts_.release) opts_.release();
  const QString exe =
      opts_.executable.empty() ? QCoreApplication::applicationFilePath() : QString::fromStdString(opts_.executable);
  QStringList args;
  for (const std::string& a : opts_.arguments) args << QString::fromStdString(a);
  qint64 pid = 0;
  if (QProcess::startDetached(exe, args, QString(), &pid)) {
    log_.Notice(LogCategory::kApp, "relaunching: started process {}", pid);
  } else {
    log_.Error(LogCategory::kApp, "relaunching: could not start {}; quitting anyway", Private(exe.toStdString()));
  }
  // Quit either way, from the event loop rather than inside the caller.
  std::function<void()> quit = opts_.quit;
  QCoreApplication* app = QCoreApplication::instance();
  if (app == nullptr) {
    if (quit) quit();
    return;
  }
  QMetaObject::invokeMethod(
      app,
      [quit] {
        if (quit) {
          quit();
        } else {
          QCoreApplication::quit();
        }
      },
      Qt::QueuedConnection);
}

}  // namespace vn::app
