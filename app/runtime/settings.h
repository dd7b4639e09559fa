// The application's user settings: an INI file "settings.ini" in the user's configuration
// folder's "Vantrel/" (never the registry-like native store, so tests and `./run app` can point
// it anywhere with XDG_CONFIG_HOME). Every assignment is written through.
#pragma once

#include <QSettings>
#include <QString>
#include <memory>
#include <optional>
#include <string>

namespace vn::app {

class AppSettings {
 public:
  // Keys of the user defaults.
  static constexpr const char* kPaused = "paused";
  static constexpr const char* kSafariTriggerPending = "safariTriggerPending";
  static constexpr const char* kPasswordsNewsSeen = "passwordsNewsSeen";
  static constexpr const char* kRelaunchWindow = "relaunchWindow";
  static constexpr const char* kBetaUpdates = "betaUpdates";
  static constexpr const char* kShowPrivateLogs = "showPrivateLogs";  // development builds only

  // The file in `folder` (the user configuration folder's "Vantrel", ConfigFolder()).
  explicit AppSettings(const std::string& folder);

  bool Bool(const char* key, bool fallback = false) const;
  void SetBool(const char* key, bool v);
  std::optional<std::string> Text(const char* key) const;
  void SetText(const char* key, const std::string& v);
  void Remove(const char* key);
  // A window's saved geometry (QWidget::saveGeometry's bytes), by the window's name.
  QByteArray Geometry(const QString& window) const;
  void SetGeometry(const QString& window, const QByteArray& g);
  // Writes pending changes to disk; false when the file could not be written.
  bool Flush();
  QString path() const { return s_->fileName(); }

 private:
  std::unique_ptr<QSettings> s_;
};

}  // namespace vn::app
