// The scripted setup driver of development builds (`vantrel-app --drive-setup DIR`): the real
// first-run setup flow, driven from beginning to end with nobody at the keyboard, against the
// real vantrel-core and an account server on this machine.
//
// It creates a new account, or joins one with the recovery words of the file that
// VANTREL_DRIVE_WORDS names, through the setup model as the setup window would; after each step
// it writes a numbered picture of the setup view into DIR and prints one line. It answers the
// question before deletions itself (with a picture of the alert), waits for the first sync,
// pictures the Safari pane, prints a summary line and stops vantrel-core.
//
//   variable               meaning
//   VANTREL_DRIVE_SAFARI   the Safari folder the folder step hands to vantrel-core (required)
//   VANTREL_API            the account server: http on localhost, 127.0.0.0/8 or [::1], without
//                          user information (required; also passed on to vantrel-core)
//   VANTREL_DRIVE_WORDS    a file of recovery words or a recovery code: join instead of create
//   VANTREL_DRIVE_MERGE    "1": a join that asks about Safari's bookmarks merges them
// VANTREL_CORE_BIN, VANTREL_DIR, VANTREL_POW and VANTREL_SAFARI apply as in any development
// launch. The device identity lives in memory only; the keyring is never touched.
//
// Exit status: 2 for the usage line (a variable missing, or a server elsewhere), 1 when the run
// stops early or the app model ends with a problem, 0 otherwise. Every printed line goes to
// standard output and ends with a line feed; nothing else goes there.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "coreclient/records.h"
#include "model/app_model.h"
#include "model/problem.h"
#include "setup/setup_model.h"

namespace vn::app {

class DriveSetup {
 public:
  static constexpr const char* kUsage =
      "drive-setup: set VANTREL_DRIVE_SAFARI and VANTREL_API (a local vn-server only)";
  // The largest words file read; a larger one counts as unreadable.
  static constexpr uint64_t kLargestWordsFile = 64 * 1024;
  // The settle time of every picture, the poll of the wait for the first sync and its limit.
  static constexpr Duration kSettle = std::chrono::milliseconds(200);
  static constexpr Duration kPoll = std::chrono::milliseconds(100);
  static constexpr int kMostPolls = 600;

  // The whole run, on the main thread of a QApplication: spawns it on the main executor and
  // runs the event loop until it ends. Returns the exit status.
  static int Run(const std::string& dir);

  // Whether an address names an account server on this machine: the scheme exactly "http", the
  // host "localhost", an IPv4 address in 127.0.0.0/8 or "[::1]", no user information; a port
  // (1 to 65535) and a path may follow.
  static bool IsLocalServer(std::string_view address);

  // The setup model's step and the app model's phase as the printed lines name them.
  static std::string_view StepName(SetupModel::Step step);
  static std::string_view PhaseName(AppModel::Phase phase);

  // "ok safari+3 cloud+0 replace false".
  static std::string ResultSummary(const SyncResult& result);
  // The names as a list of JSON strings: ["Safari on a", "a\"b\\c"]; [] when there are none.
  static std::string QuotedNames(const std::vector<Device>& devices);
  // "  after sync: <status line>; bookmarks N; last result <summary>; devices [...]; problem <title>",
  // with -1 and "none" when there is no status.
  static std::string SummaryLine(const std::string& status_line, const std::optional<CoreStatus>& status,
                                 const std::vector<Device>& devices, const std::optional<Problem>& problem);
};

}  // namespace vn::app
