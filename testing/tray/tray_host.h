// The host side of a tray icon on the session bus, as a desktop's panel drives it: read the
// item's tooltip, tell its menu that it is about to open, read the menu's layout, click an
// entry. Blocking calls with a time-out; for tests only.
#pragma once

#include <QString>
#include <QStringList>
#include <optional>
#include <vector>

namespace vn::testing {

struct TrayMenuEntry {
  int id = 0;
  QString label;  // with the mnemonic underscores removed
  bool enabled = true;
  bool visible = true;
  bool separator = false;
  QString toolTip;
};

class TrayHost {
 public:
  // The item registered as "SERVICE PATH" (the watcher's line).
  TrayHost(QString service, QString path) : service_(std::move(service)), path_(std::move(path)) {}
  static std::optional<TrayHost> FromWatcherLine(const QString& line);

  // The tooltip's title and text joined by a space (either may be empty).
  std::optional<QString> ToolTip() const;
  std::optional<QString> Property(const QString& name) const;
  // AboutToShow on the root menu, then its top-level entries in order.
  std::optional<std::vector<TrayMenuEntry>> OpenMenu() const;
  // Sends the "clicked" event for the entry with that label; false when there is none.
  bool Click(const QString& label) const;
  QString MenuPath() const;

 private:
  QString service_, path_;
};

}  // namespace vn::testing
