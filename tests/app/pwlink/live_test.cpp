// The passwords link against the real vantrel-passwords in demo mode, started by the link: a
// status written past a slow apply is answered first, from the service's cache; a killed
// service fails the waiting calls and the next call starts it again.
#include <gtest/gtest.h>
#include <signal.h>

#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "app/pwlink/helpers.h"
#include "pwlink/passwords_rpc.h"
#include "support/error_matchers.h"
#include "support/temp_dir.h"

namespace vn::app {
namespace {

using app::testing::Future;
using Priority = PasswordsRPC::Priority;

struct ApplyParams {
  std::string ruleId = "family";
  bool approve = false;
  bool retryBlocked = false;
  static constexpr auto kJsonFields =
      std::make_tuple(json::Field("ruleId", &ApplyParams::ruleId), json::Field("approve", &ApplyParams::approve),
                      json::Field("retryBlocked", &ApplyParams::retryBlocked));
};

// vantrel-passwords --demo over a fresh folder, with the demo's connectors slowed by `latency`.
PasswordsRPC::Launch Demo(const vn::testing::TempDir& dir, const std::string& latency) {
  return {
      "/usr/bin/env",
      {"VANTREL_PW_DEMO_LATENCY=" + latency, app::testing::PasswordsBinary(), "--dir", dir / "pw", "--demo", "rpc"}};
}

// An apply of "family" that the service has taken up, and a status written past it. The service
// takes a request up on its worker a moment after reading it, and a request that reaches it
// before then waits its turn, so pings with a short time-out are sent until one is answered
// from the cache, busy with the apply: only then is the status written. (A ping that waited its
// turn times out here and its late answer is dropped.) `order` records which of the apply and
// the status answered first.
struct SlowApply {
  Future<JSONValue> apply;
  Future<JSONValue> status;
  std::shared_ptr<std::vector<std::string>> order = std::make_shared<std::vector<std::string>>();
};

std::unique_ptr<SlowApply> StartSlowApply(PasswordsRPC& link, Priority priority) {
  auto on = std::make_shared<InlineExecutor>();
  auto mu = std::make_shared<std::mutex>();
  auto run = std::make_unique<SlowApply>();
  auto note = [mu, order = run->order](std::string what) {
    std::lock_guard lock(*mu);
    order->push_back(std::move(what));
  };
  link.Call<JSONValue>("apply", ApplyParams{}, 600, "Syncing family", priority, on,
                       [note, done = run->apply.done()](Result<JSONValue> r) mutable {
                         note("apply");
                         done(std::move(r));
                       });
  bool busy = false;
  for (int attempt = 0; attempt < 60 && !busy; attempt++) {
    Future<JSONValue> ping;
    link.Call<JSONValue>("ping", 1, std::nullopt, Priority::kBackground, on, ping.done());
    const Result<JSONValue>& r = ping.get();
    busy = r && r->Member("cached") == JSONValue::Bool(true);
  }
  if (!busy) return nullptr;
  link.Call<JSONValue>("status", 120, "Checking accounts", Priority::kUser, on,
                       [note, done = run->status.done()](Result<JSONValue> r) mutable {
                         note("status");
                         done(std::move(r));
                       });
  const Result<JSONValue>& status = run->status.get();
  if (!status || status->Member("cached") != JSONValue::Bool(true)) return nullptr;
  return run;
}

TEST(LivePasswords, StatusPastASlowApplyComesFirst) {
  vn::testing::TempDir dir("pwlive");
  auto link = PasswordsRPC::Make(Demo(dir, "2s"));
  auto on = std::make_shared<InlineExecutor>();
  Future<JSONValue> first;
  link->Call<JSONValue>("status", 120, "Checking accounts", Priority::kUser, on, first.done());
  ASSERT_TRUE(first.get().has_value()) << first.get().error().Message();
  EXPECT_FALSE(first.get()->Member("cached").has_value());

  std::unique_ptr<SlowApply> run = StartSlowApply(*link, Priority::kBackground);
  ASSERT_NE(run, nullptr);
  auto busy = run->status.get()->Member("busy");
  ASSERT_TRUE(busy.has_value());
  EXPECT_EQ(busy->Member("method"), JSONValue::String("apply"));
  (void)run->apply.get();  // refused for approval: the plan trips the demo's guard
  EXPECT_EQ(*run->order, (std::vector<std::string>{"status", "apply"}));
  link->Stop();
}

TEST(LivePasswords, AKilledServiceFailsItsCallsAndStartsAgain) {
  vn::testing::TempDir dir("pwlive");
  auto link = PasswordsRPC::Make(Demo(dir, "2s"));
  auto on = std::make_shared<InlineExecutor>();
  Future<JSONValue> first;
  link->Call<JSONValue>("status", 120, "Checking accounts", Priority::kUser, on, first.done());
  ASSERT_TRUE(first.get().has_value()) << first.get().error().Message();
  std::unique_ptr<SlowApply> run = StartSlowApply(*link, Priority::kUser);
  ASSERT_NE(run, nullptr);
  Future<JSONValue> queued;
  link->Call<JSONValue>("prerequisites", 600, std::nullopt, Priority::kUser, on, queued.done());
  const auto before = link->Inspect();
  ASSERT_GT(before.pid, 0);
  ASSERT_EQ(before.queued, 1u);
  ASSERT_EQ(::kill(before.pid, SIGKILL), 0);
  for (auto* f : {&run->apply, &queued}) {
    ASSERT_FALSE(f->get().has_value());
    EXPECT_EQ(f->get().error().Message(), "Vantrel's passwords helper stopped (status 9).");
  }
  Future<JSONValue> again;
  link->Call<JSONValue>("prerequisites", 120, std::nullopt, Priority::kUser, on, again.done());
  ASSERT_TRUE(again.get().has_value()) << again.get().error().Message();
  const auto after = link->Inspect();
  EXPECT_EQ(after.generation, before.generation + 1);
  EXPECT_NE(after.pid, before.pid);
  EXPECT_EQ(after.exits, 1u);
  link->Stop();
}

}  // namespace
}  // namespace vn::app
