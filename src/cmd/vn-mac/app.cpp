#include "cmd/vn-mac/app.h"

#include <pwd.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "base/config_dir.h"
#include "base/dirlock.h"
#include "base/flags.h"
#include "base/fs.h"
#include "base/memory.h"
#include "base/timer.h"
#include "base/url.h"
#include "cmd/vn-mac/core.h"
#include "cmd/vn-mac/rpc.h"

namespace vn::mac {

namespace {

std::string HomeDir() {
  if (const char* h = std::getenv("HOME"); h != nullptr && *h != 0) return h;
  struct passwd pw, *found = nullptr;
  char buf[4096];
  if (getpwuid_r(getuid(), &pw, buf, sizeof buf, &found) == 0 && found != nullptr && found->pw_dir != nullptr)
    return found->pw_dir;
  return {};
}

std::string Join(const std::string& a, std::string_view b) {
  if (a.empty()) return std::string(b);
  return a + "/" + std::string(b);
}

void WriteErr(std::string_view s) { std::fwrite(s.data(), 1, s.size(), stderr); }

}  // namespace

std::string DefaultStateDir(const std::string& home) {
  const char* xdg = std::getenv("XDG_CONFIG_HOME");
  // A relative $XDG_CONFIG_HOME is ignored, as the base directory rules say.
  std::string_view x = xdg != nullptr && xdg[0] == '/' ? xdg : "";
  Result<std::string> dir = VantrelFolderFrom(x, home);
  return dir ? *dir : Join(home, ".config/Vantrel");
}

std::string DefaultSafariDir(const std::string& home) { return Join(home, "Library/Safari"); }

std::chrono::nanoseconds RequestDeadline(const char* shorter_ms) {
  const std::chrono::nanoseconds full = ServeOptions{}.deadline;
  if (shorter_ms == nullptr) return full;
  auto v = ParseFlagInt(shorter_ms);
  // Compared in milliseconds before any conversion, so no value can overflow into a longer
  // (or a negative) deadline.
  if (!v || *v < 1 || *v >= std::chrono::duration_cast<std::chrono::milliseconds>(full).count()) return full;
  return std::chrono::milliseconds(*v);
}

int Main(const std::vector<std::string>& args, Deps deps) {
  std::string home = HomeDir();

  FlagSet flags("vantrel-core");
  std::string dir, api, safari;
  int64_t pow = 0, batch = 0;
  bool version = false;
  flags.String("dir", &dir, DefaultStateDir(home), "state directory");
  flags.String("api", &api, std::string(kDefaultAPI), "Vantrel API base URL");
  flags.Int("pow", &pow, 22, "signup proof-of-work bits (must match the server)");
  flags.String("safari", &safari, DefaultSafariDir(home), "Safari folder (until the app sets one with setSafariPath)");
  flags.Int("batch", &batch, 50, "max bookmark edits written per sync while iCloud Bookmarks is on");
  flags.Bool("version", &version, false, "print the version and exit");
  if (Error err = flags.Parse(args)) {
    if (Is(err, ErrHelp)) {
      WriteErr(flags.Usage());
      return 0;
    }
    WriteErr(err.Message() + "\n" + flags.Usage());
    return 2;
  }
  if (version) {
    std::string text = VersionText() + "\n";
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fflush(stdout);
    return 0;
  }

  // A closed pipe must show as a write error, not end the process unannounced.
  ::signal(SIGPIPE, SIG_IGN);
  Logger log;

  auto host = URLHost(api);
  if (!host) {
    log.Printf("bad --api %q", api);
    return 1;
  }
  Config cfg{api, *host, static_cast<int>(std::clamp<int64_t>(pow, INT32_MIN, INT32_MAX))};
  // One program per state folder, for its whole life: a second one (a double launch) would
  // write the same files behind this one's back. Nothing is answered before the lock is held.
  if (Error err = RealFS().MkdirAll(dir, 0700)) {
    log.Line(err.Message());
    return 1;
  }
  auto lock = LockDir(dir);
  if (!lock) {
    if (Is(lock.error(), ErrDirLocked)) {
      log.Printf("another vantrel-core is already running with the state folder %s; this one stops", dir);
    } else {
      log.Line(lock.error().Message());
    }
    return 1;
  }
  auto core = Core::New(dir, cfg, safari, log, std::move(deps));
  if (!core) {
    log.Line(core.error().Message());
    return 1;
  }
  (*core)->SetBatch(batch);
  (*core)->RemoveStaleTemporaries();

  ServeOptions opts;
  opts.deadline = RequestDeadline(std::getenv("VANTREL_CORE_DEADLINE_MS"));
  // Free memory goes back to the system once the program has waited two seconds.
  OneShotTimer give_back(ReturnFreeMemory);
  opts.before_request = [&give_back] { give_back.Stop(); };
  opts.after_request = [&give_back, &core] {
    (*core)->DropLeftovers();
    give_back.Reset(std::chrono::seconds(2));
  };
  if (Error err = Serve(Context::Background(), **core, FdReader(0), FdWriter(1), log, opts)) {
    log.Line(err.Message());
    return 1;
  }
  return 0;
}

}  // namespace vn::mac
