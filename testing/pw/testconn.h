// An in-memory connector for engine tests and benchmarks. Each container holds live, trashed
// and archived items. Everything a test needs to provoke is a switch: the clock, versions,
// which optional abilities the connector offers, attachments and repair marks, errors per
// operation and call, rate limiting, locking, read-only and forbidden containers, batching with
// a failing save, and a normalising mode that stores items in a form of its own. Every call is
// logged.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/time.h"
#include "pw/model/connector.h"
#include "pw/model/item.h"

namespace vn::pw::testing {

// A write to an item whose version changed since it was listed.
inline const Sentinel ErrVersionConflict{"testconn: item changed since it was listed"};

enum class Op { Containers, Create, List, Status, Trash, Update, Archive, Flush };
std::string_view OpName(Op op);

struct TestOptions {
  std::string id = "test";
  std::string kind = "test";
  // Optional abilities the connector offers (each is its own interface to the engine).
  bool archiver = false;
  bool batcher = false;
  std::optional<model::Meta> meta;                                // set: a MetaConnector with these flags
  std::optional<std::map<std::string, model::Removal>> removals;  // set: a RemovalConnector
  model::Removal default_removal = model::kRemovalTrash;          // for containers missing from removals
  // Store items in the connector's own form: titles and notes trimmed, URLs trimmed with blank
  // ones dropped, tags normalised. What Create and Update return is what List shows.
  bool normalise = false;
  // Refuse an Update whose version differs from the stored item's (ErrVersionConflict).
  bool check_versions = true;
  std::function<Time()> now;  // absent: a clock that starts at 2026-01-01 and ticks 1 s a call
};

// The connector's state and behaviour; which optional interfaces an object implements is fixed
// by NewTestConnector from the options.
class TestConnector : public model::Connector {
 public:
  explicit TestConnector(TestOptions opts);

  // ---- model::Connector
  Result<std::vector<model::Container>> Containers(const Context& ctx) override;
  Result<model::Item> Create(const Context& ctx, std::string_view container, const model::Item& item) override;
  std::string ID() const override;
  std::string Kind() const override;
  Result<std::vector<model::Item>> List(const Context& ctx, std::string_view container) override;
  Error Status(const Context& ctx) override;
  Error Trash(const Context& ctx, const model::ItemRef& ref) override;
  Result<model::Item> Update(const Context& ctx, const model::Item& item) override;

  // ---- the optional abilities, reachable through the interfaces the options select
  Error DoArchive(const Context& ctx, const model::ItemRef& ref);
  model::Meta DoMeta() const;
  model::Removal DoRemovals(std::string_view container) const;
  void DoBeginBatch();
  Error DoFlush(const Context& ctx);

  // ---- set-up
  // Adds a container (List of an unknown container fails with ErrNotFound).
  void AddContainer(std::string id, std::string name = "", std::string kind = "vault");
  // Stores an item as given (marks, Modified, Version kept); an empty id gets a new one. The
  // container is added when missing. Returns the stored item.
  model::Item Put(std::string_view container, model::Item item);
  // Marks a stored item as needing a rewrite; the next Update clears the mark.
  void MarkRepair(std::string_view container, std::string_view id);

  // ---- faults
  // Fails the n-th call (from 1) of op with err; n = 0 fails every call.
  void FailOn(Op op, int n, Error err);
  // Drops every injected fault, the write hook included.
  void ClearFaults();
  void SetLocked(bool locked);
  // Writes (Create, Update, Trash, Archive) to the container fail with ErrReadOnly or
  // ErrForbidden (both wrapped with the container's id).
  void SetReadOnly(std::string_view container, bool on);
  void SetForbidden(std::string_view container, bool on);
  // Changes what List hands out (drop, duplicate or reorder items) without touching the store.
  void SetListHook(std::function<void(std::string_view container, std::vector<model::Item>& items)> hook);
  // After this many further successful writes, every write fails with ErrRateLimited; a
  // negative value turns the limit off.
  void SetRateLimit(int writes);
  // Called before every write (Create, Update, Trash, Archive) with the operation, the item's
  // reference (an empty id for Create) and this connector's running write number (from 1),
  // before the context is checked: an error it returns fails the write, and it may cancel the
  // caller's context to make the write see a cancelled one. It must not call the connector.
  using WriteHook = std::function<Error(Op op, const model::ItemRef& ref, int n)>;
  void SetWriteHook(WriteHook hook);
  // Fails the n-th write (from 1) of this connector with err.
  void FailWrite(int n, Error err);
  // Runs at the start of every call of op, before the connector's lock is taken, so it may wait
  // (on a latch the test holds, say) while other calls go on; an error it returns fails the call
  // before it is counted. It must not call the connector. An empty hook removes it.
  using CallHook = std::function<Error(const Context& ctx)>;
  void SetCallHook(Op op, CallHook hook);

  // ---- inspection
  std::vector<model::Item> Live(std::string_view container) const;
  std::vector<model::Item> Trashed(std::string_view container) const;
  std::vector<model::Item> Archived(std::string_view container) const;
  std::optional<model::Item> Get(std::string_view container, std::string_view id) const;
  // One line per call: "List v1", "Create v1 Title", "Update v1/i3", "Trash v1/i3",
  // "Archive v1/i3", "BeginBatch", "Flush", "Status", "Containers"; failed calls end in " !".
  std::vector<std::string> Calls() const;
  void ClearCalls();
  int CallCount(Op op) const;
  int Flushes() const;  // successful saves
  int Writes() const;   // write calls so far, failed ones included
  bool BatchOpen() const;

 private:
  struct Box {
    std::string name, kind;
    std::map<std::string, model::Item> live, trash, archive;
    bool read_only = false, forbidden = false;
  };
  using Boxes = std::map<std::string, Box, std::less<>>;

  // Counts and logs a call; its error from the context, the lock or an injected fault.
  Error Enter(const Context& ctx, Op op, std::string line, const model::ItemRef* ref = nullptr);
  Error CheckWrite(const Box& b, std::string_view container);
  Error RunCallHook(const Context& ctx, Op op);
  Error Finish(Error err);                    // marks the logged call failed when err is set
  model::Item Store(model::Item item) const;  // the stored form
  Time Now();
  std::string NewID();
  std::string NewVersion();

  TestOptions opts_;
  mutable std::mutex mu_;
  Boxes boxes_;      // current state (writes of an open batch included)
  Boxes committed_;  // state as of the last save while a batch is open
  bool batch_open_ = false;
  int flushes_ = 0;
  int next_id_ = 0;
  int next_version_ = 0;
  int64_t tick_ = 0;
  bool locked_ = false;
  int rate_left_ = -1;
  int writes_ = 0;
  WriteHook write_hook_;
  std::map<int, Error> write_faults_;
  std::function<void(std::string_view, std::vector<model::Item>&)> list_hook_;
  std::map<Op, int> calls_;
  std::multimap<Op, std::pair<int, Error>> faults_;
  std::vector<std::string> log_;
  std::mutex hook_mu_;  // guards call_hooks_ alone, so a waiting hook holds no other lock
  std::map<Op, CallHook> call_hooks_;
};

// A connector with exactly the optional interfaces the options ask for.
std::shared_ptr<TestConnector> NewTestConnector(TestOptions opts = {});

}  // namespace vn::pw::testing
