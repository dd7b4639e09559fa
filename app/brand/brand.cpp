/*
 * Builds the small widgets that windows share, and derives the fonts, colours and logo they use.
 * Text styles go through Styled, which scales the application's font, while symbols come from
 * SymbolPixmap and SymbolIcon. Labels made by PlainLabel are SteadyLabels, which look for earlier
 * measurements in one process-wide store before asking QLabel to lay the text out. SymbolText and
 * Banner pass text through Breakable and then place the symbol with AlignOnFirstLine, which reads
 * the text's font, so the font has to be set first. The store has no lock and widgets need a
 * running QApplication, so this code belongs on the GUI thread.
 */
#include "brand/brand.h"

#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QFontDatabase>
#include <QFontMetricsF>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QRandomGenerator>
#include <QSvgRenderer>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>
#include <cmath>
#include <memory>
#include <unordered_map>

#include "brand/icons.h"
#include "brand/layout_check.h"

namespace vn::app {

namespace brand {

QColor Blue() { return QColor::fromRgb(31, 95, 214); }

QColor Orange() { return QColor(255, 149, 0); }
QColor Red() { return QColor(255, 59, 48); }
QColor Green() { return QColor(52, 199, 89); }
QColor Purple() { return QColor(175, 82, 222); }

namespace {

// Reads the palette at each call, so a caller that keeps the colour keeps the shade of that
// moment. Alpha runs from 0 to 255: 140 is about 55 % and 26 about 10 %.
QColor TextAt(int alpha) {
  QColor c = QGuiApplication::palette().color(QPalette::WindowText);
  c.setAlpha(alpha);
  return c;
}

}  // namespace

QColor Secondary() { return TextAt(140); }
QColor Quaternary() { return TextAt(26); }
QColor Accent() { return QGuiApplication::palette().color(QPalette::Highlight); }

// Changes only the size and weight of `base`; its family and other attributes stay. The size
// starts from the application's font, not from `base`, so styling a font twice does not scale it
// twice. With a 10 pt application font, kTitle2 gives 14 pt and kCaption 8.4 pt. A font sized in
// pixels reports a point size of -1, and 10 is used then.
QFont Styled(QFont base, TextStyle style, std::optional<QFont::Weight> weight) {
  // Relative to the application's font, so the user's font size carries through.
  const double body = QApplication::font().pointSizeF() > 0 ? QApplication::font().pointSizeF() : 10;
  struct Look {
    double scale;
    QFont::Weight weight;
  };
  Look look{1.0, QFont::Normal};
  switch (style) {
    case TextStyle::kBody:
      break;
    case TextStyle::kCallout:
      look = {0.92, QFont::Normal};
      break;
    case TextStyle::kCaption:
      look = {0.84, QFont::Normal};
      break;
    case TextStyle::kHeadline:
      look = {1.0, QFont::DemiBold};
      break;
    case TextStyle::kTitle3:
      look = {1.2, QFont::Normal};
      break;
    case TextStyle::kTitle2:
      look = {1.4, QFont::Normal};
      break;
  }
  base.setPointSizeF(body * look.scale);
  base.setWeight(weight.value_or(look.weight));
  return base;
}

void SetTextStyle(QWidget* w, TextStyle style, std::optional<QFont::Weight> weight) {
  w->setFont(Styled(w->font(), style, weight));
}

// Compares '1' to '9' with '0'; the 0.01 tolerance keeps floating-point rounding from counting as
// a difference in width.
bool DigitsAlike(const QFont& f) {
  const QFontMetricsF m(f);
  const qreal zero = m.horizontalAdvance(QChar('0'));
  for (char d = '1'; d <= '9'; ++d)
    if (std::abs(m.horizontalAdvance(QChar(d)) - zero) > 0.01) return false;
  return true;
}

QFont MonospacedDigits(const QFont& f) {
  if (DigitsAlike(f)) return f;
  // Only size and weight are carried over to the fixed font; the family and attributes such as
  // italics are its own.
  QFont fixed = QFontDatabase::systemFont(QFontDatabase::FixedFont);
  fixed.setPointSizeF(f.pointSizeF());
  fixed.setWeight(f.weight());
  return fixed;
}

// The fill #1F5FD6 is Blue() in hexadecimal (31, 95, 214) and appears twice, in the square and in
// the tick, so a change of the brand colour has to be made here as well.
QByteArray LogoSvg() {
  // A white bookmark on the brand blue, with the rounded square of an application icon.
  return QByteArray(
      R"(<svg xmlns="http://www.w3.org/2000/svg" width="128" height="128" viewBox="0 0 128 128">)"
      R"(<rect x="4" y="4" width="120" height="120" rx="28" fill="#1F5FD6"/>)"
      R"(<path d="M42 26h44a4 4 0 0 1 4 4v72l-26-17-26 17V30a4 4 0 0 1 4-4z" fill="#ffffff"/>)"
      R"(<path d="M52 56l9 9 17-19" fill="none" stroke="#1F5FD6" stroke-width="8" stroke-linecap="round" stroke-linejoin="round"/>)"
      R"(</svg>)");
}

// Parses the drawing just to learn whether it loads, so a malformed one falls through to the next
// source. The order matters: without a valid drawing, a build that is not installed gets the
// symbol even when `app_icon` is set.
LogoSource ChooseLogoSource(const LogoSources& s) {
  if (s.svg && QSvgRenderer(*s.svg).isValid()) return LogoSource::kSvg;
  if (!s.installed) return LogoSource::kSymbol;
  if (!s.app_icon.isNull()) return LogoSource::kAppIcon;
  return LogoSource::kEmpty;
}

QIcon LogoFrom(const LogoSources& s) {
  switch (ChooseLogoSource(s)) {
    case LogoSource::kSvg: {
      QIcon icon;
      // `svg` is known to be set here, because ChooseLogoSource returns kSvg only after checking
      // it.
      QSvgRenderer r(*s.svg);
      // One pixmap for each common size lets the icon serve small requests from a drawing rendered
      // at that size rather than from a reduced large one.
      for (int px : {16, 32, 64, 128, 256}) {
        QPixmap pm(px, px);
        pm.fill(Qt::transparent);
        QPainter p(&pm);
        p.setRenderHint(QPainter::Antialiasing);
        r.render(&p);
        // Painting has to be finished before the pixmap is handed to the icon.
        p.end();
        icon.addPixmap(pm);
      }
      return icon;
    }
    case LogoSource::kSymbol:
      return SymbolIcon("bookmark.circle.fill", IconTone::kLight);
    case LogoSource::kAppIcon:
      return s.app_icon;
    case LogoSource::kEmpty: {
      QPixmap pm(64, 64);
      pm.fill(Qt::transparent);
      return QIcon(pm);
    }
  }
  // Each case above returns, so only a value outside the enumeration gets here.
  return QIcon();
}

const QIcon& Logo() {
  static const QIcon logo = [] {
    LogoSources s;
    s.svg = LogoSvg();
    // An installed application runs from a "bin" folder beside "share"; a build does not.
    QFileInfo exe(QCoreApplication::applicationDirPath());
    // The path is that of a folder, so fileName() is its last part and dir() its parent: for
    // /usr/bin these are "bin" and /usr, and "share" is looked for in /usr.
    s.installed = exe.fileName() == "bin" && QFileInfo(exe.dir().filePath("share")).isDir();
    // Read once, at the first call; a window icon set later does not reach the logo.
    s.app_icon = QApplication::windowIcon();
    return LogoFrom(s);
  }();
  return logo;
}

}  // namespace brand

namespace {

// What every SteadyLabel measured, by the way it shows its text. A pane made again finds its
// labels here; the whole store is dropped when it grows past a few hundred ways.
std::unordered_map<QString, std::shared_ptr<SteadyLabel::Measured>>& MeasuredTexts() {
  static std::unordered_map<QString, std::shared_ptr<SteadyLabel::Measured>> texts;
  return texts;
}
constexpr size_t kMeasuredTexts = 512;

// What the store keeps of a text: two hashes of it under seeds of this process's own (128 bits
// in all), so no text a label showed (a password, recovery words) stays in memory after the label
// is gone.
QString MeasuredTextDigest(const QString& text) {
  // Drawn at the first call and then fixed for the process, since other seeds would give the same
  // text another key and its entry would not be found again. fillRange counts in 32-bit units, so
  // two 8-byte seeds take four of them.
  static const std::array<size_t, 2> kSeeds = [] {
    std::array<size_t, 2> s{};
    QRandomGenerator::system()->fillRange(reinterpret_cast<quint32*>(s.data()), sizeof(s) / sizeof(quint32));
    return s;
  }();
  return QString::number(qHash(text, kSeeds[0]), 16) + u'.' + QString::number(qHash(text, kSeeds[1]), 16);
}

}  // namespace

void SteadyLabel::ForgetMeasured() { MeasuredTexts().clear(); }

// Takes a snapshot of what decides the label's size and returns the measurements that belong to
// it, shared with other labels of the same key. It is const because layouts ask for sizes through
// const methods; the members it updates are mutable. A property that affects the size has to be
// both in Inputs and in the key: left out of Inputs, a change goes unnoticed; left out of the key,
// labels of different sizes share one answer.
SteadyLabel::Measured* SteadyLabel::Current() const {
  if (!pixmap().isNull() || movie() != nullptr || !picture().isNull()) return nullptr;
  // The style may set the font.
  ensurePolished();
  Inputs now{text(),
             font(),
             contentsMargins(),
             margin(),
             indent(),
             alignment(),
             textFormat(),
             wordWrap(),
             frameWidth(),
             minimumSize(),
             maximumSize(),
             textInteractionFlags(),
             focusPolicy(),
             buddy() != nullptr,
             layoutDirection(),
             style(),
             logicalDpiY()};
  // The short way for repeated questions in a layout pass: with nothing changed, neither the key
  // nor the digest is built.
  if (known_inputs_ && now == inputs_ && measured_) return measured_.get();
  // The key: every input but the text as numbers, then the text's digest.
  QString key = now.font.toString();
  const QMargins& m = now.margins;
  for (qint64 n : {qint64(m.left()),
                   qint64(m.top()),
                   qint64(m.right()),
                   qint64(m.bottom()),
                   qint64(now.margin),
                   qint64(now.indent),
                   qint64(int(now.alignment)),
                   qint64(int(now.format)),
                   qint64(now.wrap),
                   qint64(now.frame),
                   qint64(now.least.width()),
                   qint64(now.least.height()),
                   qint64(now.most.width()),
                   qint64(now.most.height()),
                   qint64(int(now.interaction)),
                   qint64(int(now.focus)),
                   qint64(now.buddy),
                   qint64(int(now.direction)),
                   qint64(reinterpret_cast<quintptr>(now.style)),
                   qint64(now.dpi)}) {
    // The separator keeps neighbouring numbers apart: 1 then 12 gives "|1|12" and 11 then 2 gives
    // "|11|2", where plain joining would make both "112".
    key += u'|';
    key += QString::number(n);
  }
  key += u'|';
  key += MeasuredTextDigest(now.text);
  auto& texts = MeasuredTexts();
  auto it = texts.find(key);
  if (it == texts.end()) {
    // Clearing drops only the store's own hold. A label still using an entry owns it through
    // `measured_`, so its pointer stays valid.
    if (texts.size() >= kMeasuredTexts) texts.clear();
    it = texts.emplace(key, std::make_shared<Measured>()).first;
  }
  measured_ = it->second;
  // `inputs_` and `measured_` change together, because the short way above takes them to describe
  // the same state.
  inputs_ = std::move(now);
  known_inputs_ = true;
  return measured_.get();
}

// Answers from the remembered widths when it can and otherwise asks QLabel and remembers the
// result. Since the entry is shared, a width measured by one label also serves the others that
// show the same text in the same way.
int SteadyLabel::heightForWidth(int width) const {
  Measured* m = Current();
  if (m == nullptr) return QLabel::heightForWidth(width);
  for (const Measured::Known& k : m->known) {
    // `set` tells an empty slot from a real one, as an unused slot also holds width 0.
    if (k.set && k.width == width) return k.height;
  }
  const int height = QLabel::heightForWidth(width);
  // The slots form a ring of six: `next` runs from 0 to 5 and back to 0, so the seventh new width
  // replaces the first.
  m->known[m->next] = Measured::Known{true, width, height};
  m->next = (m->next + 1) % m->known.size();
  return height;
}

QSize SteadyLabel::minimumSizeHint() const {
  Measured* m = Current();
  if (m == nullptr) return QLabel::minimumSizeHint();
  // Both hints are measured together at the first question, whichever method it comes through;
  // sizeHint relies on this to find `preferred` filled.
  if (!m->hints) {
    m->least = QLabel::minimumSizeHint();
    m->preferred = QLabel::sizeHint();
    m->hints = true;
  }
  return m->least;
}

QSize SteadyLabel::sizeHint() const {
  Measured* m = Current();
  if (m == nullptr) return QLabel::sizeHint();
  // The inputs have not changed since Current() above, so the nested call fills the same entry
  // that `m` points to. The class name in the call avoids an override in a subclass.
  if (!m->hints) (void)SteadyLabel::minimumSizeHint();
  return m->preferred;
}

QLabel* PlainLabel(const std::string& text, QWidget* parent) {
  auto* l = new SteadyLabel(parent);
  // Set before the text, so that markup in it is not interpreted at any point.
  l->setTextFormat(Qt::PlainText);
  l->setText(QString::fromStdString(text));
  return l;
}

// Copies the text character by character, counting the current run without spaces. A run of 40
// letters gets one break, after the 32nd; a run of exactly 32 gets none, because nothing follows
// it or a space does.
QString Breakable(const std::string& text) {
  constexpr int kRun = 32;
  const QString in = QString::fromStdString(text);
  QString out;
  // Each break uses up at least 32 input units, so this is room enough: 70 letters get breaks
  // after 32 and 64, which makes 72.
  out.reserve(in.size() + in.size() / kRun);
  int run = 0;
  for (qsizetype i = 0; i < in.size(); ++i) {
    const QChar c = in[i];
    out += c;
    // A break opportunity already in the text starts a new run, just as a space does.
    if (c.isSpace() || c == QChar(0x200B)) {
      run = 0;
      continue;
    }
    // Skipping the first half makes a surrogate pair count as one character and keeps a break from
    // landing between its halves.
    if (c.isHighSurrogate()) continue;  // its pair is counted with it
    if (++run == kRun && i + 1 < in.size() && !in[i + 1].isSpace()) {
      out += QChar(0x200B);
      run = 0;
    }
  }
  return out;
}

QLabel* SecondaryLabel(const std::string& text, QWidget* parent) {
  QLabel* l = PlainLabel(text, parent);
  l->setWordWrap(true);
  QPalette p = l->palette();
  // The shade is worked out once, from the application's palette at this moment, and stored in the
  // label's own palette.
  p.setColor(QPalette::WindowText, brand::Secondary());
  l->setPalette(p);
  return l;
}

void SetPointSize(QWidget* w, double pt, bool semibold) {
  QFont f = w->font();
  f.setPointSizeF(pt);
  if (semibold) f.setWeight(QFont::DemiBold);
  w->setFont(f);
}

Tile::Tile(QColor fill, int radius, QWidget* parent, QColor border, int borderWidth)
    : QFrame(parent), fill_(fill), border_(border), radius_(radius), border_width_(borderWidth) {}

void Tile::setColors(QColor fill, QColor border) {
  fill_ = fill;
  border_ = border;
  update();
}

// QFrame's own painting is not called, so a frame shape set on a tile does not show.
void Tile::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  // A pen is centred on its path, so the path moves in by half the border: at width 1 it moves by
  // 0.5 and the stroke stays inside the widget instead of being cut at the edge.
  const qreal inset = border_width_ / 2.0;
  QPainterPath path;
  path.addRoundedRect(QRectF(rect()).adjusted(inset, inset, -inset, -inset), radius_, radius_);
  p.fillPath(path, fill_);
  if (border_width_ > 0 && border_.alpha() > 0) {
    p.setPen(QPen(border_, border_width_));
    p.drawPath(path);
  }
}

