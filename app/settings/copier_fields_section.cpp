/*
 * Shows, vault by vault, how many fields the model counts as foreign in an account, and removes
 * them from one vault at a time after an inline confirmation. Requests run as coroutines that
 * report through callbacks bound to the section's guard; these change the section's state and
 * redraw from it. A count and a cleanup exclude each other, and a cleanup has a progress poller
 * beside it. After a successful cleanup the fields are counted again before the section is free
 * for the next action. Vault rows are rebuilt when the count's serial moves, and banners when
 * their text differs from the text last drawn.
 */
#include "settings/copier_fields_section.h"

#include <QHBoxLayout>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>
#include <chrono>
#include <utility>

#include "model/copier_fields.h"
#include "model/passwords_model.h"
#include "settings/form.h"
#include "settings/prerequisite_note.h"
#include "ui/passwords/shared_views.h"

namespace vn::app {

namespace {

// Takes the length from the view, so the text need not end in a null byte.
QString Text(std::string_view s) { return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size())); }

// A wrapping plain label of data or fixed text.
QLabel* CopierWrapping(const std::string& text, QWidget* parent) {
  // Made empty first, so that the text goes in through Breakable, which the label's wrapping
  // relies on.
  QLabel* l = PlainLabel("", parent);
  l->setText(Breakable(text));
  l->setWordWrap(true);
  l->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
  l->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  return l;
}

// A wrapping plain label in the secondary colour.
QLabel* CopierSecondary(const std::string& text, QWidget* parent) {
  QLabel* l = CopierWrapping(text, parent);
  Secondary(l);
  return l;
}

// Hides a widget now and deletes it once the event that may be running inside it has ended.
void Retire(QWidget* w) {
  // Null is accepted, so callers can retire a banner or confirmation that was never made. They
  // must clear their own pointer afterwards, since the widget is deleted later.
  if (w == nullptr) return;
  w->hide();
  w->deleteLater();
}

// ---- the tasks, each to its end whether or not the section still lives ------------------------

Async<void> CountCopierFields(PasswordsModel* model, std::string account,
                              std::function<void(Result<ForeignPreview>)> ended) {
  // The result is handed on whole, failure included, so that CountEnded can clear the busy flag in
  // either case.
  auto count = model->ForeignFieldsPreview(std::move(account));
  Result<ForeignPreview> r = co_await count;
  ended(std::move(r));
}

// Asks for the cleanup's progress one second after the start and then one second after each
// answer, until it is cancelled. An answer that arrives after the cancellation is dropped: it
// belongs to a cleanup that has ended.
Async<void> PollCopierCleanup(PasswordsModel* model, std::shared_ptr<Scheduler> scheduler,
                              std::function<void(RuleProgress)> show) {
  // The task reads its own cancel state, which is the one the TaskHandle returned by Spawn sets.
  auto current = CurrentCancel{};
  std::shared_ptr<CancelState> cancel = co_await current;
  while (!cancel->cancelled()) {
    // The wait comes before the request, so requests never overlap. With an answer that takes half
    // a second, the requests go out at 1 s, 2.5 s and 4 s.
    auto wait = scheduler->Sleep(std::chrono::seconds(1));
    co_await wait;
    if (cancel->cancelled()) co_return;
    auto poll = model->CopierCleanupProgress();
    std::optional<RuleProgress> p = co_await poll;
    if (cancel->cancelled()) co_return;
    // No answer leaves the last progress on screen, and the loop asks again a second later.
    if (p) show(std::move(*p));
  }
}

// Ends the poller when the cleanup task ends, however it ends: also when its chain is dropped
// because the model went away while a request ran.
struct CopierPollerStop {
  TaskHandle poller;
  ~CopierPollerStop() { poller.Cancel(); }
};

// The order of calls is cleaned, then recounted if the cleanup succeeded, then finished. After a
// failure it is cleaned, then finished. If the chain is dropped midway, the remaining ones are not
// called.
struct CopierCleanupSteps {
  // The request ended: a summary and maybe a stop message, or the failure.
  std::function<void(Result<CopierCleanupResult>)> cleaned;
  // The count after a cleanup: none when it failed.
  std::function<void(std::optional<ForeignPreview>)> recounted;
  // The poller has been told to stop.
  std::function<void()> finished;
};

