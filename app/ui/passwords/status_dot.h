// A health drawn small: StatusDot is its symbol alone, StatusPill its symbol and a text.
#pragma once

#include <QLabel>
#include <QWidget>
#include <optional>
#include <string>

#include "brand/brand.h"
#include "model/passwords_side.h"

class QVariantAnimation;

namespace vn::app {

// The health's symbol in its colour at max(size × 1.6, 11) points; it pulses while the health is
// checking and is still otherwise. Tool-tip and accessible name: the health's title.
class StatusDot final : public QWidget {
 public:
  StatusDot(Health health, double size, QWidget* parent = nullptr);
  void setHealth(Health health);
  Health health() const { return health_; }
  double dotSize() const { return size_; }
  // The symbol's size in points and in pixels on this screen.
  double pointSize() const;
  int pixelSize() const;
  // Whether the pulse runs now (only while checking, and only while shown).
  bool pulsing() const;
  double opacity() const { return opacity_; }
  QSize sizeHint() const override;
  QSize minimumSizeHint() const override { return sizeHint(); }

 protected:
  void paintEvent(QPaintEvent*) override;
  void showEvent(QShowEvent*) override;
  void hideEvent(QHideEvent*) override;

 private:
  void Pulse();

  Health health_;
  double size_;
  double opacity_ = 1.0;
  QVariantAnimation* pulse_;
};

// A row, vertically centred, 5 apart: a StatusDot of size 7 and the text (the health's title
// when there is none), in the callout style at medium weight and the health's colour.
class StatusPill final : public QWidget {
 public:
  StatusPill(Health health, std::optional<std::string> text = std::nullopt, QWidget* parent = nullptr);
  void set(Health health, std::optional<std::string> text = std::nullopt);
  Health health() const { return dot_->health(); }
  StatusDot* dot() const { return dot_; }
  // One line; a text longer than the room it gets is elided, in full in the tool-tip.
  ElidedLabel* label() const { return label_; }

 private:
  StatusDot* dot_;
  ElidedLabel* label_;
};

}  // namespace vn::app