ElidedLabel::ElidedLabel(const std::string& text, Qt::TextElideMode mode, QWidget* parent)
    : QLabel(parent), mode_(mode) {
  setTextFormat(Qt::PlainText);
  setWordWrap(false);
  setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
  MarkElides(this);
  SetFullText(text);
}

// Keeps the whole text apart from QLabel's, which holds only the shortened form; measuring and
// later eliding both start from `full_text_`.
void ElidedLabel::SetFullText(const std::string& text) {
  full_text_ = QString::fromStdString(text);
  // The label has one line, so a line break becomes a space.
  full_text_.replace('\n', ' ');
  setToolTip(full_text_);
  // Tells the layout that the size hint has changed. Elide then fits the text to the present
  // width, and resizeEvent does so again if the layout grants another.
  updateGeometry();
  Elide();
}

// Measures the full text, not the shown one; otherwise a shortened label would ask for its
// shortened width and not grow back. The extra 2 pixels leave some slack over the measured width.
QSize ElidedLabel::sizeHint() const {
  const QFontMetrics fm(font());
  return {fm.horizontalAdvance(full_text_) + 2 * margin() + 2, fm.height() + 2 * margin()};
}

// Lets a layout squeeze the label down to the width of three ellipses, however long the text is.
QSize ElidedLabel::minimumSizeHint() const {
  const QFontMetrics fm(font());
  return {fm.horizontalAdvance(QStringLiteral("…")) * 3, fm.height() + 2 * margin()};
}

