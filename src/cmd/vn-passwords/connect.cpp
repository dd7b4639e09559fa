#include "cmd/vn-passwords/connect.h"

#include <algorithm>
#include <cctype>

#include "base/crypto/secret.h"
#include "base/process.h"
#include "cmd/vn-passwords/accounts.h"
#include "http/http.h"
#include "pw/connector/onepassword-connect/address.h"
#include "pw/model/text.h"

extern char** environ;

namespace vn::pw::service {

const std::string_view kComposeText =
    R"(# 1Password Connect server for Vantrel. See the README next to this file.
# The API is published on the loopback interface only (127.0.0.1:18080); the sync container
# is not published at all.
# Vantrel also writes this same file, unchanged, to its passwords data folder (under connect/)
# when Connect is set up from the application.
services:
  connect-api:
    image: 1password/connect-api:1.8
    restart: unless-stopped
    ports:
      - "127.0.0.1:18080:8080"
    volumes:
      - ./1password-credentials.json:/home/opuser/.op/1password-credentials.json:ro
      - data:/home/opuser/.op/data
  connect-sync:
    image: 1password/connect-sync:1.8
    restart: unless-stopped
    volumes:
      - ./1password-credentials.json:/home/opuser/.op/1password-credentials.json:ro
      - data:/home/opuser/.op/data
volumes:
  data:
)";

namespace {

constexpr std::string_view kPathTail = ":/usr/local/bin:/opt/homebrew/bin:/usr/bin:/bin:/usr/sbin:/sbin";
constexpr size_t kMaxLine = 200;
// What a docker run may print before it is stopped: far more than any command here writes.
constexpr size_t kMaxOutput = size_t{16} << 20;
constexpr size_t kMaxHeartbeatBody = 4096;

constexpr std::string_view kNotCredentialsFile =
    "that isn't a 1Password Connect credentials file (expected a small JSON file named "
    "1password-credentials.json)";

bool IsASCIISpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

// Only whether each member is there matters; its value is never copied out of the text.
struct Present {
  bool set = false;
  Error FromJson(std::string_view) {
    set = true;
    return Error();
  }
};
struct CredentialsProbe {
  Present verifier, enc_credentials, device_uuid, unique_key;
  static constexpr auto kJsonFields = std::make_tuple(json::Field("verifier", &CredentialsProbe::verifier),
                                                      json::Field("encCredentials", &CredentialsProbe::enc_credentials),
                                                      json::Field("deviceUuid", &CredentialsProbe::device_uuid),
                                                      json::Field("uniqueKey", &CredentialsProbe::unique_key));
};

std::vector<std::string> ProcessEnvironment() {
  std::vector<std::string> out;
  for (char** e = environ; e && *e; e++) out.emplace_back(*e);
  return out;
}

Error ExitError(const ExitStatus& s) {
  if (s.signal != 0) return Errorf("signal %d", s.signal);
  return Errorf("exit status %d", s.code);
}

}  // namespace

std::vector<std::string> DockerCandidates(std::string_view home) {
  std::vector<std::string> c = {"/usr/local/bin/docker", "/opt/homebrew/bin/docker"};
  if (!home.empty()) c.push_back(std::string(home) + "/.orbstack/bin/docker");
#ifdef __linux__
  c.push_back("/usr/bin/docker");
#endif
  return c;
}

std::string LastLine(std::string_view output) {
  std::string_view t = model::TrimSpace(output);
  if (size_t nl = t.rfind('\n'); nl != std::string_view::npos) t = t.substr(nl + 1);
  t = model::TrimSpace(t);
  if (t.size() <= kMaxLine) return std::string(t);
  // Not in the middle of a character, so the text stays valid UTF-8.
  size_t cut = kMaxLine;
  while (cut > 0 && (static_cast<unsigned char>(t[cut]) & 0xC0) == 0x80) cut--;
  return std::string(t.substr(0, cut)) + "...";
}

ContainerCount CountContainers(std::string_view out) {
  ContainerCount c;
  size_t i = 0;
  while (i < out.size()) {
    while (i < out.size() && IsASCIISpace(out[i])) i++;
    size_t start = i;
    while (i < out.size() && !IsASCIISpace(out[i])) i++;
    if (i == start) break;
    c.total++;
    if (out.substr(start, i - start) == "running") c.running++;
  }
  return c;
}

