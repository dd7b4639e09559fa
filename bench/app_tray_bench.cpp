// The application's start-up to its tray icon (process start until the icon is registered with
// the tray watcher) and its idle memory 10 s after start (RSS and PSS of vantrel-app and of its
// vantrel-core), each beside the anchor: a bare program that shows one QSystemTrayIcon. Then the
// settings window's cost: the idle memory 10 s after the window was opened from the tray menu,
// beside the same application in the same state (demo mode with an account) with the window
// closed. Goal: under 30 MB more. Last, the rules list's cost: the same with the demo passwords
// service, the window opened on the rules list against the window closed. Goal: under 20 MB more.
//
// Needs an X server and a session bus with a tray watcher: the program re-runs itself inside
// dbus-run-session and xvfb-run, with fresh home and XDG folders, and starts the test's
// fake-tray-watcher there.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <csignal>

#include <QApplication>
#include <QIcon>
#include <QPixmap>
#include <QSystemTrayIcon>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <QCoreApplication>

#include "base/process.h"
#include "tray/tray_host.h"

namespace {

std::string g_self, g_app, g_watcher_bin;
std::unique_ptr<vn::Process> g_watcher;

int BareTray(int argc, char** argv) {
  QApplication app(argc, argv);
  QPixmap pm(22, 22);
  pm.fill(Qt::darkBlue);
  QSystemTrayIcon icon{QIcon(pm)};
  icon.setToolTip("bare");
  icon.show();
  return app.exec();
}

std::string FreshDir() {
  std::string t = std::filesystem::temp_directory_path().string() + "/vn-tray-bench-XXXXXX";
  if (::mkdtemp(t.data()) == nullptr) std::abort();
  return t;
}

struct Started {
  std::unique_ptr<vn::Process> proc;
  double seconds = 0;
  std::string registered;  // the watcher's line about its icon
};

// Starts the program and waits for its icon's registration.
// `relaunch_window`: the window the application was showing when it last quit, which it shows
// again once it is ready ("settings:rules" for the settings window on the rules list).
Started StartAndWait(const std::vector<std::string>& argv, const std::vector<std::string>& extra_env = {},
                     const std::string& relaunch_window = "") {
  const std::string dir = FreshDir();
  if (!relaunch_window.empty()) {
    std::filesystem::create_directories(dir + "/config/Vantrel");
    std::ofstream(dir + "/config/Vantrel/settings.ini") << "[General]\nrelaunchWindow=" << relaunch_window << "\n";
  }
  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e) env.emplace_back(*e);
  for (const char* sub : {"/state", "/config", "/run"}) std::filesystem::create_directories(dir + sub);
  std::filesystem::permissions(dir + "/run", std::filesystem::perms::owner_all);
  env.push_back("VANTREL_DIR=" + dir + "/state");
  env.push_back("XDG_CONFIG_HOME=" + dir + "/config");
  env.push_back("XDG_RUNTIME_DIR=" + dir + "/run");
  env.insert(env.end(), extra_env.begin(), extra_env.end());
  vn::ProcessOptions o;
  o.argv = argv;
  o.env = env;
  o.stdout_mode = vn::StdioMode::Null;
  o.stderr_mode = vn::StdioMode::Null;
  Started s;
  const auto t0 = std::chrono::steady_clock::now();
  vn::Result<vn::Process> p = vn::Process::Start(o);
  if (!p) std::abort();
  s.proc = std::make_unique<vn::Process>(std::move(*p));
  vn::Result<std::optional<std::string>> line = g_watcher->ReadLine(std::chrono::seconds(60));
  if (!line || !*line || !(*line)->starts_with("registered")) std::abort();
  s.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  s.registered = **line;
  return s;
}

void Stop(Started& s) {
  vn::IgnoreError(s.proc->Signal(SIGTERM), "it may have ended");
  vn::IgnoreError(s.proc->Wait(std::chrono::seconds(10)), "measured already");
}

// Rss and Pss in MiB of a process, from smaps_rollup.
std::pair<double, double> Memory(long pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/smaps_rollup");
  std::string key;
  long value = 0;
  std::string unit;
  double rss = 0, pss = 0;
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream ls(line);
    ls >> key >> value >> unit;
    if (key == "Rss:") rss = value / 1024.0;
    if (key == "Pss:") pss = value / 1024.0;
  }
  return {rss, pss};
}

