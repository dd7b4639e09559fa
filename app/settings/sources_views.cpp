/*
 * Builds three settings panes: the list of sources, the chooser for adding one, and the vault's
 * page, plus the label and button classes they are made of. Data flows one way: a pane asks a
 * function such as LookOfSources or LookOfVault for a plain value, compares it with what it shows,
 * and changes or rebuilds only the widgets that differ. Clicks on rows, choices and rule links go
 * back by writing `selection` on the shared PasswordsModel, not by opening a pane directly.
 * VaultPane also starts coroutines, one tied to being on screen and one that is not.
 */
#include "settings/sources_views.h"

#include <QDBusConnection>
#include <QHBoxLayout>
#include <QPainter>
#include <QPainterPath>
#include <QPixmapCache>
#include <QResizeEvent>
#include <QTextLayout>
#include <QUrl>
#include <QVBoxLayout>

#include "brand/icons.h"
#include "brand/layout_check.h"
#include "model/app_model.h"
#include "model/passwords_model.h"
#include "runtime/main_executor.h"
#include "settings/outside.h"
#include "settings/workspace.h"
#include "ui/passwords/looks.h"

namespace vn::app {

namespace stext = sources_text;

namespace {

// The width is the box and the px is the drawing inside it: an 18 px symbol centred in a box of 22
// leaves 2 on each side. The fixed box makes the titles of all rows start at the same x.
constexpr int kRowSymbolWidth = 22;
constexpr int kRowSymbolPx = 18;
constexpr int kChevronPx = 12;
constexpr int kChoiceSymbolWidth = 32;
constexpr int kChoiceSymbolPx = 24;
constexpr int kFolderSymbolPx = 16;
// How much of a text a label of a few lines ever lays out: more than any line shows.
constexpr int kLaidOutChars = 4096;

// A symbol in a colour at a size, drawn once per process: a page of a thousand rows draws a few.
QPixmap CachedSymbol(const std::string& symbol, int px, const QColor& ink) {
  // The key holds everything that changes the picture: symbol, size and colour with its alpha. The
  // same symbol in two colours, as after a palette change, is therefore two entries and neither is
  // drawn in the wrong ink.
  const QString key = QString("sources:%1:%2:%3").arg(QString::fromStdString(symbol)).arg(px).arg(ink.rgba());
  QPixmap pm;
  if (QPixmapCache::find(key, &pm)) return pm;
  pm = SymbolPixmap(symbol, px, ink);
  QPixmapCache::insert(key, pm);
  return pm;
}

// The symbol's name is kept as a property beside the pixmap, since a name cannot be read back from
// pixels. Whoever swaps the pixmap has to set the property too, as SourceRow::set does.
QLabel* SymbolLabel(const std::string& symbol, int width, int px, const QColor& ink, QWidget* parent) {
  auto* l = new QLabel(parent);
  l->setPixmap(CachedSymbol(symbol, px, ink));
  l->setFixedWidth(width);
  l->setAlignment(Qt::AlignCenter);
  l->setProperty("symbol", QString::fromStdString(symbol));
  return l;
}

// Takes the widget's own text colour and thins it to 30 % opacity, so the result suits a light or
// a dark palette. It is a fixed colour once computed and does not follow a later palette change.
QColor Tertiary(const QWidget* w) {
  QColor c = w->palette().color(QPalette::WindowText);
  c.setAlphaF(0.3);
  return c;
}

// The thin line the section drew above a row.
QWidget* LineAbove(FormSection* section, QWidget* row) {
  // Relies on the line sitting directly before its row in the card's layout, so it works only
  // after AddRow. A row that is first (index 0) or not in the card (index -1) has no line and
  // gives null, which callers must check.
  QLayout* rows = section->card()->layout();
  const int at = rows->indexOf(row);
  if (at <= 0) return nullptr;
  return rows->itemAt(at - 1)->widget();
}

// Sets a palette role and not a colour, so the label keeps following the palette when that
// changes.
void SetForeground(QLabel* l, bool secondary) {
  l->setForegroundRole(secondary ? QPalette::PlaceholderText : QPalette::WindowText);
}

// The shared pointer is taken by value, so the coroutine's frame holds its own copy across the
// wait. Nothing is returned to the pane: the outcome lands in the model, and the pane reads it
// through LookOfVault.
Async<void> LoadVaultFolders(std::shared_ptr<PasswordsModel> pw) {
  auto load = pw->LoadContainers(stext::kVaultConnector, false, PasswordsRPC::Priority::kUser);
  Result<std::vector<ContainerInfo>> r = co_await load;
  IgnoreError(r, "the model keeps the failure in container_errors, which the Folders section shows");
}

// The order matters: the refresh starts only after the sync has ended, so it reads what the sync
// brought. Neither awaited outcome is examined here, so there is no branch that skips `done`;
// VaultPane::SyncNow needs that call to make its button usable again.
Async<void> SyncVaultThenRefresh(std::shared_ptr<PasswordsModel> pw, std::function<void()> done) {
  auto sync = pw->SyncVault(PasswordsRPC::Priority::kUser);
  co_await sync;
  auto refresh = pw->Refresh(PasswordsRPC::Priority::kUser, false);
  co_await refresh;
  done();
}

}  // namespace

// ---- a label of a few lines ----------------------------------------------------------------

LinesLabel::LinesLabel(const std::string& text, int lines, QWidget* parent)
    : QLabel(parent), lines_(std::max(1, lines)) {
  // Plain text with word wrap off means the label breaks only at the newlines Wrap puts in. The
  // fixed vertical policy ties the height to sizeHint, which follows the number of lines shown.
  setTextFormat(Qt::PlainText);
  setWordWrap(false);
  setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
  MarkElides(this);
  SetFullText(text);
}

void LinesLabel::SetFullText(const std::string& text) {
  QString full = QString::fromStdString(text);
  // Newlines and tabs become spaces because a newline in the shown text is Wrap's own mark for a
  // line break. One character replaces one, so positions in the text do not shift.
  full.replace('\n', ' ').replace('\t', ' ');
  // An unchanged text stops here. An empty one goes on even when nothing changed, and Wrap then
  // stops by itself if the label already shows it.
  if (full == full_text_ && !text.empty()) return;
  full_text_ = std::move(full);
  setToolTip(full_text_.left(kLaidOutChars));
  updateGeometry();
  Wrap();
}

QSize LinesLabel::sizeHint() const {
  const QFontMetrics fm(font());
  // The width is that of the whole text on a single line, so a layout with room to spare gives the
  // label enough not to wrap. The height comes from QLabel, which measures the text as it is
  // wrapped now.
  return {fm.horizontalAdvance(full_text_.left(kLaidOutChars)) + 2 * margin() + 2, QLabel::sizeHint().height()};
}

QSize LinesLabel::minimumSizeHint() const {
  const QFontMetrics fm(font());
  // Three ellipses is as narrow as a layout may press the label. Without this the minimum would be
  // the width of the text now shown, and the label could not shrink again after being wide.
  return {fm.horizontalAdvance(QStringLiteral("…")) * 3, QLabel::sizeHint().height()};
}

void LinesLabel::resizeEvent(QResizeEvent* e) {
  QLabel::resizeEvent(e);
  Wrap();
}

void LinesLabel::changeEvent(QEvent* e) {
  QLabel::changeEvent(e);
  // A new font changes every advance, so the old line breaks no longer fit the width and both size
  // hints are out of date.
  if (e->type() == QEvent::FontChange) {
    updateGeometry();
    Wrap();
  }
}

// Breaks the text into at most lines_ lines by laying it out off screen and handing the result to
// QLabel with newlines in it. The last permitted line takes all the remaining text and elides it.
// It runs after each change of text, width or font.
void LinesLabel::Wrap() {
  // At least 1, so a label squeezed to nothing still gives the layout and the eliding a positive
  // width.
  const int width = std::max(1, contentsRect().width() - 2 * margin());
  const QString head = full_text_.left(kLaidOutChars);
  const QFontMetrics fm(font());
  QTextLayout layout(head, font());
  QTextOption option;
  // Breaks between words where it can and inside a word where it must, so a long path or address
  // without spaces still stays within the width.
  option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
  layout.setTextOption(option);
  layout.beginLayout();
  QStringList out;
  for (;;) {
    QTextLine line = layout.createLine();
    if (!line.isValid()) break;
    line.setLineWidth(width);
    // With lines_ at 2, the first pass finds out.size() 0 and stores a plain line; the second
    // finds 1 + 1 == 2 and elides everything from that line's start. A rest that fits comes back
    // from elidedText unchanged, so no ellipsis appears then. With lines_ at 1 the first pass
    // already elides the whole text.
    if (static_cast<int>(out.size()) + 1 == lines_) {
      out << fm.elidedText(full_text_.mid(line.textStart()).left(kLaidOutChars), Qt::ElideRight, width);
      break;
    }
    // A wrapped line can include the spaces at its break. They are cut off so that they do not
    // count towards the width of the shown line.
    QString piece = head.mid(line.textStart(), line.textLength());
    while (!piece.isEmpty() && piece.back().isSpace()) piece.chop(1);
    out << piece;
  }
  layout.endLayout();
  // There is always at least one line, so an empty text is counted as 1 and not 0.
  if (out.isEmpty()) out << QString();
  const QString shown = out.join('\n');
  // Setting the text can lead to a new layout, a resize and so to Wrap again. Stopping when the
  // result is the same ends that circle.
  if (shown == text()) return;
  const int before = shown_lines_;
  shown_lines_ = static_cast<int>(out.size());
  setText(shown);
  // The layout hears about it only when the number of lines changed, because that is what changes
  // the height: going from one line to two needs a taller row, other words on the same two lines
  // do not.
  if (shown_lines_ != before) updateGeometry();
}

// ---- buttons made of widgets -----------------------------------------------------------------

RowButton::RowButton(bool fill, QWidget* parent) : QAbstractButton(parent), fill_(fill) {
  setAttribute(Qt::WA_Hover);
  setFocusPolicy(Qt::StrongFocus);
  QSizePolicy p(QSizePolicy::Preferred, QSizePolicy::Preferred);
  p.setHeightForWidth(true);
  setSizePolicy(p);
}

// As wide as its content needs at least (its texts elide or wrap), as high as the content asks.
QSize RowButton::sizeHint() const {
  if (layout() == nullptr) return {};
  // The width comes from the layout's minimum and the height from the wider of that and the
  // present width. With a minimum of 200 in a button now 500 wide, the height is the one for 500,
  // so wrapped text does not ask for the extra lines it would need at 200. Before a layout is
  // installed the hint is an invalid size.
  const int w = layout()->minimumSize().width();
  return {w, hasHeightForWidth() ? heightForWidth(std::max(w, width())) : layout()->sizeHint().height()};
}

QSize RowButton::minimumSizeHint() const { return layout() ? layout()->minimumSize() : QSize(); }

bool RowButton::hasHeightForWidth() const { return layout() != nullptr && layout()->hasHeightForWidth(); }

int RowButton::heightForWidth(int w) const {
  // The layout's total includes its margins, so the answer is the height of the whole button and
  // not only of its content.
  return layout() != nullptr ? layout()->totalHeightForWidth(w) : QAbstractButton::heightForWidth(w);
}

// Paints only the background, the hover or pressed tint and the focus ring; the content is child
// widgets drawn on top. A text given with setText is therefore never drawn by the button.
void RowButton::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  // Half a pixel in on each side keeps antialiased edges inside the widget's bounds.
  const QRectF r = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
  if (fill_) {
    // The resting fill has half of Quaternary's opacity. Hovering or pressing paints the full
    // Quaternary over it, so a filled button still visibly darkens or lightens under the mouse.
    QColor fill = brand::Quaternary();
    fill.setAlphaF(fill.alphaF() * 0.5);
    QPainterPath path;
    path.addRoundedRect(r, 10, 10);
    p.fillPath(path, fill);
  }
  if (underMouse() || isDown()) {
    QPainterPath path;
    path.addRoundedRect(r, fill_ ? 10 : 6, fill_ ? 10 : 6);
    p.fillPath(path, brand::Quaternary());
  }
  if (hasFocus()) {
    QColor ring = brand::Accent();
    ring.setAlphaF(0.6);
    p.setPen(QPen(ring, 1.5));
    // The ring lies one pixel further in, so its radius is one less than the shape around it: 9
    // inside 10 with a fill, 5 inside 6 without. The two curves then run parallel.
    p.drawRoundedRect(r.adjusted(1, 1, -1, -1), fill_ ? 9 : 5, fill_ ? 9 : 5);
  }
}