// Runs the removal, and the new count after a success, as one task, so that the section stays busy
// until the figures it shows are current again. The poller must already be running, because this
// task takes over ending it.
Async<void> RunCopierCleanup(PasswordsModel* model, std::string account, std::string vault, TaskHandle poller,
                             CopierCleanupSteps steps) {
  // Held from before the first wait, so the poller is cancelled even if this coroutine is
  // destroyed while suspended.
  CopierPollerStop stop{poller};
  // The account is copied because the recount needs it again; the vault id is used just once and
  // can be moved.
  auto clean = model->CleanForeignFields(account, std::move(vault));
  Result<CopierCleanupResult> r = co_await clean;
  // Read before the result is moved into the callback on the next line.
  const bool ok = r.has_value();
  steps.cleaned(std::move(r));
  if (ok) {
    auto recount = model->ForeignFieldsPreview(std::move(account));
    Result<ForeignPreview> counted = co_await recount;
    steps.recounted(counted ? std::optional<ForeignPreview>(std::move(*counted)) : std::nullopt);
  }
  // Cancelled explicitly, ahead of the destructor, because finished frees the section for another
  // cleanup, and an answer to this poller must not be drawn as that one's progress.
  stop.poller.Cancel();
  steps.finished();
}

}  // namespace

// Builds the fixed rows once, and later redraws just show, hide or fill them. The model is kept as
// a reference and its address goes to the tasks, so it has to outlive the section.
CopierFieldsSection::CopierFieldsSection(ConnectorStatus connector, PasswordsModel& model,
                                         std::shared_ptr<Scheduler> scheduler, Executor& exec, QWidget* parent)
    : QWidget(parent), connector_(std::move(connector)), model_(model), scheduler_(std::move(scheduler)), exec_(exec) {
  setObjectName("copierFields");
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  section_ = new FormSection(std::string(kCopierHeader), this);
  section_->setObjectName("copierFieldsSection");
  outer->addWidget(section_);
  section_->SetFooter(new FootNote(std::string(kCopierFootNote)));

  body_ = section_->AddRow(new QWidget());
  body_->setObjectName("copierBody");
  auto* col = new QVBoxLayout(body_);
  col->setContentsMargins(12, 10, 12, 10);
  col->setSpacing(10);

  // Row 1: before any count.
  intro_row_ = new QWidget(body_);
  intro_row_->setObjectName("copierIntro");
  auto* ih = new QHBoxLayout(intro_row_);
  ih->setContentsMargins(0, 0, 0, 0);
  ih->setSpacing(8);
  ih->addWidget(CopierWrapping(std::string(kCopierIntro), intro_row_), 1, Qt::AlignVCenter);
  check_face_ = new BusyLabel({std::string(kCopierCheckTitle), std::string(kCopierCheckBusy), std::nullopt, false});
  check_button_ = BusyButton(check_face_, intro_row_);
  check_button_->setObjectName("copierCheck");
  check_button_->setAutoDefault(false);
  QObject::connect(check_button_, &QPushButton::clicked, this, [this] { Check(); });
  ih->addWidget(check_button_, 0, Qt::AlignVCenter);
  col->addWidget(intro_row_);

  // Row 2: after a count.
  none_found_ = new SymbolText("checkmark.circle.fill", brand::Green(), std::string(kCopierNoneFound),
                               brand::TextStyle::kBody, std::nullopt, body_);
  none_found_->setObjectName("copierNoneFound");
  col->addWidget(none_found_);
  vaults_ = new QWidget(body_);
  vaults_->setObjectName("copierVaults");
  auto* vl = new QVBoxLayout(vaults_);
  vl->setContentsMargins(0, 0, 0, 0);
  vl->setSpacing(10);
  col->addWidget(vaults_);

  // Row 3: while a cleanup runs, the progress once the service has reported some, else a spinner.
  progress_row_ = new QWidget(body_);
  progress_row_->setObjectName("copierProgress");
  auto* pv = new QVBoxLayout(progress_row_);
  pv->setContentsMargins(0, 0, 0, 0);
  pv->setSpacing(4);
  bar_ = new QProgressBar(progress_row_);
  bar_->setObjectName("copierBar");
  // QProgressBar ignores a value outside its range, so CopierBarValue has to answer between 0 and
  // kCopierBarMaximum.
  bar_->setRange(0, kCopierBarMaximum);
  bar_->setValue(0);
  bar_->setTextVisible(false);
  pv->addWidget(bar_);
  progress_line_ = CopierSecondary("", progress_row_);
  progress_line_->setObjectName("copierProgressLine");
  brand::SetTextStyle(progress_line_, brand::TextStyle::kCallout);
  pv->addWidget(progress_line_);
  col->addWidget(progress_row_);

  // Shares its place with the progress row: RefreshProgress shows at most one of the two.
  spinner_row_ = new QWidget(body_);
  spinner_row_->setObjectName("copierSpinner");
  auto* sh = new QHBoxLayout(spinner_row_);
  sh->setContentsMargins(0, 0, 0, 0);
  sh->setSpacing(8);
  sh->addWidget(new Spinner(spinner_row_), 0, Qt::AlignVCenter);
  sh->addWidget(CopierSecondary(std::string(kCopierRemoving), spinner_row_), 1, Qt::AlignVCenter);
  col->addWidget(spinner_row_);

  // Rows 4 and 5: the summary and the problem.
  banners_ = new QWidget(body_);
  banners_->setObjectName("copierBanners");
  auto* bl = new QVBoxLayout(banners_);
  bl->setContentsMargins(0, 0, 0, 0);
  bl->setSpacing(6);
  col->addWidget(banners_);

  // Needs the widgets made above; it hides the rows that have nothing to show yet.
  Refresh();
}

