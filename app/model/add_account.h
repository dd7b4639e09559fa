// What the add-account form and the account pages decide without drawing anything: the tool an
// account waits for, the three ways a 1Password account signs in with their comparison, and the
// add form's state, its checks, the new account's identifier and the requests a submit sends.
// Texts are compared exactly everywhere; "empty" means a text of length zero (nothing is trimmed).
#pragma once

#include <array>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "coreclient/rpc_client.h"
#include "pwlink/records.h"

namespace vn::app {

// The Connect server that vantrel-passwords runs on this computer.
inline constexpr std::string_view kLocalConnectAddress = "http://127.0.0.1:18080";

// ---- missing tools ----------------------------------------------------------------------------

// A tool the user may have to install, in this order.
enum class Prerequisite { kBitwardenCLI, kOnePasswordApp };

// The tool the account waits for: only when its action is exactly "install", by its kind.
std::optional<Prerequisite> MissingFor(const ConnectorStatus& status);

// ---- sign-in methods --------------------------------------------------------------------------

enum class SignInMethod { kDesktop, kServiceAccount, kConnect };
inline constexpr std::array<SignInMethod, 3> kSignInMethods = {SignInMethod::kDesktop, SignInMethod::kServiceAccount,
                                                               SignInMethod::kConnect};

std::string_view RawValue(SignInMethod m);
std::string_view Title(SignInMethod m);
std::string_view ShortTitle(SignInMethod m);
std::string_view BestFor(SignInMethod m);
// Exactly one of the three raw values; nothing for any other text.
std::optional<SignInMethod> SignInMethodFromRaw(std::string_view raw);
// What a chooser lists: every method in order, Connect only when `advanced` or it is `current`.
std::vector<SignInMethod> OfferedMethods(bool advanced, std::string_view current);

enum class Verdict { kYes, kNo, kPartly };
std::string_view VerdictSymbol(Verdict v);

struct SignInFact {
  struct Cell {
    Verdict verdict;
    std::string text;
  };
  std::string title;
  std::array<Cell, 3> cells;  // by method, in the order of kSignInMethods
  const Cell& Of(SignInMethod m) const { return cells[static_cast<size_t>(m)]; }

  // The seven rows of the comparison, built once.
  static const std::vector<SignInFact>& All();
};

// The accessible name of one cell: "title, short title: text".
std::string CellAccessibleName(const SignInFact& fact, SignInMethod m);

// ---- the add form ------------------------------------------------------------------------------

// The form's values apart from the typed secrets, which stay in their fields; the form only
// knows whether each holds text.
struct AddAccountForm {
  std::string kind;
  std::string label;
  std::string op_auth = "desktop";
  std::string op_account;
  std::string connect_url = std::string(kLocalConnectAddress);
  bool connect_local = true;
  bool show_advanced = false;
  std::optional<bool> show_compare;
  std::string bw_server;
  std::optional<std::string> keepass_file;
  std::optional<std::string> key_file;
  bool has_token = false;
  bool has_client_id = false;
  bool has_client_secret = false;
  bool has_master_password = false;
};

// The kinds the picker offers.
std::vector<std::string> AddableKinds(const std::optional<StatusResult>& status);
// The tool whose note the form shows.
std::optional<Prerequisite> MissingTool(const AddAccountForm& form, const std::optional<Prerequisites>& found);
// Whether the primary button may be pressed.
bool Valid(const AddAccountForm& form);
// Whether "Compare methods" is open: the user's choice, else open while no 1Password account
// exists.
bool CompareOpen(const AddAccountForm& form, const std::optional<StatusResult>& status);
std::string PrimaryTitle(const AddAccountForm& form);
std::string NamePlaceholder(std::string_view kind);
// The footer of the 1Password section.
std::string OnePasswordFooter(const AddAccountForm& form);

// The ids that count as taken: every account's, and the own vault's reserved one.
std::unordered_set<std::string> TakenIDs(const std::optional<StatusResult>& status);
// The new account's id: the name (or the kind's display name) in lower-case ASCII letters and
// digits joined by "-", at most 32 characters, then "-2", "-3"... while taken; never longer
// than the service takes (40).
std::string NewAccountID(std::string_view label, std::string_view kind, const std::unordered_set<std::string>& taken);
inline constexpr size_t kIDBase = 32;
inline constexpr size_t kIDMax = 40;

// The secrets the user typed, taken out of their fields for one submit.
struct TypedSecrets {
  SecretText token;
  SecretText client_id;
  SecretText client_secret;
  SecretText master_password;
};

// What a submit sends: the account, the secrets by the service's names (empty values left for
// the model to skip) and, for KeePass, the master password on its own.
struct AddRequest {
  ConnectorConfig config;
  std::map<std::string, SecretText> secrets;
  bool keepass = false;
  SecretText password;
};
// Consumes the typed secrets the request needs; the others are left as they were.
AddRequest BuildAddRequest(const AddAccountForm& form, const std::unordered_set<std::string>& taken,
                           TypedSecrets& typed);

// The last path component, and that without its extension.
std::string FileName(std::string_view path);
std::string FileStem(std::string_view path);

}  // namespace vn::app
