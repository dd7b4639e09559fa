// The copy row and the recovery code's popover offscreen; the clipboard is the offscreen
// platform's, with a fake clock for the clearing.
#include "setup/ui/recovery_copy.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QLabel>

#include "app/screenshots.h"
#include "runtime/main_executor.h"
#include "runtime/scheduler.h"
#include "setup/ui/concealed_copy.h"
#include "setup/ui/recovery_qr.h"

namespace vn::app::testing {
namespace {

class RecoveryCopyTest : public ::testing::Test {
 protected:
  void SetUp() override { ConcealedCopy::SetShared(&copy); }
  void TearDown() override {
    clock.Advance(std::chrono::seconds(61));  // the clearing tasks end
    ConcealedCopy::SetShared(nullptr);
    MainExecutor::Shared()->RunPending();
  }
  FakeScheduler clock{*MainExecutor::Shared()};
  ConcealedCopy copy{clock, *MainExecutor::Shared()};
  const std::vector<std::string> words{"abandon", "ability", "able"};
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
  pop->close();
  QApplication::processEvents();
  row.codeButton()->click();
  ASSERT_NE(row.popover(), nullptr);
  EXPECT_EQ(row.popover()->copyButton()->text(), "Copy Code") << "each opening starts afresh";
  row.popover()->close();
}

}  // namespace
}  // namespace vn::app::testing
