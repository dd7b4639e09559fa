// An in-memory password manager for demonstrations: containers of live, trashed and archived
// items, a clock shared by every demo connector that starts at a fixed moment and ticks one second
// per stored change, hooks that fail or slow down any operation, and counters per operation.
// Nothing is kept on disk; every connector starts from its seed data.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/time.h"
#include "pw/model/connector.h"
#include "pw/model/item.h"

namespace vn::pw::fake {

// The operations the entry check counts and hands to the hooks.
inline constexpr std::string_view kOpStatus = "status";
inline constexpr std::string_view kOpContainers = "containers";
inline constexpr std::string_view kOpList = "list";
inline constexpr std::string_view kOpCreate = "create";
inline constexpr std::string_view kOpUpdate = "update";
inline constexpr std::string_view kOpTrash = "trash";
inline constexpr std::string_view kOpArchive = "archive";

// Stamps stored changes: starts at 2026-01-01T00:00:00Z and moves exactly one second per Tick, so
// modification times are distinct, increasing and the same from one start to the next. Taken
// only while a connector's lock is held (connector first, then clock).
class Clock {
 public:
  Clock();
  Time Tick();
  Time Now() const;

 private:
  mutable std::mutex mu_;
  Time t_;
};

std::shared_ptr<Clock> NewClock();
// The clock every Demo connector shares.
std::shared_ptr<Clock> SharedClock();

// Runs as an operation starts (Fail) or once a write has been applied (FailAfter), with the
// operation, the container and the item id (each empty where the operation has none).
using Hook = std::function<Error(std::string_view op, std::string_view container, std::string_view id)>;

class Connector final : public model::Connector,
                        public model::Archiver,
                        public model::MetaConnector,
                        public model::RemovalConnector {
 public:
  Connector(std::string id, std::shared_ptr<Clock> clock);

  // ---- the connector contract; each runs the entry check under the connector's lock
  std::string ID() const override;
  std::string Kind() const override;
  model::Meta Meta() const override;
  model::Removal Removals(std::string_view container) const override;
  Error Status(const Context& ctx) override;
  Result<std::vector<model::Container>> Containers(const Context& ctx) override;
  Result<std::vector<model::Item>> List(const Context& ctx, std::string_view container) override;
  Result<model::Item> Create(const Context& ctx, std::string_view container, const model::Item& item) override;
  Result<model::Item> Update(const Context& ctx, const model::Item& item) override;
  Error Trash(const Context& ctx, const model::ItemRef& ref) override;
  Error Archive(const Context& ctx, const model::ItemRef& ref) override;

  // ---- set-up (no entry check, no hooks)
  // Adds an empty container; a name already present is left as it is.
  void AddContainer(std::string_view name);
  void SetRemovals(model::Removal r);
  void SetContainerRemovals(std::string_view container, model::Removal r);
  // Stores an item directly. Its id is kept only when that id is live in the container, else it
  // gets a new one. A missing container is a programming error and stops the program.
  model::Item Put(std::string_view container, const model::Item& item);
  // Hands change a copy of the live item and stores the changed copy under the same id; false
  // when the id is not live. The container must exist.
  bool Edit(std::string_view container, std::string_view id, const std::function<void(model::Item&)>& change);
  // The live items of an existing container, sorted as List sorts them.
  std::vector<model::Item> Items(std::string_view container) const;

  // ---- switches a caller may set
  void SetFail(Hook hook);
  void SetFailAfter(Hook hook);
  void SetLocked(bool locked);
  // Operations allowed before every further one answers ErrRateLimited; 0: no limit.
  void SetLimit(int64_t limit);
  // Updates, trashes and archives of the item are refused with ErrReadOnly.
  void SetReadOnly(std::string_view id, bool on);

  // ---- inspection
  int64_t Calls(std::string_view op) const;
  std::vector<model::Item> Trashed(std::string_view container) const;
  std::vector<model::Item> Archived(std::string_view container) const;

 private:
  using Items_ = std::map<std::string, model::Item, std::less<>>;
  struct Box {
    std::string name;
    Items_ live, trash, archive;
  };

  Error Enter(std::string_view op, std::string_view container, std::string_view id);
  Result<Box*> Lookup(std::string_view container);
  Box& MustBox(std::string_view container);
  const Box& MustBox(std::string_view container) const;
  model::Item Store(Box& box, std::string id, const model::Item& item);
  model::Removal RemovalsLocked(std::string_view container) const;
  Error Remove(std::string_view op, model::Removal bit, const model::ItemRef& ref);
  Error After(std::string_view op, std::string_view container, std::string_view id);
  static std::vector<model::Item> Sorted(const Items_& items);

  mutable std::mutex mu_;
  const std::string id_;
  const std::string kind_ = "fake";
  std::shared_ptr<Clock> clock_;
  std::map<std::string, Box, std::less<>> boxes_;
  std::vector<std::string> order_;
  int64_t seq_ = 0;
  std::set<std::string, std::less<>> read_only_;
  std::map<std::string, int64_t, std::less<>> calls_;
  int64_t limit_ = 0;
  int64_t used_ = 0;
  bool locked_ = false;
  model::Meta meta_ = model::kMetaFavorite | model::kMetaTags;
  model::Removal removals_ = model::kRemovalTrash | model::kRemovalArchive;
  std::map<std::string, model::Removal, std::less<>> per_box_;
  Hook fail_;
  Hook fail_after_;
};

// A connector with kind "fake", metadata 3 and removals 3; without a clock it gets one of its
// own. The containers are added in the order given.
std::shared_ptr<Connector> New(std::string id, std::shared_ptr<Clock> clock,
                               const std::vector<std::string>& containers);

// A demo account: containers "personal" and "family" on the shared clock, with the seed items.
// Each connector gets two or three of four example logins (which ones follows from the last
// letter of its id), a note in "family" and a passkey login in "personal".
std::shared_ptr<Connector> Demo(std::string id);

// The shape of a registry factory: Demo of the configuration's id; never fails, uses no secret.
Result<std::shared_ptr<model::Connector>> Factory(const model::ConnectorConfig& cfg,
                                                  std::shared_ptr<model::Secrets> secrets);

}  // namespace vn::pw::fake