CopierFieldsSection::~CopierFieldsSection() = default;

// Takes a new snapshot of the account. The count and a running cleanup are left as they are, and
// nothing is redrawn unless the label or id changed.
void CopierFieldsSection::Set(const ConnectorStatus& connector) {
  const bool renamed = connector.label != connector_.label || connector.id != connector_.id;
  // Stored even without a rename, because later counts, cleanups and confirmation texts read it.
  connector_ = connector;
  if (!renamed) return;
  // An open confirmation names the account: it is drawn again with the new name.
  for (VaultRow& v : vault_rows_) {
    // The confirming id stays set, so the Refresh below finds the row without a confirmation and
    // makes a new one.
    Retire(v.confirm);
    v.confirm = nullptr;
  }
  Refresh();
}

// ---- the actions -------------------------------------------------------------------------------

void CopierFieldsSection::Check() {
  // The button is disabled while busy, but the method can also be called directly, so the rule is
  // kept here too.
  if (checking_ || running_) return;
  checking_ = true;
  problem_.reset();
  notice_.reset();
  // The account id is passed by value, so a later Set does not change which account this count is
  // for.
  Spawn(exec_, CountCopierFields(&model_, connector_.id,
                                 guard_.Bind([this](Result<ForeignPreview> r) { CountEnded(std::move(r)); })));
  Refresh();
}

// One confirmation can be open at a time; a request for a second vault is ignored until the first
// is answered.
void CopierFieldsSection::AskToClean(const std::string& vault_id) {
  if (checking_ || running_ || confirming_) return;
  confirming_ = vault_id;
  Refresh();
}

void CopierFieldsSection::CancelClean() {
  confirming_.reset();
  Refresh();
}

// Starts the poller and the cleanup task for one vault. The tasks get copies of the vault's id and
// name, so the caller's object need not outlive the call.
void CopierFieldsSection::Clean(const ForeignContainer& vault) {
  if (checking_ || running_) return;
  // Marks the section busy before either task is spawned, because ShowProgress and the guards in
  // the other actions depend on it.
  running_ = vault.id;
  progress_.reset();
  problem_.reset();
  notice_.reset();
  // Spawned first because the cleanup task needs its handle to stop it.
  TaskHandle poller = Spawn(
      exec_,
      PollCopierCleanup(&model_, scheduler_, guard_.Bind([this](RuleProgress p) { ShowProgress(std::move(p)); })));
  CopierCleanupSteps steps;
  steps.cleaned = guard_.Bind([this, name = vault.name](Result<CopierCleanupResult> r) {
    if (!r) {
      CleanEnded(std::nullopt, std::nullopt, r.error());
      return;
    }
    CleanEnded(CopierSummary(*r, name), CopierStopMessage(*r), std::nullopt);
  });
  steps.recounted = guard_.Bind([this](std::optional<ForeignPreview> p) { Recounted(std::move(p)); });
  steps.finished = guard_.Bind([this] { CleanupFinished(); });
  Spawn(exec_, RunCopierCleanup(&model_, connector_.id, vault.id, poller, std::move(steps)));
  Refresh();
}

// ---- what the tasks write back ---------------------------------------------------------------

void CopierFieldsSection::CountEnded(Result<ForeignPreview> r) {
  // A failed count keeps the earlier preview and its serial, so the rows already shown stay in
  // place beneath the problem banner.
  if (r) {
    preview_ = std::move(*r);
    preview_serial_++;
  } else if (!Is(r.error(), ErrSuperseded)) {
    problem_ = PasswordsModel::Friendly(r.error());
  }
  // Cleared on failure and on a superseded request too; otherwise the check and remove buttons
  // would stay disabled.
  checking_ = false;
  Refresh();
}

