// Restarting the application: the "Relaunch Vantrel" fix. The running instance gives up its
// single-instance lock, starts its own executable again as a detached process, and quits,
// whether or not the new process could be started.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "runtime/logger.h"

namespace vn::app {

class Relauncher {
 public:
  virtual ~Relauncher() = default;
  // Returns at once; the quit comes on a later turn of the main thread's event loop.
  virtual void Relaunch() = 0;
};

// The process's own relaunch, on QtCore: QProcess::startDetached, then the application's quit.
class ProcessRelauncher final : public Relauncher {
 public:
  struct Options {
    std::string executable;              // empty: this process's executable
    std::vector<std::string> arguments;  // what the successor is started with
    std::function<void()> release;       // gives the single-instance lock up (SingleInstance::Release)
    std::function<void()> quit;          // unset: QCoreApplication::quit on the main thread
  };
  ProcessRelauncher(Options opts, Logger log);
  void Relaunch() override;

 private:
  Options opts_;
  Logger log_;
};

}  // namespace vn::app
