/*
 * Draws the settings for a 1Password Connect connector: server address, Docker, credentials,
 * containers and access token, laid out mostly as numbered steps, plus a guide shown when access
 * is refused. The widgets are built once, and the Refresh methods then redraw them from the
 * connector, the last status and flags such as working_ and testing_. Clicks start coroutines in
 * ConnectSectionsTasks, either spawned directly or handed to act_, which call the PasswordsModel
 * and bring new status back through TakeStatus. These coroutines may outlast the widget, so they
 * touch it only while a guard token holds. Polling starts in showEvent and stops in hideEvent.
 */
#include "settings/connect_sections.h"

#include <QDesktopServices>
#include <QFontMetrics>
#include <QHBoxLayout>
#include <QProcess>
#include <QShowEvent>
#include <QStandardPaths>
#include <QUrl>
#include <QVBoxLayout>

#include "base/crypto/secret.h"
#include "brand/brand.h"
#include "brand/icons.h"
#include "model/add_account.h"
#include "model/passwords_model.h"
#include "runtime/main_executor.h"
#include "settings/outside.h"
#include "settings/panels.h"
#include "settings/prerequisite_note.h"
#include "settings/workspace.h"
#include "ui/passwords/run_views.h"

namespace vn::app {

namespace {

using Priority = PasswordsModel::Priority;

// The alpha runs from 0 to 1. The access guide uses 0.08 for its fill and 0.35 for its border, so
// both are one orange at two strengths.
QColor OrangeAt(double alpha) {
  QColor c = brand::Orange();
  c.setAlphaF(alpha);
  return c;
}

// Looked up by key rather than written out here; the texts that name the web site share it, and
// OpenWebTitle falls back to it when a URL has no host.
std::string WebName() { return OutsideAddressOf("1password.web"); }

// kOrange leaves the switch without returning, so it and a value outside the enum both end at the
// orange below. With no default label, a compiler can warn when a new tint is not handled.
QColor TintColour(StepTint t) {
  switch (t) {
    case StepTint::kGreen:
      return brand::Green();
    case StepTint::kAccent:
      return brand::Accent();
    case StepTint::kSecondary:
      return brand::Secondary();
    case StepTint::kOrange:
      break;
  }
  return brand::Orange();
}

// In a dialog, Qt lets an auto-default button take over the Return key when it has focus. Turning
// that off leaves Return to the button marked prominent.
QPushButton* ConnectButton(const std::string& title, const char* name, QWidget* parent, bool prominent = false) {
  auto* b = new QPushButton(QString::fromStdString(title), parent);
  b->setObjectName(name);
  b->setAutoDefault(false);
  if (prominent) b->setDefault(true);
  return b;
}

// The margin applies to left and right; top and bottom get 8 as soon as it is above zero. So 12
// gives 12 at the sides and 8 above and below, for a row directly in a form section, while 0 gives
// no margins, for a column nested in a step.
QWidget* Column(const char* name, int margins = 0, QWidget* parent = nullptr) {
  auto* w = new QWidget(parent);
  w->setObjectName(name);
  auto* v = new QVBoxLayout(w);
  v->setContentsMargins(margins, margins > 0 ? 8 : 0, margins, margins > 0 ? 8 : 0);
  v->setSpacing(8);
  return w;
}

// The holder must already have a QVBoxLayout, as widgets from Column and the content of a
// SetupStep do, because the cast below is unchecked. The new layout belongs to that one, so the
// caller only adds widgets to it.
QHBoxLayout* Row(QWidget* holder, int spacing = 8) {
  auto* h = new QHBoxLayout();
  h->setContentsMargins(0, 0, 0, 0);
  h->setSpacing(spacing);
  static_cast<QVBoxLayout*>(holder->layout())->addLayout(h);
  return h;
}

QLabel* WrappingLabel(const std::string& text, QWidget* parent, bool secondary = false) {
  QLabel* l = PlainLabel(text, parent);
  l->setWordWrap(true);
  if (secondary) Secondary(l);
  return l;
}

// Asks isVisibleTo the parent instead of isVisible, which is false for everything while the window
// or a containing step is hidden. The comparison therefore sees the widget's own show or hide
// state, and setVisible runs only on a real change.
void SetShown(QWidget* w, bool shown) {
  if (w->isVisibleTo(w->parentWidget()) != shown) w->setVisible(shown);
}

// Refresh runs on model changes, polls and clicks, so an unchanged text is left alone to avoid
// needless layout and repainting.
void SetText(QLabel* l, const std::string& text) {
  const QString q = QString::fromStdString(text);
  if (l->text() != q) l->setText(q);
}

// The description of an error as the user reads it: the service's sentence for its refusals.
std::string Described(const Error& err) { return PasswordsModel::Friendly(err); }

// Takes the typed secret out of the field and overwrites that copy, since a string's destructor
// frees its memory without clearing it. A null field is accepted.
void SecretWipe(SecretField* f) {
  if (f == nullptr) return;
  std::string gone = f->Take();
  crypto::Wipe(gone);
}

}  // namespace

// ---- Docker ------------------------------------------------------------------------------------

bool SystemDockerLauncher::Run(const std::vector<std::string>& argv) {
  // An empty command has no program name, and reading argv[0] would go past its end.
  if (argv.empty()) return false;
  // A bare name is searched for in PATH. The arguments are passed on as a list, so no shell splits
  // or expands them. The process is detached and outlives this app, so true means only that it
  // started, not that Docker is up.
  const QString program = QStandardPaths::findExecutable(QString::fromStdString(argv[0]));
  if (program.isEmpty()) return false;
  QStringList args;
  for (size_t i = 1; i < argv.size(); ++i) args << QString::fromStdString(argv[i]);
  return QProcess::startDetached(program, args);
}

// False covers two cases: the name has no known start command, in which case nothing is launched,
// or the launcher could not start it.
bool StartDockerApp(DockerLauncher& launcher, std::string_view app) {
  const std::optional<std::vector<std::string>> command = DockerStartCommand(app);
  if (!command) return false;
  return launcher.Run(*command);
}

// ---- the tasks, each writing back only while the sections live ------------------------------

struct ConnectSectionsTasks {
  using Token = ViewGuard::Token;

  // The common way to bring in new status: the other tasks await this after their own work.
  // Success and failure both go to TakeStatus, so a failed fetch is shown by the sections and not
  // returned to the awaiting task. The id and token are held by value because the coroutine
  // outlives the call that made it.
  static Async<void> Fetch(PasswordsModel* model, std::string id, Priority priority, Token token,
                           ConnectSetupSections* view) {
    auto ask = model->ConnectServerStatus(id, priority);
    Result<ConnectStatus> r = co_await ask;
    if (token) view->TakeStatus(r);
  }