// The process ids of the children of `pid` named `comm`.
std::vector<long> Children(long pid, const std::string& comm) {
  std::vector<long> out;
  for (const auto& e : std::filesystem::directory_iterator("/proc")) {
    std::ifstream in(e.path() / "stat");
    std::string s;
    if (!std::getline(in, s)) continue;
    const size_t open = s.find('('), close = s.rfind(')');
    if (open == std::string::npos || close == std::string::npos) continue;
    std::istringstream rest(s.substr(close + 2));
    std::string state;
    long ppid = 0;
    rest >> state >> ppid;
    if (ppid == pid && s.substr(open + 1, close - open - 1) == comm) out.push_back(std::stol(e.path().filename()));
  }
  return out;
}

void BM_StartupToTrayIcon(benchmark::State& state, bool bare) {
  const std::vector<std::string> argv =
      bare ? std::vector<std::string>{g_self, "--bare-tray"} : std::vector<std::string>{g_app};
  for (auto _ : state) {
    Started s = StartAndWait(argv);
    state.SetIterationTime(s.seconds);
    Stop(s);
  }
}

void BM_IdleMemory(benchmark::State& state, bool bare) {
  const std::vector<std::string> argv =
      bare ? std::vector<std::string>{g_self, "--bare-tray"} : std::vector<std::string>{g_app};
  for (auto _ : state) {
    Started s = StartAndWait(argv);
    std::this_thread::sleep_for(std::chrono::seconds(10));
    const long pid = s.proc->pid();
    auto [rss, pss] = Memory(pid);
    state.counters["RSS_MiB"] = rss;
    state.counters["PSS_MiB"] = pss;
    if (!bare) {
      double core_rss = 0, core_pss = 0;
      for (long c : Children(pid, "vantrel-core")) {
        auto [r, p] = Memory(c);
        core_rss += r;
        core_pss += p;
      }
      state.counters["core_RSS_MiB"] = core_rss;
      state.counters["core_PSS_MiB"] = core_pss;
    }
    Stop(s);
    state.SetIterationTime(10);
  }
}

// Demo mode with an account, idle 10 s with the settings window closed or after opening it
// through the tray menu's "Open Vantrel…".
void BM_IdleMemorySettingsWindow(benchmark::State& state, bool open) {
  for (auto _ : state) {
    Started s = StartAndWait({g_app, "--demo"}, {"VANTREL_DEMO_ACCOUNT=1"});
    if (open) {
      std::optional<vn::testing::TrayHost> host =
          vn::testing::TrayHost::FromWatcherLine(QString::fromStdString(s.registered));
      if (!host) std::abort();
      bool clicked = false;
      for (int i = 0; i < 600 && !clicked; ++i) {
        std::optional<std::vector<vn::testing::TrayMenuEntry>> menu = host->OpenMenu();
        if (menu)
          for (const vn::testing::TrayMenuEntry& e : *menu)
            if (e.label == "Open Vantrel…") clicked = host->Click(e.label);
        if (!clicked) std::this_thread::sleep_for(std::chrono::milliseconds(100));
      }
      if (!clicked) std::abort();
    }
    std::this_thread::sleep_for(std::chrono::seconds(10));
    auto [rss, pss] = Memory(s.proc->pid());
    state.counters["RSS_MiB"] = rss;
    state.counters["PSS_MiB"] = pss;
    Stop(s);
    state.SetIterationTime(10);
  }
}

