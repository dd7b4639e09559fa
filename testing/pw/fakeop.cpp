/*
 * Stands in for a 1Password account, held in memory. An item or vault call waits at Gate, is
 * counted by a Flight, then under mu_ is logged and perhaps failed by Enter, checked against its
 * context and the stored data, and marked by Leave before it changes or returns anything. The
 * set-up and inspection methods work on the same vaults under the same lock but skip the log, the
 * call counts and the faults. Changes to items go through Bump, which moves their vault's version
 * on.
 */
#include "testing/pw/fakeop.h"

#include <algorithm>
#include <chrono>
#include <thread>

#include "base/context.h"

namespace vn::pw::testing {

op::sdk::ItemField SDKField(std::string id, std::string title, std::string type, std::string value,
                            std::optional<std::string> section) {
  op::sdk::ItemField f;
  f.id = std::move(id);
  f.title = std::move(title);
  f.field_type = std::move(type);
  f.value = std::move(value);
  f.section_id = std::move(section);
  return f;
}

std::string_view OpCallName(OpCall c) {
  switch (c) {
    case OpCall::ArchiveItem:
      return "ArchiveItem";
    case OpCall::CreateItem:
      return "CreateItem";
    case OpCall::GetItems:
      return "GetItems";
    case OpCall::ListItems:
      return "ListItems";
    case OpCall::ListVaults:
      return "ListVaults";
    case OpCall::PutItem:
      return "PutItem";
    case OpCall::Open:
      return "Open";
    case OpCall::DeleteItem:
      return "DeleteItem";
  }
  return "?";
}

FakeOnePassword::FakeOnePassword(std::function<Time()> now)
    : now_(std::move(now)), fixed_(Time::FromUnix(1767225600)) {}  // 2026-01-01T00:00:00Z

Time FakeOnePassword::Now() const { return now_ ? now_() : fixed_; }

// Moves only the built-in clock; when a clock function was given, Now doesn't read fixed_.
void FakeOnePassword::Advance(std::chrono::nanoseconds d) {
  std::lock_guard lock(mu_);
  fixed_.unix_nanos += d.count();
}

// Every change moves an item's update time forward, even when the clock stands still: by a
// millisecond, the finest step 1Password's times (and the SDK's Dates) show.
Time FakeOnePassword::NextUpdate(const Time& previous) const {
  Time t = Now();
  if (t.unix_nanos <= previous.unix_nanos) t = Time::FromUnix(0, previous.unix_nanos + 1'000'000);
  return t;
}

// The caller holds mu_. The version rises at each change, while the update time can repeat if the
// clock stands still.
void FakeOnePassword::Bump(Vault& v) {
  v.overview.content_version++;
  v.overview.updated_at = Now();
}

// Writes the counter in base 32, lowest digit first, padded with "a" to 26 characters in all: 1
// gives "fakeb" and then 21 times "a", 33 gives "fakebb" and then 20. The caller holds mu_, which
// guards the counter.
std::string FakeOnePassword::NewID() {
  static constexpr char kAlphabet[] = "abcdefghijklmnopqrstuvwxyz234567";
  int n = ++next_id_;
  std::string id = "fake";
  for (int i = 0; i < 22; i++) {
    id.push_back(kAlphabet[n % 32]);
    n /= 32;
  }
  return id;
}

FakeOnePassword::Vault* FakeOnePassword::FindVault(std::string_view id) {
  auto it = vaults_.find(id);
  return it == vaults_.end() ? nullptr : &it->second;
}
const FakeOnePassword::Vault* FakeOnePassword::FindVault(std::string_view id) const {
  auto it = vaults_.find(id);
  return it == vaults_.end() ? nullptr : &it->second;
}

// Lives as long as the call it counts. It takes mu_ itself, so it has to be built before the
// caller locks mu_. The sleep runs without the lock, which leaves other calls and the inspection
// methods free to go on meanwhile.
FakeOnePassword::Flight::Flight(FakeOnePassword& f) : f_(f) {
  // fetch_add returns the count before this call, so anything but 0 means another call was under
  // way.
  if (f_.in_flight_.fetch_add(1) != 0) f_.overlapped_ = true;
  std::chrono::nanoseconds d;
  {
    std::lock_guard lock(f_.mu_);
    d = f_.latency_;
  }
  if (d.count() > 0) std::this_thread::sleep_for(d);
}
FakeOnePassword::Flight::~Flight() { f_.in_flight_.fetch_sub(1); }

void FakeOnePassword::SetLatency(std::chrono::nanoseconds d) {
  std::lock_guard lock(mu_);
  latency_ = d;
}

void FakeOnePassword::Hold(OpCall c) {
  std::lock_guard lock(mu_);
  // The number counts calls that have arrived at the gate; holding an operation again keeps the
  // count it has.
  held_.emplace(c, 0);
}

// Tells whether a call has arrived, not whether it still waits: a call that leaves because its
// context ended isn't subtracted. False on timeout, or when the operation isn't held.
bool FakeOnePassword::WaitHeld(OpCall c, std::chrono::milliseconds timeout) {
  std::unique_lock lock(mu_);
  return held_cv_.wait_for(lock, timeout, [&] {
    auto it = held_.find(c);
    return it != held_.end() && it->second > 0;
  });
}

void FakeOnePassword::Release() {
  std::lock_guard lock(mu_);
  // Lets go of every held operation at once, not just one.
  held_.clear();
  held_cv_.notify_all();
}

// Call it without mu_, which it locks itself and gives up while waiting. It comes before Enter, so
// a call whose context ends here appears in neither the log nor the counts. The loop looks the
// operation up afresh each time because Release empties the map, which would leave the iterator
// dangling.
Error FakeOnePassword::Gate(const Context& ctx, OpCall c) {
  std::unique_lock lock(mu_);
  auto it = held_.find(c);
  if (it == held_.end()) return {};
  it->second++;
  held_cv_.notify_all();
  // Woken by Release; the context's end is seen within a few milliseconds.
  while (held_.count(c) != 0) {
    if (Error err = ctx.Err()) return err;
    held_cv_.wait_for(lock, std::chrono::milliseconds(5));
  }
  return {};
}

// Counts and logs the call before looking for a fault, so failed calls show up too. A fault set
// for 0 hits every call of the operation; one set for 3 hits the third call since the object was
// made, not the third after FailOn.
Error FakeOnePassword::Enter(OpCall c, std::string line) {
  int n = ++calls_[c];
  log_.push_back(std::move(line));
  auto range = faults_.equal_range(c);
  for (auto it = range.first; it != range.second; ++it) {
    if (it->second.first == 0 || it->second.first == n) return it->second.second;
  }
  return {};
}

// Must run under the same lock as Enter; otherwise the last log line could belong to another call.
void FakeOnePassword::Leave(bool failed) {
  if (failed && !log_.empty()) log_.back() += " !";
}

// ---- the api ------------------------------------------------------------------------

Result<std::vector<op::sdk::VaultOverview>> FakeOnePassword::ListVaults(const Context& ctx) {
  if (Error err = Gate(ctx, OpCall::ListVaults)) return Unexpected(err);
  Flight flight(*this);
  std::lock_guard lock(mu_);
  Error err = Enter(OpCall::ListVaults, "ListVaults");
  // Checked after Enter, so a call with an ended context is still logged, and marked as failed. An
  // injected fault takes precedence.
  if (!err) err = ctx.Err();
  Leave(static_cast<bool>(err));
  if (err) return Unexpected(err);
  std::vector<op::sdk::VaultOverview> out;
  for (const std::string& id : vault_order_) {
    const Vault& v = vaults_.at(id);
    op::sdk::VaultOverview o = v.overview;
    // Counted afresh from the items, so archiving or deleting needs no stored total kept in step.
    o.active_item_count = static_cast<uint32_t>(
        std::count_if(v.items.begin(), v.items.end(), [](const auto& e) { return !e.second.archived; }));
    out.push_back(std::move(o));
  }
  return out;
}

Result<std::vector<op::sdk::ItemOverview>> FakeOnePassword::ListItems(const Context& ctx, std::string_view vault) {
  if (Error err = Gate(ctx, OpCall::ListItems)) return Unexpected(err);
  Flight flight(*this);
  std::lock_guard lock(mu_);
  Error err = Enter(OpCall::ListItems, "ListItems " + std::string(vault));
  if (!err) err = ctx.Err();
  const Vault* v = FindVault(vault);
  if (!err && !v) err = Errorf("vault %s not found", vault);
  Leave(static_cast<bool>(err));
  if (err) return Unexpected(err);
  const op::sdk::ItemListFilter filter = op::sdk::ActiveItemsOnly();
  std::vector<op::sdk::ItemOverview> out;
  for (const std::string& id : v->order) {
    auto it = v->items.find(id);
    if (it == v->items.end()) continue;
    const op::sdk::Item& i = it->second.item;
    op::sdk::ItemOverview o{
        i.id,         i.title,      i.category,
        i.vault_id,   i.websites,   i.tags,
        i.created_at, i.updated_at, std::string(it->second.archived ? op::sdk::kStateArchived : op::sdk::kStateActive)};
    // Archived items get this far with their state set; the SDK's own filter decides what is
    // listed.
    if (op::sdk::Passes(filter, o)) out.push_back(std::move(o));
  }
  return out;
}

Result<std::vector<op::sdk::Item>> FakeOnePassword::GetItems(const Context& ctx, std::string_view vault,
                                                             const std::vector<std::string>& ids) {
  VN_TRY(op::sdk::ItemsGetAllResponse answer, GetAll(ctx, vault, ids));
  // The SDK layer turns the entries into items.
  return op::CollectItems(std::move(answer));
}

// Only an injected fault, an ended context or an unknown vault fails the whole call. Trouble with
// a single id goes into its entry, so the answer has as many entries as ids, in the same order,
// repeated ids included.
Result<op::sdk::ItemsGetAllResponse> FakeOnePassword::GetAll(const Context& ctx, std::string_view vault,
                                                             const std::vector<std::string>& ids) {
  if (Error err = Gate(ctx, OpCall::GetItems)) return Unexpected(err);
  Flight flight(*this);
  std::lock_guard lock(mu_);
  Error err = Enter(OpCall::GetItems, "GetItems " + std::string(vault) + " " + std::to_string(ids.size()));
  // Recorded even when the call then fails, so the sizes cover attempts too.
  batches_.push_back(ids.size());
  if (!err) err = ctx.Err();
  const Vault* v = FindVault(vault);
  if (!err && !v) err = Errorf("vault %s not found", vault);
  Leave(static_cast<bool>(err));
  if (err) return Unexpected(err);
  // One entry per id, as the SDK answers a batch.
  op::sdk::ItemsGetAllResponse answer;
  for (const std::string& id : ids) {
    op::sdk::ItemResponse r;
    // Looked up first, so an error set for an id hides an item that exists.
    if (auto e = item_errors_.find(id); e != item_errors_.end()) {
      r.error = op::sdk::ItemsGetAllError{e->second, "item " + id + ": " + e->second};
    } else if (auto it = v->items.find(id); it != v->items.end()) {
      r.content = it->second.item;
    } else {
      r.error = op::sdk::ItemsGetAllError{std::string(op::sdk::kErrorItemNotFound), "item not found"};
    }
    answer.individual_responses.push_back(std::move(r));
  }
  return answer;
}

Error FakeOnePassword::DeleteItem(const Context& ctx, std::string_view vault, std::string_view id) {
  if (Error err = Gate(ctx, OpCall::DeleteItem)) return err;
  Flight flight(*this);
  std::lock_guard lock(mu_);
  Error err = Enter(OpCall::DeleteItem, "DeleteItem " + std::string(vault) + "/" + std::string(id));
  if (!err) err = ctx.Err();
  Vault* v = FindVault(vault);
  // An earlier error is kept. Once the return below is passed, the vault is known to exist and v
  // can be used.
  if (!err && (!v || !v->items.count(std::string(id)))) err = Errorf("item %s not found", id);
  Leave(static_cast<bool>(err));
  if (err) return err;
  v->items.erase(std::string(id));
  std::erase(v->order, std::string(id));
  Bump(*v);
  return {};
}

Result<op::sdk::Item> FakeOnePassword::CreateItem(const Context& ctx, const op::sdk::ItemCreateParams& p) {
  if (Error err = Gate(ctx, OpCall::CreateItem)) return Unexpected(err);
  Flight flight(*this);
  std::lock_guard lock(mu_);
  Error err = Enter(OpCall::CreateItem, "CreateItem " + p.vault_id);
  if (!err) err = ctx.Err();
  Vault* v = FindVault(p.vault_id);
  if (!err && !v) err = Errorf("vault %s not found", p.vault_id);
  Leave(static_cast<bool>(err));
  if (err) return Unexpected(err);
  op::sdk::Item i;
  i.id = NewID();
  i.title = p.title;
  i.category = p.category;
  i.vault_id = p.vault_id;
  i.fields = p.fields;
  i.sections = p.sections;
  i.notes = p.notes.value_or("");
  i.tags = p.tags;
  i.websites = p.websites;
  // The first PutItem for this item must carry version 1.
  i.version = 1;
  i.created_at = i.updated_at = Now();
  v->items[i.id] = Stored{i, false};
  v->order.push_back(i.id);
  Bump(*v);
  return i;
}

// Accepts an item only at the version now stored. With version 3 stored, a put carrying 3 is kept
// as 4, and a second put still carrying 3 gets the conflict.
Result<op::sdk::Item> FakeOnePassword::PutItem(const Context& ctx, const op::sdk::Item& item) {
  if (Error err = Gate(ctx, OpCall::PutItem)) return Unexpected(err);
  Flight flight(*this);
  std::lock_guard lock(mu_);
  Error err = Enter(OpCall::PutItem, "PutItem " + item.vault_id + "/" + item.id);
  if (!err) err = ctx.Err();
  Vault* v = FindVault(item.vault_id);
  Stored* s = nullptr;
  if (v) {
    if (auto it = v->items.find(item.id); it != v->items.end()) s = &it->second;
  }
  if (!err && !s) err = Errorf("item %s not found", item.id);
  // No error so far means s was found, so reading through it is sound.
  if (!err && s->item.version != item.version) err = Errorf("item %s: version conflict", item.id);
  Leave(static_cast<bool>(err));
  if (err) return Unexpected(err);
  op::sdk::Item stored = item;
  // Version and times come from the store, whatever the caller sent. The archived flag lies
  // outside the item and stays as it was.
  stored.version = s->item.version + 1;
  stored.created_at = s->item.created_at;
  stored.updated_at = NextUpdate(s->item.updated_at);
  s->item = stored;
  Bump(*v);
  return stored;
}

Error FakeOnePassword::ArchiveItem(const Context& ctx, std::string_view vault, std::string_view id) {
  if (Error err = Gate(ctx, OpCall::ArchiveItem)) return err;
  Flight flight(*this);
  std::lock_guard lock(mu_);
  Error err = Enter(OpCall::ArchiveItem, "ArchiveItem " + std::string(vault) + "/" + std::string(id));
  if (!err) err = ctx.Err();
  Vault* v = FindVault(vault);
  Stored* s = nullptr;
  if (v) {
    if (auto it = v->items.find(std::string(id)); it != v->items.end()) s = &it->second;
  }
  if (!err && !s) err = Errorf("item %s not found", id);
  Leave(static_cast<bool>(err));
  if (err) return err;
  // The item stays in the vault and can still be fetched by id. Its version goes up, so a PutItem
  // based on the earlier one conflicts.
  s->archived = true;
  s->item.version++;
  s->item.updated_at = NextUpdate(s->item.updated_at);
  Bump(*v);
  return {};
}

Error FakeOnePassword::Open(const Context& ctx, const op::sdk::ClientConfiguration& config) {
  const bool desktop = config.desktop.has_value();
  {
    Flight flight(*this);
    std::lock_guard lock(mu_);
    // Kept even if the call then fails, so a test can see what was asked for.
    opened_with_ = config;
    Error err = Enter(OpCall::Open, desktop ? "Open desktop" : "Open service-account");
    Leave(static_cast<bool>(err));
    if (err) return err;
  }
  // A service account skips this loop. For the desktop app the answer is polled each millisecond,
  // with mu_ held only for the read so that SetApproval can get in. The log line is already
  // finished, so a denial adds no mark to it.
  while (desktop) {
    Approval a;
    {
      std::lock_guard lock(mu_);
      a = approval_;
    }
    if (a == Approval::Granted) break;
    if (a == Approval::Denied) return Errorf("the user denied the authorization request");
    VN_CHECK(ctx.Sleep(std::chrono::milliseconds(1)));
  }
  return {};
}

// Holds the account weakly, so a factory kept somewhere doesn't keep it alive. The account must be
// owned by a shared_ptr, or the lock fails and each open reports it gone. Every client handed out
// is this same object, with one shared state, log and set of faults.
op::ClientFactory FakeOnePassword::Factory() {
  std::weak_ptr<FakeOnePassword> weak = weak_from_this();
  return [weak](const Context& ctx, std::string_view auth, std::string_view account,
                std::string_view token) -> Result<std::shared_ptr<op::API>> {
    std::shared_ptr<FakeOnePassword> self = weak.lock();
    if (!self) return Unexpected(Errorf("fake 1Password account is gone"));
    VN_CHECK(self->Open(ctx, op::ClientOptions(auth, account, token)));
    return std::shared_ptr<op::API>(self);
  };
}

op::sdk::ClientConfiguration FakeOnePassword::OpenedWith() const {
  std::lock_guard lock(mu_);
  return opened_with_;
}

// ---- set-up ---------------------------------------------------------------------------

void FakeOnePassword::AddVault(std::string id, std::string title) {
  std::lock_guard lock(mu_);
  Vault v;
  v.overview.id = id;
  v.overview.title = std::move(title);
  v.overview.vault_type = "userCreated";
  v.overview.content_version = 1;
  v.overview.created_at = v.overview.updated_at = Now();
  vault_order_.push_back(id);
  vaults_.emplace(std::move(id), std::move(v));
}

// Adds or replaces an item without a version check, keeping the version the caller gave. The vault
// must exist, since at() throws otherwise. A replaced item keeps its place in the order and its
// archived flag.
op::sdk::Item FakeOnePassword::Put(op::sdk::Item item) {
  std::lock_guard lock(mu_);
  Vault& v = vaults_.at(item.vault_id);
  if (item.id.empty()) item.id = NewID();
  // Filled before the creation time, which falls back on it.
  if (item.updated_at.IsZero()) item.updated_at = Now();
  if (item.created_at.IsZero()) item.created_at = item.updated_at;
  auto it = v.items.find(item.id);
  if (it == v.items.end()) {
    v.order.push_back(item.id);
    v.items.emplace(item.id, Stored{item, false});
  } else {
    // A change made behind the connector's back moves the item's update time forward.
    if (item.updated_at.unix_nanos <= it->second.item.updated_at.unix_nanos) {
      item.updated_at = NextUpdate(it->second.item.updated_at);
    }
    it->second.item = item;
  }
  Bump(v);
  return item;
}

// Vault and item must both exist.
void FakeOnePassword::SetArchived(std::string_view vault, std::string_view id) {
  std::lock_guard lock(mu_);
  Vault& v = *FindVault(vault);
  Stored& s = v.items.at(std::string(id));
  s.archived = true;
  s.item.updated_at = NextUpdate(s.item.updated_at);
  Bump(v);
}

// The vault must exist. An unknown item removes nothing, yet the vault's version still moves on.
void FakeOnePassword::Remove(std::string_view vault, std::string_view id) {
  std::lock_guard lock(mu_);
  Vault& v = *FindVault(vault);
  v.items.erase(std::string(id));
  std::erase(v.order, std::string(id));
  Bump(v);
}

void FakeOnePassword::SetItemError(std::string_view id, std::string type) {
  std::lock_guard lock(mu_);
  // Read only by GetAll, and not cleared by ClearFaults.
  item_errors_[std::string(id)] = std::move(type);
}

void FakeOnePassword::SetApproval(Approval a) {
  std::lock_guard lock(mu_);
  approval_ = a;
}

void FakeOnePassword::FailOn(OpCall c, int n, Error err) {
  std::lock_guard lock(mu_);
  // Numbers count from the object's first call of that operation, so with two calls already made,
  // 3 means the next one.
  faults_.emplace(c, std::make_pair(n, std::move(err)));
}

void FakeOnePassword::ClearFaults() {
  std::lock_guard lock(mu_);
  faults_.clear();
}

Error FakeOnePassword::RateLimitError(std::string text) { return op::SDKError(op::ErrSDKRateLimit, std::move(text)); }
Error FakeOnePassword::DesktopSessionError(std::string text) {
  return op::SDKError(op::ErrSDKDesktopSessionExpired, std::move(text));
}

// ---- inspection ---------------------------------------------------------------------

std::vector<std::string> FakeOnePassword::Log() const {
  std::lock_guard lock(mu_);
  return log_;
}

// The call counts stay, so faults set by number are not shifted.
void FakeOnePassword::ClearLog() {
  std::lock_guard lock(mu_);
  log_.clear();
  batches_.clear();
}

int FakeOnePassword::Calls(OpCall c) const {
  std::lock_guard lock(mu_);
  auto it = calls_.find(c);
  return it == calls_.end() ? 0 : it->second;
}

std::vector<size_t> FakeOnePassword::Batches() const {
  std::lock_guard lock(mu_);
  return batches_;
}

// Returns a copy, archived items included, and nothing for an unknown vault or item.
std::optional<op::sdk::Item> FakeOnePassword::Get(std::string_view vault, std::string_view id) const {
  std::lock_guard lock(mu_);
  const Vault* v = FindVault(vault);
  if (!v) return std::nullopt;
  auto it = v->items.find(std::string(id));
  if (it == v->items.end()) return std::nullopt;
  return it->second.item;
}

// False also when the vault or the item is unknown.
bool FakeOnePassword::Archived(std::string_view vault, std::string_view id) const {
  std::lock_guard lock(mu_);
  const Vault* v = FindVault(vault);
  if (!v) return false;
  auto it = v->items.find(std::string(id));
  return it != v->items.end() && it->second.archived;
}

uint32_t FakeOnePassword::ContentVersion(std::string_view vault) const {
  std::lock_guard lock(mu_);
  const Vault* v = FindVault(vault);
  // A vault starts at version 1, which sets it apart from the 0 for an unknown one.
  return v ? v->overview.content_version : 0;
}

}  // namespace vn::pw::testing