  static Async<void> Poll(PasswordsModel* model, std::shared_ptr<Scheduler> scheduler, std::string id, Token token,
                          ConnectSetupSections* view) {
    // The cancel state belongs to the running task and is what ends the loop when the poll is
    // cancelled, for example on hiding. It is separate from the token, which tells whether the
    // widget still exists; both are tested after a wait because either can change during it.
    const std::shared_ptr<CancelState> cancel = co_await CurrentCancel{};
    bool was_running = false;
    while (!cancel->cancelled()) {
      auto fetch = Fetch(model, id, Priority::kBackground, token, view);
      co_await fetch;
      if (!token || cancel->cancelled()) co_return;
      // Read from the stored status, not from the fetch result: when a fetch fails, status_ keeps
      // its earlier value, so one failed poll does not look like a finished task.
      const bool running = view->status_ && TaskRunning(*view->status_);
      // Acts on the change from running to not running. If three polls see running, running, idle,
      // the model is refreshed once, on the third; was_running then becomes false, so later idle
      // polls do not repeat it.
      if (!running && was_running) {
        auto refresh = model->Refresh(Priority::kBackground, false);
        co_await refresh;
        if (!token || cancel->cancelled()) co_return;
      }
      // The wait is chosen anew on each pass, so a task that starts or ends, or a Docker launch
      // being waited for, changes the pace from the next sleep on.
      const std::chrono::seconds wait = PollWait(running, view->waiting_for_docker_);
      was_running = running;
      auto sleep = scheduler->Sleep(wait);
      const bool slept = co_await sleep;
      // A sleep that did not run its course ends the poll instead of fetching early.
      if (!slept) co_return;
    }
  }

  // Runs to its end whether or not the sections live.
  static Async<void> WatchDocker(PasswordsModel* model, std::shared_ptr<Scheduler> scheduler, std::string id,
                                 Token token, ConnectSetupSections* view) {
    // Sleeps before each check, since Docker was launched a moment ago. The number of checks is
    // bounded, so a Docker that never comes up ends the wait after kDockerChecks rounds.
    for (int check = 1; check <= kDockerChecks; ++check) {
      auto sleep = scheduler->Sleep(kPollFast);
      co_await sleep;
      auto ask = model->ConnectServerStatus(id, Priority::kUser);
      Result<ConnectStatus> r = co_await ask;
      // This answer decides when the widget is gone. While it lives, the status it holds after
      // TakeStatus decides instead, so the loop stops on the same state that the Docker step
      // draws.
      bool running = r.has_value() && r->docker.running;
      if (token) {
        view->TakeStatus(r);
        running = view->status_ && view->status_->docker.running;
      }
      if (running) break;
    }
    // Reached both when Docker answers and when the checks run out. Clearing the flag stops the
    // spinner and enables the Start button again, so the user can try once more.
    if (token) {
      view->waiting_for_docker_ = false;
      view->Refresh();
    }
  }

  // Reports through creds_result_ inside the form, so it returns nothing to its caller.
  // SaveCredentials has set saving_creds_ beforehand, and each path that ends with the widget
  // alive clears it; otherwise the Checking row would stay.
  static Async<void> InstallPasted(PasswordsModel* model, SecretText content, std::string id, Token token,
                                   ConnectSetupSections* view) {
    auto install = model->ConnectInstallCredentials(std::move(content));
    Error err = co_await install;
    if (!token) co_return;
    if (err) {
      // A superseded call is not a failure to show to the user, so only the busy flag is cleared
      // and no message is set.
      if (Is(err, ErrSuperseded)) {
        view->saving_creds_ = false;
      } else {
        view->creds_result_ = ConnectSetupSections::CredsResult{false, Described(err)};
        view->saving_creds_ = false;
      }
      view->Refresh();
      co_return;
    }
    // The result is stored now but stays hidden while saving_creds_ is on. That flag is cleared
    // only after the fetch, so on a first install the form keeps showing Checking until the status
    // has been asked for again.
    view->creds_result_ = ConnectSetupSections::CredsResult{true, "Credentials saved."};
    view->replacing_creds_ = false;
    view->Refresh();
    auto fetch = Fetch(model, id, Priority::kUser, token, view);
    co_await fetch;
    if (!token) co_return;
    view->saving_creds_ = false;
    view->Refresh();
  }

  // Differs from InstallPasted in returning its error, which goes to act_. On failure
  // replacing_creds_ keeps its value, so an open form stays open for another try.
  static Async<Error> InstallFile(PasswordsModel* model, std::string path, std::string id, Token token,
                                  ConnectSetupSections* view) {
    auto install = model->ConnectInstallCredentialsFile(std::move(path));
    Error err = co_await install;
    if (err) co_return err;
    if (token) view->replacing_creds_ = false;
    auto fetch = Fetch(model, id, Priority::kUser, token, view);
    co_await fetch;
    co_return Error();
  }

  // Start runs only the second block, stop only the first, and restart both in that order. An
  // error ends the task at once: a restart whose stop failed never reaches the start, and the
  // status is not fetched.
  enum class Containers { kStart, kStop, kRestart };
  static Async<Error> RunContainers(PasswordsModel* model, Containers what, std::string id, Token token,
                                    ConnectSetupSections* view) {
    if (what != Containers::kStart) {
      auto stop = model->ConnectStop();
      Error err = co_await stop;
      if (err) co_return err;
    }
    if (what != Containers::kStop) {
      auto start = model->ConnectStart();
      Error err = co_await start;
      if (err) co_return err;
    }
    auto fetch = Fetch(model, id, Priority::kUser, token, view);
    co_await fetch;
    co_return Error();
  }

  static Async<Error> SaveAddress(PasswordsModel* model, ConnectorConfig config, Token token,
                                  ConnectSetupSections* view) {
    // The id is copied before the config is moved into the model call, because config.id may no
    // longer hold it afterwards and the fetch still needs it.
    const std::string id = config.id;
    auto update = model->UpdateConnector(std::move(config));
    Error err = co_await update;
    if (err) co_return err;
    auto fetch = Fetch(model, id, Priority::kUser, token, view);
    co_await fetch;
    co_return Error();
  }

  // Takes no view or guard token, because it works on the model alone and can finish after the
  // sections are gone. The vault list is loaded with the new token before TokenChanged is
  // announced. Only a failed save is returned as an error.
  static Async<Error> SaveToken(PasswordsModel* model, std::string id, std::map<std::string, SecretText> secrets) {
    auto save = model->SetSecrets(id, std::move(secrets));
    Error err = co_await save;
    if (err) co_return err;
    auto list = model->LoadContainers(id, true, Priority::kUser);
    Result<std::vector<ContainerInfo>> listed = co_await list;
    IgnoreError(listed, "the token is saved; the vaults section shows a listing error");
    model->TokenChanged(id);
    co_return Error();
  }

