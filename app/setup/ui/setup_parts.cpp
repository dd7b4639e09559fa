/*
 * Supplies the shared look of the setup steps: colours, labels, buttons, painted symbols and the
 * composite widgets made of them. Symbols are drawn in code from their names, so the header, the
 * banner and the permission rows pass a name and a size instead of loading images. Tile paints the
 * rounded background that the banner and the permissions box inherit, while text goes through the
 * label helpers, which fix its format and colour. The widgets here hold no setup state; callers
 * give them their content.
 */
#include "setup/ui/setup_parts.h"

#include <QHBoxLayout>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

namespace vn::app::setupui {

QColor BrandBlue() { return QColor(31, 95, 214); }
QColor Orange() { return QColor(255, 149, 0); }
// Alpha runs from 0 to 255, so this is black at about 55% and the next one black at about 10%.
QColor Secondary() { return QColor(0, 0, 0, 140); }
QColor Quaternary() { return QColor(0, 0, 0, 26); }

QLabel* PlainLabel(const std::string& text, QWidget* parent) {
  auto* l = new QLabel(parent);
  // Set explicitly because a QLabel otherwise guesses the format, and text that looks like markup
  // would be rendered instead of shown as it is.
  l->setTextFormat(Qt::PlainText);
  l->setText(QString::fromStdString(text));
  return l;
}

QLabel* SecondaryLabel(const std::string& text, QWidget* parent) {
  QLabel* l = PlainLabel(text, parent);
  l->setWordWrap(true);
  QPalette p = l->palette();
  p.setColor(QPalette::WindowText, Secondary());
  l->setPalette(p);
  return l;
}

void SetPointSize(QWidget* w, double pt, bool semibold) {
  QFont f = w->font();
  f.setPointSizeF(pt);
  // With `semibold` false the weight is left as it was, not reset to normal.
  if (semibold) f.setWeight(QFont::DemiBold);
  w->setFont(f);
}

// Picks a drawing by testing the name's pattern from top to bottom; the first match wins, and a
// name that fits none, such as "safari", becomes a filled rounded square. Coordinates are
// fractions of `px`, so a symbol keeps its proportions at any size.
QPixmap SymbolGlyph(const std::string& name, int px, QColor ink) {
  const qreal dpr = 2;
  // Twice the pixels with a matching device ratio: a 22 px symbol is stored as 44 by 44 but still
  // laid out and drawn in 22 units, which keeps it sharp on dense screens.
  QPixmap pm(QSize(px, px) * dpr);
  pm.setDevicePixelRatio(dpr);
  pm.fill(Qt::transparent);
  QPainter p(&pm);
  p.setRenderHint(QPainter::Antialiasing);
  // The line is a tenth of the size but no thinner than 1.5: 2.2 at 22 px, 1.5 at 12 px, where a
  // tenth would be only 1.2.
  QPen pen(ink, std::max(1.5, px / 10.0));
  p.setPen(pen);
  const QRectF r(px * 0.15, px * 0.15, px * 0.7, px * 0.7);
  const bool fill = name.find(".fill") != std::string::npos;
  if (name.rfind("checkmark", 0) == 0) {
    if (name.find("circle") != std::string::npos) {
      if (fill) {
        p.setBrush(ink);
        p.drawEllipse(r);
        // The disc is already filled with the ink colour, so the tick must be white to show on it.
        p.setPen(QPen(Qt::white, pen.widthF()));
      } else {
        p.drawEllipse(r);
      }
    }
    QPainterPath tick;
    tick.moveTo(px * 0.32, px * 0.52);
    tick.lineTo(px * 0.45, px * 0.65);
    tick.lineTo(px * 0.70, px * 0.36);
    // The filled disc leaves its brush set, and drawing an open path with a brush would fill the
    // tick into a triangle.
    p.setBrush(Qt::NoBrush);
    p.drawPath(tick);
  } else if (name.rfind("exclamationmark", 0) == 0) {
    QPainterPath tri;
    tri.moveTo(px * 0.5, px * 0.12);
    tri.lineTo(px * 0.9, px * 0.85);
    tri.lineTo(px * 0.1, px * 0.85);
    tri.closeSubpath();
    p.setBrush(ink);
    p.drawPath(tri);
    // White again, as the mark lies on the filled triangle.
    p.setPen(QPen(Qt::white, pen.widthF()));
    p.drawLine(QPointF(px * 0.5, px * 0.38), QPointF(px * 0.5, px * 0.6));
    p.drawPoint(QPointF(px * 0.5, px * 0.72));
  } else if (name == "circle" || name.rfind("circle.", 0) == 0) {
    if (name.find("dashed") != std::string::npos) pen.setStyle(Qt::DashLine);
    p.setPen(pen);
    p.drawEllipse(r);
  } else if (name.size() > 7 && name.substr(1, 7) == ".circle") {
    // One character followed by ".circle", as in "3.circle": that character is drawn in bold in
    // the middle of the ring, at half the symbol's size.
    p.drawEllipse(r);
    QFont f;
    f.setPixelSize(px / 2);
    f.setBold(true);
    p.setFont(f);
    p.drawText(QRectF(0, 0, px, px), Qt::AlignCenter, QString(QChar(name[0])));
  } else {
    p.setPen(Qt::NoPen);
    p.setBrush(ink);
    // Shrinks the usual square by another tenth on each side, so the shape covers the middle half:
    // 3.5 to 10.5 at 14 px.
    p.drawRoundedRect(r.adjusted(px * 0.1, px * 0.1, -px * 0.1, -px * 0.1), px * 0.12, px * 0.12);
  }
  return pm;
}

Tile::Tile(QColor fill, int radius, QWidget* parent, QColor border, int borderWidth)
    : QFrame(parent), fill_(fill), border_(border), radius_(radius), border_width_(borderWidth) {}

void Tile::setColors(QColor fill, QColor border) {
  fill_ = fill;
  border_ = border;
  update();
}

void Tile::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  // A stroke is centred on its path, so the path moves in by half the border width; otherwise the
  // outer half would be cut off at the widget's edge.
  const qreal inset = border_width_ / 2.0;
  QPainterPath path;
  path.addRoundedRect(QRectF(rect()).adjusted(inset, inset, -inset, -inset), radius_, radius_);
  p.fillPath(path, fill_);
  if (border_width_ > 0 && border_.alpha() > 0) {
    p.setPen(QPen(border_, border_width_));
    p.drawPath(path);
  }
}

