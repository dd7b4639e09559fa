// What the bookmark side's model reads of the passwords side: whether it has a link to
// vantrel-passwords, its phase, its overall health and whether rules are running. The
// application holds an inert side (no link, phase off) until the passwords model takes its
// place; tests use a fake.
#pragma once

#include <map>
#include <string>
#include <string_view>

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

enum class RuleActivity { kQueued, kRunning };

enum class PasswordsPhase { kOff, kStarting, kReady, kFailed };

class PasswordsSide {
 public:
  virtual ~PasswordsSide() = default;
  // Started and not stopped since: there is a link to vantrel-passwords.
  virtual bool HasLink() const = 0;
  virtual PasswordsPhase Phase() const = 0;
  virtual Health OverallHealth() const = 0;
  virtual bool RunnerActive() const = 0;
  virtual std::map<std::string, RuleActivity> ActivityByRule() const = 0;
};

// No passwords side yet: never linked, off, healthy, idle.
class InertPasswordsSide final : public PasswordsSide {
 public:
  bool HasLink() const override { return false; }
  PasswordsPhase Phase() const override { return PasswordsPhase::kOff; }
  Health OverallHealth() const override { return Health::kOk; }
  bool RunnerActive() const override { return false; }
  std::map<std::string, RuleActivity> ActivityByRule() const override { return {}; }
};

}  // namespace vn::app