std::string SecondsText(std::chrono::nanoseconds d) {
  using namespace std::chrono;
  auto half = nanoseconds(seconds(1)) / 2;
  auto s = d >= nanoseconds(0) ? duration_cast<seconds>(d + half) : -duration_cast<seconds>(-d + half);
  return FormatDuration(s);
}

Result<Bytes> AcceptCredentials(ByteView raw) {
  std::string_view text = model::TrimSpace(AsChars(raw));
  if (text.empty() || text.size() > kMaxCredentials)
    return Unexpected(Errorf("paste the Connect server credentials (JSON, or the long base64 text)"));
  if (text.starts_with("eyJ") && std::count(text.begin(), text.end(), '.') == 2)
    return Unexpected(Errorf("that's a Connect access token, not the credentials: paste it in step 4 (Access token)"));
  if (text.starts_with(kServiceAccountPrefix))
    return Unexpected(Errorf("that's a service-account token, not Connect server credentials"));
  Bytes decoded;
  if (text[0] != '{') {
    std::string packed;
    packed.reserve(text.size());
    for (char c : text)
      if (!IsASCIISpace(c)) packed.push_back(c);
    for (auto decode : {Base64Decode, RawBase64Decode, Base64URLDecode, RawBase64URLDecode}) {
      auto d = decode(packed);
      if (d && !d->empty() && (*d)[0] == '{') {
        decoded = std::move(*d);
        break;
      }
      if (d) crypto::Wipe(*d);
    }
    crypto::Wipe(packed);
  }
  std::string_view accepted = decoded.empty() ? text : AsChars(decoded);
  auto probe = json::Decode<CredentialsProbe>(accepted);
  json::WipeThreadBuffers();
  Result<Bytes> out;
  if (!probe) {
    out = Unexpected(Errorf("that isn't 1Password Connect credentials (expected JSON or its base64 text)"));
  } else {
    std::string missing;
    auto need = [&](bool present, std::string_view name) {
      if (present) return;
      if (!missing.empty()) missing += ", ";
      missing += name;
    };
    need(probe->verifier.set, "verifier");
    need(probe->enc_credentials.set, "encCredentials");
    need(probe->device_uuid.set, "deviceUuid");
    need(probe->unique_key.set, "uniqueKey");
    if (!missing.empty()) {
      out = Unexpected(
          Errorf("that JSON isn't 1Password Connect credentials (no %s); copy them from 1password.com \u203a Developer "
                 "\u203a Connect servers \u203a your server",
                 missing));
    } else {
      out = Bytes(accepted.begin(), accepted.end());
    }
  }
  crypto::Wipe(decoded);
  return out;
}

// ---- ConnectHost

ConnectHost::ConnectHost(ConnectSettings s)
    : s_(std::move(s)),
      fs_(s_.fs ? *s_.fs : RealFS()),
      clock_(s_.clock ? *s_.clock : SystemClock()),
      http_(http::DefaultHTTPClient()) {}

ConnectHost::~ConnectHost() = default;

std::string ConnectHost::DockerPath() const {
  for (const auto& c : s_.docker) {
    auto info = fs_.Stat(c);
    if (info && info->type() != FileType::Directory && (info->perm() & 0111) != 0) return c;
  }
  return "";
}

std::string ConnectHost::DockerApp(const std::string& path) const {
  auto real = fs_.Realpath(path);
  std::string both = path + (real ? *real : path);
  std::transform(both.begin(), both.end(), both.begin(), [](unsigned char c) { return std::tolower(c); });
  return both.find("orbstack") != std::string::npos ? "OrbStack" : "Docker";
}

