/*
 * Turns the account's device records into rows and paints them in a list that is as tall as its
 * rows. Data goes one way: Refresh reads the devices, clock and locale from the AppModel,
 * DeviceRowsOf makes plain row values of them, DevicesListModel compares these with the ones it
 * holds and signals the difference, and the delegate reads them back through the model's roles.
 * Coming on screen only starts a fetch; what it brings is drawn when Refresh runs again.
 */
#include "settings/devices_pane.h"

#include <QPainter>
#include <QPixmapCache>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>

#include "base/time.h"
#include "brand/icons.h"
#include "model/app_model.h"
#include "settings/form.h"

namespace vn::app {

// ---- rows ------------------------------------------------------------------------------------

std::optional<std::string> AddedLine(const std::optional<std::string>& added, const DateTexts& dates) {
  if (!added) return std::nullopt;
  Result<Time> t = ParseRFC3339(*added);
  if (!t) return std::nullopt;
  return "Added " + dates.MediumDate(*t);
}

std::vector<DeviceRow> DeviceRowsOf(const std::vector<Device>& devices, const Clock& clock, std::string_view locale,
                                    const DateTexts& dates) {
  std::vector<DeviceRow> rows;
  rows.reserve(devices.size());
  for (const Device& d : devices) {
    rows.push_back(DeviceRow{.name = d.name,
                             .this_mac = d.thisDevice,
                             .symbol = d.thisDevice ? "laptopcomputer" : "globe",
                             .online = d.OnlineText(clock, locale),
                             .added = AddedLine(d.added, dates)});
  }
  return rows;
}

std::string NoDevicesText(const std::optional<CoreStatus>& status) {
  return status && status->account ? "Loading…" : "Not set up yet";
}

void DevicesListModel::Set(std::vector<DeviceRow> rows) {
  if (rows == rows_) return;
  if (rows.size() == rows_.size()) {
    // The same number of rows: announce only the run that changed.
    int first = -1, last = -1;
    // With five rows of which 1 and 3 differ, first ends at 1 and last at 3, and row 2 is
    // announced along with them. Equal lists have returned above, so at least one row differs and
    // neither number is still -1.
    for (size_t i = 0; i < rows.size(); i++) {
      if (rows[i] == rows_[i]) continue;
      if (first < 0) first = static_cast<int>(i);
      last = static_cast<int>(i);
    }
    // The new rows are stored before the signal goes out, because a view may call data() while it
    // handles it.
    rows_ = std::move(rows);
    dataChanged(index(first), index(last));
    return;
  }
  // With another number of rows the whole model is reset; the swap has to lie between the two
  // calls, so that views drop what they know of the old rows.
  beginResetModel();
  rows_ = std::move(rows);
  endResetModel();
}

// The list is flat: a valid parent is one of its rows, and rows have no children.
int DevicesListModel::rowCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : static_cast<int>(rows_.size());
}

QVariant DevicesListModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid() || index.row() >= static_cast<int>(rows_.size())) return {};
  const DeviceRow& r = rows_[static_cast<size_t>(index.row())];
  auto text = [](const std::optional<std::string>& s) { return s ? QString::fromStdString(*s) : QString(); };
  switch (role) {
    case Qt::DisplayRole:
    case Qt::AccessibleTextRole:
      return QString::fromStdString(r.name);
    // The delegate paints the row's texts, so no label is there for assistive technology to read;
    // this gives the same texts, one to a line, leaving out those the row lacks.
    case Qt::AccessibleDescriptionRole: {
      QStringList parts;
      if (r.this_mac) parts << "This Mac";
      if (r.online) parts << text(r.online);
      if (r.added) parts << text(r.added);
      return parts.join("\n");
    }
    case kThisMacRole:
      return r.this_mac;
    case kSymbolRole:
      return QString::fromStdString(r.symbol);
    case kOnlineRole:
      return text(r.online);
    case kAddedRole:
      return text(r.added);
    default:
      return {};
  }
}

