// The application tried as a new user would, on an X server with its real windows: `./run app`'s
// own start-up (testing/run-app.sh) through a first account and a restart; setting up without a
// usable keyring; the questions before deleting or replacing bookmarks answered with Return;
// "You're all set" closed without Done.
//
// Each test runs itself again in a desktop session of its own (an X server, a private bus and a
// keyring, or none), since the application's model is one per process: the program itself needs
// no display, and a full run of it isolates every test.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <QFile>
#include <QFileDialog>
#include <QMessageBox>
#include <QProcess>
#include <QPushButton>
#include <QTest>
#include <QWindow>
#include <fstream>

#include "app/firstrun/firstrun.h"
#include "app/tray/tray_session.h"
#include "app/window_driver.h"
#include "base/process.h"
#include "model/keychain.h"
#include "safaribm/safaribm.h"
#include "support/temp_dir.h"
#include "vnmac/macs.h"

namespace vn::app {
namespace {

using vn::testing::TrayHost;
using namespace vn::mac::testing;
using testing::DesktopStandIns;
using testing::Eventually;
using testing::WindowDriver;
using Step = SetupModel::Step;

constexpr const char* kChildVar = "VN_FIRSTRUN_CHILD";

bool InSession() { return ::getenv(kFirstRunSessionVar) != nullptr; }

// Runs the running test again inside `runner` (a session of its own) and takes its outcome.
// `full_stacks`: the sanitizer build records whole stacks, so that the leak checker can tell a
// library's own leaks (tests/app/session/lsan.supp) from ours.
void RunInSession(const char* runner, bool full_stacks = false) {
  const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
  QProcess p;
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert(kFirstRunSessionVar, "1");
  if (full_stacks) {
    const QString asan = env.value("ASAN_OPTIONS");
    env.insert("ASAN_OPTIONS", (asan.isEmpty() ? "" : asan + ":") + "fast_unwind_on_malloc=0");
  }
  p.setProcessEnvironment(env);
  p.setProcessChannelMode(QProcess::MergedChannels);
  p.start(runner, {QCoreApplication::applicationFilePath(),
                   QString("--gtest_filter=%1.%2").arg(info->test_suite_name(), info->name())});
  ASSERT_TRUE(p.waitForStarted(30000));
  ASSERT_TRUE(p.waitForFinished(15 * 60 * 1000)) << "the session did not end";
  const std::string out = p.readAll().toStdString();
  EXPECT_EQ(p.exitStatus(), QProcess::NormalExit) << out;
  EXPECT_EQ(p.exitCode(), 0) << out;
  EXPECT_NE(out.find("[  PASSED  ] 1 test."), std::string::npos) << out;
}

// The first line of every test: outside a session, the test runs itself again in one.
#define IN_SESSION(runner, ...)            \
  do {                                     \
    if (!InSession()) {                    \
      RunInSession(runner, ##__VA_ARGS__); \
      return;                              \
    }                                      \
  } while (0)

std::string ReadText(const std::string& path) {
  QFile f(QString::fromStdString(path));
  return f.open(QIODevice::ReadOnly) ? f.readAll().toStdString() : std::string();
}

// The titles of the bookmarks in a Safari file.
size_t BookmarkCount(const std::string& plist) {
  auto f = safaribm::File::Load(plist);
  if (!f) return 0;
  size_t n = 0;
  for (const auto& node : f->Nodes()) n += node.Type == "bookmark";
  return n;
}

// ---- ./run app --------------------------------------------------------------------------

// run-app.sh as `./run app` runs it, in this session: the account server it starts, and the
// application given by RUN_APP_PROGRAM (unset: the build's vantrel-app).
class RunAppTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (InSession()) {
      ASSERT_NO_FATAL_FAILURE(desktop.Start());
    }
  }
  void TearDown() override {
    if (!InSession()) return;
    DesktopStandIns::Stop(script);
    desktop.Stop();
    static_cast<void>(DeviceKeychain().Delete());
  }
  void StartScript(const QString& program, const QStringList& switches) {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.remove("RUN_APP_PROGRAM");
    if (!program.isEmpty()) {
      env.insert("RUN_APP_PROGRAM", program);
      env.insert(kChildVar, "1");
      env.insert("VANTREL_CORE_BIN", VN_CORE_BIN);  // this test program has no vantrel-core beside it
    }
    script.setProcessEnvironment(env);
    script.setProcessChannelMode(QProcess::MergedChannels);
    script.start(VN_RUN_APP, QStringList{VN_BINDIR, QString::fromStdString(home)} + switches);
    ASSERT_TRUE(script.waitForStarted(10000));
  }
  std::string ToolTipOnceSynced(TrayHost& host) {
    std::string tip;
    Eventually(
        [&] {
          tip = host.ToolTip().value_or("(none)").toStdString();
          return tip.starts_with("Vantrel: Synced");
        },
        std::chrono::seconds(120));
    return tip;
  }