DockerRun ConnectHost::Run(const Context& ctx, std::chrono::nanoseconds timeout, const std::string& executable,
                           const std::vector<std::string>& args) const {
  RunSpec spec;
  spec.argv.reserve(args.size() + 1);
  spec.argv.push_back(executable);
  spec.argv.insert(spec.argv.end(), args.begin(), args.end());
  auto dir = fs_.Stat(s_.dir);
  if (dir && dir->type() == FileType::Directory) spec.dir = s_.dir;
  // The service's own environment with PATH replaced, so `docker` finds its plug-ins and
  // credential helpers beside it and in the usual places.
  std::vector<std::string> env = s_.env ? *s_.env : ProcessEnvironment();
  std::erase_if(env, [](const std::string& e) { return e.starts_with("PATH="); });
  env.push_back("PATH=" + DirName(executable) + std::string(kPathTail));
  spec.env = std::move(env);
  spec.merge_output = true;
  spec.max_output = kMaxOutput;

  auto [run_ctx, cancel] = WithTimeout(ctx, timeout);
  auto ran = RunProgram(run_ctx, spec);
  Error run_err = run_ctx.Err();
  cancel();
  DockerRun r;
  std::string first = args.empty() ? std::string() : args[0];
  if (Is(run_err, ErrDeadlineExceeded) && !ctx.Err()) {
    if (ran) r.output = std::string(model::TrimSpace(ran->out));
    r.err = Errorf("docker %s timed out after %s", first, FormatDuration(timeout));
    return r;
  }
  if (!ran) {
    r.err = ran.error();
    return r;
  }
  r.output = std::string(model::TrimSpace(ran->out));
  if (!ran->status.Success()) r.err = ExitError(ran->status);
  return r;
}

DockerInfo ConnectHost::Docker1(const Context& ctx) const {
  DockerInfo d;
  d.path = DockerPath();
  if (d.path.empty()) return d;
  d.found = true;
  d.app = DockerApp(d.path);
  DockerRun r = Run(ctx, std::chrono::seconds(5), d.path, {"info", "--format", "{{.ServerVersion}}"});
  if (!r.err && !r.output.empty()) d.running = true;
  if (r.err && !r.output.empty()) d.error = LastLine(r.output);
  return d;
}

bool ConnectHost::Exists(std::string_view name) const { return static_cast<bool>(fs_.Stat(Path(name))); }

bool ConnectHost::Reachable(const Context& ctx, std::string_view address) const {
  std::string url(address);
  while (!url.empty() && url.back() == '/') url.pop_back();
  url += "/heartbeat";
  http::RequestBounds bounds;
  if (auto left = ctx.Remaining(); left != std::chrono::nanoseconds::max())
    bounds.deadline = std::chrono::steady_clock::now() + left;
  bounds.canceled = [&ctx] { return ctx.Err(); };
  bounds.deadline_error = ErrDeadlineExceeded;
  bounds.timeout = std::chrono::duration_cast<std::chrono::milliseconds>(s_.request_timeout);
  auto resp = http_->Do("GET", url, {}, std::nullopt, bounds, kMaxHeartbeatBody);
  return resp && resp->status == 200;
}

ConnectStatusResult ConnectHost::Status(const Context& ctx, std::string_view address) const {
  ConnectStatusResult r;
  r.url = address.empty() ? std::string(kLocalConnectURL) : std::string(address);
  r.dir = s_.dir;
  r.local = opconnect::IsLoopback(r.url);
  r.credentials = Exists(kCredentialsFile);
  r.compose_file = Exists(kComposeFile);
  if (r.local) {
    r.docker = Docker1(ctx);
    if (r.docker.running) {
      DockerRun ps = Run(ctx, std::chrono::seconds(10), r.docker.path,
                         {"ps", "-a", "--filter", "label=com.docker.compose.project=" + std::string(kConnectProject),
                          "--format", "{{.State}}"});
      if (!ps.err) {
        ContainerCount n = CountContainers(ps.output);
        r.containers_total = n.total;
        r.containers_running = n.running;
      }
    }
  }
  r.reachable = Reachable(ctx, r.url);
  r.task = Task();
  return r;
}

Error ConnectHost::InstallCredentials(const std::string& path) {
  if (path.empty()) return Errorf("choose the 1password-credentials.json file");
  // Read once, without blocking on a pipe or device put there, and never more than the cap.
  auto data = fs_.ReadFile(path, kMaxCredentials);
  if (!data) {
    if (Is(data.error(), ErrFileTooLarge) || Is(data.error(), ErrNotRegular)) return Errorf("%s", kNotCredentialsFile);
    return Errorf("can't read the chosen file");
  }
  Error err = data->empty() ? Errorf("%s", kNotCredentialsFile) : InstallCredentialsData(*data);
  crypto::Wipe(*data);
  return err;
}

Error ConnectHost::InstallCredentialsData(ByteView data) {
  VN_TRY(Bytes accepted, AcceptCredentials(data));
  Error err = fs_.MkdirAll(s_.dir, 0700);
  if (!err) err = WriteFile0600(Path(kCredentialsFile), accepted);
  crypto::Wipe(accepted);
  return err;
}

