/*
 * Draws the list of settings destinations and keeps its highlight in step with the passwords
 * model. Refresh() computes fresh entries from both models, compares them with the kept ones and
 * then moves the highlight, repaints or rebuilds the rows. The delegate looks up entries_ by row
 * number and SidebarRow paints what it finds, so the items and entries_ must be in the same order.
 * A user's choice reaches the model through the selection handler, while changes made here block
 * the list's signals so they don't come back as user choices.
 */
#include "settings/settings_sidebar_view.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QPainter>
#include <QSignalBlocker>
#include <QVBoxLayout>

#include "brand/brand.h"
#include "brand/icons.h"
#include "model/app_model.h"
#include "model/passwords_model.h"
#include "ui/passwords/status_dot.h"

namespace vn::app {

namespace {

constexpr int kLeft = 6;
constexpr int kRight = 8;
constexpr int kSpacing = 6;
constexpr int kMinGap = 4;

QFont Scaled(QFont f, double scale) {
  f.setPointSizeF(f.pointSizeF() * scale);
  return f;
}

}  // namespace

// ---- one row ---------------------------------------------------------------------------------

SidebarRow::SidebarRow() : dot_(std::make_unique<StatusDot>(Health::kOk, kDotSize)) {
  // The dot widget is only the source of the pixmaps that Dot() renders, so it must not appear as
  // a window of its own.
  dot_->setAttribute(Qt::WA_DontShowOnScreen);
}

SidebarRow::~SidebarRow() = default;

QString SidebarRow::DisplayTitle(const SidebarEntry& e) {
  QString t = QString::fromStdString(e.title);
  t.replace(QChar('\n'), QChar(' ')).replace(QChar('\r'), QChar(' '));
  return t;
}

int SidebarRow::Height(const QFont& font) const {
  // The tallest part wins: with a font 12 px high the text asks for 20 and the icon for 22, so the
  // row is 22 unless the dot needs more. The height doesn't depend on the entry, which the list's
  // uniform item sizes rely on.
  return std::max({QFontMetrics(font).height() + 8, kIconSize + 6, dot_->sizeHint().height() + 6});
}

QFont SidebarRow::DetailFont(const QFont& font) const {
  return brand::MonospacedDigits(brand::Styled(font, brand::TextStyle::kCaption));
}

SidebarRow::Parts SidebarRow::Layout(const SidebarEntry& e, const QRect& rect, const QFont& font) const {
  // Places parts from both edges inward and gives the title what is left. In a 230 px wide row at
  // x 0, not indented and with neither dot nor detail, the icon starts at 6 and the title at 28;
  // `right` is 222, then 218 after the gap, so the title gets 190 px. An indent takes 14 of them.
  Parts parts;
  int left = rect.left() + kLeft + (e.indented ? kIndent : 0);
  // QRect::right() is the last pixel inside, hence the + 1: `right` is the first pixel past the
  // content, and each part starts at `right` minus its width.
  int right = rect.right() - kRight + 1;
  const int cy = rect.center().y();
  parts.icon = QRect(left, cy - kIconSize / 2, kIconSize, kIconSize);
  left += kIconSize + kSpacing;
  if (e.health) {
    const QSize d = dot_->sizeHint();
    parts.dot = QRect(right - d.width(), cy - d.height() / 2, d.width(), d.height());
    right -= d.width() + kSpacing;
  }
  if (e.detail) {
    // Measured in the font Paint() draws it with; a different one there would no longer fit this
    // rectangle.
    const QFontMetrics fm(DetailFont(font));
    const int w = fm.horizontalAdvance(QString::fromStdString(*e.detail));
    parts.detail = QRect(right - w, rect.top(), w, rect.height());
    right -= w + kSpacing;
  }
  right -= kMinGap;
  parts.title = QRect(left, rect.top(), std::max(0, right - left), rect.height());
  parts.title_text = QFontMetrics(font).elidedText(DisplayTitle(e), Qt::ElideRight, parts.title.width());
  return parts;
}

const QPixmap& SidebarRow::Icon(const std::string& symbol, bool selected) const {
  // Selected and normal versions are cached apart, under keys such as "lock#on" and "lock". The
  // returned reference points into the hash, so use it before another icon is inserted.
  const QString key = QString::fromStdString(symbol) + (selected ? "#on" : "");
  auto it = icons_.find(key);
  if (it == icons_.end()) {
    const qreal dpr = qApp->devicePixelRatio();
    QPixmap pm = selected ? SymbolPixmap(symbol, static_cast<int>(kIconSize * dpr), QColor(Qt::white))
                          : SymbolIcon(symbol).pixmap(QSize(kIconSize, kIconSize), dpr);
    pm.setDevicePixelRatio(dpr);
    it = icons_.insert(key, pm);
  }
  return *it;
}

const QPixmap& SidebarRow::Dot(Health h) const {
  auto it = dots_.find(h);
  if (it == dots_.end()) {
    dot_->setHealth(h);
    const QSize size = dot_->sizeHint();
    dot_->resize(size);
    const qreal dpr = qApp->devicePixelRatio();
    QPixmap pm(size * dpr);
    pm.setDevicePixelRatio(dpr);
    // A new pixmap holds undefined pixels. Filling it first, and rendering without the
    // window-background flag, leaves the area around the dot transparent so that the row's
    // highlight shows through.
    pm.fill(Qt::transparent);
    dot_->render(&pm, QPoint(), QRegion(), QWidget::DrawChildren);
    it = dots_.emplace(h, pm).first;
  }
  return it->second;
}

void SidebarRow::Paint(QPainter* p, const SidebarEntry& e, const QRect& rect, const QFont& font,
                       const QPalette& palette, bool selected) const {
  const Parts parts = Layout(e, rect, font);
  p->save();
  p->drawPixmap(parts.icon.topLeft(), Icon(e.symbol, selected));
  const bool secondary = e.dimmed || e.secondary;
  const QColor ink = selected    ? palette.color(QPalette::HighlightedText)
                     : secondary ? palette.color(QPalette::PlaceholderText)
                                 : palette.color(QPalette::Text);
  p->setFont(font);
  p->setPen(ink);
  p->drawText(parts.title, Qt::AlignVCenter | Qt::AlignLeft | Qt::TextSingleLine, parts.title_text);
  if (e.detail) {
    p->setFont(DetailFont(font));
    p->setPen(selected ? ink : palette.color(QPalette::PlaceholderText));
    p->drawText(parts.detail, Qt::AlignVCenter | Qt::AlignRight | Qt::TextSingleLine,
                QString::fromStdString(*e.detail));
  }
  if (e.health) p->drawPixmap(parts.dot.topLeft(), Dot(*e.health));
  p->restore();
}

// ---- the list --------------------------------------------------------------------------------

class SettingsSidebar::Delegate final : public QStyledItemDelegate {
 public:
  explicit Delegate(SettingsSidebar* bar) : QStyledItemDelegate(bar), bar_(bar) {}
  void paint(QPainter* p, const QStyleOptionViewItem& option, const QModelIndex& index) const override {
    const int row = index.row();
    // Refresh() replaces entries_ before the items are rebuilt, so for a moment an item may have
    // no entry.
    if (row < 0 || static_cast<size_t>(row) >= bar_->entries_.size()) return;
    QStyleOptionViewItem opt = option;
    initStyleOption(&opt, index);
    opt.text.clear();
    const QWidget* w = opt.widget;
    QStyle* style = w ? w->style() : QApplication::style();
    style->drawPrimitive(QStyle::PE_PanelItemViewItem, &opt, p, w);
    const bool selected = (opt.state & QStyle::State_Selected) != 0;
    bar_->row_->Paint(p, bar_->entries_[row], opt.rect, opt.font, opt.palette, selected);
  }
  QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex&) const override {
    return {0, bar_->row_->Height(option.font)};
  }

