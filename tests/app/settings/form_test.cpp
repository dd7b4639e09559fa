#include "settings/form.h"

#include <gtest/gtest.h>

#include <QAccessible>
#include <QTest>
#include <QTextDocument>
#include <functional>
#include <memory>
#include <vector>

#include "app/goldens.h"
#include "app/settings/kit.h"
#include "brand/tree_dump.h"

namespace vn::app {
namespace {

using testing::GalleryState;

// The gallery at both widths: pictures and dumps match their goldens, nothing the layout check
// would find.
TEST(FormKitTest, GalleryMatchesItsGoldens) {
  for (int width : {560, 360}) {
    SCOPED_TRACE(width);
    GalleryState s;
    std::unique_ptr<FormPane> pane = testing::MakeGallery(s);
    pane->setFixedWidth(width);
    const QString name = QString("gallery-%1").arg(width);
    const QImage img = testing::RenderChecked(*pane, name);
    EXPECT_EQ(img.width(), width);
    // The whole column is in the picture: nothing scrolled away.
    EXPECT_GE(pane->scroll()->viewport()->height(), pane->column()->height());
    testing::ExpectTextGolden(DumpTree(pane.get()), "app/settings/" + name + ".txt");
    testing::ExpectPictureGolden(img, "app/settings/" + name + ".png", testing::ScreenshotDir());
  }
}

// Data in a plain label is shown as it is; the same text as Markdown loses characters.
TEST(FormKitTest, PlainLabelsShowExactlyTheirCharacters) {
  for (const char* text : {"<b>x</b>", "_1p_", "--server <server> --vault <vault>", "**not bold**"}) {
    SCOPED_TRACE(text);
    std::unique_ptr<QLabel> l(PlainLabel(text));
    EXPECT_EQ(l->textFormat(), Qt::PlainText);
    EXPECT_EQ(l->text().toStdString(), text);
  }
  EXPECT_TRUE(Qt::mightBeRichText("<b>Team</b>")) << "auto text would read data as markup";
  std::unique_ptr<QLabel> md(MarkdownLabel("_1p_"));
  QTextDocument doc;
  doc.setMarkdown(md->text());
  EXPECT_EQ(doc.toPlainText(), "1p") << "Markdown is only for fixed texts";
  EXPECT_EQ(EscapedRichText("<b>Team</b> & co"), "&lt;b&gt;Team&lt;/b&gt; &amp; co");
}

// Take() gives the text and leaves nothing behind: no text, no undo, nothing in the dump or for
// assistive technology.
TEST(FormKitTest, SecretFieldTakeLeavesNothing) {
  SecretField f("Token");
  QTest::keyClicks(&f, "hunter2-secret");
  EXPECT_EQ(f.echoMode(), QLineEdit::Password);
  EXPECT_EQ(DumpTree(&f), "SecretField \"(hidden)\"\n");
  QAccessibleInterface* a = QAccessible::queryAccessibleInterface(&f);
  ASSERT_NE(a, nullptr);
  EXPECT_FALSE(a->text(QAccessible::Value).contains("hunter2")) << a->text(QAccessible::Value).toStdString();
  EXPECT_FALSE(a->text(QAccessible::Name).contains("hunter2"));
  EXPECT_EQ(f.Take(), "hunter2-secret");
  EXPECT_TRUE(f.text().isEmpty());
  EXPECT_FALSE(f.isUndoAvailable());
  f.undo();
  EXPECT_TRUE(f.text().isEmpty());
  EXPECT_EQ(f.Take(), "");
}

// The disclosure shows what its binding reads; a press writes the opposite; an absent flag reads
// its fallback until the first press stores a value.
TEST(FormKitTest, DisclosureFollowsItsBinding) {
  std::optional<bool> flag;
  bool fallback = true;
  Disclosure d("Compare methods", new QLabel("content"), OptionalFlag(flag, [&] { return fallback; }));
  EXPECT_TRUE(d.open());
  fallback = false;
  d.Refresh();
  EXPECT_FALSE(d.open());
  EXPECT_FALSE(flag.has_value());
  d.button()->click();
  EXPECT_EQ(flag, std::optional<bool>(true));
  EXPECT_TRUE(d.open());
  EXPECT_FALSE(d.content()->isHidden());
  fallback = true;
  d.button()->click();
  EXPECT_EQ(flag, std::optional<bool>(false)) << "once set, the flag holds whatever the fallback says";
  EXPECT_TRUE(d.content()->isHidden());
  // A binding that refuses the write: the view keeps what the binding reads.
  bool stuck = false;
  Disclosure refusing("Stuck", new QLabel("x"), {[&] { return stuck; }, [](bool) {}});
  refusing.button()->click();
  EXPECT_FALSE(refusing.open());
}

// A press writes the row's value, also on the marked row, and marks nothing by itself.
TEST(FormKitTest, ChoiceListMarksOnlyWhatTheBindingHolds) {
  std::string selection = "unknown";
  std::vector<std::string> writes;
  bool accept = false;
  ChoiceList list({{"desktop", "1Password app", "Approve with the app."}, {"service", "Service account", "Shared."}},
                  {[&] { return selection; },
                   [&](std::string v) {
                     writes.push_back(v);
                     if (accept) selection = v;
                   }});
  EXPECT_EQ(list.Marked(), std::nullopt);
  list.Row(1)->click();
  EXPECT_EQ(writes, std::vector<std::string>{"service"});
  EXPECT_EQ(list.Marked(), std::nullopt) << "the host refused the write";
  accept = true;
  list.Row(1)->click();
  EXPECT_EQ(list.Marked(), std::optional<std::string>("service"));
  list.Row(1)->click();
  EXPECT_EQ(writes, (std::vector<std::string>{"service", "service", "service"})) << "the marked row writes too";
  EXPECT_EQ(list.Row(1)->accessibleDescription(), "selected");
  selection = "desktop";
  list.Refresh();
  EXPECT_EQ(list.Marked(), std::optional<std::string>("desktop"));
}

// One line, elided to its width, the full text as tool-tip, never a layout finding.
TEST(FormKitTest, ElidedLabelFitsAnyWidth) {
  const std::string full = "/home/someone/a/very/long/folder/name/that/goes/on/and/on/Passwords.kdbx";
  for (Qt::TextElideMode mode : {Qt::ElideRight, Qt::ElideMiddle}) {
    QWidget w;
    auto* l = new ElidedLabel(full + "\nsecond line", mode, &w);
    l->setGeometry(0, 0, 120, l->sizeHint().height());
    w.resize(120, l->sizeHint().height());
    w.show();
    EXPECT_TRUE(l->text().contains(QChar(0x2026))) << l->text().toStdString();
    EXPECT_FALSE(l->text().contains('\n'));
    EXPECT_LE(QFontMetrics(l->font()).horizontalAdvance(l->text()), 120);
    EXPECT_EQ(l->toolTip().toStdString(), full + " second line");
    EXPECT_TRUE(LayoutFindings(&w).empty()) << Describe(LayoutFindings(&w));
    l->resize(2000, l->height());
    EXPECT_EQ(l->text().toStdString(), full + " second line");
  }
}

// A section's separators show only between rows that show: a row hidden later (an option that
// does not apply to the chosen mode) leaves no doubled line or line at the card's edge behind.
TEST(FormKitTest, SeparatorsShowOnlyBetweenShownRows) {
  struct SeparatorCase {
    std::vector<bool> rows;   // whether each of the four rows shows
    std::vector<bool> lines;  // whether the line above rows 1, 2 and 3 shows
  };
  const std::vector<SeparatorCase> cases = {
      {{true, true, true, true}, {true, true, true}},        {{true, false, true, true}, {false, true, true}},
      {{false, true, true, true}, {false, true, true}},      {{true, true, false, false}, {true, false, false}},
      {{false, false, true, true}, {false, false, true}},    {{true, false, false, true}, {false, false, true}},
      {{false, false, false, false}, {false, false, false}}, {{true, true, true, true}, {true, true, true}},
  };
  FormSection section("Rows");
  std::vector<QWidget*> rows;
  for (int i = 0; i < 4; i++) rows.push_back(section.AddRow(PlainLabel("row " + std::to_string(i))));
  section.resize(300, 200);
  section.show();
  std::vector<QFrame*> lines;
  for (QFrame* f : section.card()->findChildren<QFrame*>(Qt::FindDirectChildrenOnly))
    if (f->frameShape() == QFrame::HLine) lines.push_back(f);
  ASSERT_EQ(lines.size(), 3u);
  for (const SeparatorCase& c : cases) {
    for (size_t i = 0; i < rows.size(); i++) rows[i]->setVisible(c.rows[i]);
    std::vector<bool> shown;
    for (QFrame* l : lines) shown.push_back(!l->isHidden());
    EXPECT_EQ(shown, c.lines) << ::testing::PrintToString(c.rows);
  }

  // A row hidden before the section is first shown.
  FormSection early("Rows");
  early.AddRow(PlainLabel("first"));
  QWidget* hidden = PlainLabel("hidden");
  hidden->hide();
  early.AddRow(hidden);
  early.AddRow(PlainLabel("last"));
  early.show();
  int early_lines = 0;
  for (QFrame* f : early.card()->findChildren<QFrame*>(Qt::FindDirectChildrenOnly))
    if (f->frameShape() == QFrame::HLine && !f->isHidden()) ++early_lines;
  EXPECT_EQ(early_lines, 1);
}

// A plain label remembers its sizes, and labels that show a text the same way share them. Each
// change that moves the text must reach those sizes at once, or rows overlap or leave gaps: after
// every step the label answers as a label that remembers nothing, for widths asked again and for
// new ones, and so does a label made anew with the same steps (which finds what the first one
// measured), whatever order it is asked in.
TEST(FormKitTest, RememberedLabelSizesFollowEveryChange) {
  std::unique_ptr<QLabel> kept(PlainLabel("Short"));
  QLabel fresh;
  fresh.setTextFormat(Qt::PlainText);
  fresh.setText("Short");
  const QString words = QString("several words that wrap ").repeated(12);
  struct Step {
    const char* what;
    std::function<void(QLabel*)> change;
  };
  const std::vector<Step> steps = {
      {"wrapping", [](QLabel* l) { l->setWordWrap(true); }},
      {"longer text", [&](QLabel* l) { l->setText(words); }},
      {"larger font",
       [](QLabel* l) {
         QFont f = l->font();
         f.setPointSizeF(f.pointSizeF() * 2);
         l->setFont(f);
       }},
      {"frame", [](QLabel* l) { l->setFrameStyle(QFrame::Box | QFrame::Plain); }},
      {"margin", [](QLabel* l) { l->setMargin(9); }},
      {"indent", [](QLabel* l) { l->setIndent(40); }},
      {"contents margins", [](QLabel* l) { l->setContentsMargins(30, 10, 30, 10); }},
      {"least width", [](QLabel* l) { l->setMinimumWidth(150); }},
      {"most width", [](QLabel* l) { l->setMaximumWidth(400); }},
      {"selectable", [](QLabel* l) { l->setTextInteractionFlags(Qt::TextSelectableByMouse); }},
      {"rich text",
       [&](QLabel* l) {
         l->setTextFormat(Qt::RichText);
         l->setText("<b>Bold</b> " + words);
       }},
      {"shorter text", [](QLabel* l) { l->setText("One line"); }},
      {"no wrapping", [](QLabel* l) { l->setWordWrap(false); }},
  };
  const auto expect_same = [&fresh](const QLabel& l, const std::string& what) {
    EXPECT_EQ(l.sizeHint(), fresh.sizeHint()) << what;
    EXPECT_EQ(l.minimumSizeHint(), fresh.minimumSizeHint()) << what;
    for (int width : {90, 260, 90, 700, 260, 1000, 30, 90}) {
      EXPECT_EQ(l.heightForWidth(width), fresh.heightForWidth(width)) << what << " at " << width;
    }
  };
  for (size_t i = 0; i < steps.size(); i++) {
    steps[i].change(kept.get());
    steps[i].change(&fresh);
    expect_same(*kept, steps[i].what);
    std::unique_ptr<QLabel> twin(PlainLabel("Short"));
    for (size_t j = 0; j <= i; j++) steps[j].change(twin.get());
    expect_same(*twin, std::string(steps[i].what) + ", made anew");
  }
}

}  // namespace
}  // namespace vn::app