void ElidedLabel::resizeEvent(QResizeEvent* e) {
  QLabel::resizeEvent(e);
  Elide();
}

void ElidedLabel::changeEvent(QEvent* e) {
  QLabel::changeEvent(e);
  // Both the hints and the place where the text is cut depend on the font.
  if (e->type() == QEvent::FontChange) {
    updateGeometry();
    Elide();
  }
}

// setText may ask for a new layout, but the size hints do not depend on the shown text, so eliding
// and resizing settle. A label narrower than its margins would give a negative width, which is
// held at 0.
void ElidedLabel::Elide() {
  const QFontMetrics fm(font());
  setText(fm.elidedText(full_text_, mode_, std::max(0, contentsRect().width() - 2 * margin())));
}

// Goes down to the baseline of the first line and back up by half the height of a capital: with no
// margins, an ascent of 12 and capitals 9 high, the result is 7.5.
double FirstLineMiddle(const QLabel* text) {
  const QFontMetricsF fm(text->font());
  return text->contentsMargins().top() + text->margin() + fm.ascent() - fm.capHeight() / 2.0;
}

void AlignOnFirstLine(QLabel* symbol, int symbol_px, QLabel* text) {
  QMargins m = text->contentsMargins();
  // An earlier call may have left an offset here, which FirstLineMiddle would otherwise count a
  // second time.
  m.setTop(0);
  text->setContentsMargins(m);
  text->setAlignment((text->alignment() & Qt::AlignHorizontal_Mask) | Qt::AlignTop);
  // A positive `d` moves the symbol down, a negative one the text. With the middle at 7.5, a
  // 10-pixel symbol gives 2.5, rounded to 3, and gets that much space above it; an 18-pixel symbol
  // gives -1.5, rounded to -2, and the text moves down by 2.
  const int d = static_cast<int>(std::lround(FirstLineMiddle(text) - symbol_px / 2.0));
  symbol->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
  symbol->setContentsMargins(0, std::max(0, d), 0, 0);
  // The label grows by the offset, so the space above does not cut into the symbol.
  symbol->setFixedSize(symbol_px, symbol_px + std::max(0, d));
  if (d < 0) {
    m.setTop(-d);
    text->setContentsMargins(m);
  }
}

