// The passwords model over the real `vantrel-passwords --demo rpc`, as the end-to-end tests start
// it.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>

#include "model/passwords_model.h"
#include "model/passwords_service.h"
#include "model_helpers.h"

namespace vn::app::testing {

// What such a model needs: `program` (the built service), its state under `dir` + "/state",
// the log; passes never paused, no key (the demo needs none), en_US. The caller adds its own
// scheduler, clock or notifier where it has them.
inline PasswordsModel::Deps DemoPasswordsDeps(const char* program, const std::string& dir,
                                              std::shared_ptr<LogSink> log) {
  PasswordsModel::Deps d;
  d.exec = MainExecutor::Shared();
  d.clock = &SystemClock();
  d.log = log;
  d.make_service = RealPasswordsService(
      Environment{{"VANTREL_PASSWORDS_BIN", program}, {"VANTREL_DIR", dir + "/state"}}, false, dir, {.log = log});
  d.notifier = []() -> Notifier& {
    static LogOnlyNotifier n(Logger(std::make_shared<MemoryLogSink>()));
    return n;
  };
  d.paused = [] { return false; };
  d.load_or_create_key = []() -> Result<Bytes> { return Unexpected(Error()); };
  d.locale = "en_US";
  return d;
}

// Starts the model, waits until it is ready, and stops its background passes: the test runs them
// when it wants. Use under ASSERT_NO_FATAL_FAILURE.
inline void StartReady(PasswordsModel& model, std::chrono::seconds limit = std::chrono::seconds(60)) {
  ASSERT_TRUE(RunToEnd(model.Start(std::nullopt, true), limit));
  ASSERT_EQ(model.phase.get(), PasswordsPhase::kReady) << model.last_error.get().value_or("");
  model.CancelPollLoop();
}

}  // namespace vn::app::testing
