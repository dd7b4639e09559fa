// Starting a service program (vantrel-core, vantrel-passwords) the way both links do: its three
// standard streams on pipes, its exit reported to the link, and the child released so that
// dropping the process object closes pipes only.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "base/error.h"
#include "base/process.h"

namespace vn::app {

// `report` gets the exit on the watcher's thread. When `hold_reports` is set (tests), each report
// is handed to it instead, and calling the function it gets delivers the report.
Result<Process> StartService(const std::string& executable, const std::vector<std::string>& arguments,
                             std::function<void(ExitStatus)> report,
                             const std::function<void(std::function<void()> deliver)>& hold_reports);

}  // namespace vn::app
