#include "settings/lifetime.h"

#include <gtest/gtest.h>

#include <QWidget>

#include "coreclient/executor.h"
#include "runtime/main_executor.h"
#include "runtime/observed.h"
#include "runtime/scheduler.h"

namespace vn::app {
namespace {

// A service whose answers the test hands out one by one, and the model that takes them: the
// operation of a pane ends in the model whether or not the pane still exists.
struct HeldService {
  std::vector<std::move_only_function<void(Result<std::string>)>> held;
};

struct Model {
  Observed<std::string> saved;
};

Async<Result<std::string>> Save(HeldService& service, Model& model) {
  auto wait = AwaitDone<std::string>(*MainExecutor::Shared(),
                                     [&service](auto done) { service.held.push_back(std::move(done)); });
  Result<std::string> r = co_await wait;
  if (r) model.saved = *r;
  co_return r;
}

// A pane that runs the save and writes its busy flag and notice back through its guard.
class Pane final : public QWidget {
 public:
  Pane(HeldService& s, Model& m) : service_(s), model_(m) {}
  void Press() {
    busy = true;
    Spawn(*MainExecutor::Shared(), Run(service_, model_, guard_.Bind([this](const Result<std::string>& r) {
      busy = false;
      notice = r ? "Saved " + *r : "Failed";
    })));
  }
  bool busy = false;
  std::string notice;

 private:
  template <class F>
  static Async<void> Run(HeldService& s, Model& m, F written) {
    auto op = Save(s, m);
    Result<std::string> r = co_await op;
    written(r);
  }
  HeldService& service_;
  Model& model_;
  ViewGuard guard_;
};

// The pane is destroyed while its operation is held; the answer then arrives: the model takes it
// and nothing writes into the freed pane (the sanitizer build reports any such write).
TEST(ViewGuardTest, AnAnswerAfterThePaneEndsReachesOnlyTheModel) {
  HeldService service;
  Model model;
  auto pane = std::make_unique<Pane>(service, model);
  pane->Press();
  MainExecutor::Shared()->RunPending();
  ASSERT_EQ(service.held.size(), 1u);
  EXPECT_TRUE(pane->busy);
  pane.reset();
  service.held[0](std::string("token"));
  MainExecutor::Shared()->RunPending();
  EXPECT_EQ(model.saved.get(), "token");

  // With the pane alive the same answer reaches the pane too.
  auto alive = std::make_unique<Pane>(service, model);
  alive->Press();
  MainExecutor::Shared()->RunPending();
  ASSERT_EQ(service.held.size(), 2u);
  service.held[1](std::string("second"));
  MainExecutor::Shared()->RunPending();
  EXPECT_FALSE(alive->busy);
  EXPECT_EQ(alive->notice, "Saved second");
  EXPECT_EQ(model.saved.get(), "second");
}

TEST(ViewGuardTest, TokenTellsTheEnd) {
  std::optional<ViewGuard::Token> token;
  {
    ViewGuard g;
    token = g.token();
    EXPECT_TRUE(token->alive());
  }
  EXPECT_FALSE(token->alive());
}

// Work keyed to a value: the same key keeps the running job, a new key cancels it and starts
// again, the end of the owner cancels the last.
TEST(KeyedJobTest, ANewKeyOrTheEndCancels) {
  MainExecutor& exec = *MainExecutor::Shared();
  FakeScheduler scheduler(exec);
  std::vector<std::string> log;
  auto poll = [&](std::string key) -> Async<void> {
    for (;;) {
      auto sleep = scheduler.Sleep(std::chrono::seconds(2));
      if (!co_await sleep) {
        log.push_back(key + " cancelled");
        co_return;
      }
      log.push_back(key + " polled");
    }
  };
  {
    KeyedJob job(exec);
    job.Run("acct-a", poll("a"));
    exec.RunPending();
    scheduler.Advance(std::chrono::seconds(2));
    job.Run("acct-a", poll("a again"));  // the same key: dropped, never started
    exec.RunPending();
    scheduler.Advance(std::chrono::seconds(2));
    job.Run("acct-b", poll("b"));
    exec.RunPending();
    scheduler.Advance(std::chrono::seconds(2));
    EXPECT_EQ(job.key(), std::optional<std::string>("acct-b"));
  }
  exec.RunPending();
  EXPECT_EQ(log, (std::vector<std::string>{"a polled", "a polled", "a cancelled", "b polled", "b cancelled"}));
  EXPECT_EQ(scheduler.pending(), 0u) << "no timer left behind";
}

}  // namespace
}  // namespace vn::app
