// The "sync" and "devices" methods of vantrel-core: one sync cycle between Safari's bookmarks
// file and the account's bookmarks collection, and the device list.
#include <algorithm>
#include <optional>
#include <utility>

#include "adapter/adapter.h"
#include "base/crypto/crypto.h"
#include "base/crypto/secret.h"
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

// `expect`: the size its text likely has (that of the state it follows), so that the text is
// written into one buffer rather than a series of growing ones.
Result<json::Raw> EncodeState(const extcore::TreeState& st, size_t expect = 0) {
  if (expect == 0) {
    VN_TRY(std::string text, json::Encode(st));
    return json::Raw{std::move(text), true};
  }
  std::string text;
  text.reserve(expect + expect / 32 + 4096);
  VN_CHECK(json::EncodeTo(text, st));
  return json::Raw{std::move(text), true};
}

// The collection state without its base document and epoch keys: what telling whether the
// server has anything new needs.
extcore::TreeState HeadOf(const extcore::TreeState& st) {
  extcore::TreeState head;
  head.Seq = st.Seq;
  head.Trusted = st.Trusted;
  head.Floor = st.Floor;
  head.LogSeq = st.LogSeq;
  head.LogHash = st.LogHash;
  return head;
}

// The key of settled marks, from the state key.
std::array<uint8_t, 32> MarkKey(const StateKey& state_key) {
  return crypto::HmacSha256(state_key, AsBytes(std::string_view("vantrel/mac/settled/v1")));
}

// Safari's file's SHA-256 under the mark key.
std::array<uint8_t, 32> FileTag(const StateKey& state_key, const std::array<uint8_t, 32>& hash) {
  std::array<uint8_t, 32> key = MarkKey(state_key);
  std::array<uint8_t, 32> tag = crypto::HmacSha256(key, {AsBytes(std::string_view("file")), hash});
  crypto::Wipe(key);
  return tag;
}

// Every member of the secret part a sync reads before it could give a settled answer, as one
// digest (each piece after its length), with `mapping` as its mapping.
Digest SecretDigest(const SecretState& s, const adapter::Mapping& mapping) {
  crypto::Sha256Hasher h;
  auto piece = [&h](std::string_view v) {
    const uint64_t n = v.size();
    h.Update(ByteView(reinterpret_cast<const uint8_t*>(&n), sizeof n));
    h.Update(AsBytes(v));
  };
  auto number = [&piece](int64_t v) { piece(std::to_string(v)); };
  piece("vantrel/mac/settled-secret/v2");
  piece(s.Name);
  number(s.NamePublished);
  piece(s.Bookmarks.text);
  number(static_cast<int64_t>(mapping.size()));
  for (const auto& [from, to] : mapping) {
    piece(from);
    piece(to);
  }
  number(static_cast<int64_t>(s.Separators.size()));
  for (const StateSeparator& sep : s.Separators) {
    piece(sep.ID);
    piece(sep.ParentID);
    number(sep.Index);
  }
  piece(s.Pending.text);
  number(s.PendingReplace);
  return h.Final();
}

// The tag under the mark key over the device, Safari's place, the digest of the record's
// secret part (SecretDigest) and the mark's own members (each piece after its length; the
// mark's tag itself left out).
std::array<uint8_t, 32> SettledTag(const StateKey& state_key, const State& st, std::string_view device,
                                   const Digest& secret, const SettledMark& m) {
  crypto::Sha256Hasher h;
  auto piece = [&h](std::string_view s) {
    const uint64_t n = s.size();
    h.Update(ByteView(reinterpret_cast<const uint8_t*>(&n), sizeof n));
    h.Update(AsBytes(s));
  };
  auto number = [&piece](int64_t v) { piece(std::to_string(v)); };
  piece("vantrel/mac/settled/v2");
  piece(device);
  piece(st.Account);
  piece(st.SafariPath);
  number(st.SafariOff);
  h.Update(secret);
  number(m.FileTime);
  number(m.FileSize);
  piece(std::to_string(m.FileInode));
  h.Update(m.FileTag);
  piece(m.Answer.text);
  piece(m.Head.text);
  const std::array<uint8_t, 32> digest = h.Final();
  std::array<uint8_t, 32> key = MarkKey(state_key);
  std::array<uint8_t, 32> tag = crypto::HmacSha256(key, digest);
  crypto::Wipe(key);
  return tag;
}