// A success leaves the running id set, because the recount is still to come and CleanupFinished
// clears it. A failure has no recount, so it is cleared here.
void CopierFieldsSection::CleanEnded(std::optional<std::string> summary, std::optional<std::string> stop,
                                     std::optional<Error> failure) {
  if (failure) {
    // A request whose link was stopped meanwhile says nothing; the section is usable again.
    if (!Is(*failure, ErrSuperseded)) problem_ = PasswordsModel::Friendly(*failure);
    running_.reset();
    progress_.reset();
  } else {
    // A cleanup that stopped early can have both a summary and a stop message, and then both
    // banners are shown.
    if (stop) problem_ = std::move(stop);
    notice_ = std::move(summary);
  }
  Refresh();
}

// An empty preview, from a failed recount, removes the outdated rows and brings back the
// introduction with its check button.
void CopierFieldsSection::Recounted(std::optional<ForeignPreview> preview) {
  preview_ = std::move(preview);
  preview_serial_++;
  Refresh();
}

void CopierFieldsSection::CleanupFinished() {
  running_.reset();
  progress_.reset();
  Refresh();
}

void CopierFieldsSection::ShowProgress(RuleProgress p) {
  // Drops progress that arrives once no cleanup is marked as running. Just the progress row is
  // redrawn, so a poll leaves vault rows and banners alone.
  if (!running_) return;
  progress_ = std::move(p);
  RefreshProgress();
  if (redrawn) redrawn(*this);
}

// ---- drawing -----------------------------------------------------------------------------------

void CopierFieldsSection::RefreshLater() {
  // Queued because the callers are the banners' own close handlers: the banner is replaced after
  // its handler has returned. Qt drops the call if the section is destroyed first.
  QMetaObject::invokeMethod(
      this, [this] { Refresh(); }, Qt::QueuedConnection);
}

// Draws the whole section from its state and can be called at any time, repeatedly. BuildVaults
// has to come before RefreshVaults, which works on the rows it makes.
void CopierFieldsSection::Refresh() {
  const bool busy = checking_ || running_.has_value();
  intro_row_->setVisible(!preview_);
  check_face_->setBusy(checking_);
  check_button_->setEnabled(!busy);
  none_found_->setVisible(preview_ && preview_->with == 0);
  // Compares serials instead of contents: three calls after one count build the rows once, and an
  // open confirmation survives the other two.
  if (drawn_serial_ != preview_serial_) BuildVaults();
  RefreshVaults();
  RefreshProgress();
  RefreshBanners();
  if (redrawn) redrawn(*this);
}

void CopierFieldsSection::BuildVaults() {
  drawn_serial_ = preview_serial_;
  vault_builds_++;
  // Retiring the row is enough, as its labels, button and confirmation are its children. Clearing
  // the list then drops the pointers to them.
  for (VaultRow& v : vault_rows_) Retire(v.row);
  vault_rows_.clear();
  if (!preview_) {
    vaults_->setVisible(false);
    return;
  }
  // These pointers lead into the preview and hold until it is replaced, so they are used within
  // this call and the rows keep just the id.
  const std::vector<const ForeignContainer*> listed = CopierListedVaults(*preview_);
  vault_rows_.reserve(listed.size());
  auto* layout = static_cast<QVBoxLayout*>(vaults_->layout());
  for (const ForeignContainer* c : listed) {
    VaultRow v;
    v.id = c->id;
    v.row = new QWidget(vaults_);
    v.row->setObjectName("copierVault");
    auto* rc = new QVBoxLayout(v.row);
    rc->setContentsMargins(0, 0, 0, 0);
    rc->setSpacing(8);
    auto* top = new QHBoxLayout();
    top->setSpacing(8);
    auto* left = new QVBoxLayout();
    left->setSpacing(2);
    v.name = CopierWrapping(c->name, v.row);
    v.name->setObjectName("copierVaultName");
    left->addWidget(v.name);
    // A vault has either an error line or a counts line, so one of the two pointers is set in each
    // row.
    if (c->error) {
      v.error = new SymbolText("xmark.octagon.fill", brand::Red(), CopierErrorLine(*c), brand::TextStyle::kCallout,
                               std::nullopt, v.row);
      v.error->setObjectName("copierVaultError");
      v.error->textLabel()->setStyleSheet(QString("color: %1").arg(brand::Red().name()));
      left->addWidget(v.error);
    } else {
      v.counts = CopierSecondary(CopierCountsLine(*c), v.row);
      v.counts->setObjectName("copierVaultCounts");
      brand::SetTextStyle(v.counts, brand::TextStyle::kCallout);
      left->addWidget(v.counts);
    }
    left->addStretch(1);
    top->addLayout(left, 1);
    if (CopierOffersRemove(*c)) {
      v.remove = new QPushButton(Text(kCopierRemove), v.row);
      v.remove->setObjectName("copierRemove");
      // An auto-default button in a dialog can be pressed by the Enter key, which should not begin
      // a removal.
      v.remove->setAutoDefault(false);
      QObject::connect(v.remove, &QPushButton::clicked, this, [this, id = c->id] { AskToClean(id); });
      top->addWidget(v.remove, 0, Qt::AlignTop);
    }
    rc->addLayout(top);
    layout->addWidget(v.row);
    vault_rows_.push_back(v);
  }
  vaults_->setVisible(!vault_rows_.empty());
}

