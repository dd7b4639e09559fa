// The small pieces the setup window's steps share: the step heading, a notice banner, a foot
// note, a button face that shows progress, and the privacy summary of the welcome step.
#pragma once

#include <QColor>
#include <QFrame>
#include <QLabel>
#include <QPushButton>
#include <QWidget>
#include <functional>
#include <optional>
#include <string>

namespace vn::app::setupui {

// Palette of the setup window.
QColor BrandBlue();   // sRGB 31, 95, 214
QColor Orange();      // the system's orange
QColor Secondary();   // secondary text
QColor Quaternary();  // the faint fill behind grouped content

// A label for data or fixed text: always plain text, never rich text or Markdown.
QLabel* PlainLabel(const std::string& text, QWidget* parent = nullptr);
// A label in the secondary colour, wrapping.
QLabel* SecondaryLabel(const std::string& text, QWidget* parent = nullptr);
void SetPointSize(QWidget* w, double pt, bool semibold = false);

// The symbol of a name as a small monochrome glyph (a coloured dot for names without one).
QPixmap SymbolGlyph(const std::string& name, int px, QColor ink);

// A rounded rectangle filled behind its content.
class Tile : public QFrame {
 public:
  Tile(QColor fill, int radius, QWidget* parent = nullptr, QColor border = Qt::transparent, int borderWidth = 0);
  void setColors(QColor fill, QColor border);

 protected:
  void paintEvent(QPaintEvent*) override;

 private:
  QColor fill_, border_;
  int radius_, border_width_;
};

// The heading of a step: the symbol on a 44 × 44 brand tile, the title and the subtitle.
class StepHeader final : public QWidget {
 public:
  StepHeader(const std::string& symbol, const std::string& title, const std::string& subtitle,
             QWidget* parent = nullptr);
  QLabel* title() const { return title_; }

 private:
  QLabel* title_;
};

// A notice: symbol in the tint, message, optional detail, optional button.
class Banner final : public Tile {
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
  QLabel* detailLabel() const { return detail_; }
  QPushButton* button() const { return button_; }

 private:
  QLabel* message_ = nullptr;
  QLabel* detail_ = nullptr;
  QPushButton* button_ = nullptr;
};

// A secondary note across the full width.
class FootNote final : public QLabel {
 public:
  explicit FootNote(const std::string& text, QWidget* parent = nullptr);
};

// A push button whose face shows a progress mark beside its title while busy. Never an
// auto-default button: the setup window answers Return itself.
class BusyButton final : public QPushButton {
 public:
  explicit BusyButton(const std::string& title, QWidget* parent = nullptr);
  void setBusy(bool busy);
  bool busy() const { return busy_; }
  void setTitle(const std::string& title);

 protected:
  void paintEvent(QPaintEvent*) override;

 private:
  bool busy_ = false;
};

// A plain push button of the setup window.
QPushButton* Button(const std::string& title, QWidget* parent = nullptr);

// "Vantrel only does what you allow:" and the three promises.
class PermissionsSummary final : public Tile {
 public:
  explicit PermissionsSummary(QWidget* parent = nullptr);
};

}  // namespace vn::app::setupui
