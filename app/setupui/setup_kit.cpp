/*
 * Builds the widgets and layouts that the setup pages are put together from, and starts model
 * operations for them. Column gives a widget its vertical layout, and ButtonRow appends to such a
 * layout, so it is called once the page's other items are in. The widgets made here belong to the
 * parent passed in, and callers connect the signals themselves.
 */
#include "setupui/setup_kit.h"

namespace vn::app::setupui {

void Start(Async<void> op) { Spawn(*MainExecutor::Shared(), std::move(op)); }

QVBoxLayout* Column(QWidget* w, int spacing) {
  auto* col = new QVBoxLayout(w);
  col->setContentsMargins(0, 0, 0, 0);
  col->setSpacing(spacing);
  return col;
}

QWidget* SymbolLabel(const std::string& symbol, const std::string& text, QWidget* parent, QColor ink, QLabel** textOut,
                     QLabel** iconOut, bool centred) {
  auto* w = new QWidget(parent);
  auto* row = new QHBoxLayout(w);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(6);
  // Equal stretches before and after the pair share the spare width, which centres it. The label
  // then gets no stretch of its own, or it would take that space.
  if (centred) row->addStretch(1);
  auto* icon = new QLabel(w);
  icon->setPixmap(SymbolPixmap(symbol, 16, ink));
  row->addWidget(icon, 0, Qt::AlignTop);
  QLabel* label = centred ? new OneLineFirstLabel(w) : SecondaryLabel(text, w);
  if (centred) {
    // Plain text shows any markup characters literally.
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    label->setText(QString::fromStdString(text));
    QPalette p = label->palette();
    p.setColor(QPalette::WindowText, Secondary());
    label->setPalette(p);
  }
  row->addWidget(label, centred ? 0 : 1);
  if (centred) row->addStretch(1);
  if (textOut) *textOut = label;
  if (iconOut) *iconOut = icon;
  return w;
}

// Returning the label lets the call wrap its construction.
QLabel* Passive(QLabel* l) {
  l->setAttribute(Qt::WA_TransparentForMouseEvents);
  return l;
}

CardButton* Choice(const std::string& symbol, const std::string& title, const std::string& detail, QWidget* parent) {
  auto* card = new CardButton(parent);
  // The button's own text stays empty, since child labels draw the words, so a screen reader needs
  // the title given here.
  card->setAccessibleName(QString::fromStdString(title));
  auto* row = new QHBoxLayout(card);
  row->setContentsMargins(12, 12, 12, 12);
  row->setSpacing(12);
  auto* icon = Passive(new QLabel(card));
  icon->setPixmap(SymbolPixmap(symbol, 22, brand::Blue()));
  icon->setFixedWidth(32);
  icon->setAlignment(Qt::AlignCenter);
  row->addWidget(icon);
  auto* col = new QVBoxLayout();
  col->setSpacing(2);
  QLabel* t = Passive(PlainLabel(title, card));
  SetPointSize(t, t->font().pointSizeF(), true);
  col->addWidget(t);
  QLabel* d = Passive(SecondaryLabel(detail, card));
  col->addWidget(d);
  row->addLayout(col, 1);
  auto* chevron = Passive(PlainLabel("›", card));
  QPalette p = chevron->palette();
  p.setColor(QPalette::WindowText, Secondary());
  chevron->setPalette(p);
  row->addWidget(chevron);
  card->setLook(QColor(0, 0, 0, 13), Qt::transparent, 0);
  return card;
}

QHBoxLayout* ButtonRow(QVBoxLayout* col, QWidget* left, QWidget* right) {
  // This stretch pushes the row to the bottom. The one inside the row keeps the right button at
  // the right edge even when there is no left one.
  col->addStretch(1);
  auto* row = new QHBoxLayout();
  row->setSpacing(8);
  if (left) row->addWidget(left);
  row->addStretch(1);
  if (right) row->addWidget(right);
  col->addLayout(row);
  return row;
}

QPushButton* Forward(QPushButton* b) {
  b->setDefault(true);
  b->setObjectName("forward");
  return b;
}

}  // namespace vn::app::setupui
