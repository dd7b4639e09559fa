// What the bookmark side's model uses of the passwords side: whether it has a link to
// vantrel-passwords, its phase, last error, overall health and line, whether rules are running,
// and the operations that start, stop, turn off, remove for leaving and sync it. The
// application holds an inert side (never linked) until the passwords model takes its place;
// tests use a fake.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "coreclient/json_value.h"
#include "pwlink/wire.h"
#include "runtime/async.h"

namespace vn::app {

// The health of a rule, an account or the whole passwords side, in this order.
enum class Health {
  kOk,
  kPending,
  kApproval,
  kUnlock,
  kSetup,
  kFailed,
  kDisabled,
  kOnHold,
  kQueued,
  kChecking,
  kBlocked,
  kWaiting
};

// The title and system symbol of each health.
std::string_view HealthTitle(Health h);
std::string_view HealthSymbol(Health h);

// The colour a health is drawn in; the views map each role to the platform's palette.
enum class HealthColour { kGreen, kOrange, kRed, kSecondary, kAccent };
HealthColour HealthColourOf(Health h);

// Approval, on hold, unlock, setup, failed and blocked: the user has to do something.
bool NeedsAttention(Health h);

enum class RuleActivity { kQueued, kRunning };

enum class PasswordsPhase { kOff, kStarting, kReady, kFailed };

// What the side says when there is no link to ask.
inline constexpr const char* kPasswordsNotOn = "Passwords aren't turned on for this Mac.";

// A link to vantrel-passwords taken out of the side.
class PasswordsLink {
 public:
  virtual ~PasswordsLink() = default;
  // Ends its vantrel-passwords; never fails.
  virtual Async<void> Stop() = 0;
};

class PasswordsSide {
 public:
  virtual ~PasswordsSide() = default;

  // ---- what it shows -------------------------------------------------------------------------
  // Started and not stopped since: there is a link to vantrel-passwords.
  virtual bool HasLink() const = 0;
  virtual PasswordsPhase Phase() const = 0;
  virtual std::optional<std::string> LastError() const = 0;
  virtual Health OverallHealth() const = 0;
  // The one-line summary of the passwords side.
  virtual std::string OverallLine() const = 0;
  virtual bool RunnerActive() const = 0;
  virtual std::map<std::string, RuleActivity> ActivityByRule() const = 0;

  // ---- operations (main thread) --------------------------------------------------------------
  // Makes a link when there is none and opens the service with the identity and the passwords
  // key (not in demo mode, nor without an identity); then the status and the poll loop. Never
  // fails: a failure ends in LastError and, for a service that cannot run, phase failed.
  virtual Async<void> Start(std::optional<JSONValue> device, bool demo) = 0;
  // Cancels the poll loop, stops the link without waiting and drops it; phase off.
  virtual void Stop() = 0;
  // Has the service turn passwords off; on success the side is stopped and forgets its state
  // (delivered passwords notifications included). No link: a PasswordsError with code -1 and
  // the last error, or kPasswordsNotOn.
  virtual Async<Error> TurnOff() = 0;
  // Has the service remove everything it keeps for this Mac (opened first with the identity
  // and a stored passwords key); gives the service's warnings. Once a link existed, the side
  // ends stopped and forgotten either way.
  virtual Async<Result<std::vector<std::string>>> RemoveForLeaving(std::optional<JSONValue> device) = 0;
  // One pass over every enabled rule; ends when the queue has been worked through.
  virtual Async<void> SyncAll(bool userInitiated) = 0;

  // ---- what a retry resets -------------------------------------------------------------------
  virtual void CancelPollLoop() = 0;
  // The link, taken out of the side (none when it has none); the caller stops it.
  virtual std::shared_ptr<PasswordsLink> TakeLink() = 0;
  virtual void SetLastError(std::optional<std::string> text) = 0;
  virtual void SetPhase(PasswordsPhase p) = 0;
};

// No passwords side yet: never linked, healthy, idle; turning off and removing fail with code
// -1 because nothing is there to ask.
class InertPasswordsSide final : public PasswordsSide {
 public:
  bool HasLink() const override { return false; }
  PasswordsPhase Phase() const override { return phase_; }
  std::optional<std::string> LastError() const override { return last_error_; }
  Health OverallHealth() const override { return Health::kOk; }
  std::string OverallLine() const override { return {}; }
  bool RunnerActive() const override { return false; }
  std::map<std::string, RuleActivity> ActivityByRule() const override { return {}; }

  Async<void> Start(std::optional<JSONValue> device, bool demo) override;
  void Stop() override { phase_ = PasswordsPhase::kOff; }
  Async<Error> TurnOff() override;
  Async<Result<std::vector<std::string>>> RemoveForLeaving(std::optional<JSONValue> device) override;
  Async<void> SyncAll(bool userInitiated) override;

  void CancelPollLoop() override {}
  std::shared_ptr<PasswordsLink> TakeLink() override { return nullptr; }
  void SetLastError(std::optional<std::string> text) override { last_error_ = std::move(text); }
  void SetPhase(PasswordsPhase p) override { phase_ = p; }

 private:
  Error NoLink() const;
  PasswordsPhase phase_ = PasswordsPhase::kOff;
  std::optional<std::string> last_error_;
};

}  // namespace vn::app