  // Fetches the status, lists the vaults, refreshes the model and then retries failing rules.
  // TestConnection has set testing_, and both the failing and the successful end clear it if the
  // widget lives. A status error is left to TakeStatus; only a listing error is returned.
  static Async<Error> Test(PasswordsModel* model, std::string id, Token token, ConnectSetupSections* view) {
    auto fetch = Fetch(model, id, Priority::kUser, token, view);
    co_await fetch;
    auto list = model->LoadContainers(id, true, Priority::kUser);
    Result<std::vector<ContainerInfo>> listed = co_await list;
    if (!listed) {
      if (token) {
        view->testing_ = false;
        view->Refresh();
      }
      co_return listed.error();
    }
    // Shown early, before the slower refresh. With 3 vaults listed and 2 rules failing, the label
    // first reads TestedText(3), and after the refresh that same text followed by RetryingText(2).
    std::string tested = TestedText(static_cast<int64_t>(listed->size()));
    if (token) {
      view->tested_ = tested;
      view->Refresh();
    }
    auto refresh = model->Refresh(Priority::kUser, false);
    co_await refresh;
    // Asked after the refresh, so the list reflects the latest results. With no failing rule, the
    // label stays as it was and nothing is retried.
    const std::vector<std::string> failing = model->FailingRules(id);
    if (!failing.empty()) {
      tested += RetryingText(static_cast<int64_t>(failing.size()));
      for (const std::string& rule : failing) {
        // A rule with no recorded activity, or with one other than running, is noted as requested.
        // One already running is skipped here, though Retry below gets the whole list.
        const auto a = model->rule_activity.get().find(rule);
        if (a == model->rule_activity.get().end() || a->second != RuleActivity::kRunning)
          model->NoteRequested(rule, true);
      }
      model->Retry(failing);
    }
    if (token) {
      view->tested_ = tested;
      view->testing_ = false;
      view->Refresh();
    }
    co_return Error();
  }
};

// ---- the access guide --------------------------------------------------------------------------

std::string OnePasswordWebURL(const PasswordsModel& model, std::string_view connector) {
  // An unknown connector has no account to go by, so it takes the same path as one whose opAccount
  // is not set.
  const ConnectorStatus* c = model.connector(connector);
  const std::string fallback = OutsideAddressOf("1password.signin");
  const std::string url = OnePasswordWebURLFor(c != nullptr ? c->opAccount : std::nullopt,
                                               OutsideAddressOf("1password.hostSuffix"), fallback);
  // The address is built partly from the account value, so it is parsed strictly before use. If it
  // is malformed or has no host, the general sign-in address is returned instead.
  const QUrl parsed(QString::fromStdString(url), QUrl::StrictMode);
  if (!parsed.isValid() || parsed.host().isEmpty()) return fallback;
  return url;
}

// The button names the host it opens, so the user sees which site it is; a URL without a host
// gives "Open " followed by WebName.
std::string OpenWebTitle(const std::string& url) {
  const QUrl parsed(QString::fromStdString(url));
  const std::string host = parsed.host().toStdString();
  return "Open " + (host.empty() ? WebName() : host);
}

// The input is fixed for the guide's lifetime. When the vaults change, ConnectSetupSections
// replaces the whole guide; Refresh redraws only the detail line and the check button. The
// open_url function may be empty, and the click handler then uses the desktop's own opener.
ConnectAccessGuide::ConnectAccessGuide(std::shared_ptr<PasswordsModel> model, ConnectGuideInput input,
                                       std::function<void(const std::string&)> open_url, QWidget* parent)
    : Tile(OrangeAt(0.08), 8, parent, OrangeAt(0.35), 1),
      model_(model),
      input_(std::move(input)),
      open_url_(std::move(open_url)),
      watch_(model, [this] { Refresh(); }) {
  setObjectName("connectAccessGuide");
  auto* v = new QVBoxLayout(this);
  v->setContentsMargins(12, 12, 12, 12);
  v->setSpacing(10);
  title_ = new SymbolText("hand.raised.fill", brand::Orange(), AccessGuideTitle(input_.vaults),
                          brand::TextStyle::kHeadline, std::nullopt, this);
  title_->setObjectName("guideTitle");
  v->addWidget(title_);
  detail_ = WrappingLabel("", this, true);
  detail_->setObjectName("guideDetail");
  brand::SetTextStyle(detail_, brand::TextStyle::kCallout);
  v->addWidget(detail_);
  // The compact form goes without this label; the guide inside the token step is compact.
  if (!input_.compact) {
    explanation_ = WrappingLabel(std::string(kAccessGuideExplanation), this);
    explanation_->setObjectName("guideExplanation");
    v->addWidget(explanation_);
  }
  auto* steps = new QVBoxLayout();
  steps->setSpacing(6);
  int n = 1;
  for (const std::string& step : AccessGuideSteps(WebName(), input_.vaults)) {
    // The number is part of the symbol name: the first step gets "1.circle.fill", the second
    // "2.circle.fill".
    auto* s = new SymbolText(std::to_string(n++) + ".circle.fill", brand::Secondary(), step, brand::TextStyle::kBody,
                             std::nullopt, this);
    steps->addWidget(s);
    steps_.push_back(s);
  }
  v->addLayout(steps);

  // Worked out once and captured by value in the click handler, so the host in the button's title
  // and the address it opens always agree.
  const std::string url = OnePasswordWebURL(*model_, input_.connector);
  auto* buttons = new QHBoxLayout();
  buttons->setSpacing(8);
  buttons->addStretch(1);
  open_button_ = ConnectButton(OpenWebTitle(url), "openWeb", this);
  open_button_->setIcon(SymbolIcon("safari"));
  QObject::connect(open_button_, &QPushButton::clicked, this, [this, url] {
    if (open_url_) {
      open_url_(url);
    } else {
      QDesktopServices::openUrl(QUrl(QString::fromStdString(url)));
    }
  });
  buttons->addWidget(open_button_);
  replace_button_ = ConnectButton("Replace Token\u2026", "replaceToken", this);
  replace_button_->setIcon(SymbolIcon("key"));
  QObject::connect(replace_button_, &QPushButton::clicked, this, [this] {
    // Setting the selection points settings at this connector's account pane, where the token can
    // be replaced; the guide itself never handles a token.
    model_->selection = SettingsPane{SettingsPane::Kind::kAccount, input_.connector};
  });
  buttons->addWidget(replace_button_);
  check_face_ = new BusyLabel({"Check Now", "Checking\u2026", "arrow.clockwise", false});
  check_button_ = BusyButton(check_face_, this);
  check_button_->setObjectName("checkNow");
  QObject::connect(check_button_, &QPushButton::clicked, this, [this] {
    // Tested again on the click, although Refresh disables the button, because the model may have
    // become busy since the last redraw.
    if (AccessGuideBusy(*model_, input_.rule_id)) return;
    Executor& exec = *MainExecutor::Shared();
    // With a rule id only that rule is checked; without one, as in the guide inside the token
    // step, everything is synced.
    if (input_.rule_id) {
      Spawn(exec, model_->Check(*input_.rule_id));
    } else {
      Spawn(exec, model_->SyncAll(true));
    }
    Refresh();
  });
  buttons->addWidget(check_button_);
  buttons->addStretch(1);
  v->addLayout(buttons);

  terminal_ = WrappingLabel(std::string(kAccessGuideTerminal), this, true);
  terminal_->setObjectName("terminalHint");
  brand::SetTextStyle(terminal_, brand::TextStyle::kCaption);
  // Makes the hint selectable with the mouse, so its text can be copied.
  terminal_->setTextInteractionFlags(Qt::TextSelectableByMouse);
  v->addWidget(terminal_);
  Refresh();
}

// Runs at the end of the constructor and again when watch_ reports a model change. Without a
// detail, the old text is kept but its label is hidden.
void ConnectAccessGuide::Refresh() {
  const std::optional<std::string> detail = AccessGuideDetail(*model_, input_.connector, input_.rule_id);
  if (detail) SetText(detail_, *detail);
  SetShown(detail_, detail.has_value());
  const bool busy = AccessGuideBusy(*model_, input_.rule_id);
  check_face_->setBusy(busy);
  check_button_->setEnabled(!busy);
}

// ---- one set-up step ---------------------------------------------------------------------------

SetupStep::SetupStep(int number, const std::string& title, QWidget* parent)
    : QWidget(parent), title_(title), number_(number) {
  setObjectName("setupStep");
  auto* v = new QVBoxLayout(this);
  v->setContentsMargins(12, 10, 12, 10);
  v->setSpacing(8);
  auto* header = new QHBoxLayout();
  header->setSpacing(8);
  symbol_ = new QLabel(this);
  symbol_->setObjectName("stepSymbol");
  header->addWidget(symbol_, 0, Qt::AlignVCenter);
  heading_ = PlainLabel("", this);
  heading_->setObjectName("stepTitle");
  heading_->setWordWrap(true);
  brand::SetTextStyle(heading_, brand::TextStyle::kHeadline);
  header->addWidget(heading_, 1);
  badge_ = PlainLabel("", this);
  badge_->setObjectName("stepBadge");
  badge_->setWordWrap(false);
  brand::SetTextStyle(badge_, brand::TextStyle::kCaption, QFont::DemiBold);
  badge_->setStyleSheet("QLabel { color: " + brand::Secondary().name(QColor::HexArgb) +
                        "; border: 1px solid rgba(128,128,128,0.5); border-radius: 8px; padding: 1px 6px; }");
  header->addWidget(badge_, 0, Qt::AlignVCenter);
  v->addLayout(header);
  content_ = new QWidget(this);
  content_->setObjectName("stepContent");
  auto* c = new QVBoxLayout(content_);
  c->setContentsMargins(28, 0, 0, 0);
  c->setSpacing(8);
  v->addWidget(content_);
  // Draws the step for the first time, so it has a symbol, a heading and hidden content before its
  // owner has any status.
  Set(number, StepState::kWaiting);
}

// Called on every refresh, so it returns early when nothing changed. The constructor has already
// stored the number, which is why drawn_ is needed: without it, the first call could match and
// leave the step blank.
void SetupStep::Set(int number, StepState state) {
  if (drawn_ && number == number_ && state == state_) return;
  drawn_ = true;
  number_ = number;
  state_ = state;
  const StepLook look = LookOf(state);
  // The symbol is a square as high as a line of title text, so it follows the font in use. Fixing
  // the label to the same size keeps headings aligned when the symbol changes.
  const int px = QFontMetrics(brand::Styled(font(), brand::TextStyle::kTitle3)).height();
  symbol_->setPixmap(SymbolPixmap(look.symbol, px, TintColour(look.tint)));
  symbol_->setFixedSize(px, px);
  heading_->setText(QString::fromStdString(std::to_string(number) + ". " + title_));
  badge_->setText(QString::fromStdString(look.label).toUpper());
  // Gives screen readers the heading and state in one name, using the label as written and not the
  // capitals drawn in the badge.
  setAccessibleName(heading_->text() + ", " + QString::fromStdString(look.label));
  // A waiting step shows only its header; in other states its content is visible.
  SetShown(content_, state != StepState::kWaiting);
}

// ---- the sections ------------------------------------------------------------------------------

ConnectSetupSections::ConnectSetupSections(ConnectorStatus connector, std::shared_ptr<PasswordsModel> model, Deps deps,
                                           Act act, QWidget* parent)
    : QWidget(parent),
      connector_(std::move(connector)),
      model_(model),
      deps_(std::move(deps)),
      act_(std::move(act)),
      exec_(deps_.exec != nullptr ? *deps_.exec : static_cast<Executor&>(*MainExecutor::Shared())),
      scheduler_(model->scheduler()),
      watch_(model, [this] { Refresh(); }),
      poll_(exec_) {
  setObjectName("connectSections");
  // StartDocker dereferences the launcher without a test, so a default is put in place here when
  // none was given.
  if (!deps_.docker) deps_.docker = std::make_shared<SystemDockerLauncher>();
  auto* v = new QVBoxLayout(this);
  v->setContentsMargins(0, 0, 0, 0);
  v->setSpacing(18);
  // Build must come first, because Refresh uses the widgets that it creates.
  Build();
  Refresh();
}

ConnectSetupSections::~ConnectSetupSections() {
  // The ticker's callback holds a bare this, so it has to be cancelled before the object goes. The
  // two secret fields still exist here: child widgets are deleted by the base class after this
  // body.
  if (ticker_) scheduler_->Cancel(*ticker_);
  SecretWipe(token_);
  SecretWipe(creds_);
}

// The sections appear in the order of these calls, as each one appends itself to the shared
// layout.
void ConnectSetupSections::Build() {
  BuildServer();
  BuildSetup();
  BuildToken();
}

// The address field is left empty here and filled in showEvent. Typing in it redraws only this
// section, which is enough to show or hide Save.
void ConnectSetupSections::BuildServer() {
  server_section_ = new FormSection("Connect server", this);
  server_section_->setObjectName("connectServer");
  layout()->addWidget(server_section_);
  auto* row = Column("addressRow", 12);
  auto* h = Row(row);
  address_ = new QLineEdit(row);
  address_->setObjectName("serverAddress");
  address_->setAccessibleName("Server address");
  address_->setPlaceholderText(
      QString::fromUtf8(kLocalConnectAddress.data(), static_cast<qsizetype>(kLocalConnectAddress.size())));
  address_->setMinimumWidth(160);
  QObject::connect(address_, &QLineEdit::textChanged, this, [this] { RefreshServer(); });
  h->addWidget(address_, 1);
  save_address_ = ConnectButton("Save", "saveAddress", row);
  QObject::connect(save_address_, &QPushButton::clicked, this, [this] { SaveAddress(); });
  h->addWidget(save_address_);
  server_section_->AddRow(row);
  server_line_row_ = Column("serverLineRow", 12);
  server_line_ =
      new SymbolText("xmark.circle", brand::Secondary(), "", brand::TextStyle::kBody, std::nullopt, server_line_row_);
  server_line_->setObjectName("serverLine");
  server_line_row_->layout()->addWidget(server_line_);
  server_section_->AddRow(server_line_row_);
  server_foot_ = new FootNote("");
  server_foot_->setObjectName("serverFootNote");
  server_section_->SetFooter(server_foot_);
}

// Makes every variant of each step up front, such as running, stopped and missing for Docker.
// RefreshDocker, RefreshCreds and RefreshStart later choose which are visible, so the handlers are
// connected only once.
void ConnectSetupSections::BuildSetup() {
  setup_section_ = new FormSection("Set up on this Mac", this);
  setup_section_->setObjectName("setUpHere");
  layout()->addWidget(setup_section_);

  // 1. Docker.
  docker_step_ = new SetupStep(1, "Docker");
  docker_step_->setObjectName("dockerStep");
  QWidget* dc = docker_step_->content();
  docker_spinner_ = new Spinner(dc);
  docker_spinner_->setObjectName("dockerSpinner");
  dc->layout()->addWidget(docker_spinner_);
  docker_running_ = WrappingLabel("", dc, true);
  docker_running_->setObjectName("dockerRunning");
  dc->layout()->addWidget(docker_running_);
  docker_stopped_row_ = new QWidget(dc);
  auto* sh = new QHBoxLayout(docker_stopped_row_);
  sh->setContentsMargins(0, 0, 0, 0);
  sh->setSpacing(8);
  docker_stopped_ = WrappingLabel("", docker_stopped_row_);
  docker_stopped_->setObjectName("dockerStopped");
  sh->addWidget(docker_stopped_, 1);
  docker_waiting_ = new Spinner(docker_stopped_row_);
  docker_waiting_->setObjectName("dockerWaiting");
  sh->addWidget(docker_waiting_);
  start_docker_ = ConnectButton("Start Docker", "startDocker", docker_stopped_row_, true);
  QObject::connect(start_docker_, &QPushButton::clicked, this, [this] { StartDocker(); });
  sh->addWidget(start_docker_);
  dc->layout()->addWidget(docker_stopped_row_);
  docker_missing_box_ = Column("dockerMissing", 0, dc);
  docker_missing_ = WrappingLabel(ForThisDesktop(std::string(kDockerMissing)), docker_missing_box_);
  docker_missing_box_->layout()->addWidget(docker_missing_);
  auto* mh = Row(docker_missing_box_);
  get_docker_ = ConnectButton("Get Docker Desktop\u2026", "getDocker", docker_missing_box_);
  QObject::connect(get_docker_, &QPushButton::clicked, this,
                   [this] { OpenAddress(OutsideAddressOf("docker.desktop")); });
  mh->addWidget(get_docker_);
  mh->addStretch(1);
  check_again_ = ConnectButton("Check Again", "checkAgain", docker_missing_box_);
  QObject::connect(check_again_, &QPushButton::clicked, this, [this] {
    // Asks with user priority, unlike the background poll, because someone is waiting for the
    // answer. It needs no act_, as TakeStatus shows both a new status and an error.
    Spawn(exec_, ConnectSectionsTasks::Fetch(model_.get(), connector_.id, Priority::kUser, guard_.token(), this));
  });
  mh->addWidget(check_again_);
  dc->layout()->addWidget(docker_missing_box_);
  setup_section_->AddRow(docker_step_);

  // 2. Credentials.
  creds_step_ = new SetupStep(2, "Credentials");
  creds_step_->setObjectName("credentialsStep");
  QWidget* cc = creds_step_->content();
  creds_installed_ = new QWidget(cc);
  creds_installed_->setObjectName("credentialsInstalled");
  auto* ih = new QHBoxLayout(creds_installed_);
  ih->setContentsMargins(0, 0, 0, 0);
  ih->addWidget(new SymbolText("checkmark.circle.fill", brand::Green(),
                               "Credentials installed on this Mac (only you can read them).", brand::TextStyle::kBody,
                               std::nullopt, creds_installed_),
                1);
  replace_creds_ = ConnectButton("Replace\u2026", "replaceCredentials", creds_installed_);
  QObject::connect(replace_creds_, &QPushButton::clicked, this, [this] {
    replacing_creds_ = true;
    Refresh();
  });
  ih->addWidget(replace_creds_);
  cc->layout()->addWidget(creds_installed_);
  creds_form_ = Column("credentialsForm", 0, cc);
  creds_form_->layout()->addWidget(WrappingLabel(
      "Paste your Connect server's credentials, or choose the 1password-credentials.json file.", creds_form_));
  auto* fh = Row(creds_form_);
  creds_ = new SecretField("Paste the credentials text", creds_form_);
  creds_->setObjectName("credentials");
  creds_->setAccessibleName("Credentials");
  creds_->setMinimumWidth(120);
  QObject::connect(creds_, &QLineEdit::textChanged, this, [this] { RefreshCreds(); });
  fh->addWidget(creds_, 1);
  save_creds_ = ConnectButton("Save", "saveCredentials", creds_form_, true);
  QObject::connect(save_creds_, &QPushButton::clicked, this, [this] { SaveCredentials(); });
  fh->addWidget(save_creds_);
  choose_creds_ = ConnectButton("Choose File\u2026", "chooseCredentials", creds_form_);
  QObject::connect(choose_creds_, &QPushButton::clicked, this, [this] { ChooseCredentials(); });
  fh->addWidget(choose_creds_);
  cancel_creds_ = ConnectButton("Cancel", "cancelCredentials", creds_form_);
  QObject::connect(cancel_creds_, &QPushButton::clicked, this, [this] {
    // Wipes what was pasted before the form is left, so that a cancelled entry does not linger in
    // the field.
    SecretWipe(creds_);
    replacing_creds_ = false;
    Refresh();
  });
  fh->addWidget(cancel_creds_);
  creds_checking_ = new QWidget(creds_form_);
  creds_checking_->setObjectName("credentialsChecking");
  auto* kh = new QHBoxLayout(creds_checking_);
  kh->setContentsMargins(0, 0, 0, 0);
  kh->setSpacing(6);
  kh->addWidget(new Spinner(creds_checking_));
  kh->addWidget(SecondaryLabel("Checking\u2026", creds_checking_), 1);
  creds_form_->layout()->addWidget(creds_checking_);
  creds_message_ =
      new SymbolText("checkmark.circle.fill", brand::Green(), "", brand::TextStyle::kBody, std::nullopt, creds_form_);
  creds_message_->setObjectName("credentialsMessage");
  creds_form_->layout()->addWidget(creds_message_);
  creds_form_->layout()->addWidget(new FootNote(
      "In " + WebName() +
          " \u203A Developer \u203A Connect servers \u203A your server, copy the credentials (the long text, or its "
          "JSON). Vantrel keeps them only in this Mac's Application Support folder, never iCloud, and never shows "
          "them again.",
      creds_form_));
  cc->layout()->addWidget(creds_form_);
  setup_section_->AddRow(creds_step_);

  // 3. Start Connect.
  start_step_ = new SetupStep(3, "Start Connect");
  start_step_->setObjectName("startStep");
  QWidget* tc = start_step_->content();
  start_line_row_ = new QWidget(tc);
  auto* lh = new QHBoxLayout(start_line_row_);
  lh->setContentsMargins(0, 0, 0, 0);
  lh->setSpacing(8);
  lh->addWidget(new Spinner(start_line_row_));
  start_line_ = WrappingLabel("", start_line_row_);
  start_line_->setObjectName("startLine");
  // The line is rewritten each second while a task runs; digits of equal width keep it from
  // shifting as they change.
  start_line_->setFont(brand::MonospacedDigits(start_line_->font()));
  lh->addWidget(start_line_, 1);
  tc->layout()->addWidget(start_line_row_);
  start_failure_holder_ = Column("startFailure", 0, tc);
  tc->layout()->addWidget(start_failure_holder_);
  auto* ch = Row(tc);
  containers_ = new SymbolText("shippingbox", brand::Secondary(), "", brand::TextStyle::kBody, std::nullopt, tc);
  containers_->setObjectName("containers");
  ch->addWidget(containers_, 1);
  start_connect_ = ConnectButton("Start Connect", "startConnect", tc, true);
  QObject::connect(start_connect_, &QPushButton::clicked, this, [this] {
    // All three container buttons are disabled while working_ is set; this test covers a click
    // that still gets through. Only Stop passes a message to act_, while Start and Restart pass
    // none.
    if (working_) return;
    act_(std::nullopt, ConnectSectionsTasks::RunContainers(model_.get(), ConnectSectionsTasks::Containers::kStart,
                                                           connector_.id, guard_.token(), this));
  });
  ch->addWidget(start_connect_);
  stop_connect_ = ConnectButton("Stop", "stopConnect", tc);
  QObject::connect(stop_connect_, &QPushButton::clicked, this, [this] {
    if (working_) return;
    act_("Connect stopped.", ConnectSectionsTasks::RunContainers(model_.get(), ConnectSectionsTasks::Containers::kStop,
                                                                 connector_.id, guard_.token(), this));
  });
  ch->addWidget(stop_connect_);
  restart_connect_ = ConnectButton("Restart", "restartConnect", tc);
  QObject::connect(restart_connect_, &QPushButton::clicked, this, [this] {
    if (working_) return;
    act_(std::nullopt, ConnectSectionsTasks::RunContainers(model_.get(), ConnectSectionsTasks::Containers::kRestart,
                                                           connector_.id, guard_.token(), this));
  });
  ch->addWidget(restart_connect_);
  setup_section_->AddRow(start_step_);

  setup_section_->SetFooter(
      new FootNote("Connect runs as two Docker containers (API and sync) that keep an encrypted copy of the vaults you "
                   "grant it. They restart with Docker."));
}

void ConnectSetupSections::BuildToken() {
  token_section_ = new FormSection("Token", this);
  token_section_->setObjectName("connectToken");
  layout()->addWidget(token_section_);
  // The 4 is only the starting number; RefreshToken takes the real one from TokenStepOf.
  token_step_ = new SetupStep(4, "Access token");
  token_step_->setObjectName("tokenStep");
  QWidget* c = token_step_->content();

  token_saved_ = new QWidget(c);
  token_saved_->setObjectName("tokenSaved");
  auto* sh = new QHBoxLayout(token_saved_);
  sh->setContentsMargins(0, 0, 0, 0);
  token_state_ = new TokenStateLabel(model_, connector_.id, token_saved_);
  sh->addWidget(token_state_, 1);
  replace_token_ = ConnectButton("Replace\u2026", "replaceConnectToken", token_saved_);
  QObject::connect(replace_token_, &QPushButton::clicked, this, [this] {
    replacing_token_ = true;
    Refresh();
  });
  sh->addWidget(replace_token_);
  c->layout()->addWidget(token_saved_);

  token_entry_ = Column("tokenEntry", 0, c);
  auto* eh = Row(token_entry_);
  token_ = new SecretField("eyJhbGciOiJFUzI1NiIsImtpZCI6\u2026", token_entry_);
  token_->setObjectName("connectToken");
  token_->setAccessibleName("Connect access token");
  token_->setMinimumWidth(120);
  QObject::connect(token_, &QLineEdit::textChanged, this, [this] { RefreshToken(); });
  eh->addWidget(token_, 1);
  save_token_ = ConnectButton("Save", "saveConnectToken", token_entry_, true);
  QObject::connect(save_token_, &QPushButton::clicked, this, [this] { SaveToken(); });
  eh->addWidget(save_token_);
  cancel_token_ = ConnectButton("Cancel", "cancelConnectToken", token_entry_);
  QObject::connect(cancel_token_, &QPushButton::clicked, this, [this] {
    replacing_token_ = false;
    SecretWipe(token_);
    Refresh();
  });
  eh->addWidget(cancel_token_);
  token_entry_->layout()->addWidget(new FootNote(TokenFootNote(WebName()), token_entry_));
  c->layout()->addWidget(token_entry_);

  vault_hint_row_ = Column("vaultHint", 0, c);
  vault_hint_ =
      new SymbolText("checklist", brand::Secondary(), "", brand::TextStyle::kCallout, std::nullopt, vault_hint_row_);
  vault_hint_row_->layout()->addWidget(vault_hint_);
  c->layout()->addWidget(vault_hint_row_);
  guide_holder_ = Column("guideHolder", 0, c);
  c->layout()->addWidget(guide_holder_);

  auto* th = Row(c);
  test_face_ = new BusyLabel({"Test Connection", "Testing\u2026", std::nullopt, false});
  test_button_ = BusyButton(test_face_, c);
  test_button_->setObjectName("testConnection");
  QObject::connect(test_button_, &QPushButton::clicked, this, [this] { TestConnection(); });
  th->addWidget(test_button_);
  tested_label_ = WrappingLabel("", c, true);
  tested_label_->setObjectName("tested");
  th->addWidget(tested_label_, 1);
  th->addStretch(0);
  test_button_->setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Fixed);
  token_section_->AddRow(token_step_);
}

