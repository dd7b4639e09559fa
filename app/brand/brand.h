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
#include <array>
#include <functional>
#include <memory>
#include <optional>
#include <string>

class QAbstractButton;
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

// A QLabel that remembers its sizes: its preferred and least sizes and its height for the last
// few widths it was asked about. Labels that show the same text the same way (font, format,
// wrapping, margins, frame, size limits, interaction) share what was measured, so a pane made
// again measures none of its texts again. What is shared is found by a keyed digest of the text,
// never the text itself. A layout asks a wrapping label for its height many
// times while a window is made and shown, and each answer lays the whole text out again.
class SteadyLabel : public QLabel {
 public:
  using QLabel::QLabel;
  int heightForWidth(int width) const override;
  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;
  // Drops every size measured so far, as at a session's start (the labels alive measure again).
  static void ForgetMeasured();

  // What was measured for one way of showing a text.
  struct Measured {
    bool hints = false;
    QSize preferred;
    QSize least;
    struct Known {
      bool set = false;
      int width = 0;
      int height = 0;
    };
    std::array<Known, 6> known;
    size_t next = 0;
  };

 private:
  // Null for a picture or a film, which decide their own size.
  Measured* Current() const;

  struct Inputs {
    QString text;
    QFont font;
    QMargins margins;
    int margin = 0;
    int indent = 0;
    Qt::Alignment alignment;
    Qt::TextFormat format = Qt::AutoText;
    bool wrap = false;
    int frame = 0;
    QSize least;
    QSize most;
    Qt::TextInteractionFlags interaction;
    Qt::FocusPolicy focus = Qt::NoFocus;
    bool buddy = false;
    Qt::LayoutDirection direction = Qt::LeftToRight;
    const QStyle* style = nullptr;
    int dpi = 0;
    bool operator==(const Inputs&) const = default;
  };
  mutable Inputs inputs_;
  mutable bool known_inputs_ = false;
  mutable std::shared_ptr<Measured> measured_;
};

// A label for data or fixed text: plain text, never rich text or Markdown.
QLabel* PlainLabel(const std::string& text, QWidget* parent = nullptr);
// Plain text as a wrapping label shows it: a run of more than 32 characters with no space in it
// gets an invisible break opportunity (U+200B) after every 32, so a very long name wraps
// instead of running past the label's edge. Shorter runs are left exactly as they are (a copy
// of a longer run taken from the label carries the invisible breaks).
QString Breakable(const std::string& text);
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

// One line of text, elided at the end or in the middle to the width it is given; the full text
// is its tool-tip. The layout check knows it may be narrower than its text.
class ElidedLabel final : public QLabel {
 public:
  explicit ElidedLabel(const std::string& text, Qt::TextElideMode mode = Qt::ElideRight, QWidget* parent = nullptr);
  void SetFullText(const std::string& text);
  QString full_text() const { return full_text_; }
  QSize minimumSizeHint() const override;
  QSize sizeHint() const override;

 protected:
  void resizeEvent(QResizeEvent* e) override;
  void changeEvent(QEvent* e) override;

 private:
  void Elide();
  QString full_text_;
  Qt::TextElideMode mode_;
};

// A symbol beside a text, both top-aligned in one row, sits as a symbol set in that text would:
// centred on the capitals of the text's first line, however many lines the text wraps onto.
// Moves down whichever of the two starts higher; call again after the text's font changes.
void AlignOnFirstLine(QLabel* symbol, int symbol_px, QLabel* text);
// The height, from the text label's top, on which AlignOnFirstLine centres the symbol.
double FirstLineMiddle(const QLabel* text);

// A symbol in a colour beside a plain, wrapping text, aligned on the text's first line.
class SymbolText final : public QWidget {
 public:
  SymbolText(const std::string& symbol, QColor colour, const std::string& text, brand::TextStyle style,
             std::optional<QFont::Weight> weight = std::nullopt, QWidget* parent = nullptr);
  void set(const std::string& symbol, QColor colour, const std::string& text);
  QLabel* symbolLabel() const { return symbol_; }
  QLabel* textLabel() const { return text_; }
  const std::string& symbol() const { return symbol_name_; }

 private:
  QLabel* symbol_;
  QLabel* text_;
  std::string symbol_name_;
};

// A symbol in white on a rounded tile of `tint`, lighter at the top.
class SymbolTile final : public QWidget {
 public:
  SymbolTile(std::string symbol, QColor tint, int side, int radius, int symbol_px, QWidget* parent = nullptr);

 protected:
  void paintEvent(QPaintEvent*) override;

 private:
  std::string symbol_;
  QColor tint_;
  int radius_, symbol_px_;
};

// The logo at size × size, centred, smooth; decoration only (no accessible name).
class LogoView final : public QLabel {
 public:
  explicit LogoView(int size, QWidget* parent = nullptr);
};

// A notice strip: the symbol in the tint, aligned on the message's first line; the message
// (callout, medium weight unless told), the detail (secondary) and, only with both a title and
// an action, a button; and only with `onDismiss`, a borderless "xmark" button at the far end
// (tool-tip "Dismiss") that calls it. Texts wrap and can be selected for copying. Tint at 10 %
// behind, 25 % for the border, in a rounded shape of radius 8.
class Banner final : public QFrame {
 public:
  struct Content {
    std::string message;
    std::optional<std::string> detail;
    std::string symbol;
    QColor tint;
    std::optional<std::string> actionTitle;
    std::function<void()> action;
    std::function<void()> onDismiss = nullptr;
    QFont::Weight messageWeight = QFont::Medium;
  };
  explicit Banner(Content c, QWidget* parent = nullptr);
  QLabel* messageLabel() const { return message_; }
  QLabel* symbolLabel() const { return symbol_; }
  QLabel* detailLabel() const { return detail_; }              // null without a detail
  QPushButton* button() const { return button_; }              // null without a button
  QAbstractButton* dismissButton() const { return dismiss_; }  // null without onDismiss

 private:
  QLabel* symbol_ = nullptr;
  QLabel* message_ = nullptr;
  QLabel* detail_ = nullptr;
  QPushButton* button_ = nullptr;
  QAbstractButton* dismiss_ = nullptr;
};

// The banner of the passwords screens for an error or a notice: the message in the callout
// style, the symbol in the tint, and the dismiss button only with `onDismiss`.
Banner* ErrorBanner(const std::string& message, QColor tint, const std::string& symbol,
                    std::function<void()> onDismiss = nullptr, QWidget* parent = nullptr);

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
