/*
 * Builds the window once, in its constructor: a bold title in the brand colour above a centred
 * line of text, both owned by the window.
 */
#include "ui/main_window.h"

#include <QLabel>
#include <QPalette>
#include <QVBoxLayout>

namespace vn::app {

MainWindow::MainWindow(QWidget* parent) : QWidget(parent) {
  setWindowTitle("Vantrel");
  auto* layout = new QVBoxLayout(this);
  auto* title = new QLabel("Vantrel", this);
  QFont f = title->font();
  f.setPointSize(f.pointSize() * 2);
  f.setBold(true);
  title->setFont(f);
  QPalette p = title->palette();
  // WindowText is the role a QLabel draws its text in.
  p.setColor(QPalette::WindowText, QColor(kBrandRed, kBrandGreen, kBrandBlue));
  title->setPalette(p);
  title->setAlignment(Qt::AlignCenter);
  layout->addWidget(title);
  auto* line = new QLabel("Keeps your bookmarks and passwords in step.", this);
  line->setAlignment(Qt::AlignCenter);
  layout->addWidget(line);
  resize(420, 180);
}

}  // namespace vn::app
