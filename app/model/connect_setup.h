// What the Connect server sections of a Connect account's page decide without drawing anything:
// the vaults a token must be allowed to write, the address of the 1Password account's web page,
// the write-access guide's texts and busy state, the states and lines of the three set-up steps
// (Docker, credentials, start), the token step, the connection test's result line, the status
// poll's interval and the command that starts Docker.
//
// A status with hostile values (negative counts, a start in the future or centuries ago, a huge
// message, markup in the address) gives plain texts and never a negative seconds count.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/time.h"
#include "pwlink/records.h"

namespace vn::app {

class PasswordsModel;

// ---- the access guide --------------------------------------------------------------------------

// The names of the vaults enabled rules use on the account, each once, in the status's order
// (source before target), as the model names them.
std::vector<std::string> ConnectVaults(const PasswordsModel& model, std::string_view connector);

// The host the web address of a 1Password account is built from: `op_account` trimmed of spaces
// and tabs, lower-cased, without "https://" and trailing slashes, with `suffix` appended to a bare
// word; none when it cannot name a host (empty, an e-mail address, a path, any character that is
// not a letter, a digit, "." or "-").
std::optional<std::string> OnePasswordHost(std::string_view op_account, std::string_view suffix);
// "https://" + that host + "/", or `fallback`.
std::string OnePasswordWebURLFor(std::optional<std::string> op_account, std::string_view suffix,
                                 std::string_view fallback);

// "the vaults your rules use"; “A”; “A” and “B”; “A”, “B” and “C”.
std::string QuotedVaultList(const std::vector<std::string>& vaults);
// The guide's title.
std::string AccessGuideTitle(const std::vector<std::string>& vaults);
// The latest attempt of the rules that hit the Connect permission with an endpoint on the account.
std::optional<Time> LatestConnectAttempt(const PasswordsModel& model, std::string_view connector);
// The guide's detail line: with a rule, its refusing vaults (none while it is queued or running or
// its failure is stale); without, "As of <time>." from the latest attempt; none otherwise.
std::optional<std::string> AccessGuideDetail(const PasswordsModel& model, std::string_view connector,
                                             const std::optional<std::string>& rule_id);
// "Check Now" is busy: the rule queued or running; without a rule, the runner working or any rule
// running.
bool AccessGuideBusy(const PasswordsModel& model, const std::optional<std::string>& rule_id);
inline constexpr std::string_view kAccessGuideExplanation =
    "Your Connect access token can read this vault but not change it. Connect tokens keep the permissions they "
    "were created with, so make a new one:";
// The four steps; `web_name` names 1Password's web interface.
std::vector<std::string> AccessGuideSteps(std::string_view web_name, const std::vector<std::string>& vaults);
inline constexpr std::string_view kAccessGuideTerminal =
    "Terminal alternative: op connect vault grant --server <server> --vault <vault>, then op connect token create.";

// ---- the set-up steps --------------------------------------------------------------------------

enum class StepState { kDone, kCurrent, kWaiting, kProblem };
enum class StepTint { kGreen, kAccent, kSecondary, kOrange };
struct StepLook {
  std::string label;  // shown in capitals
  std::string symbol;
  StepTint tint;
};
StepLook LookOf(StepState s);

StepState DockerState(const std::optional<ConnectStatus>& s);
StepState CredentialsState(const std::optional<ConnectStatus>& s);
StepState StartState(const std::optional<ConnectStatus>& s);

// The Docker application's name: the status's, else "Docker".
std::string DockerName(const ConnectStatus& s);
// The line without Docker (macOS wording: the desktop's own comes from the table of Linux texts).
inline constexpr std::string_view kDockerMissing =
    "Connect needs Docker. Install either one, open it once, then come back here.";
// "Not started yet" for no containers; else "<running> of <total> containers running".
std::string ContainersText(const ConnectStatus& s);
// A start task runs: its phase is exactly "running".
bool TaskRunning(const ConnectStatus& s);
// The whole seconds since `started` at `now`; 0 for a start in the future.
int64_t ElapsedSeconds(Time started, Time now);
// The line of a running start task at `now`; none without one.
std::optional<std::string> StartProgressLine(const ConnectStatus& s, Time now);
// A message of the service as shown: at most kShownMessageMax bytes of it, then "…" (a line of a
// megabyte would take the window a minute to lay out).
inline constexpr size_t kShownMessageMax = 2000;
std::string ShownMessage(std::string_view message);
// The banner of a failed start while nothing answers; none otherwise.
std::optional<std::string> StartFailure(const ConnectStatus& s);

// The status poll's wait after a pass.
inline constexpr std::chrono::seconds kPollFast{2};
inline constexpr std::chrono::seconds kPollSlow{15};
std::chrono::seconds PollWait(bool task_running, bool waiting_for_docker);
// The poll's identity: a new one restarts it.
std::string PollKey(const ConnectorStatus& c);

// The program and arguments that start the Docker application named `app`; none for any other
// name. The program is looked up on the search path by the launcher.
std::optional<std::vector<std::string>> DockerStartCommand(std::string_view app);
// The Docker watch's checks, each after a sleep of kPollFast.
inline constexpr int kDockerChecks = 30;

// ---- the server section ------------------------------------------------------------------------

// "Save" shows for an address typed that differs from the account's (exactly, nothing trimmed).
bool ShowsAddressSave(std::string_view typed, const ConnectorStatus& c);
// The account moved to the typed address; every other optional member left out.
ConnectorConfig AddressConfig(const ConnectorStatus& c, std::string typed);
// The server section's foot note; `docs_host` names 1Password's developer documentation site.
std::string ServerFootNote(const std::optional<ConnectStatus>& s, std::string_view docs_host);
// The status line.
enum class ServerLineKind { kNone, kError, kAnswers, kNothing };
struct ServerLine {
  ServerLineKind kind = ServerLineKind::kNone;
  std::string text;
  friend bool operator==(const ServerLine&, const ServerLine&) = default;
};
ServerLine ServerLineOf(const std::optional<ConnectStatus>& s, const std::optional<std::string>& error);
// The set-up section shows: before the first status, and for a server on this computer.
bool ShowsSetup(const std::optional<ConnectStatus>& s);

// ---- the token step ----------------------------------------------------------------------------

struct TokenStep {
  int number = 4;
  StepState state = StepState::kCurrent;
  bool has_token = false;
  friend bool operator==(const TokenStep&, const TokenStep&) = default;
};
TokenStep TokenStepOf(const ConnectorStatus& c, const std::optional<ConnectStatus>& s);
// A rule with an endpoint on the account hit the Connect permission; never while testing.
bool ConnectRefused(const PasswordsModel& model, std::string_view connector, bool testing);
// The vaults of this account the refused rules write to (target first), each once.
std::vector<std::string> GuideVaults(const PasswordsModel& model, std::string_view connector);
// "The token needs Read and Write access to: A, B"; none for no vaults.
std::optional<std::string> VaultHint(const std::vector<std::string>& vaults);
// "Connected: n vault(s) visible."
std::string TestedText(int64_t vaults);
// " Retrying k rule(s) that failed…"
std::string RetryingText(int64_t rules);
std::string TokenFootNote(std::string_view web_name);

}  // namespace vn::app
