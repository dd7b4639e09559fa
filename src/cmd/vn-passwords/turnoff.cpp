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

constexpr std::string_view kNotErased = "Some of Vantrel's password files on this Mac couldn't be removed. Try again.";

constexpr std::string_view kChangesLost =
    "Changes to Vantrel Passwords made on this Mac that hadn't reached Vantrel's server yet were removed with it.";
constexpr std::string_view kConnectLeft =
    "Vantrel couldn't remove the 1Password Connect server it set up on this Mac because Docker isn't running. Its "
    "containers are named vantrel-connect: remove them in Docker (or OrbStack) when it's running.";

}  // namespace

Result<std::vector<std::string>> App::TurnOff(const Context& ctx, bool leaving) {
  const bool opened = settings.Opened();
  if (!opened && !leaving)
    return Unexpected(MakeError<rpc::RpcError>(rpc::kInvalidParams, ErrNotOpened.Message(), "", ErrNotOpened));

  std::vector<std::string> warnings;
  if (opened) {
    if (Error err = vault.Synced(ctx)) {
      if (!leaving) return Unexpected(err);
      warnings.emplace_back(kChangesLost);
    }
  }

  imports.Stop();
  // An import under way, the sync that follows one, or a Connect start-up would otherwise go on
  // writing into the folder while (or after) it is erased. A task may start another as it ends
  // (an import's sync): waited for too.
  for (;;) {
    StopBackground();
    std::lock_guard lock(tasks_mu_);
    if (tasks_.empty()) break;
  }

  if (Error err = connect.Remove(ctx)) {
    if (!leaving) return Unexpected(err);
    log.Line("turnOff: the Connect server wasn't taken down");
    warnings.emplace_back(kConnectLeft);
  }

  const std::vector<model::ConnectorConfig> accounts = settings.config().connectors;
  for (const auto& c : accounts) {
    if (c.kind != "bitwarden") continue;
    auto conn = connectors.Get(c.id);
    if (!conn) continue;
    auto* out = dynamic_cast<model::LogoutConnector*>(conn->get());
    if (out == nullptr) continue;
    if (Error err = out->Logout(ctx)) log.Line("turnOff: a Bitwarden logout didn't finish");
  }

  connectors.DropAll();

  if (Error err = settings.store()->Erase({store::kServiceFiles.begin(), store::kServiceFiles.end()})) {
    log.Line("turnOff: some files couldn't be removed");
    return Unexpected(AppError(kNotErased, err));
  }
  // What is left is the folder's lock. The folder goes with it; "open" takes the lock again.
  if (folder_lock_.held()) {
    const std::string dir = settings.store()->Dir();
    auto left = fs.ListDir(dir);
    if (left && left->size() == 1 && (*left)[0].name == store::kLockFile &&
        !fs.Remove(settings.store()->Path(store::kLockFile))) {
      folder_lock_.Release();
      folder_given_up_ = true;
      IgnoreError(fs.RemoveDir(dir), "only when nothing came in meanwhile");
    }
  }

  Close();
  return warnings;
}

void App::Close() {
  settings.Close();
  connectors.Close();
  vault.Close();
  imports.Forget();
  connect.Close();
}

Error App::ReclaimFolder() {
  if (!folder_given_up_) return Error();
  VN_CHECK(ClaimFolder());
  folder_given_up_ = false;
  return Error();
}

}  // namespace vn::pw::service
