// Background passes of the passwords model over the real `vantrel-passwords --demo rpc`.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>

#include "../model/model_helpers.h"
#include "model/passwords_model.h"

namespace vn::app {
namespace {

using testing::PumpUntil;
using testing::RunToEnd;

class Posts final : public Notifier {
 public:
  std::vector<std::string> ids;
  bool Available() const override { return true; }
  void RequestAuthorization() override {}
  void Post(const std::string& id, const std::string&, const std::string&) override { ids.push_back(id); }
  void RemovePasswordsNotifications() override {}
};

class DemoPassTest : public ::testing::Test {
 public:
  // The demo's items and latency reach the program through the environment it inherits.
  void StartDemo(const char* items, const char* latency) {
    if (items != nullptr) setenv("VANTREL_PW_DEMO_ITEMS", items, 1);
    if (latency != nullptr) setenv("VANTREL_PW_DEMO_LATENCY", latency, 1);
    PasswordsModel::Deps pd;
    pd.exec = MainExecutor::Shared();
    pd.clock = &SystemClock();
    pd.log = sink;
    pd.make_service = RealPasswordsService(
        Environment{{"VANTREL_PASSWORDS_BIN", VN_PASSWORDS_BIN}, {"VANTREL_DIR", tmp.path() + "/state"}}, false,
        tmp.path(), {.log = sink});
    pd.notifier = [p = posts]() -> Notifier& { return *p; };
    pd.paused = [] { return false; };
    pd.load_or_create_key = []() -> Result<Bytes> { return Unexpected(Error()); };
    side = std::make_shared<PasswordsModel>(std::move(pd));
    ASSERT_TRUE(RunToEnd(side->Start(std::nullopt, true), std::chrono::seconds(60)));
    unsetenv("VANTREL_PW_DEMO_ITEMS");
    unsetenv("VANTREL_PW_DEMO_LATENCY");
    ASSERT_EQ(side->phase.get(), PasswordsPhase::kReady) << side->last_error.get().value_or("");
    // The passes here are the test's own.
    side->CancelPollLoop();
  }
  void TearDown() override {
    // Dropping the model cancels its progress loop, whose task then ends on the main executor.
    if (side) side->Stop();
    side.reset();
    PumpUntil([] { return false; }, std::chrono::milliseconds(200));
  }
  std::vector<std::string> Lines(const std::string& rule) const {
    std::vector<std::string> out;
    for (const AppEvent& e : side->events.get())
      if (e.rule == rule) out.insert(out.begin(), e.text);
    return out;
  }

  vn::testing::TempDir tmp{"pwpass"};
  std::shared_ptr<MemoryLogSink> sink = std::make_shared<MemoryLogSink>();
  std::shared_ptr<Posts> posts = std::make_shared<Posts>();
  std::shared_ptr<PasswordsModel> side;
};

TEST_F(DemoPassTest, ALongFirstRunIsFollowedToItsEnd) {
  StartDemo("200", "20ms");
  const int64_t generation = side->sync_generation.get();
  bool saw_progress = false;
  auto ended = std::make_shared<bool>(false);
  Spawn(*MainExecutor::Shared(), [](PasswordsModel* m, std::shared_ptr<bool> done) -> Async<void> {
    auto pass = m->SyncAll(false);
    co_await pass;
    *done = true;
  }(side.get(), ended));
  ASSERT_TRUE(PumpUntil(
      [&] {
        saw_progress = saw_progress || !side->live_progress.get().empty();
        return *ended;
      },
      std::chrono::seconds(120)));
  EXPECT_TRUE(saw_progress);
  ASSERT_TRUE(side->outcomes.get().contains("family"));
  EXPECT_FALSE(side->outcomes.get().contains("inbox"));
  EXPECT_EQ(side->outcomes.get().at("family").kind, RuleOutcome::Kind::kApplied);
  const std::vector<std::string> lines = Lines("family");
  ASSERT_GE(lines.size(), 3u);
  EXPECT_EQ(lines.front(), "Family mirror: started, 204 changes to make.");
  // At least one quarter line, whichever quarters the pings happened to see.
  EXPECT_TRUE(std::any_of(lines.begin(), lines.end(),
                          [](const std::string& l) { return l.find(" of 204 done (") != std::string::npos; }));
  EXPECT_EQ(lines.back(), "Family mirror: finished, 202 created, 2 updated, 0 failed.");
  EXPECT_EQ(side->sync_generation.get(), generation + 1);

  ASSERT_TRUE(RunToEnd(side->SyncAll(false), std::chrono::seconds(120)));
  EXPECT_EQ(side->outcomes.get().at("family").message, "Up to date");
  EXPECT_EQ(side->sync_generation.get(), generation + 2);
}

TEST_F(DemoPassTest, TheGuardHoldsThePlainDemoAndNotifiesOnce) {
  StartDemo(nullptr, nullptr);
  ASSERT_TRUE(RunToEnd(side->SyncAll(false), std::chrono::seconds(120)));
  ASSERT_TRUE(side->outcomes.get().contains("family"));
  const RuleOutcome& o = side->outcomes.get().at("family");
  EXPECT_EQ(o.kind, RuleOutcome::Kind::kNeedsApproval);
  EXPECT_EQ(o.message, "Needs approval: 2 of 4 target items would be updated or removed (limit 10%)");
  ASSERT_TRUE(RunToEnd(side->SyncAll(false), std::chrono::seconds(120)));
  EXPECT_EQ(posts->ids, std::vector<std::string>{"approve-family"});
}

}  // namespace
}  // namespace vn::app