namespace {

class SymbolTile final : public QWidget {
 public:
  SymbolTile(std::string symbol, QWidget* parent) : QWidget(parent), symbol_(std::move(symbol)) {
    setFixedSize(44, 44);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QLinearGradient g(0, 0, 0, 44);
    g.setColorAt(0, BrandBlue().lighter(125));
    g.setColorAt(1, BrandBlue());
    QPainterPath path;
    path.addRoundedRect(QRectF(0, 0, 44, 44), 10, 10);
    p.fillPath(path, g);
    // Centres the symbol: (44 - 22) / 2 = 11.
    p.drawPixmap(11, 11, SymbolGlyph(symbol_, 22, Qt::white));
  }

 private:
  std::string symbol_;
};

}  // namespace

StepHeader::StepHeader(const std::string& symbol, const std::string& title, const std::string& subtitle,
                       QWidget* parent)
    : QWidget(parent) {
  setObjectName("stepHeader");
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(14);
  row->addWidget(new SymbolTile(symbol, this), 0, Qt::AlignTop);
  auto* col = new QVBoxLayout();
  col->setSpacing(4);
  title_ = PlainLabel(title, this);
  title_->setObjectName("stepTitle");
  title_->setWordWrap(true);
  SetPointSize(title_, 15, true);
  col->addWidget(title_);
  QLabel* sub = SecondaryLabel(subtitle, this);
  sub->setObjectName("stepSubtitle");
  col->addWidget(sub);
  // The text column takes all the spare width, so long titles wrap beside the tile, which keeps
  // its fixed size.
  row->addLayout(col, 1);
}