// Demo mode with an account and the demo passwords service, idle 10 s after start with the
// settings window closed, or 10 s after it opened on General or on the rules list (the window
// the application remembers from its last run, `window`). The rules list's share:
// rules_pane_open minus settings_window_closed; goal under 20 MB of RSS.
void BM_IdleMemoryRulesPane(benchmark::State& state, const char* window) {
  const std::vector<std::string> env{"VANTREL_DEMO_ACCOUNT=1", "VANTREL_DEMO_PASSWORDS=1",
                                     std::string("VANTREL_PASSWORDS_BIN=") + VN_PASSWORDS_BIN,
                                     "VANTREL_PW_DEMO_ITEMS=200", "VANTREL_PW_DEMO_LATENCY=20ms"};
  for (auto _ : state) {
    Started s = StartAndWait({g_app, "--demo"}, env, window);
    std::this_thread::sleep_for(std::chrono::seconds(10));
    auto [rss, pss] = Memory(s.proc->pid());
    state.counters["RSS_MiB"] = rss;
    state.counters["PSS_MiB"] = pss;
    double pw_rss = 0;
    for (long c : Children(s.proc->pid(), "vantrel-passwor")) pw_rss += Memory(c).first;
    state.counters["passwords_RSS_MiB"] = pw_rss;
    Stop(s);
    state.SetIterationTime(10);
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1 && std::string(argv[1]) == "--bare-tray") return BareTray(argc, argv);
  g_self = std::filesystem::canonical("/proc/self/exe").string();
  if (std::getenv("VN_TRAY_SESSION") == nullptr) {
    // Again, inside a session of our own.
    const std::string root = FreshDir();
    for (const char* sub : {"/home", "/run"}) std::filesystem::create_directories(root + sub);
    std::filesystem::permissions(root + "/run", std::filesystem::perms::owner_all);
    setenv("HOME", (root + "/home").c_str(), 1);
    setenv("XDG_RUNTIME_DIR", (root + "/run").c_str(), 1);
    setenv("VN_TRAY_SESSION", "1", 1);
    unsetenv("DISPLAY");
    unsetenv("DBUS_SESSION_BUS_ADDRESS");
    unsetenv("QT_QPA_PLATFORM");
    std::vector<std::string> args{"dbus-run-session", "--", "xvfb-run", "-a", "-s", "-screen 0 1280x800x24", g_self};
    for (int i = 1; i < argc; ++i) args.emplace_back(argv[i]);
    std::vector<char*> c;
    for (auto& a : args) c.push_back(a.data());
    c.push_back(nullptr);
    execvp("dbus-run-session", c.data());
    std::perror("dbus-run-session");
    return 1;
  }
  QCoreApplication bus_user(argc, argv);  // the tray menu is read over the session bus
  g_app = VN_APP_BIN;
  vn::ProcessOptions w;
  w.argv = {VN_WATCHER_BIN};
  w.stdout_mode = vn::StdioMode::Pipe;
  vn::Result<vn::Process> watcher = vn::Process::Start(w);
  if (!watcher) return 1;
  g_watcher = std::make_unique<vn::Process>(std::move(*watcher));
  vn::Result<std::optional<std::string>> ready = g_watcher->ReadLine(std::chrono::seconds(10));
  if (!ready || !*ready) return 1;

  benchmark::RegisterBenchmark("StartupToTrayIcon/bare_QSystemTrayIcon", BM_StartupToTrayIcon, true)
      ->UseManualTime()
      ->Unit(benchmark::kMillisecond)
      ->Iterations(5);
  benchmark::RegisterBenchmark("StartupToTrayIcon/vantrel_app", BM_StartupToTrayIcon, false)
      ->UseManualTime()
      ->Unit(benchmark::kMillisecond)
      ->Iterations(5);
  benchmark::RegisterBenchmark("IdleMemory10s/bare_QSystemTrayIcon", BM_IdleMemory, true)
      ->UseManualTime()
      ->Unit(benchmark::kSecond)
      ->Iterations(1);
  benchmark::RegisterBenchmark("IdleMemory10s/vantrel_app", BM_IdleMemory, false)
      ->UseManualTime()
      ->Unit(benchmark::kSecond)
      ->Iterations(1);
  benchmark::RegisterBenchmark("IdleMemory10sDemo/settings_window_closed", BM_IdleMemorySettingsWindow, false)
      ->UseManualTime()
      ->Unit(benchmark::kSecond)
      ->Iterations(1);
  benchmark::RegisterBenchmark("IdleMemory10sDemo/settings_window_open", BM_IdleMemorySettingsWindow, true)
      ->UseManualTime()
      ->Unit(benchmark::kSecond)
      ->Iterations(1);
  benchmark::RegisterBenchmark("IdleMemory10sDemoPasswords/settings_window_closed", BM_IdleMemoryRulesPane, "")
      ->UseManualTime()
      ->Unit(benchmark::kSecond)
      ->Iterations(1);
  benchmark::RegisterBenchmark("IdleMemory10sDemoPasswords/general_pane_open", BM_IdleMemoryRulesPane,
                               "settings:general")
      ->UseManualTime()
      ->Unit(benchmark::kSecond)
      ->Iterations(1);
  benchmark::RegisterBenchmark("IdleMemory10sDemoPasswords/rules_pane_open", BM_IdleMemoryRulesPane, "settings:rules")
      ->UseManualTime()
      ->Unit(benchmark::kSecond)
      ->Iterations(1);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  vn::IgnoreError(g_watcher->Signal(SIGTERM), "the session ends with us");
  return 0;
}
