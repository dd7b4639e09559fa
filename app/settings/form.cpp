/*
 * Builds the pieces settings panes are put together from: rows, cards, a scrolling column with an
 * optional bar, and a few controls. A pane fills a FormSection row by row and hands it to a
 * FormPane; widgets passed in are given a new parent here, which then owns them. Disclosure and
 * ChoiceList take their value from a Binding: a click writes through it, and Refresh then reads it
 * back and draws that. A change made elsewhere therefore shows only after Refresh is called.
 */
#include "settings/form.h"

#include <QAccessible>
#include <QEvent>
#include <QHBoxLayout>
#include <QPainter>
#include <QResizeEvent>
#include <QStyle>
#include <QStyleOptionFocusRect>
#include <QVBoxLayout>

#include "base/crypto/secret.h"
#include "brand/icons.h"
#include "brand/layout_check.h"

namespace vn::app {

void Secondary(QLabel* l) { l->setForegroundRole(QPalette::PlaceholderText); }

namespace {

QLabel* Wrapping(const std::string& text, QWidget* parent) {
  QLabel* l = PlainLabel(text, parent);
  l->setWordWrap(true);  // which makes its height follow its width
  return l;
}

QFrame* Line(QWidget* parent) {
  auto* line = new QFrame(parent);
  line->setFrameShape(QFrame::HLine);
  line->setFrameShadow(QFrame::Plain);
  line->setForegroundRole(QPalette::Mid);
  line->setFixedHeight(1);
  return line;
}

// One row of a ChoiceList: a flat button holding the mark, the title and the second line.
class ChoiceRow final : public QAbstractButton {
 public:
  ChoiceRow(const std::string& title, const std::string& detail, QWidget* parent) : QAbstractButton(parent) {
    setAccessibleName(QString::fromStdString(title));
    setFocusPolicy(Qt::StrongFocus);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(4, 4, 4, 4);
    row->setSpacing(7);
    mark_ = new QLabel(this);
    mark_->setObjectName("mark");
    mark_->setFixedSize(16, 16);
    row->addWidget(mark_, 0, Qt::AlignTop);
    auto* text = new QVBoxLayout();
    text->setSpacing(2);
    title_ = Wrapping(title, this);
    title_->setObjectName("choiceTitle");
    title_->setAttribute(Qt::WA_TransparentForMouseEvents);
    text->addWidget(title_);
    if (!detail.empty()) {
      QLabel* d = Wrapping(detail, this);
      d->setObjectName("choiceDetail");
      Secondary(d);
      d->setAttribute(Qt::WA_TransparentForMouseEvents);
      text->addWidget(d);
    }
    row->addLayout(text, 1);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    SetMarked(false);
  }
  void SetMarked(bool marked) {
    marked_ = marked;
    setProperty("symbol", marked ? "largecircle.fill.circle" : "circle");
    mark_->setPixmap(SymbolPixmap(marked ? "largecircle.fill.circle" : "circle", 16,
                                  marked ? palette().color(QPalette::Highlight) : palette().color(QPalette::Mid)));
    QFont f = title_->font();
    f.setWeight(marked ? QFont::DemiBold : QFont::Normal);
    title_->setFont(f);
    // The selected trait, as assistive technology reads it.
    setAccessibleDescription(marked ? "selected" : "");
  }
  bool marked() const { return marked_; }
  QSize sizeHint() const override { return layout()->sizeHint(); }
  QSize minimumSizeHint() const override { return layout()->minimumSize(); }

 protected:
  // QAbstractButton leaves the painting to its subclass; the child labels draw themselves, which
  // leaves only the focus frame.
  void paintEvent(QPaintEvent*) override {
    if (!hasFocus()) return;
    QPainter p(this);
    QStyleOptionFocusRect o;
    o.initFrom(this);
    style()->drawPrimitive(QStyle::PE_FrameFocusRect, &o, &p, this);
  }