namespace {

constexpr int kRowPad = 8;
constexpr int kRowSymbol = 20;
constexpr int kRowGap = 10;
constexpr int kRowLineGap = 2;

// The pixmap is made in device pixels and then told its ratio: at 1.5 it is 30 pixels wide and
// still covers 20 units. Name, ink and ratio are all in the key, so a change of palette or screen
// does not reuse the wrong pixmap.
QPixmap DeviceSymbol(const QString& name, const QColor& ink, qreal dpr) {
  const QString key = QString("devicerow:%1:%2:%3").arg(name).arg(ink.rgba()).arg(dpr);
  QPixmap pm;
  if (QPixmapCache::find(key, &pm)) return pm;
  pm = SymbolPixmap(name.toStdString(), static_cast<int>(std::lround(kRowSymbol * dpr)), ink);
  pm.setDevicePixelRatio(dpr);
  QPixmapCache::insert(key, pm);
  return pm;
}

struct DeviceFonts {
  QFont name, online, caption;
};
DeviceFonts DeviceFontsFor(const QFont& base) {
  return {brand::Styled(base, brand::TextStyle::kBody), brand::Styled(base, brand::TextStyle::kBody),
          brand::Styled(base, brand::TextStyle::kCaption)};
}

// One line of plain text: breaks and tabs as blanks.
QString OneLine(QString s) {
  for (QChar& c : s)
    if (c == QChar('\n') || c == QChar('\r') || c == QChar('\t') || c == QChar(QChar::LineSeparator) ||
        c == QChar(QChar::ParagraphSeparator)) {
      c = QChar(' ');
    }
  return s;
}

}  // namespace

// The height is that of two lines whatever the row shows, and does not depend on the index. With
// line heights of 17 and 13 it is 17 + 13 + 2 = 32, more than the symbol's 20, plus 2 * 8 of
// padding: 48. The 400 stands in while the option has no width yet.
QSize DeviceRowDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex&) const {
  const DeviceFonts f = DeviceFontsFor(option.font);
  const int two_lines = std::max(QFontMetrics(f.name).height(), QFontMetrics(f.online).height()) +
                        QFontMetrics(f.caption).height() + kRowLineGap;
  return {option.rect.width() > 0 ? option.rect.width() : 400, std::max(two_lines, kRowSymbol) + 2 * kRowPad};
}

void DeviceRowDelegate::paint(QPainter* p, const QStyleOptionViewItem& option, const QModelIndex& index) const {
  p->save();
  const QRect r = option.rect;
  const QPalette& pal = option.palette;
  // The divider belongs to the lower row of each pair, so none is drawn above the first row or
  // below the last.
  if (index.row() > 0) {
    QColor line = pal.color(QPalette::WindowText);
    line.setAlphaF(0.1);
    p->fillRect(QRect(r.left() + 12, r.top(), r.width() - 24, 1), line);
  }
  const qreal dpr = p->device() ? p->device()->devicePixelRatioF() : 1.0;
  const DeviceFonts f = DeviceFontsFor(option.font);
  const QColor primary = pal.color(QPalette::WindowText);
  const QColor secondary = brand::Secondary();
  const QFontMetrics name_fm(f.name), online_fm(f.online), caption_fm(f.caption);
  const int top = r.top() + kRowPad;
  const int bottom = r.bottom() - kRowPad;

  int left = r.left() + 12;
  int right = r.right() - 12;
  p->drawPixmap(QPoint(left, r.center().y() - kRowSymbol / 2),
                DeviceSymbol(index.data(DevicesListModel::kSymbolRole).toString(), primary, dpr));
  left += kRowSymbol + kRowGap;

  // The trailing texts take what they need, up to half of the room; the name the rest.
  const QString online = OneLine(index.data(DevicesListModel::kOnlineRole).toString());
  const QString added = OneLine(index.data(DevicesListModel::kAddedRole).toString());
  const int room = std::max(0, right - left);
  // (A pixel or two over the advance: eliding measures the text a little wider than it.)
  const int widest = std::max(online.isEmpty() ? 0 : online_fm.horizontalAdvance(online) + 2,
                              added.isEmpty() ? 0 : caption_fm.horizontalAdvance(added) + 2);
  // Example: a row from 0 that is 400 wide gives left 42, right 387 and room 345. Texts of 90 and
  // 120 make widest 122, under the limit of 172, so trailing is 122; right then moves to 255 and
  // the name gets 213.
  const int trailing = std::min(room / 2, widest);
  auto draw = [&](const QFont& font, const QColor& colour, const QRect& box, int align, const QString& text) {
    const QFontMetrics fm(font);
    p->setFont(font);
    p->setPen(colour);
    p->drawText(box, align | Qt::AlignVCenter | Qt::TextSingleLine, fm.elidedText(text, Qt::ElideRight, box.width()));
  };
  if (trailing > 0) {
    const bool both = !online.isEmpty() && !added.isEmpty();
    const int h = (online.isEmpty() ? 0 : online_fm.height()) + (added.isEmpty() ? 0 : caption_fm.height()) +
                  (both ? kRowLineGap : 0);
    int y = r.center().y() - h / 2;
    if (!online.isEmpty()) {
      draw(f.online, secondary, QRect(right - trailing, y, trailing, online_fm.height()), Qt::AlignRight, online);
      y += online_fm.height() + kRowLineGap;
    }
    if (!added.isEmpty()) {
      draw(f.caption, secondary, QRect(right - trailing, y, trailing, caption_fm.height()), Qt::AlignRight, added);
    }
    right -= trailing + kRowGap;
  }

  const int width = std::max(0, right - left);
  const QString name = OneLine(index.data(Qt::DisplayRole).toString());
  if (index.data(DevicesListModel::kThisMacRole).toBool()) {
    const int h = name_fm.height() + kRowLineGap + caption_fm.height();
    // In a row 48 high from 0 the centre is 23 and h is 32, so centring alone would start at 7;
    // the maximum keeps it at the padding, 8.
    const int y = std::max(top, r.center().y() - h / 2);
    draw(f.name, primary, QRect(left, y, width, name_fm.height()), Qt::AlignLeft, name);
    draw(f.caption, secondary, QRect(left, y + name_fm.height() + kRowLineGap, width, caption_fm.height()),
         Qt::AlignLeft, "This Mac");
  } else {
    draw(f.name, primary, QRect(left, top, width, bottom - top + 1), Qt::AlignLeft, name);
  }
  p->restore();
}