// Enables the remove buttons and makes the open confirmation match the confirming id, creating or
// retiring it as needed.
void CopierFieldsSection::RefreshVaults() {
  const bool blocked = checking_ || running_.has_value() || confirming_.has_value();
  for (VaultRow& v : vault_rows_) {
    if (v.remove != nullptr) v.remove->setEnabled(!blocked);
    const bool open = confirming_ == v.id;
    if (!open && v.confirm != nullptr) {
      Retire(v.confirm);
      v.confirm = nullptr;
    }
    // A confirmation already open is kept. A row rebuilt after a count has none, so it gets a new
    // one with the new figures.
    if (!open || v.confirm != nullptr || !preview_) continue;
    const ForeignContainer* vault = nullptr;
    for (const ForeignContainer& c : preview_->containers)
      if (c.id == v.id) {
        vault = &c;
        break;
      }
    if (vault == nullptr) continue;
    v.confirm = new InlineConfirm(
        CopierConfirmTitle(*vault), CopierConfirmMessage(*vault, connector_), std::string(kCopierConfirm),
        [this] { CancelClean(); },
        [this, chosen = *vault] {
          // Reset before Clean, whose Refresh then retires this confirmation. The Refresh after it
          // is needed when Clean returns at once because a count is running: the confirmation
          // closes all the same.
          confirming_.reset();
          Clean(chosen);
          Refresh();
        },
        v.row);
    v.confirm->setObjectName("copierConfirm");
    v.row->layout()->addWidget(v.confirm);
  }
}

void CopierFieldsSection::RefreshProgress() {
  progress_row_->setVisible(running_ && progress_);
  spinner_row_->setVisible(running_ && !progress_);
  if (!running_ || !progress_) return;
  const int value = CopierBarValue(*progress_);
  // Written only on a change, so a poll with the same answer leaves the bar and the line
  // untouched.
  if (bar_->value() != value) bar_->setValue(value);
  const QString line = QString::fromStdString(CopierProgressLine(*progress_));
  if (progress_line_->text() != line) progress_line_->setText(line);
}

// Each banner is compared with the text it was last drawn for, so an unchanged one is not rebuilt
// by other redraws.
void CopierFieldsSection::RefreshBanners() {
  if (shown_notice_ != notice_) {
    shown_notice_ = notice_;
    Retire(notice_banner_);
    notice_banner_ = nullptr;
    if (notice_) {
      notice_banner_ = ErrorBanner(*notice_, brand::Green(), "checkmark.circle.fill", [this] {
        notice_.reset();
        RefreshLater();
      });
      notice_banner_->setObjectName("copierNotice");
      // Inserted at the top, so the summary stands above the problem whichever of them appears
      // first.
      static_cast<QVBoxLayout*>(banners_->layout())->insertWidget(0, notice_banner_);
    }
  }
  if (shown_problem_ != problem_) {
    shown_problem_ = problem_;
    Retire(problem_banner_);
    problem_banner_ = nullptr;
    if (problem_) {
      problem_banner_ = ErrorBanner(*problem_, brand::Orange(), "exclamationmark.triangle.fill", [this] {
        problem_.reset();
        RefreshLater();
      });
      problem_banner_->setObjectName("copierProblem");
      banners_->layout()->addWidget(problem_banner_);
    }
  }
  banners_->setVisible(notice_ || problem_);
}

}  // namespace vn::app
