/*
 * Implements the step heading, the setup window's buttons and the privacy summary. Each widget
 * lays out its children in its constructor and parents them to itself, so Qt deletes them with it.
 * After that only the busy button changes: setBusy and setTitle alter it in place.
 */
#include "setupui/setup_parts.h"

#include <QHBoxLayout>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

namespace vn::app::setupui {

StepHeader::StepHeader(const std::string& symbol, const std::string& title, const std::string& subtitle,
                       QWidget* parent)
    : QWidget(parent) {
  setObjectName("stepHeader");
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(14);
  row->addWidget(new SymbolTile(symbol, brand::Blue(), 44, 10, 22, this), 0, Qt::AlignTop);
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
  // The text column takes all the width left by the tile, so long titles and subtitles wrap beside
  // it, not below.
  row->addLayout(col, 1);
}

QPushButton* Button(const std::string& title, QWidget* parent) {
  auto* b = new QPushButton(QString::fromStdString(title), parent);
  // A focused auto-default button in a dialog takes over Return. With this off, Return stays with
  // the page's forward button.
  b->setAutoDefault(false);
  return b;
}

BusyButton::BusyButton(const std::string& title, QWidget* parent)
    : QPushButton(QString::fromStdString(title), parent), spinner_(new Spinner(this)) {
  setAutoDefault(false);
  spinner_->hide();
}

void BusyButton::setBusy(bool busy) {
  // A repeated call with the same state stops here, so the style sheet is not set again for
  // nothing.
  if (busy_ == busy) return;
  busy_ = busy;
  // Room for the spinner before the title.
  setStyleSheet(busy ? "padding-left: 26px;" : "");
  // The spinner is a child outside any layout, so it is placed by hand from the button's present
  // height. With a button 32 high and a spinner 16 high, y is (32 - 16) / 2 = 8.
  spinner_->move(8, (height() - spinner_->height()) / 2);
  spinner_->setVisible(busy);
}

void BusyButton::setTitle(const std::string& title) { setText(QString::fromStdString(title)); }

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
  // Rows appear in the order of this list, each as a symbol name and its sentence.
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
    icon->setPixmap(SymbolPixmap(symbol, 14, Secondary()));
    row->addWidget(icon, 0, Qt::AlignTop);
    row->addWidget(SecondaryLabel(text, this), 1);
    col->addLayout(row);
  }
}

}  // namespace vn::app::setupui
