// fake-tray-watcher: owns org.kde.StatusNotifierWatcher on the session bus, says a host is
// there, keeps the items that register, and prints "registered SERVICE PATH" for each (the
// line a test waits for). Runs until killed.
//
// With --silent it takes the name but never answers a call, like a hung desktop service.
#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QDBusVirtualObject>
#include <QStringList>
#include <cstdio>

namespace {

constexpr const char* kIface = "org.kde.StatusNotifierWatcher";

// Serves the watcher object by hand: each incoming message is matched on interface and member, and
// answered through the connection it came on. Registered items are only ever appended, and the
// properties are computed on request from that list and constants.
class Watcher final : public QDBusVirtualObject {
 public:
  explicit Watcher(bool silent) : silent_(silent) {}

  QString introspect(const QString&) const override {
    return R"(<interface name="org.kde.StatusNotifierWatcher">
  <method name="RegisterStatusNotifierItem"><arg name="service" type="s" direction="in"/></method>
  <method name="RegisterStatusNotifierHost"><arg name="service" type="s" direction="in"/></method>
  <property name="RegisteredStatusNotifierItems" type="as" access="read"/>
  <property name="IsStatusNotifierHostRegistered" type="b" access="read"/>
  <property name="ProtocolVersion" type="i" access="read"/>
  <signal name="StatusNotifierItemRegistered"><arg type="s"/></signal>
  <signal name="StatusNotifierHostRegistered"/>
</interface>)";
  }

  // Returning true tells QtDBus the message is dealt with, so it sends no reply of its own; false
  // hands the message back for its default error handling.
  bool handleMessage(const QDBusMessage& m, const QDBusConnection& conn) override {
    if (silent_) return true;  // swallowed: the caller waits for an answer that never comes
    const QString member = m.member();
    if (m.interface() == kIface && member == "RegisterStatusNotifierItem") {
      QString service = m.arguments().value(0).toString();
      // Used when the item registers by service name alone. Registering "org.example.App" prints
      // that name with /StatusNotifierItem, while "/x" sent from :1.9 prints ":1.9 /x".
      QString path = "/StatusNotifierItem";
      // An item may register by path, meaning its own connection.
      if (service.startsWith('/')) {
        path = service;
        service = m.service();
      }
      // Joined without a separator, since the path brings its own slash: ":1.9" and "/x" are
      // listed as ":1.9/x".
      items_ << service + path;
      std::printf("registered %s %s\n", service.toUtf8().constData(), path.toUtf8().constData());
      // Stdout into a pipe is block buffered, so without the flush a waiting test would not see
      // the line while this process keeps running.
      std::fflush(stdout);
      conn.send(m.createReply());
      QDBusMessage sig = QDBusMessage::createSignal("/StatusNotifierWatcher", kIface, "StatusNotifierItemRegistered");
      sig << service + path;
      conn.send(sig);
      return true;
    }
    // Acknowledged but not recorded, because the host property is true from the start.
    if (m.interface() == kIface && member == "RegisterStatusNotifierHost") {
      conn.send(m.createReply());
      return true;
    }
    if (m.interface() == "org.freedesktop.DBus.Properties" && (member == "Get" || member == "GetAll")) {
      if (member == "Get") {
        // Argument 0 is the interface name and argument 1 the property.
        const QString name = m.arguments().value(1).toString();
        QVariant v = Property(name);
        if (!v.isValid()) {
          conn.send(m.createErrorReply(QDBusError::UnknownProperty, name));
        } else {
          // Get must return a variant on the wire, so the value is wrapped; the map for GetAll
          // carries its values as variants already.
          conn.send(m.createReply(QVariant::fromValue(QDBusVariant(v))));
        }
      } else {
        QVariantMap all;
        // These names must match the ones Property knows, or an invalid value would end up in the
        // map.
        for (const char* n : {"RegisteredStatusNotifierItems", "IsStatusNotifierHostRegistered", "ProtocolVersion"})
          all.insert(n, Property(n));
        conn.send(m.createReply(QVariant::fromValue(all)));
      }
      return true;
    }
    return false;
  }

 private:
  QVariant Property(const QString& name) const {
    if (name == "RegisteredStatusNotifierItems") return items_;
    if (name == "IsStatusNotifierHostRegistered") return true;
    if (name == "ProtocolVersion") return 0;
    // An invalid value marks an unknown name, which Get turns into an UnknownProperty error.
    return {};
  }
  bool silent_;
  QStringList items_;
};

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  const bool silent = app.arguments().contains("--silent");
  QDBusConnection bus = QDBusConnection::sessionBus();
  Watcher watcher(silent);
  // The object is registered before the name is taken, so a client that reacts to the name
  // appearing already finds the object. The bus does not own the watcher, which therefore has to
  // live until the event loop ends.
  if (!bus.registerVirtualObject("/StatusNotifierWatcher", &watcher) || !bus.registerService(kIface)) {
    std::fprintf(stderr, "fake-tray-watcher: cannot take %s: %s\n", kIface,
                 bus.lastError().message().toUtf8().constData());
    return 1;
  }
  // Printed only once the name is held, so a test can wait for it before starting an item; silent
  // mode prints it too.
  std::printf("ready\n");
  std::fflush(stdout);
  return app.exec();
}
