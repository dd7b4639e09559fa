// The local 1Password Connect server: the maker's two container images run as the Docker Compose
// project "vantrel-connect" from the folder "connect" of the data folder, through the `docker`
// command line of Docker Desktop or OrbStack, publishing the Connect API on 127.0.0.1:18080 only.
// The host finds `docker`, tells which application provides it, installs the server's
// credentials file, writes the compose file, starts the project in the background (a task whose
// progress the set-up screens poll) and stops it.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/bytes.h"
#include "base/clock.h"
#include "base/context.h"
#include "base/error.h"
#include "base/fs.h"
#include "base/json/json.h"
#include "base/time.h"

namespace vn::http {
class HTTPClient;
}

namespace vn::pw::service {

inline constexpr std::string_view kConnectProject = "vantrel-connect";
inline constexpr std::string_view kCredentialsFile = "1password-credentials.json";
inline constexpr std::string_view kComposeFile = "docker-compose.yaml";
// The largest credentials text or file taken.
inline constexpr size_t kMaxCredentials = size_t{1} << 20;

// The compose file written before every start.
extern const std::string_view kComposeText;

// Where `docker` may be, in order: Docker Desktop's and Homebrew's links, OrbStack's own folder
// in the user's home (when known), and Linux's package path.
std::vector<std::string> DockerCandidates(std::string_view home);

// The last line of a program's output, trimmed; one longer than 200 bytes is cut there (on a
// character boundary) and "..." added.
std::string LastLine(std::string_view output);

// How many containers `docker ps --format {{.State}}` lists, and how many of them run.
struct ContainerCount {
  int64_t total = 0;
  int64_t running = 0;
  friend bool operator==(const ContainerCount&, const ContainerCount&) = default;
};
ContainerCount CountContainers(std::string_view ps_output);

// A duration as the messages write it: 5s, 2m0s, 1m30s, 15m0s (rounded to whole seconds).
std::string SecondsText(std::chrono::nanoseconds d);

// The credentials text as it will be stored, from what the user pasted or the file held:
// JSON as given, or the JSON that a Base64 text (line breaks allowed, any of the four
// alphabets) decodes to. Every refusal is a sentence for the user. Decoded copies are wiped.
Result<Bytes> AcceptCredentials(ByteView text);

// The start-up task of the last start.
struct ConnectTask {
  std::string action = "start";
  std::string phase;  // "running", then "done" or "failed"
  std::string step;   // "compose", then "waiting"
  std::string message;
  Time started;
  Time finished;
  static constexpr auto kJsonFields = std::make_tuple(
      json::Field("action", &ConnectTask::action), json::Field("phase", &ConnectTask::phase),
      json::Field("step", &ConnectTask::step), json::Field("message", &ConnectTask::message, json::kOmitEmpty),
      json::Field("started", &ConnectTask::started), json::Field("finished", &ConnectTask::finished, json::kOmitEmpty));
};

struct DockerInfo {
  bool found = false;
  std::string path;
  std::string app;  // "OrbStack" or "Docker"
  bool running = false;
  std::string error;  // the last line of a failed `docker info`
  static constexpr auto kJsonFields = std::make_tuple(
      json::Field("found", &DockerInfo::found), json::Field("path", &DockerInfo::path, json::kOmitEmpty),
      json::Field("app", &DockerInfo::app, json::kOmitEmpty), json::Field("running", &DockerInfo::running),
      json::Field("error", &DockerInfo::error, json::kOmitEmpty));
};

struct ConnectStatusResult {
  DockerInfo docker;
  std::string dir;
  bool credentials = false;
  bool compose_file = false;
  int64_t containers_running = 0;
  int64_t containers_total = 0;
  std::string url;
  bool local = false;
  bool reachable = false;
  std::optional<ConnectTask> task;
  static constexpr auto kJsonFields = std::make_tuple(
      json::Field("docker", &ConnectStatusResult::docker), json::Field("dir", &ConnectStatusResult::dir),
      json::Field("credentials", &ConnectStatusResult::credentials),
      json::Field("composeFile", &ConnectStatusResult::compose_file),
      json::Field("containersRunning", &ConnectStatusResult::containers_running),
      json::Field("containersTotal", &ConnectStatusResult::containers_total),
      json::Field("url", &ConnectStatusResult::url), json::Field("local", &ConnectStatusResult::local),
      json::Field("reachable", &ConnectStatusResult::reachable),
      json::Field("task", &ConnectStatusResult::task, json::kOmitEmpty));
};

// What a host is built with. The defaults are the real ones; tests and demo mode replace the
// candidates, the heartbeat address and the times.
struct ConnectSettings {
  std::string dir;                  // the project folder
  std::vector<std::string> docker;  // candidates, in order
  std::string heartbeat_url = "http://127.0.0.1:18080";
  std::chrono::nanoseconds heartbeat_timeout = std::chrono::seconds(90);
  std::chrono::nanoseconds poll_every = std::chrono::seconds(1);
  std::chrono::nanoseconds up_timeout = std::chrono::minutes(15);
  std::chrono::nanoseconds request_timeout = std::chrono::seconds(3);
  // The environment `docker` runs in, before PATH is set; unset: this process's.
  std::optional<std::vector<std::string>> env;
  FileSystem* fs = nullptr;          // null: the real files
  const Clock* clock = nullptr;      // null: the system clock
  std::function<void()> task_ended;  // called as each start-up task's thread ends (tests)
};

// Runs a function on a background thread that the service joins before it ends.
using Spawner = std::function<void(std::function<void(const Context& ctx)>)>;

// A run's outcome: the output (standard output and standard error in the order written) and
// the error.
struct DockerRun {
  std::string output;
  Error err;
};

class ConnectHost : public std::enable_shared_from_this<ConnectHost> {
 public:
  explicit ConnectHost(ConnectSettings s);
  ~ConnectHost();
  ConnectHost(const ConnectHost&) = delete;
  ConnectHost& operator=(const ConnectHost&) = delete;

