// A column that never squeezes its content below a minimum width: narrower than that, the
// content keeps the minimum width and a horizontal bar under it scrolls sideways; at or above
// it, the content fills the column and no bar is shown. The height is always the column's
// (less the bar's while it shows): vertical scrolling is the content's own business.
//
// The bar is a plain QScrollBar placed by hand rather than a QScrollArea's, whose bar policy,
// changed from inside a resize, shows the old state until the next resize.
#pragma once

#include <QScrollBar>
#include <QWidget>

namespace vn::app {

class MinWidthScroll final : public QWidget {
 public:
  MinWidthScroll(int min_width, QWidget* content, QWidget* parent = nullptr);
  int minWidth() const { return min_width_; }
  QWidget* content() const { return content_; }
  QScrollBar* bar() const { return bar_; }
  // Whether the content is wider than the column and the bar shows.
  bool scrolls() const { return !bar_->isHidden(); }
  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;

 protected:
  void resizeEvent(QResizeEvent* e) override;

 private:
  void Place();
  int min_width_;
  QWidget* content_;
  QScrollBar* bar_;
};

}  // namespace vn::app