// paintEvent reads underMouse(), so entering, like leaving below, asks for a repaint.
void RowButton::enterEvent(QEnterEvent* e) {
  QAbstractButton::enterEvent(e);
  update();
}

void RowButton::leaveEvent(QEvent* e) {
  QAbstractButton::leaveEvent(e);
  update();
}

void RowButton::PassClicksThrough() {
  // Makes the mouse events over symbols and texts go to the button itself, so the whole surface is
  // one click target. It reaches only the descendants that exist at the time, so it has to be
  // called after the content is built; a child added later needs the attribute set separately.
  for (QWidget* w : findChildren<QWidget*>()) w->setAttribute(Qt::WA_TransparentForMouseEvents);
}

// ---- a source row ----------------------------------------------------------------------------

SourceRow::SourceRow(const SourceRowLook& look, PasswordsModel& model, QWidget* parent) : RowButton(false, parent) {
  setObjectName("sourceRow");
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(12, 8, 12, 8);
  row->setSpacing(10);
  symbol_ = SymbolLabel(look.symbol, kRowSymbolWidth, kRowSymbolPx, palette().color(QPalette::WindowText), this);
  auto* texts = new QVBoxLayout();
  texts->setSpacing(2);
  title_ = new ElidedLabel(look.title, Qt::ElideRight, this);
  title_->setObjectName("sourceTitle");
  detail_ = new LinesLabel(look.detail, 2, this);
  detail_->setObjectName("sourceDetail");
  brand::SetTextStyle(detail_, brand::TextStyle::kCallout);
  Secondary(detail_);
  texts->addWidget(title_);
  texts->addWidget(detail_);
  // A look without a health still gets a pill, made with kOk as a filler and hidden. A later look
  // with a health can then show it without changing the row's layout items.
  pill_ = new StatusPill(look.health.value_or(Health::kOk), look.pill, this);
  pill_->setObjectName("sourcePill");
  pill_->setVisible(look.health.has_value());
  auto* chevron = SymbolLabel(stext::kChevron, kChevronPx, kChevronPx, Tertiary(this), this);
  row->addWidget(symbol_);
  row->addLayout(texts, 1);
  row->addStretch(0);
  row->addWidget(pill_, 0, Qt::AlignVCenter);
  row->addWidget(chevron);
  look_ = look;
  setAccessibleName(QString::fromStdString(look.title));
  setAccessibleDescription(QString::fromStdString(look.detail));
  PassClicksThrough();
  PasswordsModel* m = &model;
  // The destination is read from look_ at the click and not captured here, so after set() the same
  // connection leads to the new place. The model is held as a bare pointer and must outlive the
  // row.
  QObject::connect(this, &QAbstractButton::clicked, this, [this, m] { m->selection = look_.destination; });
}

