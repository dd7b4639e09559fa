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
#include "tray/tray_host.h"
#include "vnmac/macs.h"

namespace vn::app {
namespace {

using vn::testing::TrayHost;
using vn::testing::TrayMenuEntry;
using namespace vn::mac::testing;

template <class Pred>
bool Eventually(Pred done, std::chrono::milliseconds limit = std::chrono::seconds(60)) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    QCoreApplication::processEvents();
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return true;
}

std::optional<TrayMenuEntry> Entry(const std::vector<TrayMenuEntry>& menu, const QString& label) {
  for (const TrayMenuEntry& e : menu)
    if (e.label == label) return e;
  return std::nullopt;
}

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
  void SetUp() override {
    watcher.setProgram(VN_WATCHER_BIN);
    watcher.setArguments(WatcherArgs());
    watcher.start();
    ASSERT_TRUE(watcher.waitForReadyRead(10000));
    ASSERT_EQ(watcher.readLine().trimmed(), "ready");
    notify.setProgram(VN_FAKENOTIFY_BIN);
    notify.start();
    ASSERT_TRUE(notify.waitForReadyRead(10000));
    ASSERT_EQ(notify.readLine().trimmed(), "ready");
  }
  // The calls the notification server got, one JSON line each.
  QStringList NotifyCalls() {
    QDBusMessage m = QDBusMessage::createMethodCall("org.freedesktop.Notifications", "/control",
                                                    "test.FakeNotifications", "Calls");
    QDBusMessage r = QDBusConnection::sessionBus().call(m, QDBus::Block, 5000);
    return r.arguments().isEmpty() ? QStringList() : r.arguments().front().toStringList();
  }
  void TearDown() override {
    for (QProcess* p : {&app, &watcher, &notify}) {
      if (p->state() == QProcess::NotRunning) continue;
      p->terminate();
      if (!p->waitForFinished(10000)) p->kill();
      p->waitForFinished(5000);
    }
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
    ASSERT_TRUE(watcher.waitForReadyRead(30000)) << Log();
    std::optional<TrayHost> h = TrayHost::FromWatcherLine(QString::fromUtf8(watcher.readLine()));
    ASSERT_TRUE(h.has_value());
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

  QProcess watcher, notify, app;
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