// ---- drawing -----------------------------------------------------------------------------------

void ConnectSetupSections::Set(const ConnectorStatus& connector, bool working) {
  // The keys are compared before connector_ is overwritten. The poll then restarts with the new
  // connector, and only while visible; when hidden, the next showEvent starts it. The address
  // field is not reloaded here, so an edit in progress survives an update.
  const bool key_changed = PollKey(connector) != PollKey(connector_);
  connector_ = connector;
  working_ = working;
  if (key_changed && isVisible()) StartPoll();
  Refresh();
}

// May be called at any time after Build and as often as needed: it only derives the widgets from
// the stored state. Code that changes a flag calls it afterwards to make the change visible.
void ConnectSetupSections::Refresh() {
  RefreshServer();
  SetShown(setup_section_, ShowsSetup(status_));
  RefreshDocker();
  RefreshCreds();
  RefreshStart();
  RefreshToken();
}

void ConnectSetupSections::RefreshServer() {
  const std::string typed = address_->text().toStdString();
  // Save appears only when the typed address calls for it, by the same test that SaveAddress makes
  // again on the click.
  SetShown(save_address_, ShowsAddressSave(typed, connector_));
  save_address_->setEnabled(!working_);
  const ServerLine line = ServerLineOf(status_, status_error_);
  SetShown(server_line_row_, line.kind != ServerLineKind::kNone);
  // Drawn again only when it changed: a style sheet set polishes the label anew.
  if (line != shown_line_) {
    shown_line_ = line;
    switch (line.kind) {
      case ServerLineKind::kNone:
        break;
      case ServerLineKind::kError:
        server_line_->set("xmark.octagon.fill", brand::Red(), line.text);
        server_line_->textLabel()->setStyleSheet("color: " + brand::Red().name() + ";");
        break;
      case ServerLineKind::kAnswers:
        server_line_->set("checkmark.circle.fill", brand::Green(), line.text);
        server_line_->textLabel()->setStyleSheet("color: " + brand::Green().name() + ";");
        break;
      case ServerLineKind::kNothing:
        server_line_->set("xmark.circle", brand::Secondary(), line.text);
        // Clears the red or green sheet left by an earlier line before the secondary look is
        // applied, as a style sheet's colour would otherwise still win.
        server_line_->textLabel()->setStyleSheet({});
        Secondary(server_line_->textLabel());
        break;
    }
  }
  const std::string docs = QUrl(QString::fromStdString(OutsideAddressOf("1password.connect"))).host().toStdString();
  SetText(server_foot_, ServerFootNote(status_, docs));
}

