/*
 * Holds the process's one notifier in a function-local static, and creates a stderr-logging one on
 * first use if none is installed.
 */
#include "model/notifier.h"

namespace vn::app {

namespace {

std::shared_ptr<Notifier>& Slot() {
  static std::shared_ptr<Notifier> n;
  return n;
}

}  // namespace

Notifier& Notifier::Shared() {
  std::shared_ptr<Notifier>& n = Slot();
  if (!n) n = std::make_shared<LogOnlyNotifier>(Logger(std::make_shared<StderrLogSink>()));
  return *n;
}

void Notifier::SetShared(std::shared_ptr<Notifier> n) { Slot() = std::move(n); }

}  // namespace vn::app
