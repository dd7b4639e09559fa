/*
 * Starts a program with piped standard streams, registers the exit report, then releases the child
 * and returns it; a failure before that returns the error.
 */
#include "coreclient/service_start.h"

#include <utility>

namespace vn::app {

Result<Process> StartService(const std::string& executable, const std::vector<std::string>& arguments,
                             std::function<void(ExitStatus)> report,
                             const std::function<void(std::function<void()> deliver)>& hold_reports) {
  ProcessOptions o;
  o.argv.push_back(executable);
  o.argv.insert(o.argv.end(), arguments.begin(), arguments.end());
  o.stdin_mode = o.stdout_mode = o.stderr_mode = StdioMode::Pipe;
  VN_TRY(Process child, Process::Start(o));
  if (hold_reports) {
    // The original report moves into the wrapper, and each delivery function carries its own copy,
    // so it can be called later.
    report = [hook = hold_reports, report = std::move(report)](ExitStatus s) { hook([report, s] { report(s); }); };
  }
  VN_CHECK(child.OnExit(std::move(report)));
  child.Release();
  return child;
}

}  // namespace vn::app