void ConnectSetupSections::RefreshDocker() {
  docker_step_->Set(1, DockerState(status_));
  SetShown(docker_spinner_, !status_);
  // At most one of the three holds, with running checked first. Found but not running shows the
  // Start row; neither found nor running shows the download box; without a status all are false
  // and only the spinner is left.
  const bool running = status_ && status_->docker.running;
  const bool found = status_ && !running && status_->docker.found;
  const bool missing = status_ && !running && !found;
  SetShown(docker_running_, running);
  SetShown(docker_stopped_row_, found);
  SetShown(docker_missing_box_, missing);
  if (!status_) return;
  const std::string name = DockerName(*status_);
  if (running) SetText(docker_running_, name + " is running.");
  if (found) {
    SetText(docker_stopped_, name + " is installed but not running.");
    SetShown(docker_waiting_, waiting_for_docker_);
    const QString title = QString::fromStdString("Start " + name);
    if (start_docker_->text() != title) start_docker_->setText(title);
    start_docker_->setEnabled(!waiting_for_docker_);
  }
}

void ConnectSetupSections::RefreshCreds() {
  creds_step_->Set(2, CredentialsState(status_));
  // Credentials that exist still give way to the form while they are being replaced. Without a
  // status the form is the one chosen.
  const bool installed = status_ && status_->credentials && !replacing_creds_;
  SetShown(creds_installed_, installed);
  SetShown(creds_form_, !installed);
  replace_creds_->setEnabled(!working_);
  save_creds_->setEnabled(!creds_->empty() && !working_);
  choose_creds_->setEnabled(!working_);
  SetShown(cancel_creds_, replacing_creds_);
  SetShown(creds_checking_, saving_creds_);
  const bool message = !saving_creds_ && creds_result_.has_value();
  SetShown(creds_message_, message);
  // The label is set again only for a different outcome or text. shown_creds_ is kept when a new
  // save clears creds_result_, because the hidden label still holds that message and can be shown
  // again as it is.
  if (message &&
      (!shown_creds_ || shown_creds_->ok != creds_result_->ok || shown_creds_->text != creds_result_->text)) {
    shown_creds_ = creds_result_;
    const QColor c = creds_result_->ok ? brand::Green() : brand::Red();
    creds_message_->set(creds_result_->ok ? "checkmark.circle.fill" : "xmark.octagon.fill", c, creds_result_->text);
    creds_message_->textLabel()->setStyleSheet("color: " + c.name() + ";");
  }
}

