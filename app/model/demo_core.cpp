#include "model/demo_core.h"

#include <sstream>

#include "base/time.h"
#include "coreclient/messages.h"

namespace vn::app {

DemoCore::DemoCore(const Environment& env, const Clock& clock) : clock_(clock) {
  state_.account = Setting(env, "VANTREL_DEMO_ACCOUNT") == std::optional<std::string_view>("1");
  state_.unlocked = false;
  state_.safari.path = "~/Library/Safari";
  state_.safari.readable = true;
  state_.safari.bookmarks = 214;
}

JSONValue DemoCore::DemoDevice() { return JSONValue::Object({{"demo", JSONValue::Bool(true)}}); }

bool DemoCore::Accepts(std::string_view secret) {
  if (secret.starts_with("vantrel:v1:")) return secret.size() == 11 + 52;
  std::istringstream in{std::string(secret)};
  int n = 0;
  for (std::string w; in >> w;) n++;
  return n == 24;
}

Error DemoCore::Ready() const {
  if (!state_.account) return MakeCoreError(CoreError::Kind::NoAccount, "This Mac isn't set up yet.");
  if (!state_.unlocked) return MakeCoreError(CoreError::Kind::Locked, "Vantrel is locked.");
  return {};
}

void DemoCore::Version(Done<std::string> done) { done(std::string("demo")); }

void DemoCore::Status(Done<CoreStatus> done) {
  std::unique_lock lock(mu_);
  CoreStatus s = state_;
  lock.unlock();
  done(std::move(s));
}

void DemoCore::NewSecret(Done<app::NewSecret> done) {
  app::NewSecret s;
  for (int i = 0; i < 24; i++) s.words.push_back(i % 2 == 0 ? "abandon" : "ability");
  done(std::move(s));
}

void DemoCore::Create(std::string secret, Done<JSONValue> done) { Join(std::move(secret), false, std::move(done)); }

void DemoCore::Join(std::string secret, bool /*replace*/, Done<JSONValue> done) {
  if (!Accepts(secret)) {
    done(Unexpected(MakeCoreError(CoreError::Kind::Unknown, "Those recovery words aren't right.")));
    return;
  }
  {
    std::lock_guard lock(mu_);
    state_.account = true;
    state_.unlocked = true;
  }
  done(DemoDevice());
}

void DemoCore::Unlock(JSONValue /*device*/, Done<void> done) {
  std::unique_lock lock(mu_);
  if (!state_.account) {
    lock.unlock();
    done(Unexpected(MakeCoreError(CoreError::Kind::NoAccount, "This Mac isn't set up yet.")));
    return;
  }
  state_.unlocked = true;
  lock.unlock();
  done({});
}

void DemoCore::Forget(Done<void> done) {
  {
    std::lock_guard lock(mu_);
    state_.account = false;
    state_.unlocked = false;
    state_.lastSync.reset();
    state_.passwords.reset();
  }
  done({});
}

void DemoCore::SetSafariPath(std::string path, Done<SafariPathResult> done) {
  {
    std::lock_guard lock(mu_);
    state_.safari.path = std::move(path);
  }
  done(SafariPathResult{true, true, false});
}

void DemoCore::SetSafariOff(bool off, Done<void> done) {
  {
    std::lock_guard lock(mu_);
    state_.safari.off = off ? std::optional<bool>(true) : std::nullopt;
  }
  done({});
}

void DemoCore::Sync(bool /*confirm_deletes*/, Done<SyncResult> done) {
  std::unique_lock lock(mu_);
  if (Error err = Ready()) {
    lock.unlock();
    done(Unexpected(std::move(err)));
    return;
  }
  SyncResult r;
  r.status = "ok";
  r.bookmarks = state_.safari.bookmarks;
  state_.lastSync = FormatRFC3339(Time::FromUnix(clock_.Now().Unix()));
  state_.lastResult = r;
  lock.unlock();
  done(std::move(r));
}

void DemoCore::Devices(Done<std::vector<Device>> done) {
  std::unique_lock lock(mu_);
  if (Error err = Ready()) {
    lock.unlock();
    done(Unexpected(std::move(err)));
    return;
  }
  lock.unlock();
  done(std::vector<Device>{{"This Mac", true, std::nullopt, std::nullopt}});
}

void DemoCore::TurnOnPasswords(std::string /*secret*/, Done<JSONValue> done) {
  std::unique_lock lock(mu_);
  if (Error err = Ready()) {
    lock.unlock();
    done(Unexpected(std::move(err)));
    return;
  }
  state_.passwords = true;
  lock.unlock();
  done(DemoDevice());
}

void DemoCore::FinishTurnOn(Done<bool> done) { done(false); }

void DemoCore::TurnOffPasswords(Done<void> done) {
  {
    std::lock_guard lock(mu_);
    state_.passwords = false;
  }
  done({});
}

void DemoCore::Stop(std::move_only_function<void()> done) { done(); }

}  // namespace vn::app
