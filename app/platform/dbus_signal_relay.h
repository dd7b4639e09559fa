// Hands the signals QtDBus delivers to a function. QtDBus connects bus signals to slots only,
// so this one small class goes through moc; everything else connects lambdas.
#pragma once

#include <QDBusMessage>
#include <QObject>
#include <functional>
#include <utility>

namespace vn::app {

class DBusSignalRelay final : public QObject {
  Q_OBJECT
 public:
  explicit DBusSignalRelay(std::function<void(const QDBusMessage&)> fn) : fn_(std::move(fn)) {}

 public Q_SLOTS:
  void Deliver(const QDBusMessage& message) {
    if (fn_) fn_(message);
  }

 private:
  std::function<void(const QDBusMessage&)> fn_;
};

}  // namespace vn::app