void ConnectSetupSections::RefreshStart() {
  start_step_->Set(3, StartState(status_));
  const bool running = status_ && TaskRunning(*status_);
  SetShown(start_line_row_, running);
  RefreshStartLine();
  // Keeps exactly one ticker while a task runs. The first refresh that sees it running starts the
  // ticker, later ones leave it alone, and the first that sees it idle cancels and resets it, so
  // the next task can start a new one.
  if (running && !ticker_) {
    ticker_ = scheduler_->Every(std::chrono::seconds(1), Duration::zero(), [this] { RefreshStartLine(); });
  } else if (!running && ticker_) {
    scheduler_->Cancel(*ticker_);
    ticker_.reset();
  }
  const std::optional<std::string> failure = status_ ? StartFailure(*status_) : std::nullopt;
  // The banner is rebuilt only when the failure text changes. deleteLater waits for the event
  // loop, so the old banner is hidden first to keep it from showing beside the new one.
  if (failure != shown_failure_) {
    shown_failure_ = failure;
    if (start_failure_ != nullptr) {
      start_failure_->hide();
      start_failure_->deleteLater();
      start_failure_ = nullptr;
    }
    if (failure) {
      start_failure_ =
          ErrorBanner(*failure, brand::Orange(), "exclamationmark.triangle.fill", nullptr, start_failure_holder_);
      start_failure_->setObjectName("startFailureBanner");
      start_failure_holder_->layout()->addWidget(start_failure_);
    }
  }
  SetShown(start_failure_holder_, start_failure_ != nullptr);
  if (!status_) return;
  // One running container is enough to count as up. With 0 the user is offered Start; with 1 or 2
  // it is Stop and Restart, so a half-started pair can be stopped or restarted.
  const bool up = status_->containersRunning >= 1;
  const std::string containers = ContainersText(*status_);
  const char* box = up ? "shippingbox.fill" : "shippingbox";
  if (containers_->symbol() != box || containers_->textLabel()->text().toStdString() != containers)
    containers_->set(box, brand::Secondary(), containers);
  SetShown(start_connect_, !up);
  SetShown(stop_connect_, up);
  SetShown(restart_connect_, up);
  // Blocked both by an action of this window and by a task that the status reports as running,
  // which may have been started elsewhere.
  for (QPushButton* b : {start_connect_, stop_connect_, restart_connect_}) b->setEnabled(!working_ && !running);
}