SymbolText::SymbolText(const std::string& symbol, QColor colour, const std::string& text, brand::TextStyle style,
                       std::optional<QFont::Weight> weight, QWidget* parent)
    : QWidget(parent), symbol_(new QLabel(this)), text_(PlainLabel("", this)) {
  text_->setWordWrap(true);
  text_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
  // Comes before set() at the end, which takes the symbol's size and position from this font.
  brand::SetTextStyle(text_, style, weight);
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(6);
  row->addWidget(symbol_, 0, Qt::AlignTop);
  row->addWidget(text_, 1, Qt::AlignTop);
  set(symbol, colour, text);
}

void SymbolText::set(const std::string& symbol, QColor colour, const std::string& text) {
  symbol_name_ = symbol;
  text_->setText(Breakable(text));
  // The symbol at the height of the text's capitals and a little more, as a glyph of the text.
  const int px = static_cast<int>(std::lround(QFontMetricsF(text_->font()).height()));
  const qreal dpr = devicePixelRatioF();
  // Asked for in device pixels and then marked with the ratio, so it stays sharp: 16 at a ratio of
  // 1.5 is drawn as 24 device pixels and still takes up 16.
  QPixmap pm = SymbolPixmap(symbol, static_cast<int>(std::lround(px * dpr)), colour);
  pm.setDevicePixelRatio(dpr);
  symbol_->setPixmap(pm);
  setProperty("symbol", QString::fromStdString(symbol));
  setProperty("tint", colour);
  // Takes the text as given, without the invisible breaks the label carries.
  setAccessibleName(QString::fromStdString(text));
  AlignOnFirstLine(symbol_, px, text_);
}

