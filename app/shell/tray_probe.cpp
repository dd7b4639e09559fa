/*
 * Finds out over D-Bus whether the tray host responds, without blocking the caller. It first asks
 * the bus whether the watcher's name is taken, then asks the watcher for a property; the result is
 * passed to done from the event loop.
 */
#include "shell/tray_probe.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QTimer>
#include <memory>

namespace vn::app {

namespace {
constexpr const char* kWatcher = "org.kde.StatusNotifierWatcher";
}

void ProbeTray(std::chrono::milliseconds timeout, std::function<void(TrayProbeResult)> done) {
  // The copies of finish share one callback, and the exchange empties it, so done runs at most
  // once.
  auto once = std::make_shared<std::function<void(TrayProbeResult)>>(std::move(done));
  auto finish = [once](TrayProbeResult r) {
    if (auto fn = std::exchange(*once, nullptr)) fn(r);
  };
  QDBusConnection bus = QDBusConnection::sessionBus();
  if (!bus.isConnected()) {
    // Deferred to the event loop, so done is not called before ProbeTray returns on this path
    // either.
    QTimer::singleShot(0, [finish] { finish(TrayProbeResult::kNoWatcher); });
    return;
  }
  // The bus itself always answers: who holds the watcher's name?
  QDBusMessage owner = QDBusMessage::createMethodCall("org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                      "org.freedesktop.DBus", "NameHasOwner");
  owner << QString(kWatcher);
  auto* w1 = new QDBusPendingCallWatcher(bus.asyncCall(owner, static_cast<int>(timeout.count())));
  QObject::connect(
      w1, &QDBusPendingCallWatcher::finished, w1, [w1, bus, timeout, finish](QDBusPendingCallWatcher*) mutable {
        // The watcher is still emitting its signal here, so it must not be deleted at once.
        w1->deleteLater();
        QDBusPendingReply<bool> has = *w1;
        if (has.isError() || !has.value()) {
          finish(TrayProbeResult::kNoWatcher);
          return;
        }
        // Unlike the first call, this one has to be answered by the process that holds the name,
        // so a hung one shows up as a timeout.
        QDBusMessage get = QDBusMessage::createMethodCall(kWatcher, "/StatusNotifierWatcher",
                                                          "org.freedesktop.DBus.Properties", "Get");
        get << QString(kWatcher) << QString("IsStatusNotifierHostRegistered");
        auto* w2 = new QDBusPendingCallWatcher(bus.asyncCall(get, static_cast<int>(timeout.count())));
        QObject::connect(w2, &QDBusPendingCallWatcher::finished, w2, [w2, finish](QDBusPendingCallWatcher*) {
          w2->deleteLater();
          const QDBusError err = w2->error();
          // The property's value does not matter. Even an error reply, such as an unknown
          // property, proves that the process responds; only a timeout or no reply counts as
          // silent.
          finish(err.type() == QDBusError::Timeout || err.type() == QDBusError::NoReply ? TrayProbeResult::kSilent
                                                                                        : TrayProbeResult::kAnswered);
        });
      });
}

}  // namespace vn::app