  vn::testing::TempDir tmp{"runapp"};
  std::string home = tmp / "app-home";
  DesktopStandIns desktop;
  QProcess script;
};

TEST_F(RunAppTest, CreateFirstSyncAndARestartThatKeepsTheAccount) {
  IN_SESSION(VN_RUN_TRAY);
  // The first run: this program, as the application, creates the account through its window.
  ASSERT_NO_FATAL_FAILURE(
      StartScript(QCoreApplication::applicationFilePath(), {"--gtest_filter=RunAppChild.CreatesThroughTheWindow"}));
  std::optional<TrayHost> first = desktop.NextItem(std::chrono::seconds(60));
  ASSERT_TRUE(first.has_value()) << script.readAll().toStdString();
  const std::string tip = ToolTipOnceSynced(*first);
  EXPECT_TRUE(tip.starts_with("Vantrel: Synced")) << tip << "\n" << ReadText(home + "/account-server.log");
  script.write("done\n");  // the child ends
  ASSERT_TRUE(Eventually([&] { return script.state() == QProcess::NotRunning; }, std::chrono::seconds(60)));
  const std::string out = script.readAll().toStdString();
  EXPECT_EQ(script.exitCode(), 0) << out;
  EXPECT_NE(out.find("[  PASSED  ] 1 test"), std::string::npos) << out;
  const std::string data = ReadText(home + "/account-server.json");
  EXPECT_NE(data.find("\"Accounts\":[{"), std::string::npos) << "the server kept the account in its file";

  // The restart: the build's vantrel-app and a new server over the same file; the account is
  // still there and syncs.
  ASSERT_NO_FATAL_FAILURE(StartScript({}, {}));
  std::optional<TrayHost> second = desktop.NextItem(std::chrono::seconds(60));
  ASSERT_TRUE(second.has_value()) << script.readAll().toStdString();
  const std::string again = ToolTipOnceSynced(*second);
  EXPECT_TRUE(again.starts_with("Vantrel: Synced")) << again << "\n" << ReadText(home + "/account-server.log");
  script.terminate();
  ASSERT_TRUE(script.waitForFinished(30000));
  const std::string app_log = script.readAll().toStdString();
  EXPECT_NE(app_log.find("com.vantrel.mac[app] started"), std::string::npos) << app_log;
  EXPECT_EQ(app_log.find("setup window shown"), std::string::npos) << "the account was kept:\n" << app_log;
  EXPECT_NE(app_log.find(" sync: ok"), std::string::npos) << app_log;
  const std::string log = ReadText(home + "/account-server.log");
  EXPECT_EQ(log.find("refused"), std::string::npos) << log;
}

// The first run's application, started by run-app.sh inside the test above.
TEST(RunAppChild, CreatesThroughTheWindow) {
  if (::getenv(kChildVar) == nullptr) GTEST_SKIP() << "started by RunAppTest through run-app.sh";
  WindowDriver d;
  // The application's own folder dialog, opened where VANTREL_SAFARI points.
  ASSERT_NO_FATAL_FAILURE(d.Launch());
  ASSERT_NO_FATAL_FAILURE(d.OpenSetup());
  d.CreateUpToTheCreateButton();
  ASSERT_NO_FATAL_FAILURE(d.Forward());
  ASSERT_NO_FATAL_FAILURE(d.ShowsStep(Step::kFolder, "folder"));
  ASSERT_NO_FATAL_FAILURE(d.Forward());
  QFileDialog* dialog = nullptr;
  ASSERT_TRUE(d.Until([&] {
    for (QWidget* w : QApplication::topLevelWidgets())
      if (auto* f = qobject_cast<QFileDialog*>(w); f && f->isVisible()) dialog = f;
    return dialog != nullptr;
  }));
  testing::SaveScreenshot(*dialog, "safari-folder");
  const QString expected = qEnvironmentVariable("VANTREL_SAFARI");
  ASSERT_EQ(dialog->selectedFiles(), QStringList{expected}) << "the folder is already selected";
  QMetaObject::invokeMethod(dialog, "accept", Qt::DirectConnection);
  ASSERT_TRUE(d.Until([&] {
    const Step s = d.view->shownStep();
    return (s == Step::kDone || s == Step::kAllow) && !d.setup().busy.get();
  })) << d.setup().error.get().value_or("");
  if (d.view->shownStep() == Step::kAllow) d.Find<QPushButton>("skipForNow")->click();  // no Safari to allow here
  ASSERT_NO_FATAL_FAILURE(d.ShowsStep(Step::kDone, "done"));
  ASSERT_NO_FATAL_FAILURE(d.Forward());
  ASSERT_TRUE(d.Until([&] { return d.model().look() == AppModel::Look::kSynced; }, std::chrono::seconds(120)))
      << d.model().statusLine();
  // The test that started this one reads the tray, then says when to end.
  ASSERT_TRUE(d.Until([] { return testing::StdinReadable(); }, std::chrono::seconds(300)));
}

// ---- no usable keyring ------------------------------------------------------------------

class KeyringTest : public MacsTest {
 protected:
  void LaunchHere(const std::string& dir) {
    ::setenv("VANTREL_CORE_BIN", VN_CORE_BIN, 1);
    ::setenv("VANTREL_DIR", (dir + "/state").c_str(), 1);
    ::setenv("VANTREL_API", server.url.c_str(), 1);
    ::setenv("VANTREL_POW", std::to_string(kTestPoW).c_str(), 1);
    ::setenv("VANTREL_SAFARI", (dir + "/Safari").c_str(), 1);
    std::filesystem::create_directories(dir + "/Safari");
    ASSERT_FALSE(
        WriteSafari(dir + "/Safari/Bookmarks.plist", {Leaf("DOCS-UUID", "Docs", "https://docs.example/")}, {}));
    picker = std::make_shared<testing::FixedFolderPicker>(dir + "/Safari");
    ASSERT_NO_FATAL_FAILURE(d.Launch(picker));
  }
  // Up to "Create Account" and pressed: the error line's sentence, nothing on the server, and the
  // step and the typed words as they were.
  void CreateIsRefusedBeforeAnythingIsSent() {
    ASSERT_NO_FATAL_FAILURE(d.OpenSetup());
    d.CreateUpToTheCreateButton();
    const std::vector<std::string> typed = d.setup().checkEntries.get();
    ASSERT_NO_FATAL_FAILURE(d.Forward());
    ASSERT_TRUE(d.Until([&] { return d.setup().error.get().has_value() && !d.setup().busy.get(); }));
    EXPECT_EQ(d.setup().error.get().value_or(""), NoKeyringError::kText);
    EXPECT_FALSE(d.setup().errorFix.get()) << "no update is advised";
    EXPECT_EQ(d.setup().step.get(), Step::kConfirmWords);
    EXPECT_EQ(d.setup().checkEntries.get(), typed);
    EXPECT_TRUE(server->Accounts().empty()) << "no account was made";
    EXPECT_EQ(server.Count("/v1/account"), 0);
    d.Turn();
    testing::SaveScreenshot(*d.shell().setupWindow(), "no-keyring");
  }

