// Helpers for the tests of vantrel-passwords: the real program over its pipes with a home of its
// own, the server run in process over a real pipe pair, connector kinds backed by the test
// connector, and the request texts the tests send.
#pragma once

#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "base/bytes.h"
#include "base/context.h"
#include "base/json/json.h"
#include "client/client.h"
#include "cmd/vn-passwords/app.h"
#include "cmd/vn-passwords/rpc.h"
#include "member/device.h"
#include "pw/model/operations.h"
#include "pw/registry/registry.h"
#include "support/service_proc.h"
#include "support/temp_dir.h"
#include "support/text_file.h"
#include "testing/pw/testconn.h"

namespace vn::pw::service::testing {

// An account server address where nothing listens (the discard port): for runs that must not
// reach one.
inline const std::string kAPI = "http://127.0.0.1:9";

inline std::string PasswordsBinary() { return std::string(VN_BINDIR) + "/bin/vantrel-passwords"; }

struct TempDir : vn::testing::TempDir {
  TempDir() : vn::testing::TempDir("vnpw") {}
};

using vn::testing::ReadText;
using vn::testing::WriteText;

// The program with HOME and XDG_CONFIG_HOME inside the test's folder, so its default data
// folder is <folder>/config/Vantrel/passwords.
class PasswordsProc : public vn::testing::ServiceProc {
 public:
  PasswordsProc(const TempDir& t, std::vector<std::string> args, std::vector<std::string> env = {})
      : ServiceProc(PasswordsBinary(), std::move(args), WithHome(t, std::move(env))) {}

  static std::string DataDir(const TempDir& t) { return t / "config/Vantrel/passwords"; }

 private:
  static std::vector<std::string> WithHome(const TempDir& t, std::vector<std::string> env) {
    env.push_back("HOME=" + (t / "home"));
    env.push_back("XDG_CONFIG_HOME=" + (t / "config"));
    return env;
  }
};

// A JSON-RPC request line.
inline std::string Request(std::string_view id, std::string_view method, std::string_view params = {}) {
  std::string r = R"({"jsonrpc":"2.0","id":)" + std::string(id) + R"(,"method":")" + std::string(method) + "\"";
  if (!params.empty()) r += R"(,"params":)" + std::string(params);
  return r + "}";
}
inline std::string Notification(std::string_view method, std::string_view params = {}) {
  std::string r = R"({"jsonrpc":"2.0","method":")" + std::string(method) + "\"";
  if (!params.empty()) r += R"(,"params":)" + std::string(params);
  return r + "}";
}

inline const json::Value& At(const json::Value& v, std::string_view key) {
  static const json::Value null;
  const json::Value* f = v.Find(key, true);
  return f ? *f : null;
}
inline json::Value ParseOrNull(std::string_view text) {
  auto v = json::Parse(text);
  EXPECT_TRUE(v) << text;
  return v ? *v : json::Value();
}
// "code: message" of an error answer, or "ok".
inline std::string ErrorOf(std::string_view answer) {
  json::Value v = ParseOrNull(answer);
  const json::Value& e = At(v, "error");
  if (e.is_null()) return "ok";
  return std::string(At(e, "code").NumberText()) + ": " + At(e, "message").AsString();
}
inline std::string Compact(const json::Value& v) { return json::Encode(v).value_or("<bad>"); }
inline std::string ResultOf(std::string_view answer) { return Compact(At(ParseOrNull(answer), "result")); }

// A device identity that takes part in the given collections, as JSON text.
inline std::string DeviceJSON(std::vector<std::string> collections = {"bookmarks", "vault"}) {
  client::Device d;
  d.Account = "acct";
  auto keys = member::NewDeviceKeys(SystemRandom());
  EXPECT_TRUE(keys);
  d.Keys = std::move(*keys);
  d.Collections = std::move(collections);
  return json::Encode(d).value_or("<bad>");
}
inline std::string KeyOf(uint8_t fill, size_t n = 32) { return Base64Encode(Bytes(n, fill)); }
inline std::string OpenParams(std::string_view key, std::string_view device) {
  return R"({"device":)" + std::string(device) + R"(,"key":")" + std::string(key) + R"("})";
}

// ---- connector kinds backed by the test connector

