// Signing in and out, the session key, and `bw`'s data file kept sealed between runs.
#include <string>

#include "base/crypto/secret.h"
#include "base/json/json.h"
#include "pw/connector/bitwarden/connector.h"

namespace vn::pw::bitwarden {

namespace {

// Only `raw`, the session key, is read from the answer of `bw unlock`.
struct UnlockRecord {
  std::string raw;
  static constexpr auto kJsonFields = std::make_tuple(json::Field("raw", &UnlockRecord::raw));
};

}  // namespace

// A store that can't be read, a missing key and an empty key all end as model::ErrLocked, so
// callers meet one condition: the vault has to be unlocked first.
Result<std::string> Connector::Session() {
  auto s = secrets_->Get(cfg_.id, kSessionSecret);
  if (s && !s->empty()) return std::move(*s);
  return Unexpected(Errorf("bitwarden: no session: %w", model::ErrLocked));
}

// Unlike Session, a missing key is no error here: `bw status` then runs with an empty one. Login
// and Unlock depend on that, since they ask for the state before a session exists.
Result<std::string> Connector::State(const Context& ctx) {
  auto session = secrets_->Get(cfg_.id, kSessionSecret);
  std::string key = session ? std::move(*session) : std::string();
  auto data = Run(ctx, "status", {"status"}, {}, std::nullopt, key);
  // Wiped before the result is looked at, so the failure path leaves no copy of the key either.
  crypto::Wipe(key);
  if (!data) return Unexpected(data.error());
  std::string status = StatusOf(*data);
  if (status.empty()) return Unexpected(Errorf("bitwarden status: unexpected output"));
  return status;
}

Error Connector::Login(const Context& ctx, std::string_view client_id, std::string_view client_secret) {
  if (client_id.empty() || client_secret.empty()) return Errorf("bitwarden: API client ID and secret are required");
  std::lock_guard lock(mu_);
  return LoginLocked(ctx, client_id, client_secret);
}

// The caller holds mu_; Login and Unlock both come through here. The API key is stored last, so a
// pair that `bw` refuses never replaces the stored one.
Error Connector::LoginLocked(const Context& ctx, std::string_view client_id, std::string_view client_secret) {
  VN_TRY(std::string state, State(ctx));
  // "locked" and "unlocked" both mean an account is signed in. It has to go first, because `bw`
  // won't change its server while signed in.
  if (state != "unauthenticated") {
    VN_CHECK(ErrorOf(Run(ctx, "logout", {"logout"})));
  }
  IgnoreError(secrets_->Delete(cfg_.id, kSessionSecret), "a session that can't be deleted is replaced on unlock");
  ResetLocked();
  if (!cfg_.bw_server.empty()) {
    VN_CHECK(ErrorOf(Run(ctx, "config server", {"config", "server", cfg_.bw_server})));
  }
  // Passed as environment variables, which keeps the secret out of the child's argument list.
  std::vector<std::string> env = {"BW_CLIENTID=" + std::string(client_id),
                                  "BW_CLIENTSECRET=" + std::string(client_secret)};
  VN_CHECK(ErrorOf(Run(ctx, "login", {"login", "--apikey"}, std::move(env))));
  if (Error e = secrets_->Set(cfg_.id, kClientIDSecret, client_id)) return Errorf("bitwarden: store API key: %w", e);
  if (Error e = secrets_->Set(cfg_.id, kClientSecretSecret, client_secret))
    return Errorf("bitwarden: store API key: %w", e);
  return Error();
}

Error Connector::Unlock(const Context& ctx, std::string_view password) {
  if (password.empty()) return Errorf("bitwarden: master password is required");
  std::lock_guard lock(mu_);
  VN_TRY(std::string state, State(ctx));
  // `bw` has lost its login, but the API key may still be stored, so it signs in again without
  // asking. After Logout the stored pair is gone and the answer is ErrNotLoggedIn.
  if (state == "unauthenticated") {
    auto id = secrets_->Get(cfg_.id, kClientIDSecret);
    auto secret = secrets_->Get(cfg_.id, kClientSecretSecret);
    if (!id || !secret || id->empty() || secret->empty()) return ErrNotLoggedIn;
    // The error is held back until the secret is wiped; checking it at once would skip the wipe on
    // failure.
    Error e = LoginLocked(ctx, *id, *secret);
    crypto::Wipe(*secret);
    VN_CHECK(e);
  }
  // `--passwordenv` takes the name of a variable, so the password itself is never an argument.
  std::vector<std::string> env = {std::string(kMasterEnv) + "=" + std::string(password)};
  VN_TRY(std::string data, Run(ctx, "unlock", {"unlock", "--passwordenv", std::string(kMasterEnv)}, std::move(env)));
  auto rec = json::Decode<UnlockRecord>(data);
  crypto::Wipe(data);
  if (!rec || rec->raw.empty()) return Errorf("bitwarden unlock: no session key in output");
  Error stored = secrets_->Set(cfg_.id, kSessionSecret, rec->raw);
  crypto::Wipe(rec->raw);
  if (stored) return Errorf("bitwarden: store session: %w", stored);
  // Lists read under an earlier session are dropped, and the next listing syncs again.
  ResetLocked();
  return Error();
}

Error Connector::Lock(const Context& ctx) {
  std::lock_guard lock(mu_);
  // Read before the deletion below, because `bw lock` is still given this key.
  auto session = secrets_->Get(cfg_.id, kSessionSecret);
  std::string key = session ? std::move(*session) : std::string();
  // Locked from here on, whatever `bw lock` answers.
  IgnoreError(secrets_->Delete(cfg_.id, kSessionSecret), "gone or not, bw is told to lock next");
  ResetLocked();
  auto r = Run(ctx, "lock", {"lock"}, {}, std::nullopt, key);
  crypto::Wipe(key);
  return ErrorOf(r);
}

Error Connector::Logout(const Context& ctx) {
  std::lock_guard lock(mu_);
  for (std::string_view name : {kSessionSecret, kClientIDSecret, kClientSecretSecret})
    IgnoreError(secrets_->Delete(cfg_.id, name), "signing out goes on; what is left is overwritten at the next login");
  ResetLocked();
  Error run = ErrorOf(Run(ctx, "logout", {"logout"}));
  if (Is(run, model::ErrLocked)) run = Error();  // already signed out
  Error removed;
  // Taken while mu_ is held. Code that needs both locks must keep this order, or two threads can
  // block each other.
  std::lock_guard file_lock(file_mu_);
  // bw's tokens may lie there in plain after a failed seal: every file is zeroed first.
  if (!data_dir_.empty()) removed = RemoveTreeZeroed(fs_, data_dir_);
  // The files are removed even when `bw logout` failed, and either failure is reported.
  return Join({run, removed});
}

// Sealing runs at once, so a plain data file already lying there doesn't wait for the next run.
// With either function empty nothing is sealed and no error is returned.
Error Connector::SetAtRest(model::SealFunc seal, model::SealFunc open) {
  std::lock_guard lock(file_mu_);
  seal_ = std::move(seal);
  open_ = std::move(open);
  return SealDataLocked();
}

// Puts the plain data file back for `bw`; file_mu_ must be held. Having neither a plain nor a
// sealed file is a normal start, not an error.
Error Connector::OpenDataLocked() {
  if (!seal_ || !open_) return Error();
  // The plain file wins over ".enc": after a failed seal it can hold newer tokens, which opening
  // the old copy would overwrite.
  if (fs_.Lstat(DataFile())) return Error();  // a plain file left behind: used, then sealed
  auto sealed = fs_.ReadFile(DataFile() + ".enc", kMaxDataFile);
  if (!sealed) return IsNotExist(sealed.error()) ? Error() : sealed.error();
  auto plain = open_(*sealed, Purpose());
  if (!plain) return Errorf("bitwarden: can't open the saved Bitwarden data: %w", plain.error());
  Error e = WriteFileAtomic(fs_, DataFile(), *plain, 0600, false);
  crypto::Wipe(*plain);
  return e;
}

// The sealed copy is written before the plain one is removed, so a failure between the two steps
// still leaves the data readable.
Error Connector::SealDataLocked() {
  if (!seal_ || !open_) return Error();
  auto plain = fs_.ReadFile(DataFile(), kMaxDataFile);
  if (!plain) return IsNotExist(plain.error()) ? Error() : plain.error();
  auto sealed = seal_(*plain, Purpose());
  crypto::Wipe(*plain);
  if (!sealed) return sealed.error();
  VN_CHECK(WriteFileAtomic(fs_, DataFile() + ".enc", *sealed));
  IgnoreError(RemoveZeroed(fs_, DataFile()), "sealed already; a plain copy left is sealed again after the next run");
  return Error();
}

}  // namespace vn::pw::bitwarden