  WindowDriver d;
  std::shared_ptr<testing::FixedFolderPicker> picker;
};

// Run through run-session.sh: no keyring was started or unlocked, so the Secret Service the bus
// starts has no keyring to keep the identity in, and its prompt cannot show.
TEST_F(KeyringTest, NoKeyringSaysSoAndSendsNothing) {
  IN_SESSION(VN_RUN_SESSION, /*full_stacks=*/true);  // libsecret keeps the prompt that failed
  ASSERT_NO_FATAL_FAILURE(LaunchHere(tmp / "a"));
  ASSERT_NO_FATAL_FAILURE(CreateIsRefusedBeforeAnythingIsSent());
}

// Run through run-tray.sh: the login keyring is locked, and asking to unlock it shows no prompt.
TEST_F(KeyringTest, LockedKeyringSaysSoAndSendsNothing) {
  IN_SESSION(VN_RUN_TRAY);
  ProcessOptions o;
  o.argv = {"/usr/bin/dbus-send",
            "--session",
            "--print-reply",
            "--dest=org.freedesktop.secrets",
            "/org/freedesktop/secrets",
            "org.freedesktop.Secret.Service.Lock",
            "array:objpath:/org/freedesktop/secrets/collection/login"};
  o.stdout_mode = StdioMode::Null;
  Result<Process> lock = Process::Start(o);
  ASSERT_TRUE(lock.has_value());
  Result<ExitStatus> locked = lock->Wait(std::chrono::seconds(30));
  ASSERT_TRUE(locked.has_value() && locked->code == 0);
  ASSERT_NO_FATAL_FAILURE(LaunchHere(tmp / "a"));
  ASSERT_NO_FATAL_FAILURE(CreateIsRefusedBeforeAnythingIsSent());
}

// ---- the questions before deleting or replacing ------------------------------------------

class QuestionTest : public MacsTest {
 protected:
  void SetUp() override {
    if (InSession()) {
      ASSERT_NO_FATAL_FAILURE(desktop.Start());
    }
  }
  void TearDown() override {
    if (!InSession()) return;
    d.Quit();
    desktop.Stop();
    static_cast<void>(DeviceKeychain().Delete());
  }
  // The alert on screen once it is shown and active.
  QMessageBox* ShownAlert() {
    QMessageBox* box = nullptr;
    d.Until([&] {
      box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
      return box != nullptr && box->isActiveWindow() && QApplication::focusWidget() != nullptr;
    });
    return box;
  }
  // Return, as the keyboard sends it to the alert's window: the focused button takes it. Answers
  // the name of the button that closed the alert ("cancel" is Not Now), once the model has had
  // its answer: no answer but "confirm" starts a sync.
  std::string PressReturn(QMessageBox* box) {
    auto clicked = std::make_shared<std::string>();
    QObject::connect(box, &QMessageBox::finished, box, [clicked, box] {
      *clicked = box->clickedButton() != nullptr ? box->clickedButton()->objectName().toStdString() : "(none)";
    });
    QTest::keyClick(box->windowHandle(), Qt::Key_Return);
    EXPECT_TRUE(d.Until([&] { return !clicked->empty() && QApplication::activeModalWidget() == nullptr; },
                        std::chrono::seconds(10)))
        << "the alert did not close";
    return *clicked;
  }