bool SameState(const extcore::TreeState& a, const extcore::TreeState& b) {
  return a.Seq == b.Seq && a.Trusted == b.Trusted && a.Keys == b.Keys && a.Floor == b.Floor && a.LogSeq == b.LogSeq &&
         a.LogHash == b.LogHash && a.Base == b.Base;
}

}  // namespace

std::chrono::nanoseconds* Core::Phase(std::chrono::nanoseconds SyncPhases::*part) {
  return phases_ ? &(phases_->*part) : nullptr;
}

Result<std::optional<extcore::TreeState>> Core::TakeBookmarks(const json::Raw& stored) {
  const bool kept =
      kept_bookmarks_ && kept_generation_ == store_.Generation() && &stored == &store_.Current().Secret.Bookmarks;
  std::optional<extcore::TreeState> st = std::move(kept_bookmarks_);
  kept_bookmarks_.reset();
  kept_generation_.reset();
  if (kept) return st;
  st.reset();
  return CloneState(stored);
}

void Core::KeepBookmarks(extcore::TreeState st) {
  kept_bookmarks_ = std::move(st);
  kept_generation_.reset();
}

int64_t Core::Limit(const safaribm::File& file) const { return file.ICloudState() == "ok" ? batch_ops_ : 0; }

SaveTo Core::SafariSave() {
  return SaveTo{store_.BackupDir(), [this](std::string_view bytes) { return store_.SealBackup(bytes); },
                [this](const Error& e) { log_.Printf("backups: %v", e); },
                [this](const State& record) { return store_.Save(record); }};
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
  kept_saved_ = false;
  leftovers_.clear();
  bool restamped = false;
  if (std::optional<SyncResult> same = SettledAnswer(ctx, &restamped)) {
    std::optional<Settled> settled = std::move(settled_);
    settled_.reset();
    // The record as it is, its mark included (or the mark naming the file's new stamp), with
    // the kept state's text when one is kept.
    kept_saved_ = kept_bookmarks_ && kept_generation_ == store_.Generation();
    if (RetirementDue(store_.Current().Secret))
      return Finish(ctx, *same, store_.Copy(), std::move(settled), !restamped);
    // Nothing to change in the secret part: only the members a sync changes are saved anew
    // (beside the state file, not in it).
    State next = store_.PublicCopy();
    VN_CHECK(PutAnswer(next, *same));
    if (restamped) {
      Result<SettledMark> mark = MarkOf(store_.Current(), *settled);
      next.Settled.reset();
      if (mark) {
        next.Settled = std::move(*mark);
      } else {
        settled.reset();
      }
    }
    ScopeTimer saving(Phase(&SyncPhases::save));
    VN_CHECK(store_.SavePublic(std::move(next)));
    Saved(std::move(settled));
    return *same;
  }
  settled_.reset();
  Result<std::pair<SyncResult, State>> once;
  for (int attempt = 1; attempt <= kSyncAttempts; attempt++) {
    once = SyncOnce(ctx, confirm_deletes);
    if (once || !Is(once.error(), safaribm::ErrChanged) || attempt == kSyncAttempts) break;
    log_.Printf("sync: Safari wrote Bookmarks.plist meanwhile; retrying");
  }
  if (!once) return Unexpected(once.error());
  std::optional<Settled> candidate = std::move(candidate_);
  candidate_.reset();
  return Finish(ctx, once->first, std::move(once->second), std::move(candidate), false,
                std::exchange(stored_mapping_, false));
}

Result<SyncResult> Core::Finish(const Context& ctx, const SyncResult& result, State next,
                                std::optional<Settled> settled, bool given, bool stored_mapping) {
  VN_CHECK(PutAnswer(next, result));
  FinishTurnOn(ctx, next);
  const SecretState& stored = store_.Current().Secret;
  const adapter::Mapping& mapping = stored_mapping ? stored.Mapping : next.Secret.Mapping;
  // The answer stands for the next sync only while the secret part is the one it came from.
  if (settled && !(stored_mapping ? SameBesideMapping(next.Secret, stored) : next.Secret == stored)) settled.reset();
  // A settled answer given again leaves the record's mark as it is (it still matches); a
  // sync that took the full road marks the record with its own, or with none.
  if (!given) {
    next.Settled.reset();
    if (settled) {
      settled->secret = SecretDigest(next.Secret, mapping);
      Result<SettledMark> mark = MarkOf(next, *settled);
      if (mark) {
        next.Settled = std::move(*mark);
      } else {
        settled.reset();
      }
    }
  }
  ScopeTimer saving(Phase(&SyncPhases::save));
  VN_CHECK(stored_mapping ? store_.SaveRecordKeepingMapping(std::move(next)) : store_.SaveRecord(std::move(next)));
  Saved(std::move(settled));
  return result;
}

