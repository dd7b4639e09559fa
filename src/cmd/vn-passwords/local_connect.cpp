/*
 * Builds the Docker host for a local 1Password Connect server on first use, finds the address of a
 * configured Connect account, and takes the server's Compose project down. Removal uses the same
 * kept host as every other caller of Host, so they agree on folder and settings. No compose file,
 * or no Docker found, counts as nothing to remove.
 */
#include "cmd/vn-passwords/local_connect.h"

#include <chrono>
#include <cstdlib>

#include "cmd/vn-passwords/app.h"
#include "cmd/vn-passwords/connect.h"
#include "cmd/vn-passwords/values.h"
#include "pw/store/files.h"

namespace vn::pw::service {

namespace {

constexpr std::chrono::seconds kComposeDownLimit{120};

constexpr std::string_view kStartDocker =
    "Vantrel set up a 1Password Connect server on this Mac. Start Docker (or OrbStack) so Vantrel can remove it, "
    "then try again.";
constexpr std::string_view kComposeDownFailed = "Removing the 1Password Connect server failed";

}  // namespace

ConnectHost& LocalConnect::Host() {
  if (!host_) {
    ConnectSettings s;
    s.dir = app_.settings.store()->Path(store::kConnectFolder);
    const char* home = std::getenv("HOME");
    s.docker = DockerCandidates(home ? home : "");
    s.fs = &app_.fs;
    s.clock = &app_.clock;
    // Runs after the defaults are set, so it can override them; once the host is built, it is not
    // asked again until Close.
    if (settings_) settings_(s);
    host_ = std::make_shared<ConnectHost>(std::move(s));
  }
  return *host_;
}

std::string LocalConnect::URLFor(std::string_view id) const {
  if (id.empty()) return "";
  for (const auto& c : app_.settings.config().connectors)
    if (c.id == id && c.kind == "1password-connect") return c.connect_url;
  return "";
}

Error LocalConnect::Remove(const Context& ctx) {
  ConnectHost& host = Host();
  if (!host.Exists(kComposeFile)) return Error();
  DockerInfo d = host.Docker1(ctx);
  if (!d.found) return Error();
  if (!d.running) return AppError(kStartDocker);
  DockerRun r =
      host.Run(ctx, kComposeDownLimit, d.path,
               {"compose", "-p", std::string(kConnectProject), "-f", std::string(kComposeFile), "down", "-v"});
  if (!r.err) return Error();
  std::string message(kComposeDownFailed);
  // Only the last line of Docker's output reaches the user's message.
  if (std::string last = LastLine(r.output); !last.empty()) message += ": " + last;
  return AppError(message, r.err);
}

}  // namespace vn::pw::service
