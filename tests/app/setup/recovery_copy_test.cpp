// The copy row and the recovery code's popover offscreen; the clipboard is the offscreen
// platform's, with a fake clock for the clearing.
#include "setupui/recovery_copy.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QLabel>

#include "app/screenshots.h"
#include "runtime/main_executor.h"
#include "runtime/scheduler.h"
#include "setupui/concealed_copy.h"
#include "setupui/recovery_qr.h"

namespace vn::app::testing {
namespace {

// The shared ConcealedCopy points at a member of this fixture, so TearDown unsets it before the
// members are destroyed. Advancing 61 seconds passes the one minute a copy stays on the clipboard,
// and the last RunPending runs whatever is still queued while clock and copy exist.
class RecoveryCopyTest : public ::testing::Test {
 protected:
  void SetUp() override { ConcealedCopy::SetShared(&copy); }
  void TearDown() override {
    clock.Advance(std::chrono::seconds(61));  // the clearing tasks end
    ConcealedCopy::SetShared(nullptr);
    MainExecutor::Shared()->RunPending();
  }
  // Declared before copy, which is built from it; members are destroyed in reverse order, so copy
  // goes first.
  FakeScheduler clock{*MainExecutor::Shared()};
  ConcealedCopy copy{clock, *MainExecutor::Shared()};
  const std::vector<std::string> words{"abandon", "ability", "able"};
  // 52 characters after the prefix are the most that recovery::Kit keeps from a text, so this is a
  // code of full length.
  const std::string code = "vantrel:v1:" + std::string(52, 'Q');
};

TEST_F(RecoveryCopyTest, WithoutACodeOnlyTheCopyButton) {
  RecoveryCopyRow row(words, std::nullopt);
  EXPECT_EQ(row.codeButton(), nullptr);
  EXPECT_EQ(row.copyButton()->text(), "Copy Words");
  SaveScreenshot(row, "row-without-code");
}

TEST_F(RecoveryCopyTest, CopyWordsAndThePopover) {
  RecoveryCopyRow row(words, code);
  row.show();
  ASSERT_NE(row.codeButton(), nullptr);
  EXPECT_EQ(row.codeButton()->text(), "Show Recovery Code…");
  EXPECT_EQ(row.copyButton()->toolTip(), RecoveryCopyRow::kCopyTooltip);
  row.copyButton()->click();
  EXPECT_EQ(QApplication::clipboard()->text().toStdString(), "abandon ability able");
  EXPECT_EQ(row.copyButton()->text(), "Copied");
  row.copyButton()->click();
  EXPECT_EQ(row.copyButton()->text(), "Copied") << "stays until the step is left";
  SaveScreenshot(row, "row-copied");

  row.codeButton()->click();
  RecoveryCodePopover* pop = row.popover();
  ASSERT_NE(pop, nullptr);
  EXPECT_TRUE(pop->isVisible());
  EXPECT_EQ(pop->width(), 340);
  EXPECT_EQ(pop->codeLabel()->text().toStdString(), code);
  EXPECT_TRUE(pop->codeLabel()->textInteractionFlags() & Qt::TextSelectableByMouse);
  EXPECT_EQ(pop->copyButton()->text(), "Copy Code");
  QWidget* qr = pop->findChild<QWidget*>("recoveryQRCode");
  ASSERT_NE(qr, nullptr);
  EXPECT_EQ(qr->size(), QSize(184, 184));
  SaveScreenshot(*pop, "popover");
  pop->copyButton()->click();
  EXPECT_EQ(QApplication::clipboard()->text().toStdString(), code);
  EXPECT_EQ(pop->copyButton()->text(), "Copied");
  // Events queued by the closing run before the second opening. The popover is then asked from the
  // row again, since pop may no longer be the one that shows.
  pop->close();
  QApplication::processEvents();
  row.codeButton()->click();
  ASSERT_NE(row.popover(), nullptr);
  EXPECT_EQ(row.popover()->copyButton()->text(), "Copy Code") << "each opening starts afresh";
  row.popover()->close();
}

// Where the screen ends below the button (a 1366 × 768 screen here), the popover opens above it,
// inside the screen.
TEST_F(RecoveryCopyTest, ThePopoverStaysOnTheScreen) {
  RecoveryCopyRow row(words, code);
  row.resize(row.sizeHint());
  // The row ends 4 pixels short of the right and bottom edges, so there is no room for a popover
  // below the button.
  row.move(1366 - row.width() - 4, 768 - row.height() - 4);  // the screen's lower right corner
  row.show();
  SettleLayout(row);
  row.codeButton()->click();
  RecoveryCodePopover* pop = row.popover();
  ASSERT_NE(pop, nullptr);
  // frameGeometry() is in screen coordinates while a child's own geometry is relative to its
  // parent, hence mapToGlobal.
  const QRect button(row.codeButton()->mapToGlobal(QPoint(0, 0)), row.codeButton()->size());
  // QRect::bottom() is top + height - 1, the last row inside the frame, so the two may share one
  // pixel row at most.
  EXPECT_LE(pop->frameGeometry().bottom(), button.top()) << "above the button";
  EXPECT_TRUE(QRect(0, 0, 1366, 768).contains(pop->frameGeometry()));
  SaveScreenshot(*pop, "popover-above");
  pop->close();
}

}  // namespace
}  // namespace vn::app::testing