Error Core::PutAnswer(State& next, const SyncResult& result) const {
  next.LastSync = Time{clock_.Now().unix_nanos, 0};  // in UTC
  VN_TRY(std::string encoded, json::Encode(result));
  next.LastResult = json::Raw{std::move(encoded)};
  return Error();
}

void Core::Saved(std::optional<Settled> settled) {
  if (std::exchange(kept_saved_, false) && kept_bookmarks_) kept_generation_ = store_.Generation();
  if (settled) {
    settled->generation = store_.Generation();
    settled_ = std::move(settled);
  }
}

std::optional<SyncResult> Core::SettledAnswer(const Context& ctx, bool* restamped) {
  *restamped = false;
  if (!settled_answers_ || !device_) return std::nullopt;
  const State& st = store_.Current();
  if (!st.Secret.Pending.empty() || st.Secret.PendingReplace) return std::nullopt;
  if (!settled_ || settled_->generation != store_.Generation()) {
    settled_ = StoredSettled();
    if (!settled_) return std::nullopt;
  }
  // Safari writes its file again with the same bookmarks (a new stamp, often a new inode): the
  // same bytes, by their keyed hash, are the same file. Another size never is.
  // Another size is settled by a look at the file, without reading it.
  if (auto info = fs_.Stat(PlistPath()); !info || info->size != settled_->file.size) return std::nullopt;
  auto stamp = safaribm::Stamp(fs_, PlistPath());
  if (!stamp || stamp->id.size != settled_->file.size || !store_.Key() ||
      FileTag(*store_.Key(), stamp->hash) != settled_->file_tag)
    return std::nullopt;
  // A failure here is met again, and reported, on the full road.
  auto same = extcore::Unchanged(cfg_, ctx, *device_, settled_->head);
  if (!same || !*same) return std::nullopt;
  if (!(stamp->id == settled_->file)) {
    settled_->file = stamp->id;
    *restamped = true;
  }
  return settled_->result;
}

std::optional<Core::Settled> Core::StoredSettled() const {
  const State& st = store_.Current();
  if (!device_ || !store_.Key() || !st.Settled || !store_.SettledChecked()) return std::nullopt;
  const SettledMark& m = *st.Settled;
  if (m.FileTag.size() != 32 || m.Tag.size() != 32) return std::nullopt;
  const Digest secret = SecretDigest(st.Secret, st.Secret.Mapping);
  const std::array<uint8_t, 32> tag = SettledTag(*store_.Key(), st, device_->ID(), secret, m);
  if (!crypto::ConstantTimeEqual(tag, m.Tag)) return std::nullopt;
  auto answer = json::Decode<SyncResult>(m.Answer.text);
  auto head = json::Decode<extcore::TreeState>(m.Head.text);
  if (!answer || !head) return std::nullopt;
  Settled s;
  s.generation = store_.Generation();
  s.file = safaribm::FileID{m.FileTime, m.FileSize, m.FileInode};
  std::copy(m.FileTag.begin(), m.FileTag.end(), s.file_tag.begin());
  s.result = std::move(*answer);
  s.head = std::move(*head);
  s.secret = secret;
  return s;
}

Result<SettledMark> Core::MarkOf(const State& record, const Settled& settled) const {
  if (!device_ || !store_.Key()) return Unexpected(Error(ErrNoDeviceKey));
  SettledMark m;
  m.FileTime = settled.file.mtime_ns;
  m.FileSize = settled.file.size;
  m.FileInode = settled.file.inode;
  m.FileTag.assign(settled.file_tag.begin(), settled.file_tag.end());
  VN_TRY(std::string answer, json::Encode(settled.result));
  m.Answer = json::Raw{std::move(answer)};
  VN_TRY(std::string head, json::Encode(settled.head));
  m.Head = json::Raw{std::move(head)};
  const std::array<uint8_t, 32> tag = SettledTag(*store_.Key(), record, device_->ID(), settled.secret, m);
  m.Tag.assign(tag.begin(), tag.end());
  return m;
}

