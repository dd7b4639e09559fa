// Addresses open with the desktop's handler (QDesktopServices: xdg-open's choice of mail
// program or browser).
#pragma once

#include "model/url_opener.h"
#include "runtime/logger.h"

namespace vn::app {

class DesktopUrlOpener final : public UrlOpener {
 public:
  explicit DesktopUrlOpener(Logger log) : log_(std::move(log)) {}
  bool Open(const std::string& url) override;

 private:
  Logger log_;
};

}  // namespace vn::app