SymbolTile::SymbolTile(std::string symbol, QColor tint, int side, int radius, int symbol_px, QWidget* parent)
    : QWidget(parent), symbol_(std::move(symbol)), tint_(tint), radius_(radius), symbol_px_(symbol_px) {
  setFixedSize(side, side);
  setProperty("symbol", QString::fromStdString(symbol_));
  setProperty("tint", tint_);
}

void SymbolTile::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  QLinearGradient g(0, 0, 0, height());
  g.setColorAt(0, tint_.lighter(125));
  g.setColorAt(1, tint_);
  QPainterPath path;
  path.addRoundedRect(QRectF(rect()), radius_, radius_);
  p.fillPath(path, g);
  const qreal dpr = devicePixelRatioF();
  // Made anew at each paint, so it follows the device pixel ratio of the screen the tile is on.
  QPixmap pm = SymbolPixmap(symbol_, static_cast<int>(std::lround(symbol_px_ * dpr)), Qt::white);
  pm.setDevicePixelRatio(dpr);
  // Centred by the logical size, since pm.width() counts device pixels even after the ratio is
  // set.
  p.drawPixmap((width() - symbol_px_) / 2, (height() - symbol_px_) / 2, pm);
}

LogoView::LogoView(int size, QWidget* parent) : QLabel(parent) {
  const qreal dpr = devicePixelRatioF();
  QPixmap pm = brand::Logo().pixmap(QSize(size, size) * dpr);
  // An icon may return a pixmap smaller than asked for (the built-in drawing is rendered at 256
  // pixels at most), so it is brought to the device size here.
  pm = pm.scaled(QSize(size, size) * dpr, Qt::KeepAspectRatio, Qt::SmoothTransformation);
  pm.setDevicePixelRatio(dpr);
  setPixmap(pm);
  setFixedSize(size, size);
  setAlignment(Qt::AlignCenter);
  setAccessibleName(QString());
  setAccessibleDescription(QString());
  setFocusPolicy(Qt::NoFocus);
}

