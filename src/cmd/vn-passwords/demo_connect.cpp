// Demo mode's Connect set-up: an in-process Connect server behind a real "1password-connect"
// account, a pretend `docker` that plays one of seven states of the local server, and the
// Connect accounts and rules that show them.
#include <chrono>

#include "base/fs.h"
#include "cmd/vn-passwords/app.h"
#include "cmd/vn-passwords/connect.h"
#include "cmd/vn-passwords/demo.h"
#include "pw/connector/onepassword-connect/fakeserver.h"

namespace vn::pw::service {

namespace {

constexpr std::string_view kDemoDomain = "connect.example";
constexpr std::string_view kDemoPassword = "Demo-pass-123";

std::string SeedItem() {
  return Sprintf(R"({"id":"demoitem00000000000000001","title":"Demo %s","vault":{"id":"family"},"category":"LOGIN",)"
                 R"("version":1,"urls":[{"href":"https://%s","primary":true}],"fields":[)"
                 R"({"id":"username","type":"STRING","purpose":"USERNAME","value":"demo@%s"},)"
                 R"({"id":"password","type":"CONCEALED","purpose":"PASSWORD","value":"%s"}]})",
                 kDemoDomain, kDemoDomain, kDemoDomain, kDemoPassword);
}

std::string DockerScript(bool daemon_up, bool containers_run) {
  std::string s = "#!/bin/sh\ncase \"$1\" in\n";
  s += daemon_up ? "info) echo 27.0.0 ;;\n" : "info) echo 'Cannot connect to the Docker daemon' >&2; exit 1 ;;\n";
  if (containers_run) s += "ps) echo running; echo running ;;\n";
  s += "esac\nexit 0\n";
  return s;
}

model::ConnectorConfig Account(std::string id, std::string kind, std::string label) {
  model::ConnectorConfig c;
  c.id = std::move(id);
  c.kind = std::move(kind);
  c.label = std::move(label);
  return c;
}

model::Rule ConnectRule(std::string id, std::string name, std::string from, std::string to, std::string mode) {
  model::Rule r;
  r.id = std::move(id);
  r.name = std::move(name);
  r.source = {"demo-bw", std::move(from)};
  r.target = {"demo-op-connect", std::move(to)};
  r.mode = std::move(mode);
  r.enabled = false;
  return r;
}

}  // namespace

Error SetupDemoConnect(App& app, std::string_view value, model::Config& cfg) {
  auto srv = std::make_shared<opconnect::FakeServer>(std::string(kDemoConnectToken));
  srv->AddVault("family", "Family");
  srv->AddVault("private", "Private");
  srv->PutItem("family", SeedItem());
  VN_TRY(int port, srv->Listen("127.0.0.1", 0));
  const std::string base = "http://127.0.0.1:" + std::to_string(port);

  const bool missing = value == "missing";
  const bool daemon_up = !missing && value != "stopped";
  const bool containers_run = daemon_up && value != "nocreds" && value != "notstarted";
  srv->SetDown(!containers_run || value == "starting");

  const std::string data = app.settings.store()->Dir();
  const std::string bin = data + "/demo-bin";
  const std::string docker = bin + "/docker";
  Error script_err = app.fs.MkdirAll(bin, 0700);
  if (!script_err) script_err = WriteFileAtomic(app.fs, docker, AsBytes(DockerScript(daemon_up, containers_run)), 0700);
  if (script_err) app.log.Printf("demo: writing the pretend docker: %s", script_err.Message());

  ConnectSettings s;
  s.dir = data + "/connect";
  if (!missing) s.docker = {docker};
  s.heartbeat_url = base;
  s.fs = &app.fs;
  s.clock = &app.clock;
  auto host = std::make_shared<ConnectHost>(std::move(s));
  app.connect.Adopt(host, srv);

  if (!missing && value != "stopped" && value != "nocreds") {
    constexpr std::string_view kCredentials =
        R"({"verifier":{},"encCredentials":{},"deviceUuid":"demo","uniqueKey":{}})";
    Error err = app.fs.MkdirAll(host->Dir(), 0700);
    if (!err) err = host->WriteFile0600(host->Dir() + "/" + std::string(kCredentialsFile), AsBytes(kCredentials));
    if (err) app.log.Printf("demo: writing the Connect credentials: %s", err.Message());
  }
  if (value == "starting") {
    ConnectTask t;
    t.phase = "running";
    t.step = "waiting";
    Time now = app.clock.Now();
    t.started = Time{now.unix_nanos - std::chrono::nanoseconds(std::chrono::seconds(20)).count(), now.offset};
    host->SetTask(std::move(t));
  }

  model::ConnectorConfig connect = Account("demo-op-connect", "1password-connect", "Demo 1Password (Connect)");
  connect.connect_url = base;
  model::ConnectorConfig desktop = Account("demo-op-app", "1password", "Demo 1Password (app)");
  desktop.op_auth = "desktop";
  desktop.op_account = "demo.1password.example";
  model::ConnectorConfig service = Account("demo-op-sa", "1password", "Demo 1Password (service account)");
  service.op_auth = "service-account";
  cfg.connectors.push_back(std::move(connect));
  cfg.connectors.push_back(std::move(desktop));
  cfg.connectors.push_back(std::move(service));
  cfg.rules.push_back(ConnectRule("connect-family", "Family via Connect", "family", "family", "mirror"));
  cfg.rules.push_back(ConnectRule("connect-work", "Work via Connect", "personal", "work", "copy"));

  if (value != "notoken" && containers_run)
    VN_CHECK(app.settings.secrets()->Set("demo-op-connect", "token", kDemoConnectToken));
  return Error();
}

}  // namespace vn::pw::service
