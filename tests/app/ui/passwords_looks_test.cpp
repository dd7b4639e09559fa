// The shared palette and text styles, the health colours, StatusDot and StatusPill, offscreen.
#include <gtest/gtest.h>

#include <QApplication>
#include <QHBoxLayout>
#include <QVBoxLayout>
#include <string>

#include "app/screenshots.h"
#include "brand/brand.h"
#include "model/passwords_health.h"
#include "pwlink/records.h"
#include "ui/passwords/looks.h"
#include "ui/passwords/status_dot.h"

namespace vn::app {
namespace {

// Kept by hand: the loops below cover just the values listed, so a new Health has to be added here
// to be tested.
constexpr Health kAllHealths[] = {Health::kOk,     Health::kPending,  Health::kApproval, Health::kUnlock,
                                  Health::kSetup,  Health::kFailed,   Health::kDisabled, Health::kOnHold,
                                  Health::kQueued, Health::kChecking, Health::kBlocked,  Health::kWaiting};

// The length is passed along because the title comes as data and size, so nothing here relies on a
// closing zero.
QString Title(Health h) {
  return QString::fromUtf8(HealthTitle(h).data(), static_cast<qsizetype>(HealthTitle(h).size()));
}

TEST(BrandPalette, ColoursFollowThePalette) {
  EXPECT_EQ(brand::Orange(), QColor(255, 149, 0));
  EXPECT_EQ(brand::Red(), QColor(255, 59, 48));
  EXPECT_EQ(brand::Green(), QColor(52, 199, 89));
  EXPECT_EQ(brand::Purple(), QColor(175, 82, 222));
  // The palette belongs to the whole application, so it is saved here and put back at the end. The
  // checks in between are EXPECT, not ASSERT: an early return would leave the dark palette to the
  // tests that follow.
  const QPalette was = QApplication::palette();
  EXPECT_EQ(brand::Accent(), was.color(QPalette::Highlight));
  QColor text = was.color(QPalette::WindowText);
  // The shades are the text colour made translucent: 140 of 255 is about 55 % and 26 of 255 about
  // 10 %.
  EXPECT_EQ(brand::Secondary(), QColor(text.red(), text.green(), text.blue(), 140));
  EXPECT_EQ(brand::Quaternary(), QColor(text.red(), text.green(), text.blue(), 26));
  // A dark palette: the shades follow its text, the accent its highlight.
  QPalette dark = was;
  dark.setColor(QPalette::WindowText, Qt::white);
  dark.setColor(QPalette::Highlight, QColor(10, 132, 255));
  QApplication::setPalette(dark);
  EXPECT_EQ(brand::Secondary(), QColor(255, 255, 255, 140));
  EXPECT_EQ(brand::Accent(), QColor(10, 132, 255));
  QApplication::setPalette(was);
}

TEST(BrandPalette, TextStylesInOrderOfSize) {
  const QFont base = QApplication::font();
  using S = brand::TextStyle;
  const double body = brand::Styled(base, S::kBody).pointSizeF();
  EXPECT_DOUBLE_EQ(body, base.pointSizeF());
  EXPECT_LT(brand::Styled(base, S::kCaption).pointSizeF(), brand::Styled(base, S::kCallout).pointSizeF());
  EXPECT_LT(brand::Styled(base, S::kCallout).pointSizeF(), body);
  // Headline has the body's size and stands out by weight, so the ladder of sizes runs caption,
  // callout, body, title 3, title 2.
  EXPECT_DOUBLE_EQ(brand::Styled(base, S::kHeadline).pointSizeF(), body);
  EXPECT_EQ(brand::Styled(base, S::kHeadline).weight(), QFont::DemiBold);
  EXPECT_LT(body, brand::Styled(base, S::kTitle3).pointSizeF());
  EXPECT_LT(brand::Styled(base, S::kTitle3).pointSizeF(), brand::Styled(base, S::kTitle2).pointSizeF());
  EXPECT_EQ(brand::Styled(base, S::kCallout, QFont::Medium).weight(), QFont::Medium);
  // A style is relative to the application's font, not to the widget's current one: styling twice
  // gives the same size.
  const QFont twice = brand::Styled(brand::Styled(base, S::kCaption), S::kCaption);
  EXPECT_DOUBLE_EQ(twice.pointSizeF(), brand::Styled(base, S::kCaption).pointSizeF());
  const QFont digits = brand::MonospacedDigits(brand::Styled(base, S::kCallout));
  EXPECT_TRUE(brand::DigitsAlike(digits));
  EXPECT_DOUBLE_EQ(digits.pointSizeF(), brand::Styled(base, S::kCallout).pointSizeF());
}

// Breakable() puts a zero-width space after 32 characters without a space, and then only if more
// follow. So 32 letters stay as they are, 33 get one break, and 66 split as 32, 32 and 2. A space
// starts the count again. Characters are counted, not UTF-16 units: 31 letters and the emoji make
// 32 characters in 33 units, and the break comes after the emoji, not inside its surrogate pair.
TEST(BrandPalette, BreakableText) {
  const QString zw(QChar(0x200B));
  const std::string run32(32, 'a');
  const std::string emoji = "\xF0\x9F\x94\x91";  // one character, two UTF-16 units
  struct Case {
    std::string in;
    QString want;
  };
  const Case cases[] = {
      {"", ""},
      {"Couldn't reach <server>", "Couldn't reach <server>"},
      {run32, QString::fromStdString(run32)},
      {run32 + " " + run32, QString::fromStdString(run32 + " " + run32)},
      {run32 + "b", QString::fromStdString(run32) + zw + "b"},
      {std::string(66, 'a'), QString(32, 'a') + zw + QString(32, 'a') + zw + "aa"},
      {std::string(31, 'a') + emoji + "b", QString(31, 'a') + QString::fromStdString(emoji) + zw + "b"},
  };
  for (const Case& c : cases) EXPECT_EQ(Breakable(c.in), c.want) << c.in.size();
}

TEST(HealthLooks, ColoursByRoleAndAccountTints) {
  EXPECT_EQ(ColourOf(Health::kOk), brand::Green());
  EXPECT_EQ(ColourOf(Health::kFailed), brand::Red());
  EXPECT_EQ(ColourOf(Health::kBlocked), brand::Orange());
  EXPECT_EQ(ColourOf(Health::kChecking), brand::Accent());
  EXPECT_EQ(ColourOf(Health::kQueued), brand::Secondary());
  // The colour of a health and the colour of its role are two routes to one answer; a change to
  // one has to reach the other.
  for (Health h : kAllHealths) EXPECT_EQ(ColourOf(h), ColourOf(HealthColourOf(h))) << Title(h).toStdString();

  struct Case {
    const char* kind;
    QColor want;
  };
  const Case cases[] = {
      {"bitwarden", QColor::fromRgbF(0.1f, 0.36f, 0.86f)},
      {"1password", QColor::fromRgbF(0.05f, 0.45f, 0.95f)},
      {"1password-connect", QColor::fromRgbF(0.05f, 0.45f, 0.95f)},
      {"vantrel", brand::Blue()},
      {"keepass", QColor::fromRgbF(0.2f, 0.55f, 0.3f)},
      {"fake", brand::Purple()},
      {"", brand::Purple()},
  };
  for (const Case& c : cases) {
    ConnectorStatus account;
    // Status is the same in each case, so the tint can differ by kind alone; an empty kind gets
    // the same purple as "fake".
    account.kind = c.kind;
    account.status = "ok";
    EXPECT_EQ(ColourOf(TintOf(account)), c.want) << c.kind;
  }
}

// The symbol's size in points is max(size × 1.6, 11); in pixels at the screen's logical DPI.
TEST(StatusDotTest, SizesAndNames) {
  struct Case {
    double size;
    double points;
  };
  // Small dots hit the floor: 5 × 1.6 is 8, raised to 11, while 7 gives 11.2 and passes it. At 96
  // DPI, 11 points are 14.67 pixels, rounded to 15.
  const Case cases[] = {{5, 11}, {7, 11.2}, {8, 12.8}, {10, 16}, {0, 11}};
  for (const Case& c : cases) {
    StatusDot dot(Health::kOk, c.size);
    EXPECT_DOUBLE_EQ(dot.pointSize(), c.points) << c.size;
    EXPECT_EQ(dot.pixelSize(), static_cast<int>(std::lround(c.points * dot.logicalDpiY() / 72.0))) << c.size;
    EXPECT_EQ(dot.sizeHint(), QSize(dot.pixelSize(), dot.pixelSize()));
  }
  for (Health h : kAllHealths) {
    StatusDot dot(h, 8);
    EXPECT_EQ(dot.toolTip(), Title(h));
    EXPECT_EQ(dot.accessibleName(), Title(h));
    EXPECT_EQ(dot.objectName(), "statusDot");
  }
}

// Two conditions must hold together, being shown and being kChecking; losing either stops the
// pulse.
TEST(StatusDotTest, PulsesOnlyWhileChecking) {
  for (Health h : kAllHealths) {
    StatusDot dot(h, 8);
    dot.show();
    EXPECT_EQ(dot.pulsing(), h == Health::kChecking) << Title(h).toStdString();
  }
  StatusDot dot(Health::kChecking, 8);
  EXPECT_FALSE(dot.pulsing()) << "not shown";
  dot.show();
  EXPECT_TRUE(dot.pulsing());
  dot.hide();
  EXPECT_FALSE(dot.pulsing());
  dot.show();
  dot.setHealth(Health::kOk);
  EXPECT_FALSE(dot.pulsing());
  // A dot stopped in mid-pulse must come back to full strength, not stay at a faded step.
  EXPECT_DOUBLE_EQ(dot.opacity(), 1.0);
}

TEST(StatusPillTest, TextColourAndDot) {
  StatusPill title(Health::kFailed);
  EXPECT_EQ(title.label()->full_text(), "Failed");
  EXPECT_EQ(title.accessibleName(), "Failed");
  EXPECT_EQ(title.label()->palette().color(QPalette::WindowText), brand::Red());
  EXPECT_DOUBLE_EQ(title.dot()->dotSize(), 7);
  EXPECT_EQ(title.label()->font().weight(), QFont::Medium);
  // Data is shown as it is: markup stays text.
  StatusPill markup(Health::kOk, std::string("<b>_1p_</b> **x**"));
  EXPECT_EQ(markup.label()->textFormat(), Qt::PlainText);
  EXPECT_EQ(markup.label()->full_text(), "<b>_1p_</b> **x**");
  // Setting a health without a text drops the earlier custom text for the health's own title, and
  // changes label colour and dot together.
  markup.set(Health::kChecking);
  EXPECT_EQ(markup.label()->full_text(), "Checking now\u2026");
  EXPECT_EQ(markup.dot()->health(), Health::kChecking);
  EXPECT_EQ(markup.label()->palette().color(QPalette::WindowText), brand::Accent());
}

// Odd texts: empty, 10,000 characters, markup; a pill keeps to one line and elides.
TEST(StatusPillTest, OddTexts) {
  QWidget row;
  row.setFixedWidth(320);
  auto* col = new QVBoxLayout(&row);
  const std::string long_name(10000, 'x');
  // An explicit empty string stays empty; the health's title stands in when no text is given.
  auto* empty = new StatusPill(Health::kPending, std::string());
  auto* huge = new StatusPill(Health::kFailed, "Last sync 11:00 \u00b7 " + long_name);
  auto* markup = new StatusPill(Health::kOk, std::string("<b>x</b> _1p_ **x** <server>"));
  col->addWidget(empty);
  col->addWidget(huge);
  col->addWidget(markup);
  row.show();
  testing::SaveScreenshot(row, "odd-texts");
  EXPECT_EQ(empty->label()->full_text(), "");
  // The prefix "Last sync 11:00 · " is 18 UTF-16 units, though its middle dot takes two bytes in
  // the std::string. The tooltip holds the full text while the label's is cut to fit.
  EXPECT_EQ(huge->label()->toolTip().size(), static_cast<qsizetype>(long_name.size() + 18));
  EXPECT_LE(huge->width(), 320);
  EXPECT_TRUE(huge->label()->text().endsWith(QStringLiteral("\u2026")));
  EXPECT_EQ(markup->label()->text(), "<b>x</b> _1p_ **x** <server>");
}

// Every health as a dot of sizes 5 and 10 and as a pill.
TEST(StatusDotTest, PictureSheet) {
  QWidget sheet;
  sheet.setObjectName("healthSheet");
  auto* col = new QVBoxLayout(&sheet);
  for (Health h : kAllHealths) {
    auto* row = new QHBoxLayout();
    row->addWidget(new StatusDot(h, 5));
    row->addWidget(new StatusDot(h, 10));
    row->addWidget(new StatusPill(h));
    row->addWidget(new StatusPill(h, "Last sync 11:00 \u00b7 202 created, 2 updated \u00b7 up to date"));
    row->addStretch(1);
    // The widgets have had no parent so far; adding the row to the sheet's layout makes the sheet
    // their owner.
    col->addLayout(row);
  }
  sheet.show();
  const QImage img = testing::SaveScreenshot(sheet, "health-sheet");
  EXPECT_GT(testing::CountNear(img, brand::Red(), 30), 20);
  EXPECT_GT(testing::CountNear(img, brand::Green(), 30), 20);
  EXPECT_GT(testing::CountNear(img, brand::Orange(), 30), 20);
}

}  // namespace
}  // namespace vn::app