// What every test kind offers beyond the test connector: locking, unlocking with a password,
// and files kept sealed at rest. Counts the calls the service makes.
class KindConnector : public pw::testing::TestConnector,
                      public model::LockConnector,
                      public model::PasswordUnlockConnector,
                      public model::AtRestConnector {
 public:
  using TestConnector::TestConnector;
  Error Lock(const Context&) override {
    locks++;
    return lock_err;
  }
  Error Unlock(const Context&, std::string_view password) override {
    unlocked_with = std::string(password);
    return Error();
  }
  Error SetAtRest(model::SealFunc s, model::SealFunc o) override {
    at_rest_calls++;
    seal = std::move(s);
    open = std::move(o);
    return Error();
  }
  std::atomic<int> locks{0};
  Error lock_err;
  std::string unlocked_with;
  std::atomic<int> at_rest_calls{0};
  model::SealFunc seal, open;
};

// A kind whose password manager asks the user itself; it also takes a password.
class TouchConnector : public KindConnector, public model::UnlockConnector {
 public:
  using KindConnector::KindConnector;
  using KindConnector::Unlock;
  Error Unlock(const Context&) override {
    touch_unlocks++;
    return Error();
  }
  int touch_unlocks = 0;
};

// The kinds "test" (KindConnector), "touch" (TouchConnector) and "plain" (only the test
// connector), registered once per process. Every build is recorded, newest last, and gets the
// containers "c1" ("One") and "c2" ("Two").
class Kinds {
 public:
  static Kinds& Get() {
    static Kinds* k = new Kinds();
    return *k;
  }
  // Forgets earlier builds and the build hook.
  void Reset() {
    std::lock_guard lock(mu_);
    built_.clear();
    on_build_ = nullptr;
  }
  // Builds of an account so far.
  int Builds(const std::string& id) {
    std::lock_guard lock(mu_);
    return static_cast<int>(built_[id].size());
  }
  // The account's newest object (null before its first build).
  std::shared_ptr<pw::testing::TestConnector> Last(const std::string& id) {
    std::lock_guard lock(mu_);
    auto& v = built_[id];
    return v.empty() ? nullptr : v.back();
  }
  template <class T>
  std::shared_ptr<T> LastAs(const std::string& id) {
    return std::dynamic_pointer_cast<T>(Last(id));
  }
  // Called with every new object before the service gets it.
  void OnBuild(std::function<void(pw::testing::TestConnector&)> f) {
    std::lock_guard lock(mu_);
    on_build_ = std::move(f);
  }

 private:
  Kinds() {
    Register<KindConnector>("test");
    Register<TouchConnector>("touch");
    Register<pw::testing::TestConnector>("plain");
  }
  template <class T>
  void Register(std::string kind) {
    registry::Register(kind,
                       [this, kind](const model::ConnectorConfig& cfg,
                                    std::shared_ptr<model::Secrets>) -> Result<std::shared_ptr<model::Connector>> {
                         pw::testing::TestOptions o;
                         o.id = cfg.id;
                         o.kind = kind;
                         auto c = std::make_shared<T>(o);
                         c->AddContainer("c1", "One");
                         c->AddContainer("c2", "Two");
                         std::lock_guard lock(mu_);
                         if (on_build_) on_build_(*c);
                         built_[cfg.id].push_back(c);
                         return std::shared_ptr<model::Connector>(c);
                       });
  }
  std::mutex mu_;
  std::map<std::string, std::vector<std::shared_ptr<pw::testing::TestConnector>>> built_;
  std::function<void(pw::testing::TestConnector&)> on_build_;
};

// A latch a test holds: Wait blocks until Release (or the context ends).
class Latch {
 public:
  Error Wait(const Context& ctx) {
    std::unique_lock lock(mu_);
    waiting_++;
    cv_.notify_all();
    while (!open_ && !ctx.Done()) cv_.wait_for(lock, std::chrono::milliseconds(20));
    return Error();
  }
  // Blocks until n calls wait.
  void AwaitWaiters(int n) {
    std::unique_lock lock(mu_);
    cv_.wait(lock, [&] { return waiting_ >= n; });
  }
  void Release() {
    std::lock_guard lock(mu_);
    open_ = true;
    cv_.notify_all();
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  int waiting_ = 0;
  bool open_ = false;
};

// The server run in process over a real pipe pair: requests go into one pipe, answers come out
// of the other.
class InProcess {
 public:
  static constexpr std::chrono::milliseconds kWait{60000};

