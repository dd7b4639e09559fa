// The password service's own error values and the fixed tables every part of it shares.
#pragma once

#include <string_view>
#include <vector>

#include "base/error.h"
#include "pw/model/connector.h"

namespace vn::pw::service {

// The secrets store before the application sent the key; callers see a locked account.
inline const Sentinel ErrNoKeyYet{"Vantrel hasn't opened passwords yet", &model::ErrLocked};
// The own vault of a device that doesn't take part in the passwords collection.
inline const Sentinel ErrVaultOff{"passwords aren't turned on for this device in Vantrel", &model::ErrLocked};
// Nothing was opened yet: no key and no own vault.
inline const Sentinel ErrNotOpened{"Vantrel hasn't opened passwords on this device yet"};
inline const Sentinel ErrPlanChanged{"the plan changed since it was shown; review it again"};
inline const Sentinel ErrRuleDisabled{"rule is disabled (preview only until approved)"};
// A method this build answers but cannot carry out yet.
inline const Sentinel ErrNotAvailable{"not available yet"};

// An error the application shows as it is (-32000), with its cause.
Error AppError(std::string_view message, Error cause = {});

// The program's build text ("version" of the status answer).
inline constexpr std::string_view kVersionText = "build 132, e174fad";

// The engine's action kinds that count as a write to an account.
bool IsWriteKind(std::string_view kind);

// Methods before which the whole connector status cache is dropped.
bool DropsStatus(std::string_view method);

// Methods whose params carry secrets (the passwords key, master passwords, tokens, credentials):
// their request text is overwritten with zeros once handled.
bool CarriesSecrets(std::string_view method);

// The secrets of a connector kind that setSecret accepts (and a status row lists when set), and
// those removing the account deletes.
const std::vector<std::string_view>& SettableSecrets(std::string_view kind);
const std::vector<std::string_view>& StoredSecrets(std::string_view kind);

// A connector id: 1 to 40 lower-case letters, digits and "-", not beginning with "-".
bool ValidConnectorID(std::string_view id);

// The id of the own vault's account.
inline constexpr std::string_view kOwnVaultID = "vantrel";

}  // namespace vn::pw::service