void SourceRow::set(const SourceRowLook& look) {
  // Updates the row in place, touching only the widgets whose part of the look changed, so focus
  // and hover stay as they are. The accessible name and description must move with the title and
  // the detail.
  if (look == look_) return;
  if (look.symbol != look_.symbol) {
    symbol_->setPixmap(CachedSymbol(look.symbol, kRowSymbolPx, palette().color(QPalette::WindowText)));
    symbol_->setProperty("symbol", QString::fromStdString(look.symbol));
  }
  if (look.title != look_.title) {
    title_->SetFullText(look.title);
    setAccessibleName(QString::fromStdString(look.title));
  }
  if (look.detail != look_.detail) {
    detail_->SetFullText(look.detail);
    setAccessibleDescription(QString::fromStdString(look.detail));
  }
  if (look.health != look_.health || look.pill != look_.pill) {
    pill_->set(look.health.value_or(Health::kOk), look.pill);
    pill_->setVisible(look.health.has_value());
  }
  // Stored last, since the comparisons above need the old look. A changed destination has no
  // widget of its own and takes effect through this line alone.
  look_ = look;
}

// ---- browser extensions ----------------------------------------------------------------------

std::vector<BrowserExtensionRows::Extension> BrowserExtensionRows::Extensions() {
  // The address of each entry is kept as text and goes through StoreAddress only when its button
  // is clicked.
  return {
      {"Chrome", "Also Edge, Brave, Arc, Vivaldi and other Chromium browsers", "Add to Chrome",
       OutsideAddressOf("vantrel.chromeExtension")},
      {"Firefox", "On Mac, Windows and Linux", "Add to Firefox", OutsideAddressOf("vantrel.firefoxExtension")},
  };
}

