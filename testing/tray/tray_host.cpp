/*
 * Acts as a panel towards one tray item, turning blocking session bus calls into plain values.
 * Item properties are read through one shared getter that strips the variant wrapper. The menu is
 * found through the item's Menu property, told it is about to open, then fetched as a layout and
 * flattened to its top-level entries. A click repeats that whole sequence, so the id it sends
 * comes from a fresh layout. Nothing is cached between calls.
 */
#include "tray/tray_host.h"

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusVariant>
#include <QDateTime>

namespace vn::testing {

namespace {

constexpr int kTimeoutMs = 5000;
constexpr const char* kItem = "org.kde.StatusNotifierItem";
constexpr const char* kMenu = "com.canonical.dbusmenu";

// Blocks the calling thread for up to 5000 ms. An error reply and a time-out both come back as
// nullopt, so callers cannot tell them apart.
std::optional<QDBusMessage> Call(QDBusMessage m) {
  QDBusMessage r = QDBusConnection::sessionBus().call(m, QDBus::Block, kTimeoutMs);
  if (r.type() != QDBusMessage::ReplyMessage) return std::nullopt;
  return r;
}

std::optional<QVariant> Get(const QString& service, const QString& path, const QString& iface, const QString& name) {
  QDBusMessage m = QDBusMessage::createMethodCall(service, path, "org.freedesktop.DBus.Properties", "Get");
  m << iface << name;
  std::optional<QDBusMessage> r = Call(m);
  if (!r || r->arguments().isEmpty()) return std::nullopt;
  QVariant v = r->arguments().front();
  // Properties.Get wraps its result in a D-Bus variant; unwrapping here lets callers convert the
  // inner value directly.
  if (v.canConvert<QDBusVariant>()) v = v.value<QDBusVariant>().variant();
  return v;
}

// One (ia{sv}av) layout node; children are read one level deep.
TrayMenuEntry ReadEntry(const QDBusArgument& arg, std::vector<TrayMenuEntry>* children) {
  TrayMenuEntry e;
  arg.beginStructure();
  arg >> e.id;
  QVariantMap props;
  arg >> props;
  e.label = props.value("label").toString().remove('_');
  // The menu protocol leaves out properties that hold their default, so a missing enabled or
  // visible has to read as true.
  e.enabled = props.value("enabled", true).toBool();
  e.visible = props.value("visible", true).toBool();
  e.separator = props.value("type").toString() == "separator";
  e.toolTip = props.value("tooltip").toString();
  arg.beginArray();
  while (!arg.atEnd()) {
    QDBusVariant child;
    // Each child is taken from the array even when it is not wanted: extraction is what moves the
    // reader towards the end, and the loop would not finish without it.
    arg >> child;
    if (children != nullptr) {
      QDBusArgument inner = child.variant().value<QDBusArgument>();
      // Passing null here stops the collecting at one level; grandchildren are read past and
      // dropped.
      children->push_back(ReadEntry(inner, nullptr));
    }
  }
  arg.endArray();
  arg.endStructure();
  return e;
}

}  // namespace

std::optional<TrayHost> TrayHost::FromWatcherLine(const QString& line) {
  QStringList parts = line.trimmed().split(' ');
  // For example "registered :1.42 /StatusNotifierItem" gives service ":1.42" and that path; other
  // lines, such as "ready", give nullopt.
  if (parts.size() != 3 || parts[0] != "registered") return std::nullopt;
  return TrayHost(parts[1], parts[2]);
}

std::optional<QString> TrayHost::Property(const QString& name) const {
  std::optional<QVariant> v = Get(service_, path_, kItem, name);
  if (!v) return std::nullopt;
  return v->toString();
}

QString TrayHost::MenuPath() const {
  std::optional<QVariant> v = Get(service_, path_, kItem, "Menu");
  if (!v) return {};
  if (v->canConvert<QDBusObjectPath>()) return v->value<QDBusObjectPath>().path();
  // A path that arrives as a bare argument.
  QDBusObjectPath p;
  v->value<QDBusArgument>() >> p;
  return p.path();
}

std::optional<QString> TrayHost::ToolTip() const {
  std::optional<QVariant> v = Get(service_, path_, kItem, "ToolTip");
  if (!v) return std::nullopt;
  const QDBusArgument arg = v->value<QDBusArgument>();
  QString icon, title, text;
  arg.beginStructure();
  arg >> icon;
  // The icon pixmaps (width, height, bytes) are not used, but they lie between the icon name and
  // the title, so they must be read to reach the text.
  arg.beginArray();
  while (!arg.atEnd()) {
    int w = 0, h = 0;
    QByteArray bytes;
    arg.beginStructure();
    arg >> w >> h >> bytes;
    arg.endStructure();
  }
  arg.endArray();
  arg >> title >> text;
  arg.endStructure();
  return (title + " " + text).trimmed();
}

std::optional<std::vector<TrayMenuEntry>> TrayHost::OpenMenu() const {
  const QString menu = MenuPath();
  if (menu.isEmpty()) return std::nullopt;
  QDBusMessage about = QDBusMessage::createMethodCall(service_, menu, kMenu, "AboutToShow");
  about << 0;
  if (!Call(about)) return std::nullopt;
  QDBusMessage layout = QDBusMessage::createMethodCall(service_, menu, kMenu, "GetLayout");
  // Parent 0 is the root, depth -1 asks for the whole tree, and an empty name list asks for all
  // properties.
  layout << 0 << -1 << QStringList();
  std::optional<QDBusMessage> r = Call(layout);
  // The reply holds a revision number first and the layout second, hence index 1 below.
  if (!r || r->arguments().size() < 2) return std::nullopt;
  std::vector<TrayMenuEntry> entries;
  const QDBusArgument root = r->arguments().at(1).value<QDBusArgument>();
  ReadEntry(root, &entries);
  return entries;
}

bool TrayHost::Click(const QString& label) const {
  std::optional<std::vector<TrayMenuEntry>> entries = OpenMenu();
  if (!entries) return false;
  for (const TrayMenuEntry& e : *entries) {
    // When several entries share a label, the first in menu order is clicked.
    if (e.label != label) continue;
    QDBusMessage ev = QDBusMessage::createMethodCall(service_, MenuPath(), kMenu, "Event");
    ev << e.id << QString("clicked") << QVariant::fromValue(QDBusVariant(QVariant(0)))
       << static_cast<uint>(QDateTime::currentSecsSinceEpoch());
    // True means the menu answered the event, not that the entry's action has finished.
    return Call(ev).has_value();
  }
  return false;
}

}  // namespace vn::testing
