// The layout check on small trees made for each finding, on the 1366 × 768 offscreen screen.
#include "brand/layout_check.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QVBoxLayout>
#include <functional>
#include <memory>

#include "app/screenshots.h"
#include "brand/brand.h"

namespace vn::app {
namespace {

using Kind = LayoutFinding::Kind;

// Keeps the order and any duplicates, so comparing with a row's list also fails when one fault is
// reported twice.
std::vector<Kind> Kinds(const QWidget& w) {
  std::vector<Kind> out;
  for (const LayoutFinding& f : LayoutFindings(&w)) out.push_back(f.kind);
  return out;
}

// Wrapping makes the height a label needs depend on its width, which is what the squeezed cases
// exploit. The parent owns the label.
QLabel* Wrapped(const QString& text, QWidget* parent) {
  auto* l = new QLabel(text, parent);
  l->setTextFormat(Qt::PlainText);
  l->setWordWrap(true);
  return l;
}

const QString kLong =
    "Vantrel keeps your bookmarks in sync between Safari and your other browsers, end-to-end encrypted. On a Mac it "
    "can also keep your password managers in step, if you want that.";

// The table's sizes are chosen against this screen: 900 is taller than 768, and a window from 1200
// to 1600 passes 1366. On a larger screen those rows would find nothing, so this is checked by
// itself.
TEST(LayoutCheckTest, TheScreenIsTheLaptops) {
  ASSERT_NE(QGuiApplication::primaryScreen(), nullptr);
  EXPECT_EQ(QGuiApplication::primaryScreen()->availableGeometry(), QRect(0, 0, 1366, 768));
}

// Each kind of finding from a tree made to show it, and nothing from the trees made right.
TEST(LayoutCheckTest, Table) {
  struct Row {
    const char* name;
    // A factory rather than a widget, so each tree is built when its row runs and destroyed before
    // the next. No window shown by one row is left for another.
    std::function<std::unique_ptr<QWidget>()> make;
    std::vector<Kind> want;
  };
  const Row rows[] = {
      {"a wrapped label squeezed",
       [] {
         auto w = std::make_unique<QWidget>();
         QLabel* l = Wrapped(kLong, w.get());
         // About one line high, while the text needs several lines at 200 px.
         l->setGeometry(0, 0, 200, 21);
         w->resize(200, 21);
         return w;
       },
       {Kind::kLabelNeedsRoom}},
      {"a line of text wider than its label",
       [] {
         auto w = std::make_unique<QWidget>();
         auto* l = new QLabel("Replace them with my Vantrel bookmarks", w.get());
         // Tall enough for the text but far too narrow. Without wrapping, only the width can be at
         // fault.
         l->setGeometry(0, 0, 60, 30);
         w->resize(60, 30);
         return w;
       },
       {Kind::kLabelNeedsRoom}},
      {"a word wider than its wrapped label",
       [] {
         auto w = std::make_unique<QWidget>();
         QLabel* l = Wrapped("vantrel:v1:QRSTUVWXYZ234567ABCDEFGHIJKLMNOPQRSTUVWXYZ2345670ABC", w.get());
         // The height is ample here, so the finding has to come from the long unbroken run, which
         // wrapping can't fit into 120 px.
         l->setGeometry(0, 0, 120, 200);
         w->resize(120, 200);
         return w;
       },
       {Kind::kLabelNeedsRoom}},
      {"a label cut off by its parent",
       [] {
         auto w = std::make_unique<QWidget>();
         auto* l = new QLabel("Done", w.get());
         // The label has all the room it asks for, but it starts at 80 in a parent 90 wide, so
         // only 10 px of it can be seen. Comparing a label with its own size hint would miss this.
         l->setGeometry(80, 0, l->sizeHint().width(), l->sizeHint().height());
         w->resize(90, 40);
         return w;
       },
       {Kind::kLabelNeedsRoom}},
      {"a button smaller than its size hint",
       [] {
         auto w = std::make_unique<QWidget>();
         auto* b = new QPushButton("Choose Safari Folder…", w.get());
         // The button lies wholly inside its 200 × 40 parent, so being cut off can't be the cause.
         b->setGeometry(0, 0, 40, 12);
         w->resize(200, 40);
         return w;
       },
       {Kind::kControlSqueezed}},
      {"overlapping siblings",
       [] {
         auto w = std::make_unique<QWidget>();
         auto* a = new QCheckBox("I've written down all 24 words", w.get());
         auto* b = new QCheckBox("Again", w.get());
         a->setGeometry(0, 0, 300, 30);
         // The boxes share the area from (100, 10) to (300, 30), and both fit inside the parent.
         b->setGeometry(100, 10, 200, 30);
         w->resize(400, 60);
         return w;
       },
       {Kind::kOverlap}},
      {"a dialog taller than the screen",
       [] {
         auto d = std::make_unique<QDialog>();
         d->resize(400, 900);
         d->show();
         return std::unique_ptr<QWidget>(std::move(d));
       },
       {Kind::kOffScreen}},
      {"a view drawn off screen, taller than the screen",
       [] {
         auto w = std::make_unique<QWidget>();
         // Just as tall as the dialog above, yet no finding is due: a view that is only drawn into
         // a picture isn't bound by the screen.
         w->setAttribute(Qt::WA_DontShowOnScreen);
         w->resize(560, 900);
         return w;
       },
       {}},
      {"a window past the screen's right edge",
       [] {
         auto w = std::make_unique<QWidget>();
         w->setGeometry(1200, 100, 400, 300);
         w->show();
         return w;
       },
       {Kind::kOffScreen}},
      {"a fitting pane",
       [] {
         auto w = std::make_unique<QWidget>();
         auto* col = new QVBoxLayout(w.get());
         col->addWidget(Wrapped(kLong, w.get()));
         auto* row = new QHBoxLayout();
         row->addWidget(new QCheckBox("I've written down all 24 words", w.get()));
         row->addStretch(1);
         row->addWidget(new QPushButton("Continue", w.get()));
         col->addLayout(row);
         w->setFixedWidth(360);
         // The width is fixed first, so that the height is worked out for the wrapped text at 360
         // px. Settling then gives the children their final places before they are measured.
         w->adjustSize();
         w->show();
         testing::SettleLayout(*w);
         return w;
       },
       {}},
      {"a long label that elides by design",
       [] {
         auto w = std::make_unique<QWidget>();
         auto* l = new QLabel(kLong, w.get());
         // The same text in a narrow unwrapped label would be reported; this mark is what exempts
         // it.
         MarkElides(l);
         l->setGeometry(0, 0, 120, l->sizeHint().height());
         w->resize(120, l->sizeHint().height());
         return w;
       },
       {}},
      {"hidden widgets are not looked at",
       [] {
         auto w = std::make_unique<QWidget>();
         QLabel* l = Wrapped(kLong, w.get());
         l->setGeometry(0, 0, 20, 5);
         // Hidden explicitly, which differs from not being on screen yet: the first rows never
         // show their window, and their labels are still checked.
         l->hide();
         w->resize(100, 100);
         return w;
       },
       {}},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    std::unique_ptr<QWidget> w = r.make();
    EXPECT_EQ(Kinds(*w), r.want) << Describe(LayoutFindings(w.get()));
  }
}

TEST(LayoutCheckTest, AFindingNamesTheWidgetAndWhatWasMeasured) {
  QWidget w;
  w.setObjectName("pane");
  QLabel* l = Wrapped(kLong, &w);
  l->setObjectName("summary");
  l->setGeometry(0, 0, 200, 21);
  w.resize(200, 21);
  const std::vector<LayoutFinding> found = LayoutFindings(&w);
  ASSERT_EQ(found.size(), 1u);
  // The path runs from the checked root down to the widget, each step a class name followed by #
  // and the object name.
  EXPECT_EQ(found[0].where, "QWidget#pane/QLabel#summary");
  // The height needed depends on the font, so only the fixed parts of the message are compared:
  // the width of 200 and the height of 21.
  EXPECT_NE(found[0].detail.find("px of height at its width of 200 px, and has 21"), std::string::npos)
      << found[0].detail;
  EXPECT_TRUE(Describe(found).starts_with("label needs room: QWidget#pane/QLabel#summary: ")) << Describe(found);
}

// Outside input the check must survive: a label of 1 MB, text with U+0000 and bytes that are not
// UTF-8, a tree 20 levels deep, 500 labels side by side.
TEST(LayoutCheckTest, BadInputStillAnswers) {
  QWidget w;
  auto* huge = new QLabel(QString(1 << 20, QChar('x')), &w);
  huge->setGeometry(0, 0, 100, 20);
  // The length of 7 is given because the text holds a null byte, at which a plain C string would
  // end after "a".
  auto* odd = new QLabel(QString::fromUtf8(QByteArray("a\0b\xff\xfe c", 7)), &w);
  odd->setGeometry(0, 30, 300, 40);
  QWidget* deep = &w;
  for (int i = 0; i < 20; i++) {
    auto* child = new QWidget(deep);
    child->setGeometry(0, 80, 300, 300);
    deep = child;
  }
  Wrapped("deep", deep)->setGeometry(0, 0, 100, 40);
  w.resize(400, 400);
  const std::vector<LayoutFinding> found = LayoutFindings(&w);
  ASSERT_FALSE(found.empty());
  // Neither label has an object name, so the path has class names and no #.
  EXPECT_EQ(found.front().where, "QWidget/QLabel");

  QWidget many;
  auto* row = new QHBoxLayout(&many);
  // That leaves 1.2 px for each label, even before spacing.
  for (int i = 0; i < 500; i++) row->addWidget(Wrapped("word " + QString::number(i), &many));
  many.resize(600, 40);
  testing::SettleLayout(many);
  EXPECT_FALSE(LayoutFindings(&many).empty()) << "500 labels in 600 px do not fit";
}

// A busy button's title that comes back during the last turn of events before a picture (the
// service's answer arrives just then) is laid out before the check: its layout request is still
// queued when the turn ends, and the settling delivers it.
TEST(LayoutCheckTest, AChangeInTheLastTurnIsLaidOutBeforeTheCheck) {
  QWidget w;
  w.setGeometry(0, 40, 300, 60);
  auto* row = new QHBoxLayout(&w);
  auto* button = new QPushButton(&w);
  auto* in = new QHBoxLayout(button);
  // Left and right margins of 8 make up the 16 added to the minimum width below.
  in->setContentsMargins(8, 0, 8, 0);
  auto* face = new BusyLabel({"Refresh Preview", "Refreshing\u2026", "arrow.clockwise", false});
  in->addWidget(face);
  row->addWidget(button);
  row->addStretch(1);
  // As wide as the title needs; the busy title is shorter.
  button->setMinimumWidth(face->sizeHint().width() + 16);
  // Settled as busy first, so the layout is fitted to the shorter title and the longer one needs a
  // new pass when it returns.
  face->setBusy(true);
  w.show();
  testing::SettleLayout(w);
  // The title returns three queued hops later: in the settling's last turn of events.
  std::function<void(int)> hop = [&](int left) {
    if (left == 0) return face->setBusy(false);
    // Each hop posts the next one to the event queue: 3, 2, 1, and at 0 the title comes back. The
    // lambda refers to hop itself, so the chain has to finish before this function returns.
    QMetaObject::invokeMethod(
        &w, [&hop, left] { hop(left - 1); }, Qt::QueuedConnection);
  };
  hop(3);
  testing::SettleLayout(w);
  // Shows that the whole chain ran during the settling. Otherwise the check below would measure
  // the busy title and prove nothing.
  EXPECT_EQ(face->text(), "Refresh Preview");
  EXPECT_EQ(LayoutFindings(&w).size(), 0u) << Describe(LayoutFindings(&w));
}

}  // namespace
}  // namespace vn::app
