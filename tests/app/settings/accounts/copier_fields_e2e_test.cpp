// Old copier fields removed as a new user would, on the page of "Demo Bitwarden" in the settings
// window, with the passwords model running the real vantrel-passwords in its demo mode
// (VANTREL_PASSWORDS_BIN), each of the demo account's operations taking a second
// (VANTREL_PW_DEMO_LATENCY), so the cleanup of its four items in "family" takes seconds and
// reports its progress meanwhile.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <QPointer>
#include <QProgressBar>
#include <QScrollArea>
#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "demo_accounts_window.h"
#include "model/copier_fields.h"
#include "model/notifier.h"
#include "settings/account_detail.h"
#include "settings/copier_fields_section.h"
#include "support/temp_dir.h"
#include "ui/passwords/shared_views.h"

namespace vn::app {
namespace {

using namespace vn::app::testing;
using Kind = SettingsPane::Kind;

constexpr std::chrono::seconds kCopierE2ELimit{120};

class CopierFieldsEndToEnd : public DemoAccountsWindowTest {
 protected:
  CopierFieldsEndToEnd() : DemoAccountsWindowTest("copier-fields-e2e") {}
  void SetUp() override {
    DemoAccountsWindowTest::SetUp();
    ::setenv("VANTREL_PW_DEMO_LATENCY", "1s", 1);
    StartWindow(kCopierE2ELimit);
  }
  // The section on the page of the account labelled `label`, shown anew.
  CopierFieldsSection& SectionOf(const std::string& label) {
    AccountDetail* page = ShowAccount(IdOf(label), [](AccountDetail& p) { return p.copier_fields() != nullptr; });
    Turn(2);
    page->pane()->scroll()->ensureWidgetVisible(page->copier_fields(), 0, 0);
    return *page->copier_fields();
  }
  void Count(CopierFieldsSection& s) {
    ASSERT_TRUE(s.check_button()->isVisibleTo(&s));
    EXPECT_EQ(s.check_face()->text().toStdString(), "Clean Up Old Copier Fields\u2026");
    s.check_button()->click();
    ASSERT_TRUE(PumpUntil([&] { return !s.checking(); }, kCopierE2ELimit));
    Turn(2);
    ASSERT_EQ(s.problem(), std::nullopt);
  }
  // The counted family row's "Remove…", then "Remove Fields"; records every progress line drawn
  // while the cleanup request is still unanswered.
  void RemoveFromFamily(CopierFieldsSection& s) {
    ASSERT_EQ(s.vault_rows().size(), 1u);
    ASSERT_NE(s.vault_rows()[0].remove, nullptr);
    s.vault_rows()[0].remove->click();
    ASSERT_NE(s.vault_rows()[0].confirm, nullptr);
    EXPECT_EQ(s.vault_rows()[0].confirm->messageLabel()->text().toStdString(),
              "Vantrel removes only the fields named _1p_\u2026 from 4 items, one at a time. Nothing else in them "
              "changes. Each item is backed up on this Mac first. If Demo Bitwarden limits requests, Vantrel stops "
              "and you can continue later.");
    s.redrawn = [this](CopierFieldsSection& seen) {
      if (seen.running() && !seen.notice() && seen.progress() && seen.progress_line()->isVisibleTo(&seen))
        lines_in_flight.push_back(seen.progress_line()->text().toStdString());
    };
    s.vault_rows()[0].confirm->confirmButton()->click();
    ASSERT_TRUE(s.running().has_value());
  }

  std::vector<std::string> lines_in_flight;
};

TEST_F(CopierFieldsEndToEnd, FamilyIsCleanedWithLiveProgressThenCountedAgain) {
  CopierFieldsSection& s = SectionOf("Demo Bitwarden");
  ASSERT_NO_FATAL_FAILURE(Count(s));
  ASSERT_EQ(s.vault_rows().size(), 1u) << "\"personal\" has none and is not listed";
  EXPECT_EQ(s.vault_rows()[0].name->text().toStdString(), "family");
  EXPECT_EQ(s.vault_rows()[0].counts->text().toStdString(), "4 of 4 items have them");
  SaveScreenshot(*window, "counted");

  ASSERT_NO_FATAL_FAILURE(RemoveFromFamily(s));
  ASSERT_TRUE(PumpUntil([&] { return s.progress().has_value(); }, kCopierE2ELimit));
  SaveScreenshot(*window, "cleaning");
  ASSERT_TRUE(PumpUntil([&] { return !s.running(); }, kCopierE2ELimit));
  s.redrawn = nullptr;
  Turn(2);
  bool counted_in_flight = false;
  for (const std::string& line : lines_in_flight)
    counted_in_flight = counted_in_flight || line == "1 of 4 items \u00B7 0 failed" ||
                        line == "2 of 4 items \u00B7 0 failed" || line == "3 of 4 items \u00B7 0 failed";
  EXPECT_TRUE(counted_in_flight) << ::testing::PrintToString(lines_in_flight);
  EXPECT_EQ(s.notice(), std::optional<std::string>("Removed old copier fields from 4 items in family."));
  EXPECT_EQ(s.problem(), std::nullopt);
  EXPECT_TRUE(s.none_found()->isVisibleTo(&s));
  EXPECT_EQ(s.none_found()->textLabel()->text().toStdString(), "No old copier fields found.");
  EXPECT_TRUE(s.vault_rows().empty());
  SaveScreenshot(*window, "done");

  // The service's activity log holds one update per item.
  std::optional<Result<std::vector<ActivityEntry>>> log;
  auto read = [](PasswordsModel* m, std::optional<Result<std::vector<ActivityEntry>>>* into) -> Async<void> {
    auto r = m->ActivityLog(100, std::nullopt);
    into->emplace(co_await r);
  };
  ASSERT_TRUE(RunToEnd(read(model.get(), &log), kCopierE2ELimit));
  ASSERT_TRUE(log && log->has_value());
  int updates = 0;
  for (const ActivityEntry& e : **log)
    updates += e.action == "update" && e.ruleName == std::optional<std::string>("Clean up old copier fields") &&
               e.reason == std::optional<std::string>("removed old copier fields");
  EXPECT_EQ(updates, 4);
}

TEST_F(CopierFieldsEndToEnd, ThePageGoesDuringTheCleanupAndANewPageFindsNone) {
  CopierFieldsSection& s = SectionOf("Demo Bitwarden");
  ASSERT_NO_FATAL_FAILURE(Count(s));
  ASSERT_NO_FATAL_FAILURE(RemoveFromFamily(s));
  ASSERT_TRUE(PumpUntil([&] { return s.progress().has_value(); }, kCopierE2ELimit));
  QPointer<CopierFieldsSection> gone(&s);
  SectionOf("Demo 1Password");
  ASSERT_TRUE(gone.isNull());
  // The cleanup runs to its end without the page: the service is idle again once it has.
  ASSERT_TRUE(PumpUntil([&] { return !model->core.get().label.has_value(); }, kCopierE2ELimit));
  Turn(4);

  CopierFieldsSection& fresh = SectionOf("Demo Bitwarden");
  EXPECT_FALSE(fresh.preview().has_value()) << "a new page starts without a count";
  ASSERT_NO_FATAL_FAILURE(Count(fresh));
  EXPECT_TRUE(fresh.none_found()->isVisibleTo(&fresh));
  EXPECT_TRUE(fresh.vault_rows().empty());
}

}  // namespace
}  // namespace vn::app
