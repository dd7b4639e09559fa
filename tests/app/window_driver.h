// The application put together in the test's own process, as the normal launch does it (tray
// icon, shell, setup window, app model), so a test drives its real windows with Qt's test input
// on the session's X server. For the end-to-end tests run through tests/app/tray/run-tray.sh or
// tests/app/session/run-session.sh.
#pragma once

#include <gtest/gtest.h>
#include <poll.h>
#include <stdlib.h>

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QTest>
#include <future>

#include "app/screenshots.h"
#include "app/tray/tray_session.h"
#include "base/config_dir.h"
#include "coreclient/log_sink.h"
#include "runtime/main_executor.h"
#include "setupui/setup_view.h"
#include "ui/application.h"

namespace vn::app::testing {

// Runs `f` on a thread of its own while this thread turns the event loop: the tray icon answers
// D-Bus calls on this thread, so a blocking call made here would wait for itself.
template <class F>
auto OffMain(F f) {
  auto result = std::async(std::launch::async, std::move(f));
  while (result.wait_for(std::chrono::milliseconds(10)) != std::future_status::ready) {
    MainExecutor::Shared()->RunPending();
    QCoreApplication::processEvents();
  }
  return result.get();
}

// The folder picker answers with a fixed folder, as the user would choose it.
class FixedFolderPicker final : public FolderPicker {
 public:
  explicit FixedFolderPicker(std::string folder) : folder_(std::move(folder)) {}
  void Pick(std::move_only_function<void(std::optional<std::string>)> done) override {
    ++asked;
    done(folder_);
  }
  int asked = 0;

 private:
  std::string folder_;
};

class WindowDriver {
 public:
  using Step = SetupModel::Step;

  ~WindowDriver() { Quit(); }

  // The application in this process, with the environment as it is (VANTREL_* set by the caller).
  // `picker`: answers the folder step; unset: the application's own folder dialog.
  void Launch(std::shared_ptr<FolderPicker> picker = nullptr) {
    Application::Options opts;
    Result<std::string> folder = VantrelFolder();
    ASSERT_TRUE(folder.has_value());
    opts.settings = std::make_shared<AppSettings>(*folder);
    opts.log = std::make_shared<StderrLogSink>();
    opts.folderPicker = std::move(picker);
    application = std::make_unique<Application>(std::move(opts));
    application->Launch();
  }
  void Quit() {
    if (!application) return;
    application->Terminate();
    application.reset();
    Turn();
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

  // The setup window, opened as the tray's "Set Up Vantrel…" does once the model is in setup.
  void OpenSetup() {
    ASSERT_TRUE(Until([&] { return model().phase.get() == AppModel::Phase::kSetup; }));
    shell().OpenMain();
    ASSERT_TRUE(Until([&] { return shell().setupWindow() && shell().setupWindow()->isVisible(); }));
    view = dynamic_cast<SetupView*>(shell().setupWindow()->content());
    ASSERT_NE(view, nullptr);
  }
  // Waits for the window to show `step`, then saves (and checks) its picture.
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
  // Welcome → the words (read from the grid) → the three asked words typed → "Create Account".
  // Returns the words.
  std::vector<std::string> CreateUpToTheCreateButton() {
    std::vector<std::string> words;
    Find<QAbstractButton>("startNew")->click();
    ShowsStep(Step::kShowWords, "words");
    for (QLabel* w : view->page()->findChildren<QLabel*>("word")) words.push_back(w->text().toStdString());
    EXPECT_EQ(words.size(), 24u);
    Find<QCheckBox>("wroteDown")->click();
    Forward();
    ShowsStep(Step::kConfirmWords, "confirm-empty");
    std::vector<int> asked;
    static const QRegularExpression word_n("^Word (\\d+)$");
    for (QLabel* l : view->page()->findChildren<QLabel*>()) {
      QRegularExpressionMatch m = word_n.match(l->text());
      if (m.hasMatch()) asked.push_back(m.captured(1).toInt());
    }
    EXPECT_EQ(asked.size(), 3u);
    for (size_t i = 0; i < asked.size() && words.size() == 24; i++) {
      auto* entry = Find<QLineEdit>(QString("entry%1").arg(i).toUtf8().constData());
      if (entry == nullptr) break;
      QTest::keyClicks(entry, QString::fromStdString(words.at(static_cast<size_t>(asked[i] - 1))));
    }
    Turn();
    return words;
  }

  AppShell& shell() { return application->shell(); }
  AppModel& model() { return application->model(); }
  SetupModel& setup() { return shell().setupModel(); }

  std::unique_ptr<Application> application;
  SetupView* view = nullptr;
};

// Whether a line can be read from standard input now.
inline bool StdinReadable() {
  pollfd p{0, POLLIN, 0};
  return ::poll(&p, 1, 0) == 1 && (p.revents & (POLLIN | POLLHUP)) != 0;
}

}  // namespace vn::app::testing