Error ConnectHost::WriteFile0600(const std::string& path, ByteView data) const {
  return WriteFileAtomic(fs_, path, data, 0600, true);
}

std::optional<ConnectTask> ConnectHost::Task() const {
  std::lock_guard lock(mu_);
  if (!task_) return std::nullopt;
  return *task_;
}

void ConnectHost::SetTask(ConnectTask t) {
  std::lock_guard lock(mu_);
  task_ = std::make_shared<ConnectTask>(std::move(t));
}

Error ConnectHost::Start(const Context& ctx, const Spawner& go) {
  {
    std::lock_guard lock(mu_);
    if (task_ && task_->phase == "running") return Errorf("Connect is already starting");
  }
  DockerInfo d = Docker1(ctx);
  if (!d.found) return Errorf("Docker isn't installed (install Docker Desktop or OrbStack first)");
  if (!d.running) return Errorf("%s isn't running; start it first", d.app);
  if (!Exists(kCredentialsFile)) return Errorf("add the 1password-credentials.json file first");
  VN_CHECK(fs_.MkdirAll(s_.dir, 0700));
  VN_CHECK(WriteFile0600(Path(kComposeFile), AsBytes(kComposeText)));
  auto mine = std::make_shared<ConnectTask>();
  mine->phase = "running";
  mine->step = "compose";
  mine->started = clock_.Now();
  {
    std::lock_guard lock(mu_);
    task_ = mine;
  }
  go([self = shared_from_this(), docker = d.path, mine](const Context& bg) {
    self->RunStart(bg, docker, mine);
    if (self->s_.task_ended) self->s_.task_ended();
  });
  return Error();
}

void ConnectHost::Update(const std::shared_ptr<ConnectTask>& mine, const std::function<void(ConnectTask&)>& f) {
  std::lock_guard lock(mu_);
  // A stop cleared the task, or a later start replaced it: this start no longer reports.
  if (task_ != mine) return;
  f(*task_);
}

void ConnectHost::Finish(const std::shared_ptr<ConnectTask>& mine, std::string phase, std::string message) {
  Time now = clock_.Now();
  Update(mine, [&](ConnectTask& t) {
    t.phase = std::move(phase);
    t.message = std::move(message);
    t.finished = now;
  });
}

void ConnectHost::RunStart(const Context& ctx, const std::string& docker, const std::shared_ptr<ConnectTask>& mine) {
  auto current = [&] {
    std::lock_guard lock(mu_);
    return task_ == mine;
  };
  DockerRun up = Run(ctx, s_.up_timeout, docker,
                     {"compose", "-p", std::string(kConnectProject), "-f", std::string(kComposeFile), "up", "-d"});
  if (up.err) {
    Finish(mine, "failed", "docker compose up failed: " + (up.output.empty() ? up.err.Message() : LastLine(up.output)));
    return;
  }
  if (!current()) return;
  Update(mine, [](ConnectTask& t) { t.step = "waiting"; });
  auto deadline = std::chrono::steady_clock::now() + s_.heartbeat_timeout;
  for (;;) {
    if (!current()) return;
    if (Reachable(ctx, s_.heartbeat_url)) {
      Finish(mine, "done", "Connect is running at " + s_.heartbeat_url);
      return;
    }
    if (std::chrono::steady_clock::now() > deadline) break;
    if (ctx.Sleep(s_.poll_every)) return;  // the service is ending
  }
  Finish(mine, "failed",
         Sprintf("Connect didn't answer at %s within %s; check the containers' logs (docker compose -p %s logs)",
                 s_.heartbeat_url, SecondsText(s_.heartbeat_timeout), kConnectProject));
}

Error ConnectHost::Stop(const Context& ctx) {
  DockerInfo d = Docker1(ctx);
  if (!d.running) return Errorf("Docker isn't running, so Connect isn't either");
  DockerRun r = Run(ctx, std::chrono::seconds(120), d.path, {"compose", "-p", std::string(kConnectProject), "stop"});
  if (!r.err) {
    std::lock_guard lock(mu_);
    task_.reset();
    return Error();
  }
  if (!r.output.empty()) return Errorf("docker compose stop failed: %s", LastLine(r.output));
  return Errorf("docker compose stop failed: %w", r.err);
}

}  // namespace vn::pw::service
