// The fake `bw` (testing/fakebw) installed for one test: a folder with "bw" (a link to the fake),
// its account and script (fakebw.json) and its log of runs (fakebw.log), a data folder, a
// secret store and a seal and open pair.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "base/json/json.h"
#include "pw/connector/bitwarden/connector.h"
#include "support/temp_dir.h"
#include "support/text_file.h"

namespace vn::pw::bitwarden::testing {

// One logged run of the fake.
struct LoggedRun {
  std::vector<std::string> args;  // without "--nointeraction --response"
  std::string stdin_text;
  std::vector<std::string> env;  // the keys
  std::string path, data_dir;
  std::string Command() const {
    std::string s;
    for (const auto& a : args) s += (s.empty() ? "" : " ") + a;
    return s;
  }
  bool HasEnv(std::string_view key) const {
    for (const auto& k : env)
      if (k == key) return true;
    return false;
  }
};

// Seals by tagging the bytes with a key name and the purpose, so a file sealed under another
// key (or purpose) fails to open.
inline model::SealFunc TagSeal(std::string key) {
  return [key](ByteView data, std::string_view purpose) -> Result<Bytes> {
    std::string tag = "sealed:" + key + ":" + std::string(purpose) + ":";
    Bytes out(tag.begin(), tag.end());
    for (uint8_t b : data) out.push_back(static_cast<uint8_t>(b ^ 0x5a));
    return out;
  };
}
inline model::SealFunc TagOpen(std::string key) {
  return [key](ByteView data, std::string_view purpose) -> Result<Bytes> {
    std::string tag = "sealed:" + key + ":" + std::string(purpose) + ":";
    std::string_view s(reinterpret_cast<const char*>(data.data()), data.size());
    if (!s.starts_with(tag)) return Unexpected(Errorf("message authentication failed"));
    Bytes out;
    for (size_t i = tag.size(); i < data.size(); i++) out.push_back(static_cast<uint8_t>(data[i] ^ 0x5a));
    return out;
  };
}

class FakeBW {
 public:
  explicit FakeBW(std::string_view account_json = R"({"clientId":"user.cid","clientSecret":"csecret",
      "password":"correct horse","email":"me@example.com"})")
      : dir_("vn-fakebw", vn::testing::TempDir::MemoryBase()) {
    ::mkdir((dir_ / "bin").c_str(), 0700);
    bw_ = dir_ / "bin/bw";
    if (::symlink(VN_BINDIR "/testing/fakebw/fakebw", bw_.c_str()) != 0) std::abort();
    SetAccount(account_json);
    secrets = std::make_shared<model::MemSecrets>();
  }

  const std::string& Bw() const { return bw_; }
  std::string BinDir() const { return dir_ / "bin"; }
  std::string DataDir() const { return dir_ / "data"; }
  std::string Path(std::string_view name) const { return dir_ / name; }

  void SetAccount(std::string_view json) { vn::testing::WriteText(dir_ / "bin/fakebw.json", json); }
  json::Value Account() const { return *json::Parse(vn::testing::ReadText(dir_ / "bin/fakebw.json")); }
  // Changes one member of the account and script.
  void Set(std::string_view key, json::Value v) {
    json::Value a = Account();
    a.Set(key, std::move(v));
    SetAccount(*json::Encode(a));
  }

  std::vector<LoggedRun> Log() const {
    std::vector<LoggedRun> out;
    std::string text = vn::testing::ReadText(dir_ / "bin/fakebw.log");
    size_t start = 0;
    while (start < text.size()) {
      size_t nl = text.find('\n', start);
      auto v = json::Parse(std::string_view(text).substr(start, nl - start));
      start = nl == std::string::npos ? text.size() : nl + 1;
      if (!v) continue;
      LoggedRun r;
      for (const auto& a : v->Find("args")->items()) r.args.push_back(a.AsString());
      if (r.args.size() >= 2) r.args.resize(r.args.size() - 2);
      r.stdin_text = v->Find("stdin")->AsString();
      for (const auto& k : v->Find("env")->items()) r.env.push_back(k.AsString());
      r.path = v->Find("path")->AsString();
      r.data_dir = v->Find("dataDir")->AsString();
      out.push_back(std::move(r));
    }
    return out;
  }
  std::vector<std::string> Commands() const {
    std::vector<std::string> out;
    for (const auto& r : Log()) out.push_back(r.Command());
    return out;
  }
  void ClearLog() const { ::unlink((dir_ / "bin/fakebw.log").c_str()); }

  // A connector on this fake; the environment it builds the child's from is `environment`.
  std::shared_ptr<Connector> New(Options o = {}, model::ConnectorConfig cfg = {}) const {
    if (cfg.id.empty()) cfg.id = "bw-1";
    cfg.kind = "bitwarden";
    if (o.bw_path.empty()) o.bw_path = bw_;
    if (o.data_dir.empty()) o.data_dir = DataDir();
    if (!o.environment) o.environment = std::vector<std::string>{"PATH=/usr/bin:/bin", "HOME=" + dir_.path()};
    auto c = Connector::New(cfg, secrets, std::move(o));
    if (!c) std::abort();
    return *c;
  }

  // From now on every run says how far it has come: Await('r') returns once a run has begun
  // (its log line written), Await('a') once a run has answered; each event counts once. False
  // when none comes within the time.
  void Announce() {
    const std::string fifo = Path("announce");
    if (::mkfifo(fifo.c_str(), 0600) != 0) std::abort();
    // Read and write: the pipe never reports its end between runs.
    announce_fd_ = ::open(fifo.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    if (announce_fd_ < 0) std::abort();
    Set("announce", fifo);
  }
  bool Await(char event, std::chrono::milliseconds timeout = std::chrono::seconds(60)) {
    const auto end = std::chrono::steady_clock::now() + timeout;
    for (;;) {
      if (size_t at = announced_.find(event); at != std::string::npos) {
        announced_.erase(at, 1);
        return true;
      }
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
      if (left.count() <= 0) return false;
      pollfd p{announce_fd_, POLLIN, 0};
      if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
      char buf[64];
      ssize_t n = ::read(announce_fd_, buf, sizeof buf);
      if (n > 0) announced_.append(buf, static_cast<size_t>(n));
    }
  }
  ~FakeBW() {
    if (announce_fd_ >= 0) ::close(announce_fd_);
  }
  FakeBW(const FakeBW&) = delete;
  FakeBW& operator=(const FakeBW&) = delete;

  std::shared_ptr<model::MemSecrets> secrets;

 private:
  vn::testing::TempDir dir_;
  std::string bw_;
  int announce_fd_ = -1;
  std::string announced_;
};

}  // namespace vn::pw::bitwarden::testing