// ---- the pane --------------------------------------------------------------------------------

DevicesPane::DevicesPane(SettingsContext& ctx, std::string zone, QWidget* parent)
    : DetailPane(parent),
      ctx_(ctx),
      dates_(ctx.app.clock(), ctx.app.locale(), std::move(zone)),
      refresh_(ctx.app.exec()) {
  setObjectName("devicesPane");
  auto* v = new QVBoxLayout(this);
  v->setContentsMargins(0, 0, 0, 0);
  pane_ = new FormPane(this);
  v->addWidget(pane_);
  section_ = new FormSection("Devices in your account");
  section_->setObjectName("devices");
  auto* holder = new QWidget();
  auto* h = new QVBoxLayout(holder);
  h->setContentsMargins(0, 0, 0, 0);
  h->setSpacing(0);
  empty_ = PlainLabel("");
  Secondary(empty_);
  empty_->setObjectName("noDevices");
  empty_->setContentsMargins(12, 8, 12, 8);
  h->addWidget(empty_);
  rows_ = new DevicesListModel();
  // setModel does not take ownership, so the pane is made the parent and deletes the model.
  rows_->setParent(this);
  list_ = new QListView();
  list_->setObjectName("deviceList");
  list_->setModel(rows_);
  list_->setItemDelegate(new DeviceRowDelegate(list_));
  // Lets the view measure a single row for all; this holds only as long as sizeHint ignores its
  // index.
  list_->setUniformItemSizes(true);
  list_->setSelectionMode(QAbstractItemView::NoSelection);
  list_->setFocusPolicy(Qt::NoFocus);
  list_->setFrameShape(QFrame::NoFrame);
  list_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  list_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  list_->setAccessibleName("Devices in your account");
  // The card's background shows through.
  list_->viewport()->setAutoFillBackground(false);
  list_->setAutoFillBackground(false);
  h->addWidget(list_);
  section_->AddRow(holder);
  section_->SetFooter(new FootNote(kFootNote));
  pane_->AddSection(section_);
  Refresh();
}

void DevicesPane::Refresh() {
  AppModel& m = ctx_.app;
  const std::vector<Device>& devices = m.devices.get();
  // The rows go in first: the height below is asked of row 0, and sizeHintForRow gives -1 for a
  // row that does not exist, which is also why an empty list uses 0.
  rows_->Set(DeviceRowsOf(devices, m.clock(), m.locale(), dates_));
  const bool empty = devices.empty();
  empty_->setText(QString::fromStdString(NoDevicesText(m.status.get())));
  empty_->setVisible(empty);
  list_->setVisible(!empty);
  // As tall as its rows: the pane scrolls, not the list.
  const int row = empty ? 0 : list_->sizeHintForRow(0);
  list_->setFixedHeight(row * rows_->rowCount() + 2 * list_->frameWidth());
}

// The earlier job is cancelled before the next starts under the same key. Nothing is drawn here:
// the devices the job brings reach the rows through a later Refresh.
void DevicesPane::showEvent(QShowEvent* e) {
  DetailPane::showEvent(e);
  refresh_.Cancel();
  refresh_.Run("devices", ctx_.app.RefreshDevices());
}

}  // namespace vn::app
