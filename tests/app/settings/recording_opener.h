// An opener of addresses that keeps what it was asked to open.
#pragma once

#include <string>
#include <vector>

#include "model/url_opener.h"

namespace vn::app::testing {

class RecordingOpener final : public UrlOpener {
 public:
  bool Open(const std::string& url) override {
    opened.push_back(url);
    return true;
  }
  std::vector<std::string> opened;
};

}  // namespace vn::app::testing