  explicit InProcess(App& app, ServeOptions options = {}) : options_(std::move(options)) {
    ::signal(SIGPIPE, SIG_IGN);  // a write to a closed pipe is an error, not the end of the test
    int in[2], out[2];
    EXPECT_EQ(::pipe(in), 0);
    EXPECT_EQ(::pipe(out), 0);
    in_w_ = in[1];
    out_r_ = out[0];
    int in_r = in[0], out_w = out[1];
    thread_ = std::thread([this, &app, in_r, out_w] {
      result_ = ServeRPC(ctx_, app, rpc::FdReader(in_r), rpc::FdWriter(out_w), options_);
      ::close(in_r);
      ::close(out_w);
    });
  }
  ~InProcess() {
    CloseInput();
    if (thread_.joinable()) thread_.join();
    if (out_r_ >= 0) ::close(out_r_);
  }

  void Write(std::string_view bytes) {
    if (!TryWrite(bytes)) ADD_FAILURE() << "writing a request failed";
  }
  // Writes what it can; false once the server has closed its input (it may already have ended).
  bool TryWrite(std::string_view bytes) {
    while (!bytes.empty()) {
      ssize_t n = ::write(in_w_, bytes.data(), bytes.size());
      if (n <= 0) return false;
      bytes.remove_prefix(static_cast<size_t>(n));
    }
    return true;
  }
  void Send(std::string_view line) { Write(std::string(line) + "\n"); }
  // The next answer line; "<none>" at the end of the output, "<timeout>" after kWait.
  std::string Next() {
    auto deadline = std::chrono::steady_clock::now() + kWait;
    for (;;) {
      if (size_t nl = buf_.find('\n'); nl != std::string::npos) {
        std::string line = buf_.substr(0, nl);
        buf_.erase(0, nl + 1);
        return line;
      }
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) {
        ADD_FAILURE() << "no answer in time";
        return "<timeout>";
      }
      pollfd p{out_r_, POLLIN, 0};
      if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
      char chunk[65536];
      ssize_t n = ::read(out_r_, chunk, sizeof chunk);
      if (n <= 0) return buf_.empty() ? "<none>" : std::exchange(buf_, {});
      buf_.append(chunk, static_cast<size_t>(n));
    }
  }
  std::string Call(std::string_view line) {
    Send(line);
    return Next();
  }
  void CloseInput() {
    if (in_w_ >= 0) ::close(in_w_);
    in_w_ = -1;
  }
  // Ends the input and waits for the server to return.
  Error Finish() {
    CloseInput();
    if (thread_.joinable()) thread_.join();
    return result_;
  }
  void Cancel() { cancel_(); }

 private:
  ContextWithCancel cancelable_ = WithCancel(Context::Background());
  Context ctx_ = cancelable_;
  CancelFunc cancel_ = cancelable_.cancel;
  ServeOptions options_;
  int in_w_ = -1, out_r_ = -1;
  std::string buf_;
  std::thread thread_;
  Error result_;
};

// An App over a data folder of the test's (never demo mode), with its log lines collected.
struct TestApp {
  explicit TestApp(const std::string& dir, AppOptions opts = {}) {
    Kinds::Get();
    auto made = NewApp(dir, false, Log([this](std::string_view line) {
                         std::lock_guard lock(mu);
                         logs += line;
                       }),
                       opts);
    EXPECT_TRUE(made) << made.error().Message();
    if (made) app = std::move(made->app);
  }
  std::string Logs() {
    std::lock_guard lock(mu);
    return logs;
  }
  std::mutex mu;
  std::string logs;
  std::unique_ptr<App> app;
};

inline model::ConnectorConfig Account(std::string id, std::string kind = "test", std::string label = "") {
  model::ConnectorConfig c;
  c.id = std::move(id);
  c.kind = std::move(kind);
  c.label = std::move(label);
  return c;
}

inline model::Rule RuleOf(std::string id, std::string from, std::string to, std::string mode = "mirror") {
  model::Rule r;
  r.id = std::move(id);
  r.name = "Rule " + r.id;
  r.source = {std::move(from), "c1"};
  r.target = {std::move(to), "c2"};
  r.mode = std::move(mode);
  r.enabled = true;
  return r;
}

}  // namespace vn::pw::service::testing
