// Turning passwords off on this Mac: the own vault's last changes sent, imports stopped, the
// local Connect server taken down, Bitwarden signed out, every file of the service erased, and
// the key and every state forgotten, so the service runs on as if just started on an empty
// data folder.
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "cmd/vn-passwords/app.h"
#include "cmd/vn-passwords/connect.h"
#include "cmd/vn-passwords/imports.h"
#include "cmd/vn-passwords/secrets.h"
#include "cmd/vn-passwords/values.h"
#include "cmd/vn-passwords/vault.h"
#include "pw/model/operations.h"
#include "pw/store/files.h"
#include "rpc/message.h"

namespace vn::pw::service {

namespace {

constexpr std::chrono::seconds kVaultSyncLimit{120};
constexpr std::chrono::seconds kComposeDownLimit{120};

constexpr std::string_view kVaultNotSent =
    "Vantrel Passwords has changes on this Mac that aren't on Vantrel's server yet, and they couldn't be sent just "
    "now. Check your internet connection and try again, so nothing is lost.";
constexpr std::string_view kStartDocker =
    "Vantrel set up a 1Password Connect server on this Mac. Start Docker (or OrbStack) so Vantrel can remove it, "
    "then try again.";
constexpr std::string_view kComposeDownFailed = "Removing the 1Password Connect server failed";
constexpr std::string_view kNotErased = "Some of Vantrel's password files on this Mac couldn't be removed. Try again.";

constexpr std::string_view kChangesLost =
    "Changes to Vantrel Passwords made on this Mac that hadn't reached Vantrel's server yet were removed with it.";
constexpr std::string_view kConnectLeft =
    "Vantrel couldn't remove the 1Password Connect server it set up on this Mac because Docker isn't running. Its "
    "containers are named vantrel-connect: remove them in Docker (or OrbStack) when it's running.";

Error AppError(std::string_view message, Error cause = {}) {
  return MakeError<rpc::RpcError>(rpc::kAppError, std::string(message), "", std::move(cause));
}

}  // namespace

Result<std::vector<std::string>> App::TurnOff(const Context& ctx, bool leaving) {
  const bool opened = key_ready || static_cast<bool>(key_err);
  if (!opened && !leaving)
    return Unexpected(MakeError<rpc::RpcError>(rpc::kInvalidParams, ErrNotOpened.Message(), "", ErrNotOpened));

  std::vector<std::string> warnings;
  if (opened) {
    if (Error err = VaultSynced(ctx)) {
      if (!leaving) return Unexpected(err);
      warnings.emplace_back(kChangesLost);
    }
  }

  StopImports();
  // An import under way, the sync that follows one, or a Connect start-up would otherwise go on
  // writing into the folder while (or after) it is erased. A task may start another as it ends
  // (an import's sync): waited for too.
  for (;;) {
    StopBackground();
    std::lock_guard lock(tasks_mu_);
    if (tasks_.empty()) break;
  }

  if (Error err = RemoveConnect(ctx)) {
    if (!leaving) return Unexpected(err);
    log.Line("turnOff: the Connect server wasn't taken down");
    warnings.emplace_back(kConnectLeft);
  }

  const std::vector<model::ConnectorConfig> accounts = cfg.connectors;
  for (const auto& c : accounts) {
    if (c.kind != "bitwarden") continue;
    auto conn = Connector(c.id);
    if (!conn) continue;
    auto* out = dynamic_cast<model::LogoutConnector*>(conn->get());
    if (out == nullptr) continue;
    if (Error err = out->Logout(ctx)) log.Line("turnOff: a Bitwarden logout didn't finish");
  }

  std::vector<std::string> built;
  for (const auto& [id, conn] : conns) built.push_back(id);
  for (const auto& id : built) DropConn(id);

  if (Error err = st->Erase({store::kServiceFiles.begin(), store::kServiceFiles.end()})) {
    log.Line("turnOff: some files couldn't be removed");
    return Unexpected(AppError(kNotErased, err));
  }
  // What is left is the folder's lock. The folder goes with it; "open" takes the lock again.
  if (folder_lock_.held()) {
    const std::string dir = st->Dir();
    auto left = fs.ListDir(dir);
    if (left && left->size() == 1 && (*left)[0].name == store::kLockFile && !fs.Remove(st->Path(store::kLockFile))) {
      folder_lock_.Release();
      folder_given_up_ = true;
      IgnoreError(fs.RemoveDir(dir), "only when nothing came in meanwhile");
    }
  }

  Close();
  return warnings;
}

Error App::VaultSynced(const Context& ctx) {
  if (demo || !vault || !vault->Enabled()) return Error();
  if (!vault->Info().pending) return Error();
  auto [limited, cancel] = WithTimeout(ctx, kVaultSyncLimit);
  VaultSync s = vault->Sync(limited);
  cancel();
  if (s.err || vault->Info().pending) return AppError(kVaultNotSent, s.err);
  return Error();
}

void App::StopImports() {
  if (!imports) return;
  std::lock_guard lock(imports->mu);
  if (imports->watch) {
    imports->watch->Stop();
    imports->watch.reset();
  }
}

Error App::RemoveConnect(const Context& ctx) {
  ConnectHost& host = LocalConnect();
  if (!host.Exists(kComposeFile)) return Error();
  DockerInfo d = host.Docker1(ctx);
  if (!d.found) return Error();
  if (!d.running) return AppError(kStartDocker);
  DockerRun r =
      host.Run(ctx, kComposeDownLimit, d.path,
               {"compose", "-p", std::string(kConnectProject), "-f", std::string(kComposeFile), "down", "-v"});
  if (!r.err) return Error();
  std::string message(kComposeDownFailed);
  if (std::string last = LastLine(r.output); !last.empty()) message += ": " + last;
  return AppError(message, r.err);
}

void App::Close() {
  if (auto keyless = store::Store::Open(st->Dir(), std::nullopt, fs))
    st = std::shared_ptr<store::Store>(std::move(*keyless));
  cfg = model::Config{};
  if (demo) {
    secrets = std::make_shared<model::MemSecrets>();
  } else {
    secrets = std::make_shared<FileSecrets>();
  }
  conns.clear();
  vault.reset();
  imports.reset();
  key_ready = false;
  key_err = Error();
  status_cache.clear();
  container_names.clear();
  last_write.clear();
  cx.reset();
}

Error App::ReclaimFolder() {
  if (!folder_given_up_) return Error();
  VN_CHECK(ClaimFolder());
  folder_given_up_ = false;
  return Error();
}

}  // namespace vn::pw::service
