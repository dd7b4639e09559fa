/*
 * Answers the application's requests: a method name is looked up in a table, its handler decodes
 * the JSON parameters, works on the saved state and returns JSON, and a failure passes through
 * Classify on the way out. The handlers share store_, which keeps the state and the key its secret
 * part is sealed under, and device_, the identity held in memory. Create, Join or Unlock fills
 * device_, and Forget empties it. State is changed by filling in a separate State and saving that,
 * not by editing the current one.
 */
#include "cmd/vn-mac/core.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "base/crypto/secret.h"
#include "base/process.h"
#include "base/utf8.h"
#include "cmd/vn-mac/classify.h"
#include "extcore/secret.h"
#include "keys/keys.h"
#include "safaribm/safaribm.h"

namespace vn::mac {

std::string VersionText() { return VN_VERSION; }

namespace {

struct NoParams {
  static constexpr auto kJsonFields = std::make_tuple();
};

struct OffParams {
  bool Off = false;
  static constexpr auto kJsonFields = std::make_tuple(json::Field("off", &OffParams::Off));
};

struct PathParams {
  std::string Path;
  static constexpr auto kJsonFields = std::make_tuple(json::Field("path", &PathParams::Path));
};

// Device is optional so that a missing identity can be told from one with empty fields; Unlock
// refuses both.
struct UnlockParams {
  std::optional<Identity> Device;
  static constexpr auto kJsonFields = std::make_tuple(json::Field("device", &UnlockParams::Device));
};

struct VersionResult {
  std::string Version;
  static constexpr auto kJsonFields = std::make_tuple(json::Field("version", &VersionResult::Version));
};

struct StatusResult {
  bool Account = false;
  bool Unlocked = false;
  SafariStatus Safari;
  Time LastSync;
  json::Raw LastResult;
  std::optional<int64_t> Pending;
  bool Passwords = false;
  static constexpr auto kJsonFields = std::make_tuple(
      json::Field("account", &StatusResult::Account), json::Field("unlocked", &StatusResult::Unlocked),
      json::Field("safari", &StatusResult::Safari), json::Field("lastSync", &StatusResult::LastSync, json::kOmitEmpty),
      json::Field("lastResult", &StatusResult::LastResult, json::kOmitEmpty),
      json::Field("pending", &StatusResult::Pending, json::kOmitEmpty),
      json::Field("passwords", &StatusResult::Passwords));
};

struct SafariOffResult {
  bool Ok = true;
  SafariStatus Safari;
  static constexpr auto kJsonFields =
      std::make_tuple(json::Field("ok", &SafariOffResult::Ok), json::Field("safari", &SafariOffResult::Safari));
};

struct SafariPathResult {
  bool ICloud = false;
  bool Ok = true;
  bool Readable = false;
  static constexpr auto kJsonFields =
      std::make_tuple(json::Field("iCloud", &SafariPathResult::ICloud), json::Field("ok", &SafariPathResult::Ok),
                      json::Field("readable", &SafariPathResult::Readable));
};

struct ForgetResult {
  bool Left = false;
  bool Ok = true;
  static constexpr auto kJsonFields =
      std::make_tuple(json::Field("left", &ForgetResult::Left), json::Field("ok", &ForgetResult::Ok));
};

// Replace counts only when joining. Enrol wipes Secret once the server has been asked.
struct EnrolParams {
  std::string Secret;
  std::string Name;
  bool Replace = false;
  static constexpr auto kJsonFields =
      std::make_tuple(json::Field("secret", &EnrolParams::Secret), json::Field("name", &EnrolParams::Name),
                      json::Field("replace", &EnrolParams::Replace));
};

// Borrows the identity instead of copying its keys. Device must be set, and must stay alive until
// the encoding is done, because ToJson follows the pointer unchecked.
struct DeviceResult {
  const Identity* Device = nullptr;
  Error ToJson(json::Writer& w) const {
    w.BeginObject();
    w.Key("device");
    w.Write(*Device);
    w.EndObject();
    return w.error();
  }
};

struct PendingRemaining {
  int64_t Remaining = 0;
  static constexpr auto kJsonFields = std::make_tuple(json::Field("remaining", &PendingRemaining::Remaining));
};

// Looks at the first 32 bytes only, so the key must have at least that many.
bool IsZeroKey(const keys::PrivateKey& k) {
  return std::all_of(k.begin(), k.begin() + 32, [](uint8_t b) { return b == 0; });
}

const std::string kIdentityRefused = "That isn't a Vantrel device identity.";

struct OkResult {
  bool Ok = true;
  static constexpr auto kJsonFields = std::make_tuple(json::Field("ok", &OkResult::Ok));
};

}  // namespace

Result<std::string> OkAnswer() { return json::Encode(OkResult{}); }

Result<StateKey> StateKeyOf(const Identity& id) {
  // An identity with no account or a blank signing key is refused here, before a state key can be
  // derived from it.
  if (id.Account.empty() || IsZeroKey(id.Keys.Sign)) return Unexpected(ErrNoDeviceKey);
  return DeriveStateKey(id.Keys.Sign, id.Account);
}

// "Studio\n" gives "Safari on Studio". An empty computer name with host "studio.local" gives
// "Safari on studio", and with both empty the result is "Safari on Mac".
std::string DeviceNameFrom(std::string computer, std::string host) {
  auto trim = [](std::string s) {
    const char* ws = " \t\r\n\v\f";
    size_t b = s.find_first_not_of(ws);
    if (b == std::string::npos) return std::string();
    size_t e = s.find_last_not_of(ws);
    return s.substr(b, e - b + 1);
  };
  std::string name = trim(std::move(computer));
  if (name.empty()) {
    name = std::move(host);
    if (name.ends_with(".local")) name.resize(name.size() - 6);
  }
  return "Safari on " + (name.empty() ? std::string("Mac") : name);
}

std::string DefaultDeviceName() {
  std::string computer;
  // The time limit and the output cap keep a stuck or noisy program from holding up the request.
  // On failure the computer name stays empty and the host name is used.
  if (auto r = RunProgram({"/usr/sbin/scutil", "--get", "ComputerName"}, std::chrono::seconds(2), 4096);
      r && r->status.Success()) {
    computer = r->out;
  }
  // The buffer starts zeroed and its last byte is held back from gethostname, so the name ends in
  // a NUL even when it was cut short.
  char host[256] = {};
  if (::gethostname(host, sizeof host - 1) != 0) host[0] = 0;
  return DeviceNameFrom(std::move(computer), host);
}

// Works on the text alone and doesn't look at the disk, so symbolic links are not followed.
// "/a/./b/../c//" becomes "/a/c", "/../x" becomes "/x", "../x" stays as it is and an empty path
// becomes ".".
std::string CleanPath(std::string_view path) {
  bool rooted = !path.empty() && path[0] == '/';
  std::vector<std::string_view> parts;
  size_t i = 0;
  // The bound includes path.size(), so a path that is empty or ends in a slash gives one last
  // empty element, which is skipped. The pass that takes the last element sets i past the end and
  // stops the loop.
  while (i <= path.size()) {
    size_t j = path.find('/', i);
    if (j == std::string_view::npos) j = path.size();
    std::string_view elem = path.substr(i, j - i);
    i = j + 1;
    if (elem.empty() || elem == ".") continue;
    if (elem == "..") {
      // ".." cancels a real element before it. With nothing to cancel it is dropped at the root
      // but kept in a relative path, where it still means something.
      if (!parts.empty() && parts.back() != "..")
        parts.pop_back();
      else if (!rooted)
        parts.push_back(elem);
      continue;
    }
    parts.push_back(elem);
  }
  std::string out = rooted ? "/" : "";
  for (size_t k = 0; k < parts.size(); k++) {
    if (k) out += '/';
    out += parts[k];
  }
  if (out.empty()) out = ".";
  return out;
}

// Each dependency left out of deps is replaced by the system's own. store_ is built from fs_,
// dir_, log_ and random_, so the class must declare those four before it.
Core::Core(std::string dir, Config cfg, std::string default_safari, const Logger& log, Deps deps)
    : dir_(std::move(dir)),
      cfg_(std::move(cfg)),
      default_safari_(std::move(default_safari)),
      log_(log),
      fs_(deps.fs ? *deps.fs : RealFS()),
      random_(deps.random ? *deps.random : SystemRandom()),
      clock_(deps.clock ? *deps.clock : SystemClock()),
      device_name_(deps.device_name ? std::move(deps.device_name) : std::function<std::string()>(DefaultDeviceName)),
      store_(fs_, dir_, log_, random_) {}

// The folder is made before the store reads from it, and a Core is handed out only once its state
// has loaded. The uses of dir and deps here come before both are moved into the constructor.
Result<std::unique_ptr<Core>> Core::New(std::string dir, Config cfg, std::string default_safari, const Logger& log,
                                        Deps deps) {
  FileSystem& fs = deps.fs ? *deps.fs : RealFS();
  VN_CHECK(fs.MkdirAll(dir, 0700));
  std::unique_ptr<Core> c(new Core(std::move(dir), std::move(cfg), std::move(default_safari), log, std::move(deps)));
  VN_CHECK(c->store_.Load());
  return c;
}

// Main calls this with the folder lock held and before it serves any request, so no write of this
// program is under way whose temporary file could be removed.
void Core::RemoveStaleTemporaries() {
  store_.RemoveStaleTemporaries();
  safaribm::RemoveStaleTemporaries(fs_, SafariDir(), [this](const Error& e) { log_.Printf("safari: %v", e); });
}

std::string Core::SafariDir() const {
  const std::string& p = store_.Current().SafariPath;
  // A folder chosen in the application wins over the one given at start-up.
  return p.empty() ? default_safari_ : p;
}

std::string Core::PlistPath() const { return SafariDir() + "/Bookmarks.plist"; }

SafariStatus Core::ReadSafariStatus() const {
  SafariStatus s;
  s.Path = SafariDir();
  // While Safari is switched off its file isn't opened, so the answer has no counts and reports no
  // problem.
  if (store_.Current().SafariOff) {
    s.Off = true;
    return s;
  }
  auto file = safaribm::File::Load(PlistPath());
  if (!file) {
    s.Problem = KindOf(Classify(file.error()));
    // A file with an unknown layout could still be opened and read, so it counts as readable
    // although it has a problem. For other failures Readable is false.
    s.Readable = s.Problem == kind::kFormat;
    return s;
  }
  s.Readable = true;
  s.ICloud = file->ICloud();
  s.Bookmarks = file->Count();
  s.ICloudState = file->ICloudState();
  return s;
}

// A missing account is reported before a missing identity, because unlocking is the next step only
// when there is an account.
Error Core::Ready() const {
  if (store_.Current().Account.empty()) return ErrNoAccountSetUp();
  if (!device_) return ErrLocked();
  return Error();
}

CallResult Core::Call(const Context& ctx, std::string_view method, std::string_view params) {
  // std::less<> lets find take the string_view without building a std::string for it.
  static const std::map<std::string, Handler, std::less<>> kMethods = {
      {"version", &Core::Version},
      {"status", &Core::Status},
      {"setSafariOff", &Core::SetSafariOff},
      {"newSecret", &Core::NewSecret},
      {"unlock", &Core::Unlock},
      {"forget", &Core::Forget},
      {"setSafariPath", &Core::SetSafariPath},
      {"create", &Core::Create},
      {"join", &Core::Join},
      {"sync", &Core::SyncRPC},
      {"devices", &Core::DevicesRPC},
      {"turnOnPasswords", &Core::TurnOnPasswords},
      {"finishTurnOn", &Core::FinishTurnOnRPC},
      {"turnOffPasswords", &Core::TurnOffPasswords},
  };
  auto it = kMethods.find(method);
  if (it == kMethods.end()) return CallResult{{}, RpcError(kMethodNotFound, "method not found")};
  // Handlers can then decode an object even when the caller sent no parameters.
  if (params.empty() || params == "null") params = "{}";
  auto r = (this->*(it->second))(ctx, params);
  // Handlers return plain errors; this is where they get the code, sentence and kind the
  // application sees.
  if (!r) return CallResult{{}, Classify(r.error())};
  return CallResult{std::move(*r), std::nullopt};
}

Result<std::string> Core::Version(const Context&, std::string_view) {
  return json::Encode(VersionResult{VersionText()});
}

Result<std::string> Core::Status(const Context&, std::string_view) {
  const State& st = store_.Current();
  StatusResult r;
  r.Account = !st.Account.empty();
  r.Unlocked = device_.has_value();
  r.Safari = ReadSafariStatus();
  r.LastSync = st.LastSync;
  r.LastResult = st.LastResult;
  if (!st.Secret.Pending.empty()) {
    PendingRemaining p;
    // Decode returns an Error, so "not" means it worked. A pending record that can't be decoded
    // leaves the count out and doesn't fail the whole status.
    if (!json::Decode(st.Secret.Pending.text, p)) r.Pending = p.Remaining;
  }
  r.Passwords = HoldsVault() && !st.Secret.PasswordsOff;
  return json::Encode(r);
}

Result<std::string> Core::SetSafariOff(const Context&, std::string_view params) {
  OffParams p;
  VN_CHECK(DecodeParams(params, p));
  State next = store_.Copy();
  next.SafariOff = p.Off;
  VN_CHECK(store_.Save(next));
  // The status is read from the current state, so it has to come after the save to show the new
  // setting.
  return json::Encode(SafariOffResult{true, ReadSafariStatus()});
}

Result<std::string> Core::SetSafariPath(const Context&, std::string_view params) {
  PathParams p;
  VN_CHECK(DecodeParams(params, p));
  // A path with a NUL in it would be cut short by every system call that gets it.
  if (p.Path.empty() || p.Path[0] != '/' || p.Path.find('\0') != std::string::npos)
    return Unexpected(BadParams("The Safari folder must be a full path."));
  // Choosing a folder also switches Safari back on. The choice is saved even if the bookmarks
  // there can't be read; "readable" in the answer tells the application so.
  State next = store_.Copy();
  next.SafariPath = CleanPath(p.Path);
  next.SafariOff = false;
  VN_CHECK(store_.Save(next));
  SafariStatus s = ReadSafariStatus();
  return json::Encode(SafariPathResult{s.ICloud, true, s.Readable});
}

Result<std::string> Core::NewSecret(const Context&, std::string_view) {
  return json::Encode(extcore::NewSecret(random_));
}

// Makes id the identity in use and gives the store the matching key, so that the two change
// together. The signing key being replaced is wiped first, since the assignment would otherwise
// drop the last handle on it.
void Core::Hold(Identity id, const StateKey& key) {
  if (device_) crypto::Wipe(device_->Keys.Sign);
  device_ = std::move(id);
  store_.SetKey(key);
  settled_.reset();
}

// The reverse of Hold: the signing key is wiped before device_ is emptied, and the store drops its
// secrets as well.
void Core::Drop() {
  if (device_) crypto::Wipe(device_->Keys.Sign);
  device_.reset();
  store_.DropSecrets();
  settled_.reset();
}

Error EnrolError(const Error& err) {
  const auto* api = As<client::APIError>(err);
  // Only answers from 400 to 499 are reworded as a refused set-up. Anything else, such as a 503 or
  // a lost connection, goes back unchanged for Classify to word.
  if (api == nullptr || api->Status < 400 || api->Status > 499) return err;
  // Tested by code before the status, so a full account gets this advice whichever 4xx status came
  // with it.
  if (api->Code == client::kCodeTooManyDevices)
    return AppErr(
        "This Vantrel account already has 20 devices. Remove one you no longer use (in Vantrel's device list on "
        "another device), then try again.",
        kind::kLimit);
  if (api->Status == 429)
    return AppErr("Too many set-up attempts from this network. Please try again later.", kind::kServer);
  return AppErr("Vantrel's server didn't accept this set-up request (" + api->Code +
                    "). Make sure Vantrel for Mac is up to date; if this keeps happening, contact " +
                    std::string(kSupportAddress) + ".",
                kind::kRejected);
}

// Trims Unicode spaces as well as ASCII ones, so a name between a no-break space (U+00A0) and an
// ideographic space (U+3000) loses both. Text made only of spaces comes back empty, which Enrol
// takes as no name given.
std::string TrimSpace(std::string_view s) {
  auto space = [](char32_t r) {
    return r == ' ' || (r >= '\t' && r <= '\r') || r == 0x85 || r == 0xA0 || r == 0x1680 ||
           (r >= 0x2000 && r <= 0x200A) || r == 0x2028 || r == 0x2029 || r == 0x202F || r == 0x205F || r == 0x3000;
  };
  size_t b = 0;
  while (b < s.size()) {
    auto r = utf8::DecodeRune(s.substr(b));
    if (!space(r.rune) || (r.rune == utf8::kRuneError && r.size == 1)) break;
    b += r.size;
  }
  size_t e = s.size();
  while (e > b) {
    // Step back to the start of the last character.
    size_t start = e - 1;
    while (start > b && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80 && e - start < 4) start--;
    auto r = utf8::DecodeRune(s.substr(start, e - start));
    // The character must fill the whole slice, or the bytes aren't one valid character and stay.
    // U+3000 is E3 80 80: start goes back two bytes, the decoded size is 3 and all three are cut.
    if (r.size != e - start || !space(r.rune)) break;
    e = start;
  }
  return std::string(s.substr(b, e - b));
}

// Joins the server's device list with the membership log, which supplies the time each device was
// added. Without a log, or for a device the log doesn't mention, Added stays empty.
std::vector<DeviceRow> DeviceRows(const std::vector<extcore::DeviceInfo>& devices,
                                  const std::vector<member::Entry>* log) {
  std::map<std::string, Time> added;
  if (log != nullptr) {
    for (const auto& e : *log) {
      if (e.Op != member::kOpAddDevice || !e.Device) continue;
      // Keyed by the ID made from the signing key, which is what the list's IDs are matched
      // against. If a device was added more than once, the last entry in the log counts.
      added[keys::AccountID(e.Device->SignPub)] = Time::FromUnix(e.Time);
    }
  }
  std::vector<DeviceRow> rows;
  rows.reserve(devices.size());
  for (const auto& d : devices) {
    DeviceRow r{d.Name, d.This, {}, d.LastSeen};
    if (auto it = added.find(d.ID); it != added.end()) r.Added = it->second;
    rows.push_back(std::move(r));
  }
  // This device goes to the top; the stable partition leaves the others in the order they came.
  std::stable_partition(rows.begin(), rows.end(), [](const DeviceRow& r) { return r.ThisDevice; });
  return rows;
}

Result<std::string> Core::Create(const Context& ctx, std::string_view params) { return Enrol(ctx, params, false); }
Result<std::string> Core::Join(const Context& ctx, std::string_view params) { return Enrol(ctx, params, true); }

// Create and Join share this path and differ in the server call and in how its refusals are
// worded. Checks that need no server come first, so a mistake in the words or an account already
// set up costs no request.
Result<std::string> Core::Enrol(const Context& ctx, std::string_view params, bool join) {
  EnrolParams p;
  VN_CHECK(DecodeParams(params, p));
  if (!store_.Current().Account.empty())
    return Unexpected(BadParams("This Mac already belongs to a Vantrel account. Leave it first."));
  if (auto parsed = extcore::ParseSecret(p.Secret); !parsed) {
    return Unexpected(BadParams("Those aren't valid Vantrel recovery words. Check each word and try again."));
  } else {
    // The words are parsed here only to check them; the call below gets the text, so these bytes
    // can go at once.
    crypto::Wipe(parsed->bytes);
  }
  // A device made on the server must not be lost to a state folder that can't take the state
  // file: find that out before the server is asked.
  VN_CHECK(store_.CheckWritable());

  auto made = join ? extcore::Join(cfg_, ctx, p.Secret) : extcore::CreateAccount(cfg_, ctx, p.Secret);
  // Wiped before the result is looked at, so it happens on failure too. p.Secret must not be used
  // after this.
  crypto::Wipe(p.Secret);
  if (!made) {
    const auto* api = As<client::APIError>(made.error());
    // These two refusals mean the user picked the wrong words or the wrong action, so they are
    // answered as bad parameters and not as server trouble.
    if (join && api != nullptr && api->Code == client::kCodeNoAccount)
      return Unexpected(BadParams("No Vantrel account uses those words."));
    if (!join && api != nullptr && api->Code == "exists")
      return Unexpected(BadParams("An account with those words already exists. Join it instead."));
    return Unexpected(EnrolError(made.error()));
  }
  std::string name = TrimSpace(p.Name);
  if (name.empty()) name = device_name_();
  // Derived while made still holds the identity; Hold moves it away below.
  VN_TRY(StateKey key, StateKeyOf(*made));
  const State& cur = store_.Current();
  // The new account starts from an empty state and takes over only the Safari settings.
  State next;
  next.Account = made->Account;
  next.SafariPath = cur.SafariPath;
  next.SafariOff = cur.SafariOff;
  next.Secret.Name = name;
  next.Secret.PendingReplace = join && p.Replace;
  // Hold comes before the save because it gives the store the key that the secret part is sealed
  // under.
  Hold(std::move(*made), key);
  VN_CHECK(store_.Save(next));
  return json::Encode(DeviceResult{&*device_});
}

// Removes this device from the account by appending an entry it signs itself. The log is read
// first because the entry is built from its present state. Needs device_ to be set, as it is not
// checked here.
Error Core::Leave(const Context& ctx) {
  client::Client c = device_->ClientFor(cfg_.MakeClient());
  VN_TRY(client::LogRead log, c.Log(ctx));
  member::Signer self = device_->Keys.Signer();
  member::Entry entry = log.State.RemoveDevice(self, self.ID, clock_.Now().Unix());
  return c.Append(ctx, entry);
}

Result<std::string> Core::Unlock(const Context&, std::string_view params) {
  // A value of the wrong JSON type anywhere in the parameters is "invalid params", as for every
  // method; well-typed keys that make no usable identity (a signing key of the wrong length,
  // text that is not Base64) are refused as an identity.
  UnlockParams p;
  if (Error err = json::Decode(params, p)) {
    return Unexpected(BadParams(Is(err, json::ErrType) ? "invalid params" : kIdentityRefused));
  }
  if (!p.Device) return Unexpected(BadParams(kIdentityRefused));
  std::optional<Identity>& id = p.Device;
  auto key = StateKeyOf(*id);
  if (!key) return Unexpected(BadParams(kIdentityRefused));

  const State& st = store_.Current();
  State next;
  bool reopened = false;  // next's secret part is the sealed one, opened and unchanged
  if (st.Account == id->Account) {
    // What a settled sync of an earlier run saved beside the state file counts only when its
    // tag holds under this device's key.
    store_.CheckSettled(*key);
    next = store_.Copy();
    next.Secret = store_.Opened(*key);
    reopened = true;
  } else if (!st.Account.empty()) {
    return Unexpected(BadParams("That device identity belongs to another Vantrel account."));
  } else {
    // The state names no account, so a new one is started for this identity, again with only the
    // Safari settings kept.
    next.Account = id->Account;
    next.SafariPath = st.SafariPath;
    next.SafariOff = st.SafariOff;
  }
  if (next.Secret.Name.empty()) {
    next.Secret.Name = device_name_();
    // With a name filled in, the secret part no longer matches its sealed bytes and has to be
    // sealed again.
    reopened = false;
  }
  // The identity is held once the state is saved under its key. A save that fails leaves the
  // program as it was: locked (or holding the identity it held), with the sealed bytes of the
  // last save, so that the next unlock opens them again.
  std::optional<StateKey> old_key = store_.Key();
  store_.SetKey(*key);
  // The sealed bytes that opened to an unchanged secret part are sealed under this key already.
  Error saved = reopened ? store_.SaveReopened(std::move(next)) : store_.Save(next);
  if (saved) {
    // Put the store's key back as it was, or clear it if there was none, so that it doesn't keep
    // the key of an identity that isn't held.
    if (old_key) {
      store_.SetKey(*old_key);
    } else {
      store_.ClearKey();
    }
  }
  if (old_key) crypto::Wipe(*old_key);
  if (saved) return Unexpected(saved);
  Hold(std::move(*id), *key);
  store_.SealOldBackups();
  return OkAnswer();
}

// Leaving the account on the server is attempted but not required: offline or locked, the Mac
// still forgets it, and "left" tells the application which happened.
Result<std::string> Core::Forget(const Context& ctx, std::string_view) {
  ForgetResult r;
  if (device_) {
    // A server that doesn't answer may hold this up for 20 seconds at most, less if the request's
    // own deadline comes first.
    auto [lctx, cancel] = WithTimeout(ctx, std::chrono::seconds(20));
    Error err = Leave(lctx);
    cancel();
    if (err)
      log_.Printf("forget: couldn't leave the account (%s)", KindOf(Classify(err)));
    else
      r.Left = true;
  }
  Error removed = fs_.Remove(store_.StatePath());
  // A state file that is already gone is fine. Any other failure returns before Drop, so the
  // identity is still held and the call can be repeated.
  if (removed && !IsNotExist(removed)) return Unexpected(removed);
  Drop();
  // Only the Safari folder carries over; the switch that turns Safari off goes back to its
  // default.
  State fresh;
  fresh.SafariPath = store_.Current().SafariPath;
  VN_CHECK(store_.Save(fresh));
  return json::Encode(r);
}

}  // namespace vn::mac
