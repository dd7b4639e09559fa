// fakenotify: a notification server for tests. It takes the name org.freedesktop.Notifications
// on the session bus, answers Notify, CloseNotification, GetCapabilities and
// GetServerInformation, and records each call as one JSON line. Tests read and steer it through
// a second object on the same name:
//
//   /control  test.FakeNotifications.Calls() -> as          the recorded calls, in order
//             test.FakeNotifications.Open() -> au            the ids of open notifications
//             test.FakeNotifications.CloseFromServer(u id)   closes one as if the user did
//
// Flags: --caps a,b,c   the capabilities it lists (default "body")
//        --silent       never answers the notification interface (the control object answers)
//        --refuse       answers GetCapabilities with an error
// Prints "ready" on standard output once the name is taken; exits when the bus goes away.
#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVirtualObject>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStringList>
#include <cstdio>
#include <set>

namespace {

constexpr char kInterface[] = "org.freedesktop.Notifications";
constexpr char kPath[] = "/org/freedesktop/Notifications";
constexpr char kControlInterface[] = "test.FakeNotifications";

// One instance lives in main and both bus objects hold a reference to it, so what the notification
// side records and opens is what the control side reports and closes. The calls list only grows,
// while an id stays in the open set until Closed removes it.
struct Server {
  QStringList caps{"body"};
  bool silent = false;
  bool refuse = false;
  QStringList calls;
  std::set<uint> open;
  // Starts at 1 because a Notify call uses 0 to say that it replaces nothing, so 0 can't serve as
  // an id.
  uint next = 1;

  // The compact form puts no line breaks between fields, which keeps each call to one line.
  void Record(const QJsonObject& o) { calls << QString::fromUtf8(QJsonDocument(o).toJson(QJsonDocument::Compact)); }

  // Both ways of closing end here. Erasing comes first and decides whether a signal goes out: an
  // unknown or already closed id sends nothing, so a notification closed twice is announced once.
  // The reason is the number from the notification specification, 2 for dismissed by the user and
  // 3 for closed by a call.
  void Closed(const QDBusConnection& bus, uint id, uint reason) {
    if (open.erase(id) == 0) return;
    QDBusMessage sig = QDBusMessage::createSignal(kPath, kInterface, "NotificationClosed");
    sig << id << reason;
    bus.send(sig);
  }
};

class Notifications final : public QDBusVirtualObject {
 public:
  explicit Notifications(Server& s) : s_(s) {}

  // Serves introspection only. Calls are matched by hand in handleMessage, so a method added there
  // has to be described here as well.
  QString introspect(const QString&) const override {
    return "<interface name=\"org.freedesktop.Notifications\">"
           "<method name=\"GetCapabilities\"><arg type=\"as\" direction=\"out\"/></method>"
           "<method name=\"Notify\"><arg type=\"s\" direction=\"in\"/><arg type=\"u\" direction=\"in\"/>"
           "<arg type=\"s\" direction=\"in\"/><arg type=\"s\" direction=\"in\"/><arg type=\"s\" direction=\"in\"/>"
           "<arg type=\"as\" direction=\"in\"/><arg type=\"a{sv}\" direction=\"in\"/>"
           "<arg type=\"i\" direction=\"in\"/><arg type=\"u\" direction=\"out\"/></method>"
           "<method name=\"CloseNotification\"><arg type=\"u\" direction=\"in\"/></method>"
           "<method name=\"GetServerInformation\"><arg type=\"s\" direction=\"out\"/>"
           "<arg type=\"s\" direction=\"out\"/><arg type=\"s\" direction=\"out\"/>"
           "<arg type=\"s\" direction=\"out\"/></method>"
           "<signal name=\"NotificationClosed\"><arg type=\"u\"/><arg type=\"u\"/></signal>"
           "</interface>";
  }

