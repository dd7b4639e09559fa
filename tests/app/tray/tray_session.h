// The desktop's side of a tray session for the end-to-end tests, inside run-tray.sh: the test's
// tray watcher and the stand-in notification server, started and ready, and the waiting helpers
// the tests share.
#pragma once

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QProcess>
#include <QStringList>
#include <chrono>
#include <optional>
#include <thread>
#include <vector>

#include "tray/tray_host.h"

namespace vn::app::testing {

// Turns the event loop until `done` holds; false when `limit` passed first.
template <class Pred>
bool Eventually(Pred done, std::chrono::milliseconds limit = std::chrono::seconds(60)) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    QCoreApplication::processEvents();
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return true;
}

inline std::optional<vn::testing::TrayMenuEntry> Entry(const std::vector<vn::testing::TrayMenuEntry>& menu,
                                                       const QString& label) {
  for (const vn::testing::TrayMenuEntry& e : menu)
    if (e.label == label) return e;
  return std::nullopt;
}

struct DesktopStandIns {
  QProcess watcher, notify;

  // Call with ASSERT_NO_FATAL_FAILURE.
  void Start(const QStringList& watcherArgs = {}) {
    watcher.setProgram(VN_WATCHER_BIN);
    watcher.setArguments(watcherArgs);
    watcher.start();
    ASSERT_TRUE(watcher.waitForReadyRead(10000));
    ASSERT_EQ(watcher.readLine().trimmed(), "ready");
    notify.setProgram(VN_FAKENOTIFY_BIN);
    notify.start();
    ASSERT_TRUE(notify.waitForReadyRead(10000));
    ASSERT_EQ(notify.readLine().trimmed(), "ready");
  }
  // The calls the notification server got, one JSON line each.
  QStringList NotifyCalls() {
    QDBusMessage m =
        QDBusMessage::createMethodCall("org.freedesktop.Notifications", "/control", "test.FakeNotifications", "Calls");
    QDBusMessage r = QDBusConnection::sessionBus().call(m, QDBus::Block, 5000);
    return r.arguments().isEmpty() ? QStringList() : r.arguments().front().toStringList();
  }
  // The next item that registered with the watcher, waiting up to `limit` while the event loop
  // turns (the item may be this process's own).
  std::optional<vn::testing::TrayHost> NextItem(std::chrono::milliseconds limit = std::chrono::seconds(30)) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!watcher.canReadLine()) {
      if (std::chrono::steady_clock::now() > end) return std::nullopt;
      watcher.waitForReadyRead(50);
      QCoreApplication::processEvents();
    }
    return vn::testing::TrayHost::FromWatcherLine(QString::fromUtf8(watcher.readLine()));
  }
  void Stop() {
    for (QProcess* p : {&watcher, &notify}) Stop(*p);
  }
  static void Stop(QProcess& p) {
    if (p.state() == QProcess::NotRunning) return;
    p.terminate();
    if (!p.waitForFinished(10000)) p.kill();
    p.waitForFinished(5000);
  }
};

}  // namespace vn::app::testing
