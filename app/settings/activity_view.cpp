/*
 * Shows the activity log as a filterable list of runs and their entries, headed by the lines of
 * the current session. Entries arrive through Land(), from a load keyed by rule and sync
 * generation or from the Reload button, and stay in entries_. Redraw() then filters and groups
 * them, hands the groups to a two-level item model, and picks the page to show: error banner, list
 * or placeholder. Search text and the links checkbox work on the loaded entries alone, while
 * choosing a rule also starts a load. The delegate paints the rows and asks the view for their
 * times at that moment, so relative times move on without new rows.
 */
#include "settings/activity_view.h"

#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QFrame>
#include <QHBoxLayout>
#include <QHelpEvent>
#include <QKeyEvent>
#include <QMenu>
#include <QPainter>
#include <QScrollBar>
#include <QStackedLayout>
#include <QTextLayout>
#include <QToolTip>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>

#include "brand/icons.h"
#include "coreclient/records.h"
#include "model/passwords_model.h"
#include "runtime/main_executor.h"
#include "settings/form.h"

namespace vn::app {

namespace {

QString Q(const std::string& s) { return QString::fromStdString(s); }

// Has no default label, so a compiler that checks enum switches can point out a newly added tint.
// kSecondary leaves the switch and shares the final return, which also covers a value outside the
// enum.
QColor TintColour(ActivityTint tint) {
  switch (tint) {
    case ActivityTint::kGreen:
      return brand::Green();
    case ActivityTint::kBlue:
      return brand::Blue();
    case ActivityTint::kRed:
      return brand::Red();
    case ActivityTint::kPurple:
      return brand::Purple();
    case ActivityTint::kOrange:
      return brand::Orange();
    case ActivityTint::kAccent:
      return brand::Accent();
    case ActivityTint::kSecondary:
      break;
  }
  return brand::Secondary();
}

// Data on the lines it holds: a line break of the data breaks the line; nothing is markup.
QString Drawable(const std::string& s) {
  QString q = Q(s);
  // QTextLayout breaks a line at the Unicode line separator, not at '\n'. One character replaces
  // one character, so the text keeps its length and format ranges counted on the result stay
  // right.
  q.replace(QChar('\n'), QChar::LineSeparator);
  return q;
}

// Lays `text` out in `width` from (x, y), at most `max_lines` lines (0: any; the last shown line
// is elided when more would follow); draws it when `painter` is given. Returns its height.
int Paragraph(QPainter* painter, const QString& text, const QFont& font, const QColor& colour, int x, int y, int width,
              int max_lines = 0, const QList<QTextLayout::FormatRange>& formats = {}) {
  // Callers subtract icons and gaps from the width and may arrive at zero or less, as the error
  // note can with a text column of 20. One pixel still lets the layout go forward.
  width = std::max(width, 1);
  QTextLayout layout(text, font);
  layout.setFormats(formats);
  QTextOption option;
  option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
  layout.setTextOption(option);
  const QFontMetricsF metrics(font);
  layout.beginLayout();
  double height = 0;
  int lines = 0;
  int elide_from = -1;
  for (;;) {
    QTextLine line = layout.createLine();
    if (!line.isValid()) break;
    if (max_lines > 0 && lines == max_lines) {
      elide_from = line.textStart();
      break;
    }
    // The width comes first: it decides which characters the line takes, and the line's height is
    // known only after that. The position uses the height summed so far, before this line is
    // added.
    line.setLineWidth(width);
    line.setPosition(QPointF(0, height));
    height += line.height();
    ++lines;
  }
  layout.endLayout();
  if (painter != nullptr) {
    painter->save();
    painter->setPen(colour);
    if (elide_from < 0) {
      layout.draw(painter, QPointF(x, y));
    } else {
      // Every line but the last as laid out; the last from its start to the end, elided.
      for (int i = 0; i + 1 < layout.lineCount(); ++i) layout.lineAt(i).draw(painter, QPointF(x, y));
      const QTextLine last = layout.lineAt(layout.lineCount() - 1);
      painter->setFont(font);
      const QString rest = text.mid(last.textStart());
      painter->drawText(QPointF(x, y + last.y() + metrics.ascent()), metrics.elidedText(rest, Qt::ElideRight, width));
    }
    painter->restore();
  }
  // Rounded up, so that a following paragraph placed at y plus this height cannot overlap the last
  // line: 31.2 gives 32. The result is the same with and without a painter, which Arrange()
  // depends on.
  return static_cast<int>(std::ceil(height));
}

// The most characters of a rule's name the rule menu makes room for.
constexpr int kMenuWidestName = 14;

QFont Callout(const QFont& f) { return brand::Styled(f, brand::TextStyle::kCallout); }
QFont Caption(const QFont& f) { return brand::Styled(f, brand::TextStyle::kCaption); }

}  // namespace

// ---- model -------------------------------------------------------------------------------------

ActivityListModel::ActivityListModel(ActivityTimes times, QObject* parent)
    : QAbstractItemModel(parent), times_(std::move(times)) {}

// Equal groups leave the model untouched, so selection, expansion and scroll position survive a
// redraw that brings nothing new. Otherwise the reset makes earlier indexes and pointers from
// Row() invalid. The caller needs the result: after true it must expand the tree again.
bool ActivityListModel::SetGroups(std::vector<ActivityListGroup> groups) {
  if (groups == groups_) return false;
  beginResetModel();
  groups_ = std::move(groups);
  ++resets_;
  endResetModel();
  return true;
}

const ActivityListRow* ActivityListModel::Row(const QModelIndex& index) const {
  if (!index.isValid()) return nullptr;
  const quintptr group = index.internalId();
  // The internal id tells the level: 0 is a group's header, and n above 0 is a row in group n - 1.
  // Row 1 with id 3 is therefore groups_[2].rows[1]. index(), parent() and rowCount() must keep to
  // the same scheme.
  if (group == 0) {
    if (index.row() < 0 || static_cast<size_t>(index.row()) >= groups_.size()) return nullptr;
    return &groups_[static_cast<size_t>(index.row())].header;
  }
  if (group - 1 >= groups_.size()) return nullptr;
  const std::vector<ActivityListRow>& rows = groups_[group - 1].rows;
  if (index.row() < 0 || static_cast<size_t>(index.row()) >= rows.size()) return nullptr;
  return &rows[static_cast<size_t>(index.row())];
}

// Builds the plain text of a row for the clipboard, and data() uses it for the display and
// accessible texts too. A run header becomes one line; an entry gets a line each for its wording,
// direction, note and time. The time is asked for at the call, so the text of the same row can
// differ later.
std::string ActivityListModel::CopyText(const QModelIndex& index) const {
  const ActivityListRow* r = Row(index);
  if (r == nullptr) return {};
  const std::string when = times_.shown ? times_.shown(*r) : std::string();
  std::string out;
  auto line = [&out](const std::string& s) {
    // Empty parts add neither text nor a line break, so an entry without direction and note copies
    // as two lines, its wording and its time.
    if (s.empty()) return;
    if (!out.empty()) out += "\n";
    out += s;
  };
  switch (r->kind) {
    case ActivityListRow::Kind::kSessionHeader:
      line(r->title);
      break;
    case ActivityListRow::Kind::kRunHeader:
      line(r->title + " " + activity_text::kDot + " " + r->summary + " " + activity_text::kDot + " " + when);
      break;
    case ActivityListRow::Kind::kEntry:
      line(r->verb + " " + r->text);
      line(r->direction.value_or(""));
      line(r->note.text);
      line(when);
      break;
    case ActivityListRow::Kind::kSession:
      line(r->text);
      line(when);
      break;
  }
  return out;
}

QModelIndex ActivityListModel::index(int row, int column, const QModelIndex& parent) const {
  if (row < 0 || column != 0) return {};
  if (!parent.isValid()) {
    if (static_cast<size_t>(row) >= groups_.size()) return {};
    return createIndex(row, 0, quintptr(0));
  }
  // A parent with a nonzero id is itself an entry or session row, and those have no children. This
  // keeps the tree at two levels.
  if (parent.internalId() != 0) return {};
  const auto group = static_cast<size_t>(parent.row());
  if (group >= groups_.size() || static_cast<size_t>(row) >= groups_[group].rows.size()) return {};
  // The group is stored plus one because 0 already marks a header: rows of the first group carry
  // 1.
  return createIndex(row, 0, quintptr(group + 1));
}

QModelIndex ActivityListModel::parent(const QModelIndex& child) const {
  if (!child.isValid() || child.internalId() == 0) return {};
  // Undoes the encoding of index(): a child with id 3 belongs to the header at row 2, which itself
  // carries id 0 as a top-level index.
  return createIndex(static_cast<int>(child.internalId() - 1), 0, quintptr(0));
}

int ActivityListModel::rowCount(const QModelIndex& parent) const {
  if (!parent.isValid()) return static_cast<int>(groups_.size());
  if (parent.internalId() != 0 || static_cast<size_t>(parent.row()) >= groups_.size()) return 0;
  return static_cast<int>(groups_[static_cast<size_t>(parent.row())].rows.size());
}

int ActivityListModel::columnCount(const QModelIndex&) const { return 1; }

QVariant ActivityListModel::data(const QModelIndex& index, int role) const {
  const ActivityListRow* r = Row(index);
  if (r == nullptr) return {};
  switch (role) {
    case Qt::DisplayRole:
      return Q(CopyText(index));
    case Qt::AccessibleTextRole: {
      std::string name = r->icon_name.empty() ? std::string() : r->icon_name + ", ";
      std::string text = CopyText(index);
      // Line breaks become blanks so that the row reads as one sentence. The icon's name goes in
      // front, since the picture says nothing to a screen reader.
      std::replace(text.begin(), text.end(), '\n', ' ');
      return Q(name + text);
    }
    case Qt::ToolTipRole:
      return times_.tip ? Q(times_.tip(*r)) : QVariant();
    default:
      return {};
  }
}

Qt::ItemFlags ActivityListModel::flags(const QModelIndex& index) const {
  if (!index.isValid()) return Qt::NoItemFlags;
  return Qt::ItemIsEnabled | Qt::ItemIsSelectable;
}

// ---- delegate ----------------------------------------------------------------------------------

ActivityRowDelegate::ActivityRowDelegate(const ActivityListModel& model, QAbstractItemView& view)
    : QStyledItemDelegate(&view), model_(model), view_(view) {}

// Draws a symbol once per name and colour and keeps it. The colour is part of the key, so when the
// theme changes an ink the symbol is drawn anew instead of coming back in the old one. The pixmap
// holds as many pixels as the screen needs: at a ratio of 2, twice the icon's width.
const QPixmap& ActivityRowDelegate::Icon(const std::string& symbol, const QColor& ink) const {
  const QString key = Q(symbol) + "|" + ink.name(QColor::HexArgb);
  auto it = icons_.find(key);
  if (it == icons_.end()) {
    const qreal dpr = view_.devicePixelRatioF();
    QPixmap px = SymbolPixmap(symbol, static_cast<int>(std::ceil(kIconWidth * dpr)), ink);
    px.setDevicePixelRatio(dpr);
    it = icons_.insert(key, px);
  }
  return *it;
}

// The one place that lays out a row. paint() passes a painter, while sizeHint() and helpEvent()
// pass none and use the height or the rectangles. A change to spacing or fonts made here therefore
// reaches measuring, painting and tooltips together; a drawing step that moves y only when a
// painter is present would let them drift apart.
ActivityRowDelegate::Parts ActivityRowDelegate::Arrange(const ActivityListRow& row, const QRect& rect,
                                                        const QFont& font, QPainter* painter) const {
  Parts parts;
  const int left = rect.left() + kInset;
  const int width = std::max(rect.width() - 2 * kInset, 40);
  const std::string when = model_.times().shown ? model_.times().shown(row) : std::string();
  using Kind = ActivityListRow::Kind;
  if (row.kind == Kind::kSessionHeader || row.kind == Kind::kRunHeader) {
    // A header: callout, secondary, at most two lines; a run's rule name in semibold.
    const QFont callout = Callout(font);
    QString text;
    QList<QTextLayout::FormatRange> formats;
    if (row.kind == Kind::kSessionHeader) {
      text = Drawable(row.title);
    } else {
      const QString name = Drawable(row.title);
      const QString dot = QString(" ") + QString::fromUtf8(activity_text::kDot) + " ";
      text = name + dot + Drawable(row.summary) + dot + Q(when);
      QTextCharFormat bold;
      bold.setFontWeight(QFont::DemiBold);
      formats.append({0, static_cast<int>(name.size()), bold});
      QTextCharFormat digits;
      digits.setFont(brand::MonospacedDigits(callout), QTextCharFormat::FontPropertiesAll);
      // The time is the tail of the text, so its range starts at the total length less its own: 30
      // characters ending in a time of 8 give 22. Searching for the time instead could hit the
      // same characters in a rule's name.
      const int at = static_cast<int>(text.size() - Q(when).size());
      formats.append({at, static_cast<int>(Q(when).size()), digits});
    }
    const int top = rect.top() + 8;
    const int h = Paragraph(painter, text, callout, brand::Secondary(), left, top, width, 2, formats);
    // The 8 above the text is the offset already in `top`, and 4 goes below. Icon and time
    // rectangles stay empty for headers, which is why helpEvent() tests a run header by its kind.
    parts.height = 8 + h + 4;
    return parts;
  }

  const bool entry = row.kind == Kind::kEntry;
  const int pad = entry ? 3 : 2;
  const int top = rect.top() + pad;
  const QFont time_font = brand::MonospacedDigits(Callout(font));
  const QFontMetrics time_metrics(time_font);
  const int time_width = time_metrics.horizontalAdvance(Q(when));
  parts.icon = QRect(left, top, kIconWidth, kIconWidth);
  parts.time = QRect(left + width - time_width, top, time_width, time_metrics.height());
  const int text_left = left + kIconWidth + 10;
  // The text column ends 8 pixels before the time, whose width depends on its wording: a time
  // starting at 300 and text starting at 40 leave 252. The floor of 20 keeps a very narrow row
  // laid out, though text and time may then overlap.
  const int text_width = std::max(parts.time.left() - 8 - text_left, 20);

  int y = top;
  if (entry) {
    const QString verb = Drawable(row.verb);
    QTextCharFormat medium;
    medium.setFontWeight(QFont::Medium);
    const QString first = verb + " " + Drawable(row.text);
    y += Paragraph(painter, first, font, view_.palette().color(QPalette::Text), text_left, y, text_width, 0,
                   {{0, static_cast<int>(verb.size()), medium}});
    if (row.direction) {
      y += 3;
      y += Paragraph(painter, Drawable(*row.direction), Callout(font), brand::Secondary(), text_left, y, text_width);
    }
    if (row.note.kind == ActivityNote::Kind::kError) {
      y += 3;
      const QFont callout = Callout(font);
      // The error mark is a square as high as one callout line, so it matches the first line of
      // the message. The message moves right by the mark and a gap of 4, and its width shrinks by
      // the same amount to stay inside the column.
      const int mark = QFontMetrics(callout).height();
      if (painter != nullptr)
        painter->drawPixmap(QRect(text_left, y, mark, mark), Icon(activity_text::kErrorSymbol, brand::Red()));
      y += Paragraph(painter, Drawable(row.note.text), callout, brand::Red(), text_left + mark + 4, y,
                     text_width - mark - 4);
    } else if (row.note.kind == ActivityNote::Kind::kReason) {
      y += 3;
      y += Paragraph(painter, Drawable(row.note.text), Caption(font), brand::Secondary(), text_left, y, text_width);
    }
  } else {
    y += Paragraph(painter, Drawable(row.text), font, view_.palette().color(QPalette::Text), text_left, y, text_width);
  }
  if (painter != nullptr) {
    painter->drawPixmap(parts.icon, Icon(row.symbol, TintColour(row.tint)));
    painter->save();
    painter->setFont(time_font);
    painter->setPen(brand::Secondary());
    painter->drawText(parts.time, Qt::AlignRight | Qt::AlignTop, Q(when));
    painter->restore();
  }
  parts.height = std::max(y - top, std::max(kIconWidth, time_metrics.height())) + 2 * pad;
  return parts;
}

// Does not call the base class, which would draw the display text over this layout. The selection
// background is therefore filled here, before the row's own parts.
void ActivityRowDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const {
  const ActivityListRow* row = model_.Row(index);
  if (row == nullptr) return;
  if (option.state & QStyle::State_Selected) painter->fillRect(option.rect, brand::Quaternary());
  painter->save();
  painter->setRenderHint(QPainter::Antialiasing);
  painter->setRenderHint(QPainter::SmoothPixmapTransform);
  Arrange(*row, option.rect, option.font, painter);
  painter->restore();
}

QSize ActivityRowDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const {
  const ActivityListRow* row = model_.Row(index);
  if (row == nullptr) return {};
  // The width comes from the viewport, because the option's rectangle need not be set when a size
  // is asked for. It matches the painted width because the list has one column and no indentation;
  // with an indentation, rows would wrap more when painted than when measured.
  const int width = view_.viewport()->width();
  return QSize(width, Arrange(*row, QRect(0, 0, width, 0), option.font).height);
}

bool ActivityRowDelegate::helpEvent(QHelpEvent* event, QAbstractItemView* view, const QStyleOptionViewItem& option,
                                    const QModelIndex& index) {
  // Lays the row out again without painting to learn where its time and icon are. A run header
  // shows its time tip anywhere on the row, an entry over its time or its icon. Returning true
  // even without a tip keeps the view from treating the event as unhandled.
  const ActivityListRow* row = model_.Row(index);
  if (row == nullptr || event->type() != QEvent::ToolTip)
    return QStyledItemDelegate::helpEvent(event, view, option, index);
  const Parts parts = Arrange(*row, option.rect, option.font);
  std::string tip;
  if (row->kind == ActivityListRow::Kind::kRunHeader || parts.time.contains(event->pos())) {
    if (model_.times().tip) tip = model_.times().tip(*row);
  } else if (parts.icon.contains(event->pos())) {
    tip = row->icon_tip;
  }
  if (tip.empty()) {
    QToolTip::hideText();
    event->ignore();
    return true;
  }
  QToolTip::showText(event->globalPos(), Q(tip), view);
  return true;
}

// ---- list --------------------------------------------------------------------------------------

ActivityList::ActivityList(QWidget* parent) : QTreeView(parent) {
  setObjectName("activityList");
  setHeaderHidden(true);
  setRootIsDecorated(false);
  setIndentation(0);
  // Takes folding away from the user. Groups still start collapsed after each model reset, so
  // ActivityView::Redraw() must call expandAll() whenever SetGroups() returns true.
  setItemsExpandable(false);
  setUniformRowHeights(false);
  setAlternatingRowColors(false);
  setSelectionMode(QAbstractItemView::SingleSelection);
  // By row: the view then measures only the rows it shows (and the last page), not all of them.
  setVerticalScrollMode(QAbstractItemView::ScrollPerItem);
  setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  setFrameShape(QFrame::NoFrame);
  setAccessibleName("Activity");
}

// Returns false and leaves the clipboard as it was when no row is current or another kind of model
// is set.
bool ActivityList::CopyCurrent() {
  auto* m = dynamic_cast<ActivityListModel*>(model());
  if (m == nullptr || !currentIndex().isValid()) return false;
  QApplication::clipboard()->setText(Q(m->CopyText(currentIndex())));
  return true;
}

void ActivityList::keyPressEvent(QKeyEvent* event) {
  if (event->matches(QKeySequence::Copy)) {
    CopyCurrent();
    // Accepted even if nothing was copied, so the shortcut does not travel on to a parent widget.
    event->accept();
    return;
  }
  QTreeView::keyPressEvent(event);
}

void ActivityList::contextMenuEvent(QContextMenuEvent* event) {
  const QModelIndex at = indexAt(event->pos());
  if (!at.isValid()) return;
  setCurrentIndex(at);
  QMenu menu(this);
  QAction* copy = menu.addAction("Copy");
  // The menu runs its own event loop, and a load may land and reset the model while it is open.
  // CopyCurrent() reads the current index afresh, so after such a reset it copies nothing, whereas
  // `at` would be stale.
  if (menu.exec(event->globalPos()) == copy) CopyCurrent();
}

void ActivityList::resizeEvent(QResizeEvent* event) {
  QTreeView::resizeEvent(event);
  // Rows wrap to the width: measure them again.
  scheduleDelayedItemsLayout();
}

// ---- pane --------------------------------------------------------------------------------------

namespace {

// The filter bar: one row where it fits, else the menu and the search over the checkbox, the
// count and Reload, so that the count and Reload stay in sight in a narrow window. Its minimum
// width is that of the two rows.
class ActivityFilterBar final : public QWidget {
 public:
  explicit ActivityFilterBar(QWidget* parent) : QWidget(parent) {
    setObjectName("activityFilters");
    column_ = new QVBoxLayout(this);
    column_->setContentsMargins(20, 10, 20, 10);
    column_->setSpacing(8);
    // Keeps the layout from putting size limits on the bar. minimumSizeHint() reports the width of
    // the two-row form instead, so the bar can become narrow enough to switch to it.
    column_->setSizeConstraint(QLayout::SetNoConstraint);
  }
  // `first`: the menu and the search (which stretches); `second`: the checkbox, the count, Reload.
  void Place(std::vector<QWidget*> first, std::vector<QWidget*> second) {
    // Call it once, with the finished widgets. Arrange() returns early when the form is unchanged,
    // so new lists given to a bar already in one row would not be laid out.
    first_ = std::move(first);
    second_ = std::move(second);
    Arrange(true);
  }
  QSize minimumSizeHint() const override {
    // The 40 is the left and right margin of 20 each. With a first row of 212 and a second of 300
    // plus one gap of 12, the minimum is 40 + 312 = 352.
    const int two_rows = 40 + std::max(RowWidth(first_, true), RowWidth(second_, false) + kSpacing);
    return QSize(two_rows, column_->minimumSize().height());
  }
  QSize sizeHint() const override { return QSize(OneRowWidth(), column_->sizeHint().height()); }

