// Shared by the core-service client's tests: fixtures and the real vantrel-core.
#pragma once

#include <chrono>
#include <fstream>
#include <future>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "base/time.h"
#include "coreclient/rpc_client.h"

namespace vn::app::testing {

inline std::string CoreBinary() { return VN_CORE_BIN; }
inline std::string FakeCoreBinary() { return VN_FAKECORE_BIN; }

// The completion of one operation as a future.
template <class T>
class Future {
 public:
  Done<T> done() {
    return [p = promise_](Result<T> r) { p->set_value(std::move(r)); };
  }
  bool ReadyWithin(std::chrono::milliseconds limit) { return future_.wait_for(limit) == std::future_status::ready; }
  Result<T> get() { return future_.get(); }

 private:
  std::shared_ptr<std::promise<Result<T>>> promise_ = std::make_shared<std::promise<Result<T>>>();
  std::future<Result<T>> future_ = promise_->get_future();
};

// Starts an operation with a completion and waits for its result:
//   Result<CoreStatus> s = Await<CoreStatus>([&](auto done) { core.Status(std::move(done)); });
template <class T, class F>
Result<T> Await(F&& start) {
  Future<T> f;
  start(f.done());
  return f.get();
}

// Waits until the client has handled the end of its program (no program started last).
inline bool IdleWithin(RPCClient& c, std::chrono::milliseconds limit) {
  auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    if (c.Inspect().pid == 0) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return false;
}

// The lines of a text file.
inline std::vector<std::string> Lines(const std::string& path) {
  std::ifstream in(path);
  std::vector<std::string> out;
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

inline std::string Fixture(const std::string& name) {
  std::ifstream in(std::string(VN_TESTDATA) + "/app/coreclient/" + name, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// The fixture's first line, without its line feed.
inline std::string FixtureLine(const std::string& name) {
  std::string text = Fixture(name);
  return text.substr(0, text.find('\n'));
}

inline Time At(std::string_view rfc3339) { return ParseRFC3339(rfc3339).value(); }

}  // namespace vn::app::testing
