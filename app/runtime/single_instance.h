// One application per user. The first instance holds the lock of its runtime folder (a kernel
// lock, dropped however the process ends) and listens on a local socket beside it. A later launch
// finds the lock taken, asks the first instance over the socket to open its main window, and
// exits 0. A socket file left by a killed instance is taken over by the next one that gets the
// lock. Without this, a second launch would start a second vantrel-core on the same state folder
// and Safari file.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "base/dirlock.h"
#include "base/error.h"

class QLocalServer;

namespace vn::app {

inline const Sentinel ErrAlreadyRunning{"Vantrel is already running, but it does not answer."};

class SingleInstance {
 public:
  enum class Role {
    kFirst,      // this process is the instance; keep the object
    kHandedOver  // the running instance was asked to open its main window; exit 0
  };

  struct Options {
    // The runtime folder ($XDG_RUNTIME_DIR/Vantrel); made 0700 when missing.
    std::string folder;
    // How long to keep trying while the lock is held by an instance that does not answer (one
    // that is ending, or a relaunch's predecessor still giving the lock up).
    std::chrono::milliseconds wait{5000};
  };

  // The runtime folder for this user: $XDG_RUNTIME_DIR/Vantrel, else the configuration folder.
  static Result<std::string> DefaultFolder();

  // Becomes the instance or hands over. `on_activate` runs on the main thread (from the event
  // loop) each time a later launch asks. ErrAlreadyRunning when the holder never answered.
  static Result<Role> Acquire(const Options& opts, std::function<void()> on_activate,
                              std::unique_ptr<SingleInstance>* instance);

  ~SingleInstance();
  // Gives the lock and the socket up (before a relaunch starts the successor).
  void Release();

 private:
  SingleInstance() = default;
  DirLock lock_;
  std::unique_ptr<QLocalServer> server_;
  std::function<void()> on_activate_;
};

}  // namespace vn::app
