// The setup window end to end. This process is the application, put together as the normal
// launch does it (tray icon, shell, setup window, app model), in a desktop session with the
// test's tray watcher, gnome-keyring, the real vantrel-core and the loopback account server.
// "Set Up Vantrel…" is clicked in the tray menu over D-Bus, an account is created through the
// window (the three asked words typed from the word grid) and Safari's folder is given through
// the folder picker. Then this program runs again in a session of its own (home, bus, keyring,
// state) and joins through its window with a picture of the words dropped on the editor. A third
// run, in demo mode, shows the words a new account would get.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <QApplication>
#include <QCheckBox>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QProcess>
#include <QPushButton>
#include <QRegularExpression>
#include <QTest>
#include <algorithm>
#include <future>

#include "app/screenshots.h"
#include "app/setup/pictures.h"
#include "app/tray/tray_session.h"
#include "app/window_driver.h"
#include "base/config_dir.h"
#include "coreclient/log_sink.h"
#include "model/demo_core.h"
#include "model/keychain.h"
#include "runtime/main_executor.h"
#include "setup/recovery_text.h"
#include "setupui/photo_input.h"
#include "setupui/setup_view.h"
#include "ui/application.h"
#include "vnmac/macs.h"

namespace vn::app {
namespace {

using vn::testing::TrayHost;
using vn::testing::TrayMenuEntry;
using namespace vn::mac::testing;
using testing::DesktopStandIns;
using testing::Entry;
using testing::Eventually;
using testing::SaveScreenshot;
using Step = SetupModel::Step;

// What the second run is told: where the words are and which account server to join on.
constexpr const char* kWordsFileVar = "VN_SETUP_E2E_WORDS";
constexpr const char* kServerVar = "VN_SETUP_E2E_API";
// Tells a run to be a Mac in demo mode.
constexpr const char* kDemoVar = "VN_SETUP_E2E_DEMO";

using testing::OffMain;

class SetupEndToEnd : public MacsTest {
 protected:
  void SetUp() override { ASSERT_NO_FATAL_FAILURE(desktop.Start()); }
  void TearDown() override {
    if (application) {
      application->Terminate();
      application.reset();
    }
    Turn();
    desktop.Stop();
    static_cast<void>(DeviceKeychain().Delete());
  }
  void Turn() {
    MainExecutor::Shared()->RunPending();
    QCoreApplication::processEvents();
  }
  // Until `done` holds, turning the loop and the model's executor.
  template <class Pred>
  bool Until(Pred done, std::chrono::seconds limit = std::chrono::seconds(90)) {
    return Eventually(
        [&] {
          MainExecutor::Shared()->RunPending();
          return done();
        },
        limit);
  }

