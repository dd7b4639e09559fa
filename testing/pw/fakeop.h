// An in-memory 1Password account behind the SDK connector's api, standing in for 1Password's
// client SDK in tests and benchmarks. Vaults carry a content version that grows with every
// write; items keep a state (active or archived) and come back exactly as they were put (files,
// document, passkey and "Unsupported" fields included). Errors can be injected per operation
// and call, among them the SDK's rate-limit and desktop-session kinds. Every request is logged,
// a desktop open can wait for (or be denied) the user's approval, calls can be held until the
// test lets them go, time comes from an injected clock, and overlapping calls are recorded as a
// fault. Update times move on in whole milliseconds, as 1Password's do.
//
// fakeop_relay.h serves the same account to a stand-in of the SDK's JavaScript package, so the
// connector can reach it through the real bridge.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/time.h"
#include "pw/connector/onepassword/access.h"
#include "pw/connector/onepassword/connector.h"
#include "pw/connector/onepassword/sdk.h"

namespace vn::pw::testing {

namespace op = ::vn::pw::onepassword;

// An SDK field, for building items in tests.
op::sdk::ItemField SDKField(std::string id, std::string title, std::string type, std::string value,
                            std::optional<std::string> section = std::nullopt);

enum class OpCall { ArchiveItem, CreateItem, GetItems, ListItems, ListVaults, PutItem, Open, DeleteItem };
std::string_view OpCallName(OpCall c);

// What a desktop open waits for.
enum class Approval { Granted, Pending, Denied };

class FakeOnePassword : public op::API, public std::enable_shared_from_this<FakeOnePassword> {
 public:
  // now: the account's clock (updated times); absent: one that starts at 2026-01-01T00:00:00Z
  // and only moves when the test says so (Advance).
  explicit FakeOnePassword(std::function<Time()> now = {});

  // ---- op::API
  Error ArchiveItem(const Context& ctx, std::string_view vault, std::string_view id) override;
  Result<op::sdk::Item> CreateItem(const Context& ctx, const op::sdk::ItemCreateParams& params) override;
  Result<std::vector<op::sdk::Item>> GetItems(const Context& ctx, std::string_view vault,
                                              const std::vector<std::string>& ids) override;
  Result<std::vector<op::sdk::ItemOverview>> ListItems(const Context& ctx, std::string_view vault) override;
  Result<std::vector<op::sdk::VaultOverview>> ListVaults(const Context& ctx) override;
  Result<op::sdk::Item> PutItem(const Context& ctx, const op::sdk::Item& item) override;
  // GetItems before its entries become items: one entry per id, the item or its error.
  Result<op::sdk::ItemsGetAllResponse> GetAll(const Context& ctx, std::string_view vault,
                                              const std::vector<std::string>& ids);
  // Deletes an item (the connector never does; the bridge can).
  Error DeleteItem(const Context& ctx, std::string_view vault, std::string_view id);

  // Opens a client with this configuration: injected failures first, then (for the desktop
  // app) the user's approval, which Pending waits for until a decision or the end of ctx.
  Error Open(const Context& ctx, const op::sdk::ClientConfiguration& config);
  // A client factory for Connector::SetClientFactory: answers this account, after the user's
  // approval for desktop opens (Pending waits for a decision or the end of the context);
  // failures injected on OpCall::Open come first.
  op::ClientFactory Factory();
  // What the last open was given.
  op::sdk::ClientConfiguration OpenedWith() const;

  // ---- set-up (not logged, no version change unless said)
  void AddVault(std::string id, std::string title);
  // Stores the item as given in its vault (which must exist) and raises the vault's content
  // version. An empty id gets a new one; a zero updated time gets the clock's; replacing an
  // item moves its update time forward. Returns it.
  op::sdk::Item Put(op::sdk::Item item);
  // Archives or removes an item behind the connector's back (content version raised).
  void SetArchived(std::string_view vault, std::string_view id);
  void Remove(std::string_view vault, std::string_view id);
  // GetItems answers this id with an entry of this error type instead of its item.
  void SetItemError(std::string_view id, std::string type);
  void SetApproval(Approval a);
  void Advance(std::chrono::nanoseconds d);  // only for the built-in clock
  // Every api call waits this long (outside the account's lock) before it is served.
  void SetLatency(std::chrono::nanoseconds d);
  // Calls of c wait, before they are served, until Release (or the end of their context).
  void Hold(OpCall c);
  // Waits up to `timeout` for a call of c to be waiting; whether one is.
  bool WaitHeld(OpCall c, std::chrono::milliseconds timeout);
  void Release();

  // ---- faults: the n-th call (from 1) of c fails with err; n = 0 fails every call.
  void FailOn(OpCall c, int n, Error err);
  void ClearFaults();
  // The SDK's own error kinds.
  static Error RateLimitError(std::string text = "rate limit exceeded");
  static Error DesktopSessionError(std::string text = "desktop session expired");

  // ---- inspection
  // One line per request: "ListVaults", "ListItems v1", "GetItems v1 50", "CreateItem v1",
  // "PutItem v1/id", "ArchiveItem v1/id", "Open"; failed calls end in " !".
  std::vector<std::string> Log() const;
  void ClearLog();
  int Calls(OpCall c) const;
  // The sizes of the GetItems batches, in order.
  std::vector<size_t> Batches() const;
  std::optional<op::sdk::Item> Get(std::string_view vault, std::string_view id) const;
  bool Archived(std::string_view vault, std::string_view id) const;
  uint32_t ContentVersion(std::string_view vault) const;
  // Whether two calls ever ran at the same time.
  bool Overlapped() const { return overlapped_.load(); }

 private:
  struct Stored {
    op::sdk::Item item;
    bool archived = false;
  };
  struct Vault {
    op::sdk::VaultOverview overview;
    std::map<std::string, Stored> items;
    std::vector<std::string> order;  // ids in creation order
  };

  // One api call in flight, from its start to its end.
  class Flight {
   public:
    explicit Flight(FakeOnePassword& f);
    ~Flight();

   private:
    FakeOnePassword& f_;
  };
  // Waits while calls of c are held.
  Error Gate(const Context& ctx, OpCall c);
  // Counts and logs a call, and answers its injected fault.
  Error Enter(OpCall c, std::string line);
  void Leave(bool failed);
  Vault* FindVault(std::string_view id);
  const Vault* FindVault(std::string_view id) const;
  Time Now() const;
  Time NextUpdate(const Time& previous) const;
  void Bump(Vault& v);
  std::string NewID();

  std::function<Time()> now_;
  mutable std::mutex mu_;
  Time fixed_;
  std::map<std::string, Vault, std::less<>> vaults_;
  std::vector<std::string> vault_order_;
  std::map<std::string, std::string, std::less<>> item_errors_;
  Approval approval_ = Approval::Granted;
  op::sdk::ClientConfiguration opened_with_;
  std::map<OpCall, int> calls_;
  std::multimap<OpCall, std::pair<int, Error>> faults_;
  std::vector<std::string> log_;
  std::vector<size_t> batches_;
  int next_id_ = 0;
  std::chrono::nanoseconds latency_{0};
  std::atomic<int> in_flight_{0};
  std::condition_variable held_cv_;
  std::map<OpCall, int> held_;  // calls of each held kind waiting (guarded by mu_)
  std::atomic<bool> overlapped_{false};
};

}  // namespace vn::pw::testing
