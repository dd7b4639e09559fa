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
// The delay of a demo account's listing of its vaults, in place of kDemoLatencyEnv's (to keep
// one "listContainers" in flight a while without slowing everything else).
inline constexpr const char* kDemoListLatencyEnv = "VANTREL_PW_DEMO_LIST_LATENCY";
// When set, the demo's Connect set-up and the state its local Connect server pretends to be in.
inline constexpr const char* kDemoConnectEnv = "VANTREL_PW_DEMO_CONNECT";
// The only access token the demo's Connect server takes.
inline constexpr std::string_view kDemoConnectToken = "eyJhbGciOiJub25lIn0.eyJkZW1vIjoxfQ.dmFudHJlbA";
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
// environment asks for (each delayed operation says so on standard error first: "demo account
// <id>: <operation> waits <delay>"). Never fails; uses no secret.
Result<std::shared_ptr<model::Connector>> DemoFactory(const model::ConnectorConfig& cfg,
                                                      std::shared_ptr<model::Secrets> secrets);

class App;
// Serves an in-process Connect server on a free loopback port for the rest of the process, makes
// the App's Connect host with a pretend `docker` that plays the state `value` names ("missing",
// "stopped", "nocreds", "notstarted", "starting", "notoken"; anything else: running), and adds
// the Connect accounts and rules to cfg. Only a server that can't listen or a secret that can't
// be kept fails it.
Error SetupDemoConnect(App& app, std::string_view value, model::Config& cfg);

// Registers the kind "fake" once; only demo mode does.
void RegisterDemo();

}  // namespace vn::pw::service
