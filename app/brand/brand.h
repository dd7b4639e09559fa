// The brand and the small shared views every window uses: the logo and the brand colour, a
// logo view, a notice banner, a foot note and the label of a button that starts a long
// operation.
#pragma once

#include <QColor>
#include <QFrame>
#include <QIcon>
#include <QLabel>
#include <QPixmap>
#include <QWidget>
#include <functional>
#include <optional>
#include <string>

class QHBoxLayout;
class QPushButton;
class QTimer;

namespace vn::app {

namespace brand {

// The brand colour, sRGB 31, 95, 214 (#1F5FD6), opaque.
QColor Blue();

// The palette every window shares. The standard colours are fixed sRGB values; the text and
// fill shades and the accent follow the application's palette.
QColor Orange();
QColor Red();
QColor Green();
QColor Purple();
QColor Secondary();   // secondary text: the window text at 55 %
QColor Quaternary();  // the faint fill behind grouped content: the window text at 10 %
QColor Accent();      // the user's accent: the palette's highlight

// The text styles, each a size relative to the application's font and a weight; the one place
// where text sizes are chosen.
enum class TextStyle { kBody, kCallout, kCaption, kHeadline, kTitle3, kTitle2 };
// `base` in the style; `weight` overrides the style's own.
QFont Styled(QFont base, TextStyle style, std::optional<QFont::Weight> weight = std::nullopt);
void SetTextStyle(QWidget* w, TextStyle style, std::optional<QFont::Weight> weight = std::nullopt);
// The font with digits of one width, so counts that change in place do not move the text: the
// font itself when its digits are already of one width, else the system's fixed font at its size.
QFont MonospacedDigits(const QFont& f);
// Whether all ten digits of the font have the same advance.
bool DigitsAlike(const QFont& f);

// Where the logo may come from, in the order they are tried: the SVG drawing built into the
// application; outside an installed application (a bare executable in a build folder) the
// "bookmark.circle.fill" symbol; the application's own window icon; else an empty 64 × 64 image.
struct LogoSources {
  std::optional<QByteArray> svg;
  bool installed = false;
  QIcon app_icon;
};
enum class LogoSource { kSvg, kSymbol, kAppIcon, kEmpty };
LogoSource ChooseLogoSource(const LogoSources& s);
QIcon LogoFrom(const LogoSources& s);

// The built-in drawing of the logo.
QByteArray LogoSvg();
// The logo, made once on first use.
const QIcon& Logo();

}  // namespace brand

// A label for data or fixed text: plain text, never rich text or Markdown.
QLabel* PlainLabel(const std::string& text, QWidget* parent = nullptr);
// A plain label in the secondary colour, wrapping.
QLabel* SecondaryLabel(const std::string& text, QWidget* parent = nullptr);
void SetPointSize(QWidget* w, double pt, bool semibold = false);

// A rounded rectangle filled behind its content, with an optional border drawn inside it.
class Tile : public QFrame {
 public:
  Tile(QColor fill, int radius, QWidget* parent = nullptr, QColor border = Qt::transparent, int borderWidth = 0);
  void setColors(QColor fill, QColor border);
  QColor fill() const { return fill_; }
  QColor border() const { return border_; }

 protected:
  void paintEvent(QPaintEvent*) override;

 private:
  QColor fill_, border_;
  int radius_, border_width_;
};

// The logo at size × size, centred, smooth; decoration only (no accessible name).
class LogoView final : public QLabel {
 public:
  explicit LogoView(int size, QWidget* parent = nullptr);
};

// A notice strip: the symbol in the tint, the message (medium weight), the detail (secondary)
// and, only with both a title and an action, a button. Tint at 10% behind, 25% for the border.
class Banner final : public QFrame {
 public:
  struct Content {
    std::string message;
    std::optional<std::string> detail;
    std::string symbol;
    QColor tint;
    std::optional<std::string> actionTitle;
    std::function<void()> action;
  };
  explicit Banner(Content c, QWidget* parent = nullptr);
  QLabel* messageLabel() const { return message_; }
  QLabel* detailLabel() const { return detail_; }  // null without a detail
  QPushButton* button() const { return button_; }  // null without a button

 private:
  QLabel* message_ = nullptr;
  QLabel* detail_ = nullptr;
  QPushButton* button_ = nullptr;
};

// A secondary note across the full width, wrapping.
class FootNote final : public QLabel {
 public:
  explicit FootNote(const std::string& text, QWidget* parent = nullptr);
};

// A small indeterminate spinner, drawn by hand (the widget set has none of this size).
class Spinner final : public QWidget {
 public:
  explicit Spinner(QWidget* parent = nullptr);
  QSize sizeHint() const override { return {16, 16}; }
  int angle() const { return angle_; }

 protected:
  void paintEvent(QPaintEvent*) override;
  void showEvent(QShowEvent*) override;
  void hideEvent(QHideEvent*) override;

 private:
  QTimer* timer_;
  int angle_ = 0;
};

// The face of a button that starts a long operation: while busy, a spinner beside `busyTitle`
// (or `title`); otherwise `title`, with the symbol before it when there is one. The button and
// whether it is enabled belong to the caller.
class BusyLabel final : public QWidget {
 public:
  struct Content {
    std::string title;
    std::optional<std::string> busyTitle;
    std::optional<std::string> systemImage;
    bool busy = false;
  };
  explicit BusyLabel(Content c, QWidget* parent = nullptr);
  void setBusy(bool busy);
  // What it shows now.
  QString text() const;
  bool spinnerShown() const;
  bool symbolShown() const;

 private:
  void Refresh();
  Content c_;
  Spinner* spinner_;
  QLabel* symbol_;
  QLabel* text_;
};

}  // namespace vn::app