namespace {

// Writes a style sheet colour; the alpha of `c` itself is ignored. Blue() with 0.25 gives
// "rgba(31,95,214,0.25)".
QString Rgba(const QColor& c, double alpha) {
  return QString("rgba(%1,%2,%3,%4)").arg(c.red()).arg(c.green()).arg(c.blue()).arg(alpha);
}

QLabel* Wrapping(const std::string& text, QWidget* parent) {
  auto* l = new QLabel(Breakable(text), parent);
  l->setTextFormat(Qt::PlainText);  // data is shown as it is, never as markup
  l->setWordWrap(true);
  l->setTextInteractionFlags(Qt::TextSelectableByMouse);
  l->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
  return l;
}

}  // namespace

Banner::Banner(Content c, QWidget* parent) : QFrame(parent) {
  // Styled by a property rather than the object name, which the caller may set.
  setObjectName("banner");
  setProperty("vnBanner", true);
  // What the tree dump (brand/tree_dump.h) tells of it.
  setProperty("symbol", QString::fromStdString(c.symbol));
  setProperty("tint", c.tint);
  setAccessibleName(QString::fromStdString(c.message));
  // The selector matches by the property, which the labels and buttons inside do not carry, so the
  // border is not repeated around them. The property is set beforehand because a style sheet does
  // not notice a later change by itself.
  setStyleSheet(QString("*[vnBanner=\"true\"] { background: %1; border: 1px solid %2; border-radius: 8px; }")
                    .arg(Rgba(c.tint, 0.10), Rgba(c.tint, 0.25)));
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(10, 10, 10, 10);
  row->setSpacing(8);
  symbol_ = new QLabel(this);
  symbol_->setObjectName("bannerSymbol");
  constexpr int kSymbolPx = 18;
  symbol_->setPixmap(SymbolPixmap(c.symbol, kSymbolPx, c.tint));
  row->addWidget(symbol_, 0, Qt::AlignTop);
  auto* column = new QVBoxLayout();
  column->setSpacing(4);
  message_ = Wrapping(c.message, this);
  message_->setObjectName("bannerMessage");
  message_->setFont(brand::Styled(font(), brand::TextStyle::kCallout, c.messageWeight));
  column->addWidget(message_);
  // Follows setFont, because the offset is measured from the message's font.
  AlignOnFirstLine(symbol_, kSymbolPx, message_);
  if (c.detail) {
    detail_ = Wrapping(*c.detail, this);
    detail_->setFont(brand::Styled(font(), brand::TextStyle::kCallout));
    detail_->setForegroundRole(QPalette::PlaceholderText);
    column->addWidget(detail_);
  }
  if (c.actionTitle && c.action) {
    column->addSpacing(2);
    button_ = new QPushButton(QString::fromStdString(*c.actionTitle), this);
    // The callback is copied into the connection, as `c` ends with the constructor. Using the
    // banner as context ends the connection with it.
    QObject::connect(button_, &QPushButton::clicked, this, [fn = c.action] { fn(); });
    column->addWidget(button_, 0, Qt::AlignLeft);
  }
  row->addLayout(column, 1);
  if (c.onDismiss) {
    auto* dismiss = new QToolButton(this);
    dismiss->setObjectName("dismiss");
    dismiss->setAutoRaise(true);
    // The cross is as high as a line of caption text, so it grows with the application's font.
    const int px =
        static_cast<int>(std::lround(QFontMetricsF(brand::Styled(font(), brand::TextStyle::kCaption)).height()));
    dismiss->setIcon(SymbolIcon("xmark"));
    dismiss->setIconSize(QSize(px, px));
    dismiss->setToolTip("Dismiss");
    dismiss->setAccessibleName("Dismiss");
    dismiss->setCursor(Qt::ArrowCursor);
    // The button only calls the callback; hiding or deleting the banner is left to whoever
    // supplied it.
    QObject::connect(dismiss, &QToolButton::clicked, this, [fn = c.onDismiss] { fn(); });
    dismiss_ = dismiss;
    row->addWidget(dismiss, 0, Qt::AlignTop);
  }
}

