/*
 * Plays a scripted user through the setup screens against a local server, rendering numbered
 * pictures and printing progress. Run spins an event loop until RunToEnd has the status from
 * Drive. Drive checks the environment, starts the app model on an RPCCore and awaits DriveFlow,
 * which joins or creates, waits for the first sync and pictures the settings pane. The coroutines
 * and the deletion answer share one DriveRun. That answer is installed before Finish and removed
 * before the app and core stop. The status is 0 for success, 1 for a failed run, 2 for unusable
 * settings.
 */
#include "harness/drive_setup.h"

#include <arpa/inet.h>
#include <sys/stat.h>

#include <QEventLoop>
#include <QVBoxLayout>
#include <QWidget>
#include <cstdio>
#include <filesystem>
#include <memory>

#include "base/crypto/secret.h"
#include "base/fs.h"
#include "base/json/json.h"
#include "base/time.h"
#include "base/utf8.h"
#include "coreclient/locate.h"
#include "coreclient/rpc_client.h"
#include "coreclient/rpc_core.h"
#include "model/keychain.h"
#include "model/passwords_model.h"
#include "runtime/async.h"
#include "runtime/main_executor.h"
#include "settings/safari_pane.h"
#include "settings/snapshot.h"
#include "setupui/setup_view.h"
#include "ui/deletes_alert.h"

