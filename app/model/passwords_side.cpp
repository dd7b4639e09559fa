/*
 * Holds the fixed look of each health and the behaviour of a passwords side that has no link. The
 * health functions read one shared table by enum value. The inert side's operations finish without
 * waiting, and those that need a link fail with NoLink's error.
 */
#include "model/passwords_side.h"

#include <array>

namespace vn::app {

namespace {

using C = HealthColour;

struct HealthText {
  std::string_view title;
  std::string_view symbol;
  HealthColour colour;
  bool attention;
};

// Rows must stand in the order of Health, since the value is the unchecked index: kUnlock is 3 and
// finds "Needs unlock". A new health needs a row and a larger size.
constexpr std::array<HealthText, 12> kHealth = {{
    {"Up to date", "checkmark.circle.fill", C::kGreen, false},
    {"Not checked yet", "clock", C::kSecondary, false},
    {"Needs approval", "hand.raised.fill", C::kOrange, true},
    {"Needs unlock", "lock.fill", C::kOrange, true},
    {"Needs setup", "exclamationmark.triangle.fill", C::kOrange, true},
    {"Failed", "xmark.octagon.fill", C::kRed, true},
    {"Off (preview only)", "pause.circle", C::kSecondary, false},
    {"On hold", "hand.raised.slash.fill", C::kOrange, true},
    {"Queued", "hourglass", C::kSecondary, false},
    {"Checking now…", "arrow.triangle.2.circlepath", C::kAccent, false},
    {"Can't write to a vault", "nosign", C::kOrange, true},
    {"Waiting to retry", "clock.arrow.circlepath", C::kSecondary, false},
}};

}  // namespace

std::string_view HealthTitle(Health h) { return kHealth[static_cast<size_t>(h)].title; }
std::string_view HealthSymbol(Health h) { return kHealth[static_cast<size_t>(h)].symbol; }
HealthColour HealthColourOf(Health h) { return kHealth[static_cast<size_t>(h)].colour; }
bool NeedsAttention(Health h) { return kHealth[static_cast<size_t>(h)].attention; }

}  // namespace vn::app

namespace vn::app {

// A text stored through SetLastError wins, even an empty one; kPasswordsNotOn is used only when
// none is set.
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
