/*
 * Parses an encoded address strictly and hands it to the desktop, logging a notice when either
 * step fails.
 */
#include "platform/desktop_url_opener.h"

#include <QDesktopServices>
#include <QUrl>

namespace vn::app {

bool DesktopUrlOpener::Open(const std::string& url) {
  const QUrl u = QUrl::fromEncoded(QByteArray::fromStdString(url), QUrl::StrictMode);
  if (!u.isValid() || !QDesktopServices::openUrl(u)) {
    log_.Notice(LogCategory::kApp, "could not open {}", Private(url));
    return false;
  }
  return true;
}

}  // namespace vn::app
