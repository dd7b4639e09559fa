/*
 * Works out what the Safari pane shows as plain values and builds Qt widgets from them. Both
 * widget classes follow the same path: Refresh derives a fresh value from the app model, compares
 * it with the last one built, and calls Build only on a difference. Build throws the old widget
 * tree away and makes a new one, so child pointers last only until the next Build. The pane
 * compares just its form and passes finer changes down to the status section. Buttons change
 * nothing on screen themselves; they act on the model, and a later Refresh shows the outcome.
 */
#include "settings/safari_pane.h"

#include <QDir>
#include <QHBoxLayout>
#include <QVBoxLayout>

#include "brand/icons.h"
#include "settings/form.h"
#include "settings/prerequisite_note.h"
#include "ui/passwords/shared_views.h"

namespace vn::app {

// ---- what the section shows ------------------------------------------------------------------

std::string ShownDetail(const std::string& detail) {
  // The limit counts bytes, not characters, and leaves out the ellipsis: 2000 bytes come back
  // untouched, while 2001 ASCII bytes become 2000 plus the three UTF-8 bytes of "…".
  if (detail.size() <= kLongestShownDetail) return detail;
  // The text is longer than the limit here, so detail[cut] is a valid index. If a three-byte
  // character fills bytes 1999 to 2001, byte 2000 is a continuation byte, cut steps back to 1999
  // and the whole character is dropped.
  size_t cut = kLongestShownDetail;
  // Back to the first byte of a character.
  while (cut > 0 && (static_cast<unsigned char>(detail[cut]) & 0xC0) == 0x80) cut--;
  return detail.substr(0, cut) + "…";
}

std::string DeletionsWaitingText(int64_t n) {
  if (n == 1) return "1 bookmark is waiting to be deleted";
  return std::to_string(n) + " bookmarks are waiting to be deleted";
}

std::string ReplaceDetailText(int64_t n) {
  // Only the count varies in number; the rest of the sentence reads the same for one or many. With
  // n = 3 it says "3 bookmarks not in your account will be removed from Safari."
  const std::string count = n == 1 ? std::string("1 bookmark") : std::to_string(n) + " bookmarks";
  return "Safari will show your Vantrel bookmarks; " + count + " not in your account will be removed from Safari.";
}

StatusSectionState StatusSectionOf(const AppModel& m, const std::string& home) {
  StatusSectionState s;
  const AppModel::Look look = m.look();
  s.symbol = std::string(LookSymbol(look));
  s.symbol_text = std::string(LookText(look));
  s.status_line = m.statusLine();
  const std::optional<CoreStatus>& status = m.status.get();
  // The iCloud suffix hangs on the bookmark line: without a line there is no suffix, and without a
  // status the line stands alone.
  if (std::optional<std::string> line = m.bookmarksLine()) {
    s.bookmarks_line = *line + (status && status->safari.iCloud ? " · iCloud Bookmarks on" : "");
  }
  s.set_up = m.phase.get() == AppModel::Phase::kSetup;
  s.syncing = m.syncing.get();
  // Needs a known status with an account and no sync under way, so the button stays disabled until
  // the first status arrives.
  s.sync_enabled = !s.syncing && status.has_value() && status->account;

  // At most one note shows. An iCloud wait hides the batching note, and within batching the wait
  // for Safari takes precedence over the small-steps text when both flags are set.
  if (const std::optional<std::string>& busy = m.iCloudBusy.get()) {
    s.note = StatusSectionState::Note::kICloud;
    s.note_text = *busy + kICloudWaitSuffix;
  } else if (m.pendingOps.get() || m.waitingForSafari.get()) {
    s.note = StatusSectionState::Note::kBatched;
    s.note_text = m.waitingForSafari.get() ? kWaitingForSafariNote : kSmallStepsNote;
  }

  // The pending count opens this banner; pendingReplace only picks its wording. A replace flag
  // without a count therefore shows nothing.
  if (const std::optional<int64_t>& n = m.pendingDeletes.get()) {
    if (m.pendingReplace.get()) {
      s.confirmation =
          StatusBannerText{"Waiting for your OK to replace Safari's bookmarks", ReplaceDetailText(*n),
                           "arrow.triangle.swap", StatusBannerText::Tint::kBlue, "Replace Safari's Bookmarks…"};
    } else {
      s.confirmation =
          StatusBannerText{DeletionsWaitingText(*n), "Vantrel asks before deleting many bookmarks at once.",
                           "exclamationmark.triangle.fill", StatusBannerText::Tint::kOrange, "Review Deletions…"};
    }
  }

  // The problem and its fix are set together, which Build relies on when it tests for both.
  // needsUser picks the orange warning look; otherwise the banner is an informational one in the
  // secondary colour.
  if (const std::optional<Problem>& p = m.problem.get()) {
    s.problem = StatusBannerText{
        p->title, ShownDetail(p->detail), p->needsUser ? "exclamationmark.triangle.fill" : "info.circle.fill",
        p->needsUser ? StatusBannerText::Tint::kOrange : StatusBannerText::Tint::kSecondary, Problem::FixTitle(p->fix)};
    s.fix = p->fix;
  }

  if (status && m.phase.get() == AppModel::Phase::kReady) s.folder = AbbreviateHome(status->safari.path, home);
  return s;
}

// An explicit off wins over everything else in the status, account included. An off value that is
// absent counts as on, and without an account there is no Turn Off section.
SafariForm SafariFormOf(const std::optional<CoreStatus>& status) {
  if (!status) return SafariForm::kStatus;
  if (status->safari.off.value_or(false)) return SafariForm::kOff;
  return status->account ? SafariForm::kStatusAndTurnOff : SafariForm::kStatus;
}

// ---- the section -----------------------------------------------------------------------------

namespace {

QColor TintOf(StatusBannerText::Tint t) {
  switch (t) {
    case StatusBannerText::Tint::kBlue:
      return brand::Blue();
    case StatusBannerText::Tint::kOrange:
      return brand::Orange();
    case StatusBannerText::Tint::kSecondary:
      return brand::Secondary();
  }
  // Reached only by a value outside the enumerators. Leaving out a default case lets the compiler
  // warn when a new tint is not handled above.
  return brand::Orange();
}

// A row of the card, padded as the kit's rows are.
QWidget* CardRow(QLayout* content) {
  // Setting the layout also makes the row the parent of the widgets already in it, so callers fill
  // the layout first and hand it over without parenting each widget.
  auto* row = new QWidget();
  content->setContentsMargins(12, 8, 12, 8);
  row->setLayout(content);
  return row;
}

// A wrapping label in the secondary colour, as the kit's cards draw it.
QLabel* SecondaryText(const std::string& text) {
  QLabel* l = PlainLabel(text);
  l->setWordWrap(true);
  Secondary(l);
  return l;
}

QLabel* CaptionFooter(const char* text) {
  QLabel* l = SecondaryText(text);
  brand::SetTextStyle(l, brand::TextStyle::kCaption);
  return l;
}

}  // namespace

// An empty home is resolved here once, so StatusSectionOf gets a real folder to abbreviate. The
// layout has to exist before Refresh, because Build adds the section to it.
StatusSection::StatusSection(AppModel& model, std::string home, QWidget* parent)
    : QWidget(parent), model_(model), home_(home.empty() ? QDir::homePath().toStdString() : std::move(home)) {
  setObjectName("statusSection");
  auto* v = new QVBoxLayout(this);
  v->setContentsMargins(0, 0, 0, 0);
  Refresh();
}

void StatusSection::Refresh() {
  StatusSectionState next = StatusSectionOf(model_, home_);
  // built_ forces the first Build even if the model's state happens to equal a default-constructed
  // one; otherwise the section would stay empty.
  if (built_ && next == state_) return;
  state_ = std::move(next);
  built_ = true;
  Build();
}

void StatusSection::Build() {
  if (section_ != nullptr) {
    // Later: the click that led here may still be running in it.
    layout()->removeWidget(section_);
    // The old section remains a child of this widget until the event loop deletes it, so without
    // hiding it would still be drawn beside the new one.
    section_->hide();
    section_->deleteLater();
  }
  // These point into the old section. Clearing them keeps the accessors from returning widgets due
  // for deletion, and leaves null for each row that is not built this time.
  symbol_ = status_ = bookmarks_ = batched_ = nullptr;
  set_up_ = sync_ = change_ = nullptr;
  sync_label_ = nullptr;
  icloud_ = confirmation_ = problem_ = nullptr;
  folder_ = nullptr;
  const StatusSectionState& s = state_;
  // The handlers capture the model and not this section, so the model has to outlive the buttons.
  AppModel* m = &model_;

  section_ = new FormSection("", this);
  layout()->addWidget(section_);

  // 1. The headline.
  auto* head = new QHBoxLayout();
  head->setSpacing(12);
  symbol_ = new QLabel();
  symbol_->setObjectName("lookSymbol");
  symbol_->setPixmap(SymbolPixmap(s.symbol, 26, palette().color(QPalette::WindowText)));
  symbol_->setFixedWidth(36);
  symbol_->setAlignment(Qt::AlignCenter);
  symbol_->setAccessibleName(QString::fromStdString(s.symbol_text));
  head->addWidget(symbol_, 0, Qt::AlignVCenter);
  auto* texts = new QVBoxLayout();
  texts->setSpacing(2);
  status_ = new QLabel(Breakable(s.status_line));
  // Keeps QLabel from detecting markup in the status line and rendering it as rich text.
  status_->setTextFormat(Qt::PlainText);
  status_->setObjectName("statusLine");
  status_->setWordWrap(true);
  brand::SetTextStyle(status_, brand::TextStyle::kHeadline);
  texts->addWidget(status_);
  if (s.bookmarks_line) {
    bookmarks_ = SecondaryText(*s.bookmarks_line);
    bookmarks_->setObjectName("bookmarksLine");
    texts->addWidget(bookmarks_);
  }
  head->addLayout(texts, 1);
  // Either Set Up… or Sync Now is built, so one of set_up_ and sync_ is null after every Build.
  if (s.set_up) {
    set_up_ = new QPushButton("Set Up…");
    set_up_->setObjectName("setUp");
    // In a dialog, Return can press an auto-default button; turning that off keeps a key press
    // from starting setup. The other buttons made here do the same.
    set_up_->setAutoDefault(false);
    // openSetup may be empty, and it is tested at the click, so a handler installed after this
    // Build still works.
    QObject::connect(set_up_, &QPushButton::clicked, set_up_, [m] {
      if (m->openSetup) m->openSetup();
    });
    head->addWidget(set_up_, 0, Qt::AlignVCenter);
  } else {
    const std::string title = s.syncing ? "Syncing…" : "Sync Now";
    sync_label_ = new BusyLabel({.title = title, .busy = s.syncing});
    sync_ = BusyButton(sync_label_);
    sync_->setObjectName("syncNow");
    sync_->setAutoDefault(false);
    sync_->setAccessibleName(QString::fromStdString(title));
    sync_->setEnabled(s.sync_enabled);
    QObject::connect(sync_, &QPushButton::clicked, sync_, [m] { Spawn(m->exec(), m->Sync(true, false)); });
    head->addWidget(sync_, 0, Qt::AlignVCenter);
  }
  section_->AddRow(CardRow(head))->setObjectName("headline");

  // 2. What holds the sync up.
  if (s.note == StatusSectionState::Note::kICloud) {
    icloud_ = new Banner({.message = "Waiting for iCloud Bookmarks",
                          .detail = s.note_text,
                          .symbol = "hourglass",
                          .tint = brand::Secondary()});
    icloud_->setObjectName("icloudBanner");
    auto* l = new QVBoxLayout();
    l->addWidget(icloud_);
    section_->AddRow(CardRow(l));
  } else if (s.note == StatusSectionState::Note::kBatched) {
    auto* l = new QHBoxLayout();
    l->setSpacing(8);
    auto* spinner = new Spinner();
    l->addWidget(spinner, 0, Qt::AlignTop);
    batched_ = SecondaryText(s.note_text);
    batched_->setObjectName("batchedNote");
    brand::SetTextStyle(batched_, brand::TextStyle::kCallout);
    l->addWidget(batched_, 1);
    section_->AddRow(CardRow(l));
  }

  // 3. A confirmation that waits for the user.
  if (s.confirmation) {
    confirmation_ = new Banner({.message = s.confirmation->message,
                                .detail = s.confirmation->detail,
                                .symbol = s.confirmation->symbol,
                                .tint = TintOf(s.confirmation->tint),
                                .actionTitle = s.confirmation->button,
                                .action = [m] { Spawn(m->exec(), m->AskAboutDeletes()); }});
    confirmation_->setObjectName("confirmationBanner");
    auto* l = new QVBoxLayout();
    l->addWidget(confirmation_);
    section_->AddRow(CardRow(l));
  }

  // 4. The problem and its fix.
  if (s.problem && s.fix) {
    // The fix is copied into the action because state_ can be replaced while the old banner still
    // awaits deletion.
    problem_ = new Banner({.message = s.problem->message,
                           .detail = s.problem->detail,
                           .symbol = s.problem->symbol,
                           .tint = TintOf(s.problem->tint),
                           .actionTitle = s.problem->button,
                           .action = [m, fix = *s.fix] { m->Perform(fix); }});
    problem_->setObjectName("problemBanner");
    auto* l = new QVBoxLayout();
    l->addWidget(problem_);
    section_->AddRow(CardRow(l));
  }

  // 5. Safari's folder.
  if (s.folder) {
    auto* l = new QHBoxLayout();
    l->setSpacing(12);
    auto* texts = new QVBoxLayout();
    texts->setSpacing(2);
    texts->addWidget(PlainLabel("Safari's folder"));
    folder_ = new ElidedLabel(*s.folder, Qt::ElideMiddle);
    folder_->setObjectName("safariFolder");
    Secondary(folder_);
    // With the width hint ignored, a long path cannot widen the pane; the label takes the width
    // left over and elides the middle.
    folder_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    texts->addWidget(folder_);
    l->addLayout(texts, 1);
    change_ = new QPushButton("Change…");
    change_->setObjectName("change");
    change_->setAutoDefault(false);
    QObject::connect(change_, &QPushButton::clicked, change_, [m] { Spawn(m->exec(), m->ChooseSafariFolder()); });
    l->addWidget(change_, 0, Qt::AlignVCenter);
    section_->AddRow(CardRow(l))->setObjectName("folderRow");
  }
}

// ---- the pane --------------------------------------------------------------------------------

SafariPane::SafariPane(SettingsContext& ctx, std::string home, QWidget* parent)
    : DetailPane(parent), ctx_(ctx), home_(std::move(home)) {
  setObjectName("safariPane");
  auto* v = new QVBoxLayout(this);
  v->setContentsMargins(0, 0, 0, 0);
  Refresh();
}

void SafariPane::Refresh() {
  const SafariForm next = SafariFormOf(ctx_.app.status.get());
  // With an unchanged form only the status section needs another look. The off form has none and
  // its text is fixed, so nothing happens there. A newly built section reads the model in its own
  // constructor.
  if (built_ && next == form_) {
    if (status_ != nullptr) status_->Refresh();
    return;
  }
  form_ = next;
  built_ = true;
  Build();
}

void SafariPane::Build() {
  if (pane_ != nullptr) {
    // Later: the click that led here may still be running in it.
    layout()->removeWidget(pane_);
    pane_->hide();
    pane_->deleteLater();
  }
  status_ = nullptr;
  turn_on_ = turn_off_ = nullptr;
  AppModel* m = &ctx_.app;

  pane_ = new FormPane(this);
  layout()->addWidget(pane_);
  header_ = new DetailHeader("safari", brand::Blue(), "Safari Bookmarks", kSubtitle);
  header_->setContentsMargins(0, 4, 0, 4);
  pane_->AddWidget(header_);

  // The off form returns early, leaving status_ and turn_off_ null.
  if (form_ == SafariForm::kOff) {
    auto* off = new FormSection();
    off->setObjectName("offSection");
    auto* l = new QVBoxLayout();
    l->addWidget(new SymbolText("minus.circle", brand::Secondary(), kOffText, brand::TextStyle::kBody));
    off->AddRow(CardRow(l));
    auto* b = new QHBoxLayout();
    turn_on_ = new QPushButton("Turn On Safari Bookmarks…");
    turn_on_->setObjectName("turnOn");
    turn_on_->setAutoDefault(false);
    // Turning on runs the same folder choice as Change…; the form switches only when a Refresh
    // finds a status that no longer says off.
    QObject::connect(turn_on_, &QPushButton::clicked, turn_on_, [m] { Spawn(m->exec(), m->ChooseSafariFolder()); });
    b->addWidget(turn_on_);
    b->addStretch(1);
    off->AddRow(CardRow(b));
    off->SetFooter(CaptionFooter(kOffFooter));
    pane_->AddSection(off);
    return;
  }

  // home_ is copied, not moved, since each later Build needs it again.
  status_ = new StatusSection(*m, home_);
  pane_->AddWidget(status_);
  if (form_ == SafariForm::kStatusAndTurnOff) {
    auto* section = new FormSection();
    section->setObjectName("turnOffSection");
    auto* b = new QHBoxLayout();
    turn_off_ = new QPushButton("Turn Off Safari Bookmarks");
    turn_off_->setObjectName("turnOff");
    turn_off_->setAutoDefault(false);
    QObject::connect(turn_off_, &QPushButton::clicked, turn_off_, [m] { Spawn(m->exec(), m->SetSafariOff(true)); });
    b->addWidget(turn_off_);
    b->addStretch(1);
    section->AddRow(CardRow(b));
    section->SetFooter(CaptionFooter(kTurnOffFooter));
    pane_->AddSection(section);
  }
}

}  // namespace vn::app