// Gives the address in fully encoded form if it is an absolute http or https one with a host, else
// nothing. An empty text is invalid, one without a scheme counts as relative, a mailto has no
// host, and ftp fails on the scheme.
std::optional<std::string> BrowserExtensionRows::StoreAddress(const std::string& text) {
  const QUrl url(QString::fromStdString(text), QUrl::StrictMode);
  if (!url.isValid() || url.isRelative() || url.host().isEmpty()) return std::nullopt;
  if (url.scheme() != "https" && url.scheme() != "http") return std::nullopt;
  return url.toString(QUrl::FullyEncoded).toStdString();
}

BrowserExtensionRows::BrowserExtensionRows(std::shared_ptr<Workspace> workspace, std::vector<Extension> extensions,
                                           QWidget* parent)
    : QWidget(parent), workspace_(std::move(workspace)), extensions_(std::move(extensions)) {
  setObjectName("browserExtensions");
  auto* col = new QVBoxLayout(this);
  col->setContentsMargins(0, 0, 0, 0);
  col->setSpacing(0);
  for (size_t i = 0; i < extensions_.size(); ++i) {
    const Extension& e = extensions_[i];
    // The line goes before each row but the first, so two extensions get one line between them and
    // a single one gets none.
    if (i > 0) {
      auto* line = new QFrame(this);
      line->setFrameShape(QFrame::HLine);
      line->setFrameShadow(QFrame::Plain);
      line->setObjectName("line");
      line->setForegroundRole(QPalette::Mid);
      line->setFixedHeight(1);
      col->addWidget(line);
    }
    auto* row = new QWidget(this);
    row->setObjectName("extensionRow");
    auto* h = new QHBoxLayout(row);
    h->setContentsMargins(12, 8, 12, 8);
    h->setSpacing(10);
    h->addWidget(SymbolLabel(stext::kExtensionSymbol, kRowSymbolWidth, kRowSymbolPx,
                             palette().color(QPalette::WindowText), row));
    auto* texts = new QVBoxLayout();
    texts->setSpacing(2);
    auto* name = new ElidedLabel(e.name, Qt::ElideRight, row);
    name->setObjectName("extensionName");
    QLabel* detail = SecondaryLabel(e.detail, row);
    detail->setObjectName("extensionDetail");
    detail->setText(Breakable(e.detail));
    brand::SetTextStyle(detail, brand::TextStyle::kCaption);
    texts->addWidget(name);
    texts->addWidget(detail);
    h->addLayout(texts, 1);
    h->addSpacing(8);
    auto* button =
        new QPushButton(QIcon(SymbolPixmap(stext::kExtensionButtonSymbol, 14, palette().color(QPalette::ButtonText))),
                        QString::fromStdString(e.button), row);
    button->setObjectName("extensionButton");
    brand::SetTextStyle(button, brand::TextStyle::kCallout);
    // The click handler holds its own copy of the address and does not refer to the entry. When
    // StoreAddress gives nothing, the click does nothing.
    const std::string url = e.url;
    QObject::connect(button, &QPushButton::clicked, this, [this, url] {
      if (std::optional<std::string> address = StoreAddress(url)) workspace_->OpenUrl(*address);
    });
    h->addWidget(button, 0, Qt::AlignVCenter);
    buttons_.push_back(button);
    col->addWidget(row);
  }
}

// ---- the overview ----------------------------------------------------------------------------