  DesktopStandIns desktop;
  WindowDriver d;
};

TEST_F(QuestionTest, ReturnOnTheDeleteAndReplaceQuestionsRemovesNothing) {
  IN_SESSION(VN_RUN_TRAY);
  ASSERT_TRUE(server.server);
  auto a = Creator(Folders(80, 10), {});
  a->Sync();
  auto b = Joiner({});
  b->Sync();
  ASSERT_EQ(BookmarkCount(b->plist()), 80u);
  ASSERT_EQ(b->core->Finish(), 0);
  // A deletes 60 and agrees; B's application meets the question at its first sync.
  ASSERT_FALSE(WriteSafari(a->plist(), Folders(20, 10), {}));
  json::Value r = a->Sync(false);
  if (Text(At(r, "status")) == R"("confirm")") r = a->Sync(true);
  ASSERT_EQ(Text(At(r, "status")), R"("ok")");

  ASSERT_FALSE(DeviceKeychain().Save(JSONValue(b->device)));
  ::setenv("VANTREL_CORE_BIN", VN_CORE_BIN, 1);
  ::setenv("VANTREL_DIR", b->state().c_str(), 1);
  ::setenv("VANTREL_API", server.url.c_str(), 1);
  ::setenv("VANTREL_POW", std::to_string(kTestPoW).c_str(), 1);
  ::setenv("VANTREL_SAFARI", (b->dir + "/Safari").c_str(), 1);
  ASSERT_NO_FATAL_FAILURE(d.Launch());

  QMessageBox* box = ShownAlert();
  ASSERT_NE(box, nullptr) << d.model().statusLine();
  EXPECT_EQ(box->text(), "Delete 60 bookmarks?");
  ASSERT_NE(box->defaultButton(), nullptr);
  EXPECT_EQ(box->defaultButton()->text(), "Not Now");
  ASSERT_NE(QApplication::focusWidget(), nullptr);
  EXPECT_EQ(QApplication::focusWidget(), box->defaultButton()) << "the focus starts on Not Now";
  testing::SaveScreenshot(*box, "delete-60");
  EXPECT_EQ(PressReturn(box), "cancel");
  EXPECT_EQ(BookmarkCount(b->plist()), 80u);
  EXPECT_EQ(d.model().pendingDeletes.get(), std::optional<int64_t>(60));

  // The same count asked as a replacement.
  d.model().pendingReplace = true;
  Spawn(d.model().exec(), d.model().AskAboutDeletes());
  box = ShownAlert();
  ASSERT_NE(box, nullptr);
  EXPECT_EQ(box->text(), "Replace Safari's 60 bookmarks with your Vantrel bookmarks?");
  EXPECT_EQ(QApplication::focusWidget(), box->defaultButton());
  EXPECT_EQ(PressReturn(box), "cancel");
  EXPECT_EQ(BookmarkCount(b->plist()), 80u);
  EXPECT_EQ(d.model().pendingDeletes.get(), std::optional<int64_t>(60));
}

// ---- "You're all set" closed without Done -----------------------------------------------

class DoneClosedTest : public KeyringTest {
 protected:
  void SetUp() override {
    if (InSession()) {
      ASSERT_NO_FATAL_FAILURE(desktop.Start());
    }
  }
  void TearDown() override {
    if (!InSession()) return;
    d.Quit();
    desktop.Stop();
    static_cast<void>(DeviceKeychain().Delete());
  }
  // A new account through the window, up to "You're all set".
  void UpToDone() {
    ASSERT_NO_FATAL_FAILURE(LaunchHere(tmp / "a"));
    ASSERT_NO_FATAL_FAILURE(d.OpenSetup());
    d.CreateUpToTheCreateButton();
    ASSERT_NO_FATAL_FAILURE(d.Forward());
    ASSERT_NO_FATAL_FAILURE(d.ShowsStep(Step::kFolder, "folder"));
    ASSERT_NO_FATAL_FAILURE(d.Forward());
    ASSERT_NO_FATAL_FAILURE(d.ShowsStep(Step::kDone, "done"));
    EXPECT_EQ(d.model().phase.get(), AppModel::Phase::kSetup);
  }
  // What Done does: the setup closes, the settings window opens, syncs are scheduled and the
  // first one went through.
  void FinishedAsDoneWould() {
    ASSERT_TRUE(d.Until([&] { return d.shell().settingsWindow() && d.shell().settingsWindow()->isVisible(); }));
    EXPECT_FALSE(d.shell().setupWindow()->isVisible());
    EXPECT_EQ(d.setup().step.get(), Step::kWelcome);
    EXPECT_EQ(d.model().phase.get(), AppModel::Phase::kReady);
    EXPECT_TRUE(d.model().timer().has_value()) << "syncs are scheduled";
    EXPECT_TRUE(d.Until([&] { return d.model().look() == AppModel::Look::kSynced; })) << d.model().statusLine();
  }

