/*
 * An in-memory connector for tests, with containers of live, trashed and archived items, scripted
 * failures and a call log. An operation first runs its call hook without a lock, then takes mu_
 * and passes Enter, which counts, logs and injects errors; writes must also pass CheckWrite before
 * they change a container. A batch snapshots all containers, and a failed flush puts them back.
 * The optional interfaces are fixed at construction: NewTestConnector picks a class whose extra
 * bases forward to the Do methods.
 */
#include "testing/pw/testconn.h"

#include <utility>

#include "base/context.h"
#include "pw/model/text.h"

namespace vn::pw::testing {

using model::Item;

std::string_view OpName(Op op) {
  switch (op) {
    case Op::Containers:
      return "Containers";
    case Op::Create:
      return "Create";
    case Op::List:
      return "List";
    case Op::Status:
      return "Status";
    case Op::Trash:
      return "Trash";
    case Op::Update:
      return "Update";
    case Op::Archive:
      return "Archive";
    case Op::Flush:
      return "Flush";
  }
  // Reached just by a value outside the enum. The switch has no default, so compiler warnings can
  // point out an operation added without a name.
  return "?";
}

TestConnector::TestConnector(TestOptions opts) : opts_(std::move(opts)) {}

std::string TestConnector::ID() const { return opts_.id; }
std::string TestConnector::Kind() const { return opts_.kind; }

// Without an injected clock, each call is one second later than the one before: with tick_ at 2 it
// returns 00:00:02 and leaves tick_ at 3. Successive writes therefore get different modified
// times. Call with mu_ held.
Time TestConnector::Now() {
  if (opts_.now) return opts_.now();
  constexpr int64_t kStart = 1767225600;  // 2026-01-01T00:00:00Z
  return Time{.unix_nanos = (kStart + tick_++) * 1'000'000'000};
}

// With next_id_ at 9 this gives "i10". Items are kept in maps sorted by id as text, so "i10" is
// listed before "i2".
std::string TestConnector::NewID() { return "i" + std::to_string(++next_id_); }
std::string TestConnector::NewVersion() { return "v" + std::to_string(++next_version_); }

// Call with mu_ held. The call is counted and logged before any check, so refused calls show up
// too. The first error wins, in this order: write hook, numbered write fault, ended context, lock,
// then faults set for the operation.
Error TestConnector::Enter(const Context& ctx, Op op, std::string line, const model::ItemRef* ref) {
  int n = ++calls_[op];
  log_.push_back(std::move(line));
  Error err;
  if (op == Op::Create || op == Op::Update || op == Op::Trash || op == Op::Archive) {
    // Writes share one number across the four operations: after a Create and an Update, a Trash is
    // write 3. A write that fails later still uses up its number.
    int w = ++writes_;
    // Runs with mu_ held. For a Create the ref has an empty id, as none has been given out yet.
    if (write_hook_) err = write_hook_(op, ref ? *ref : model::ItemRef{}, w);
    if (auto f = write_faults_.find(w); !err && f != write_faults_.end()) err = f->second;
  }
  if (!err) err = ctx.Err();
  if (!err && locked_) err = Errorf("%s: %w", opts_.id, model::ErrLocked);
  auto [lo, hi] = faults_.equal_range(op);
  for (auto it = lo; !err && it != hi; ++it) {
    // A fault with number 0 matches every call; one with number 2 matches the second call of this
    // operation and no other.
    if (it->second.first == 0 || it->second.first == n) err = it->second.second;
  }
  return Finish(std::move(err));
}

// Copies the hook under its own mutex and runs the copy with no lock held, so a hook may block or
// use the connector while other calls go on. It runs before Enter: if it fails, the call is
// neither counted nor logged.
Error TestConnector::RunCallHook(const Context& ctx, Op op) {
  CallHook hook;
  {
    std::lock_guard lock(hook_mu_);
    if (auto it = call_hooks_.find(op); it != call_hooks_.end()) hook = it->second;
  }
  return hook ? hook(ctx) : Error();
}

void TestConnector::SetCallHook(Op op, CallHook hook) {
  std::lock_guard lock(hook_mu_);
  if (hook)
    call_hooks_[op] = std::move(hook);
  else
    call_hooks_.erase(op);
}

// Marks the newest log line as failed, so "Trash v1/i3" becomes "Trash v1/i3 !". That line belongs
// to the current call because mu_ has been held since Enter added it. The suffix check keeps a
// second pass from marking it twice.
Error TestConnector::Finish(Error err) {
  if (err && !log_.empty() && !log_.back().ends_with(" !")) log_.back() += " !";
  return err;
}

// A negative rate_left_ means no limit. Forbidden and read-only containers are refused first, so
// those refusals use up none of the allowance. With 2 left, two writes pass and the third is rate
// limited.
Error TestConnector::CheckWrite(const Box& b, std::string_view container) {
  if (b.forbidden) return Finish(Errorf("container %q: %w", container, model::ErrForbidden));
  if (b.read_only) return Finish(Errorf("container %q: %w", container, model::ErrReadOnly));
  if (rate_left_ == 0) return Finish(Errorf("%s: %w", opts_.id, model::ErrRateLimited));
  if (rate_left_ > 0) rate_left_--;
  return {};
}

// Returns the item as this connector would keep it, which may differ from what the caller sent.
// When metadata support is given, a favourite mark or tags outside it are lost; when it is absent,
// both are kept.
Item TestConnector::Store(Item item) const {
  if (opts_.meta) {
    if (!(*opts_.meta & model::kMetaFavorite)) item.favorite = false;
    if (!(*opts_.meta & model::kMetaTags)) item.tags.clear();
  }
  if (opts_.normalise) {
    item.title = std::string(model::TrimSpace(item.title));
    item.notes = std::string(model::TrimSpace(item.notes));
    std::vector<std::string> urls;
    for (const auto& u : item.urls) {
      // An address that is blank after trimming is dropped, not stored empty.
      if (auto t = model::TrimSpace(u); !t.empty()) urls.emplace_back(t);
    }
    item.urls = std::move(urls);
    item.tags = model::NormTags(item.tags);
  }
  return item;
}

Result<std::vector<model::Container>> TestConnector::Containers(const Context& ctx) {
  VN_CHECK(RunCallHook(ctx, Op::Containers));
  std::lock_guard lock(mu_);
  VN_CHECK(Enter(ctx, Op::Containers, "Containers"));
  std::vector<model::Container> out;
  // Forbidden and read-only containers are listed as well; those flags are checked on writes
  // alone.
  for (const auto& [id, b] : boxes_) out.push_back({id, b.name, b.kind});
  return out;
}

Result<Item> TestConnector::Create(const Context& ctx, std::string_view container, const Item& item) {
  VN_CHECK(RunCallHook(ctx, Op::Create));
  std::lock_guard lock(mu_);
  model::ItemRef where{opts_.id, std::string(container), ""};
  // Enter comes before the container lookup, so a Create in an unknown container is still logged
  // and numbered as a write.
  VN_CHECK(Enter(ctx, Op::Create, "Create " + std::string(container) + " " + item.title, &where));
  auto it = boxes_.find(container);
  if (it == boxes_.end()) return Unexpected(Finish(Errorf("container %q: %w", container, model::ErrNotFound)));
  VN_CHECK(CheckWrite(it->second, container));
  Item stored = Store(item);
  // The caller's ref is replaced. The id is taken after the checks, so a refused Create uses none.
  stored.ref = {opts_.id, std::string(container), NewID()};
  stored.has_passkey = stored.has_attachments = stored.unsupported = stored.repair = false;
  stored.modified = Now();
  stored.version = NewVersion();
  it->second.live[stored.ref.id] = stored;
  return stored;
}

Result<std::vector<Item>> TestConnector::List(const Context& ctx, std::string_view container) {
  VN_CHECK(RunCallHook(ctx, Op::List));
  std::lock_guard lock(mu_);
  VN_CHECK(Enter(ctx, Op::List, "List " + std::string(container)));
  auto it = boxes_.find(container);
  if (it == boxes_.end()) return Unexpected(Finish(Errorf("container %q: %w", container, model::ErrNotFound)));
  std::vector<Item> out;
  out.reserve(it->second.live.size());
  for (const auto& [id, item] : it->second.live) out.push_back(item);
  // The hook edits the copies about to be returned, not the stored items, and runs with mu_ held.
  if (list_hook_) list_hook_(container, out);
  return out;
}

Error TestConnector::Status(const Context& ctx) {
  VN_CHECK(RunCallHook(ctx, Op::Status));
  std::lock_guard lock(mu_);
  return Enter(ctx, Op::Status, "Status");
}

Error TestConnector::Trash(const Context& ctx, const model::ItemRef& ref) {
  VN_CHECK(RunCallHook(ctx, Op::Trash));
  std::lock_guard lock(mu_);
  VN_CHECK(Enter(ctx, Op::Trash, "Trash " + ref.container + "/" + ref.id, &ref));
  auto it = boxes_.find(ref.container);
  if (it == boxes_.end() || !it->second.live.contains(ref.id)) {
    return Finish(Errorf("item %q: %w", ref.id, model::ErrNotFound));
  }
  VN_CHECK(CheckWrite(it->second, ref.container));
  // Moves the map node across, so the item keeps its id, version and modified time.
  auto node = it->second.live.extract(ref.id);
  it->second.trash.insert(std::move(node));
  return {};
}

Result<Item> TestConnector::Update(const Context& ctx, const Item& item) {
  VN_CHECK(RunCallHook(ctx, Op::Update));
  std::lock_guard lock(mu_);
  VN_CHECK(Enter(ctx, Op::Update, "Update " + item.ref.container + "/" + item.ref.id, &item.ref));
  auto it = boxes_.find(item.ref.container);
  if (it == boxes_.end() || !it->second.live.contains(item.ref.id)) {
    return Unexpected(Finish(Errorf("item %q: %w", item.ref.id, model::ErrNotFound)));
  }
  // The check above proved the id is there, so the lookup cannot insert an empty item. The
  // reference gives access to the old state until it is overwritten at the end.
  Item& old = it->second.live[item.ref.id];
  VN_CHECK(CheckWrite(it->second, item.ref.container));
  // With version checks on, the caller must send the version it last read: if the item went from
  // v3 to v4 meanwhile, an update carrying v3 is refused and the item stays as it was. CheckWrite
  // has already run, so the refusal still costs one write of the rate limit.
  if (opts_.check_versions && item.version != old.version) {
    return Unexpected(Finish(Errorf("item %q: %w", item.ref.id, ErrVersionConflict)));
  }
  Item stored = Store(item);
  stored.ref = old.ref;
  // What the model does not carry stays with the stored item.
  stored.has_passkey = old.has_passkey;
  stored.has_attachments = old.has_attachments;
  stored.unsupported = old.unsupported;
  // A successful update clears the mark set by MarkRepair.
  stored.repair = false;
  stored.modified = Now();
  stored.version = NewVersion();
  // Must follow the copies from old above, which need the previous flags and ref.
  old = stored;
  return stored;
}

// Takes the same steps as Trash, but the item ends up in the container's archive.
Error TestConnector::DoArchive(const Context& ctx, const model::ItemRef& ref) {
  VN_CHECK(RunCallHook(ctx, Op::Archive));
  std::lock_guard lock(mu_);
  VN_CHECK(Enter(ctx, Op::Archive, "Archive " + ref.container + "/" + ref.id, &ref));
  auto it = boxes_.find(ref.container);
  if (it == boxes_.end() || !it->second.live.contains(ref.id)) {
    return Finish(Errorf("item %q: %w", ref.id, model::ErrNotFound));
  }
  VN_CHECK(CheckWrite(it->second, ref.container));
  auto node = it->second.live.extract(ref.id);
  it->second.archive.insert(std::move(node));
  return {};
}

model::Meta TestConnector::DoMeta() const { return opts_.meta.value_or(0); }

// A container without an entry of its own, or a connector without the map, gets the default
// removal.
model::Removal TestConnector::DoRemovals(std::string_view container) const {
  if (opts_.removals) {
    if (auto it = opts_.removals->find(std::string(container)); it != opts_.removals->end()) return it->second;
  }
  return opts_.default_removal;
}

// Bypasses Enter, so it is logged but not counted and cannot be made to fail. Writes go on
// changing boxes_ directly and are visible before the flush.
void TestConnector::DoBeginBatch() {
  std::lock_guard lock(mu_);
  log_.push_back("BeginBatch");
  // Beginning again while a batch is open keeps the first snapshot, so a failed flush goes back to
  // the start of the whole batch.
  if (!batch_open_) {
    committed_ = boxes_;
    batch_open_ = true;
  }
}

Error TestConnector::DoFlush(const Context& ctx) {
  // An error from the hook returns here, with the batch still open and nothing rolled back.
  VN_CHECK(RunCallHook(ctx, Op::Flush));
  std::lock_guard lock(mu_);
  // Held in a variable instead of returned at once, because a failure must still undo and close
  // the batch.
  Error err = Enter(ctx, Op::Flush, "Flush");
  if (err) {
    // A failed save loses every write of the batch.
    if (batch_open_) boxes_ = std::move(committed_);
  } else {
    flushes_++;
  }
  committed_.clear();
  batch_open_ = false;
  return err;
}

void TestConnector::AddContainer(std::string id, std::string name, std::string kind) {
  std::lock_guard lock(mu_);
  // Adding an id that exists renames the container and keeps its items and flags.
  Box& b = boxes_[id];
  b.name = name.empty() ? id : std::move(name);
  b.kind = std::move(kind);
}

// Set-up path: it skips Enter, CheckWrite and Store, so it works on a locked connector or a
// read-only container, logs nothing and keeps the item's flags and modified time as given. A
// missing container is created, and an item with the same id is replaced.
Item TestConnector::Put(std::string_view container, Item item) {
  std::lock_guard lock(mu_);
  auto it = boxes_.find(container);
  if (it == boxes_.end()) {
    it = boxes_.emplace(std::string(container), Box{}).first;
    it->second.name = std::string(container);
    it->second.kind = "vault";
  }
  if (item.ref.id.empty()) item.ref.id = NewID();
  item.ref.connector = opts_.id;
  item.ref.container = std::string(container);
  if (item.version.empty()) item.version = NewVersion();
  it->second.live[item.ref.id] = item;
  return item;
}

// An unknown container or item is ignored.
void TestConnector::MarkRepair(std::string_view container, std::string_view id) {
  std::lock_guard lock(mu_);
  if (auto it = boxes_.find(container); it != boxes_.end()) {
    if (auto i = it->second.live.find(std::string(id)); i != it->second.live.end()) i->second.repair = true;
  }
}

// The number counts from the connector's first call of this operation, not from here: after three
// Lists, 4 hits the next one. Several faults can be set on one operation.
void TestConnector::FailOn(Op op, int n, Error err) {
  std::lock_guard lock(mu_);
  faults_.emplace(op, std::make_pair(n, std::move(err)));
}

// Call hooks, the list hook, the lock and the rate limit stay in force.
void TestConnector::ClearFaults() {
  std::lock_guard lock(mu_);
  faults_.clear();
  write_faults_.clear();
  write_hook_ = nullptr;
}

void TestConnector::SetLocked(bool locked) {
  std::lock_guard lock(mu_);
  locked_ = locked;
}

void TestConnector::SetReadOnly(std::string_view container, bool on) {
  std::lock_guard lock(mu_);
  if (auto it = boxes_.find(container); it != boxes_.end()) it->second.read_only = on;
}

void TestConnector::SetForbidden(std::string_view container, bool on) {
  std::lock_guard lock(mu_);
  if (auto it = boxes_.find(container); it != boxes_.end()) it->second.forbidden = on;
}

void TestConnector::SetListHook(std::function<void(std::string_view, std::vector<Item>&)> hook) {
  std::lock_guard lock(mu_);
  list_hook_ = std::move(hook);
}

void TestConnector::SetWriteHook(WriteHook hook) {
  std::lock_guard lock(mu_);
  write_hook_ = std::move(hook);
}

// Uses the numbering shared by all writes; setting the same number again replaces its error.
void TestConnector::FailWrite(int n, Error err) {
  std::lock_guard lock(mu_);
  write_faults_[n] = std::move(err);
}

int TestConnector::Writes() const {
  std::lock_guard lock(mu_);
  return writes_;
}

void TestConnector::SetRateLimit(int writes) {
  std::lock_guard lock(mu_);
  // Every negative value becomes -1, no limit; 0 refuses the very next write.
  rate_left_ = writes < 0 ? -1 : writes;
}

namespace {
std::vector<Item> Values(const std::map<std::string, Item>& m) {
  std::vector<Item> out;
  for (const auto& [id, item] : m) out.push_back(item);
  return out;
}
}  // namespace

std::vector<Item> TestConnector::Live(std::string_view container) const {
  std::lock_guard lock(mu_);
  auto it = boxes_.find(container);
  // An unknown container gives an empty list, just as an empty one does.
  return it == boxes_.end() ? std::vector<Item>{} : Values(it->second.live);
}

std::vector<Item> TestConnector::Trashed(std::string_view container) const {
  std::lock_guard lock(mu_);
  auto it = boxes_.find(container);
  return it == boxes_.end() ? std::vector<Item>{} : Values(it->second.trash);
}

std::vector<Item> TestConnector::Archived(std::string_view container) const {
  std::lock_guard lock(mu_);
  auto it = boxes_.find(container);
  return it == boxes_.end() ? std::vector<Item>{} : Values(it->second.archive);
}

// Looks among live items alone, so a trashed or archived item is reported as absent.
std::optional<Item> TestConnector::Get(std::string_view container, std::string_view id) const {
  std::lock_guard lock(mu_);
  auto it = boxes_.find(container);
  if (it == boxes_.end()) return std::nullopt;
  auto i = it->second.live.find(std::string(id));
  if (i == it->second.live.end()) return std::nullopt;
  return i->second;
}

std::vector<std::string> TestConnector::Calls() const {
  std::lock_guard lock(mu_);
  return log_;
}

// Empties the log but not the counters, so CallCount and numbered faults carry on from where they
// were.
void TestConnector::ClearCalls() {
  std::lock_guard lock(mu_);
  log_.clear();
}

int TestConnector::CallCount(Op op) const {
  std::lock_guard lock(mu_);
  auto it = calls_.find(op);
  return it == calls_.end() ? 0 : it->second;
}

int TestConnector::Flushes() const {
  std::lock_guard lock(mu_);
  return flushes_;
}

bool TestConnector::BatchOpen() const {
  std::lock_guard lock(mu_);
  return batch_open_;
}

// ---- the optional interfaces -------------------------------------------------------

namespace {

// Fills the place of an interface that was not asked for. The number makes each filler a different
// type, since a class cannot name the same direct base twice.
template <int N>
struct Without {};

// Cannot see the connector it is combined with, so it calls through conn, which With points at the
// same object.
struct ArchiveAbility : model::Archiver {
  TestConnector* conn = nullptr;
  Error Archive(const Context& ctx, const model::ItemRef& ref) override { return conn->DoArchive(ctx, ref); }
};
struct BatchAbility : model::Batcher {
  TestConnector* conn = nullptr;
  void BeginBatch() override { conn->DoBeginBatch(); }
  Error Flush(const Context& ctx) override { return conn->DoFlush(ctx); }
};
struct MetaAbility : model::MetaConnector {
  TestConnector* conn = nullptr;
  model::Meta Meta() const override { return conn->DoMeta(); }
};
struct RemovalAbility : model::RemovalConnector {
  TestConnector* conn = nullptr;
  model::Removal Removals(std::string_view container) const override { return conn->DoRemovals(container); }
};

// The flags decide the base list, so with A false the object is not a model::Archiver at all,
// rather than one that refuses to archive.
template <bool A, bool B, bool M, bool R>
class With final : public TestConnector,
                   public std::conditional_t<A, ArchiveAbility, Without<0>>,
                   public std::conditional_t<B, BatchAbility, Without<1>>,
                   public std::conditional_t<M, MetaAbility, Without<2>>,
                   public std::conditional_t<R, RemovalAbility, Without<3>> {
 public:
  explicit With(TestOptions opts) : TestConnector(std::move(opts)) {
    // The base must be named because each ability has its own conn. The constexpr test drops the
    // line when that base is absent, where it would not compile.
    if constexpr (A) ArchiveAbility::conn = this;
    if constexpr (B) BatchAbility::conn = this;
    if constexpr (M) MetaAbility::conn = this;
    if constexpr (R) RemovalAbility::conn = this;
  }
};

template <int I>
std::shared_ptr<TestConnector> Make(TestOptions opts) {
  return std::make_shared<With<(I & 1) != 0, (I & 2) != 0, (I & 4) != 0, (I & 8) != 0>>(std::move(opts));
}

// Entry i holds Make<i>, which turns an index known at run time into a class chosen at compile
// time.
template <int... I>
constexpr auto MakeTable(std::integer_sequence<int, I...>) {
  return std::array<std::shared_ptr<TestConnector> (*)(TestOptions), sizeof...(I)>{Make<I>...};
}

}  // namespace

std::shared_ptr<TestConnector> NewTestConnector(TestOptions opts) {
  static constexpr auto kTable = MakeTable(std::make_integer_sequence<int, 16>());
  // Batching and removals give 2 + 8 = 10, hence With<false, true, false, true>. For meta and
  // removals being set is what counts, so a meta of 0 still provides the interface. The index must
  // be worked out before opts is moved from.
  int i = (opts.archiver ? 1 : 0) | (opts.batcher ? 2 : 0) | (opts.meta ? 4 : 0) | (opts.removals ? 8 : 0);
  return kTable[i](std::move(opts));
}

}  // namespace vn::pw::testing
