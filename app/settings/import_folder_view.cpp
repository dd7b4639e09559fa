/*
 * Builds the import folder pane: the watched folder, importing one file by hand, the recent
 * imports and advice for afterwards. Presses go to actions_, either directly or through a panel
 * whose answer comes back in a callback, and actions_ is given Redraw as its way to report
 * changes. Redraw works out a look from the passwords status and combines it with the state of
 * actions_ to set the widgets. Banners and import rows are compared with what is already shown, so
 * a redraw without news leaves them in place.
 */
#include "settings/import_folder_view.h"

#include <QDir>
#include <QFont>
#include <QHBoxLayout>
#include <QStandardPaths>
#include <QToolButton>
#include <QVBoxLayout>
#include <utility>

#include "brand/brand.h"
#include "brand/icons.h"
#include "model/passwords_model.h"
#include "runtime/main_executor.h"
#include "ui/passwords/looks.h"
#include "ui/passwords/shared_views.h"

namespace vn::app {

namespace {

// Shared by the pixmaps, the fixed size of a row's symbol label and its alignment with the file
// name, which have to agree.
constexpr int kSymbolPx = 16;

QLabel* Callout(const std::string& text, QWidget* parent) {
  QLabel* l = PlainLabel(text, parent);
  brand::SetTextStyle(l, brand::TextStyle::kCallout);
  Secondary(l);
  return l;
}

// The downloads folder the panels start in, when the platform names one.
std::optional<std::string> Downloads() {
  // The list is in order of priority, so the first entry is the preferred folder. With none, the
  // request's start folder stays unset.
  const QStringList dirs = QStandardPaths::standardLocations(QStandardPaths::DownloadLocation);
  if (dirs.isEmpty()) return std::nullopt;
  return dirs.front().toStdString();
}

// The thin line the section drew above its last row.
QWidget* LineAbove(FormSection* section, QWidget* row) {
  // Works for a row anywhere in the card, provided it was added before: the line is the item just
  // before it. Index 0 or -1 gives null, which Redraw checks for.
  QLayout* rows = section->card()->layout();
  const int at = rows->indexOf(row);
  if (at <= 0) return nullptr;
  return rows->itemAt(at - 1)->widget();
}

}  // namespace

// ---- one import ----------------------------------------------------------------------------

ImportRowView::ImportRowView(const ImportRowLook& look, const std::string& when, const std::string& when_tip,
                             const QPixmap& symbol, QWidget* parent)
    : QWidget(parent) {
  setObjectName("importRow");
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(8);
  symbol_ = new QLabel(this);
  symbol_->setObjectName("importSymbol");
  symbol_->setFixedSize(kSymbolPx, kSymbolPx);
  auto* text = new QVBoxLayout();
  text->setSpacing(2);
  // Elided in the middle, so that both the start of the name and its extension stay readable.
  file_ = new ElidedLabel("", Qt::ElideMiddle, this);
  file_->setObjectName("importFile");
  detail_ = new SteadyLabel(this);
  // The detail is data, and QLabel's default format would render text that looks like markup as
  // rich text.
  detail_->setTextFormat(Qt::PlainText);
  detail_->setWordWrap(true);
  brand::SetTextStyle(detail_, brand::TextStyle::kCallout);
  Secondary(detail_);
  detail_->setObjectName("importDetail");
  text->addWidget(file_);
  text->addWidget(detail_);
  time_ = Callout("", this);
  time_->setObjectName("importTime");
  row->addWidget(symbol_, 0, Qt::AlignTop);
  row->addLayout(text, 1);
  row->addWidget(time_, 0, Qt::AlignTop);
  AlignOnFirstLine(symbol_, kSymbolPx, file_);
  // The labels are made empty and filled here, so a new row and a reused one take their content
  // the same way.
  Set(look, when, when_tip, symbol);
}

void ImportRowView::Set(const ImportRowLook& look, const std::string& when, const std::string& when_tip,
                        const QPixmap& symbol) {
  // Copies of one pixmap share a cache key, so the pixmaps that RowSymbol() hands out are
  // recognised and not set again. The texts below are compared for the same reason: an unchanged
  // row costs no new layout or painting.
  if (symbol_->pixmap().cacheKey() != symbol.cacheKey()) symbol_->setPixmap(symbol);
  symbol_->setProperty("symbol", QString::fromStdString(look.symbol));
  symbol_->setAccessibleName(QString::fromStdString(look.accessible));
  file_->SetFullText(look.file);
  // Converted before the comparison, because the label holds the converted text; the raw detail
  // could differ from it on each call.
  const QString detail = Breakable(look.detail);
  if (detail_->text() != detail) detail_->setText(detail);
  const QString time = QString::fromStdString(when);
  if (time_->text() != time) time_->setText(time);
  time_->setToolTip(QString::fromStdString(when_tip));
}

// ---- advice ------------------------------------------------------------------------------------

AfterImportHelp::AfterImportHelp(QWidget* parent) : QWidget(parent) {
  setObjectName("afterImportHelp");
  auto* col = new QVBoxLayout(this);
  col->setContentsMargins(0, 0, 0, 0);
  col->setSpacing(0);
  for (const HelpSource& source : AfterImportSources()) {
    auto* steps = new QWidget();
    auto* list = new QVBoxLayout(steps);
    list->setContentsMargins(0, 4, 0, 4);
    list->setSpacing(4);
    for (size_t i = 0; i < source.steps.size(); ++i) {
      auto* step = new SymbolText(StepSymbol(i), brand::Secondary(), source.steps[i], brand::TextStyle::kCallout,
                                  std::nullopt, steps);
      step->setObjectName("step");
      list->addWidget(step);
    }
    // Each flag is allocated by itself because the binding below keeps its address. Flags stored
    // directly in the vector would move when it grows and leave the earlier groups with dangling
    // pointers.
    open_.push_back(std::make_unique<bool>(false));
    bool* open = open_.back().get();
    auto* group = new Disclosure(source.name, steps, {[open] { return *open; }, [open](bool v) { *open = v; }}, this);
    group->setObjectName(QString::fromStdString("help-" + source.name));
    // The label is the source's symbol and name: the arrow stays the kit's, and the label beside
    // it opens and closes the group as well.
    QToolButton* arrow = group->button();
    // The name moves to the label beside the arrow, so the arrow needs an accessible name in place
    // of its text.
    arrow->setText("");
    arrow->setAccessibleName(QString::fromStdString(source.name));
    auto* label = new QToolButton(group);
    label->setObjectName("helpLabel");
    label->setAutoRaise(true);
    label->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    label->setIcon(QIcon(SymbolPixmap(source.symbol, kSymbolPx, palette().color(QPalette::WindowText))));
    label->setText(QString::fromStdString(source.name));
    label->setProperty("symbol", QString::fromStdString(source.symbol));
    // Keeps one keyboard stop per group, the arrow.
    label->setFocusPolicy(Qt::NoFocus);
    // Goes through the arrow's own click, so the disclosure handles both buttons alike and the
    // flag flips once per press.
    QObject::connect(label, &QToolButton::clicked, arrow, [arrow] { arrow->click(); });
    auto* top = new QHBoxLayout();
    top->setContentsMargins(0, 0, 0, 0);
    top->setSpacing(0);
    // Relies on the disclosure having a vertical box layout with the arrow directly in it.
    // removeWidget() only takes the arrow out of that layout; it is then placed in a row with the
    // label and put back at index 0, above the steps. A change to the disclosure's layout has to
    // be matched here.
    auto* outer = static_cast<QVBoxLayout*>(group->layout());
    outer->removeWidget(arrow);
    top->addWidget(arrow);
    top->addWidget(label);
    top->addStretch(1);
    outer->insertLayout(0, top);
    groups_.push_back(group);
    col->addWidget(group);
  }
}

// ---- the pane ----------------------------------------------------------------------------------

ImportFolderPane::ImportFolderPane(SettingsContext& ctx, Options options, QWidget* parent)
    : DetailPane(parent),
      ctx_(ctx),
      panels_(options.panels ? std::move(options.panels) : std::make_shared<DialogPanels>()),
      home_(options.home.value_or(QDir::homePath().toStdString())),
      dates_(ctx.passwords.clock(), ctx.passwords.locale(), options.zone),
      actions_(ctx.passwords, *MainExecutor::Shared(), guard_.Bind([this] { Redraw(); })) {
  // actions_ already holds Redraw as its callback, yet the widgets are only made from here on.
  // Nothing before the last line of this constructor may cause a redraw.
  setObjectName("importFolderPane");
  form_ = new FormPane();
  form_->setObjectName("importFolder");

  // The header and the banners.
  auto* top_section = form_->AddSection(new FormSection());
  auto* top = new QWidget();
  auto* top_col = new QVBoxLayout(top);
  top_col->setContentsMargins(12, 4 + 8, 12, 4 + 8);
  top_col->setSpacing(10);
  pill_ = new StatusPill(Health::kDisabled, std::string(import_text::kOff));
  header_ = new DetailHeader(import_text::kSymbol, brand::Blue(), import_text::kTitle, import_text::kSubtitle, pill_);
  header_->setObjectName("importFolderHeader");
  top_col->addWidget(header_);
  banners_ = new QVBoxLayout();
  banners_->setSpacing(8);
  top_col->addLayout(banners_);
  top_section->AddRow(top);

  // The folder.
  auto* folder_section = form_->AddSection(new FormSection(import_text::kFolderSection));
  watch_ = new QCheckBox();
  watch_->setObjectName("watchSwitch");
  watch_->setAccessibleName(import_text::kWatchTitle);
  watch_row_ = new LabeledRow(import_text::kWatchTitle, std::string(import_text::kWatchOff), watch_);
  folder_section->AddRow(watch_row_);
  // Turning on needs a folder first, so it opens the panel. The switch itself moves only when
  // Redraw reads a status that says the folder is watched.
  QObject::connect(watch_, &QCheckBox::clicked, this, [this](bool want) {
    // The switch shows the status only: put it back, then act.
    {
      const QSignalBlocker block(watch_);
      watch_->setChecked(watching_);
    }
    if (want)
      ChooseFolder();
    else
      actions_.TurnOff();
  });
  folder_button_ = new QPushButton(import_text::kChoose);
  folder_button_->setObjectName("folderButton");
  QObject::connect(folder_button_, &QPushButton::clicked, this, [this] { ChooseFolder(); });
  auto* folder_row = new LabeledRow(import_text::kFolderTitle, std::nullopt, folder_button_);
  folder_ = new ElidedLabel(import_text::kNoFolder, Qt::ElideMiddle, folder_row);
  folder_->setObjectName("folderPath");
  Secondary(folder_);
  // Puts the path in the box layout that is the first item of the row's layout, next to the title.
  // This depends on how LabeledRow arranges itself.
  static_cast<QBoxLayout*>(folder_row->layout()->itemAt(0)->layout())->addWidget(folder_);
  folder_section->AddRow(folder_row);
  // Made without text: Redraw fills it in and hides it, with its line, when there is no warning.
  cloud_ = new SymbolText(import_text::kCloudSymbol, brand::Orange(), "", brand::TextStyle::kCallout);
  cloud_->setObjectName("cloudWarning");
  cloud_->setContentsMargins(12, 8, 12, 8);
  // The whole warning in orange.
  cloud_->textLabel()->setStyleSheet(QString("QLabel { color: %1; }").arg(brand::Orange().name()));
  folder_section->AddRow(cloud_);
  cloud_line_ = LineAbove(folder_section, cloud_);
  folder_section->SetFooter(new FootNote(import_text::kFolderFoot));

  // One file by hand.
  auto* file_section = form_->AddSection(new FormSection(import_text::kFileSection));
  delete_ = new QCheckBox();
  delete_->setObjectName("deleteSwitch");
  delete_->setAccessibleName(import_text::kDeleteAfter);
  // Ticked before the connection below, so this does not count as a choice by the user. Redraw
  // then shows the value actions_ holds.
  delete_->setChecked(true);
  QObject::connect(delete_, &QCheckBox::toggled, this, [this](bool on) { actions_.SetDeleteAfter(on); });
  file_section->AddRow(new LabeledRow(import_text::kDeleteAfter, std::nullopt, delete_));
  import_button_ = new QPushButton();
  import_button_->setObjectName("importButton");
  // The button has no text of its own, only a label laid out inside it, so it must be named for
  // assistive technology.
  import_button_->setAccessibleName(import_text::kImportButton);
  import_label_ = new BusyLabel(
      {import_text::kImportButton, std::string(import_text::kImportBusy), std::nullopt, false}, import_button_);
  auto* inside = new QHBoxLayout(import_button_);
  inside->setContentsMargins(12, 2, 12, 2);
  inside->addWidget(import_label_, 0, Qt::AlignCenter);
  // Measures the label idle and busy and keeps the larger of each dimension, so the button does
  // not change size when an import starts. Idle 90 x 18 and busy 110 x 16 give 110 x 18, and with
  // the addition below a minimum of 138 x 26.
  QSize room = import_label_->sizeHint();
  import_label_->setBusy(true);
  room = room.expandedTo(import_label_->sizeHint());
  import_label_->setBusy(false);
  import_button_->setMinimumSize(room + QSize(28, 8));
  QObject::connect(import_button_, &QPushButton::clicked, this, [this] { ImportFile(); });
  file_section->AddRow(new LabeledRow(import_text::kElsewhere, std::nullopt, import_button_));

  // The recent imports.
  auto* recent_section = form_->AddSection(new FormSection(import_text::kRecentSection));
  auto* recent = new QWidget();
  recent->setObjectName("recentImports");
  recent_ = new QVBoxLayout(recent);
  recent_->setContentsMargins(12, 8, 12, 8);
  recent_->setSpacing(10);
  nothing_ = PlainLabel(import_text::kNothingYet, recent);
  nothing_->setObjectName("nothingYet");
  Secondary(nothing_);
  recent_->addWidget(nothing_);
  rows_box_ = new QWidget(recent);
  rows_box_->setObjectName("importRows");
  rows_col_ = new QVBoxLayout(rows_box_);
  rows_col_->setContentsMargins(0, 0, 0, 0);
  rows_col_->setSpacing(10);
  recent_->addWidget(rows_box_);
  // Either this box or the "nothing yet" text shows, never both; ShowRecent() switches between
  // them.
  rows_box_->hide();
  recent_section->AddRow(recent);

  // Advice.
  auto* after_section = form_->AddSection(new FormSection(import_text::kAfterSection));
  help_ = new AfterImportHelp();
  after_section->AddRow(help_);
  after_section->SetFooter(new FootNote(import_text::kAfterFoot));

  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  gate_ = new PasswordsGate(ctx_, form_);
  outer->addWidget(gate_);
  Redraw();
}

ImportFolderPane::~ImportFolderPane() = default;

void ImportFolderPane::Update(const PaneInput&) {
  gate_->Refresh();
  Redraw();
}

void ImportFolderPane::ShowBanner(Banner*& banner, std::optional<std::string>& shown,
                                  const std::optional<std::string>& text, QColor tint, const std::string& symbol,
                                  std::function<void()> dismiss) {
  // `shown` remembers the text on display. Redraw calls this each time, and without the test each
  // redraw would replace a banner the user may be about to press.
  if (shown == text) return;
  shown = text;
  if (banner != nullptr) {
    banners_->removeWidget(banner);
    delete banner;
    banner = nullptr;
  }
  if (!text) return;
  banner = ErrorBanner(*text, tint, symbol, std::move(dismiss));
  // `banner` is a reference to one of the three members, so its address tells which one is being
  // shown; the position below is found the same way.
  banner->setObjectName(&banner == &problem_ ? "problemBanner" : &banner == &error_ ? "errorBanner" : "noticeBanner");
  // The problem first, then the error, then the notice.
  int at = 0;
  // Counts the banners that belong above this one. With a problem and a notice showing, a new
  // error gets position 1, between them; a notice under both gets 2.
  if (&banner != &problem_ && problem_ != nullptr) ++at;
  if (&banner == &notice_ && error_ != nullptr) ++at;
  banners_->insertWidget(at, banner);
}

void ImportFolderPane::Redraw() {
  const ImportFolderLook look = LookOfImportFolder(ctx_.passwords.status.get(), home_);
  const ImportPaneState& state = actions_.state();
  pill_->set(look.pill, look.pill_text);

  // No dismiss action: the problem comes from the passwords status, so it goes when the status no
  // longer reports it. The other two are part of the state of actions_, which can drop them.
  ShowBanner(problem_, problem_text_, look.problem, brand::Orange(), import_text::kWarningSymbol, nullptr);
  ShowBanner(error_, error_text_, state.error, brand::Orange(), import_text::kWarningSymbol,
             guard_.Bind([this] { actions_.DismissError(); }));
  ShowBanner(notice_, notice_text_, state.notice, brand::Green(), import_text::kNoticeSymbol,
             guard_.Bind([this] { actions_.DismissNotice(); }));

  // Kept for the switch's click handler, which puts the box back to this value; it must change
  // together with the switch.
  watching_ = look.watching;
  {
    const QSignalBlocker block(watch_);
    watch_->setChecked(look.watching);
  }
  // While work is going on, the switch, the folder button and the import button are all disabled,
  // so no second action starts from here.
  watch_->setEnabled(!state.working);
  watch_row_->detail()->setText(QString::fromStdString(look.watch_detail));
  folder_->SetFullText(look.folder_line);
  folder_->setToolTip(QString::fromStdString(look.folder_tip));
  folder_button_->setText(QString::fromStdString(look.folder_button));
  folder_button_->setEnabled(!state.working);
  cloud_->set(import_text::kCloudSymbol, brand::Orange(), look.cloud_warning.value_or(""));
  cloud_->setVisible(look.cloud_warning.has_value());
  if (cloud_line_ != nullptr) cloud_line_->setVisible(look.cloud_warning.has_value());

  {
    // This box is connected by toggled, which setChecked() also emits. Unblocked, showing the
    // state would call SetDeleteAfter() from within a redraw.
    const QSignalBlocker block(delete_);
    delete_->setChecked(state.delete_after);
  }
  import_label_->setBusy(state.working);
  import_button_->setEnabled(!state.working);
  ShowRecent(look);
}

const QPixmap& ImportFolderPane::RowSymbol(bool failed) {
  QPixmap& pm = failed ? failed_symbol_ : imported_symbol_;
  // Each of the two pixmaps is drawn at first use and then kept, which also gives the rows a
  // stable cache key to compare.
  if (pm.isNull())
    pm = SymbolPixmap(failed ? import_text::kFailedSymbol : import_text::kNoticeSymbol, kSymbolPx,
                      failed ? brand::Red() : brand::Green());
  return pm;
}

void ImportFolderPane::ShowRecent(const ImportFolderLook& look) {
  // Static, so the reference below has an empty list to bind to when the look has no recent
  // imports, and neither case copies the events.
  static const std::vector<ImportEvent> kNone;
  const std::vector<ImportEvent>& events = look.recent ? *look.recent : kNone;
  // shown_ is unset until the first call, so even an empty list passes through here once and sets
  // which of the two widgets shows.
  if (!shown_ || *shown_ != events) {
    ++list_builds_;
    // The rows there are take the new imports in turn; only the rows the list lacks are made,
    // and only those it no longer needs go.
    for (size_t i = 0; i < events.size(); ++i) {
      const ImportRowLook row = LookOfImport(events[i]);
      const std::string when = ctx_.passwords.RelativeTime(events[i].time);
      const std::string tip = dates_.MediumDateTime(events[i].time);
      // With three rows and five events, rows 0 to 2 are refilled and two are made; if two events
      // come next, both are refilled and the loop below deletes the last three rows.
      if (i < rows_.size()) {
        rows_[i]->Set(row, when, tip, RowSymbol(row.failed));
      } else {
        auto* v = new ImportRowView(row, when, tip, RowSymbol(row.failed), rows_box_);
        rows_col_->addWidget(v);
        // Qt does not show a child by itself when its parent is already visible. If the box is
        // still hidden, the row appears together with it.
        if (rows_box_->isVisible()) v->show();
        rows_.push_back(v);
      }
    }
    while (rows_.size() > events.size()) {
      // Deleting a widget also takes it out of its parent and layout.
      delete rows_.back();
      rows_.pop_back();
    }
    rows_box_->setVisible(!events.empty());
    nothing_->setVisible(events.empty());
    // Stored last, when there is exactly one row per event; the loop over the times below relies
    // on that when it indexes events by row.
    shown_ = events;
    return;
  }
  // The same imports: only their times move on.
  for (size_t i = 0; i < rows_.size(); ++i) {
    const std::string when = ctx_.passwords.RelativeTime(events[i].time);
    // Only a changed text is written. The tooltip holds the absolute date and time, so it needs no
    // update here.
    if (rows_[i]->TimeLabel()->text().toStdString() != when)
      rows_[i]->TimeLabel()->setText(QString::fromStdString(when));
  }
}

// Serves both the switch and the folder button. Nothing in the pane changes here: the answer goes
// to actions_, possibly without a path, and what comes of it shows at the next redraw.
void ImportFolderPane::ChooseFolder() {
  PanelRequest r;
  r.kind = PanelRequest::Kind::kChooseFolder;
  r.message = import_text::kFolderMessage;
  r.prompt = import_text::kFolderPrompt;
  r.start_folder = Downloads();
  r.can_create_folders = true;
  panels_->Open(window(), std::move(r),
                guard_.Bind([this](std::optional<std::string> path) { actions_.FolderChosen(std::move(path)); }));
}

void ImportFolderPane::ImportFile() {
  PanelRequest r;
  r.kind = PanelRequest::Kind::kChooseFile;
  r.message = import_text::kFileMessage;
  r.prompt = import_text::kFilePrompt;
  r.start_folder = Downloads();
  // Only the path is handed on; the choice to delete the file afterwards has already reached
  // actions_ through the checkbox.
  panels_->Open(window(), std::move(r),
                guard_.Bind([this](std::optional<std::string> path) { actions_.FileChosen(std::move(path)); }));
}

}  // namespace vn::app