 protected:
  void resizeEvent(QResizeEvent* event) override {
    QWidget::resizeEvent(event);
    Arrange(width() >= OneRowWidth());
  }
  // A child's size hint changed (the count's text): one row may no longer fit, or fit again.
  bool event(QEvent* event) override {
    if (event->type() == QEvent::LayoutRequest && built_) Arrange(width() >= OneRowWidth());
    return QWidget::event(event);
  }

 private:
  static constexpr int kSpacing = 12;
  // The row's width with every widget at its size hint, the last one at its minimum when it
  // stretches (the search field).
  static int RowWidth(const std::vector<QWidget*>& ws, bool last_stretches) {
    int w = kSpacing * (static_cast<int>(ws.size()) - 1);
    for (QWidget* x : ws) {
      const bool stretches = last_stretches && x == ws.back();
      w += stretches ? x->minimumWidth() : std::max(x->minimumWidth(), x->sizeHint().width());
    }
    return w;
  }
  // Both rows side by side, with a gap between them and one more for the flexible space: rows of
  // 212 and 300 need 40 + 212 + 12 + 300 + 12 = 576. The 40 repeats the side margins set in the
  // constructor, so change them together.
  int OneRowWidth() const { return 40 + RowWidth(first_, true) + kSpacing + RowWidth(second_, false) + kSpacing; }
  void Arrange(bool one_row) {
    // Ends the loop that would otherwise arise: rebuilding the rows posts another layout request,
    // which comes back here through event() and finds the form unchanged. built_ lets the first
    // call through although one_row_ already starts as true.
    if (built_ && one_row == one_row_) return;
    built_ = true;
    one_row_ = one_row;
    // The rows are made anew; the widgets stay where they are in the tree.
    while (QLayoutItem* item = column_->takeAt(0)) delete item;
    auto* top = new QHBoxLayout();
    top->setSpacing(kSpacing);
    for (QWidget* w : first_) top->addWidget(w, w == first_.back() ? 1 : 0);
    // In one row `bottom` is the same layout as `top`, so the second list simply continues after
    // the search field. The later comparison keeps that layout from being added twice.
    QHBoxLayout* bottom = top;
    if (!one_row) {
      bottom = new QHBoxLayout();
      bottom->setSpacing(kSpacing);
    }
    for (size_t i = 0; i < second_.size(); ++i) {
      // The checkbox first; a flexible space; the count and Reload at the far end.
      if (i == 1) bottom->addStretch(1);
      bottom->addWidget(second_[i]);
    }
    column_->addLayout(top);
    if (bottom != top) column_->addLayout(bottom);
    updateGeometry();
  }

