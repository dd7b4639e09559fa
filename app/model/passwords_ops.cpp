// The operations on password-manager accounts, the Connect server and the import folder. Each
// sends its request and, only once it succeeded, brings the model up to date: the status, the
// account's vault list, the dates credentials changed, and (for an unlock) the rules waiting
// for it. Secrets are handed to the link in SecretText; whatever is not sent is wiped when the
// operation's frame goes.
#include "model/passwords_model.h"

namespace vn::app {

// Changes an account, then lists its vaults anew. The order matters: ReloadContainers reads the
// account's status from the model and returns without listing unless it is "ok", so Refresh has to
// bring in the status that follows the change first. A failed request returns before anything in
// the model is touched.
Async<Error> PasswordsModel::UpdateConnector(ConnectorConfig config) {
  // Copied first because the lambda moves config into the service, after which config.id can no
  // longer be relied on.
  const std::string id = config.id;
  auto call = Call<OKResponse>(
      [&config](PasswordsService& s, Done<OKResponse> done) { s.UpdateConnector(std::move(config), std::move(done)); });
  Result<OKResponse> r = co_await call;
  if (!r) co_return r.error();
  NoteCredentialsChanged(id);
  // The old list was read with the previous settings, so it goes before the reload. If the reload
  // lists nothing, ContainerName falls back on known_container_names, which stays.
  containers.Change([&id](auto& all) { return all.erase(id) > 0; });
  auto refresh = Refresh(Priority::kUser, false);
  co_await refresh;
  auto reload = ReloadContainers(id, true, Priority::kUser);
  co_await reload;
  co_return Error();
}

// Unlocks one account and then starts a sync without waiting for it. The caller gets its answer
// once the status and the vault list have been read.
Async<Error> PasswordsModel::Unlock(std::string id, std::optional<SecretText> password) {
  const std::string name = label(id);
  Log("Unlocking " + name + "\u2026", AppEvent::Kind::kProgress);
  // The lambda holds references to the id, password and name in this coroutine's frame. They stay
  // valid because the call is awaited before the frame ends.
  auto call = Call<OKResponse>([&id, &password, &name](PasswordsService& s, Done<OKResponse> done) {
    s.Unlock(id, std::move(password), name, std::move(done));
  });
  Result<OKResponse> r = co_await call;
  // A superseded request leaves no failure line in the log, but the caller still gets the error.
  if (!r) {
    if (!Is(r.error(), ErrSuperseded))
      Log("Couldn't unlock " + name + ": " + Friendly(r.error()), AppEvent::Kind::kFailure);
    co_return r.error();
  }
  Log(name + " unlocked.", AppEvent::Kind::kSuccess);
  // A later run that waits for an unlock again tells the user again, whichever rule it is.
  std::erase_if(notified_, [](const std::string& n) { return n.starts_with("unlock-"); });
  // Clears the waiting outcome of every rule, not just those using this account, since an outcome
  // is matched by kind alone.
  outcomes.Change([](auto& all) {
    return std::erase_if(all, [](const auto& e) { return e.second.kind == RuleOutcome::Kind::kNeedsUnlock; }) > 0;
  });
  auto refresh = Refresh(Priority::kUser, false);
  co_await refresh;
  auto reload = ReloadContainers(id, true, Priority::kUser);
  co_await reload;
  // Spawned rather than awaited, so a long sync does not hold up the answer to the unlock. It
  // comes after the refresh and reload so that both are done when it starts.
  Spawn(*exec_, SyncAll(true));
  co_return Error();
}

// Locks the account and rereads the status. The cached vault list is not erased here, so vault
// names can still be shown from it.
Async<Error> PasswordsModel::Lock(std::string id) {
  const std::string name = label(id);
  auto call =
      Call<OKResponse>([&id, &name](PasswordsService& s, Done<OKResponse> done) { s.Lock(id, name, std::move(done)); });
  Result<OKResponse> r = co_await call;
  if (!r) co_return r.error();
  auto refresh = Refresh(Priority::kUser, false);
  co_await refresh;
  co_return Error();
}

// Takes no secret of its own: AddConnector stores the secrets through SetSecrets before it calls
// this. The vault list is read only after Refresh, because ReloadContainers needs the account to
// be "ok" in the model.
Async<Error> PasswordsModel::BwLogin(std::string id) {
  const std::string name = label(id);
  auto call = Call<OKResponse>(
      [&id, &name](PasswordsService& s, Done<OKResponse> done) { s.BwLogin(id, name, std::move(done)); });
  Result<OKResponse> r = co_await call;
  if (!r) co_return r.error();
  auto refresh = Refresh(Priority::kUser, false);
  co_await refresh;
  auto reload = ReloadContainers(id, true, Priority::kUser);
  co_await reload;
  co_return Error();
}

// Sends one request per secret and stops at the first failure. With a, b and c where b fails, a
// stays stored, c is not sent and the closing Refresh is skipped. An empty map sends no secret but
// still refreshes and succeeds.
Async<Error> PasswordsModel::SetSecrets(std::string id, std::map<std::string, SecretText> secrets) {
  // The map keeps its names in order; an empty value is not a secret to store.
  for (auto& [name, value] : secrets) {
    if (value.empty()) continue;
    auto call = Call<OKResponse>([&id, &name, &value](PasswordsService& s, Done<OKResponse> done) {
      s.SetSecret(id, name, std::move(value), std::move(done));
    });
    Result<OKResponse> r = co_await call;
    if (!r) co_return r.error();
    // Noted inside the loop so that a secret already stored counts as a change even when a later
    // one fails.
    NoteCredentialsChanged(id);
  }
  auto refresh = Refresh(Priority::kUser, false);
  co_await refresh;
  co_return Error();
}

// Drops the account's vault list only after the service has removed the account. The names in
// known_container_names are left, so a rule that still points at one of its vaults can show a name
// instead of an id.
Async<Error> PasswordsModel::RemoveConnector(std::string id) {
  auto call =
      Call<OKResponse>([&id](PasswordsService& s, Done<OKResponse> done) { s.RemoveConnector(id, std::move(done)); });
  Result<OKResponse> r = co_await call;
  if (!r) co_return r.error();
  containers.Change([&id](auto& all) { return all.erase(id) > 0; });
  auto refresh = Refresh(Priority::kUser, false);
  co_await refresh;
  co_return Error();
}

// Only sends the request and reports its result. The model is not refreshed, and adding an account
// for the database is a separate step, KeepassAdd.
Async<Error> PasswordsModel::KeepassCreate(std::string path, SecretText password, std::optional<std::string> key_file) {
  auto call = Call<OKResponse>([&path, &password, &key_file](PasswordsService& s, Done<OKResponse> done) {
    s.KeepassCreate(path, std::move(password), std::move(key_file), std::move(done));
  });
  Result<OKResponse> r = co_await call;
  if (!r) co_return r.error();
  co_return Error();
}

// Adds the account, stores its secrets, then signs in if it is a "bitwarden" account that came
// with secrets. An error can therefore come from any of the three steps and does not mean that the
// account is missing.
Async<Error> PasswordsModel::AddConnector(ConnectorConfig config, std::map<std::string, SecretText> secrets) {
  const std::string id = config.id;
  // Worked out before config and secrets are moved away below.
  const bool sign_in = config.kind == "bitwarden" && !secrets.empty();
  auto call = Call<OKResponse>(
      [&config](PasswordsService& s, Done<OKResponse> done) { s.AddConnector(std::move(config), std::move(done)); });
  Result<OKResponse> r = co_await call;
  if (!r) co_return r.error();
  auto refresh = Refresh(Priority::kUser, false);
  co_await refresh;
  // The account stays added when a later step fails.
  auto store = SetSecrets(id, std::move(secrets));
  Error stored = co_await store;
  if (stored) co_return stored;
  if (!sign_in) co_return Error();
  auto login = BwLogin(id);
  Error err = co_await login;
  co_return err;
}

// Sends the settings and the password in a single request, so there is no state in which the
// account exists while its password is still to be stored, as there is in AddConnector.
Async<Error> PasswordsModel::KeepassAdd(ConnectorConfig config, SecretText password) {
  const std::string id = config.id;
  auto call = Call<OKResponse>([&config, &password](PasswordsService& s, Done<OKResponse> done) {
    s.KeepassAdd(std::move(config), std::move(password), std::move(done));
  });
  Result<OKResponse> r = co_await call;
  if (!r) co_return r.error();
  NoteCredentialsChanged(id);
  auto refresh = Refresh(Priority::kUser, false);
  co_await refresh;
  auto reload = ReloadContainers(id, true, Priority::kUser);
  co_await reload;
  co_return Error();
}

// Like the other Connect operations here, this leaves the model's status alone;
// ConnectServerStatus asks for the server's state.
Async<Error> PasswordsModel::ConnectInstallCredentials(SecretText content) {
  auto call = Call<OKResponse>([&content](PasswordsService& s, Done<OKResponse> done) {
    s.ConnectInstallCredentials(std::move(content), std::move(done));
  });
  Result<OKResponse> r = co_await call;
  co_return r ? Error() : r.error();
}

Async<Error> PasswordsModel::ConnectInstallCredentialsFile(std::string path) {
  auto call = Call<OKResponse>(
      [&path](PasswordsService& s, Done<OKResponse> done) { s.ConnectInstallCredentialsFile(path, std::move(done)); });
  Result<OKResponse> r = co_await call;
  co_return r ? Error() : r.error();
}

Async<Error> PasswordsModel::ConnectStart() {
  auto call = Call<OKResponse>([](PasswordsService& s, Done<OKResponse> done) { s.ConnectStart(std::move(done)); });
  Result<OKResponse> r = co_await call;
  co_return r ? Error() : r.error();
}

Async<Error> PasswordsModel::ConnectStop() {
  auto call = Call<OKResponse>([](PasswordsService& s, Done<OKResponse> done) { s.ConnectStop(std::move(done)); });
  Result<OKResponse> r = co_await call;
  co_return r ? Error() : r.error();
}

// Hands the answer straight to the caller and keeps no copy in the model, so each call sends a new
// request.
Async<Result<ConnectStatus>> PasswordsModel::ConnectServerStatus(std::optional<std::string> id, Priority priority) {
  auto call = Call<ConnectStatus>([&id, priority](PasswordsService& s, Done<ConnectStatus> done) {
    s.ConnectServerStatus(std::move(id), priority, std::move(done));
  });
  Result<ConnectStatus> r = co_await call;
  co_return r;
}

// The service's answer is used only to tell success from failure; the model picks up the new
// folder setting through Refresh.
Async<Error> PasswordsModel::SetImportFolder(std::string path) {
  auto call = Call<SetImportFolderResult>(
      [&path](PasswordsService& s, Done<SetImportFolderResult> done) { s.SetImportFolder(path, std::move(done)); });
  Result<SetImportFolderResult> r = co_await call;
  if (!r) co_return r.error();
  auto refresh = Refresh(Priority::kUser, false);
  co_await refresh;
  co_return Error();
}

// On failure the error is returned without a refresh. Whether the file is deleted is left to the
// service, which receives delete_file unchanged.
Async<Result<ImportEvent>> PasswordsModel::ImportFile(std::string path, bool delete_file) {
  auto call = Call<ImportEvent>([&path, delete_file](PasswordsService& s, Done<ImportEvent> done) {
    s.ImportFile(path, delete_file, std::move(done));
  });
  Result<ImportEvent> r = co_await call;
  if (!r) co_return r;
  ImportEvent event = std::move(*r);
  auto refresh = Refresh(Priority::kUser, false);
  co_await refresh;
  co_return event;
}

}  // namespace vn::app
