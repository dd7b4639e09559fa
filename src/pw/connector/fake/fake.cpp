/*
 * Keeps a connector's items in memory, in named boxes that each have a live, a trash and an
 * archive map. The connector calls Status, Containers, List, Create, Update, Trash and Archive
 * first pass Enter, which counts them and can refuse them; the writes among them end in After,
 * which can report a failure once the change is made. Put, Edit and the reading helpers skip both,
 * so a scene can be set up or inspected while failures are switched on. One mutex guards the state
 * and is held while hooks run, so a hook must not call back into the same connector.
 */
#include "pw/connector/fake/fake.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdio>
#include <cstdlib>

namespace vn::pw::fake {

namespace {

// A fixed start makes the times the same in each run; the first Tick of a new clock gives one
// second past it.
constexpr int64_t kEpoch = 1767225600;  // 2026-01-01T00:00:00Z

// Item ids in the order a person reads them: shorter first, then byte by byte, so "x-9" comes
// before "x-10".
bool LessID(std::string_view a, std::string_view b) {
  // Length decides first, which gives number order only among ids with the same prefix: "b" comes
  // before "aa".
  if (a.size() != b.size()) return a.size() < b.size();
  return a < b;
}

// The whole text has to be a number: "7" gives 7, while "7a", an empty text and an overflowing
// number give 0. Store then counts on from 0.
int64_t VersionNumber(std::string_view v) {
  int64_t n = 0;
  auto [end, ec] = std::from_chars(v.data(), v.data() + v.size(), n);
  if (ec != std::errc() || end != v.data() + v.size()) return 0;
  return n;
}

}  // namespace

// ---- Clock

Clock::Clock() : t_(Time::FromUnix(kEpoch)) {}

// Moves on before it answers, so no two calls on one clock return the same time and each stored
// change is later than the one before.
Time Clock::Tick() {
  std::lock_guard lock(mu_);
  t_ = Time::FromUnix(t_.Unix() + 1);
  return t_;
}

Time Clock::Now() const {
  std::lock_guard lock(mu_);
  return t_;
}

std::shared_ptr<Clock> NewClock() { return std::make_shared<Clock>(); }

// Made once, at first use. Connectors that share it can have their changes ordered against each
// other.
std::shared_ptr<Clock> SharedClock() {
  static const std::shared_ptr<Clock> shared = NewClock();
  return shared;
}

// ---- Connector

Connector::Connector(std::string id, std::shared_ptr<Clock> clock)
    : id_(std::move(id)), clock_(clock ? std::move(clock) : NewClock()) {}

std::string Connector::ID() const { return id_; }
std::string Connector::Kind() const { return kind_; }

model::Meta Connector::Meta() const {
  std::lock_guard lock(mu_);
  return meta_;
}

model::Removal Connector::Removals(std::string_view container) const {
  std::lock_guard lock(mu_);
  return RemovalsLocked(container);
}

// For callers that already hold mu_, such as Remove. A container's own entry replaces the general
// setting and isn't added to it, so an entry of 0 forbids every removal there.
model::Removal Connector::RemovalsLocked(std::string_view container) const {
  if (auto it = per_box_.find(container); it != per_box_.end()) return it->second;
  return removals_;
}

// The order of the tests matters. Counting comes first, so refused calls show up in Calls too; a
// locked connector answers before the limit, so those calls use none of it; the hook sees only
// calls that passed both.
Error Connector::Enter(std::string_view op, std::string_view container, std::string_view id) {
  if (auto it = calls_.find(op); it != calls_.end())
    it->second++;
  else
    calls_.emplace(std::string(op), 1);
  if (locked_) return model::ErrLocked;
  // With a limit of 2 and used_ at 0, two calls pass and the third gets ErrRateLimited, as do
  // those after it. At 0 or below there is no limit, and used_ stands still.
  if (limit_ > 0 && ++used_ > limit_) return model::ErrRateLimited;
  if (fail_) return fail_(op, container, id);
  return Error();
}

// Points at the stored box itself, so changes made through it last. An unknown name is an ordinary
// ErrNotFound here, unlike in MustBox.
Result<Connector::Box*> Connector::Lookup(std::string_view container) {
  auto it = boxes_.find(container);
  if (it == boxes_.end()) return Unexpected(Errorf("fake %s: container %q: %w", id_, container, model::ErrNotFound));
  return &it->second;
}

Connector::Box& Connector::MustBox(std::string_view container) {
  return const_cast<Box&>(static_cast<const Connector*>(this)->MustBox(container));
}

// Put, Edit and the reading helpers have no error to return, so a wrong name stops the program
// with a message.
const Connector::Box& Connector::MustBox(std::string_view container) const {
  auto it = boxes_.find(container);
  if (it == boxes_.end()) {
    std::fprintf(stderr, "fake: no container %.*s\n", static_cast<int>(container.size()), container.data());
    std::abort();
  }
  return it->second;
}

// Every write goes through here with mu_ held. The reference, time and version in the given item
// are ignored and set anew.
model::Item Connector::Store(Box& box, std::string id, const model::Item& item) {
  // seq_ runs across all boxes, so a new id isn't repeated in another container. With id_ "a" and
  // seq_ at 4, the new item becomes "a-5".
  if (id.empty()) id = id_ + "-" + std::to_string(++seq_);
  model::Item copy = item;
  copy.ref = model::ItemRef{id_, box.name, id};
  copy.modified = clock_->Tick();
  int64_t version = 0;
  // A live item at version "3" becomes "4"; an id that isn't live starts at "1".
  if (auto it = box.live.find(id); it != box.live.end()) version = VersionNumber(it->second.version);
  copy.version = std::to_string(version + 1);
  box.live.insert_or_assign(id, copy);
  return copy;
}

// Runs when the change is already stored and undoes nothing, so an error from the hook looks like
// a write that succeeded but whose answer was lost.
Error Connector::After(std::string_view op, std::string_view container, std::string_view id) {
  if (fail_after_) return fail_after_(op, container, id);
  return Error();
}

std::vector<model::Item> Connector::Sorted(const Items_& items) {
  std::vector<model::Item> out;
  out.reserve(items.size());
  for (const auto& [id, item] : items) out.push_back(item);
  std::sort(out.begin(), out.end(),
            [](const model::Item& a, const model::Item& b) { return LessID(a.ref.id, b.ref.id); });
  return out;
}

Error Connector::Status(const Context&) {
  std::lock_guard lock(mu_);
  return Enter(kOpStatus, "", "");
}

Result<std::vector<model::Container>> Connector::Containers(const Context&) {
  std::lock_guard lock(mu_);
  VN_CHECK(Enter(kOpContainers, "", ""));
  std::vector<model::Container> out;
  out.reserve(order_.size());
  // Listed in the order they were added, which order_ keeps apart from the map.
  for (const auto& name : order_) out.push_back(model::Container{name, name, "vault"});
  return out;
}

Result<std::vector<model::Item>> Connector::List(const Context&, std::string_view container) {
  std::lock_guard lock(mu_);
  VN_CHECK(Enter(kOpList, container, ""));
  VN_TRY(Box * box, Lookup(container));
  return Sorted(box->live);
}

Result<model::Item> Connector::Create(const Context&, std::string_view container, const model::Item& item) {
  std::lock_guard lock(mu_);
  VN_CHECK(Enter(kOpCreate, container, ""));
  VN_TRY(Box * box, Lookup(container));
  model::Item stored = Store(*box, "", item);
  VN_CHECK(After(kOpCreate, container, stored.ref.id));
  return stored;
}

Result<model::Item> Connector::Update(const Context&, const model::Item& item) {
  std::lock_guard lock(mu_);
  const std::string& container = item.ref.container;
  const std::string& id = item.ref.id;
  VN_CHECK(Enter(kOpUpdate, container, id));
  VN_TRY(Box * box, Lookup(container));
  auto it = box->live.find(id);
  if (it == box->live.end()) return Unexpected(Errorf("fake %s: item %q: %w", id_, id, model::ErrNotFound));
  // Judged by the stored item, so a caller can't get past the refusal by clearing the flags in its
  // own copy.
  if (it->second.has_passkey || it->second.unsupported || read_only_.contains(id))
    return Unexpected(Errorf("fake %s: item %q: %w", id_, id, model::ErrReadOnly));
  model::Item in = item;
  in.has_attachments = it->second.has_attachments;  // not the caller's to change
  model::Item stored = Store(*box, id, in);
  VN_CHECK(After(kOpUpdate, container, id));
  return stored;
}

// Trash and Archive differ only in their arguments: `op` names the call for the count and the
// hooks, and `bit` is both the permission needed and the choice of target map.
Error Connector::Remove(std::string_view op, model::Removal bit, const model::ItemRef& ref) {
  std::lock_guard lock(mu_);
  VN_CHECK(Enter(op, ref.container, ref.id));
  // Tested before the lookup, so a removal that isn't offered gives ErrReadOnly even when the
  // container doesn't exist.
  if ((RemovalsLocked(ref.container) & bit) == 0) return Errorf("fake %s: no %s: %w", id_, op, model::ErrReadOnly);
  VN_TRY(Box * box, Lookup(ref.container));
  auto it = box->live.find(ref.id);
  if (it == box->live.end()) return Errorf("fake %s: item %q: %w", id_, ref.id, model::ErrNotFound);
  // Only ids set through SetReadOnly are refused; an item with a passkey can't be updated but can
  // be removed.
  if (read_only_.contains(ref.id)) return Errorf("fake %s: item %q: %w", id_, ref.id, model::ErrReadOnly);
  auto& to = bit == model::kRemovalArchive ? box->archive : box->trash;
  // The item moves with its version and time unchanged. It must be inserted before the erase,
  // which ends the life of what `it` points to.
  to.insert_or_assign(it->first, std::move(it->second));
  box->live.erase(it);
  return After(op, ref.container, ref.id);
}

Error Connector::Trash(const Context&, const model::ItemRef& ref) {
  return Remove(kOpTrash, model::kRemovalTrash, ref);
}

Error Connector::Archive(const Context&, const model::ItemRef& ref) {
  return Remove(kOpArchive, model::kRemovalArchive, ref);
}

// Adding a name again changes nothing: its items and its place in the order stay.
void Connector::AddContainer(std::string_view name) {
  std::lock_guard lock(mu_);
  if (boxes_.contains(name)) return;
  boxes_.emplace(std::string(name), Box{std::string(name), {}, {}, {}});
  order_.emplace_back(name);
}

void Connector::SetRemovals(model::Removal r) {
  std::lock_guard lock(mu_);
  removals_ = r;
}

void Connector::SetContainerRemovals(std::string_view container, model::Removal r) {
  std::lock_guard lock(mu_);
  per_box_.insert_or_assign(std::string(container), r);
}

// An id that is live in this container is overwritten; any other id is dropped and a new one
// given, so use the returned item's reference.
model::Item Connector::Put(std::string_view container, const model::Item& item) {
  std::lock_guard lock(mu_);
  Box& box = MustBox(container);
  std::string id = box.live.contains(item.ref.id) ? item.ref.id : "";
  return Store(box, std::move(id), item);
}

bool Connector::Edit(std::string_view container, std::string_view id, const std::function<void(model::Item&)>& change) {
  std::lock_guard lock(mu_);
  Box& box = MustBox(container);
  auto it = box.live.find(id);
  if (it == box.live.end()) return false;
  // Changed as a copy so that Store still finds the old version to count from. A changed id or
  // version in the copy has no effect.
  model::Item copy = it->second;
  change(copy);
  Store(box, it->first, copy);
  return true;
}

std::vector<model::Item> Connector::Items(std::string_view container) const {
  std::lock_guard lock(mu_);
  return Sorted(MustBox(container).live);
}

std::vector<model::Item> Connector::Trashed(std::string_view container) const {
  std::lock_guard lock(mu_);
  return Sorted(MustBox(container).trash);
}

std::vector<model::Item> Connector::Archived(std::string_view container) const {
  std::lock_guard lock(mu_);
  return Sorted(MustBox(container).archive);
}

void Connector::SetFail(Hook hook) {
  std::lock_guard lock(mu_);
  fail_ = std::move(hook);
}

void Connector::SetFailAfter(Hook hook) {
  std::lock_guard lock(mu_);
  fail_after_ = std::move(hook);
}

void Connector::SetLocked(bool locked) {
  std::lock_guard lock(mu_);
  locked_ = locked;
}

// used_ isn't set back: after 3 counted calls, a new limit of 3 refuses the next one.
void Connector::SetLimit(int64_t limit) {
  std::lock_guard lock(mu_);
  limit_ = limit;
}

// Goes by id alone, in whichever container it is. Update, Trash and Archive obey it, while Put and
// Edit don't.
void Connector::SetReadOnly(std::string_view id, bool on) {
  std::lock_guard lock(mu_);
  if (on)
    read_only_.emplace(id);
  else if (auto it = read_only_.find(id); it != read_only_.end())
    read_only_.erase(it);
}

int64_t Connector::Calls(std::string_view op) const {
  std::lock_guard lock(mu_);
  auto it = calls_.find(op);
  return it == calls_.end() ? 0 : it->second;
}

// ---- construction

std::shared_ptr<Connector> New(std::string id, std::shared_ptr<Clock> clock,
                               const std::vector<std::string>& containers) {
  // A null clock gives the connector one of its own, starting at kEpoch.
  auto c = std::make_shared<Connector>(std::move(id), std::move(clock));
  for (const auto& name : containers) c->AddContainer(name);
  return c;
}

std::shared_ptr<Connector> Demo(std::string id) {
  // Names reserved for documentation, so no seed item points at anyone's real site.
  static constexpr std::array<std::string_view, 4> kDomains = {"example.com", "example.net", "example.org",
                                                               "shop.example"};
  // The id's last character decides which sites are left out, so connectors differ but each is the
  // same every time. An id ending in "a" (97) skips index 2, as 99 divides by 3; one ending in "c"
  // (99) skips 0 and 3.
  const unsigned char last = id.empty() ? 0 : static_cast<unsigned char>(id.back());
  auto c = New(id, SharedClock(), {"personal", "family"});
  for (size_t i = 0; i < kDomains.size(); i++) {
    if ((i + last) % 3 == 0) continue;
    model::Item login;
    login.type = std::string(model::kTypeLogin);
    login.title = "Demo " + std::string(kDomains[i]);
    login.username = "demo@" + std::string(kDomains[i]);
    // The id and index are part of the password, so two demo connectors with different ids hold
    // different passwords for the same site.
    login.password = "Pw-" + id + "-" + std::to_string(i) + "-made-up";
    login.urls = {"https://" + std::string(kDomains[i])};
    c->Put("family", login);
  }
  model::Item note;
  note.type = std::string(model::kTypeNote);
  note.title = "Demo note";
  note.notes = "made-up note";
  c->Put("family", note);
  model::Item passkey;
  passkey.type = std::string(model::kTypeLogin);
  passkey.title = "Demo passkey";
  passkey.username = "pk";
  // This makes Update refuse the item with ErrReadOnly, so the demo also shows an entry that can't
  // be edited.
  passkey.has_passkey = true;
  passkey.urls = {"https://passkey.example"};
  c->Put("personal", passkey);
  return c;
}

// Each call builds a new connector with fresh items from the id alone; the secrets store isn't
// used.
Result<std::shared_ptr<model::Connector>> Factory(const model::ConnectorConfig& cfg, std::shared_ptr<model::Secrets>) {
  return std::shared_ptr<model::Connector>(Demo(cfg.id));
}

}  // namespace vn::pw::fake