 private:
  SettingsSidebar* bar_;
};

SettingsSidebar::SettingsSidebar(AppModel& app, PasswordsModel& passwords, QWidget* parent)
    : QWidget(parent), app_(app), passwords_(passwords), row_(std::make_unique<SidebarRow>()) {
  setObjectName("settingsSidebar");
  auto* v = new QVBoxLayout(this);
  v->setContentsMargins(0, 0, 0, 0);
  v->setSpacing(0);

  auto* header = new QWidget(this);
  header->setObjectName("sidebarHeader");
  auto* h = new QHBoxLayout(header);
  h->setContentsMargins(14, 4, 14, 10);
  h->setSpacing(10);
  h->addWidget(new LogoView(32, header));
  auto* texts = new QVBoxLayout();
  texts->setSpacing(1);
  auto* name_row = new QHBoxLayout();
  name_row->setSpacing(6);
  QLabel* name = PlainLabel("Vantrel", header);
  name->setObjectName("productName");
  brand::SetTextStyle(name, brand::TextStyle::kHeadline);
  name_row->addWidget(name);
  badge_ = PlainLabel("DEMO", header);
  badge_->setObjectName("demoBadge");
  QFont bf = Scaled(badge_->font(), 0.7);
  bf.setBold(true);
  badge_->setFont(bf);
  // The style rule below selects by object name, so it applies only while the label is called
  // demoBadge.
  const QColor edge = brand::Secondary();
  badge_->setStyleSheet(QString("QLabel#demoBadge { border: 1px solid rgba(%1, %2, %3, %4); border-radius: 3px; "
                                "padding: 1px 4px; }")
                            .arg(edge.red())
                            .arg(edge.green())
                            .arg(edge.blue())
                            .arg(edge.alpha()));
  name_row->addWidget(badge_);
  name_row->addStretch(1);
  texts->addLayout(name_row);
  status_ = new ElidedLabel("", Qt::ElideRight, header);
  status_->setObjectName("statusLine");
  brand::SetTextStyle(status_, brand::TextStyle::kCaption);
  Secondary(status_);
  texts->addWidget(status_);
  h->addLayout(texts, 1);
  v->addWidget(header);

  list_ = new QListWidget(this);
  list_->setObjectName("sidebarList");
  list_->setSelectionMode(QAbstractItemView::SingleSelection);
  list_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  list_->setFrameShape(QFrame::NoFrame);
  list_->setUniformItemSizes(true);
  list_->setItemDelegate(new Delegate(this));
  list_->setMouseTracking(true);
  v->addWidget(list_, 1);

  // A click (or the keyboard) assigns the selection once; no selection clears it.
  QObject::connect(list_, &QListWidget::itemSelectionChanged, this, [this] {
    const QList<QListWidgetItem*> chosen = list_->selectedItems();
    if (chosen.isEmpty()) {
      passwords_.selection = std::nullopt;
      return;
    }
    const int row = list_->row(chosen.front());
    if (row >= 0 && static_cast<size_t>(row) < entries_.size()) passwords_.selection = entries_[row].pane;
  });
  Refresh();
}

