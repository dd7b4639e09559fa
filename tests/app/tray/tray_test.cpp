// The real vantrel-app in a desktop session with the test's tray watcher, the real vantrel-core
// and the loopback account server: what the tray shows before and after an account, Sync Now
// and Open Vantrel clicked over D-Bus, a second launch, and demo mode without the core.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QThread>
#include <algorithm>
#include <chrono>
#include <set>
#include <thread>

#include "app/tray/tray_session.h"
#include "model/keychain.h"
#include "tray/tray_host.h"
#include "vnmac/macs.h"

namespace vn::app {
namespace {

using vn::testing::TrayHost;
using vn::testing::TrayMenuEntry;
using namespace vn::mac::testing;
using testing::DesktopStandIns;
using testing::Entry;
using testing::Eventually;

// The vantrel-core processes whose parent is `pid`, by process id.
std::set<qint64> CorePids(qint64 pid) {
  std::set<qint64> pids;
  for (const QString& d : QDir("/proc").entryList(QDir::Dirs)) {
    QFile stat("/proc/" + d + "/stat");
    if (!stat.open(QIODevice::ReadOnly)) continue;
    const QString s = QString::fromUtf8(stat.readAll());
    const int close = s.lastIndexOf(')');
    if (close < 0) continue;
    const QString comm = s.mid(s.indexOf('(') + 1, close - s.indexOf('(') - 1);
    const QStringList rest = s.mid(close + 2).split(' ');
    if (rest.size() > 1 && rest[1].toLongLong() == pid && comm == "vantrel-core") pids.insert(d.toLongLong());
  }
  return pids;
}

// How many vantrel-core processes have `pid` as parent.
int CoreChildren(qint64 pid) { return static_cast<int>(CorePids(pid).size()); }

class TrayTest : public MacsTest {
 protected:
  virtual QStringList WatcherArgs() const { return {}; }
  void SetUp() override { ASSERT_NO_FATAL_FAILURE(desktop.Start(WatcherArgs())); }
  QStringList NotifyCalls() { return desktop.NotifyCalls(); }
  void TearDown() override {
    DesktopStandIns::Stop(app);
    desktop.Stop();
  }
  QProcessEnvironment Env(const std::string& dir) {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("VANTREL_CORE_BIN", VN_CORE_BIN);
    env.insert("VANTREL_DIR", QString::fromStdString(dir + "/state"));
    env.insert("VANTREL_SAFARI", QString::fromStdString(dir + "/Safari"));
    env.insert("VANTREL_API", QString::fromStdString(server.url));
    env.insert("VANTREL_POW", QString::number(kTestPoW));
    env.insert("XDG_CONFIG_HOME", QString::fromStdString(dir + "/config"));
    return env;
  }
  void StartApp(const std::string& dir, bool registers = true, const QStringList& args = {},
                const std::vector<std::pair<QString, QString>>& more = {}) {
    log = QString::fromStdString(dir + "/app.log");
    QProcessEnvironment env = Env(dir);
    for (const auto& [name, value] : more) env.insert(name, value);
    app.setProcessEnvironment(env);
    app.setProgram(VN_APP_BIN);
    app.setArguments(args);
    app.setStandardErrorFile(log);
    app.start();
    ASSERT_TRUE(app.waitForStarted(10000));
    if (!registers) return;
    std::optional<TrayHost> h = desktop.NextItem();
    ASSERT_TRUE(h.has_value()) << Log();
    host.emplace(*h);
  }
  std::string Log() {
    QFile f(log);
    if (!f.open(QIODevice::ReadOnly)) return {};
    return f.readAll().toStdString();
  }
  bool LogHas(const std::string& text) {
    return Eventually([&] { return Log().find(text) != std::string::npos; });
  }
  // The menu once `done` holds for it.
  std::vector<TrayMenuEntry> MenuWhen(const std::function<bool(const std::vector<TrayMenuEntry>&)>& done) {
    std::vector<TrayMenuEntry> menu;
    Eventually([&] {
      std::optional<std::vector<TrayMenuEntry>> m = host->OpenMenu();
      if (m) menu = *m;
      return m && done(*m);
    });
    return menu;
  }

