/*
 * Turns tables of sample states into PNG files: each row is put into a model, a fresh widget is
 * built on that model, and the widget is rendered to a file named after the row. The setup steps
 * come first, then the deletion alerts, then the Safari pane, all synchronously inside Run. The
 * pane pictures share the one AppModel, so each Preview call must come before the widget that
 * shows it. Run then spawns the password screens and enters the event loop, which the spawned task
 * ends through PasswordsThenExit.
 */
#include "harness/snapshot.h"

#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QVBoxLayout>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "coreclient/messages.h"
#include "model/app_model.h"
#include "model/passwords_model.h"
#include "model/problem.h"
#include "runtime/build_info.h"
#include "runtime/main_executor.h"
#include "settings/safari_pane.h"
#include "settings/snapshot.h"
#include "setup/setup_model.h"
#include "setupui/setup_view.h"
#include "ui/deletes_alert.h"

namespace vn::app::harness {

namespace {

constexpr Duration kSettle = std::chrono::milliseconds(200);

struct SnapshotSetupRow {
  const char* name;
  SetupModel::Step step;
};
// Each name goes between "setup-" and ".png", so the first row gives setup-1-welcome.png. The join
// choice is drawn here as the model starts out; Run draws its merge variant after the loop as 6b.
constexpr SnapshotSetupRow kSnapshotSetupRows[] = {
    {"1-welcome", SetupModel::Step::kWelcome},      {"2-words", SetupModel::Step::kShowWords},
    {"3-confirm", SetupModel::Step::kConfirmWords}, {"4-join", SetupModel::Step::kJoin},
    {"5-folder", SetupModel::Step::kFolder},        {"6-join-choice", SetupModel::Step::kJoinChoice},
    {"7-allow", SetupModel::Step::kAllow},          {"8-done", SetupModel::Step::kDone},
};

struct SnapshotAlertRow {
  const char* name;
  int64_t count;
  bool replace;
};
// The count and the flag go to AppModel::DeletesAlert; the first row asks about 194 deletions in a
// replacement and becomes alert-replace.png.
constexpr SnapshotAlertRow kSnapshotAlertRows[] = {{"alert-replace", 194, true}, {"alert-deletes", 37, false}};

struct SnapshotProblemRow {
  const char* name;
  CoreError::Kind kind;
  bool rejected_text;  // the refusal of a set-up request, naming the support mailbox
};
constexpr SnapshotProblemRow kSnapshotProblemRows[] = {
    {"removed", CoreError::Kind::Removed, false},
    {"rejected", CoreError::Kind::Rejected, true},
    {"no-access", CoreError::Kind::NoAccess, false},
};

// The arguments of the three-argument AppModel::Preview. An empty pending means no number of
// waiting changes at all, which is not the same as 0.
struct SnapshotStatusRow {
  const char* name;
  std::optional<int64_t> pending;
  bool waiting;
  bool busy;
};
const SnapshotStatusRow kSnapshotStatusRows[] = {
    {"updating", 150, false, false},
    {"waiting", 100, true, false},
    {"icloud-busy", std::nullopt, false, true},
};

void PrintSnapshotLine(const std::string& line) {
  // The line feed is joined on first so that the line goes out in one write. The flush matters
  // when standard output is a pipe or a file, where it is buffered in blocks and the line would
  // otherwise show up late.
  const std::string l = line + "\n";
  std::fwrite(l.data(), 1, l.size(), stdout);
  std::fflush(stdout);
}

std::string RejectedMessage() {
  // The fallback mailbox is used only when the build information has no entry for the key, so the
  // sentence still names an address.
  const std::string mail = AppInfoOf(BuildInfo()).Get(info_key::kSupportMail).value_or("support@vantrel.app");
  return "Vantrel's server didn't accept this set-up request (pow). Make sure Vantrel for Mac is up to date; if "
         "this keeps happening, contact " +
         mail + ".";
}

// The Safari pane in a frame of `size`, centred, as a window of its own.
struct FramedSafariPane {
  FramedSafariPane(SettingsContext& ctx, QSize size) {
    frame = std::make_unique<QWidget>();
    frame->setObjectName("snapshotFrame");
    frame->setFixedSize(size);
    auto* v = new QVBoxLayout(frame.get());
    v->setContentsMargins(0, 0, 0, 0);
    // The frame is the parent and owns both the pane and the layout, so the raw pane pointer is
    // valid only as long as the frame lives.
    pane = new SafariPane(ctx, "", frame.get());
    v->addWidget(pane);
  }
  std::unique_ptr<QWidget> frame;
  SafariPane* pane;
};

std::string In(const std::string& dir, const std::string& file) { return dir + "/" + file; }

// The folder's path as the closing line names it: absolute, without a trailing separator.
std::string ShownPath(const std::string& dir) {
  // Made absolute first, then cleaned: run in /tmp, "shots/../out/" becomes "/tmp/out".
  const QString abs = QFileInfo(QString::fromStdString(dir)).absoluteFilePath();
  return QDir::cleanPath(abs).toStdString();
}

// Takes the folder by value so that the coroutine holds its own copy across its suspension. The
// closing line and the exit also follow when Passwords returns early because the service did not
// start.
Async<void> PasswordsThenExit(std::string dir) {
  auto passwords = Snapshot::Passwords(dir);
  co_await passwords;
  PrintSnapshotLine("wrote snapshots to " + ShownPath(dir));
  QCoreApplication::exit(0);
}

}  // namespace

int Snapshot::Run(const std::string& dir) {
  // An offscreen application object: no window, tray item or Dock icon ever appears.
  app::Snapshot::UseSnapshotStyle();
  QDir().mkpath(QString::fromStdString(dir));  // a failure shows as missing files

  AppModel& app = AppModel::Shared();
  PasswordsModel& passwords = *PasswordsModel::Shared();

  {
    SetupModel setup(app, SetupModel::Deps{});
    setup.SetPreview(std::vector<std::string>(kSampleWords.begin(), kSampleWords.end()));
    for (const SnapshotSetupRow& row : kSnapshotSetupRows) {
      setup.step = row.step;
      // The view is built after the step is set and dropped at the end of each round, so no widget
      // state carries over from one picture to the next.
      SetupView view(setup, SetupView::Hooks{});
      app::Snapshot::Render(view, In(dir, std::string("setup-") + row.name + ".png"), kSettle);
    }
    setup.joinChoice = SetupModel::JoinChoice::kMerge;
    setup.step = SetupModel::Step::kJoinChoice;
    SetupView view(setup, SetupView::Hooks{});
    app::Snapshot::Render(view, In(dir, "setup-6b-join-choice-merge.png"), kSettle);
  }

  for (const SnapshotAlertRow& row : kSnapshotAlertRows) {
    std::unique_ptr<QMessageBox> alert = MakeDeletesAlert(AppModel::DeletesAlert(row.count, row.replace, true));
    app::Snapshot::CaptureAlert(*alert, In(dir, std::string(row.name) + ".png"));
  }

  passwords.selection = SettingsPane{SettingsPane::Kind::kSafari, {}};
  SettingsContext ctx{app, passwords, nullptr, nullptr};

  app.Preview(true, std::nullopt, false, false);
  {
    FramedSafariPane framed(ctx, QSize(560, 700));
    app::Snapshot::Render(*framed.frame, In(dir, "settings-replace.png"), kSettle);
  }

  for (const SnapshotProblemRow& row : kSnapshotProblemRows) {
    const Problem problem = Problem::From(MakeCoreError(row.kind, row.rejected_text ? RejectedMessage() : ""));
    app.Preview(false, problem, false, false);
    FramedSafariPane framed(ctx, QSize(560, 520));
    app::Snapshot::Render(*framed.frame, In(dir, std::string("settings-") + row.name + ".png"), kSettle);
  }

  for (const SnapshotStatusRow& row : kSnapshotStatusRows) {
    // The picture and the line printed below must describe the same state, so the next Preview
    // waits until both are done.
    app.Preview(row.pending, row.waiting, row.busy);
    {
      FramedSafariPane framed(ctx, QSize(560, 600));
      app::Snapshot::Render(*framed.frame, In(dir, std::string("settings-") + row.name + ".png"), kSettle);
    }
    PrintSnapshotLine(std::string("  ") + row.name + ": menu bar " + std::string(LookSymbol(app.look())) + ", line “" +
                      app.statusLine() + "”");
  }

  Spawn(*MainExecutor::Shared(), PasswordsThenExit(dir));
  QCoreApplication::exec();
  // The result of the event loop is not used; the status is 0 whatever the pictures came to.
  return 0;
}

}  // namespace vn::app::harness
