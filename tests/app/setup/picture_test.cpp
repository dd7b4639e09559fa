// Pictures made here (Qt-drawn word grids, QR codes from libqrencode) read back through the
// photo reader, and the QR view read back by two decoders.
#include <gtest/gtest.h>
#include <qrencode.h>

#include <QBuffer>
#include <QFile>
#include <QFont>
#include <QPainter>
#include <QProcess>
#include <QStandardPaths>

#include "app/png_fixtures.h"
#include "app/screenshots.h"
#include "app/setup/pictures.h"
#include "setup/recovery_text.h"
#include "setup_fakes.h"
#include "setupui/photo_input.h"
#include "setupui/picture_reader.h"
#include "setupui/recovery_qr.h"
#include "setupui/setup_view.h"
#include "support/error_matchers.h"
#include "support/temp_dir.h"

namespace vn::app::testing {
namespace {

using vn::testing::IsError;

std::vector<std::string> SampleWords() {
  return {"abandon",  "ability", "able",   "about",    "above",   "absent",  "absorb",  "abstract",
          "absurd",   "abuse",   "access", "accident", "account", "accuse",  "achieve", "acid",
          "acoustic", "acquire", "across", "action",   "actor",   "actress", "actual",  "adapt"};
}

class PictureTest : public ::testing::Test {
 protected:
  std::string Save(const QImage& img, const std::string& name, const char* format = nullptr) {
    const std::string path = tmp.path() + "/" + name;
    EXPECT_TRUE(img.save(QString::fromStdString(path), format)) << path;
    return path;
  }
  vn::testing::TempDir tmp{"picture"};
};

TEST_F(PictureTest, AGridOfNumberedWordsComesBackInNumberOrder) {
  const auto words = SampleWords();
  Result<std::string> text = picture::Read(Save(WordGrid(words), "grid.png"));
  ASSERT_TRUE(text.has_value()) << text.error().Message();
  EXPECT_EQ(recovery::Words(*text), words) << *text;
}

TEST_F(PictureTest, AQRCodeWithACodeWinsOverTheWords) {
  const std::string code = "vantrel:v1:" + std::string("ABCDEFGHIJKLMNOPQRSTUVWXYZ234567ABCDEFGHIJKLMNOPQRST");
  QImage img = WordGrid(SampleWords());
  QPainter(&img).drawImage(1000, 0, QRPicture("  " + code + " \n"));
  Result<std::string> text = picture::Read(Save(img, "grid-and-qr.png"));
  ASSERT_TRUE(text.has_value()) << text.error().Message();
  EXPECT_EQ(*text, "  " + code + " \n") << "the payload verbatim";
}

TEST_F(PictureTest, AQRCodeWithoutThePrefixGivesTheText) {
  QImage img(900, 600, QImage::Format_RGB32);
  img.fill(Qt::white);
  {
    QPainter p(&img);
    p.drawImage(0, 0, QRPicture("https://example.com/not-a-code"));
    QFont f("DejaVu Sans");
    f.setPixelSize(36);
    p.setFont(f);
    p.drawText(420, 200, "orbit maple");
  }
  Result<std::string> text = picture::Read(Save(img, "other-qr.png"));
  ASSERT_TRUE(text.has_value()) << text.error().Message();
  EXPECT_EQ(recovery::Words(*text), (std::vector<std::string>{"orbit", "maple"})) << *text;
}

TEST_F(PictureTest, BlankAndBrokenPictures) {
  QImage blank(640, 480, QImage::Format_RGB32);
  blank.fill(Qt::white);
  Result<std::string> text = picture::Read(Save(blank, "blank.png"));
  ASSERT_TRUE(text.has_value()) << text.error().Message();
  EXPECT_EQ(*text, "");

  const std::string fake = tmp.path() + "/notes.png";
  {
    QFile f(QString::fromStdString(fake));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("1 abandon 2 ability\n");
  }
  Result<std::string> r = picture::Read(fake);
  ASSERT_FALSE(r.has_value());
  EXPECT_THAT(r.error(), IsError(ErrPictureUnreadable)) << r.error().Message();

  // A JPEG cut short after its header: an error or whatever was decoded, never a crash.
  QByteArray jpeg;
  {
    QBuffer buf(&jpeg);
    buf.open(QIODevice::WriteOnly);
    WordGrid(SampleWords()).save(&buf, "JPG");
  }
  const std::string cut = tmp.path() + "/cut.jpg";
  {
    QFile f(QString::fromStdString(cut));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(jpeg.left(600));
  }
  Result<std::string> c = picture::Read(cut);
  if (!c) {
    EXPECT_THAT(c.error(), IsError(ErrPictureUnreadable)) << c.error().Message();
  }
  EXPECT_FALSE(picture::Read(tmp.path() + "/missing.png").has_value());
}

// A PNG that claims 30,000 × 30,000 pixels is refused from its header, before any decoding.
TEST_F(PictureTest, AnAbsurdSizeIsRefusedUnread) {
  const QByteArray png = testing::PngClaimingSize(30000, 30000);
  const std::string path = tmp.path() + "/huge.png";
  {
    QFile f(QString::fromStdString(path));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(png);
  }
  Result<std::string> r = picture::Read(path);
  ASSERT_FALSE(r.has_value());
  EXPECT_THAT(r.error(), IsError(ErrPictureTooLarge)) << r.error().Message();
}

TEST_F(PictureTest, ANonUtf8PayloadIsNeverACode) {
  const std::string payload = std::string("\xff\xfe\x80 vantrel") + "\xc3";
  Result<std::string> text = picture::Read(Save(QRPicture(payload), "latin.png"));
  ASSERT_TRUE(text.has_value()) << text.error().Message();
  EXPECT_EQ(recovery::Kit(*text), std::nullopt);
}

// A recovery phrase whose checksum holds, so a reading that gets every word in its place is
// taken, and one that does not is caught.
std::vector<std::string> Phrase() {
  return {"myth",   "student", "elder",  "giant",   "west",  "useless", "faith",   "awake",
          "nation", "bind",    "winter", "avoid",   "poet",  "maze",    "soldier", "awful",
          "window", "grid",    "engine", "subject", "thumb", "crunch",  "urban",   "laptop"};
}

// Sheets of the 24 words as people hold them up to the camera, read as "Read from Photo…" reads
// them: every word in its numbered place, or the words left to the user with the message that
// their order could not be read; never a text in another order offered as the words.
class SheetTest : public SetupTest {
 protected:
  // The words step's own grid, as a screenshot of the window shows it.
  QImage AppGrid() {
    setup->words = Phrase();
    setup->kit = std::nullopt;
    setup->step = SetupModel::Step::kShowWords;
    SetupView::Hooks hooks;
    SetupView view(*setup, std::move(hooks));
    view.show();
    view.Refresh();
    view.resize(SetupView::kWidth, std::max(SetupView::kMinHeight, view.heightForWidth(SetupView::kWidth)));
    return SaveScreenshot(view, "the-apps-word-grid");
  }
  vn::testing::TempDir tmp{"sheets"};
};

TEST_F(SheetTest, EveryWordInItsPlaceOrLeftToTheUser) {
  ASSERT_TRUE(SetupModel::CheckWords(Phrase()).ok());
  // A sheet that misleads: words 7 and 8 carry each other's numbers.
  std::vector<std::string> misnumbered = Phrase();
  std::swap(misnumbered[6], misnumbered[7]);
  struct Sheet {
    const char* name;
    QImage picture;
    std::optional<std::string> problem;  // none: the phrase comes back whole, in order
  };
  const Sheet sheets[] = {
      {"four-columns-across", WordGrid(Phrase(), 4, false), std::nullopt},
      {"four-columns-down", WordGrid(Phrase(), 4, true), std::nullopt},
      {"two-columns-down", WordGrid(Phrase(), 2, true), std::nullopt},
      {"three-columns-across", WordGrid(Phrase(), 3, false, 24), std::nullopt},
      {"small-print-across", WordGrid(Phrase(), 4, false, 16), std::nullopt},
      {"small-print-down", WordGrid(Phrase(), 4, true, 16), std::nullopt},
      {"the-apps-word-grid", AppGrid(), std::nullopt},
      {"misnumbered", WordGrid(misnumbered, 4, false), ReadFromPhotoButton::kOrderUnsure},
  };
  for (const Sheet& sheet : sheets) {
    SCOPED_TRACE(sheet.name);
    const std::string path = tmp.path() + "/" + sheet.name + ".png";
    ASSERT_TRUE(sheet.picture.save(QString::fromStdString(path)));
    Result<std::string> read = picture::Read(path);
    ASSERT_TRUE(read.has_value()) << read.error().Message();
    const ReadFromPhotoButton::Outcome o = ReadFromPhotoButton::Judge(read);
    EXPECT_EQ(o.problem, sheet.problem) << *read;
    if (sheet.problem) {
      EXPECT_EQ(o.text, std::nullopt) << "left to the user";
    } else {
      ASSERT_TRUE(o.text.has_value()) << *read;
      EXPECT_EQ(recovery::Words(*o.text), Phrase()) << *read;
    }
  }
}

// What a read gives the caller, by what was read.
TEST(JudgeTest, Table) {
  std::string in_order, swapped, numbered_swapped;
  const std::vector<std::string> words = Phrase();
  for (size_t i = 0; i < words.size(); i++) {
    in_order += (i ? " " : "") + words[i];
    swapped += (i ? " " : "") + words[i == 6 ? 7 : i == 7 ? 6 : i];
    // The numbers say where each word goes, whatever order the lines came in.
    numbered_swapped += std::to_string((i == 6   ? 7
                                        : i == 7 ? 6
                                                 : i) +
                                       1) +
                        ". " +
                        words[i == 6   ? 7
                              : i == 7 ? 6
                                       : i] +
                        "\n";
  }
  const std::string code = "vantrel:v1:" + std::string(52, 'A');
  using O = ReadFromPhotoButton::Outcome;
  struct Row {
    const char* name;
    Result<std::string> read;
    O want;
  };
  const Row rows[] = {
      {"the phrase", in_order, {in_order, std::nullopt}},
      {"numbered, lines out of order", numbered_swapped, {numbered_swapped, std::nullopt}},
      {"two words swapped", swapped, {std::nullopt, ReadFromPhotoButton::kOrderUnsure}},
      {"a code", "x " + code, {"x " + code, std::nullopt}},
      {"twelve words", "a b c d e f g h i j k l", {"a b c d e f g h i j k l", ReadFromPhotoButton::kNothingFound}},
      {"nothing", std::string(), {std::nullopt, ReadFromPhotoButton::kNothingFound}},
      {"unreadable", Unexpected(Error(ErrPictureUnreadable)), {std::nullopt, ReadFromPhotoButton::kUnreadable}},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    const O got = ReadFromPhotoButton::Judge(r.read);
    EXPECT_EQ(got.text, r.want.text);
    EXPECT_EQ(got.problem, r.want.problem);
  }
}

TEST(RecoveryQRTest, TheTileDecodesToExactlyTheCode) {
  const std::string code =
      "vantrel:v1:" + std::string("QRSTUVWXYZ234567ABCDEFGHIJKLMNOPQRSTUVWXYZ2345670ABC").substr(0, 52);
  std::optional<QImage> img = RecoveryQRImage(code);
  ASSERT_TRUE(img.has_value());
  EXPECT_EQ(img->width() % RecoveryQRCode::kModule, 0);
  RecoveryQRCode view(code);
  ASSERT_TRUE(view.hasImage());
  EXPECT_EQ(view.size(), QSize(184, 184));
  EXPECT_EQ(view.accessibleName(), "QR code of your recovery code");
  QImage tile = SaveScreenshot(view, "qr-tile");
  // Unsmoothed: only black and white in the code's square.
  QImage inner = tile.copy(8, 8, 168, 168);
  for (int y = 0; y < inner.height(); y++)
    for (int x = 0; x < inner.width(); x++) {
      const QRgb c = inner.pixel(x, y) & 0xffffff;
      ASSERT_TRUE(c == 0 || c == 0xffffff) << x << "," << y;
    }
  // Read back by zxing-cpp, and by zbarimg, from the tile on a white page.
  QImage page(400, 400, QImage::Format_RGB32);
  page.fill(Qt::white);
  QPainter(&page).drawImage(108, 108, tile);
  EXPECT_EQ(picture::QRPayloads(page), std::vector<std::string>{code});
  vn::testing::TempDir tmp("qr");
  const QString path = QString::fromStdString(tmp.path() + "/tile.png");
  ASSERT_TRUE(page.save(path));
  if (QStandardPaths::findExecutable("zbarimg").isEmpty()) GTEST_SKIP() << "zbarimg is not installed";
  QProcess zbar;
  zbar.start("zbarimg", {"--nodbus", "--quiet", "--raw", path});
  ASSERT_TRUE(zbar.waitForFinished(30000));
  EXPECT_EQ(zbar.readAllStandardOutput().toStdString(), code + "\n");
  EXPECT_EQ(RecoveryQRImage(std::string(8000, 'x')), std::nullopt) << "too long for any QR code";
}

}  // namespace
}  // namespace vn::app::testing