SettingsSidebar::~SettingsSidebar() = default;

void SettingsSidebar::Refresh() {
  badge_->setVisible(app_.isDemo.get());
  status_->SetFullText(app_.statusLine());
  ModelSidebarLooks looks(passwords_);
  SidebarInput in;
  in.core = &app_.status.get();
  in.bookmarks = app_.BookmarksHealth();
  in.passwords = &passwords_.status.get();
  in.selection = &passwords_.selection.get();
  std::vector<SidebarEntry> entries = SidebarEntries(in, looks);
  if (built_ && entries == entries_) {
    ShowSelection();
    return;
  }
  // Rows count as the same when their number matches and their panes match in order. A changed
  // health or detail keeps the items and only repaints them; adding, removing or moving a
  // destination rebuilds. Before the first build built_ is false, which forces a rebuild even for
  // an empty list.
  bool same_rows = built_ && entries.size() == entries_.size();
  for (size_t i = 0; same_rows && i < entries.size(); ++i) same_rows = entries[i].pane == entries_[i].pane;
  entries_ = std::move(entries);
  if (same_rows) {
    // The same destinations: only what they show changed.
    for (int i = 0; i < list_->count(); ++i) list_->item(i)->setToolTip(QString::fromStdString(entries_[i].title));
    list_->viewport()->update();
  } else {
    Rebuild();
  }
  ShowSelection();
}

void SettingsSidebar::Rebuild() {
  built_ = true;
  ++rebuilds_;
  // Clearing a list with a selected row can signal a selection change, and the handler would then
  // set the model's selection to none.
  const QSignalBlocker block(list_);
  list_->clear();
  for (const SidebarEntry& e : entries_) {
    // Constructing the item with the list appends it and gives the list ownership, so row i stands
    // for entries_[i].
    auto* item = new QListWidgetItem(list_);
    item->setToolTip(QString::fromStdString(e.title));
    item->setData(Qt::AccessibleTextRole, SidebarRow::DisplayTitle(e));
  }
}

void SettingsSidebar::ShowSelection() {
  const QSignalBlocker block(list_);
  const std::optional<SettingsPane>& s = passwords_.selection.get();
  // A selection that no row stands for shows as no highlight; the model's selection is left as it
  // is.
  const int row = s ? RowOf(*s) : -1;
  if (row < 0) {
    list_->clearSelection();
    list_->setCurrentRow(-1);
    list_->viewport()->update();
    return;
  }
  // A row can be current without being selected, so both are checked; when both already hold, the
  // current item is left alone.
  if (list_->currentRow() != row || !list_->item(row)->isSelected()) list_->setCurrentRow(row);
  list_->viewport()->update();
}

int SettingsSidebar::RowOf(const SettingsPane& pane) const {
  for (size_t i = 0; i < entries_.size(); ++i)
    if (entries_[i].pane == pane) return static_cast<int>(i);
  return -1;
}

}  // namespace vn::app
