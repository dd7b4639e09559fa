// Shared by the passwords link's tests: fixtures, programs, and completions as futures.
#pragma once

#include <chrono>
#include <fstream>
#include <future>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/time.h"
#include "coreclient/rpc_client.h"

namespace vn::app::testing {

inline std::string PasswordsBinary() { return std::string(VN_BINDIR) + "/bin/vantrel-passwords"; }
inline std::string FakePeerBinary() { return VN_FAKECORE_BIN; }

inline std::string PwFixture(const std::string& name) {
  std::ifstream in(std::string(VN_TESTDATA) + "/app/pwlink/" + name, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// The fixture's first line, without its line feed.
inline std::string PwFixtureLine(const std::string& name) {
  std::string text = PwFixture(name);
  return text.substr(0, text.find('\n'));
}

inline Time At(std::string_view rfc3339) { return ParseRFC3339(rfc3339).value(); }

// The lines of a text file.
inline std::vector<std::string> Lines(const std::string& path) {
  std::ifstream in(path);
  std::vector<std::string> out;
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

// The completion of one call as a future; get() waits (a minute at most: then it is an error)
// and may be called again.
template <class T>
class Future {
 public:
  Done<T> done() {
    return [p = promise_](Result<T> r) { p->set_value(std::move(r)); };
  }
  const Result<T>& get() {
    if (!got_) {
      if (future_.wait_for(std::chrono::minutes(1)) != std::future_status::ready) {
        got_.emplace(Unexpected(Errorf("no completion within a minute")));
      } else {
        got_.emplace(future_.get());
      }
    }
    return *got_;
  }

 private:
  std::shared_ptr<std::promise<Result<T>>> promise_ = std::make_shared<std::promise<Result<T>>>();
  std::future<Result<T>> future_ = promise_->get_future();
  std::optional<Result<T>> got_;
};

}  // namespace vn::app::testing
