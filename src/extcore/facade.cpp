/*
 * Carries out account creation, joining, bookmark syncing and device listing by driving the
 * client, tree and adapter packages. A bookmark sync reads the remote tree, maps the browser's
 * nodes onto it, checks for mass deletions, lets the collection merge and commit, and plans the
 * browser's changes from the merged tree. Replacement leaves that path after the mapping and goes
 * through ReplaceStep. The state and mapping returned by one step are the input of the next, so a
 * caller must store them together.
 */
#include "extcore/facade.h"

#include <algorithm>
#include <tuple>

#include "adapter/adapter.h"
#include "base/crypto/secret.h"
#include "base/scope_timer.h"
#include "extcore/secret.h"

namespace vn::extcore {

std::vector<std::string> NewCollections() { return {std::string(kCollectionBookmarks), std::string(kCollectionMeta)}; }

// Devices compares a member's collections with this list as a whole, so the order matters as well
// as the content.
std::vector<std::string> FullCollections() {
  return {std::string(kCollectionBookmarks), std::string(kCollectionMeta), std::string(kCollectionVault)};
}

client::Client Config::MakeClient() const {
  client::Client c;
  c.BaseURL = BaseURL;
  c.Host = Host;
  return c;
}

Result<client::Device> CreateAccount(const Config& cfg, const Context& ctx, std::string_view text) {
  auto secret = ParseSecret(text);
  if (!secret) return Unexpected(secret.error());
  // Placed after the error check because it needs a parsed secret; from here on the bytes are
  // wiped on return, whether or not the client call succeeds.
  crypto::WipeOnExit wipe{secret->bytes};
  auto collections = NewCollections();
  return cfg.MakeClient().CreateAccount(ctx, collections, cfg.PoWBits, *secret);
}

Result<client::Device> Join(const Config& cfg, const Context& ctx, std::string_view text) {
  auto secret = ParseSecret(text);
  if (!secret) return Unexpected(secret.error());
  crypto::WipeOnExit wipe{secret->bytes};
  auto collections = NewCollections();
  return cfg.MakeClient().Join(ctx, collections, *secret);
}

int64_t CountBookmarks(const tree::Tree& t) {
  int64_t n = 0;
  // The comparison adds 1 for a bookmark and 0 for any other kind.
  t.EachNodeUnordered([&](const tree::Node& node) { n += node.Kind == tree::Kind::Bookmark; });
  return n;
}

int64_t DeletedBookmarks(const tree::Tree& base, const tree::Tree& local, const tree::Tree& remote) {
  return tree::LostBookmarks(base, local, remote);
}

// Multiplying instead of dividing keeps the tenth exact: of 20 bookmarks, 2 deletions pass (20 >
// 20 is false) and 3 ask. Below 20 in total only the limit of 50 counts, so deleting all of 19
// passes.
bool UploadGuard(int64_t count, int64_t total) { return count > 50 || (total >= 20 && count * 10 > total); }

namespace {

SyncOutput Confirm(std::string_view status, int64_t deletes, int64_t bookmarks) {
  SyncOutput out;
  out.Status = std::string(status);
  out.Deletes = deletes;
  out.Bookmarks = bookmarks;
  return out;
}

// The first step after joining with replacement: the account's bookmarks replace the
// browser's; nothing of the browser's is uploaded.
Result<SyncOutput> ReplaceStep(const Context& ctx, client::TreeCollection& coll, const tree::Tree& remote,
                               const adapter::Mapping& mapping, const adapter::Browser& nodes, bool confirm_deletes) {
  // Pairs whose sync ID the account no longer has are dropped, so Plan sees those browser nodes as
  // unmapped.
  adapter::Mapping kept;
  for (const auto& [browser, sync] : mapping)
    if (remote.Find(sync)) kept.emplace(browser, sync);
  // The remote tree itself is handed in as the local side, which is how the browser's own nodes
  // stay out of the upload.
  VN_TRY(auto synced, coll.Sync(ctx, remote.Clone()));
  adapter::PlanResult plan = adapter::Plan(nodes, kept, synced.Merged);
  int64_t count = CountBookmarks(synced.Merged);
  // A single removal is enough to ask here, whereas the normal path relies on plan.Guard.
  if (plan.Removed >= 1 && !confirm_deletes) return Confirm(kConfirmReplace, plan.Removed, count);
  SyncOutput out;
  out.Status = std::string(kStatusOK);
  out.Plan = std::move(plan);
  out.State = coll.State();
  out.Mapping = std::move(kept);
  out.Conflicts = std::move(synced.Conflicts);
  out.Bookmarks = count;
  return out;
}

}  // namespace

Result<SyncOutput> Sync(const Config& cfg, const Context& ctx, const client::Device* device,
                        const std::optional<TreeState>& last, const adapter::Mapping& mapping,
                        const std::vector<adapter::BrowserNode>& nodes, bool confirm_deletes, bool replace,
                        SyncSteps* steps) {
  // The timer exists only when steps were asked for. The reset ends it before the other overload
  // starts its own timer on the same field.
  std::optional<ScopeTimer> indexing;
  if (steps) indexing.emplace(&steps->mapping);
  const adapter::Browser index = adapter::Index(nodes);
  indexing.reset();
  return Sync(cfg, ctx, device, last, mapping, index, confirm_deletes, replace, steps);
}

Result<SyncOutput> Sync(const Config& cfg, const Context& ctx, const client::Device* device,
                        const std::optional<TreeState>& last, const adapter::Mapping& mapping,
                        const adapter::Browser& index, bool confirm_deletes, bool replace, SyncSteps* steps) {
  if (device == nullptr) return Unexpected(ErrNoDevice);
  // Gives the address of one duration in steps, or null when the caller wants no timings.
  auto part = [steps](std::chrono::nanoseconds SyncSteps::*p) { return steps ? &(steps->*p) : nullptr; };
  client::TreeCollection coll = device->Collection(cfg.MakeClient(), kCollectionBookmarks);
  const tree::Tree empty = tree::New();
  // A reference to one of two trees, without a copy. Before the first sync the base is empty, so
  // its bookmark count is 0.
  const tree::Tree& base = last ? last->Base : empty;
  // The earlier state must be in place before the collection is read or synced below.
  if (last) coll.Restore(*last);
  ScopeTimer reading(part(&SyncSteps::remote));
  VN_TRY(tree::Tree remote, coll.Remote(ctx));
  reading.Stop();
  ScopeTimer mapping_time(part(&SyncSteps::mapping));
  // The mapping is rarely changed by a sync: then no copy of it is made.
  adapter::ToTreeResult local = adapter::ToTree(index, mapping, remote, /*leave_same_mapping=*/true);
  // When the mapping is unchanged local.Mapping is left empty, so the caller's must be used.
  // Otherwise this refers into local, which is why local.Mapping is moved out only after Plan has
  // run.
  const adapter::Mapping& local_mapping = local.same_mapping ? mapping : local.Mapping;
  mapping_time.Stop();
  if (replace) return ReplaceStep(ctx, coll, remote, local_mapping, index, confirm_deletes);

  int64_t deleted = DeletedBookmarks(base, local.Tree, remote);
  // Must stay ahead of coll.Sync, which commits; returning here leaves the server as it was.
  if (!confirm_deletes && UploadGuard(deleted, CountBookmarks(base))) return Confirm(kConfirmUpload, deleted, 0);

  ScopeTimer merging(part(&SyncSteps::merge));
  VN_TRY(auto synced, coll.Sync(ctx, local.Tree));
  // The collection's documents and the local tree are done with (the latter is kept only when
  // the mapping alone made it): with a large first sync each is the whole collection.
  TreeState state = coll.TakeState();
  if (!local.FromMapping) local.Tree = tree::New();
  merging.Stop();
  ScopeTimer planning(part(&SyncSteps::plan));
  // The merge took the browser's own tree as it was: nothing to do in the browser.
  adapter::PlanResult plan = local.Exact && tree::SameNodes(synced.Merged, local.Tree)
                                 ? adapter::PlanResult{}
                                 : adapter::Plan(index, local_mapping, synced.Merged);
  planning.Stop();
  int64_t count = CountBookmarks(synced.Merged);
  // The merge has already been committed at this point, and only the browser's part is held back.
  // The answer carries no state or mapping, so the caller goes on from its previous ones.
  if (plan.Guard && !confirm_deletes) return Confirm(kConfirmApply, plan.Removed, count);
  SyncOutput out;
  out.Status = std::string(kStatusOK);
  out.Plan = std::move(plan);
  out.State = std::move(state);
  // Empty when same_mapping is set; the caller then keeps the mapping it passed in.
  out.Mapping = std::move(local.Mapping);
  out.same_mapping = local.same_mapping;
  out.Conflicts = std::move(synced.Conflicts);
  out.Bookmarks = count;
  if (local.FromMapping) {
    out.Local = std::move(local.Tree);
    out.Copied = std::move(local.Copied);
  }
  return out;
}

Result<bool> Unchanged(const Config& cfg, const Context& ctx, const client::Device& device, const TreeState& last) {
  client::TreeCollection coll = device.Collection(cfg.MakeClient(), kCollectionBookmarks);
  coll.Restore(last);
  return coll.Unchanged(ctx);
}

Result<DevicesOutput> Devices(const Config& cfg, const Context& ctx, const client::Device& device,
                              std::string_view name, const std::optional<TreeState>& meta) {
  client::Client c = device.ClientFor(cfg.MakeClient());
  client::TreeCollection coll = device.Collection(cfg.MakeClient(), kCollectionMeta);
  tree::Tree t = tree::New();
  // The stored base is cloned because it is const and the name is edited in the copy.
  if (meta) {
    coll.Restore(*meta);
    t = meta->Base.Clone();
  }
  const std::string self = device.ID();
  if (auto node = t.Get(self)) {
    // An unchanged name leaves the tree untouched, and an empty one keeps the title already
    // published.
    if (!name.empty() && name != node->Title) t.Update(self, name, node->URL);
  } else {
    // The device's ID serves as the node's ID, which is how the loop below finds the name again.
    // With an empty name the node is still added, and the device is listed as unnamed.
    tree::Node n;
    n.ID = self;
    n.Kind = tree::Kind::Bookmark;
    n.Title = std::string(name);
    n.URL = std::string(kDeviceURL);
    (void)t.Add("other", INT64_MAX, n);  // a refusal leaves the name unpublished
  }
  VN_TRY(auto synced, coll.Sync(ctx, t));
  VN_TRY(client::DeviceList seen, c.DevicesSeen(ctx));
  const std::vector<std::string> full = FullCollections();
  DevicesOutput out;
  // The server's member list decides who appears: a name node without a member is ignored, and a
  // member without a node gets the placeholder name.
  for (const auto& [id, collections] : seen.Devices) {
    DeviceInfo d;
    d.ID = id;
    auto node = synced.Merged.Get(id);
    d.Name = node && !node->Title.empty() ? node->Title : std::string(kUnnamedDevice);
    d.Collections = collections;
    d.This = id == self;
    d.Full = collections == full;
    // A device the server reported no time for keeps the default LastSeen.
    if (auto it = seen.Seen.find(id); it != seen.Seen.end()) d.LastSeen = it->second;
    out.Devices.push_back(std::move(d));
  }
  // The ID breaks ties, so devices with equal names keep a stable order between calls.
  std::sort(out.Devices.begin(), out.Devices.end(),
            [](const DeviceInfo& a, const DeviceInfo& b) { return std::tie(a.Name, a.ID) < std::tie(b.Name, b.ID); });
  out.State = coll.State();
  return out;
}

}  // namespace vn::extcore