 private:
  QLabel* mark_;
  QLabel* title_;
  bool marked_ = false;
};

}  // namespace

// The binding keeps a reference to the flag, which must outlive it. Until the first write the
// fallback answers and is asked anew each time; reading stores nothing. Example: with no flag and
// a fallback of true, get gives true; after set(false) the flag holds false and the fallback no
// longer counts.
Binding<bool> OptionalFlag(std::optional<bool>& flag, std::function<bool()> fallback) {
  return {[&flag, fallback] { return flag.has_value() ? *flag : fallback(); }, [&flag](bool v) { flag = v; }};
}

QLabel* MarkdownLabel(const std::string& markdown, QWidget* parent) {
  auto* l = new QLabel(parent);
  l->setTextFormat(Qt::MarkdownText);
  l->setText(QString::fromStdString(markdown));
  l->setWordWrap(true);
  l->setTextInteractionFlags(Qt::TextSelectableByMouse);
  return l;
}

QString EscapedRichText(const std::string& data) { return QString::fromStdString(data).toHtmlEscaped(); }

LabeledRow::LabeledRow(const std::string& title, std::optional<std::string> detail, QWidget* trailing, QWidget* parent)
    : QWidget(parent), trailing_(trailing) {
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(12, 8, 12, 8);
  row->setSpacing(12);
  auto* text = new QVBoxLayout();
  text->setSpacing(2);
  title_ = Wrapping(title, this);
  title_->setObjectName("rowTitle");
  text->addWidget(title_);
  // An absent detail makes no label; an empty one still makes a label and takes its spacing,
  // unlike in ChoiceRow.
  if (detail) {
    detail_ = Wrapping(*detail, this);
    detail_->setObjectName("rowDetail");
    Secondary(detail_);
    text->addWidget(detail_);
  }
  row->addLayout(text, 1);
  if (trailing_ != nullptr) {
    trailing_->setParent(this);
    row->addWidget(trailing_, 0, Qt::AlignVCenter);
  }
}

FormSection::FormSection(const std::string& header, QWidget* parent) : QWidget(parent) {
  column_ = new QVBoxLayout(this);
  column_->setContentsMargins(0, 0, 0, 0);
  column_->setSpacing(6);
  if (!header.empty()) {
    header_ = PlainLabel(header, this);
    header_->setObjectName("sectionHeader");
    header_->setWordWrap(true);
    QFont f = header_->font();
    f.setWeight(QFont::DemiBold);
    header_->setFont(f);
    column_->addWidget(header_);
  }
  card_ = new QFrame(this);
  card_->setObjectName("card");
  card_->setFrameShape(QFrame::StyledPanel);
  card_->setAutoFillBackground(true);
  card_->setBackgroundRole(QPalette::Base);
  rows_ = new QVBoxLayout(card_);
  rows_->setContentsMargins(0, 2, 0, 2);
  rows_->setSpacing(0);
  column_->addWidget(card_);
}

// Rows must come in through here: FollowRows counts on a line before each row but the first. The
// filter tells it when the row is shown or hidden later.
QWidget* FormSection::AddRow(QWidget* row) {
  if (rows_->count() > 0) rows_->addWidget(Line(card_));
  row->setParent(card_);
  rows_->addWidget(row);
  row->installEventFilter(this);
  FollowRows();
  return row;
}

bool FormSection::eventFilter(QObject* watched, QEvent* event) {
  // These two events come when the row itself is shown or hidden, even while the card is not on
  // screen.
  if (event->type() == QEvent::ShowToParent || event->type() == QEvent::HideToParent) FollowRows();
  return QWidget::eventFilter(watched, event);
}

// A line is shown when the row under it is shown and so is some row above. With A and C shown and
// B hidden between them, B's line is hidden and C's stays, so one line parts A from C; with A
// hidden too, C has no line and the card does not start with one.
void FormSection::FollowRows() {
  // The card holds row, line, row, line, row…
  bool shown_before = false;
  for (int i = 0; i < rows_->count(); i += 2) {
    QWidget* row = rows_->itemAt(i)->widget();
    // isHidden() tells the row's own state; isVisible() would be false for every row until the
    // whole window is shown.
    const bool shown = row != nullptr && !row->isHidden();
    if (i > 0) {
      if (QWidget* line = rows_->itemAt(i - 1)->widget()) line->setVisible(shown && shown_before);
    }
    shown_before = shown_before || shown;
  }
}

// The footer must be a new, non-null widget, as the one held is deleted. deleteLater leaves that
// to the event loop, so the call may come from a signal of the old footer.
void FormSection::SetFooter(QWidget* footer) {
  if (footer_ != nullptr) footer_->deleteLater();
  footer_ = footer;
  footer_->setParent(this);
  column_->addWidget(footer_);
}

FormPane::FormPane(QWidget* parent) : QWidget(parent) {
  outer_ = new QVBoxLayout(this);
  outer_->setContentsMargins(0, 0, 0, 0);
  outer_->setSpacing(0);
  scroll_ = new QScrollArea(this);
  scroll_->setObjectName("formScroll");
  scroll_->setFrameShape(QFrame::NoFrame);
  scroll_->setWidgetResizable(true);
  scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  column_ = new QWidget();
  column_->setObjectName("formColumn");
  sections_ = new QVBoxLayout(column_);
  sections_->setContentsMargins(20, 20, 20, 20);
  sections_->setSpacing(18);
  sections_->addStretch(1);
  scroll_->setWidget(column_);
  outer_->addWidget(scroll_, 1);
  QSizePolicy p(QSizePolicy::Preferred, QSizePolicy::Preferred);
  p.setHeightForWidth(true);
  setSizePolicy(p);
}

FormSection* FormPane::AddSection(FormSection* section) {
  AddWidget(section);
  return section;
}

QWidget* FormPane::AddWidget(QWidget* w) {
  w->setParent(column_);
  // Goes in just before the stretch, which has to stay last to keep the sections together at the
  // top. With two sections the layout holds three items, and the third section lands at index 2.
  sections_->insertWidget(sections_->count() - 1, w);
  return w;
}

void FormPane::SetBar(QWidget* bar) {
  // bar_ is the frame built here around the widget passed in, so deleting it takes the former bar
  // and its line along. It lies outside the scroll area and stays in view while the sections
  // scroll.
  if (bar_ != nullptr) bar_->deleteLater();
  bar_ = new QWidget(this);
  bar_->setObjectName("formBar");
  auto* col = new QVBoxLayout(bar_);
  col->setContentsMargins(0, 0, 0, 0);
  col->setSpacing(0);
  col->addWidget(Line(bar_));
  auto* inner = new QWidget(bar_);
  auto* row = new QHBoxLayout(inner);
  row->setContentsMargins(20, 10, 20, 10);
  bar->setParent(inner);
  row->addWidget(bar);
  col->addWidget(inner);
  outer_->addWidget(bar_);
}

// The height at which nothing needs to scroll: that of the whole column, not of the scroll area,
// plus the bar. A column of 600 with a bar of 50 gives 650. A part whose height does not depend on
// its width is asked for its size hint instead.
int FormPane::heightForWidth(int w) const {
  const int column = column_->hasHeightForWidth() ? column_->heightForWidth(w) : column_->sizeHint().height();
  int bar = 0;
  if (bar_ != nullptr) bar = bar_->hasHeightForWidth() ? bar_->heightForWidth(w) : bar_->sizeHint().height();
  return column + bar;
}

QSize FormPane::sizeHint() const {
  const int w = std::max(column_->sizeHint().width(), bar_ != nullptr ? bar_->sizeHint().width() : 0);
  return {w, heightForWidth(w)};
}

Disclosure::Disclosure(const std::string& title, QWidget* content, Binding<bool> binding, QWidget* parent)
    : QWidget(parent), content_(content), binding_(std::move(binding)) {
  auto* col = new QVBoxLayout(this);
  col->setContentsMargins(6, 4, 12, 8);
  col->setSpacing(4);
  button_ = new QToolButton(this);
  button_->setObjectName("disclosure");
  button_->setText(QString::fromStdString(title));
  button_->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
  button_->setAutoRaise(true);
  button_->setCheckable(false);
  col->addWidget(button_, 0, Qt::AlignLeft);
  // The content lines up with the title, past the arrow.
  auto* indent = new QHBoxLayout();
  indent->setContentsMargins(22, 0, 0, 0);
  content_->setParent(this);
  indent->addWidget(content_);
  col->addLayout(indent);
  QObject::connect(button_, &QToolButton::clicked, this, [this] {
    // Refresh reads the binding again instead of assuming the write took, so the arrow shows what
    // is really held.
    binding_.set(!binding_.get());
    Refresh();
  });
  Refresh();
}

void Disclosure::Refresh() {
  open_ = binding_.get();
  button_->setArrowType(open_ ? Qt::DownArrow : Qt::RightArrow);
  button_->setAccessibleDescription(open_ ? "expanded" : "collapsed");
  content_->setVisible(open_);
}

ChoiceList::ChoiceList(std::vector<Choice> choices, Binding<std::string> selection, QWidget* parent)
    : QWidget(parent), choices_(std::move(choices)), selection_(std::move(selection)) {
  auto* col = new QVBoxLayout(this);
  col->setContentsMargins(0, 0, 0, 0);
  col->setSpacing(8);
  for (size_t i = 0; i < choices_.size(); i++) {
    auto* row = new ChoiceRow(choices_[i].title, choices_[i].detail, this);
    row->setObjectName(QString::fromStdString("choice-" + choices_[i].value));
    QObject::connect(row, &QAbstractButton::clicked, this, [this, i] {
      // The write alone: whatever the binding then holds is what the rows show.
      selection_.set(choices_[i].value);
      Refresh();
    });
    col->addWidget(row);
    rows_.push_back(row);
  }
  Refresh();
}

// A value that matches no choice leaves all rows unmarked, and two choices with the same value
// would both be marked, so values should differ. The cast holds because the constructor puts
// nothing but ChoiceRows in rows_.
void ChoiceList::Refresh() {
  const std::string now = selection_.get();
  for (size_t i = 0; i < rows_.size(); i++) static_cast<ChoiceRow*>(rows_[i])->SetMarked(choices_[i].value == now);
}

// Answers from what the rows show, not from the binding, so it can lag behind until Refresh.
std::optional<std::string> ChoiceList::Marked() const {
  for (size_t i = 0; i < rows_.size(); i++) {
    if (static_cast<ChoiceRow*>(rows_[i])->marked()) return choices_[i].value;
  }
  return std::nullopt;
}

SecretField::SecretField(const std::string& placeholder, QWidget* parent) : QLineEdit(parent) {
  setEchoMode(QLineEdit::Password);
  setPlaceholderText(QString::fromStdString(placeholder));
  setContextMenuPolicy(Qt::NoContextMenu);
}

// Empties the field and hands its text over as UTF-8; the returned string is the caller's to wipe.
std::string SecretField::Take() {
  QString t = text();
  // In Password mode clear() keeps no undo of the text.
  setEchoMode(QLineEdit::Password);
  clear();
  QByteArray utf8 = t.toUtf8();
  std::string out(utf8.constData(), static_cast<size_t>(utf8.size()));
  // The copies made on the way out go before the text leaves.
  crypto::Wipe(std::span(reinterpret_cast<uint8_t*>(utf8.data()), static_cast<size_t>(utf8.size())));
  // This has to follow clear(): a QString shares its buffer until one side changes, and data() on
  // a buffer still shared copies it first, so only the copy would be wiped. The size is in bytes:
  // 12 UTF-16 units make 24.
  crypto::Wipe(std::span(reinterpret_cast<uint8_t*>(t.data()), static_cast<size_t>(t.size()) * sizeof(QChar)));
  return out;
}

}  // namespace vn::app
