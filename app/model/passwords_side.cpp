#include "model/passwords_side.h"

#include <array>

namespace vn::app {

namespace {

struct HealthText {
  std::string_view title;
  std::string_view symbol;
};

constexpr std::array<HealthText, 12> kHealth = {{
    {"Up to date", "checkmark.circle.fill"},
    {"Not checked yet", "clock"},
    {"Needs approval", "hand.raised.fill"},
    {"Needs unlock", "lock.fill"},
    {"Needs setup", "exclamationmark.triangle.fill"},
    {"Failed", "xmark.octagon.fill"},
    {"Off (preview only)", "pause.circle"},
    {"On hold", "hand.raised.slash.fill"},
    {"Queued", "hourglass"},
    {"Checking now…", "arrow.triangle.2.circlepath"},
    {"Can't write to a vault", "nosign"},
    {"Waiting to retry", "clock.arrow.circlepath"},
}};

}  // namespace

std::string_view HealthTitle(Health h) { return kHealth[static_cast<size_t>(h)].title; }
std::string_view HealthSymbol(Health h) { return kHealth[static_cast<size_t>(h)].symbol; }

}  // namespace vn::app

namespace vn::app {

Error InertPasswordsSide::NoLink() const { return MakePasswordsError(-1, last_error_.value_or(kPasswordsNotOn)); }

// Nothing to start: the side stays off.
Async<void> InertPasswordsSide::Start(std::optional<JSONValue>, bool) {
  phase_ = PasswordsPhase::kOff;
  co_return;
}

Async<Error> InertPasswordsSide::TurnOff() { co_return NoLink(); }

Async<Result<std::vector<std::string>>> InertPasswordsSide::RemoveForLeaving(std::optional<JSONValue>) {
  co_return Unexpected(NoLink());
}

Async<void> InertPasswordsSide::SyncAll(bool) { co_return; }

}  // namespace vn::app