// Also called by the ticker between polls: the status stays the same while the model's clock moves
// on, so the line advances without asking the service. When there is no line to show, the old text
// stays.
void ConnectSetupSections::RefreshStartLine() {
  if (!status_) return;
  const std::optional<std::string> line = StartProgressLine(*status_, model_->clock().Now());
  if (line) SetText(start_line_, *line);
}

void ConnectSetupSections::RefreshToken() {
  const TokenStep step = TokenStepOf(connector_, status_);
  token_step_->Set(step.number, step.state);
  const bool saved = step.has_token && !replacing_token_;
  SetShown(token_saved_, saved);
  SetShown(token_entry_, !saved);
  replace_token_->setEnabled(!working_);
  save_token_->setEnabled(!token_->empty() && !working_);
  SetShown(cancel_token_, replacing_token_);

  // Refusal decides between two displays: the guide when refused, otherwise the vault hint if
  // there is one. testing_ is passed in so that a test under way can count in that decision.
  const bool refused = ConnectRefused(*model_, connector_.id, testing_);
  const std::optional<std::string> hint = refused ? std::nullopt : VaultHint(ConnectVaults(*model_, connector_.id));
  SetShown(vault_hint_row_, hint.has_value());
  if (hint && vault_hint_->textLabel()->text().toStdString() != *hint)
    vault_hint_->set("checklist", brand::Secondary(), *hint);
  std::optional<std::vector<std::string>> guide;
  if (refused) guide = GuideVaults(*model_, connector_.id);
  // No value means no guide, while an empty list of vaults still shows one. Comparing with the
  // last list keeps the guide from being rebuilt on each refresh; a changed list replaces it.
  if (guide != shown_guide_) {
    shown_guide_ = guide;
    if (guide_ != nullptr) {
      guide_->hide();
      guide_->deleteLater();
      guide_ = nullptr;
    }
    if (guide) {
      // Stays empty without a workspace, and the guide then opens the address through the desktop.
      // The workspace is captured directly, so the function does not depend on this widget.
      std::function<void(const std::string&)> open;
      if (deps_.workspace) open = [w = deps_.workspace](const std::string& url) { w->OpenUrl(url); };
      guide_ =
          new ConnectAccessGuide(model_, {connector_.id, *guide, true, std::nullopt}, std::move(open), guide_holder_);
      guide_holder_->layout()->addWidget(guide_);
    }
  }
  SetShown(guide_holder_, guide_ != nullptr);

  test_face_->setBusy(testing_);
  test_button_->setEnabled(step.has_token && !working_);
  SetShown(tested_label_, tested_.has_value());
  if (tested_) SetText(tested_label_, *tested_);
}