SourcesOverview::SourcesOverview(SettingsContext& ctx, Options options, QWidget* parent)
    : DetailPane(parent), ctx_(ctx) {
  setObjectName("sourcesOverview");
  form_ = new FormPane();
  form_->setObjectName("sources");

  auto* top = form_->AddSection(new FormSection());
  add_ = new QPushButton(stext::kAddSource);
  add_->setObjectName("addSource");
  add_->setDefault(true);
  PasswordsModel* pw = &ctx_.passwords;
  QObject::connect(add_, &QPushButton::clicked, this, [pw] {
    // Writing the selection is all the button does; showing the chooser is left to whoever watches
    // the model.
    pw->selection = SettingsPane{SettingsPane::Kind::kAddSource, {}};
  });
  header_ = new DetailHeader(stext::kSymbol, brand::Blue(), stext::kTitle, stext::kSubtitleBookmarksOnly, add_);
  header_->setObjectName("sourcesHeader");
  auto* head = new QWidget();
  auto* head_col = new QVBoxLayout(head);
  head_col->setContentsMargins(12, 4 + 8, 12, 4 + 8);
  head_col->addWidget(header_);
  top->AddRow(head);

  bookmarks_ = form_->AddSection(new FormSection(stext::kBookmarksSection));
  const SourcesLook look = LookOfSources(ctx_.app, ctx_.passwords);
  safari_ = new SourceRow(look.safari, ctx_.passwords);
  safari_->setObjectName("safariSource");
  bookmarks_->AddRow(safari_);
  std::shared_ptr<Workspace> workspace = options.workspace;
  // A workspace passed in the options is used as it is. Only without one is the desktop's made, on
  // the app's URL opener and the session bus.
  if (!workspace) workspace = std::make_shared<DesktopWorkspace>(ctx_.app.urlOpener, QDBusConnection::sessionBus());
  extensions_ = new BrowserExtensionRows(std::move(workspace), std::move(options.extensions));
  bookmarks_->AddRow(extensions_);
  auto* foot = new QLabel();
  foot->setObjectName("bookmarksFoot");
  foot->setTextFormat(Qt::PlainText);
  foot->setWordWrap(true);
  foot->setText(stext::kBookmarksFoot);
  brand::SetTextStyle(foot, brand::TextStyle::kCaption);
  Secondary(foot);
  bookmarks_->SetFooter(foot);

  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  outer->addWidget(form_);
  // Comes last because Redraw uses the header, the form and the bookmark row. It replaces the
  // starting subtitle and adds the passwords section if there is one to show.
  Redraw();
}

void SourcesOverview::Update(const PaneInput&) { Redraw(); }

// Brings the pane in line with the models. The header and the bookmark row are changed in place;
// the passwords section is changed in place only while it leads to the same destinations in the
// same order, and is otherwise built again.
void SourcesOverview::Redraw() {
  const SourcesLook look = LookOfSources(ctx_.app, ctx_.passwords);
  // The comparison uses the Breakable form because that is what the label holds.
  const QString subtitle = Breakable(look.subtitle);
  if (header_->subtitleLabel()->text() != subtitle) header_->subtitleLabel()->setText(subtitle);
  safari_->set(look.safari);

  std::vector<SettingsPane> destinations;
  destinations.reserve(look.password_rows.size());
  for (const SourceRowLook& r : look.password_rows) destinations.push_back(r.destination);
  // Without a passwords section the remembered list has to be empty as well, so that it never
  // describes rows that are gone.
  if (!look.passwords) destinations.clear();
  // The destinations serve as the rows' identity. A new title or health for A and B keeps both
  // rows; A, B turning into B, A or into A, B, C does not. Equal lists also have equal lengths, so
  // rows_ and password_rows can be walked with one index.
  if (passwords_ != nullptr && look.passwords && destinations == row_destinations_) {
    for (size_t i = 0; i < rows_.size(); ++i) rows_[i]->set(look.password_rows[i]);
    return;
  }
  // Other rows, or none: the section is made again (or goes).
  delete passwords_;
  passwords_ = nullptr;
  // These pointers led into the section just deleted, so they are dropped before anything can use
  // them.
  rows_.clear();
  row_destinations_ = destinations;
  if (!look.passwords) return;
  ++section_builds_;
  auto* section = new FormSection(stext::kPasswordsSection);
  section->setObjectName("passwordsSources");
  rows_.reserve(look.password_rows.size());
  for (const SourceRowLook& r : look.password_rows) {
    auto* row = new SourceRow(r, ctx_.passwords);
    section->AddRow(row);
    rows_.push_back(row);
  }
  passwords_ = form_->AddSection(section);
}

// ---- the chooser -----------------------------------------------------------------------------

AddSourceChoiceButton::AddSourceChoiceButton(const AddSourceChoice& choice, PasswordsModel& model, QWidget* parent)
    : RowButton(true, parent), choice_(choice) {
  setObjectName("sourceChoice");
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(12, 12, 12, 12);
  row->setSpacing(12);
  row->addWidget(
      SymbolLabel(choice.symbol, kChoiceSymbolWidth, kChoiceSymbolPx, palette().color(QPalette::WindowText), this));
  auto* texts = new QVBoxLayout();
  texts->setSpacing(2);
  QLabel* title = PlainLabel(choice.title, this);
  title->setObjectName("choiceTitle");
  title->setWordWrap(true);
  title->setText(Breakable(choice.title));
  brand::SetTextStyle(title, brand::TextStyle::kHeadline);
  detail_ = SecondaryLabel(choice.detail, this);
  detail_->setObjectName("choiceDetail");
  detail_->setText(Breakable(choice.detail));
  brand::SetTextStyle(detail_, brand::TextStyle::kCallout);
  texts->addWidget(title);
  texts->addWidget(detail_);
  row->addLayout(texts, 1);
  row->addWidget(SymbolLabel(stext::kChevron, kChevronPx, kChevronPx, brand::Secondary(), this));
  // RowButton does not paint this text; the visible title is the label above.
  setText(QString::fromStdString(choice.title));
  setAccessibleName(QString::fromStdString(choice.title));
  setAccessibleDescription(QString::fromStdString(choice.detail));
  PassClicksThrough();
  PasswordsModel* m = &model;
  // The choice is fixed for the life of the button: AddSourceView replaces its buttons when the
  // choices change, so there is no counterpart to SourceRow::set.
  QObject::connect(this, &QAbstractButton::clicked, this, [this, m] { m->selection = choice_.destination; });
}

