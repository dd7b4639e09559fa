/*
 * Turns each core operation into a request to the client: the arguments go into a small parameter
 * record, the operation picks one of three time-outs, and the completion runs on `on_`. Where the
 * caller wants exactly the record that the answer is read as, its completion goes through
 * unwrapped. Otherwise Giving wraps it, so that an error passes on unchanged and a success is cut
 * down to one field or to plain success. Stop is the exception and goes to the client's own Stop.
 */
#include "coreclient/rpc_core.h"

#include <optional>
#include <tuple>
#include <type_traits>
#include <utility>

namespace vn::app {

CoreAPI::~CoreAPI() = default;

namespace {

struct SecretParams {
  SecretText secret;
  Error ToJson(json::Writer& w) const {
    w.BeginObject();
    w.Key("secret");
    w.String(secret.text);
    w.EndObject();
    return {};
  }
};

struct JoinParams {
  SecretText secret;
  bool replace = false;  // written only when true
  Error ToJson(json::Writer& w) const {
    w.BeginObject();
    w.Key("secret");
    w.String(secret.text);
    // An absent key stands for false, so the object has either one key or two; "replace":false is
    // not sent.
    if (replace) {
      w.Key("replace");
      w.Bool(true);
    }
    w.EndObject();
    return {};
  }
};

struct DeviceParams {
  JSONValue device;
  static constexpr auto kJsonFields = std::make_tuple(json::Field("device", &DeviceParams::device));
};

struct PathParams {
  std::string path;
  static constexpr auto kJsonFields = std::make_tuple(json::Field("path", &PathParams::path));
};

struct SyncParams {
  // Empty means the key is left out by kOmitEmpty. Fill it through OnlyTrue, since an optional
  // holding false is not empty.
  std::optional<bool> confirmDeletes;  // written only when true
  static constexpr auto kJsonFields =
      std::make_tuple(json::Field("confirmDeletes", &SyncParams::confirmDeletes, json::kOmitEmpty));
};

struct OffParams {
  bool off = false;  // always written
  static constexpr auto kJsonFields = std::make_tuple(json::Field("off", &OffParams::off));
};

// False becomes no value rather than a stored false: Sync(false) sends {} and Sync(true) sends
// {"confirmDeletes":true}.
std::optional<bool> OnlyTrue(bool b) { return b ? std::optional<bool>(true) : std::nullopt; }

// A completion that takes the answer's record and gives what `pick` makes of it.
template <class R, class T, class F>
Done<R> Giving(Done<T> done, F pick) {
  // The lambda owns both `done` and `pick`, because the answer comes after the calling method has
  // returned. It is mutable so that it can call and move from what it holds.
  return [done = std::move(done), pick = std::move(pick)](Result<R> r) mutable {
    // On failure there is no record to pick from, so `pick` is skipped and the caller gets the
    // client's error as it came.
    if (!r) {
      done(Unexpected(std::move(r.error())));
      return;
    }
    // For Done<void> the record is dropped without calling `pick`. The choice has to be made at
    // compile time, since a `pick` that returns void could not be an argument of `done`.
    if constexpr (std::is_void_v<T>) {
      done(Result<void>());
    } else {
      // The record is moved into `pick`, which may then take a field out of it without a copy.
      done(pick(std::move(*r)));
    }
  };
}

// Discards what the answer holds.
struct Nothing {
  template <class R>
  void operator()(R&&) const {}
};

}  // namespace

void RPCCore::Version(Done<std::string> done) {
  client_->Call<VersionResult>(
      "version", NoParams{}, kLong, on_,
      Giving<VersionResult>(std::move(done), [](VersionResult v) { return std::move(v.version); }));
}

void RPCCore::Status(Done<CoreStatus> done) {
  // CoreStatus is both the answer's record and the caller's type, so no wrapper is needed.
  client_->Call<CoreStatus>("status", NoParams{}, kShort, on_, std::move(done));
}

void RPCCore::NewSecret(Done<app::NewSecret> done) {
  client_->Call<app::NewSecret>("newSecret", NoParams{}, kShort, on_, std::move(done));
}

void RPCCore::Create(std::string secret, Done<JSONValue> done) {
  client_->Call<DeviceResult>(
      "create", SecretParams{SecretText(std::move(secret))}, kLongest, on_,
      Giving<DeviceResult>(std::move(done), [](DeviceResult d) { return std::move(d.device); }));
}

void RPCCore::Join(std::string secret, bool replace, Done<JSONValue> done) {
  client_->Call<DeviceResult>(
      "join", JoinParams{SecretText(std::move(secret)), replace}, kLongest, on_,
      Giving<DeviceResult>(std::move(done), [](DeviceResult d) { return std::move(d.device); }));
}

void RPCCore::Unlock(JSONValue device, Done<void> done) {
  client_->Call<OKResult>("unlock", DeviceParams{std::move(device)}, kLong, on_,
                          Giving<OKResult>(std::move(done), Nothing{}));
}

void RPCCore::Forget(Done<void> done) {
  client_->Call<OKResult>("forget", NoParams{}, kLong, on_, Giving<OKResult>(std::move(done), Nothing{}));
}

void RPCCore::SetSafariPath(std::string path, Done<SafariPathResult> done) {
  client_->Call<SafariPathResult>("setSafariPath", PathParams{std::move(path)}, kLong, on_, std::move(done));
}

void RPCCore::SetSafariOff(bool off, Done<void> done) {
  // Reading the answer as a JSONValue accepts whatever shape comes back; only an error from the
  // client makes this fail.
  client_->Call<JSONValue>("setSafariOff", OffParams{off}, kLong, on_, Giving<JSONValue>(std::move(done), Nothing{}));
}

void RPCCore::Sync(bool confirm_deletes, Done<SyncResult> done) {
  client_->Call<SyncResult>("sync", SyncParams{OnlyTrue(confirm_deletes)}, kLongest, on_, std::move(done));
}

void RPCCore::Devices(Done<std::vector<Device>> done) {
  client_->Call<DevicesResult>(
      "devices", NoParams{}, kLong, on_,
      Giving<DevicesResult>(std::move(done), [](DevicesResult d) { return std::move(d.devices); }));
}

void RPCCore::TurnOnPasswords(std::string secret, Done<JSONValue> done) {
  client_->Call<DeviceResult>(
      "turnOnPasswords", SecretParams{SecretText(std::move(secret))}, kLongest, on_,
      Giving<DeviceResult>(std::move(done), [](DeviceResult d) { return std::move(d.device); }));
}

void RPCCore::FinishTurnOn(Done<bool> done) {
  client_->Call<FinishTurnOnResult>(
      "finishTurnOn", NoParams{}, kLong, on_,
      Giving<FinishTurnOnResult>(std::move(done), [](FinishTurnOnResult r) { return r.pending.value_or(false); }));
}

void RPCCore::TurnOffPasswords(Done<void> done) {
  client_->Call<JSONValue>("turnOffPasswords", NoParams{}, kLong, on_, Giving<JSONValue>(std::move(done), Nothing{}));
}

// This completion takes no argument, so unlike the other operations a stop has no error to report
// and is given no time-out.
void RPCCore::Stop(std::move_only_function<void()> done) { client_->Stop(on_, std::move(done)); }

}  // namespace vn::app