Result<std::pair<SyncResult, State>> Core::SyncOnce(const Context& ctx, bool confirm_deletes) {
  candidate_.reset();
  stored_mapping_ = false;
  kept_saved_ = false;
  const bool resumed = !store_.Current().Secret.Pending.empty();
  ScopeTimer reading(Phase(&SyncPhases::read));
  VN_TRY(safaribm::File file, safaribm::File::Load(fs_, PlistPath()));
  reading.Stop();
  if (file.ICloudState() == "busy") return Unexpected(ErrICloudBusy());
  file.SetSeparators(FromStateSeparators(store_.Current().Secret.Separators));

  if (!store_.Current().Secret.Pending.empty()) {
    VN_TRY(ResumeOut resumed, Resume(file, store_.Current(), Limit(file), SafariSave()));
    if (!resumed.done) return std::pair{*resumed.result, std::move(resumed.state)};
    VN_CHECK(store_.Save(resumed.state));
  }
  const State& st = store_.Current();
  const bool unsent = file.ICloudState() == "ok" && file.PendingChanges() > 0;
  ScopeTimer viewing(Phase(&SyncPhases::read));
  // Safari's decoded tree is needed again only to write a plan into it (it is then decoded
  // again): it is let go of while the nodes are read, and not held beside the trees the sync
  // maps and merges.
  std::vector<adapter::BrowserNode> nodes = file.TakeNodes();
  viewing.Stop();
  ScopeTimer taking(Phase(&SyncPhases::state));
  VN_TRY(std::optional<extcore::TreeState> last, TakeBookmarks(st.Secret.Bookmarks));
  taking.Stop();
  const adapter::Mapping& mapping = st.Secret.Mapping;
  // One index of Safari's nodes serves the check below, the mapping and the plan.
  std::optional<ScopeTimer> indexing;
  if (phases_) indexing.emplace(&phases_->steps.mapping);
  std::optional<adapter::Browser> index = adapter::Index(nodes);
  adapter::KeepMappedIDs(*index, mapping);
  if (last) {
    // Nodes new since the last sync are as new as now, so only a deletion made after this
    // moment can hide them.
    int64_t now_ms = clock_.Now().UnixMilli();
    const std::vector<bool> known = adapter::InMapping(*index, mapping);
    for (size_t i = 0; i < nodes.size(); i++)
      if (nodes[i].Role.empty() && !known[i]) nodes[i].DateAdded = now_ms;
  }
  indexing.reset();
  const bool replace = st.Secret.PendingReplace;
  VN_TRY(extcore::SyncOutput out, extcore::Sync(cfg_, ctx, device_ ? &*device_ : nullptr, last, mapping, *index,
                                                confirm_deletes, replace, phases_ ? &phases_->steps : nullptr));
  index.reset();

  SyncResult r;
  r.Replace = replace;
  if (out.Status != extcore::kStatusOK) {
    r.Status = "confirm";
    r.Deletes = out.Deletes;
    r.Bookmarks = out.Bookmarks;
    return std::pair{r, store_.Copy()};
  }
  r.Bookmarks = out.Bookmarks;
  const int64_t total = static_cast<int64_t>(out.Plan.Ops.size());
  // Counted before the new state is encoded: on a first sync the count maps all of Safari's
  // nodes again, and the encoded state need not be held beside that.
  if (!(unsent && total > 0) && !replace) {
    ScopeTimer counting(Phase(&SyncPhases::count));
    const tree::Tree empty = tree::New();
    const tree::Tree& base = last ? last->Base : empty;
    // The tree the sync mapped serves when the mapping alone made it and the roots Safari
    // lacks are empty in the base as well: mapping again against the base gives that tree.
    bool mapped = out.Local && std::all_of(out.Copied.begin(), out.Copied.end(), [&](const std::string& root) {
                    auto n = base.Get(root);
                    return !n || n->Children.empty();
                  });
    r.ChangedCloud =
        mapped ? CountChanges(base, *out.Local) : LocalChanges(nodes, out.same_mapping ? mapping : out.Mapping, &base);
  }
  // A state equal to the stored one has the stored text for its JSON form.
  json::Raw new_state;
  const bool same_state = last && SameState(*last, *out.State);
  // Whether the mapping alone made the local tree (asked again below, once the tree is gone).
  const bool mapped_local = out.Local.has_value();
  if (total == 0) {
    // Nothing to write into Safari's file: Safari's nodes, the last state and the tree mapped
    // from the nodes are done with before the new state is encoded and saved.
    std::vector<adapter::BrowserNode>().swap(nodes);
    last.reset();
    out.Local.reset();
  }
  if (same_state) {
    new_state = st.Secret.Bookmarks;
  } else {
    VN_TRY(new_state, EncodeState(*out.State, st.Secret.Bookmarks.text.size()));
  }
  KeepBookmarks(std::move(*out.State));
  // An unchanged mapping stays the store's when nothing is to be written into Safari's file:
  // the record leaves it out (empty). Otherwise it is copied, only now that the sync's
  // temporaries are gone.
  const bool stored_mapping = out.same_mapping && total == 0;
  adapter::Mapping next_mapping;
  if (out.same_mapping) {
    if (!stored_mapping) next_mapping = mapping;
  } else {
    next_mapping = std::move(out.Mapping);
  }
  // Without operations the road below ends with the new state and mapping in the record; with
  // some, a record with the stored ones may be saved or returned first.
  State next = total > 0 ? store_.Copy() : store_.CopyForNewBookmarks();
  next.Secret.PendingReplace = false;
  PendingApply p;
  p.State = std::move(new_state);
  p.Replace = replace;
  if (unsent && total > 0) {
    // Safari has not sent its queue yet, so nothing is written now. The merge is kept as a plan
    // still to be written: the account holds it already (this Mac's own commit among it), and
    // the next sync writes it once Safari's queue is empty.
    p.Mapping = std::move(next_mapping);
    p.Seen = Snapshot(nodes);
    p.Remaining = total;
    VN_TRY(std::string text, json::Encode(p));
    next.Secret.Pending = json::Raw{std::move(text)};
    r.Waiting = true;
    r.Pending = p.Remaining;
    return std::pair{r, std::move(next)};
  }
  r.Conflicts = static_cast<int64_t>(out.Conflicts.size());

  p.Mapping = std::move(next_mapping);
  ScopeTimer writing(Phase(&SyncPhases::write));
  VN_TRY(WriteCounts w, WriteBatch(file, out.Plan.Ops, p, Limit(file), next, store_.Current(), SafariSave()));
  writing.Stop();
  r.ChangedSafari = w.written;
  r.TriggerSafari = w.queued > 0;

  next.Secret.Separators = ToStateSeparators(file.Separators());
  // The documents of this sync are freed once its answer is out, not before.
  auto leave = [&] {
    KeepUntilAnswered(std::move(file));
    KeepUntilAnswered(std::move(nodes));
    KeepUntilAnswered(std::move(last));
    KeepUntilAnswered(std::move(out));
  };
  if (w.consumed < total) {
    VN_TRY(std::string text, json::Encode(p));
    next.Secret.Pending = json::Raw{std::move(text)};
    r.Pending = p.Remaining;
    leave();
    return std::pair{r, std::move(next)};
  }
  next.Secret.Bookmarks = std::move(p.State);
  next.Secret.Mapping = std::move(p.Mapping);
  stored_mapping_ = stored_mapping;
  kept_saved_ = true;
  // Nothing changed anywhere, and the mapping alone made the local tree (no fresh IDs, no
  // tombstone checks against the clock): the same file, state and server give this answer again.
  if (!resumed && same_state && mapped_local && total == 0 && r.ChangedCloud == 0 && r.Conflicts == 0 &&
      r.ChangedSafari == 0 && !r.TriggerSafari && !replace && next.Secret.NamePublished) {
    if (store_.Key())
      candidate_ = Settled{
          0, file.ID(), FileTag(*store_.Key(), crypto::Sha256(AsBytes(file.Raw()))), r, HeadOf(*kept_bookmarks_), {}};
  }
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
  leave();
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