  DesktopStandIns desktop;
  QProcess app;
  QString log;
  std::optional<TrayHost> host;
};

TEST_F(TrayTest, BeforeAnAccountAndASecondLaunch) {
  const std::string dir = tmp / "fresh";
  std::filesystem::create_directories(dir + "/Safari");
  StartApp(dir);
  ASSERT_TRUE(Eventually([&] { return host->ToolTip() == std::optional<QString>("Vantrel: Not set up yet"); }))
      << host->ToolTip().value_or("(none)").toStdString() << "\n"
      << Log();
  std::vector<TrayMenuEntry> menu = MenuWhen([](const auto& m) { return Entry(m, "Set Up Vantrel…").has_value(); });
  std::optional<TrayMenuEntry> setup = Entry(menu, "Set Up Vantrel…");
  ASSERT_TRUE(setup.has_value()) << Log();
  EXPECT_TRUE(setup->enabled);
  std::optional<TrayMenuEntry> sync = Entry(menu, "Sync Now");
  ASSERT_TRUE(sync.has_value());
  EXPECT_FALSE(sync->enabled);
  EXPECT_EQ(menu.front().label, "Not set up yet");
  // The launch asked the notification server for permission.
  EXPECT_TRUE(Eventually([&] { return NotifyCalls().join("\n").contains("GetCapabilities"); }));
  EXPECT_FALSE(menu.front().enabled);

  // A second launch hands over and exits 0; the first opens its main window (setup now).
  QProcess second;
  second.setProcessEnvironment(Env(dir));
  second.start(VN_APP_BIN, {});
  ASSERT_TRUE(second.waitForFinished(30000));
  EXPECT_EQ(second.exitStatus(), QProcess::NormalExit);
  EXPECT_EQ(second.exitCode(), 0);
  EXPECT_TRUE(LogHas("setup window shown")) << Log();
  EXPECT_EQ(CoreChildren(app.processId()), 1);
}

TEST_F(TrayTest, WithAnAccountSyncNowAndOpen) {
  std::unique_ptr<Mac> a = Creator({{"Docs", "https://docs.example"}}, {});
  ASSERT_EQ(a->core->Finish(), 0);
  ASSERT_FALSE(DeviceKeychain().Save(JSONValue(a->device)));
  StartApp(a->dir);
  std::vector<TrayMenuEntry> menu = MenuWhen([](const auto& m) {
    std::optional<TrayMenuEntry> s = Entry(m, "Sync Now");
    return s && s->enabled;
  });
  ASSERT_TRUE(Entry(menu, "Sync Now").has_value() && Entry(menu, "Sync Now")->enabled) << Log();
  EXPECT_FALSE(Entry(menu, "Set Up Vantrel…").has_value());

  const size_t before = Log().size();
  ASSERT_TRUE(host->Click("Sync Now"));
  ASSERT_TRUE(Eventually([&] { return Log().find(" sync: ok after ", before) != std::string::npos; })) << Log();

  ASSERT_TRUE(host->Click("Open Vantrel…"));
  EXPECT_TRUE(LogHas("settings window shown")) << Log();
  EXPECT_TRUE(Eventually([&] {
    std::optional<QString> tip = host->ToolTip();
    return tip && tip->startsWith("Vantrel: ") && *tip != "Vantrel: Starting…";
  }));
  EXPECT_EQ(CoreChildren(app.processId()), 1);
  ASSERT_FALSE(DeviceKeychain().Delete());
}

// The vantrel-core processes below `pid`, or below this process (a subreaper: what the
// application leaves behind comes here) and not among `earlier` (what earlier tests left).
size_t CoresBelow(qint64 pid, const std::set<qint64>& earlier) {
  std::set<qint64> pids = CorePids(pid);
  for (qint64 p : CorePids(QCoreApplication::applicationPid()))
    if (!earlier.contains(p)) pids.insert(p);
  return pids.size();
}

// vantrel-app --demo as a new user tries it, with an account scripted: the real delays pass, the
// tray says it synced, the menu line carries the demo's 128 bookmarks, and no vantrel-core is
// ever started: the program VANTREL_CORE_BIN names would leave a mark, and none runs below us.
TEST_F(TrayTest, DemoModeSyncsWithoutACoreService) {
  const std::string dir = tmp / "demo";
  std::filesystem::create_directories(dir);
  const std::string mark = dir + "/core-started";
  const std::string core = dir + "/vantrel-core";
  {
    QFile f(QString::fromStdString(core));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(("#!/bin/sh\necho started >> '" + mark + "'\nexec sleep 60\n").c_str());
    f.close();
    ASSERT_TRUE(f.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
  }
  const std::set<qint64> earlier = CorePids(QCoreApplication::applicationPid());
  StartApp(dir, true, {"--demo"}, {{"VANTREL_DEMO_ACCOUNT", "1"}, {"VANTREL_CORE_BIN", QString::fromStdString(core)}});
  size_t cores = 0;
  std::optional<QString> tip;
  // A bounded wait for the demo's delays to pass, not a measure of them.
  EXPECT_TRUE(Eventually([&] {
    cores = std::max(cores, CoresBelow(app.processId(), earlier));
    tip = host->ToolTip();
    return tip && tip->startsWith("Vantrel: Synced");
  })) << tip.value_or("(none)").toStdString()
      << "\n"
      << Log();
  std::vector<TrayMenuEntry> menu = MenuWhen([&](const auto& m) {
    cores = std::max(cores, CoresBelow(app.processId(), earlier));
    return !m.empty() && m.front().label.contains("128 bookmarks");
  });
  ASSERT_FALSE(menu.empty()) << Log();
  EXPECT_TRUE(menu.front().label.startsWith("Synced")) << menu.front().label.toStdString();
  EXPECT_TRUE(menu.front().label.endsWith(" · 128 bookmarks")) << menu.front().label.toStdString();
  EXPECT_TRUE(Entry(menu, "Sync Now").has_value() && Entry(menu, "Sync Now")->enabled);
  EXPECT_TRUE(LogHas("started in demo mode")) << Log();
  EXPECT_EQ(cores, 0u);
  EXPECT_FALSE(std::filesystem::exists(mark)) << "a vantrel-core was started";
}

// A tray watcher that holds its name and never answers: the application does not hang on it.
// It goes without an icon, opens its main window, and still answers a second launch.
class SilentTrayTest : public TrayTest {
 protected:
  QStringList WatcherArgs() const override { return {"--silent"}; }
};

TEST_F(SilentTrayTest, TheMainWindowStandsInAndTheAppAnswers) {
  const std::string dir = tmp / "silent";
  std::filesystem::create_directories(dir + "/Safari");
  const auto start = std::chrono::steady_clock::now();
  StartApp(dir, /*registers=*/false);
  ASSERT_TRUE(LogHas("the tray host does not answer")) << Log();
  EXPECT_TRUE(LogHas("setup window shown")) << Log();
  QProcess second;
  second.setProcessEnvironment(Env(dir));
  second.start(VN_APP_BIN, {});
  ASSERT_TRUE(second.waitForFinished(30000));
  EXPECT_EQ(second.exitCode(), 0);
  // Well below the 25 s a blocking call to the watcher would have taken.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));
  EXPECT_EQ(CoreChildren(app.processId()), 1);
}

}  // namespace
}  // namespace vn::app