AddSourceView::AddSourceView(SettingsContext& ctx, QWidget* parent) : DetailPane(parent), ctx_(ctx) {
  setObjectName("addSourceView");
  scroll_ = new QScrollArea(this);
  scroll_->setObjectName("addSourceScroll");
  scroll_->setFrameShape(QFrame::NoFrame);
  scroll_->setWidgetResizable(true);
  // With no sideways scrolling and a resizable inner widget, the column takes the width of the
  // view and its texts wrap to it.
  scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  scroll_->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  auto* inner = new QWidget();
  inner->setObjectName("addSourceInner");
  auto* across = new QHBoxLayout(inner);
  across->setContentsMargins(0, 0, 0, 0);
  across->setSpacing(0);
  column_ = new QWidget(inner);
  column_->setObjectName("addSourceColumn");
  // The column grows with the window up to this width; the stretch to its right then takes what is
  // left over.
  column_->setMaximumWidth(kMaxColumn);
  QSizePolicy p(QSizePolicy::Expanding, QSizePolicy::Preferred);
  p.setHeightForWidth(true);
  column_->setSizePolicy(p);
  list_ = new QVBoxLayout(column_);
  list_->setContentsMargins(24, 24, 24, 24);
  list_->setSpacing(12);
  header_ = new DetailHeader(stext::kChooserSymbol, brand::Blue(), stext::kChooserTitle, stext::kChooserSubtitle);
  header_->setObjectName("addSourceHeader");
  header_->setContentsMargins(0, 0, 0, 6);
  list_->addWidget(header_);
  // The stretch stays the last item and takes spare height, so the choices gather under the
  // header. Update inserts the buttons between the two.
  list_->addStretch(1);
  across->addWidget(column_, 1, Qt::AlignTop);
  across->addStretch(0);
  scroll_->setWidget(inner);
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  outer->addWidget(scroll_);
  Update({});
}

void AddSourceView::Update(const PaneInput&) {
  std::vector<AddSourceChoice> choices = AddSourceChoices(ctx_.app.status.get());
  // The buttons stay while the choices are equal, which keeps the keyboard focus. With no buttons
  // yet the loop runs in any case, so the first call builds them.
  if (!buttons_.empty() && choices == shown_) return;
  for (AddSourceChoiceButton* b : buttons_) delete b;
  buttons_.clear();
  // With three choices the buttons take positions 1, 2 and 3, and the stretch moves from 1 to 4.
  // Deleting a button also takes it out of the layout, so counting starts from 1 each time.
  int at = 1;  // after the header
  for (const AddSourceChoice& c : choices) {
    auto* b = new AddSourceChoiceButton(c, ctx_.passwords, column_);
    list_->insertWidget(at++, b);
    buttons_.push_back(b);
  }
  shown_ = std::move(choices);
}

// ---- the own vault ---------------------------------------------------------------------------