  QVBoxLayout* column_;
  std::vector<QWidget*> first_, second_;
  bool one_row_ = true;
  bool built_ = false;
};

// Takes its arguments by value because the coroutine outlives the call that starts it. References
// could dangle once it suspends, and the shared pointer keeps the model alive until the answer is
// in.
Async<void> FetchActivity(std::shared_ptr<PasswordsModel> model, std::optional<std::string> rule,
                          std::function<void(Result<std::vector<ActivityEntry>>)> land) {
  Result<std::vector<ActivityEntry>> r = co_await model->ActivityLog(activity_text::kLoadLimit, std::move(rule));
  land(std::move(r));
}

// The keyed job's work: it hands the request to a task of its own, so that a job replaced by a
// newer key still lets its answer land.
Async<void> StartFetch(std::shared_ptr<PasswordsModel> model, std::optional<std::string> rule,
                       std::function<void(Result<std::vector<ActivityEntry>>)> land) {
  Spawn(*MainExecutor::Shared(), FetchActivity(std::move(model), std::move(rule), std::move(land)));
  co_return;
}

}  // namespace

// dates_ is built from model_, as the parameter has been moved from by then, so model_ must stay
// declared before dates_. The first Redraw() comes last in the body because it touches the count,
// the banner, the list and the placeholder.
ActivityView::ActivityView(std::shared_ptr<PasswordsModel> model, size_t session_limit, Options options,
                           QWidget* parent)
    : DetailPane(parent),
      model_(std::move(model)),
      session_limit_(session_limit),
      dates_(model_->clock(), model_->locale(), options.zone),
      job_(*MainExecutor::Shared()) {
  setObjectName("activityPane");
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  outer->setSpacing(0);

  auto* bar = new ActivityFilterBar(this);
  rules_ = new QComboBox(bar);
  rules_->setObjectName("ruleMenu");
  rules_->setAccessibleName(activity_text::kRuleMenu);
  rules_->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
  // Item 0 carries an empty id, meaning no rule filter, and item 1 is the separator. Rules start
  // at item 2, a position FillRuleMenu() relies on when it clears the old ones.
  rules_->addItem(activity_text::kAllRules, QString());
  rules_->insertSeparator(1);
  // `activated` fires for a choice by the user, not for setCurrentIndex(), so refilling the menu
  // starts no load. The redraw right after filters the entries already here, and Land() redraws
  // once the new ones arrive.
  QObject::connect(rules_, &QComboBox::activated, this, [this](int i) {
    rule_filter_ = rules_->itemData(i).toString().toStdString();
    StartKeyed();
    Redraw();
  });
  search_ = new QLineEdit(bar);
  search_->setObjectName("search");
  search_->setAccessibleName(activity_text::kSearch);
  search_->setPlaceholderText(activity_text::kSearch);
  search_->setMaximumWidth(220);
  search_->setMinimumWidth(100);
  search_->setClearButtonEnabled(true);
  QObject::connect(search_, &QLineEdit::textChanged, this, [this](const QString& text) {
    search_text_ = text.toStdString();
    Redraw();
  });
  links_ = new QCheckBox(activity_text::kShowLinks, bar);
  links_->setObjectName("showLinks");
  links_->setToolTip(activity_text::kShowLinksTip);
  QObject::connect(links_, &QCheckBox::toggled, this, [this](bool on) {
    show_links_ = on;
    Redraw();
  });
  count_ = PlainLabel("", bar);
  count_->setObjectName("count");
  brand::SetTextStyle(count_, brand::TextStyle::kCallout);
  Secondary(count_);
  // Room for the largest count a load brings, so the bar never moves when the count changes.
  count_->setMinimumWidth(count_->fontMetrics().horizontalAdvance(Q(CountText(8888))));
  count_->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  reload_ = new QToolButton(bar);
  reload_->setObjectName("reload");
  reload_->setAutoRaise(true);
  reload_->setIcon(QIcon(SymbolPixmap(activity_text::kReloadSymbol, 32, brand::Secondary())));
  reload_->setIconSize(QSize(16, 16));
  reload_->setToolTip(activity_text::kReload);
  reload_->setAccessibleName(activity_text::kReload);
  QObject::connect(reload_, &QToolButton::clicked, this, [this] { Reload(); });
  bar->Place({rules_, search_}, {links_, count_, reload_});
  outer->addWidget(bar);

  auto* divider = new QFrame(this);
  divider->setFrameShape(QFrame::HLine);
  divider->setFrameShadow(QFrame::Sunken);
  outer->addWidget(divider);

  auto* content = new QWidget(this);
  content_ = new QStackedLayout(content);
  banner_page_ = new QWidget(content);
  banner_page_->setObjectName("activityError");
  auto* b = new QVBoxLayout(banner_page_);
  b->setContentsMargins(20, 20, 20, 20);
  banner_ = ErrorBanner("", brand::Orange(), activity_text::kBannerSymbol, nullptr, banner_page_);
  b->addWidget(banner_);
  b->addStretch(1);
  list_ = new ActivityList(content);
  // The model gets functions rather than finished texts. A relative time stored in a row would
  // make the groups differ as the clock moves, and SetGroups() would then reset the list for
  // nothing.
  model_list_ = new ActivityListModel(ActivityTimes{[this](const ActivityListRow& r) { return ShownTime(r); },
                                                    [this](const ActivityListRow& r) { return TipTime(r); }},
                                      list_);
  list_->setModel(model_list_);
  list_->setItemDelegate(new ActivityRowDelegate(*model_list_, *list_));
  placeholder_ =
      new EmptyStateView(activity_text::kNoActivity, activity_text::kNoActivityDetail, std::nullopt, nullptr, content);
  placeholder_->setObjectName("activityEmpty");
  // Room for the logo and both texts wrapped at the pane's narrowest.
  placeholder_->setMinimumHeight(320);
  content_->addWidget(banner_page_);
  content_->addWidget(list_);
  content_->addWidget(placeholder_);
  outer->addWidget(content, 1);

  FillRuleMenu();
  StartKeyed();
  Redraw();
}

ActivityView::~ActivityView() = default;

QWidget* ActivityView::current() const { return content_->currentWidget(); }

void ActivityView::Update(const PaneInput&) {
  FillRuleMenu();
  StartKeyed();
  Redraw();
}

void ActivityView::StartKeyed() {
  // A new rule or a new sync generation makes a new key: rule "r1" at generation 7 gives "r1-7",
  // and no filter gives "-7".
  const std::string key = rule_filter_ + "-" + std::to_string(model_->sync_generation.get());
  std::optional<std::string> rule;
  if (!rule_filter_.empty()) rule = rule_filter_;
  job_.Run(key, StartFetch(model_, std::move(rule),
                           guard_.Bind([this](Result<std::vector<ActivityEntry>> r) { Land(std::move(r)); })));
}

// Goes around the keyed job, because the key has not changed when the user asks for the same data
// again. The guard ties the answer to this view, as in StartKeyed().
void ActivityView::Reload() {
  std::optional<std::string> rule;
  if (!rule_filter_.empty()) rule = rule_filter_;
  Spawn(*MainExecutor::Shared(),
        FetchActivity(model_, std::move(rule),
                      guard_.Bind([this](Result<std::vector<ActivityEntry>> r) { Land(std::move(r)); })));
}

// Both load paths end here. Success replaces the entries and clears an earlier error. A superseded
// load changes neither, so it raises no banner. loaded_ is set on failure too, and from then on
// the count is shown.
void ActivityView::Land(Result<std::vector<ActivityEntry>> result) {
  ++loads_;
  if (result) {
    entries_ = std::move(*result);
    error_.reset();
  } else if (!Is(result.error(), ErrSuperseded)) {
    // The entries already loaded stay for when a load works again.
    error_ = PasswordsModel::Friendly(result.error());
  }
  loaded_ = true;
  Redraw();
}

void ActivityView::FillRuleMenu() {
  std::vector<std::pair<std::string, std::string>> menu;
  if (const std::optional<StatusResult>& s = model_->status.get()) {
    for (const RuleStatus& r : s->rules) menu.emplace_back(r.rule.id, r.rule.name.empty() ? r.rule.id : r.rule.name);
  }
  // An unchanged menu is left alone, so the frequent calls from Update() do not rebuild the box
  // while the user may have it open.
  if (menu == menu_) return;
  menu_ = std::move(menu);
  rules_->blockSignals(true);
  while (rules_->count() > 2) rules_->removeItem(2);
  int chosen = 0;
  for (const auto& [id, label] : menu_) {
    rules_->addItem(Q(label), Q(id));
    if (id == rule_filter_ && chosen == 0) chosen = rules_->count() - 1;
  }
  rules_->setCurrentIndex(chosen);
  // As wide as its longest name, up to a point: a long name is elided rather than pushing the
  // count and Reload off a narrow window.
  int longest = static_cast<int>(QString(activity_text::kAllRules).size());
  for (const auto& entry : menu_) longest = std::max(longest, static_cast<int>(Q(entry.second).size()));
  // Counted in characters: a longest name of 9 makes room for 9, one of 30 for 14. The "all rules"
  // label sets the lower bound, up to the same limit.
  rules_->setMinimumContentsLength(std::min(longest, kMenuWidestName));
  rules_->blockSignals(false);
}

std::string ActivityView::ShownTime(const ActivityListRow& row) const {
  switch (row.kind) {
    case ActivityListRow::Kind::kSessionHeader:
      return {};
    case ActivityListRow::Kind::kEntry: {
      // Worked out on each call and not remembered, since the phrase can change from second to
      // second. An entry from a minute and a half ago gives 90.0, and one with a time ahead of the
      // clock gives a negative number.
      const double seconds = static_cast<double>(model_->clock().Now().unix_nanos - row.time.unix_nanos) / 1e9;
      return RelativeTimePhrase(seconds, model_->locale(), true).value_or("");
    }
    case ActivityListRow::Kind::kRunHeader:
      return Remembered(0, row.time, [this](Time t) { return RunWhen(t, dates_); });
    case ActivityListRow::Kind::kSession:
      return Remembered(1, row.time, [this](Time t) { return dates_.Skeleton(t, "jmmss"); });
  }
  return {};
}

// Formats a time through `write` on the first request and answers from the cache after that,
// because rows ask for their times whenever they are measured or painted. `kind` keeps the two
// formats apart: 0 for run headers, 1 for session lines.
template <class Fn>
std::string ActivityView::Remembered(int kind, Time t, Fn write) const {
  // Written anew once a minute, so "today" follows the clock.
  auto floor_div = [](int64_t a, int64_t b) { return a / b - (a % b < 0 ? 1 : 0); };
  // Rounds down below zero as well: -1 nanosecond belongs to minute -1, where plain division would
  // put it in minute 0 together with the first minute after the epoch.
  const int64_t minute = floor_div(model_->clock().Now().unix_nanos, 60'000'000'000);
  if (minute != when_minute_) {
    when_cache_.clear();
    when_minute_ = minute;
  }
  // A run's time shows minutes, a session line's seconds.
  const int64_t step = kind == 0 ? 60'000'000'000 : 1'000'000'000;
  // Times that read the same share one key. 61.5 seconds after the epoch is {0, 1} for a run and
  // {1, 61} for a session line, so another run at 75 seconds reuses the first one's text.
  const std::pair<int, int64_t> key{kind, floor_div(t.unix_nanos, step)};
  auto it = when_cache_.find(key);
  if (it == when_cache_.end()) it = when_cache_.emplace(key, write(t)).first;
  return it->second;
}

// An empty result means no tip, and helpEvent() then hides any tooltip still showing.
std::string ActivityView::TipTime(const ActivityListRow& row) const {
  if (row.kind == ActivityListRow::Kind::kSessionHeader || row.kind == ActivityListRow::Kind::kSession) return {};
  return dates_.CompleteDateTime(row.time);
}

// Turns the filtered data into rows that hold every text and icon the delegate draws except the
// time. SetGroups() compares these rows, so anything new that is drawn should be stored in them or
// its change will go unnoticed. The session group comes first and is left out when empty; runs
// keep the order they were given.
std::vector<ActivityListGroup> ActivityView::Groups(const std::vector<AppEvent>& session,
                                                    const std::vector<ActivityRun>& runs) const {
  using Kind = ActivityListRow::Kind;
  std::vector<ActivityListGroup> groups;
  groups.reserve(runs.size() + 1);
  const std::string& locale = model_->locale();
  if (!session.empty()) {
    ActivityListGroup g;
    g.header.kind = Kind::kSessionHeader;
    g.header.id = "session";
    g.header.title = activity_text::kThisSession;
    for (const AppEvent& e : session) {
      ActivityListRow r;
      r.kind = Kind::kSession;
      r.id = e.id;
      r.time = e.date;
      const SessionLook look = SessionLookFor(e.kind);
      r.symbol = look.symbol;
      r.tint = look.tint;
      r.text = e.text;
      g.rows.push_back(std::move(r));
    }
    groups.push_back(std::move(g));
  }
  // Read once, so every run in this pass is measured against the same moment.
  const Time now = model_->clock().Now();
  for (const ActivityRun& run : runs) {
    ActivityListGroup g;
    g.header.kind = Kind::kRunHeader;
    g.header.id = std::to_string(run.id);
    g.header.time = run.time(now);
    g.header.title = RunRuleName(run, model_->rule(run.rule));
    g.header.summary = RunSummary(run, locale);
    g.rows.reserve(run.items.size());
    for (const IndexedEntry& item : run.items) {
      ActivityListRow r;
      r.kind = Kind::kEntry;
      r.id = std::to_string(item.id);
      r.time = item.entry.time;
      const ActivityIcon icon = IconFor(item.entry, locale);
      r.symbol = icon.symbol;
      r.tint = icon.tint;
      r.icon_name = icon.accessible;
      r.icon_tip = icon.tip;
      r.verb = WordingFor(item.entry.action, locale).verb;
      r.text = ItemText(item.entry, item.repeats);
      r.direction = Direction(item.entry);
      r.note = NoteFor(item.entry, locale);
      g.rows.push_back(std::move(r));
    }
    groups.push_back(std::move(g));
  }
  return groups;
}

void ActivityView::Redraw() {
  const std::vector<IndexedEntry> visible =
      VisibleEntries(entries_, ActivityFilter{rule_filter_, search_text_, show_links_});
  const std::vector<AppEvent> session = SessionLines(model_->events.get(), rule_filter_, session_limit_);
  count_->setText(loaded_ ? Q(CountText(visible.size())) : QString());
  // An error takes precedence even when older entries are still held. The list keeps its last rows
  // behind the banner and is brought up to date by the next redraw without an error.
  if (error_) {
    banner_->messageLabel()->setText(Q(*error_));
    content_->setCurrentWidget(banner_page_);
    return;
  }
  // Before the first load ends the list is shown, even if empty, so that the "no activity" text
  // does not flash up while nothing is known yet.
  if (!loaded_ || !visible.empty() || !session.empty()) {
    // Read before SetGroups(), because a reset collapses the tree and loses the position. It is
    // put back after expandAll(), as the scroll bar would cut the value down while the groups are
    // still closed.
    const int scrolled = list_->verticalScrollBar()->value();
    if (model_list_->SetGroups(Groups(session, GroupRuns(visible)))) {
      list_->expandAll();
      list_->verticalScrollBar()->setValue(scrolled);
    } else {
      // The rows are the same, but their relative times may have moved on, so a repaint is enough
      // to bring them up to date.
      list_->viewport()->update();
    }
    content_->setCurrentWidget(list_);
    return;
  }
  // Tells an empty log apart from entries that the search, the rule or the links setting has
  // hidden, so the user knows whether changing a filter can help.
  const bool none = entries_.empty();
  placeholder_->titleLabel()->setText(none ? activity_text::kNoActivity : activity_text::kNothingMatches);
  placeholder_->messageLabel()->setText(none ? activity_text::kNoActivityDetail : activity_text::kNothingMatchesDetail);
  placeholder_->setAccessibleName(placeholder_->titleLabel()->text());
  content_->setCurrentWidget(placeholder_);
}

}  // namespace vn::app