  // Returning false lets Qt answer with its own error for an unknown call; returning true means
  // the message is dealt with, even when no reply was sent. Silent mode relies on this: it records
  // the call and returns true, which leaves the caller waiting until its own timeout.
  bool handleMessage(const QDBusMessage& m, const QDBusConnection& bus) override {
    // D-Bus lets a caller leave the interface out, so an empty one is accepted and the member name
    // alone decides.
    if (m.interface() != kInterface && !m.interface().isEmpty()) return false;
    const QVariantList a = m.arguments();
    const QString member = m.member();
    QJsonObject rec{{"method", member}};
    if (member == "Notify" && a.size() == 8) {
      uint replaces = a[1].toUInt();
      rec["app"] = a[0].toString();
      rec["replaces"] = static_cast<qint64>(replaces);
      rec["summary"] = a[3].toString();
      rec["body"] = a[4].toString();
      s_.Record(rec);
      if (s_.silent) return true;
      // An id is reused only while that notification is still open. Two calls with replaces 0 get
      // 1 and 2; a call replacing 1 gets 1 again, but once 1 is closed the same call gets 3.
      uint id = replaces != 0 && s_.open.contains(replaces) ? replaces : s_.next++;
      s_.open.insert(id);
      bus.send(m.createReply(QVariant::fromValue(id)));
      return true;
    }
    if (member == "CloseNotification" && a.size() == 1) {
      rec["id"] = static_cast<qint64>(a[0].toUInt());
      s_.Record(rec);
      if (s_.silent) return true;
      // The signal is sent before the reply, and the reply goes out even if the id wasn't open.
      s_.Closed(bus, a[0].toUInt(), 3);
      bus.send(m.createReply());
      return true;
    }
    if (member == "GetCapabilities") {
      s_.Record(rec);
      if (s_.silent) return true;
      if (s_.refuse) {
        bus.send(m.createErrorReply("org.freedesktop.DBus.Error.AccessDenied", "notifications are off"));
      } else {
        // Wrapped in a QVariant the list travels as one argument of type "as"; the QVariantList in
        // GetServerInformation spreads into four separate strings.
        bus.send(m.createReply(QVariant(s_.caps)));
      }
      return true;
    }
    if (member == "GetServerInformation") {
      s_.Record(rec);
      if (s_.silent) return true;
      bus.send(m.createReply(QVariantList{"fakenotify", "test", "1", "1.2"}));
      return true;
    }
    return false;
  }

 private:
  Server& s_;
};

class Control final : public QDBusVirtualObject {
 public:
  explicit Control(Server& s) : s_(s) {}

  QString introspect(const QString&) const override {
    return "<interface name=\"test.FakeNotifications\">"
           "<method name=\"Calls\"><arg type=\"as\" direction=\"out\"/></method>"
           "<method name=\"Open\"><arg type=\"au\" direction=\"out\"/></method>"
           "<method name=\"CloseFromServer\"><arg type=\"u\" direction=\"in\"/></method>"
           "</interface>";
  }

  // Doesn't look at the silent or refuse flags, so a test can still read the calls of a server
  // that answers nothing else.
  bool handleMessage(const QDBusMessage& m, const QDBusConnection& bus) override {
    if (m.interface() != kControlInterface && !m.interface().isEmpty()) return false;
    if (m.member() == "Calls") {
      bus.send(m.createReply(QVariant(s_.calls)));
      return true;
    }
    if (m.member() == "Open") {
      // Copied out of a std::set, so the ids come in ascending order, not in the order of the last
      // update.
      QList<uint> ids(s_.open.begin(), s_.open.end());
      bus.send(m.createReply(QVariant::fromValue(ids)));
      return true;
    }
    if (m.member() == "CloseFromServer" && m.arguments().size() == 1) {
      s_.Closed(bus, m.arguments()[0].toUInt(), 2);
      bus.send(m.createReply());
      return true;
    }
    return false;
  }

 private:
  Server& s_;
};

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  Server server;
  const QStringList args = QCoreApplication::arguments();
  for (qsizetype i = 1; i < args.size(); ++i) {
    // A "--caps" with no value after it falls through to the unknown argument branch and exits
    // with 2. An empty value gives an empty list, since empty parts are skipped.
    if (args[i] == "--caps" && i + 1 < args.size()) {
      server.caps = args[++i].split(',', Qt::SkipEmptyParts);
    } else if (args[i] == "--silent") {
      server.silent = true;
    } else if (args[i] == "--refuse") {
      server.refuse = true;
    } else {
      std::fprintf(stderr, "fakenotify: unknown argument %s\n", args[i].toLocal8Bit().constData());
      return 2;
    }
  }
  QDBusConnection bus = QDBusConnection::sessionBus();
  if (!bus.isConnected()) {
    std::fprintf(stderr, "fakenotify: no session bus\n");
    return 1;
  }
  Notifications notifications(server);
  Control control(server);
  // The name is taken last, so a client that waits for it to appear finds both objects already in
  // place.
  if (!bus.registerVirtualObject(kPath, &notifications) || !bus.registerVirtualObject("/control", &control) ||
      !bus.registerService(kInterface)) {
    std::fprintf(stderr, "fakenotify: can't take the name: %s\n", bus.lastError().message().toLocal8Bit().constData());
    return 1;
  }
  std::printf("ready\n");
  // Standard output is fully buffered when it is a pipe, so without the flush a waiting test
  // wouldn't see the word.
  std::fflush(stdout);
  return app.exec();
}