VaultPane::VaultPane(SettingsContext& ctx, std::shared_ptr<PasswordsModel> model, QWidget* parent)
    : DetailPane(parent),
      ctx_(ctx),
      model_(model ? std::move(model)
                   : std::shared_ptr<PasswordsModel>(std::shared_ptr<PasswordsModel>(), &ctx.passwords)),
      load_(ctx.app.exec()) {
  setObjectName("vaultPane");
  form_ = new FormPane();
  form_->setObjectName("vault");

  // The header and the banner.
  auto* top_section = form_->AddSection(new FormSection());
  auto* top = new QWidget();
  top_ = new QVBoxLayout(top);
  top_->setContentsMargins(12, 4 + 8, 12, 4 + 8);
  top_->setSpacing(10);
  pill_ = new StatusPill(Health::kDisabled, std::string(stext::kOpening));
  pill_->setObjectName("vaultPill");
  header_ = new DetailHeader(std::string(ConnectorKind::Symbol("vantrel")), brand::Blue(), stext::kVaultTitle,
                             stext::kVaultSubtitle, pill_);
  header_->setObjectName("vaultHeader");
  top_->addWidget(header_);
  top_section->AddRow(top);

  // The vault.
  auto* vault_section = form_->AddSection(new FormSection(stext::kVaultSection));
  items_ = PlainLabel("0");
  items_->setObjectName("items");
  items_->setFont(brand::MonospacedDigits(items_->font()));
  vault_section->AddRow(new LabeledRow(stext::kItems, std::nullopt, items_));
  last_synced_ = PlainLabel(stext::kNotYet);
  last_synced_->setObjectName("lastSynced");
  vault_section->AddRow(new LabeledRow(stext::kLastSynced, std::nullopt, last_synced_));
  pending_ = new SymbolText(stext::kPendingSymbol, palette().color(QPalette::WindowText), stext::kPending,
                            brand::TextStyle::kBody);
  pending_->setObjectName("pending");
  pending_->setContentsMargins(12, 8, 12, 8);
  vault_section->AddRow(pending_);
  // Looked up once the row is in its section, because the line exists only from then on. Redraw
  // hides and shows it together with the row.
  pending_line_ = LineAbove(vault_section, pending_);
  sync_ = new QPushButton();
  sync_->setObjectName("syncNow");
  sync_->setAccessibleName(stext::kSyncNow);
  sync_label_ = new BusyLabel({stext::kSyncNow, std::string(stext::kSyncing), std::nullopt, false}, sync_);
  auto* inside = new QHBoxLayout(sync_);
  inside->setContentsMargins(12, 2, 12, 2);
  inside->addWidget(sync_label_, 0, Qt::AlignCenter);
  {
    // Wide enough for either face, so the row does not move when it turns.
    sync_label_->setBusy(true);
    const QSize busy = sync_label_->sizeHint();
    sync_label_->setBusy(false);
    // A push button's own hint goes by its text, which is empty here, so the size is set from the
    // label inside. Faces of 90 x 20 and 70 x 22 give 90 x 22, and with the room around them 118 x
    // 30.
    sync_->setMinimumSize(busy.expandedTo(sync_label_->sizeHint()) + QSize(28, 8));
  }
  QObject::connect(sync_, &QPushButton::clicked, this, [this] { SyncNow(); });
  vault_section->AddRow(new LabeledRow(stext::kSync, std::string(stext::kSyncDetail), sync_));

  // The folders.
  auto* folders_section = form_->AddSection(new FormSection(stext::kFoldersSection));
  auto* folders = new QWidget();
  folders->setObjectName("folders");
  folders_ = new QVBoxLayout(folders);
  folders_->setContentsMargins(12, 8, 12, 8);
  folders_->setSpacing(0);
  folders_section->AddRow(folders);
  folders_section->SetFooter(new FootNote(stext::kFoldersFoot));

  // The rules that use the vault.
  auto* rules_section = form_->AddSection(new FormSection(stext::kUsedBySection));
  auto* rules = new QWidget();
  rules->setObjectName("usedBy");
  rules_ = new QVBoxLayout(rules);
  rules_->setContentsMargins(12, 8, 12, 8);
  rules_->setSpacing(0);
  rules_section->AddRow(rules);

  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  gate_ = new PasswordsGate(ctx_, form_);
  outer->addWidget(gate_);
  Redraw();
}

void VaultPane::Update(const PaneInput&) {
  // The gate is refreshed first because FollowScreen asks for its state; the other way round, a
  // gate that has just opened would start no load until the next update.
  gate_->Refresh();
  Redraw();
  FollowScreen();
}

void VaultPane::showEvent(QShowEvent* e) {
  DetailPane::showEvent(e);
  // Spontaneous show and hide events come from the window system, as when a window is minimised.
  // They neither start nor cancel a load; only the program's own showing and hiding does.
  if (!e->spontaneous()) FollowScreen();
}

void VaultPane::hideEvent(QHideEvent* e) {
  DetailPane::hideEvent(e);
  if (!e->spontaneous()) load_.Cancel();
}

// The folders load while the content is on screen: once each time it comes on screen.
void VaultPane::FollowScreen() {
  // Both conditions are needed: an open gate in a hidden pane loads nothing, and neither does a
  // visible pane with a closed gate. Each Update comes through here with the same key, so the rule
  // of one load per showing rests on load_.
  if (gate_->state() == GateState::kOpen && isVisible()) {
    load_.Run(stext::kVaultConnector, LoadVaultFolders(model_));
  } else {
    load_.Cancel();
  }
}

void VaultPane::SyncNow() {
  // One sync at a time: a second call while one runs is ignored. The task is separate from load_,
  // so hiding the pane does not cancel it.
  if (syncing_) return;
  syncing_ = true;
  Redraw();
  // The callback touches the pane after two waits, so it is bound through guard_ and not passed as
  // a bare lambda.
  Spawn(ctx_.app.exec(), SyncVaultThenRefresh(model_, guard_.Bind([this] {
          syncing_ = false;
          Redraw();
        })));
}

void VaultPane::Redraw() {
  // The button is set before the early return below, because syncing_ is not part of VaultLook: a
  // sync can start or end while the look stays equal.
  sync_label_->setBusy(syncing_);
  sync_->setEnabled(!syncing_);
  sync_->setAccessibleName(syncing_ ? stext::kSyncing : stext::kSyncNow);

  VaultLook look = LookOfVault(*model_);
  // shown_ is empty until the first pass, which therefore draws everything. Later passes compare
  // part by part, so a new item count does not rebuild the folders or the rule links.
  if (shown_ && *shown_ == look) return;
  pill_->set(look.health, look.state);
  if (!shown_ || shown_->banner != look.banner) {
    // The banner is replaced and not edited, and only when its text came, went or changed. It is
    // added at the end of the box, so it sits under the header.
    delete banner_;
    banner_ = nullptr;
    if (look.banner) {
      banner_ = ErrorBanner(*look.banner, brand::Orange(), stext::kBannerSymbol);
      banner_->setObjectName("vaultBanner");
      top_->addWidget(banner_);
    }
  }
  items_->setText(QString::number(look.items));
  last_synced_->setText(QString::fromStdString(look.last_synced.value_or(stext::kNotYet)));
  SetForeground(last_synced_, !look.last_synced.has_value());
  pending_->setVisible(look.pending);
  // The line goes with its row; left visible, it would lie directly beside the next row's line.
  if (pending_line_ != nullptr) pending_line_->setVisible(look.pending);
  if (!shown_ || shown_->folders != look.folders || shown_->folder_rows != look.folder_rows ||
      shown_->folders_error != look.folders_error)
    ShowFolders(look);
  if (!shown_ || shown_->used_by != look.used_by) ShowRules(look);
  // The look is moved away only here, after ShowFolders and ShowRules have read it.
  shown_ = std::move(look);
}

