// Connector accounts: the checks of what the user types for an account (server addresses,
// pasted tokens), the action a status row asks of the user, and what the service needs to know
// of particular connector kinds beyond the connector contract.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "pw/connector/onepassword/redact.h"
#include "pw/model/item.h"

namespace vn::pw::service {

// The prefix of 1Password service-account tokens.
inline constexpr std::string_view kServiceAccountPrefix = onepassword::kServiceAccountTokenPrefix;
// Where the local Connect server listens; a Connect account without an address gets it.
inline constexpr std::string_view kLocalConnectURL = "http://127.0.0.1:18080";
// The longest secret setSecret takes (after trimming).
inline constexpr size_t kMaxSecret = 8192;

// Questions about particular kinds that their connectors answer. Each connector's module sets
// its part while the program registers its kinds; until then the defaults answer: no `bw`, no
// 1Password app, a Connect address taken as given, no KeePass file error. Tests set them too.
struct KindChecks {
  // No error when the Bitwarden command-line client can be found; else an error that answers to
  // model::ErrNotInstalled.
  std::function<Error()> find_bw_cli;
  // Whether the 1Password desktop application with its SDK channel is installed.
  std::function<bool()> onepassword_app;
  // A Connect server's address checked and normalised.
  std::function<Result<std::string>(std::string_view)> connect_url;
  // Whether an error says a KeePass account's file or key file is gone or may not be read.
  std::function<bool(const Error&)> keepass_file_error;
};
KindChecks& Checks();

// An empty address (Bitwarden's own server), or an http or https URL with a host.
Error ValidServer(std::string_view address);
// A 1Password service-account token: the prefix, one line, and Base64 (any of four alphabets)
// of JSON text.
Error CheckOPToken(std::string_view value);
// A 1Password Connect access token: three parts joined by dots on one line, the first of them
// URL-safe Base64 of JSON text.
Error CheckConnectToken(std::string_view value);

// What the user must do for an account that is not "ok": "token", "touchId", "password",
// "apiKey" or nothing.
std::string SetupAction(std::string_view status, const std::vector<std::string>& secrets_set,
                        const model::ConnectorConfig& cfg);

}  // namespace vn::pw::service
