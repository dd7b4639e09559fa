#include "cmd/vn-passwords/app.h"

#include <stdlib.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <iterator>

#include "base/crypto/secret.h"
#include "base/temporaries.h"
#include "cmd/vn-passwords/connect.h"
#include "cmd/vn-passwords/demo.h"
#include "cmd/vn-passwords/secrets.h"
#include "cmd/vn-passwords/vault.h"
#include "pw/model/operations.h"
#include "pw/registry/registry.h"
#include "pw/store/files.h"
#include "rpc/line.h"

namespace vn::pw::service {

// ---- Log

Log::Log()
    : Log([out = rpc::FdWriter(2)](std::string_view line) {
        IgnoreError(out(line), "standard error is the last place to report to");
      }) {}

Log::Log(Sink sink) : s_(std::make_shared<Shared>()) { s_->sink = std::move(sink); }

void Log::Line(std::string_view message) const {
  std::string line = "vn-passwords: ";
  line += message;
  line += '\n';
  std::lock_guard lock(s_->mu);
  s_->sink(line);
}

// ---- App

App::App(bool demo, Log log, const AppOptions& opts)
    : demo(demo),
      log(std::move(log)),
      fs(opts.fs ? *opts.fs : RealFS()),
      clock(opts.clock ? *opts.clock : SystemClock()),
      mono(opts.mono ? *opts.mono : SteadyClock()),
      connect_settings_(opts.connect) {}

App::~App() { StopBackground(); }

void App::Go(std::function<void(const Context& ctx)> fn) {
  std::vector<Task> ended;
  {
    std::lock_guard lock(tasks_mu_);
    if (!tasks_ctx_) tasks_ctx_.emplace(WithCancel(bg));
    auto keep = std::partition(tasks_.begin(), tasks_.end(), [](const Task& t) { return !t.ended->load(); });
    std::move(keep, tasks_.end(), std::back_inserter(ended));
    tasks_.erase(keep, tasks_.end());
    auto flag = std::make_shared<std::atomic<bool>>(false);
    tasks_.push_back({std::thread([fn = std::move(fn), ctx = Context(*tasks_ctx_), flag] {
                        fn(ctx);
                        flag->store(true);
                      }),
                      flag});
  }
  // Each of these has returned from its work; joining only waits for the thread's last steps.
  for (Task& t : ended) t.thread.join();
}

void App::StopBackground() {
  std::vector<Task> tasks;
  {
    std::lock_guard lock(tasks_mu_);
    if (tasks_ctx_) tasks_ctx_->cancel();
    tasks_ctx_.reset();
    tasks.swap(tasks_);
  }
  for (Task& t : tasks) t.thread.join();
}

size_t App::BackgroundThreads() {
  std::lock_guard lock(tasks_mu_);
  return tasks_.size();
}

ConnectHost& App::LocalConnect() {
  if (!cx) {
    ConnectSettings s;
    s.dir = st->Path(store::kConnectFolder);
    const char* home = std::getenv("HOME");
    s.docker = DockerCandidates(home ? home : "");
    s.fs = &fs;
    s.clock = &clock;
    if (connect_settings_) connect_settings_(s);
    cx = std::make_shared<ConnectHost>(std::move(s));
  }
  return *cx;
}

std::string App::ConnectURLFor(std::string_view id) const {
  if (id.empty()) return "";
  for (const auto& c : cfg.connectors)
    if (c.id == id && c.kind == "1password-connect") return c.connect_url;
  return "";
}

Error App::ClaimFolder() {
  if (folder_lock_.held()) return Error();
  VN_CHECK(fs.MkdirAll(st->Dir(), 0700));
  VN_TRY(folder_lock_, LockDir(st->Dir()));
  // A run killed in the middle of a save may have left its temporary (a sealed file, or bw's
  // data in plain); nothing else writes here now that the lock is ours.
  StaleCleanup stale = RemoveStaleTemporaries(fs, st->Dir());
  if (stale.removed > 0) log.Printf("removed %d temporary files left by an interrupted run", stale.removed);
  if (stale.err) log.Printf("removing temporary files left by an interrupted run: %s", stale.err.Message());
  return Error();
}

bool NeedsUnlock(const Error& err) { return Is(err, model::ErrLocked) || Is(err, model::ErrNeedsUser); }

Result<model::ConnectorConfig> App::ConnectorConfigOf(std::string_view id) const {
  if (id == kOwnVaultID) {
    if (auto own = OwnVaultConfig()) return *own;
  }
  for (const auto& c : cfg.connectors)
    if (c.id == id) return c;
  return Unexpected(Errorf("no connector %q in config", id));
}

Result<std::shared_ptr<model::Connector>> App::Connector(std::string_view id) {
  if (auto it = conns.find(id); it != conns.end()) return it->second;
  if (id == kOwnVaultID) return OwnVaultConnector();
  VN_TRY(model::ConnectorConfig c, ConnectorConfigOf(id));
  VN_TRY(std::shared_ptr<model::Connector> conn, registry::Open(c, secrets));
  // Files of the connector's own live in the service's data folder, so turning passwords off
  // finds them whatever --dir says.
  if (auto* folder = dynamic_cast<model::DataFolderConnector*>(conn.get())) folder->SetDataFolder(st->Dir());
  if (auto* at_rest = dynamic_cast<model::AtRestConnector*>(conn.get())) {
    // Files the connector keeps at rest are sealed with the store's current key.
    auto seal = [this](ByteView data, std::string_view name) { return st->SealBytes(data, name); };
    auto open = [this](ByteView data, std::string_view name) { return st->OpenBytes(data, name); };
    if (Error err = at_rest->SetAtRest(seal, open)) log.Printf("%s: keeping files sealed: %s", c.id, err.Message());
  }
  if (auto* backed = dynamic_cast<model::BackupConnector*>(conn.get())) {
    backed->SetBackup([this, id = c.id](ByteView file) { return KeepassBackup(id, file); });
  }
  conns.emplace(c.id, conn);
  return conn;
}

std::string App::Label(std::string_view id) const {
  auto c = ConnectorConfigOf(id);
  if (c && !c->label.empty()) return c->label;
  return std::string(id);
}

Result<std::pair<std::shared_ptr<model::Connector>, std::shared_ptr<model::Connector>>> App::Endpoints(
    const model::Rule& rule) {
  VN_TRY(auto source, Connector(rule.source.connector));
  VN_TRY(auto target, Connector(rule.target.connector));
  return std::make_pair(std::move(source), std::move(target));
}

Error App::Unlock(const Context& ctx, std::string_view id, std::string_view password) {
  VN_TRY(auto conn, Connector(id));
  if (auto* u = dynamic_cast<model::UnlockConnector*>(conn.get())) return u->Unlock(ctx);
  if (auto* u = dynamic_cast<model::PasswordUnlockConnector*>(conn.get())) {
    if (password.empty()) return Errorf("connector %q needs a password to unlock", id);
    return u->Unlock(ctx, password);
  }
  return Errorf("connector %q can't be unlocked from here", id);
}

Error App::KeyHint(Error err) const {
  if (!Is(err, store::ErrNoKey) || !key_err) return err;
  return Errorf("%w: %s", err, key_err.Message());
}

// ---- NewApp

namespace {

// Removes a folder with everything in it, never following a symbolic link inside it.
void RemoveTree(FileSystem& fs, const std::string& path) {
  auto info = fs.Lstat(path);
  if (!info) return;
  if (info->type() == FileType::Directory) {
    if (auto entries = fs.ListDir(path)) {
      for (const auto& e : *entries) RemoveTree(fs, path + "/" + e.name);
    }
    IgnoreError(fs.RemoveDir(path), "what can't be removed stays in the temporary folder");
    return;
  }
  IgnoreError(fs.Remove(path), "what can't be removed stays in the temporary folder");
}

}  // namespace

Result<NewAppResult> NewApp(const std::string& dir, bool demo, Log log, const AppOptions& opts) {
  auto app = std::make_unique<App>(demo, std::move(log), opts);
  NewAppResult r;
  r.cleanup = [] {};
  std::string folder = dir;
  if (demo) {
    RegisterDemo();
    std::string tmpl = std::filesystem::temp_directory_path().string() + "/vn-passwords-demo-XXXXXX";
    if (::mkdtemp(tmpl.data()) == nullptr) return Unexpected(OSErr("mkdtemp", tmpl, errno));
    folder = tmpl;
    FileSystem* fs = &app->fs;
    r.cleanup = [fs, folder] { RemoveTree(*fs, folder); };
    app->secrets = std::make_shared<model::MemSecrets>();
  } else {
    app->secrets = std::make_shared<FileSecrets>();
    if (folder.empty()) {
      VN_TRY(folder, store::DefaultDir());
    }
  }
  auto fail = [&r](Error err) {
    r.cleanup();
    return Unexpected(std::move(err));
  };
  auto st = store::Store::Open(folder, std::nullopt, app->fs);
  if (!st) return fail(st.error());
  app->st = std::move(*st);
  if (demo) {
    // Demo mode never waits for the application's key.
    auto key = store::NewKey();
    if (!key) return fail(key.error());
    Error err = app->UseKey(*key);
    crypto::Wipe(*key);
    if (err) return fail(err);
    // Its own vault is open and enabled from the start; every sync fails at once.
    app->vault = DemoVault(app->st, app->clock);
  }
  // Without a key only a plain config.json of an older version can be read.
  auto cfg = app->st->LoadConfig();
  if (!cfg) return fail(cfg.error());
  app->ReplaceConfig(std::move(cfg->connectors), std::move(cfg->rules), cfg->poll_seconds);
  if (demo && app->cfg.connectors.empty()) {
    model::Config d = DemoConfig();
    if (const char* v = std::getenv(kDemoConnectEnv); v != nullptr && *v != '\0') {
      if (Error err = SetupDemoConnect(*app, v, d)) return fail(err);
    }
    if (Error err = app->WriteConfig(std::move(d.connectors), std::move(d.rules), d.poll_seconds)) return fail(err);
  }
  r.app = std::move(app);
  return r;
}

}  // namespace vn::pw::service
