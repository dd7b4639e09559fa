/*
 * Lays out one content widget and a horizontal bar by hand. Resizes and bar movements both lead to
 * Place, which derives the geometry afresh from the current width and bar value.
 */
#include "settings/min_width_scroll.h"

#include <QResizeEvent>
#include <algorithm>

namespace vn::app {

MinWidthScroll::MinWidthScroll(int min_width, QWidget* content, QWidget* parent)
    : QWidget(parent), min_width_(min_width), content_(content), bar_(new QScrollBar(Qt::Horizontal, this)) {
  setObjectName("minWidthScroll");
  content_->setParent(this);
  bar_->setObjectName("sidewaysBar");
  bar_->hide();
  QObject::connect(bar_, &QScrollBar::valueChanged, this, [this] { Place(); });
  Place();
}

QSize MinWidthScroll::sizeHint() const {
  const QSize c = content_->sizeHint();
  return {std::max(c.width(), min_width_), c.height()};
}

QSize MinWidthScroll::minimumSizeHint() const {
  // Any width (the bar takes over); the content's own minimum height.
  return {0, content_->minimumSizeHint().height()};
}

void MinWidthScroll::resizeEvent(QResizeEvent* e) {
  QWidget::resizeEvent(e);
  Place();
}

void MinWidthScroll::Place() {
  const int w = width();
  const int h = height();
  if (w >= min_width_) {
    bar_->hide();
    // If the value was not 0 this signals valueChanged and enters Place once more; that inner call
    // finds 0 and ends.
    bar_->setValue(0);
    content_->setGeometry(0, 0, w, h);
    return;
  }
  const int bar_h = bar_->sizeHint().height();
  // With a minimum of 600 and a width of 400 the range is 0 to 200; at value 50 the content sits
  // at x = -50, still 600 wide.
  bar_->setRange(0, min_width_ - w);
  bar_->setPageStep(w);
  bar_->setSingleStep(20);
  bar_->setGeometry(0, h - bar_h, w, bar_h);
  bar_->show();
  bar_->raise();
  content_->setGeometry(-bar_->value(), 0, min_width_, std::max(0, h - bar_h));
}

}  // namespace vn::app
