/*
 * Checks the text form of a widget tree: DumpTree writes one line per widget, indented two spaces
 * per level, DumpQuote escapes the strings on it, and LineDiff reports how two such texts differ.
 * The tests build small trees in memory and compare exact text. The widgets are never shown, yet
 * they are dumped; what drops out is the one with an explicit hide().
 */
#include "brand/tree_dump.h"

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "app/goldens.h"
#include "brand/brand.h"
#include "brand/layout_check.h"

namespace vn::app {
namespace {

// Each thing a line carries, and only visible widgets.
TEST(TreeDumpTest, OneLinePerVisibleWidget) {
  QWidget w;
  w.setObjectName("pane");
  auto* col = new QVBoxLayout(&w);
  auto* title = new QLabel("Sign-in method", &w);
  title->setObjectName("title");
  title->setToolTip("How Vantrel \"reaches\" it");
  col->addWidget(title);
  auto* box = new QCheckBox("Open at login", &w);
  box->setChecked(true);
  col->addWidget(box);
  auto* button = new QPushButton("Check Now", &w);
  button->setEnabled(false);
  button->setAccessibleName("Check the token now");
  button->setProperty("symbol", "arrow.clockwise");
  // The dump puts alpha first: opaque 255, 149, 0 becomes #ffff9500, as 149 is 0x95.
  button->setProperty("tint", QColor(255, 149, 0));
  col->addWidget(button);
  auto* combo = new QComboBox(&w);
  // The first item added to an empty combo box becomes current, and only the current one is
  // dumped.
  combo->addItems({"Every hour", "Every day"});
  col->addWidget(combo);
  auto* password = new QLineEdit(&w);
  password->setEchoMode(QLineEdit::Password);
  // The typed text must not reach the dump, which prints "(hidden)" instead.
  password->setText("hunter2");
  col->addWidget(password);
  auto* hidden = new QLabel("never dumped", &w);
  hidden->hide();
  EXPECT_EQ(DumpTree(&w),
            "QWidget#pane\n"
            "  QLabel#title \"Sign-in method\" tip=\"How Vantrel \\\"reaches\\\" it\"\n"
            "  QCheckBox \"Open at login\" checked\n"
            "  QPushButton \"Check Now\" disabled a11y=\"Check the token now\" symbol=\"arrow.clockwise\" "
            "tint=\"#ffff9500\"\n"
            "  QComboBox \"Every hour\"\n"
            "  QLineEdit \"(hidden)\"\n");
}

// Data of any shape stays on its one line: control characters, U+0000, bytes that are not UTF-8,
// 1 MB of text, a tree 20 levels deep.
TEST(TreeDumpTest, BadInputStaysOnItsLine) {
  // The length 8 is given because the embedded NUL would otherwise end the string after "a".
  EXPECT_EQ(DumpQuote(std::string("a\0b\n\t\x01\\\"", 8)), "\"a\\u0000b\\n\\t\\u0001\\\\\\\"\"");
  // Each invalid byte becomes its own U+FFFD.
  EXPECT_EQ(DumpQuote("\xff\xfe ok"), "\"\xef\xbf\xbd\xef\xbf\xbd ok\"");
  EXPECT_EQ(DumpQuote("emoji \xf0\x9f\x94\x91 and \xe2\x80\xa8"), "\"emoji \xf0\x9f\x94\x91 and \\u2028\"");

  QWidget w;
  new QLabel(QString(1 << 20, QChar('x')), &w);
  new QLabel(QString::fromUtf8(QByteArray("a\0b\xff\n", 5)), &w);
  QWidget* deep = &w;
  // Each widget is the parent of the next, so the label sits at level 21 and is indented by 42
  // spaces.
  for (int i = 0; i < 20; i++) deep = new QWidget(deep);
  new QLabel("deep", deep);
  const std::string dump = DumpTree(&w);
  size_t lines = 0;
  for (char c : dump) lines += c == '\n';
  // The root, two labels, 20 nested widgets and the deepest label.
  EXPECT_EQ(lines, 1u + 2u + 20u + 1u);
  EXPECT_NE(dump.find(std::string(42, ' ') + "QLabel \"deep\"\n"), std::string::npos);
  EXPECT_NE(dump.find("QLabel \"a\\u0000b\xef\xbf\xbd\\n\""), std::string::npos);
}

// A golden that differs fails with a diff that shows the changed line.
TEST(TreeDumpTest, TheDiffShowsWhatChanged) {
  // Both texts end in a newline, which leaves an empty last piece; it shows as the final line of
  // two spaces.
  EXPECT_EQ(testing::LineDiff("a\nb\nc\n", "a\nB\nc\n"), "  a\n- b\n+ B\n  c\n  \n");
}

}  // namespace
}  // namespace vn::app
