// The "sync" and "devices" methods of vantrel-core: one sync cycle between Safari's bookmarks
// file and the account's bookmarks collection, and the device list.
#include <algorithm>

#include "cmd/vn-mac/classify.h"
#include "cmd/vn-mac/core.h"
#include "cmd/vn-mac/sync.h"
#include "safaribm/safaribm.h"

namespace vn::mac {

namespace {

struct SyncParams {
  bool ConfirmDeletes = false;
  static constexpr auto kJsonFields = std::make_tuple(json::Field("confirmDeletes", &SyncParams::ConfirmDeletes));
};

struct DevicesResult {
  std::vector<DeviceRow> Devices;
  // No rows is an empty list, not null.
  static constexpr auto kJsonFields =
      std::make_tuple(json::Field("devices", &DevicesResult::Devices, json::kEmptyNotNull));
};

constexpr int kSyncAttempts = 4;

// A deep copy of a stored collection state through its JSON form; none for an empty one.
Result<std::optional<extcore::TreeState>> CloneState(const json::Raw& stored) {
  if (stored.empty() || stored.text == "null") return std::optional<extcore::TreeState>();
  VN_TRY(extcore::TreeState st, json::Decode<extcore::TreeState>(stored.text));
  return std::optional<extcore::TreeState>(std::move(st));
}

Result<json::Raw> EncodeState(const extcore::TreeState& st) {
  VN_TRY(std::string text, json::Encode(st));
  return json::Raw{std::move(text)};
}

}  // namespace

int64_t Core::Limit(const safaribm::File& file) const { return file.ICloudState() == "ok" ? batch_ops_ : 0; }

SaveTo Core::SafariSave() {
  return SaveTo{store_.BackupDir(), [this](std::string_view bytes) { return store_.SealBackup(bytes); },
                [this](const Error& e) { log_.Printf("backups: %v", e); }};
}

Result<std::string> Core::SyncRPC(const Context& ctx, std::string_view params) {
  SyncParams p;
  VN_CHECK(DecodeParams(params, p));
  VN_TRY(SyncResult r, RunSync(ctx, p.ConfirmDeletes));
  return json::Encode(r);
}

Result<SyncResult> Core::RunSync(const Context& ctx, bool confirm_deletes) {
  VN_CHECK(Ready());
  if (store_.Current().SafariOff) {
    State next = store_.Copy();
    FinishTurnOn(ctx, next);
    VN_CHECK(store_.Save(next));
    SyncResult r;
    return r;
  }
  Result<std::pair<SyncResult, State>> once;
  for (int attempt = 1; attempt <= kSyncAttempts; attempt++) {
    once = SyncOnce(ctx, confirm_deletes);
    if (once || !Is(once.error(), safaribm::ErrChanged) || attempt == kSyncAttempts) break;
    log_.Printf("sync: Safari wrote Bookmarks.plist meanwhile; retrying");
  }
  if (!once) return Unexpected(once.error());
  auto& [result, next] = *once;
  next.LastSync = Time{clock_.Now().unix_nanos, 0};  // in UTC
  VN_TRY(std::string encoded, json::Encode(result));
  next.LastResult = json::Raw{std::move(encoded)};
  FinishTurnOn(ctx, next);
  VN_CHECK(store_.Save(next));
  return result;
}

Result<std::pair<SyncResult, State>> Core::SyncOnce(const Context& ctx, bool confirm_deletes) {
  VN_TRY(safaribm::File file, safaribm::File::Load(fs_, PlistPath()));
  if (file.ICloudState() == "busy") return Unexpected(ErrICloudBusy());
  file.SetSeparators(FromStateSeparators(store_.Current().Secret.Separators));

  if (!store_.Current().Secret.Pending.empty()) {
    VN_TRY(ResumeOut resumed, Resume(file, store_.Current(), Limit(file), SafariSave()));
    if (!resumed.done) return std::pair{*resumed.result, std::move(resumed.state)};
    VN_CHECK(store_.Save(resumed.state));
  }
  const State& st = store_.Current();
  const bool unsent = file.ICloudState() == "ok" && file.PendingChanges() > 0;
  std::vector<adapter::BrowserNode> nodes = file.Nodes();
  VN_TRY(std::optional<extcore::TreeState> last, CloneState(st.Secret.Bookmarks));
  adapter::Mapping mapping = st.Secret.Mapping;
  if (last) {
    // Nodes new since the last sync are as new as now, so only a deletion made after this
    // moment can hide them.
    int64_t now_ms = clock_.Now().UnixMilli();
    for (auto& n : nodes)
      if (n.Role.empty() && !mapping.contains(n.ID)) n.DateAdded = now_ms;
  }
  const bool replace = st.Secret.PendingReplace;
  VN_TRY(extcore::SyncOutput out,
         extcore::Sync(cfg_, ctx, device_ ? &*device_ : nullptr, last, mapping, nodes, confirm_deletes, replace));

  SyncResult r;
  r.Replace = replace;
  if (out.Status != extcore::kStatusOK) {
    r.Status = "confirm";
    r.Deletes = out.Deletes;
    r.Bookmarks = out.Bookmarks;
    return std::pair{r, store_.Copy()};
  }
  r.Bookmarks = out.Bookmarks;
  if (unsent && !out.Plan.Ops.empty()) {
    r.Waiting = true;
    return std::pair{r, store_.Copy()};
  }
  adapter::Mapping next_mapping = std::move(out.Mapping);
  if (!replace) {
    std::optional<tree::Tree> base;
    if (last) base = last->Base.Clone();
    r.ChangedCloud = LocalChanges(nodes, next_mapping, base ? &*base : nullptr);
  }
  r.Conflicts = static_cast<int64_t>(out.Conflicts.size());

  Error werr;
  WriteCounts w = WritePlan(file, out.Plan.Ops, next_mapping, Limit(file), SafariSave(), &werr);
  if (werr) return Unexpected(werr);
  r.ChangedSafari = w.written;
  r.TriggerSafari = w.queued > 0;

  State next = store_.Copy();
  next.Secret.Separators = ToStateSeparators(file.Separators());
  next.Secret.PendingReplace = false;
  VN_TRY(json::Raw new_state, EncodeState(*out.State));
  const int64_t total = static_cast<int64_t>(out.Plan.Ops.size());
  if (w.consumed < total) {
    PendingApply p;
    p.State = std::move(new_state);
    p.Mapping = std::move(next_mapping);
    p.Seen = Snapshot(file.Nodes());
    p.Remaining = total - w.consumed;
    p.Replace = replace;
    VN_TRY(std::string text, json::Encode(p));
    next.Secret.Pending = json::Raw{std::move(text)};
    r.Pending = p.Remaining;
    return std::pair{r, std::move(next)};
  }
  next.Secret.Bookmarks = std::move(new_state);
  next.Secret.Mapping = std::move(next_mapping);
  if (!next.Secret.NamePublished) {
    auto meta = CloneState(next.Secret.Meta);
    if (meta) {
      auto dev = extcore::Devices(cfg_, ctx, *device_, next.Secret.Name, *meta);
      if (dev) {
        if (auto enc = EncodeState(dev->State)) {
          next.Secret.Meta = std::move(*enc);
          next.Secret.NamePublished = true;
        }
      }
    }
  }
  return std::pair{r, std::move(next)};
}

Result<std::string> Core::DevicesRPC(const Context& ctx, std::string_view) {
  VN_CHECK(Ready());
  const State& st = store_.Current();
  VN_TRY(std::optional<extcore::TreeState> meta, CloneState(st.Secret.Meta));
  VN_TRY(extcore::DevicesOutput out, extcore::Devices(cfg_, ctx, *device_, st.Secret.Name, meta));
  State next = store_.Copy();
  VN_TRY(next.Secret.Meta, EncodeState(out.State));
  next.Secret.NamePublished = true;
  VN_CHECK(store_.Save(next));
  client::Client c = device_->ClientFor(cfg_.MakeClient());
  auto log = c.Log(ctx);
  DevicesResult r{DeviceRows(out.Devices, log ? &log->Entries : nullptr)};
  return json::Encode(r);
}

}  // namespace vn::mac