  const std::string& Dir() const { return s_.dir; }
  const std::string& HeartbeatURL() const { return s_.heartbeat_url; }

  // The first candidate that exists (links followed), is no folder and has an execute bit.
  std::string DockerPath() const;
  // "OrbStack" when the path or what it links to lies in an OrbStack folder, else "Docker".
  std::string DockerApp(const std::string& path) const;
  // Runs a program in the project folder (or this process's folder while there is none),
  // with PATH led by the program's own folder, within timeout.
  DockerRun Run(const Context& ctx, std::chrono::nanoseconds timeout, const std::string& executable,
                const std::vector<std::string>& args) const;
  DockerInfo Docker1(const Context& ctx) const;
  bool Exists(std::string_view name) const;
  // Whether a server answers 200 to GET <address>/heartbeat.
  bool Reachable(const Context& ctx, std::string_view address) const;
  // Never fails: what can't be found out stays false or zero. Empty address: the local one.
  ConnectStatusResult Status(const Context& ctx, std::string_view address) const;

  Error InstallCredentials(const std::string& path);
  Error InstallCredentialsData(ByteView data);
  // The file replaced atomically with mode 0600, its folder flushed.
  Error WriteFile0600(const std::string& path, ByteView data) const;

  // Accepts a start and runs `docker compose up` and the wait for the server through go.
  Error Start(const Context& ctx, const Spawner& go);
  Error Stop(const Context& ctx);

  // A copy of the current task.
  std::optional<ConnectTask> Task() const;
  // Puts a task in place (demo mode's pretend start).
  void SetTask(ConnectTask t);

 private:
  void RunStart(const Context& ctx, const std::string& docker, const std::shared_ptr<ConnectTask>& mine);
  // Changes the task only while `mine` is still the current one.
  void Update(const std::shared_ptr<ConnectTask>& mine, const std::function<void(ConnectTask&)>& f);
  void Finish(const std::shared_ptr<ConnectTask>& mine, std::string phase, std::string message);
  std::string Path(std::string_view name) const { return s_.dir + "/" + std::string(name); }

  ConnectSettings s_;
  FileSystem& fs_;
  const Clock& clock_;
  std::shared_ptr<http::HTTPClient> http_;
  mutable std::mutex mu_;
  std::shared_ptr<ConnectTask> task_;  // guarded by mu_
};

}  // namespace vn::pw::service
