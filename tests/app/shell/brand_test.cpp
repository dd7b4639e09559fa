// The brand views' tables, the logo's sources, and the symbol icons: every symbol name the
// windows and menus use has one.
#include <gtest/gtest.h>

#include <QApplication>
#include <QGridLayout>
#include <QPushButton>
#include <QSvgRenderer>

#include "app/screenshots.h"
#include "brand/brand.h"
#include "brand/icons.h"
#include "model/passwords_side.h"

namespace vn::app {
namespace {

TEST(BrandTest, BannerTable) {
  struct Row {
    const char* name;
    std::optional<std::string> detail;
    std::optional<std::string> actionTitle;
    bool action;
    // A button needs both a title and an action; either one alone leaves button() null. The detail
    // depends on neither.
    bool detail_shown, button_shown;
  };
  const Row rows[] = {
      {"message alone", std::nullopt, std::nullopt, false, false, false},
      {"with a detail", "More words here.", std::nullopt, false, true, false},
      {"a title without an action", "d", "Retry", false, true, false},
      {"an action without a title", "d", std::nullopt, true, true, false},
      {"title and action", "d", "Retry", true, true, true},
  };
  QWidget sheet;
  auto* grid = new QVBoxLayout(&sheet);
  for (const Row& row : rows) {
    // The action holds this counter by reference, so the banner may only be clicked within the
    // same round of the loop, although the sheet keeps the banner alive until the test ends.
    int clicks = 0;
    Banner::Content c{"Vantrel can't reach the server",
                      row.detail,
                      "exclamationmark.triangle.fill",
                      QColor(200, 120, 0),
                      row.actionTitle,
                      row.action ? std::function<void()>([&clicks] { ++clicks; }) : nullptr};
    // The sheet owns the banner and deletes it when it goes out of scope, so nothing here is freed
    // by hand.
    auto* b = new Banner(c, &sheet);
    grid->addWidget(b);
    EXPECT_EQ(b->messageLabel()->text(), "Vantrel can't reach the server") << row.name;
    EXPECT_EQ(b->detailLabel() != nullptr, row.detail_shown) << row.name;
    EXPECT_EQ(b->button() != nullptr, row.button_shown) << row.name;
    if (b->button() != nullptr) {
      b->button()->click();
      EXPECT_EQ(clicks, 1);
    }
  }
  // Data is never read as markup.
  auto* raw =
      new Banner({"<b>not bold</b>", std::nullopt, "info.circle.fill", brand::Blue(), std::nullopt, nullptr}, &sheet);
  grid->addWidget(raw);
  // QLabel's default format guesses whether text is rich, and would take these tags for bold.
  // Plain text shows them as typed.
  EXPECT_EQ(raw->messageLabel()->textFormat(), Qt::PlainText);
  // The height comes from the layout's hint, so all six banners fit in the picture at a width of
  // 460.
  sheet.resize(460, sheet.sizeHint().height());
  QImage img = testing::SaveScreenshot(sheet, "banners");
  // Only the last banner is given blue; the table's rows are tinted (200, 120, 0). Finding blue
  // pixels therefore shows that a banner's colour reaches what is drawn.
  EXPECT_GT(testing::CountNear(img, brand::Blue(), 30), 5);
}

TEST(BrandTest, BusyLabelTable) {
  struct Row {
    const char* name;
    std::optional<std::string> busyTitle;
    std::optional<std::string> image;
    bool busy;
    const char* text;
    bool spinner, symbol;
  };
  // Busy decides first: the spinner then replaces the symbol even though an image is set, and the
  // text falls back to the plain title when there is no busy title. When idle, the busy title is
  // ignored and the symbol depends on the image alone.
  const Row rows[] = {
      {"busy with a busy title", "Checking…", "arrow.clockwise", true, "Checking…", true, false},
      {"busy without one: the title", std::nullopt, "arrow.clockwise", true, "Check Now", true, false},
      {"idle with a symbol", "Checking…", "arrow.clockwise", false, "Check Now", false, true},
      {"idle without a symbol", "Checking…", std::nullopt, false, "Check Now", false, false},
  };
  QWidget sheet;
  auto* v = new QVBoxLayout(&sheet);
  for (const Row& row : rows) {
    auto* button = new QPushButton(&sheet);
    // The label sits inside the button as its child, and the button itself has no text. Its
    // minimum size is therefore taken from the label's hint plus a margin of 24 by 8.
    auto* label = new BusyLabel({"Check Now", row.busyTitle, row.image, row.busy}, button);
    button->setMinimumSize(label->sizeHint() + QSize(24, 8));
    v->addWidget(button);
    EXPECT_EQ(label->text(), row.text) << row.name;
    EXPECT_EQ(label->spinnerShown(), row.spinner) << row.name;
    EXPECT_EQ(label->symbolShown(), row.symbol) << row.name;
  }
  // The rows above fix the state at construction; this one changes it afterwards. Going back to
  // idle must drop the spinner and bring back the first title, so the label has to keep both
  // titles.
  BusyLabel flip({"Save", "Saving…", std::nullopt, false});
  flip.setBusy(true);
  EXPECT_TRUE(flip.spinnerShown());
  flip.setBusy(false);
  EXPECT_FALSE(flip.spinnerShown());
  EXPECT_EQ(flip.text(), "Save");
  testing::SaveScreenshot(sheet, "busy-labels");
}

TEST(BrandTest, LogoSources) {
  // Any filled pixmap will do: it makes an icon that is not null, which sets it apart from the
  // empty QIcon() in the last row.
  QPixmap app_pm(32, 32);
  app_pm.fill(Qt::red);
  const QIcon app_icon(app_pm);
  struct Row {
    const char* name;
    brand::LogoSources s;
    brand::LogoSource want;
  };
  // A usable drawing comes first. Without one, the flag decides: false gives the symbol even
  // though an app icon is on offer, true gives the app icon, or kEmpty when that icon is null. A
  // drawing that can't be parsed, such as "<svg", counts as no drawing.
  const Row rows[] = {
      {"the built-in drawing", {brand::LogoSvg(), true, app_icon}, brand::LogoSource::kSvg},
      {"a broken drawing in a build folder", {QByteArray("<svg"), false, app_icon}, brand::LogoSource::kSymbol},
      {"no drawing in a build folder", {std::nullopt, false, app_icon}, brand::LogoSource::kSymbol},
      {"installed without a drawing", {std::nullopt, true, app_icon}, brand::LogoSource::kAppIcon},
      {"installed with nothing", {std::nullopt, true, QIcon()}, brand::LogoSource::kEmpty},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(brand::ChooseLogoSource(row.s), row.want) << row.name;
    // Holds for kEmpty too: with no source at all, callers still get a picture that is not null.
    EXPECT_FALSE(brand::LogoFrom(row.s).isNull()) << row.name;
  }
  EXPECT_EQ(brand::Blue(), QColor(0x1F, 0x5F, 0xD6));
  LogoView view(64);
  QImage img = testing::SaveScreenshot(view, "logo");
  // 64 * 64 / 4 is 1024, so more than a quarter of the view's area must be close to the brand
  // blue. A blank or wrongly coloured logo fails here even when its source was chosen correctly.
  EXPECT_GT(testing::CountNear(img, brand::Blue(), 30), 64 * 64 / 4);
}

// Every symbol name the windows and menus of the application use.
constexpr std::string_view kUsed[] = {
    // the status item, the setup flow, the settings window and the brand views
    "arrow.down.circle",
    "arrow.triangle.2.circlepath",
    "arrow.triangle.merge",
    "arrow.triangle.swap",
    "bookmark.circle",
    "bookmark.circle.fill",
    "checkmark",
    "checkmark.circle",
    "checkmark.circle.fill",
    "checkmark.seal.fill",
    "chevron.right",
    "circle.dashed",
    "doc.on.doc",
    "exclamationmark.triangle",
    "exclamationmark.triangle.fill",
    "folder.badge.gearshape",
    "hand.raised",
    "hand.raised.fill",
    "hourglass.circle",
    "info.circle.fill",
    "iphone.and.ipad",
    "key.fill",
    "lock.fill",
    "lock.shield",
    "pause.circle",
    "person.badge.plus",
    "qrcode",
    "questionmark.folder",
    "safari",
    "sparkles",
    "text.viewfinder",
    // the passwords screens
    "archivebox",
    "archivebox.circle.fill",
    "arrow.clockwise",
    "arrow.left.arrow.right",
    "arrow.right",
    "arrow.right.circle.fill",
    "arrow.right.to.line",
    "arrow.up.circle",
    "arrow.up.right.square",
    "arrow.up.to.line",
    "checklist",
    "checkmark.shield",
    "chevron.compact.right",
    "circle.dotted",
    "clock",
    "clock.arrow.circlepath",
    "creditcard.fill",
    "doc.badge.ellipsis",
    "doc.fill",
    "doc.on.doc.fill",
    "exclamationmark.arrow.circlepath",
    "exclamationmark.circle",
    "eye",
    "folder",
    "gauge.with.dots.needle.67percent",
    "gearshape",
    "globe",
    "hammer",
    "hand.raised.slash",
    "hand.raised.slash.fill",
    "hand.thumbsup.fill",
    "hourglass",
    "icloud.slash",
    "info.circle",
    "key",
    "key.horizontal",
    "key.horizontal.fill",
    "laptopcomputer",
    "laptopcomputer.and.iphone",
    "largecircle.fill.circle",
    "link.circle",
    "lock.open",
    "lock.open.fill",
    "lock.shield.fill",
    "lock.slash",
    "lock.slash.fill",
    "minus.circle",
    "minus.circle.fill",
    "network",
    "nosign",
    "note.text",
    "pencil.circle.fill",
    "person.2.slash",
    "person.badge.key.fill",
    "person.crop.circle",
    "person.text.rectangle.fill",
    "plus",
    "plus.circle",
    "plus.circle.fill",
    "server.rack",
    "shield.lefthalf.filled",
    "shippingbox",
    "shippingbox.fill",
    "square.stack.3d.up",
    "square.stack.3d.up.fill",
    "terminal.fill",
    "touchid",
    "trash",
    "trash.circle.fill",
    "tray.2",
    "tray.and.arrow.down",
    "tray.and.arrow.down.fill",
    "wrench.adjustable.fill",
    "xmark",
    "xmark.circle",
    "xmark.circle.fill",
    "xmark.octagon",
    "xmark.octagon.fill",
};

TEST(BrandTest, EverySymbolHasAnIcon) {
  std::vector<std::string_view> names(std::begin(kUsed), std::end(kUsed));
  // Adds the symbols chosen by HealthSymbol, which the list above need not repeat. The loop casts
  // each number from 0 to kWaiting, so it relies on the values having no gaps and on kWaiting
  // being the last: a value added after it would go untested.
  for (int h = 0; h <= static_cast<int>(Health::kWaiting); ++h) names.push_back(HealthSymbol(static_cast<Health>(h)));
  QWidget sheet;
  auto* grid = new QGridLayout(&sheet);
  int i = 0;
  for (std::string_view name : names) {
    for (IconTone tone : {IconTone::kLight, IconTone::kDark}) {
      std::optional<QByteArray> svg = SymbolSvg(name, tone);
      // Stops the test rather than carrying on, because the next line dereferences the optional.
      ASSERT_TRUE(svg.has_value()) << name;
      EXPECT_TRUE(QSvgRenderer(*svg).isValid()) << name;
    }
    QImage img = SymbolPixmap(name, 32, IconTone::kLight).toImage();
    // An SVG can be valid and still draw nothing, so the pixels are counted as well. A pixel
    // counts when its alpha is above 128, and more than 12 of the 32 × 32 = 1024 must do so, which
    // leaves room for thin shapes such as a chevron.
    int inked = 0;
    for (int y = 0; y < img.height(); ++y)
      for (int x = 0; x < img.width(); ++x) inked += qAlpha(img.pixel(x, y)) > 128;
    EXPECT_GT(inked, 12) << name << " draws (almost) nothing";
    auto* cell = new QLabel(&sheet);
    cell->setPixmap(SymbolPixmap(name, 24, IconTone::kLight));
    // A string_view need not end in a null byte, so its length is passed along.
    cell->setToolTip(QString::fromUtf8(name.data(), static_cast<int>(name.size())));
    // Sixteen to a row: symbol 35 lands in row 2, column 3, both counted from 0.
    grid->addWidget(cell, i / 16, i % 16);
    ++i;
  }
  sheet.setStyleSheet("background: white");
  testing::SaveScreenshot(sheet, "symbols");
}

// Drawn symbols are kept by name, size and ink: asking again gives the same picture, and no other
// ink (its transparency included), size or tone is answered with it.
TEST(BrandTest, KeptSymbolsDifferByInkSizeAndTone) {
  const char* name = "checkmark.circle.fill";
  const QImage red = SymbolPixmap(name, 16, QColor(255, 0, 0)).toImage();
  EXPECT_EQ(SymbolPixmap(name, 16, QColor(255, 0, 0)).toImage(), red);
  // Three near misses for a kept picture: another hue, the same red at half transparency, and a
  // red one step away. A key that left out alpha or rounded the colour would return the first
  // picture for one of them.
  for (const QColor& ink : {QColor(0, 0, 255), QColor(255, 0, 0, 128), QColor(254, 0, 0)})
    EXPECT_NE(SymbolPixmap(name, 16, ink).toImage(), red) << ink.name(QColor::HexArgb).toStdString();
  EXPECT_EQ(SymbolPixmap(name, 22, QColor(255, 0, 0)).size(), QSize(22, 22));
  EXPECT_NE(SymbolPixmap(name, 16, IconTone::kLight).toImage(), SymbolPixmap(name, 16, IconTone::kDark).toImage());
  // Same size and ink as the first picture, so only the name can tell them apart.
  EXPECT_NE(SymbolPixmap("lock", 16, QColor(255, 0, 0)).toImage(), red);
  EXPECT_TRUE(SymbolPixmap("no.such.thing", 16, QColor(255, 0, 0)).isNull());
}

// Names are matched strictly by their dotted parts. Empty parts ("lock.", ".lock", "lock..fill"),
// unknown endings, a badge with no base or no kind, and a repeated "circle" all give no SVG, not
// the nearest known symbol.
TEST(BrandTest, UnknownSymbolNames) {
  for (std::string_view name : {"", "vantrel", "lock.", ".lock", "lock..fill", "lock.fill.sideways", "badge",
                                "person.badge", "person.badge.nonsense", "lock.circle.circle"})
    EXPECT_FALSE(SymbolSvg(name).has_value()) << name;
  // The icon form reports an unknown name as a null icon, so a caller can test for it.
  EXPECT_TRUE(SymbolIcon("no.such.thing", IconTone::kLight).isNull());
}

}  // namespace
}  // namespace vn::app