// Success replaces the status and clears the error. A failure sets the error but keeps the last
// status, so the steps do not fall back to their unknown state. A superseded answer changes
// neither. The listener is called last, after the widgets have been redrawn.
void ConnectSetupSections::TakeStatus(const Result<ConnectStatus>& r) {
  if (r) {
    status_ = *r;
    status_error_.reset();
  } else if (!Is(r.error(), ErrSuperseded)) {
    status_error_ = Described(r.error());
  }
  Refresh();
  if (status_taken) status_taken();
}

// ---- actions -----------------------------------------------------------------------------------

void ConnectSetupSections::OpenAddress(const std::string& url) {
  const QUrl parsed(QString::fromStdString(url), QUrl::StrictMode);
  // An address that is empty, malformed or without a scheme is silently ignored, so neither opener
  // receives it.
  if (url.empty() || !parsed.isValid() || parsed.scheme().isEmpty()) return;
  if (deps_.workspace) {
    deps_.workspace->OpenUrl(url);
  } else {
    QDesktopServices::openUrl(parsed);
  }
}

void ConnectSetupSections::SaveAddress() {
  const std::string typed = address_->text().toStdString();
  // Applies the same condition that shows the button, so an address that needs no saving is never
  // sent.
  if (working_ || !ShowsAddressSave(typed, connector_)) return;
  act_("Server address saved.",
       ConnectSectionsTasks::SaveAddress(model_.get(), AddressConfig(connector_, typed), guard_.token(), this));
}

void ConnectSetupSections::StartDocker() {
  if (waiting_for_docker_ || !status_) return;
  // Only the fixed command of a known application runs; a name from the service's answer never
  // becomes part of a command.
  // A launch that fails shows as Docker still not running.
  StartDockerApp(*deps_.docker, DockerName(*status_));
  // Set whether or not the launch worked. It guards against a second launch and a second watch,
  // disables the button and feeds the poll's choice of wait; WatchDocker clears it at the end.
  waiting_for_docker_ = true;
  Refresh();
  Spawn(exec_, ConnectSectionsTasks::WatchDocker(model_.get(), scheduler_, connector_.id, guard_.token(), this));
}

void ConnectSetupSections::SaveCredentials() {
  if (creds_->empty() || working_) return;
  // Taken out of the field at once, so the secret moves on in a SecretText. The old result is
  // cleared and the busy flag set before the redraw, so an earlier message does not appear beside
  // the new attempt.
  SecretText content(creds_->Take());
  saving_creds_ = true;
  creds_result_.reset();
  Refresh();
  Spawn(exec_,
        ConnectSectionsTasks::InstallPasted(model_.get(), std::move(content), connector_.id, guard_.token(), this));
}

void ConnectSetupSections::ChooseCredentials() {
  if (working_ || !deps_.panels) return;
  PanelRequest request;
  request.kind = PanelRequest::Kind::kChooseFile;
  request.message = "Choose 1password-credentials.json";
  request.filters = {{"JSON", {"json"}}};
  // The answer comes after this method has returned, and the sections may be gone by then, so the
  // callback is bound to guard_ instead of being passed bare. No path or an empty one means that
  // nothing was chosen.
  deps_.panels->Open(window(), std::move(request), guard_.Bind([this](std::optional<std::string> path) {
    if (!path || path->empty()) return;
    act_("Credentials file installed.",
         ConnectSectionsTasks::InstallFile(model_.get(), *path, connector_.id, guard_.token(), this));
  }));
}

void ConnectSetupSections::SaveToken() {
  if (token_->empty() || working_) return;
  // The secret is stored under the name "token" for this connector. The entry form is closed
  // before the save has finished, so a failure is reported through act_ and not in the form.
  std::map<std::string, SecretText> secrets;
  secrets.emplace("token", SecretText(token_->Take()));
  replacing_token_ = false;
  Refresh();
  act_("Token saved.", ConnectSectionsTasks::SaveToken(model_.get(), connector_.id, std::move(secrets)));
}

void ConnectSetupSections::TestConnection() {
  // testing_ blocks a second test while the first is still running; Test clears it at the end. The
  // previous result is dropped first, so the label never shows an old outcome during a new test.
  if (working_ || testing_ || !TokenStepOf(connector_, status_).has_token) return;
  tested_.reset();
  testing_ = true;
  Refresh();
  act_(std::nullopt, ConnectSectionsTasks::Test(model_.get(), connector_.id, guard_.token(), this));
}

// ---- appearing and leaving ---------------------------------------------------------------------

void ConnectSetupSections::StartPoll() {
  poll_.Run(PollKey(connector_),
            ConnectSectionsTasks::Poll(model_.get(), scheduler_, connector_.id, guard_.token(), this));
}

void ConnectSetupSections::showEvent(QShowEvent* e) {
  QWidget::showEvent(e);
  // Spontaneous events come from the window system, for example when a minimised window is
  // restored. Ignoring them keeps a half-typed address from being overwritten and leaves the
  // running poll alone.
  if (e->spontaneous()) return;
  address_->setText(QString::fromStdString(connector_.connectURL.value_or("")));
  StartPoll();
  Refresh();
}

void ConnectSetupSections::hideEvent(QHideEvent* e) {
  QWidget::hideEvent(e);
  if (e->spontaneous()) return;
  // Leaving the pane drops a typed token that was not saved and ends the poll. Tasks that were
  // spawned or handed to act_ are not cancelled here; they go on and use their guard token to
  // decide whether to touch the widget.
  SecretWipe(token_);
  poll_.Cancel();
}

}  // namespace vn::app
