// Demo mode: made-up accounts backed by in-memory demo connectors, shaped by two environment
// variables that every build of a demo connector reads again.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string_view>

#include "base/error.h"
#include "pw/model/connector.h"
#include "pw/model/item.h"

namespace vn::pw::service {

// Extra items of the demo Bitwarden account (a decimal count) and the delay of every demo
// operation (a duration such as "300ms" or "1m30s").
inline constexpr const char* kDemoItemsEnv = "VANTREL_PW_DEMO_ITEMS";
inline constexpr const char* kDemoLatencyEnv = "VANTREL_PW_DEMO_LATENCY";
inline constexpr int64_t kMaxDemoItems = 5000;
inline constexpr std::chrono::seconds kMaxDemoLatency{60};

// The accounts "demo-1p" and "demo-bw" and the rules "family" (enabled) and "inbox".
model::Config DemoConfig();

// The count a value of kDemoItemsEnv asks for: none for anything but a positive decimal number,
// at most kMaxDemoItems (also for numbers beyond 64 bits).
int64_t DemoItems(std::string_view text);
// The delay a value of kDemoLatencyEnv asks for: none when negative or unreadable, at most
// kMaxDemoLatency.
std::chrono::nanoseconds DemoLatency(std::string_view text);

// The factory of the kind "fake": the demo connector of the account, with its removal kinds,
// the old copier fields in "family" of "demo-bw", the extra items and the delay the
// environment asks for. Never fails; uses no secret.
Result<std::shared_ptr<model::Connector>> DemoFactory(const model::ConnectorConfig& cfg,
                                                      std::shared_ptr<model::Secrets> secrets);

// Registers the kind "fake" once; only demo mode does.
void RegisterDemo();

}  // namespace vn::pw::service
