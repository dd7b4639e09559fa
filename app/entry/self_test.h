// The self-test: from a terminal, checks that both service programs can be found, started and
// asked for their status, prints one line on standard output and gives the exit status.
//
//   selftest passed: core <version>, account <true|false>, Safari readable <true|false>; passwords helper <version>
//   selftest FAILED: <what went wrong, as the user would be told>
//
// vantrel-core is asked for "version", "status" and "newSecret" (which must give 24 words; the
// secret is wiped, never printed or kept) and stopped; then vantrel-passwords, in its demo mode,
// for "status" through the passwords link, and stopped. The first failure ends the test; a
// missing vantrel-core means vantrel-passwords is not tried.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "coreclient/rpc_client.h"
#include "pwlink/passwords_rpc.h"
#include "runtime/async.h"
#include "runtime/scheduler.h"

namespace vn::app {

struct SelfTestSetup {
  std::function<Result<RPCClient::Launch>()> locate_core;
  std::function<Result<PasswordsRPC::Launch>()> locate_passwords;  // in demo mode
  // Where the programs' diagnostics go (the category is set per program) and the time-out
  // scale (tests shorten the waits with it).
  RPCClient::Options client;
  std::shared_ptr<Executor> exec;                    // the main executor: the task resumes there
  Scheduler* scheduler = nullptr;                    // for the short wait until a stopped program has ended
  std::function<void(std::string_view line)> print;  // one line, without its line feed
};

// 0 passed, 1 failed; prints exactly one line. `setup` must outlive the task.
Async<int> RunSelfTest(const SelfTestSetup& setup);

// The text a user is shown for an error: a service's own message (a CoreError's or a
// PasswordsError's), else the error's text.
std::string UserDescription(const Error& err);

}  // namespace vn::app