void VaultPane::ShowFolders(const VaultLook& look) {
  // The content is built in a box of its own that then takes the old box's place.
  auto* box = new QWidget();
  box->setObjectName("folderList");
  auto* col = new QVBoxLayout(box);
  col->setContentsMargins(0, 0, 0, 0);
  col->setSpacing(8);
  // The old widgets live in the box that is about to go, so all three members are reset first.
  // Afterwards only the one for the present state is filled: rows, an error or a spinner. An empty
  // list leaves all three empty.
  folder_rows_.clear();
  folders_error_ = nullptr;
  folders_spinner_ = nullptr;
  switch (look.folders) {
    case VaultLook::Folders::kList:
      folder_rows_.reserve(look.folder_rows.size());
      for (const VaultFolderLook& f : look.folder_rows) {
        auto* row = new SymbolText(f.symbol, palette().color(QPalette::WindowText), f.name, brand::TextStyle::kBody,
                                   std::nullopt, box);
        row->setObjectName("folder");
        row->textLabel()->setText(Breakable(f.name));
        col->addWidget(row);
        folder_rows_.push_back(row);
      }
      break;
    case VaultLook::Folders::kError:
      folders_error_ = new SymbolText(stext::kFolderErrorSymbol, brand::Red(), look.folders_error,
                                      brand::TextStyle::kBody, std::nullopt, box);
      folders_error_->setObjectName("foldersError");
      folders_error_->textLabel()->setText(Breakable(look.folders_error));
      col->addWidget(folders_error_);
      break;
    case VaultLook::Folders::kLoading:
      folders_spinner_ = new Spinner(box);
      folders_spinner_->setObjectName("foldersLoading");
      col->addWidget(folders_spinner_, 0, Qt::AlignLeft);
      break;
  }
  if (folders_box_ != nullptr) {
    // replaceWidget hands back the old layout item, which the caller owns, while the old widget
    // stays a child of its parent. Both must be deleted, or the old box would remain on screen
    // behind the new one. The first call has nothing to replace and adds the box.
    delete folders_->replaceWidget(folders_box_, box);
    delete folders_box_;
  } else {
    folders_->addWidget(box);
  }
  folders_box_ = box;
}

void VaultPane::ShowRules(const VaultLook& look) {
  auto* box = new QWidget();
  box->setObjectName("ruleLinks");
  auto* col = new QVBoxLayout(box);
  col->setContentsMargins(0, 0, 0, 0);
  col->setSpacing(2);
  // As with the folders, the pointers into the old box are dropped before it is deleted.
  rule_links_.clear();
  no_rules_ = nullptr;
  if (look.used_by.empty()) {
    no_rules_ = PlainLabel(stext::kNoRules, box);
    no_rules_->setObjectName("noRules");
    Secondary(no_rules_);
    col->addWidget(no_rules_);
  }
  PasswordsModel* m = model_.get();
  for (const VaultRuleLook& r : look.used_by) {
    auto* link = new RowButton(false, box);
    link->setObjectName("ruleLink");
    auto* in = new QHBoxLayout(link);
    in->setContentsMargins(0, 2, 0, 2);
    auto* text = new SymbolText(r.symbol, brand::Accent(), r.sentence, brand::TextStyle::kBody, std::nullopt, link);
    text->textLabel()->setText(Breakable(r.sentence));
    text->textLabel()->setForegroundRole(QPalette::Highlight);
    in->addWidget(text);
    link->setText(QString::fromStdString(r.sentence));
    link->setAccessibleName(QString::fromStdString(r.sentence));
    link->setCursor(Qt::PointingHandCursor);
    link->setProperty("ruleId", QString::fromStdString(r.id));
    // Does what PassClicksThrough does, from outside the button, and likewise after the text has
    // been added.
    for (QWidget* w : link->findChildren<QWidget*>()) w->setAttribute(Qt::WA_TransparentForMouseEvents);
    const std::string id = r.id;
    // The id is copied because the look does not live as long as the link. The link itself is the
    // connection's context, so the connection ends when a rebuild deletes it.
    QObject::connect(link, &QAbstractButton::clicked, link, [m, id] { m->selection = SettingsPane::Rule(id); });
    col->addWidget(link);
    rule_links_.push_back(link);
  }
  if (rules_box_ != nullptr) {
    // The same exchange as in ShowFolders: the returned item and the old box are deleted
    // separately.
    delete rules_->replaceWidget(rules_box_, box);
    delete rules_box_;
  } else {
    rules_->addWidget(box);
  }
  rules_box_ = box;
}

}  // namespace vn::app
