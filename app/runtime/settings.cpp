/*
 * Keeps user settings in one INI-backed QSettings object. Each setter stores its value and syncs
 * at once, while getters check for a missing key before converting. Flush is the call that reports
 * whether storage worked.
 */
#include "runtime/settings.h"

namespace vn::app {

AppSettings::AppSettings(const std::string& folder)
    : s_(std::make_unique<QSettings>(QString::fromStdString(folder + "/settings.ini"), QSettings::IniFormat)) {}

bool AppSettings::Bool(const char* key, bool fallback) const {
  QVariant v = s_->value(key);
  if (!v.isValid()) return fallback;
  // Only what SetBool writes counts; anything else someone typed into the file is the fallback.
  QString t = v.toString();
  // The match is exact: "True" or "1" gives the fallback.
  if (t == "true") return true;
  if (t == "false") return false;
  return fallback;
}

void AppSettings::SetBool(const char* key, bool v) {
  s_->setValue(key, v ? "true" : "false");
  s_->sync();
}

std::optional<std::string> AppSettings::Text(const char* key) const {
  QVariant v = s_->value(key);
  if (!v.isValid()) return std::nullopt;
  return v.toString().toStdString();
}

void AppSettings::SetText(const char* key, const std::string& v) {
  s_->setValue(key, QString::fromStdString(v));
  s_->sync();
}

void AppSettings::Remove(const char* key) {
  s_->remove(key);
  s_->sync();
}

// The prefix keeps window names apart from the plain keys; an unsaved window gives an empty array.
QByteArray AppSettings::Geometry(const QString& window) const { return s_->value("geometry/" + window).toByteArray(); }

void AppSettings::SetGeometry(const QString& window, const QByteArray& g) {
  s_->setValue("geometry/" + window, g);
  s_->sync();
}

bool AppSettings::Flush() {
  s_->sync();
  // QSettings keeps the first error it met, so an earlier setter's failure shows here too.
  return s_->status() == QSettings::NoError;
}

}  // namespace vn::app
