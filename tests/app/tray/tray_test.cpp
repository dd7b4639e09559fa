// The real vantrel-app in a desktop session with the test's tray watcher, the real vantrel-core
// and the loopback account server: what the tray shows before and after an account, Sync Now
// and Open Vantrel clicked over D-Bus, and a second launch.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QThread>
#include <chrono>
#include <thread>

#include "model/keychain.h"
#include "app/tray/tray_session.h"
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

// The vantrel-core processes whose parent is `pid`.
int CoreChildren(qint64 pid) {
  int n = 0;
  for (const QString& d : QDir("/proc").entryList(QDir::Dirs)) {
    QFile stat("/proc/" + d + "/stat");
    if (!stat.open(QIODevice::ReadOnly)) continue;
    const QString s = QString::fromUtf8(stat.readAll());
    const int close = s.lastIndexOf(')');
    if (close < 0) continue;
    const QString comm = s.mid(s.indexOf('(') + 1, close - s.indexOf('(') - 1);
    const QStringList rest = s.mid(close + 2).split(' ');
    if (rest.size() > 1 && rest[1].toLongLong() == pid && comm == "vantrel-core") ++n;
  }
  return n;
}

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
  void StartApp(const std::string& dir, bool registers = true) {
    log = QString::fromStdString(dir + "/app.log");
    app.setProcessEnvironment(Env(dir));
    app.setProgram(VN_APP_BIN);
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
      << host->ToolTip().value_or("(none)").toStdString() << "\n" << Log();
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
