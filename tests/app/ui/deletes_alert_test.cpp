/*
 * Pins down the question asked before bookmarks are deleted: its wording, its buttons and default,
 * and how its answer comes back. MakeDeletesAlert turns the data of AppModel::DeletesAlert into a
 * message box, while DeletesAlertPresenter shows one question at a time and reports to a callback
 * that takes an optional bool. True and false stand for the two buttons; nullopt means that a
 * newer question took its place.
 */
#include "ui/deletes_alert.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QPushButton>

#include "app/screenshots.h"

namespace vn::app {
namespace {

TEST(DeletesAlertTest, ButtonsAndPicture) {
  auto box = MakeDeletesAlert(AppModel::DeletesAlert(120, false, true));
  ASSERT_EQ(box->buttons().size(), 2);
  auto* yes = box->findChild<QPushButton*>("confirm");
  ASSERT_NE(yes, nullptr);
  EXPECT_EQ(yes->text(), "Delete 120 Bookmarks");
  EXPECT_EQ(box->buttonRole(yes), QMessageBox::DestructiveRole);
  EXPECT_EQ(box->text(), "Delete 120 bookmarks?");
  EXPECT_EQ(box->icon(), QMessageBox::Warning);
  // Return presses the default button, so it has to be the one that deletes nothing.
  EXPECT_EQ(box->defaultButton()->text(), "Not Now");
  box->show();
  EXPECT_FALSE(testing::SaveScreenshot(*box, "delete-120-icloud").isNull());
  auto replace = MakeDeletesAlert(AppModel::DeletesAlert(194, true, false));
  replace->show();
  EXPECT_FALSE(testing::SaveScreenshot(*replace, "replace-194").isNull());
}

// Shown with open(): the answer comes through the event loop; a newer question closes the open
// one without an answer.
TEST(DeletesAlertTest, AnswersAndSupersedes) {
  DeletesAlertPresenter p;
  std::vector<std::optional<bool>> answers;
  p.Show(AppModel::DeletesAlert(60, false, false), [&](std::optional<bool> a) { answers.push_back(a); });
  ASSERT_NE(p.open(), nullptr);
  EXPECT_TRUE(p.open()->isVisible());
  EXPECT_EQ(p.open()->windowModality(), Qt::ApplicationModal);
  p.Show(AppModel::DeletesAlert(200, false, false), [&](std::optional<bool> a) { answers.push_back(a); });
  // No events have run yet, so the superseded question got its nullopt inside the second Show().
  ASSERT_EQ(answers.size(), 1u);
  EXPECT_EQ(answers[0], std::nullopt);
  EXPECT_EQ(p.open()->text(), "Delete 200 bookmarks?");
  p.open()->findChild<QPushButton*>("confirm")->click();
  QCoreApplication::processEvents();
  ASSERT_EQ(answers.size(), 2u);
  EXPECT_EQ(answers[1], std::optional<bool>(true));
  EXPECT_EQ(p.open(), nullptr);

  p.Show(AppModel::DeletesAlert(1, false, false), [&](std::optional<bool> a) { answers.push_back(a); });
  p.open()->findChild<QPushButton*>("cancel")->click();
  QCoreApplication::processEvents();
  ASSERT_EQ(answers.size(), 3u);
  EXPECT_EQ(answers[2], std::optional<bool>(false));
}

}  // namespace
}  // namespace vn::app