// One tint colours the whole banner: faint at alpha 26 for the background, stronger at 64 for the
// border, and in full for the symbol.
Banner::Banner(Content c, QWidget* parent)
    : Tile(QColor(c.tint.red(), c.tint.green(), c.tint.blue(), 26), 8, parent,
           QColor(c.tint.red(), c.tint.green(), c.tint.blue(), 64), 1) {
  setObjectName("banner");
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(12, 10, 12, 10);
  row->setSpacing(10);
  auto* icon = new QLabel(this);
  icon->setPixmap(SymbolGlyph(c.symbol, 18, c.tint));
  row->addWidget(icon, 0, Qt::AlignTop);
  auto* col = new QVBoxLayout();
  col->setSpacing(2);
  message_ = PlainLabel(c.message, this);
  message_->setObjectName("bannerMessage");
  message_->setWordWrap(true);
  QFont f = message_->font();
  f.setWeight(QFont::Medium);
  message_->setFont(f);
  col->addWidget(message_);
  if (c.detail) {
    detail_ = SecondaryLabel(*c.detail, this);
    detail_->setObjectName("bannerDetail");
    col->addWidget(detail_);
  }
  row->addLayout(col, 1);
  // Both parts are needed: a title without an action would give a dead button, an action without a
  // title an unlabelled one.
  if (c.actionTitle && c.action) {
    button_ = Button(*c.actionTitle, this);
    button_->setObjectName("bannerButton");
    // The action is copied into the handler, since `c` ends with the constructor.
    QObject::connect(button_, &QPushButton::clicked, this, [a = c.action] { a(); });
    row->addWidget(button_, 0, Qt::AlignVCenter);
  }
}

FootNote::FootNote(const std::string& text, QWidget* parent) : QLabel(parent) {
  setTextFormat(Qt::PlainText);
  setText(QString::fromStdString(text));
  setWordWrap(true);
  QPalette p = palette();
  p.setColor(QPalette::WindowText, Secondary());
  setPalette(p);
  SetPointSize(this, font().pointSizeF() * 0.9);
}

QPushButton* Button(const std::string& title, QWidget* parent) {
  auto* b = new QPushButton(QString::fromStdString(title), parent);
  // Keeps the button from becoming a dialog's default on focus, so Enter does not press it by
  // accident.
  b->setAutoDefault(false);
  return b;
}

BusyButton::BusyButton(const std::string& title, QWidget* parent) : QPushButton(QString::fromStdString(title), parent) {
  setAutoDefault(false);
}

void BusyButton::setBusy(bool busy) {
  // Repeated calls with the same state skip the style sheet change, which makes Qt restyle the
  // button.
  if (busy_ == busy) return;
  busy_ = busy;
  // Room for the progress mark before the title.
  setStyleSheet(busy ? "padding-left: 26px;" : "");
  update();
}

void BusyButton::setTitle(const std::string& title) { setText(QString::fromStdString(title)); }

void BusyButton::paintEvent(QPaintEvent* e) {
  // The normal button is painted first so that the mark lies on top of it.
  QPushButton::paintEvent(e);
  if (!busy_) return;
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  // The mark spans 8 to 20 from the left and is centred vertically, inside the 26 px of padding
  // set while busy.
  const QRectF r(8, height() / 2.0 - 6, 12, 12);
  p.setPen(QPen(QColor(0, 0, 0, 50), 2));
  p.drawEllipse(r);
  p.setPen(QPen(palette().color(QPalette::ButtonText), 2));
  // Qt counts arc angles in sixteenths of a degree, and negative spans run clockwise: from twelve
  // o'clock round to four o'clock.
  p.drawArc(r, 90 * 16, -120 * 16);
}

PermissionsSummary::PermissionsSummary(QWidget* parent) : Tile(QColor(0, 0, 0, 9), 10, parent) {
  setObjectName("permissionsSummary");
  auto* col = new QVBoxLayout(this);
  col->setContentsMargins(12, 12, 12, 12);
  col->setSpacing(6);
  QLabel* heading = SecondaryLabel("Vantrel only does what you allow:", this);
  QFont f = heading->font();
  f.setWeight(QFont::DemiBold);
  heading->setFont(f);
  col->addWidget(heading);
  const std::pair<const char*, const char*> rows[] = {
      {"safari", "Bookmarks: only after you choose Safari's folder."},
      {"lock.shield", "Passwords: off unless you turn them on, and only for accounts you add."},
      {"hand.raised",
       "Nothing else. No analytics or tracking, and anything sent to Vantrel is encrypted on this Mac first. We can't "
       "read it."},
  };
  for (const auto& [symbol, text] : rows) {
    auto* row = new QHBoxLayout();
    row->setSpacing(8);
    auto* icon = new QLabel(this);
    icon->setPixmap(SymbolGlyph(symbol, 14, Secondary()));
    // Aligned to the top so the symbol stays beside the first line when the text wraps.
    row->addWidget(icon, 0, Qt::AlignTop);
    row->addWidget(SecondaryLabel(text, this), 1);
    col->addLayout(row);
  }
}

}  // namespace vn::app::setupui
