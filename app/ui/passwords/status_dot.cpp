/*
 * Paints a health's symbol and, beside it in the pill, a text in the same colour. setHealth stores
 * the health, refreshes the tool-tip, name and properties, then lets Pulse decide whether the
 * animation runs. The animation only writes opacity_ and asks for a repaint; paintEvent draws the
 * symbol anew from health_ and opacity_. StatusPill leaves the symbol to its dot and looks after
 * the text itself.
 */
#include "ui/passwords/status_dot.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QVariantAnimation>
#include <algorithm>
#include <cmath>

#include "brand/brand.h"
#include "brand/icons.h"
#include "ui/passwords/looks.h"

namespace vn::app {

StatusDot::StatusDot(Health health, double size, QWidget* parent)
    : QWidget(parent), health_(health), size_(size), pulse_(new QVariantAnimation(this)) {
  setObjectName("statusDot");
  setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
  // One loop fades from 1 to 0.35 at 0.8 s and back by 1.6 s; equal ends let the endless loop
  // repeat without a jump.
  pulse_->setStartValue(1.0);
  pulse_->setKeyValueAt(0.5, 0.35);
  pulse_->setEndValue(1.0);
  pulse_->setDuration(1600);
  pulse_->setLoopCount(-1);
  QObject::connect(pulse_, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) {
    opacity_ = v.toDouble();
    update();
  });
  setHealth(health);
}

void StatusDot::setHealth(Health health) {
  health_ = health;
  const QString title =
      QString::fromUtf8(HealthTitle(health).data(), static_cast<qsizetype>(HealthTitle(health).size()));
  setToolTip(title);
  setAccessibleName(title);
  // What the tree dump tells of it.
  setProperty("symbol",
              QString::fromUtf8(HealthSymbol(health).data(), static_cast<qsizetype>(HealthSymbol(health).size())));
  setProperty("tint", ColourOf(health));
  Pulse();
  update();
}

// Size 7 gives 11.2 points; size 5 would give 8 and is raised to 11.
double StatusDot::pointSize() const { return std::max(size_ * 1.6, 11.0); }

// A point is 1/72 inch: 11.2 points at 96 dpi are 14.93, so 15 pixels.
int StatusDot::pixelSize() const { return static_cast<int>(std::lround(pointSize() * logicalDpiY() / 72.0)); }

bool StatusDot::pulsing() const { return pulse_->state() == QAbstractAnimation::Running; }

QSize StatusDot::sizeHint() const { return {pixelSize(), pixelSize()}; }

void StatusDot::Pulse() {
  const bool want = health_ == Health::kChecking && isVisible();
  if (want && !pulsing()) pulse_->start();
  if (!want) {
    pulse_->stop();
    // The pulse may stop in mid-fade; without this the symbol would stay pale.
    opacity_ = 1.0;
  }
}

// A checking dot set up before it is shown starts its pulse here.
void StatusDot::showEvent(QShowEvent*) { Pulse(); }
void StatusDot::hideEvent(QHideEvent*) { Pulse(); }

void StatusDot::paintEvent(QPaintEvent*) {
  const qreal dpr = devicePixelRatioF();
  const int px = pixelSize();
  // Drawn in device pixels: 15 at a ratio of 2 needs a 30-pixel pixmap, which the ratio set below
  // brings back to 15.
  QPixmap pm = SymbolPixmap(HealthSymbol(health_), static_cast<int>(std::lround(px * dpr)), ColourOf(health_));
  pm.setDevicePixelRatio(dpr);
  QPainter p(this);
  p.setOpacity(opacity_);
  p.drawPixmap((width() - px) / 2, (height() - px) / 2, pm);
}

StatusPill::StatusPill(Health health, std::optional<std::string> text, QWidget* parent)
    : QWidget(parent), dot_(new StatusDot(health, 7, this)), label_(new ElidedLabel("", Qt::ElideRight, this)) {
  setObjectName("statusPill");
  label_->setObjectName("statusPillText");
  brand::SetTextStyle(label_, brand::TextStyle::kCallout, QFont::Medium);
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(5);
  row->addWidget(dot_, 0, Qt::AlignVCenter);
  row->addWidget(label_, 1, Qt::AlignVCenter);
  set(health, std::move(text));
}

// Only a missing text gives way to the title; an empty one is shown as it is.
void StatusPill::set(Health health, std::optional<std::string> text) {
  dot_->setHealth(health);
  const QString shown =
      text ? QString::fromStdString(*text)
           : QString::fromUtf8(HealthTitle(health).data(), static_cast<qsizetype>(HealthTitle(health).size()));
  label_->SetFullText(shown.toStdString());
  QPalette p = label_->palette();
  p.setColor(QPalette::WindowText, ColourOf(health));
  label_->setPalette(p);
  setAccessibleName(shown);
}

}  // namespace vn::app
