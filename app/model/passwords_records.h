// The passwords model's own records: a line of the session log, the outcome of a rule's run, an
// entry of the rule queue, a followed run and the result line of a run the user asked for. The
// records of the protocol itself live with the link (pwlink).
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "base/time.h"
#include "pwlink/records.h"

namespace vn::app {

// One line of the session log.
struct AppEvent {
  enum class Kind {
    kProgress,  // something starts or is under way
    kWaiting,   // a request waits for something else to finish
    kSuccess,   // a run worked
    kFailure,   // a run failed or is held
    kInfo,      // a remark that changes nothing
  };
  std::string id;  // a random UUID, new for every line
  Time date;
  std::string text;
  Kind kind = Kind::kInfo;
  std::optional<std::string> rule;  // the rule the line is about; none for the side or an account
  friend bool operator==(const AppEvent&, const AppEvent&) = default;
};

// The result of a rule's last run since the application started.
struct RuleOutcome {
  enum class Kind { kApplied, kNothingToDo, kNeedsApproval, kNeedsUnlock, kFailed, kBlocked };
  Kind kind = Kind::kNothingToDo;
  std::string message;
  Time date;
  std::optional<std::vector<BlockedContainer>> blocked;  // only for kBlocked
  std::optional<std::map<std::string, int64_t>> written;
  int64_t failed_count = 0;
  friend bool operator==(const RuleOutcome&, const RuleOutcome&) = default;
};

// One waiting entry of the rule queue.
struct QueuedRule {
  std::string id;
  bool user = false;           // the user asked for this run
  bool retry_blocked = false;  // the vaults that refused writes are tried again
  friend bool operator==(const QueuedRule&, const QueuedRule&) = default;
};

// One followed run of one rule.
struct RunTrack {
  Time requested;
  std::optional<Time> started;
  bool was_failing = false;
  bool was_blocked = false;
  bool user = false;
  bool started_logged = false;
  int64_t quarter = 0;
  bool recovered = false;
  int64_t last_applied = 0;
  friend bool operator==(const RunTrack&, const RunTrack&) = default;
};

// The result line of a run the user asked for.
struct CheckResult {
  enum class Kind { kFixed, kStillFailing, kFailed, kUpToDate };
  Kind kind = Kind::kUpToDate;
  std::string text;
  friend bool operator==(const CheckResult&, const CheckResult&) = default;
};

}  // namespace vn::app
