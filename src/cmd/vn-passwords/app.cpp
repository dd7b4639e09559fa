/*
 * Sets up the service and runs its background work. NewApp builds the App, gives it secrets, a
 * store and a configuration, and in demo mode fills a temporary folder with a key and demo
 * accounts. ClaimFolder is a separate step that needs the store in place; it locks the folder and
 * clears leftovers. Go starts threads that share one cancellable context, and StopBackground, also
 * run by the destructor, cancels that context and joins them.
 */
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

// The sink and its mutex live in one shared object, so whoever holds that object writes under the
// same lock.
Log::Log(Sink sink) : s_(std::make_shared<Shared>()) { s_->sink = std::move(sink); }

void Log::Line(std::string_view message) const {
  std::string line = "vn-passwords: ";
  line += message;
  line += '\n';
  std::lock_guard lock(s_->mu);
  // The finished line goes out in a single call under the lock, so lines from different threads
  // don't mix.
  s_->sink(line);
}

// ---- App

App::App(bool demo, Log log, const AppOptions& opts)
    : demo(demo),
      log(std::move(log)),
      fs(opts.fs ? *opts.fs : RealFS()),
      clock(opts.clock ? *opts.clock : SystemClock()),
      mono(opts.mono ? *opts.mono : SteadyClock()),
      settings(*this),
      connectors(*this),
      runs(*this),
      vault(*this),
      imports(*this),
      connect(*this, opts.connect) {}

// The threads are joined before the members are destroyed, as tasks may still be using them.
App::~App() { StopBackground(); }

void App::Go(std::function<void(const Context& ctx)> fn) {
  std::vector<Task> ended;
  {
    std::lock_guard lock(tasks_mu_);
    // Made on first use, and again on the first Go after StopBackground has reset it.
    if (!tasks_ctx_) tasks_ctx_.emplace(WithCancel(bg));
    // Running tasks move to the front and keep points at the first ended one. With running, ended,
    // running, keep is at index 2 and one task is taken out.
    auto keep = std::partition(tasks_.begin(), tasks_.end(), [](const Task& t) { return !t.ended->load(); });
    std::move(keep, tasks_.end(), std::back_inserter(ended));
    tasks_.erase(keep, tasks_.end());
    auto flag = std::make_shared<std::atomic<bool>>(false);
    // The thread holds its own copy of the context, so resetting tasks_ctx_ doesn't take it away
    // from a running task.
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
    // The list is swapped out so that joining happens without the lock; a task that calls Go while
    // finishing would otherwise block forever. A background task must not call StopBackground
    // itself, since it would join its own thread.
    tasks.swap(tasks_);
  }
  for (Task& t : tasks) t.thread.join();
}

size_t App::BackgroundThreads() {
  std::lock_guard lock(tasks_mu_);
  // Includes tasks that have ended but haven't yet been collected by a later Go.
  return tasks_.size();
}

Error App::ClaimFolder() {
  if (folder_lock_.held()) return Error();
  const std::string dir = settings.store()->Dir();
  VN_CHECK(fs.MkdirAll(dir, 0700));
  VN_TRY(folder_lock_, LockDir(dir));
  // A run killed in the middle of a save may have left its temporary (a sealed file, or bw's
  // data in plain); nothing else writes here now that the lock is ours.
  StaleCleanup stale = RemoveStaleTemporaries(fs, dir);
  if (stale.removed > 0) log.Printf("removed %d temporary files left by an interrupted run", stale.removed);
  // A failed clean-up is just logged; the folder still counts as claimed.
  if (stale.err) log.Printf("removing temporary files left by an interrupted run: %s", stale.err.Message());
  return Error();
}

bool NeedsUnlock(const Error& err) { return Is(err, model::ErrLocked) || Is(err, model::ErrNeedsUser); }

// ---- NewApp

namespace {

// Removes a folder with everything in it, never following a symbolic link inside it.
void RemoveTree(FileSystem& fs, const std::string& path) {
  // Lstat describes a link itself, so a link to a folder is removed as an entry and its target is
  // left alone.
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
    // mkdtemp has replaced the X's in tmpl, so this is the folder's real name.
    folder = tmpl;
    FileSystem* fs = &app->fs;
    // The pointer leads into the App, which stays at the same address when the unique_ptr is
    // moved. Cleanup must therefore run before the App is destroyed.
    r.cleanup = [fs, folder] { RemoveTree(*fs, folder); };
    app->settings.SetSecrets(std::make_shared<model::MemSecrets>());
  } else {
    app->settings.SetSecrets(std::make_shared<FileSecrets>());
    if (folder.empty()) {
      VN_TRY(folder, store::DefaultDir());
    }
  }
  // Failures from here on go through this, so that the demo folder is removed; outside demo mode
  // the cleanup does nothing.
  auto fail = [&r](Error err) {
    r.cleanup();
    return Unexpected(std::move(err));
  };
  auto st = store::Store::Open(folder, std::nullopt, app->fs);
  if (!st) return fail(st.error());
  app->settings.SetStore(std::move(*st));
  if (demo) {
    // Demo mode never waits for the application's key.
    auto key = store::NewKey();
    if (!key) return fail(key.error());
    Error err = app->settings.UseKey(*key);
    // Wiped before err is looked at, so the key is cleared on failure too.
    crypto::Wipe(*key);
    if (err) return fail(err);
    // Its own vault is open and enabled from the start; every sync fails at once.
    app->vault.Adopt(DemoVault(app->settings.store(), app->clock));
  }
  // Without a key only a plain config.json of an older version can be read.
  auto cfg = app->settings.store()->LoadConfig();
  if (!cfg) return fail(cfg.error());
  app->settings.ReplaceConfig(std::move(cfg->connectors), std::move(cfg->rules), cfg->poll_seconds);
  if (demo && app->settings.config().connectors.empty()) {
    model::Config d = DemoConfig();
    if (const char* v = std::getenv(kDemoConnectEnv); v != nullptr && *v != '\0') {
      // May change d, so it comes before d is moved into WriteConfig.
      if (Error err = SetupDemoConnect(*app, v, d)) return fail(err);
    }
    if (Error err = app->settings.WriteConfig(std::move(d.connectors), std::move(d.rules), d.poll_seconds))
      return fail(err);
  }
  r.app = std::move(app);
  return r;
}

}  // namespace vn::pw::service