  // This process as one Mac: its state, settings and Safari folder under `dir`, the account
  // server at `api`; the tray icon registered with the watcher and the setup not done.
  void Launch(const std::string& dir, const std::string& api, bool demo = false) {
    ::setenv("VANTREL_CORE_BIN", VN_CORE_BIN, 1);
    ::setenv("VANTREL_DIR", (dir + "/state").c_str(), 1);
    ::setenv("VANTREL_API", api.c_str(), 1);
    ::setenv("VANTREL_POW", std::to_string(kTestPoW).c_str(), 1);
    picker = std::make_shared<testing::FixedFolderPicker>(dir + "/Safari");
    Application::Options opts;
    Result<std::string> folder = VantrelFolder();
    ASSERT_TRUE(folder.has_value());
    opts.settings = std::make_shared<AppSettings>(*folder);
    opts.log = std::make_shared<StderrLogSink>();
    opts.folderPicker = picker;
    opts.demo = demo;
    application = std::make_unique<Application>(std::move(opts));
    application->Launch();
    std::optional<TrayHost> item = desktop.NextItem();
    ASSERT_TRUE(item.has_value());
    host.emplace(*item);
    ASSERT_TRUE(Until([&] { return ToolTip() == "Vantrel: Not set up yet"; })) << ToolTip();
  }
  std::string ToolTip() {
    std::optional<QString> tip = OffMain([this] { return host->ToolTip(); });
    return tip ? tip->toStdString() : "(none)";
  }
  // "Set Up Vantrel…" from the tray menu: the setup window opens on the welcome step.
  void OpenSetupFromTheTray() {
    std::vector<TrayMenuEntry> menu;
    ASSERT_TRUE(Until([&] {
      std::optional<std::vector<TrayMenuEntry>> m = OffMain([this] { return host->OpenMenu(); });
      if (m) menu = *m;
      return m && Entry(*m, "Set Up Vantrel…").has_value();
    }));
    ASSERT_TRUE(OffMain([this] { return host->Click("Set Up Vantrel…"); }));
    ASSERT_TRUE(Until([&] { return shell().setupWindow() && shell().setupWindow()->isVisible(); }));
    view = dynamic_cast<SetupView*>(shell().setupWindow()->content());
    ASSERT_NE(view, nullptr);
    ASSERT_EQ(view->shownStep(), Step::kWelcome);
    SaveScreenshot(*shell().setupWindow(), "welcome");
  }
  // Waits for the window to show `step`, then saves its picture.
  void ShowsStep(Step step, const QString& picture) {
    ASSERT_TRUE(Until([&] { return view->shownStep() == step && !setup().busy.get(); }))
        << "step " << static_cast<int>(view->shownStep()) << ", error: " << setup().error.get().value_or("");
    Turn();
    SaveScreenshot(*shell().setupWindow(), picture);
  }
  template <class W>
  W* Find(const char* name) {
    W* w = view->page()->findChild<W*>(name);
    EXPECT_NE(w, nullptr) << name;
    return w;
  }
  void Forward() {
    QPushButton* f = view->page()->forward();
    ASSERT_NE(f, nullptr);
    ASSERT_TRUE(Until([&] { return f->isEnabled(); }, std::chrono::seconds(10))) << f->text().toStdString();
    f->click();
  }
  // "Done": setup closes, settings opens, and the tray says the first sync went through.
  void Finish() {
    ASSERT_NO_FATAL_FAILURE(Forward());
    ASSERT_TRUE(Until([&] { return shell().settingsWindow() && shell().settingsWindow()->isVisible(); }));
    EXPECT_FALSE(shell().setupWindow()->isVisible());
    EXPECT_EQ(setup().step.get(), Step::kWelcome);
    std::string tip;
    EXPECT_TRUE(Until([&] { return (tip = ToolTip()).starts_with("Vantrel: Synced"); })) << tip;
    SaveScreenshot(*shell().settingsWindow(), "settings");
  }
  // The devices the core lists, once it lists `n`.
  size_t DevicesOnceThereAre(size_t n) {
    Until([&] {
      if (model().devices.get().size() == n) return true;
      Spawn(model().exec(), model().RefreshDevices());
      Eventually([] { return false; }, std::chrono::milliseconds(300));
      return false;
    });
    return model().devices.get().size();
  }

  AppShell& shell() { return application->shell(); }
  AppModel& model() { return application->model(); }
  SetupModel& setup() { return shell().setupModel(); }

