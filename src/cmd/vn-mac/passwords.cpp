// Turning the passwords collection on and off for this Mac. On: join the account again as a
// new device that also holds "vault", hand that identity to the application, and lock the old
// device out once the application has stored the new one. Off: local only.
#include <algorithm>

#include "base/crypto/secret.h"
#include "cmd/vn-mac/classify.h"
#include "cmd/vn-mac/core.h"
#include "extcore/secret.h"

namespace vn::mac {

namespace {

struct SecretParams {
  std::string Secret;
  static constexpr auto kJsonFields = std::make_tuple(json::Field("secret", &SecretParams::Secret));
};

struct FinishResult {
  bool Ok = true;
  bool Pending = false;
  static constexpr auto kJsonFields =
      std::make_tuple(json::Field("ok", &FinishResult::Ok), json::Field("pending", &FinishResult::Pending));
};

struct HeldDevice {
  // Borrowed, and dereferenced by ToJson: it must be set and stay alive until encoded.
  const Identity* Device = nullptr;
  Error ToJson(json::Writer& w) const {
    w.BeginObject();
    w.Key("device");
    w.Write(*Device);
    w.EndObject();
    return w.error();
  }
};

const char kWrongAccount[] = "Those words are for a different Vantrel account.";

}  // namespace

bool Core::HoldsVault() const {
  return device_ && std::find(device_->Collections.begin(), device_->Collections.end(), extcore::kCollectionVault) !=
                        device_->Collections.end();
}

Result<std::string> Core::TurnOnPasswords(const Context& ctx, std::string_view params) {
  SecretParams p;
  VN_CHECK(DecodeParams(params, p));
  VN_CHECK(Ready());
  const State& st = store_.Current();
  // Already on: the held identity goes back and the words aren't looked at, so a repeated call
  // joins no further device.
  if (HoldsVault() && !st.Secret.PasswordsOff) return json::Encode(HeldDevice{&*device_});
  if (TrimSpace(p.Secret).empty()) return Unexpected(BadParams("Enter your 24 recovery words."));
  auto secret = extcore::ParseSecret(p.Secret);
  // Wiped before the result is checked, so rejected words don't stay in this string either.
  crypto::Wipe(p.Secret);
  if (!secret)
    return Unexpected(BadParams("Those aren't valid Vantrel recovery words. Check each word and try again."));
  crypto::WipeOnExit wipe{secret->bytes};

  // The device still holds the vault and was only switched off locally, so no new one is joined:
  // the words must derive this device's account, and clearing the flag is enough.
  if (HoldsVault()) {
    keys::MasterKey master = secret->MasterKey();
    keys::PrivateKey root = master.SigningKey();
    std::string account = keys::AccountID(keys::PublicHalf(root));
    crypto::Wipe(master.bytes);
    crypto::Wipe(root);
    if (account != device_->Account) return Unexpected(BadParams(kWrongAccount));
    State next = store_.Copy();
    next.Secret.PasswordsOff = false;
    VN_CHECK(store_.Save(next));
    return json::Encode(HeldDevice{&*device_});
  }

  std::vector<std::string> collections = device_->Collections;
  collections.emplace_back(extcore::kCollectionVault);
  auto joined = cfg_.MakeClient().JoinAs(ctx, device_->Account, collections, *secret);
  if (!joined) {
    if (Is(joined.error(), client::ErrWrongAccount)) return Unexpected(BadParams(kWrongAccount));
    return Unexpected(EnrolError(joined.error()));
  }
  VN_TRY(StateKey key, StateKeyOf(*joined));
  State next = store_.Copy();
  // Taken while device_ is still the old one; FinishTurnOn later locks out the device with this
  // id.
  next.Secret.RetireDevice = device_->ID();
  next.Secret.PasswordsOff = false;

  Identity old = *device_;
  std::optional<StateKey> old_key = store_.Key();
  // The new identity and its key go in before the save, so that the state is sealed for the device
  // about to be handed out. If the save fails, the old identity and any old key go back.
  device_ = std::move(*joined);
  store_.SetKey(key);
  if (Error err = store_.Save(next)) {
    device_ = std::move(old);
    if (old_key) store_.SetKey(*old_key);
    return Unexpected(err);
  }
  crypto::Wipe(old.Keys.Sign);
  return json::Encode(HeldDevice{&*device_});
}

Result<std::string> Core::FinishTurnOnRPC(const Context& ctx, std::string_view) {
  VN_CHECK(Ready());
  State next = store_.Copy();
  if (!next.Secret.RetireDevice.empty()) next.Secret.RetireStored = true;
  FinishTurnOn(ctx, next);
  // Saved even when the lock-out failed: the old id then stays on record and the answer says
  // pending.
  VN_CHECK(store_.Save(next));
  return json::Encode(FinishResult{true, !next.Secret.RetireDevice.empty()});
}

// Changes only the record passed in, which FinishTurnOnRPC then saves. A failure is logged and
// leaves the record as it was.
void Core::FinishTurnOn(const Context& ctx, State& record) {
  if (!RetirementDue(record.Secret) || !device_) return;
  client::Client c = device_->ClientFor(cfg_.MakeClient());
  Error err;
  // An old device no longer listed leaves err empty, so its id is cleared without another
  // lock-out, as after one whose save failed.
  auto seen = c.DevicesSeen(ctx);
  if (!seen) {
    err = seen.error();
  } else if (seen->Devices.contains(record.Secret.RetireDevice)) {
    err = device_->LockOut(ctx, cfg_.MakeClient(), record.Secret.RetireDevice);
  }
  if (err) {
    log_.Printf("passwords: old device not locked out yet: %v", err);
    return;
  }
  record.Secret.RetireDevice.clear();
  record.Secret.RetireStored = false;
}

Result<std::string> Core::TurnOffPasswords(const Context&, std::string_view) {
  VN_CHECK(Ready());
  // The vault stays among the device's collections, so turning on again needs no join. When
  // already off, nothing is written.
  if (HoldsVault() && !store_.Current().Secret.PasswordsOff) {
    State next = store_.Copy();
    next.Secret.PasswordsOff = true;
    VN_CHECK(store_.Save(next));
  }
  return OkAnswer();
}

}  // namespace vn::mac
