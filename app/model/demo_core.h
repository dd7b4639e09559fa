// The demo core: an in-memory stand-in for vantrel-core in demo mode (development builds).
// Nothing leaves the process: every answer comes from a small state held here, after a short
// artificial delay for the operations that would be slow for real, built from the same records
// and CoreError kinds as vantrel-core's answers.
//
// Six environment variables, read once when the core is made, script what is otherwise hard to
// reach:
//   VANTREL_DEMO_ACCOUNT    "1": an account exists (still locked until Unlock)
//   VANTREL_DEMO_DELETES    n: the next sync asks to confirm n deletions
//   VANTREL_DEMO_FAIL       a kind's raw value ("network", ...): every sync fails that way
//                           ("rejected": create and join are refused instead)
//   VANTREL_DEMO_BATCH      n: the next sync starts a batched write of n edits
//   VANTREL_DEMO_ICLOUD_BUSY n: the next n syncs fail because Safari is setting up iCloud
//   VANTREL_DEMO_PASSWORDS  "1": passwords are on
// A count is an optional sign and decimal digits, nothing else. Anything else, a negative
// value, or one above a billion counts as 0, so no count ever turns the bookmarks negative or
// overflows.
//
// Main thread only, like every caller of CoreAPI: the state is touched by one requirement at a
// time, and requirements interleave only at their delays (a scheduler timer each). Create, Join
// and TurnOnPasswords check nothing before their delay; Sync checks the account and the lock
// before it and then works on the state as it is when the delay ends. Stop ends every
// requirement still in its delay with ErrCanceled, changing nothing.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/clock.h"
#include "base/random.h"
#include "coreclient/core_api.h"
#include "coreclient/locate.h"
#include "coreclient/messages.h"
#include "runtime/scheduler.h"

namespace vn::app {

class DemoCore final : public CoreAPI {
 public:
  static constexpr Duration kCreateDelay = std::chrono::milliseconds(600);
  static constexpr Duration kJoinDelay = std::chrono::milliseconds(800);
  static constexpr Duration kTurnOnDelay = std::chrono::milliseconds(800);
  static constexpr Duration kSyncDelay = std::chrono::milliseconds(900);
  static constexpr int64_t kStartBookmarks = 128;
  static constexpr int64_t kBatchSize = 50;
  // The largest count a variable may give; larger ones count as 0.
  static constexpr int64_t kLargestCount = 1'000'000'000;

  // The words NewSecret draws from, in order.
  static const std::array<std::string_view, 27> kWordPool;

  // `env` is read here and never again; `clock` gives the times handed out as text;
  // `scheduler` takes the delays; `random` makes the word picks and the small random counts.
  DemoCore(const Environment& env, const Clock& clock, std::shared_ptr<Scheduler> scheduler,
           RandomSource& random = SystemRandom());
  ~DemoCore() override;
  DemoCore(const DemoCore&) = delete;
  DemoCore& operator=(const DemoCore&) = delete;

  // The device identity Create, Join and TurnOnPasswords give: {"demo": true}.
  static JSONValue DemoDevice();

  // A count variable's value: an optional "+" or "-" then one or more ASCII digits and nothing
  // else, between 0 and kLargestCount; anything else (absent, empty, blanks, a negative value,
  // more than kLargestCount) is 0.
  static int64_t CountOf(std::optional<std::string_view> text);

  // The text of the set-up refusal, ending with the support mailbox and a full stop. The
  // screenshot driver shows the same text.
  static std::string SetupRefusal(std::string_view mailbox);
  // With this build's support mailbox.
  static std::string SetupRefusal();

  // The message of a sync that fails because VANTREL_DEMO_FAIL names `kind`.
  static std::string FailureMessage(CoreError::Kind kind);

  void Version(Done<std::string> done) override;
  void Status(Done<CoreStatus> done) override;
  void NewSecret(Done<app::NewSecret> done) override;
  void Create(std::string secret, Done<JSONValue> done) override;
  void Join(std::string secret, bool replace, Done<JSONValue> done) override;
  void Unlock(JSONValue device, Done<void> done) override;
  void Forget(Done<void> done) override;
  void SetSafariPath(std::string path, Done<SafariPathResult> done) override;
  void SetSafariOff(bool off, Done<void> done) override;
  void Sync(bool confirm_deletes, Done<SyncResult> done) override;
  void Devices(Done<std::vector<Device>> done) override;
  void TurnOnPasswords(std::string secret, Done<JSONValue> done) override;
  void FinishTurnOn(Done<bool> done) override;
  void TurnOffPasswords(Done<void> done) override;
  // Ends every requirement still in its delay with ErrCanceled; then `done`.
  void Stop(std::move_only_function<void()> done) override;

  // Requirements waiting out their delay.
  size_t delayed() const { return delayed_.size(); }

 private:
  // Runs `work` after `delay` unless Stop comes first, which runs `cancel` instead.
  void After(Duration delay, std::move_only_function<void()> work, std::move_only_function<void()> cancel);
  // The part of a sync after its delay.
  Result<SyncResult> SyncNow(bool confirm_deletes);
  SyncResult NextBatch();
  SyncResult Store(SyncResult r);
  std::string NowText() const;
  // A whole number from 0 to bound - 1, each equally likely.
  int64_t Draw(uint32_t bound);
  static size_t WordCount(std::string_view secret);

  struct Final {
    int64_t bookmarks = 0;
    bool replace = false;
  };

  const Clock& clock_;
  std::shared_ptr<Scheduler> scheduler_;
  RandomSource& random_;
  std::map<Scheduler::TimerId, std::move_only_function<void()>> delayed_;  // timer -> cancel

  bool account_;
  bool unlocked_ = false;
  std::string safariPath_;
  bool readable_ = true;
  bool safariOff_ = false;
  int64_t bookmarks_ = kStartBookmarks;
  std::optional<std::string> lastSync_;
  std::optional<SyncResult> lastResult_;
  int64_t pendingDeletes_;
  bool pendingReplace_ = false;
  std::optional<CoreError::Kind> fail_;
  int64_t batchLeft_ = 0;
  int64_t agentBusy_ = 0;
  int64_t batchStart_;
  std::optional<Final> batchFinal_;
  int64_t iCloudBusyLeft_;
  bool passwords_;
};

}  // namespace vn::app