  DesktopStandIns desktop;
  std::shared_ptr<testing::FixedFolderPicker> picker;
  std::unique_ptr<Application> application;
  std::optional<TrayHost> host;
  SetupView* view = nullptr;
};

TEST_F(SetupEndToEnd, CreateThroughTheWindowThenASecondMacJoinsWithAPicture) {
  const std::string dir = tmp / "a";
  std::filesystem::create_directories(dir + "/Safari");
  ASSERT_FALSE(WriteSafari(dir + "/Safari/Bookmarks.plist", {Leaf("DOCS-UUID", "Docs", "https://docs.example/")}, {}));
  ASSERT_NO_FATAL_FAILURE(Launch(dir, server.url));
  ASSERT_NO_FATAL_FAILURE(OpenSetupFromTheTray());

  // A new account: the 24 words in the grid.
  Find<QAbstractButton>("startNew")->click();
  ASSERT_NO_FATAL_FAILURE(ShowsStep(Step::kShowWords, "words"));
  std::vector<std::string> words;
  for (QLabel* w : view->page()->findChildren<QLabel*>("word")) words.push_back(w->text().toStdString());
  ASSERT_EQ(words.size(), 24u);
  EXPECT_FALSE(view->page()->forward()->isEnabled());
  Find<QCheckBox>("wroteDown")->click();
  ASSERT_NO_FATAL_FAILURE(Forward());

  // The three asked words, typed from the grid.
  ASSERT_NO_FATAL_FAILURE(ShowsStep(Step::kConfirmWords, "confirm-empty"));
  std::vector<int> asked;
  static const QRegularExpression word_n("^Word (\\d+)$");
  for (QLabel* l : view->page()->findChildren<QLabel*>()) {
    QRegularExpressionMatch m = word_n.match(l->text());
    if (m.hasMatch()) asked.push_back(m.captured(1).toInt());
  }
  ASSERT_EQ(asked.size(), 3u);
  for (int i = 0; i < 3; i++) {
    auto* entry = Find<QLineEdit>(QString("entry%1").arg(i).toUtf8().constData());
    ASSERT_NE(entry, nullptr);
    QTest::keyClicks(entry, QString::fromStdString(words.at(static_cast<size_t>(asked[static_cast<size_t>(i)] - 1))));
  }
  Turn();
  SaveScreenshot(*shell().setupWindow(), "confirm-typed");
  ASSERT_NO_FATAL_FAILURE(Forward());

  // Safari's folder through the picker; iCloud Bookmarks is off, so setup is done.
  ASSERT_NO_FATAL_FAILURE(ShowsStep(Step::kFolder, "folder"));
  ASSERT_NO_FATAL_FAILURE(Forward());
  ASSERT_NO_FATAL_FAILURE(ShowsStep(Step::kDone, "done"));
  EXPECT_EQ(picker->asked, 1);
  Result<std::optional<JSONValue>> stored = DeviceKeychain().Load();
  ASSERT_TRUE(stored.has_value() && stored->has_value()) << "the device identity is in the keyring";
  ASSERT_NO_FATAL_FAILURE(Finish());

  // The second Mac, in a session of its own, joins with a picture of the words.
  const std::string words_file = tmp / "words.txt";
  {
    QFile f(QString::fromStdString(words_file));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    std::string all;
    for (const std::string& w : words) all += (all.empty() ? "" : " ") + w;
    f.write(all.data(), static_cast<qint64>(all.size()));
  }
  QProcess second;
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert(kWordsFileVar, QString::fromStdString(words_file));
  env.insert(kServerVar, QString::fromStdString(server.url));
  second.setProcessEnvironment(env);
  second.setProcessChannelMode(QProcess::MergedChannels);
  second.start(VN_RUN_TRAY, {QCoreApplication::applicationFilePath(), "--gtest_filter=SecondMac.*"});
  ASSERT_TRUE(second.waitForStarted(10000));
  // This Mac keeps running (and answering its tray) while the second one joins.
  EXPECT_TRUE(Until([&] { return second.state() == QProcess::NotRunning; }, std::chrono::seconds(300)));
  const std::string out = second.readAll().toStdString();
  ASSERT_EQ(second.exitCode(), 0) << out;
  ASSERT_NE(out.find("[  PASSED  ] 1 test"), std::string::npos) << out;

  EXPECT_EQ(DevicesOnceThereAre(2), 2u);
}

// Demo mode without an account, as a new user tries it, in a session of its own: the setup
// window's new words come from the demo core's pool.
TEST_F(SetupEndToEnd, DemoModeNewWordsComeFromThePool) {
  QProcess demo;
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert(kDemoVar, "1");
  env.remove("VANTREL_DEMO_ACCOUNT");
  demo.setProcessEnvironment(env);
  demo.setProcessChannelMode(QProcess::MergedChannels);
  demo.start(VN_RUN_TRAY, {QCoreApplication::applicationFilePath(), "--gtest_filter=DemoMac.*"});
  ASSERT_TRUE(demo.waitForStarted(10000));
  EXPECT_TRUE(Until([&] { return demo.state() == QProcess::NotRunning; }, std::chrono::seconds(300)));
  const std::string out = demo.readAll().toStdString();
  ASSERT_EQ(demo.exitCode(), 0) << out;
  ASSERT_NE(out.find("[  PASSED  ] 1 test"), std::string::npos) << out;
}

// The demo run: skipped unless DemoModeNewWordsComeFromThePool started it.
class DemoMac : public SetupEndToEnd {};

TEST_F(DemoMac, NewWordsComeFromThePool) {
  if (::getenv(kDemoVar) == nullptr) GTEST_SKIP() << "started by SetupEndToEnd in a session of its own";
  const std::string dir = tmp / "demo";
  std::filesystem::create_directories(dir + "/Safari");
  ASSERT_NO_FATAL_FAILURE(Launch(dir, server.url, /*demo=*/true));
  EXPECT_TRUE(model().isDemo.get());
  ASSERT_NO_FATAL_FAILURE(OpenSetupFromTheTray());
  Find<QAbstractButton>("startNew")->click();
  ASSERT_NO_FATAL_FAILURE(ShowsStep(Step::kShowWords, "demo-words"));
  std::vector<std::string> words;
  for (QLabel* w : view->page()->findChildren<QLabel*>("word")) words.push_back(w->text().toStdString());
  ASSERT_EQ(words.size(), 24u);
  for (const std::string& w : words) {
    EXPECT_NE(std::find(DemoCore::kWordPool.begin(), DemoCore::kWordPool.end(), w), DemoCore::kWordPool.end()) << w;
  }
  EXPECT_FALSE(setup().kit.get());
}

// The second run: skipped unless the first one started it.
class SecondMac : public SetupEndToEnd {};

TEST_F(SecondMac, JoinsThroughTheWindowWithAPictureDroppedOnTheEditor) {
  const char* words_file = ::getenv(kWordsFileVar);
  const char* api = ::getenv(kServerVar);
  if (words_file == nullptr || api == nullptr) GTEST_SKIP() << "started by SetupEndToEnd with an account to join";
  QFile f(words_file);
  ASSERT_TRUE(f.open(QIODevice::ReadOnly));
  std::vector<std::string> words;
  for (const QString& w : QString::fromUtf8(f.readAll()).split(' ', Qt::SkipEmptyParts))
    words.push_back(w.toStdString());
  ASSERT_EQ(words.size(), 24u);

  const std::string dir = tmp / "b";
  std::filesystem::create_directories(dir + "/Safari");
  ASSERT_FALSE(WriteSafari(dir + "/Safari/Bookmarks.plist", {Leaf("NEWS-UUID", "News", "https://news.example/")}, {}));
  ASSERT_NO_FATAL_FAILURE(Launch(dir, api));
  ASSERT_NO_FATAL_FAILURE(OpenSetupFromTheTray());
  Find<QAbstractButton>("startJoin")->click();
  ASSERT_NO_FATAL_FAILURE(ShowsStep(Step::kJoin, "join-empty"));

  // A picture of the words dropped on the editor: read, never its path inserted.
  const QString picture = QString::fromStdString(tmp / "words.png");
  ASSERT_TRUE(testing::WordGrid(words).save(picture));
  auto* editor = Find<QPlainTextEdit>("joinEditor");
  ASSERT_NE(editor, nullptr);
  QMimeData md;
  md.setUrls({QUrl::fromLocalFile(picture)});
  QDragEnterEvent enter(QPoint(10, 10), Qt::CopyAction, &md, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(editor->viewport(), &enter);
  ASSERT_TRUE(enter.isAccepted());
  QDropEvent drop(QPointF(10, 10), Qt::CopyAction, &md, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(editor->viewport(), &drop);
  std::string joined;
  for (const std::string& w : words) joined += (joined.empty() ? "" : " ") + w;
  // The words come back in their places, or (recognition may misread a letter: its arithmetic
  // differs between processors) they are left to the user with the message beside the button;
  // never a misread or reordered phrase put in. Then the user types them, as from the sheet.
  auto* photo = dynamic_cast<ReadFromPhotoButton*>(view->page()->findChild<QWidget*>("readFromPhoto"));
  ASSERT_NE(photo, nullptr);
  ASSERT_TRUE(Until([&] {
    return recovery::Words(setup().joinText.get()).size() == 24 || (!photo->reading() && photo->problem());
  })) << setup().joinText.get();
  EXPECT_FALSE(editor->toPlainText().contains(picture));
  if (photo->problem()) {
    EXPECT_EQ(*photo->problem(), ReadFromPhotoButton::kOrderUnsure);
    EXPECT_TRUE(setup().joinText.get().empty());
    editor->setPlainText(QString::fromStdString(joined));
    ASSERT_TRUE(Until([&] { return SetupModel::SecretOf(setup().joinText.get()) == joined; }))
        << setup().joinText.get();
  }
  EXPECT_EQ(SetupModel::SecretOf(setup().joinText.get()), joined);
  Turn();
  SaveScreenshot(*shell().setupWindow(), "join-read");
  ASSERT_NO_FATAL_FAILURE(Forward());

  // Safari's folder holds a bookmark: replace it or merge. Merged, the first sync keeps it and
  // asks nothing.
  ASSERT_NO_FATAL_FAILURE(ShowsStep(Step::kFolder, "folder"));
  ASSERT_NO_FATAL_FAILURE(Forward());
  ASSERT_NO_FATAL_FAILURE(ShowsStep(Step::kJoinChoice, "choice"));
  EXPECT_EQ(setup().safariBookmarks.get(), 1);
  EXPECT_EQ(view->page()->forward()->text(), "Join and Replace");
  Find<QAbstractButton>("mergeOption")->click();
  ASSERT_TRUE(Until([&] { return view->page()->forward()->text() == "Join and Merge"; }));
  SaveScreenshot(*shell().setupWindow(), "choice-merge");
  ASSERT_NO_FATAL_FAILURE(Forward());
  ASSERT_NO_FATAL_FAILURE(ShowsStep(Step::kDone, "done"));
  EXPECT_FALSE(setup().replaced.get());
  EXPECT_EQ(picker->asked, 1);
  ASSERT_NO_FATAL_FAILURE(Finish());

  EXPECT_EQ(DevicesOnceThereAre(2), 2u);
}

}  // namespace
}  // namespace vn::app