Banner* ErrorBanner(const std::string& message, QColor tint, const std::string& symbol, std::function<void()> onDismiss,
                    QWidget* parent) {
  Banner::Content c;
  c.message = message;
  c.symbol = symbol;
  c.tint = tint;
  c.onDismiss = std::move(onDismiss);
  c.messageWeight = QFont::Normal;
  auto* b = new Banner(std::move(c), parent);
  // Replaces the name the constructor gave; the style is unaffected, since it goes by the
  // property.
  b->setObjectName("errorBanner");
  return b;
}

FootNote::FootNote(const std::string& text, QWidget* parent) : QLabel(QString::fromStdString(text), parent) {
  setTextFormat(Qt::PlainText);
  setWordWrap(true);
  setAlignment(Qt::AlignLeft | Qt::AlignTop);
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
  setFont(brand::Styled(font(), brand::TextStyle::kCallout));
  // A palette role rather than a fixed colour, so the note follows a later change of palette.
  setForegroundRole(QPalette::PlaceholderText);
}

// Sets up the timer without starting it; showEvent does that. Twelve steps of 30 degrees at 80 ms
// make one turn in 960 ms.
Spinner::Spinner(QWidget* parent) : QWidget(parent), timer_(new QTimer(this)) {
  setFixedSize(16, 16);
  timer_->setInterval(80);
  QObject::connect(timer_, &QTimer::timeout, this, [this] {
    angle_ = (angle_ + 30) % 360;
    update();
  });
}

