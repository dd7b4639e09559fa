// Opening an address with the desktop's handler (the mail program for "mailto:", the browser
// for the product page). The application's opener uses QDesktopServices (app/platform); tests
// record the addresses.
#pragma once

#include <string>

namespace vn::app {

class UrlOpener {
 public:
  virtual ~UrlOpener() = default;
  // `url` is an encoded address (percent-encoding already applied). False when nothing could
  // open it; callers do not report that further.
  virtual bool Open(const std::string& url) = 0;
};

// No desktop: opens nothing, and says so in the log.
class NoUrlOpener final : public UrlOpener {
 public:
  bool Open(const std::string&) override { return false; }
};

}  // namespace vn::app