namespace vn::app {

namespace {

constexpr int kPaneWidth = 560, kPaneHeight = 900;

// An empty string is refused, so a port written as a lone ":" does not count as a number.
bool AllDigits(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

// A dotted IPv4 address of four decimal parts in 127.0.0.0/8 (inet_pton takes no shortened or
// octal forms).
bool IsLoopbackIPv4(std::string_view host) {
  // Fifteen characters is the longest dotted form, four parts of three digits and three dots.
  if (host.empty() || host.size() > 15) return false;
  in_addr a;
  const std::string h(host);
  // In host order the top byte is the first part of the address: 0x7F000001 >> 24 is 127.
  return inet_pton(AF_INET, h.c_str(), &a) == 1 && (ntohl(a.s_addr) >> 24) == 127;
}

// One run's state: the output folder, the picture counter, whether the question before deletions
// came, and the lines printed. Main thread only.
struct DriveRun {
  std::string dir;
  int images = 0;
  bool asked = false;

  // Text and line feed go out in one write and are flushed, so a reader on a pipe sees each step
  // as it happens.
  void Print(std::string_view line) const {
    std::string l(line);
    l += '\n';
    std::fwrite(l.data(), 1, l.size(), stdout);
    std::fflush(stdout);
  }
  // The next picture's file name: "07-settings.png".
  std::string NextName(std::string_view what) {
    // Counted before use, so the first picture is "01-"; from 100 on the number simply grows to
    // three digits.
    ++images;
    char number[16];
    std::snprintf(number, sizeof number, "%02d", images);
    return std::string(number) + "-" + std::string(what) + ".png";
  }
  std::string PathOf(const std::string& name) const { return dir + "/" + name; }
};

// Makes the output folder (0700) and any missing parents; a failure shows later as pictures
// that could not be written.
void MakeOutputFolder(const std::string& dir) {
  std::filesystem::path p = std::filesystem::path(dir).lexically_normal();
  // A trailing slash leaves an empty file name: "out/run/" becomes "out/run", so that the parent
  // is "out" and not the folder itself.
  if (p.filename().empty()) p = p.parent_path();
  std::error_code ec;
  // Only missing parents are made here, with default permissions. The last folder is left to mkdir
  // for its 0700; one that already exists keeps its mode.
  if (p.has_parent_path()) std::filesystem::create_directories(p.parent_path(), ec);
  ::mkdir(p.c_str(), 0700);
}

// The words file's text, or nothing when it cannot be read as UTF-8 text (or is larger than any
// recovery text could be).
std::optional<std::string> ReadWordsFile(const std::string& path) {
  Result<Bytes> bytes = RealFS().ReadFile(path, DriveSetup::kLargestWordsFile);
  if (!bytes) return std::nullopt;
  std::string text(bytes->begin(), bytes->end());
  // The text is now a second copy, so the raw bytes are wiped at once; text that is not UTF-8 is
  // wiped as well before giving up.
  crypto::Wipe(*bytes);
  if (!utf8::ValidUTF8(text)) {
    crypto::Wipe(text);
    return std::nullopt;
  }
  return text;
}

// "words.txt": the words and one line feed, readable by the owner only from its creation (an
// exclusive temporary made 0600 beside it, then renamed over it). A failure is ignored.
void WriteWords(const DriveRun& run, const std::vector<std::string>& words) {
  std::string text;
  for (size_t i = 0; i < words.size(); ++i) {
    if (i > 0) text.push_back(' ');
    text += words[i];
  }
  text.push_back('\n');
  Error written = WriteFileAtomic(RealFS(), run.PathOf("words.txt"), AsBytes(text), 0600);
  // Wiped whether or not the write succeeded; `written` is looked at only afterwards.
  crypto::Wipe(text);
  IgnoreError(written, "the driver's files are best effort; the pictures show the flow");
}

// One step's picture of the setup view at its fitting size, and its line.
void Snap(DriveRun& run, SetupModel& setup, SetupView& view, std::string_view what) {
  const std::string name = run.NextName(what);
  // The view is brought up to date with the model before rendering, or the picture would show the
  // previous step.
  view.Refresh();
  Snapshot::Render(view, run.PathOf(name), DriveSetup::kSettle);
  std::string line = "  " + std::string(DriveSetup::StepName(setup.step)) + " -> " + name;
  // A setup error does not stop the run here; it is added to the line, and DriveFlow judges it
  // later.
  if (const std::optional<std::string>& e = setup.error.get()) line += " error: " + *e;
  run.Print(line);
}

// The answer to the question before deletions: a picture of the alert the user would have seen,
// its line, and yes.
Async<bool> AnswerDeletes(std::shared_ptr<DriveRun> run, AppModel* app, int64_t count, bool replace) {
  // Tells the polling loop in DriveFlow that a question came and that the confirmed sync has to be
  // waited for too.
  run->asked = true;
  // Without a status yet, the alert is built as if iCloud were off.
  const bool icloud = app->status.get() && app->status.get()->safari.iCloud;
  std::unique_ptr<QMessageBox> alert = MakeDeletesAlert(AppModel::DeletesAlert(count, replace, icloud));
  Snapshot::CaptureAlert(*alert, run->PathOf(run->NextName("confirm-alert")));
  run->Print("  confirm asked: " + std::to_string(count) + " deletions, replace " + (replace ? "true" : "false"));
  co_return true;
}

// The first sync is over once no sync runs and the status carries the time of a sync, or there
// is a problem.
bool FirstSyncOver(const AppModel& app) {
  // Checked first, so a problem left from earlier does not end the wait while a sync is still
  // running.
  if (app.syncing.get()) return false;
  if (app.problem.get()) return true;
  const std::optional<CoreStatus>& s = app.status.get();
  // A time that does not parse counts as no sync yet.
  return s && s->lastSync && ParseRFC3339(*s->lastSync).has_value();
}

Async<void> StopCore(std::shared_ptr<CoreAPI> core) {
  if (!core) co_return;
  // The lambda keeps its own reference to the core while the stop is under way. Stop reports
  // nothing, so its completion is turned into a plain success.
  auto stop = AwaitDone<void>(*MainExecutor::Shared(), [core](Done<void> done) mutable {
    core->Stop([done = std::move(done)]() mutable { done(Result<void>()); });
  });
  Result<void> stopped = co_await stop;
  IgnoreError(stopped, "the signal is sent; nothing is left to do");
}

// The setup flow and what follows it, once the app model is in its setup phase.
Async<int> DriveFlow(std::shared_ptr<DriveRun> run, AppModel& app, Environment env) {
  // Read without a check because Drive has already refused to start when this variable is not set.
  // `env` is taken by value and so lives in the coroutine's frame across every suspension.
  const std::string safari(*Setting(env, "VANTREL_DRIVE_SAFARI"));
  SetupModel setup(app, SetupModel::Deps{});
  // The view refers to `setup`, so it is declared after it and destroyed before it.
  SetupView view(setup, SetupView::Hooks{});
  Snap(*run, setup, view, "welcome");

  // The words file picks the path: with it the driver joins an existing account, without it the
  // driver creates a new one.
  if (std::optional<std::string_view> words_file = Setting(env, "VANTREL_DRIVE_WORDS")) {
    std::optional<std::string> text = ReadWordsFile(std::string(*words_file));
    if (!text) co_return 1;
    setup.StartJoin();
    setup.joinText = *text;
    // The model has its text by now, so the driver's own copy is wiped.
    crypto::Wipe(*text);
    Snap(*run, setup, view, "join-words");
    setup.WordsEntered();
    Snap(*run, setup, view, "folder");
    auto use = setup.UseFolder(safari);
    co_await use;
    Snap(*run, setup, view, "after-folder");
    // UseFolder may lead elsewhere, so the choice is made only when the model really asks for it;
    // the check on the reached step below deals with other ends.
    if (setup.step == SetupModel::Step::kJoinChoice) {
      // Any value other than "1" leaves the model's own preselected choice in place.
      if (Setting(env, "VANTREL_DRIVE_MERGE") == std::optional<std::string_view>("1") &&
          setup.joinChoice != SetupModel::JoinChoice::kMerge) {
        setup.joinChoice = SetupModel::JoinChoice::kMerge;
      }
      Snap(*run, setup, view, "choice");
      auto join = setup.Join();
      co_await join;
      Snap(*run, setup, view, "after-join");
    }
  } else {
    auto start = setup.StartNew();
    co_await start;
    Snap(*run, setup, view, "words");
    WriteWords(*run, setup.words.get());
    setup.wroteDown = true;
    setup.ToConfirm();
    // A copy to edit: the filled list goes back to the model in one assignment below.
    std::vector<std::string> entries = setup.checkEntries.get();
    const std::vector<int>& asked = setup.checkIndices.get();
    const std::vector<std::string>& words = setup.words.get();
    for (size_t i = 0; i < asked.size() && i < entries.size(); ++i) {
      // The indices count from 0 into the word list: with asked = {2, 7}, entries[0] gets words[2]
      // and entries[1] gets words[7]. An index outside the list leaves its entry as it was.
      if (asked[i] >= 0 && static_cast<size_t>(asked[i]) < words.size()) entries[i] = words[asked[i]];
    }
    setup.checkEntries = std::move(entries);
    Snap(*run, setup, view, "confirm");
    auto create = setup.ConfirmAndCreate();
    co_await create;
    Snap(*run, setup, view, "after-create");
    auto use = setup.UseFolder(safari);
    co_await use;
    Snap(*run, setup, view, "after-folder");
  }

  // Both paths meet here. Only kAllow and kDone, with no error showing, count as a finished setup.
  const SetupModel::Step reached = setup.step;
  if (setup.error.get() || (reached != SetupModel::Step::kAllow && reached != SetupModel::Step::kDone)) {
    run->Print("drive-setup: stopped at " + std::string(DriveSetup::StepName(reached)));
    co_return 1;
  }
  // The driver never asks for Safari's automation permission.
  if (reached == SetupModel::Step::kAllow) setup.step = SetupModel::Step::kDone;
  Snap(*run, setup, view, "done");

  // Cleared, and the answer installed, before Finish, so that a question from the first sync finds
  // both ready. The lambda shares `run` but holds the app by plain pointer; Drive clears it once
  // the flow is over.
  run->asked = false;
  app.confirmOverride = [run, model = &app](int64_t count, bool replace) {
    return AnswerDeletes(run, model, count, replace);
  };
  setup.Finish();

  // The first sync, and the confirmed one after a question, within kMostPolls polls.
  for (int polls = 0;;) {
    auto sleep = app.scheduler().Sleep(DriveSetup::kPoll);
    co_await sleep;  // cut short: the poll goes on
    // When a question came, a finished sync is not enough: the pending deletions must be gone too,
    // or the picture would show the state before the confirmed sync.
    if (FirstSyncOver(app) && (!run->asked || !app.pendingDeletes.get())) break;
    // Running out of polls is not a failure by itself; the summary is still printed, and the
    // status depends on the problem alone.
    if (++polls >= DriveSetup::kMostPolls) break;
  }

  auto devices = app.RefreshDevices();
  co_await devices;
  {
    // The context is declared before the frame because the pane is built on it. The frame owns the
    // layout and, through it, the pane, so leaving the block destroys them all.
    SettingsContext ctx{app, *PasswordsModel::Shared(), nullptr, nullptr};
    QWidget frame;
    frame.setFixedSize(kPaneWidth, kPaneHeight);
    auto* column = new QVBoxLayout(&frame);
    column->setContentsMargins(0, 0, 0, 0);
    auto* pane = new SafariPane(ctx);
    column->addWidget(pane);
    pane->Refresh();
    Snapshot::Render(frame, run->PathOf(run->NextName("settings")), DriveSetup::kSettle);
  }
  run->Print(DriveSetup::SummaryLine(app.statusLine(), app.status.get(), app.devices.get(), app.problem.get()));
  co_return app.problem.get() ? 1 : 0;
}

Async<int> Drive(std::shared_ptr<DriveRun> run) {
  MakeOutputFolder(run->dir);
  Environment env = ProcessEnvironment();
  const std::optional<std::string_view> api = Setting(env, "VANTREL_API");
  // Checked before the app model is touched: without a Safari path and a local server address
  // nothing is started, and the status is 2.
  if (!Setting(env, "VANTREL_DRIVE_SAFARI") || !api || !DriveSetup::IsLocalServer(*api)) {
    run->Print(DriveSetup::kUsage);
    co_return 2;
  }
  AppModel& app = AppModel::Shared();
  Result<RPCClient::Launch> launch = RPCClient::Locate();
  if (!launch) {
    run->Print("drive-setup: " + launch.error().Message());
    co_return 1;
  }
  auto core = std::make_shared<RPCCore>(RPCClient::Make(*launch, {.log = app.logger.sink()}), MainExecutor::Shared());
  auto start = app.Start(core, std::make_shared<MemoryDeviceStore>());
  co_await start;

  // Stays 1 unless the flow runs and gives its own status.
  int status = 1;
  if (app.phase != AppModel::Phase::kSetup) {
    const std::optional<Problem>& p = app.problem.get();
    run->Print("drive-setup: expected setup, got " + std::string(DriveSetup::PhaseName(app.phase)) +
               " (problem: " + (p ? p->title : std::string("none")) + ")");
  } else {
    auto flow = DriveFlow(run, app, std::move(env));
    status = co_await flow;
  }
  // Every end stops vantrel-core, so none outlives the run; nothing is synced after the summary.
  app.confirmOverride = nullptr;
  // The model stops before its core does, while `core` keeps the object alive for StopCore.
  app.Stop();
  auto stop = StopCore(core);
  co_await stop;
  co_return status;
}

Async<void> RunToEnd(std::shared_ptr<DriveRun> run, int* status, QEventLoop* loop) {
  auto drive = Drive(std::move(run));
  *status = co_await drive;
  // Quits only after the status is stored. `status` and `loop` point at locals of Run, which stays
  // inside exec() until this call.
  loop->quit();
}

}  // namespace

int DriveSetup::Run(const std::string& dir) {
  auto run = std::make_shared<DriveRun>();
  run->dir = dir;
  // Stands as a failure if the loop ends before the run has stored its status.
  int status = 1;
  QEventLoop loop;
  Spawn(*MainExecutor::Shared(), RunToEnd(run, &status, &loop));  // its first step runs inside exec()
  loop.exec();
  return status;
}

bool DriveSetup::IsLocalServer(std::string_view address) {
  constexpr std::string_view kScheme = "http://";
  // The scheme is compared exactly, so https and capital letters are refused.
  if (!address.starts_with(kScheme)) return false;
  for (char c : address) {
    // Refuses control characters, spaces and backslashes. A zero byte, for one, would end the host
    // early once it is passed on as a C string.
    if (static_cast<unsigned char>(c) <= 0x20 || c == 0x7f || c == '\\') return false;
  }
  std::string_view authority = address.substr(kScheme.size());
  // Cuts off path, query and fragment: "localhost:8080/v1?x" leaves "localhost:8080". With none of
  // them, npos keeps the whole rest.
  authority = authority.substr(0, authority.find_first_of("/?#"));
  // In "localhost@other" the host is "other", so an authority with "@" cannot be judged by how it
  // begins.
  if (authority.find('@') != std::string_view::npos) return false;  // user information
  std::string_view host = authority, port;
  // A bracketed host contains colons itself, so it is split at the bracket rather than at the
  // first colon. Only the spelling [::1] is taken.
  if (authority.starts_with("[")) {
    const size_t close = authority.find(']');
    if (close == std::string_view::npos) return false;
    host = authority.substr(0, close + 1);
    port = authority.substr(close + 1);
    if (host != "[::1]") return false;
  } else {
    const size_t colon = authority.find(':');
    host = authority.substr(0, colon);
    // The port keeps its colon, which tells a missing port (empty, accepted) from a colon with
    // nothing after it (refused below).
    if (colon != std::string_view::npos) port = authority.substr(colon);
    if (host != "localhost" && !IsLoopbackIPv4(host)) return false;
  }
  if (port.empty()) return true;
  // Colon and at most five digits, so stoi sees 99999 at most and cannot overflow.
  if (port[0] != ':' || port.size() > 6 || !AllDigits(port.substr(1))) return false;
  const int number = std::stoi(std::string(port.substr(1)));
  // The digit check lets ":0" and ":65536" through; the range refuses them.
  return number >= 1 && number <= 65535;
}

std::string_view DriveSetup::StepName(SetupModel::Step step) {
  switch (step) {
    case SetupModel::Step::kWelcome:
      return "welcome";
    case SetupModel::Step::kShowWords:
      return "showWords";
    case SetupModel::Step::kConfirmWords:
      return "confirmWords";
    case SetupModel::Step::kJoin:
      return "join";
    case SetupModel::Step::kFolder:
      return "folder";
    case SetupModel::Step::kJoinChoice:
      return "joinChoice";
    case SetupModel::Step::kAllow:
      return "allow";
    case SetupModel::Step::kDone:
      return "done";
  }
  // Reached only by a value outside the named steps.
  return "?";
}

std::string_view DriveSetup::PhaseName(AppModel::Phase phase) {
  switch (phase) {
    case AppModel::Phase::kStarting:
      return "starting";
    case AppModel::Phase::kSetup:
      return "setup";
    case AppModel::Phase::kReady:
      return "ready";
  }
  return "?";
}

std::string DriveSetup::ResultSummary(const SyncResult& result) {
  // Status "ok" with 3 Safari changes, no cloud changes and no `replace` gives "ok safari+3
  // cloud+0 replace false".
  return result.status + " safari+" + std::to_string(result.changedSafari) + " cloud+" +
         std::to_string(result.changedCloud) + " replace " + (result.replace.value_or(false) ? "true" : "false");
}

std::string DriveSetup::QuotedNames(const std::vector<Device>& devices) {
  std::string out = "[";
  for (size_t i = 0; i < devices.size(); ++i) {
    if (i > 0) out += ", ";
    // Names are quoted as JSON strings, so a comma or quote inside one cannot be mistaken for the
    // list's own; no devices gives "[]".
    json::AppendQuoted(out, devices[i].name);
  }
  out += "]";
  return out;
}

std::string DriveSetup::SummaryLine(const std::string& status_line, const std::optional<CoreStatus>& status,
                                    const std::vector<Device>& devices, const std::optional<Problem>& problem) {
  std::string line = "  after sync: " + status_line + "; bookmarks ";
  // -1 marks a missing status, which a count of 0 bookmarks would hide.
  line += status ? std::to_string(status->safari.bookmarks) : std::string("-1");
  line += "; last result ";
  // "none" covers both a missing status and a status without a last result; the status is tested
  // first because the result is read through it.
  line += status && status->lastResult ? ResultSummary(*status->lastResult) : std::string("none");
  line += "; devices " + QuotedNames(devices);
  line += "; problem " + (problem ? problem->title : std::string("none"));
  return line;
}

}  // namespace vn::app