void Spinner::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  p.translate(width() / 2.0, height() / 2.0);
  p.rotate(angle_);
  // Draws twelve spokes 30 degrees apart, from an opacity of 0.15 at the first to 1.0 at the last
  // (11/11). Each tick turns the start by one spoke, so the bright end moves on by one place.
  // Spokes reach 6.5 from the centre, within the half-width of 8.
  for (int i = 0; i < 12; ++i) {
    QColor c = palette().color(QPalette::WindowText);
    c.setAlphaF(0.15 + 0.85 * (i / 11.0));
    p.setPen(QPen(c, 1.6, Qt::SolidLine, Qt::RoundCap));
    p.drawLine(QPointF(0, -3.5), QPointF(0, -6.5));
    p.rotate(30);
  }
}

// The timer runs only while the spinner is shown, so a hidden one causes no wake-ups; the angle is
// kept and the turn goes on from there.
void Spinner::showEvent(QShowEvent*) { timer_->start(); }
void Spinner::hideEvent(QHideEvent*) { timer_->stop(); }

BusyLabel::BusyLabel(Content c, QWidget* parent)
    : QWidget(parent),
      c_(std::move(c)),
      spinner_(new Spinner(this)),
      symbol_(new QLabel(this)),
      text_(new QLabel(this)) {
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(6);
  row->addWidget(spinner_, 0, Qt::AlignVCenter);
  row->addWidget(symbol_, 0, Qt::AlignVCenter);
  row->addWidget(text_, 0, Qt::AlignVCenter);
  text_->setTextFormat(Qt::PlainText);
  if (c_.systemImage) symbol_->setPixmap(SymbolPixmap(*c_.systemImage, 16, IconTone::kLight));
  // Clicks reach the button underneath.
  setAttribute(Qt::WA_TransparentForMouseEvents);
  Refresh();
}

void BusyLabel::setBusy(bool busy) {
  c_.busy = busy;
  Refresh();
}

// The one place where `c_` becomes what is shown; the constructor and setBusy both end here. The
// symbol is also hidden when its pixmap is null, so the row keeps no gap for it. While busy
// without a `busyTitle`, `title` stays.
void BusyLabel::Refresh() {
  spinner_->setVisible(c_.busy);
  symbol_->setVisible(!c_.busy && c_.systemImage.has_value() && !symbol_->pixmap().isNull());
  text_->setText(QString::fromStdString(c_.busy && c_.busyTitle ? *c_.busyTitle : c_.title));
}

QString BusyLabel::text() const { return text_->text(); }
// isHidden() reports what Refresh asked for, even before the window is on screen, when isVisible()
// would still be false.
bool BusyLabel::spinnerShown() const { return !spinner_->isHidden(); }
bool BusyLabel::symbolShown() const { return !symbol_->isHidden(); }

}  // namespace vn::app