  DesktopStandIns desktop;
};

TEST_F(DoneClosedTest, CtrlW) {
  IN_SESSION(VN_RUN_TRAY);
  ASSERT_NO_FATAL_FAILURE(UpToDone());
  QTest::keyClick(d.shell().setupWindow()->windowHandle(), Qt::Key_W, Qt::ControlModifier);
  ASSERT_NO_FATAL_FAILURE(FinishedAsDoneWould());
}

// Closed half-way, the setup window opens again where it was: the typed words still there, no
// account made meanwhile; the flow goes on from there.
TEST_F(DoneClosedTest, ClosedMidFlowOpensAgainWhereItWas) {
  IN_SESSION(VN_RUN_TRAY);
  ASSERT_NO_FATAL_FAILURE(LaunchHere(tmp / "a"));
  ASSERT_NO_FATAL_FAILURE(d.OpenSetup());
  d.CreateUpToTheCreateButton();
  const std::vector<std::string> typed = d.setup().checkEntries.get();
  QTest::keyClick(d.shell().setupWindow()->windowHandle(), Qt::Key_W, Qt::ControlModifier);
  ASSERT_TRUE(d.Until([&] { return !d.shell().setupWindow()->isVisible(); }));
  EXPECT_EQ(d.model().phase.get(), AppModel::Phase::kSetup);
  EXPECT_TRUE(server->Accounts().empty());
  ASSERT_NO_FATAL_FAILURE(d.OpenSetup());
  EXPECT_EQ(d.view->shownStep(), Step::kConfirmWords);
  EXPECT_EQ(d.setup().checkEntries.get(), typed);
  ASSERT_NO_FATAL_FAILURE(d.Forward());
  ASSERT_NO_FATAL_FAILURE(d.ShowsStep(Step::kFolder, "folder"));
  EXPECT_EQ(server->Accounts().size(), 1u);
}

TEST_F(DoneClosedTest, TheWindowManagersClose) {
  IN_SESSION(VN_RUN_TRAY);
  ASSERT_NO_FATAL_FAILURE(UpToDone());
  d.shell().setupWindow()->windowHandle()->close();  // what WM_DELETE_WINDOW does
  ASSERT_NO_FATAL_FAILURE(FinishedAsDoneWould());
}

}  // namespace
}  // namespace vn::app
