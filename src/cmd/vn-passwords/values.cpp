/*
 * Answers fixed questions about names from constant tables: which action kinds write, which
 * methods drop cached statuses or carry secrets, which secrets a connector kind has. Lookups are
 * exact and case-sensitive, and an unknown name gets false or an empty list rather than an error.
 * The tables don't change once initialized, so the functions can be called in any order.
 */
#include "cmd/vn-passwords/values.h"

#include <algorithm>
#include <array>
#include <string>
#include <utility>

#include "rpc/message.h"

namespace vn::pw::service {

namespace {

// N is deduced from the table, so one scan serves arrays of different lengths.
template <size_t N>
bool OneOf(const std::array<std::string_view, N>& set, std::string_view s) {
  return std::find(set.begin(), set.end(), s) != set.end();
}

}  // namespace

Error AppError(std::string_view message, Error cause) {
  return MakeError<rpc::RpcError>(rpc::kAppError, std::string(message), "", std::move(cause));
}

bool IsWriteKind(std::string_view kind) {
  static constexpr std::array<std::string_view, 5> kWrites = {"create", "update", "trash", "archive", "conflictCopy"};
  return OneOf(kWrites, kind);
}

bool DropsStatus(std::string_view method) {
  // The declared size has to follow the list: a smaller one doesn't compile, a larger one leaves
  // empty entries at the end, which would match an empty method name.
  static constexpr std::array<std::string_view, 13> kDroppers = {"unlock",
                                                                 "lock",
                                                                 "bwLogin",
                                                                 "setSecret",
                                                                 "addConnector",
                                                                 "updateConnector",
                                                                 "removeConnector",
                                                                 "open",
                                                                 "connectStart",
                                                                 "connectStop",
                                                                 "connectInstallCredentials",
                                                                 "turnOff",
                                                                 "keepassAdd"};
  return OneOf(kDroppers, method);
}

bool CarriesSecrets(std::string_view method) {
  static constexpr std::array<std::string_view, 7> kCarriers = {
      "open", "unlock", "setSecret", "keepassAdd", "keepassCheck", "keepassCreate", "connectInstallCredentials"};
  return OneOf(kCarriers, method);
}

// The lists are function statics, so the returned reference stays valid after the call. A keepass
// account gets the empty list here, although StoredSecrets names its password.
const std::vector<std::string_view>& SettableSecrets(std::string_view kind) {
  static const std::vector<std::string_view> kBitwarden = {"clientId", "clientSecret"};
  static const std::vector<std::string_view> kToken = {"token"};
  static const std::vector<std::string_view> kNone;
  if (kind == "bitwarden") return kBitwarden;
  if (kind == "1password" || kind == "1password-connect") return kToken;
  return kNone;
}

const std::vector<std::string_view>& StoredSecrets(std::string_view kind) {
  // The session is listed here but not in SettableSecrets: it goes with the account, yet can't be
  // set by hand.
  static const std::vector<std::string_view> kBitwarden = {"clientId", "clientSecret", "session"};
  static const std::vector<std::string_view> kToken = {"token"};
  static const std::vector<std::string_view> kPassword = {"password"};
  static const std::vector<std::string_view> kNone;
  if (kind == "bitwarden") return kBitwarden;
  if (kind == "1password" || kind == "1password-connect") return kToken;
  if (kind == "keepass") return kPassword;
  return kNone;
}

bool ValidConnectorID(std::string_view id) {
  // The empty check comes first because id[0] on an empty view is undefined. "work-2" passes;
  // "-work" and "Work" don't.
  if (id.empty() || id.size() > 40 || id[0] == '-') return false;
  return std::all_of(id.begin(), id.end(),
                     [](char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-'; });
}

}  // namespace vn::pw::service
