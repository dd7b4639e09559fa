// The pieces the setup window's pages share: the column and button row every page is laid out
// with, symbol labels, the clickable cards, the error line and the notice after leaving an
// account. Each page is in a file of its own (setup_pages.h).
#pragma once

#include <QAbstractButton>
#include <QColor>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QVBoxLayout>
#include <QWidget>
#include <functional>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "model/app_model.h"
#include "model/problem.h"
#include "runtime/main_executor.h"
#include "setup/setup_model.h"
#include "setupui/setup_parts.h"
#include "setupui/setup_view.h"

namespace vn::app::setupui {

using Step = SetupModel::Step;

// Starts a model operation in a task on the main thread; the view neither waits for it nor
// cancels it.
void Start(Async<void> op);

QVBoxLayout* Column(QWidget* w, int spacing = SetupView::kSpacing);

// A wrapping label that asks for the width of its text on one line, so that a layout gives it
// that much when there is room, and fewer (with more lines) when there is not.
class OneLineFirstLabel final : public QLabel {
 public:
  using QLabel::QLabel;
  QSize sizeHint() const override {
    const int width = fontMetrics().horizontalAdvance(text()) + 2 * margin() + 2 * frameWidth() + 1;
    return {width, heightForWidth(width)};
  }
};

// A label with a symbol before it, across the full width; `centred`: the pair in the middle (the
// text still wraps when the width runs out, and gets the height its lines need).
QWidget* SymbolLabel(const std::string& symbol, const std::string& text, QWidget* parent, QColor ink = Secondary(),
                     QLabel** textOut = nullptr, QLabel** iconOut = nullptr, bool centred = false);

// A card that acts as one button: the whole padded area takes the click.
class CardButton : public QAbstractButton {
 public:
  explicit CardButton(QWidget* parent) : QAbstractButton(parent) {
    setCursor(Qt::PointingHandCursor);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
  }
  void setLook(QColor fill, QColor border, int borderWidth) {
    fill_ = fill;
    border_ = border;
    border_width_ = borderWidth;
    update();
  }
  QSize sizeHint() const override { return layout() ? layout()->sizeHint() : QSize(100, 40); }
  QSize minimumSizeHint() const override { return layout() ? layout()->minimumSize() : QSize(); }
  bool hasHeightForWidth() const override { return layout() && layout()->hasHeightForWidth(); }
  int heightForWidth(int w) const override { return layout() ? layout()->totalHeightForWidth(w) : -1; }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath path;
    const qreal inset = border_width_ / 2.0;
    path.addRoundedRect(QRectF(rect()).adjusted(inset, inset, -inset, -inset), 10, 10);
    QColor fill = fill_;
    if (!isEnabled()) fill.setAlpha(fill.alpha() / 2);
    p.fillPath(path, fill);
    if (border_width_ > 0 && border_.alpha() > 0) {
      p.setPen(QPen(border_, border_width_));
      p.drawPath(path);
    }
  }

 private:
  QColor fill_ = QColor(0, 0, 0, 13);
  QColor border_ = Qt::transparent;
  int border_width_ = 0;
};

// Lets clicks through to the card under the label.
QLabel* Passive(QLabel* l);

// A welcome choice: symbol, title and detail, and a chevron.
CardButton* Choice(const std::string& symbol, const std::string& title, const std::string& detail, QWidget* parent);

// The error line: nothing without an error; otherwise the orange banner with the button its
// fix (or the refused words) calls for.
class ErrorLine final : public QWidget {
 public:
  ErrorLine(SetupModel& setup, std::function<void(Problem::Fix)> perform, QWidget* parent)
      : QWidget(parent), setup_(setup), perform_(std::move(perform)) {
    setObjectName("errorLine");
    Column(this, 0);
    Refresh();
  }
  void Refresh() {
    const auto key =
        std::make_tuple(setup_.error.get(), setup_.errorFix.get(), setup_.wordsRefused.get(), setup_.storeRetry.get());
    if (banner_ && key == shown_) return;
    shown_ = key;
    delete banner_;
    banner_ = nullptr;
    setVisible(setup_.error.get().has_value());
    if (!setup_.error.get()) return;
    Banner::Content c;
    c.message = *setup_.error.get();
    c.symbol = "exclamationmark.triangle.fill";
    c.tint = Orange();
    if (const auto fix = setup_.errorFix.get()) {
      c.actionTitle = Problem::FixTitle(*fix);
      c.action = [perform = perform_, f = *fix] {
        if (perform) perform(f);
      };
    } else if (setup_.wordsRefused) {
      c.actionTitle = "Edit Recovery Words";
      c.action = [s = &setup_] {
        s->ClearError();
        s->step = Step::kJoin;
      };
    } else if (setup_.storeRetry) {
      // The account exists; only this computer's key is still to be kept.
      c.actionTitle = "Try Again";
      c.action = [s = &setup_] { Start(s->RetryStore()); };
    }
    banner_ = new Banner(std::move(c), this);
    layout()->addWidget(banner_);
  }
  Banner* banner() const { return banner_; }

 private:
  SetupModel& setup_;
  std::function<void(Problem::Fix)> perform_;
  Banner* banner_ = nullptr;
  std::tuple<std::optional<std::string>, std::optional<Problem::Fix>, bool, bool> shown_;
};

// The notice after this Mac left its account with passwords removed.
class LeaveNotes final : public QWidget {
 public:
  LeaveNotes(AppModel& app, QWidget* parent) : QWidget(parent), app_(app) {
    setObjectName("leaveNotes");
    Column(this, 0);
    Refresh();
  }
  void Refresh() {
    const std::vector<std::string>& notes = app_.leaveNotes.get();
    if (notes == shown_ && (banner_ != nullptr) == !notes.empty()) return;
    shown_ = notes;
    delete banner_;
    banner_ = nullptr;
    setVisible(!notes.empty());
    if (notes.empty()) return;
    Banner::Content c;
    c.message = std::string("Vantrel Passwords was removed from this Mac, ") +
                (notes.size() == 1 ? "with one exception" : "with some exceptions");
    std::string detail;
    for (const std::string& n : notes) detail += (detail.empty() ? "" : "\n\n") + n;
    c.detail = detail;
    c.symbol = "info.circle.fill";
    c.tint = Secondary();
    c.actionTitle = "OK";
    c.action = [a = &app_] { a->DismissLeaveNotes(); };
    banner_ = new Banner(std::move(c), this);
    layout()->addWidget(banner_);
  }

 private:
  AppModel& app_;
  Banner* banner_ = nullptr;
  std::vector<std::string> shown_;
};

// The row of buttons at the bottom: [left] flexible space [right].
QHBoxLayout* ButtonRow(QVBoxLayout* col, QWidget* left, QWidget* right);

// Makes b the page's forward button: the default one, named "forward".
QPushButton* Forward(QPushButton* b);

}  // namespace vn::app::setupui
