// Three-way, field-by-field merge of vault documents.
//
// IDs are visited in ascending order and every choice depends only on the three versions at
// hand, so two devices that merge the same versions get the same document, the same records
// and conflict copies under the same IDs.
#include <algorithm>
#include <optional>

#include "base/bytes.h"
#include "base/crypto/crypto.h"
#include "vault/internal.h"
#include "vault/vault.h"

namespace vn::vault {

// Integer arithmetic only, so the result needs no locale or time zone. Trace for modified = 0: z =
// 719468, era = 4, doe = 135080, yoe = 369, doy = 306, mp = 10, which gives day 1, month 1 and
// year 369 + 1600 + 1 = 1970.
std::string ConflictTitle(std::string_view title, int64_t modified) {
  // Days since 1970-01-01, rounded down, then the civil date (proleptic Gregorian).
  int64_t days = modified / 86400000;
  // Division truncates toward zero, so a time before 1970 needs one day less: modified = -1 gives
  // 0 with remainder -1, hence day -1, 1969-12-31.
  if (modified % 86400000 < 0) days--;
  int64_t z = days + 719468;
  int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  int64_t doe = z - era * 146097;
  int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  // Months count from March (mp 0) to February (mp 11), which puts the leap day at the end of the
  // counted year. January and February therefore belong to the next calendar year, hence the + 1
  // below.
  int64_t mp = (5 * doy + 2) / 153;
  int64_t day = doy - (153 * mp + 2) / 5 + 1;
  int64_t month = mp < 10 ? mp + 3 : mp - 9;
  int64_t year = yoe + era * 400 + (month <= 2 ? 1 : 0);
  std::string out = title.empty() ? std::string("Untitled") : std::string(title);
  out += Sprintf(" (conflict %04d-%02d-%02d)", year, month, day);
  return out;
}

// The zero byte marks where the ID ends, since an ID that passes ValidID cannot contain one. 15
// bytes are 120 bits, or 24 Base32 characters, so with the "c" the result has 25 and itself passes
// ValidID.
std::string CopyID(std::string_view id, const Entry& losing) {
  static constexpr uint8_t kZero = 0;
  std::string encoded = CanonicalEncode(losing);
  auto digest = crypto::Sha256({AsBytes(id), ByteView(&kZero, 1), AsBytes(encoded)});
  return "c" + Base32EncodeLower(ByteView(digest.data(), 15));
}

namespace {

// A side that still equals the base yields to the other: b = "A", l = "A", r = "B" gives "B". If
// both moved apart, the newer side wins and *clash is set; it is never reset, so one flag can
// gather the clashes of several fields.
template <class T, class Same>
const T& Pick(const T& b, const T& l, const T& r, bool localNewer, Same same, bool* clash = nullptr) {
  if (same(r, l) || same(r, b)) return l;
  if (same(l, b)) return r;
  if (clash != nullptr) *clash = true;
  return localNewer ? l : r;
}

bool SameInt(int64_t a, int64_t b) { return a == b; }
bool SameBool(bool a, bool b) { return a == b; }
bool SameString(const std::string& a, const std::string& b) { return SameText(a, b); }

bool SameFolder(const Folder& a, const Folder& b) {
  return SameText(a.Name, b.Name) && a.Modified == b.Modified && a.Trashed == b.Trashed;
}

// One key of three maps with its value in each (null where absent).
template <class T>
struct Versions {
  // The view and the pointers refer into the maps given to UnionKeys, which must outlive this
  // value and stay unmodified.
  std::string_view id;
  const T* b = nullptr;
  const T* l = nullptr;
  const T* r = nullptr;
};

// The keys of the three maps, ascending, each once, with their values.
template <class T>
std::vector<Versions<T>> UnionKeys(const std::map<std::string, T>& b, const std::map<std::string, T>& l,
                                   const std::map<std::string, T>& r) {
  std::vector<Versions<T>> out;
  out.reserve(std::max({b.size(), l.size(), r.size()}));
  auto ib = b.begin(), il = l.begin(), ir = r.begin();
  while (ib != b.end() || il != l.end() || ir != r.end()) {
    // Finds the smallest key under the three iterators, then advances each iterator that stands on
    // it. With b = {a, c}, l = {a, b} and r = {c} the results are a (b, l), b (l only) and c (b,
    // r).
    std::string_view least;
    bool any = false;
    if (ib != b.end()) least = ib->first, any = true;
    if (il != l.end() && (!any || il->first < least)) least = il->first, any = true;
    if (ir != r.end() && (!any || ir->first < least)) least = ir->first, any = true;
    Versions<T> v;
    v.id = least;
    if (ib != b.end() && ib->first == least) v.b = &ib->second, ++ib;
    if (il != l.end() && il->first == least) v.l = &il->second, ++il;
    if (ir != r.end() && ir->first == least) v.r = &ir->second, ++ir;
    out.push_back(v);
  }
  return out;
}

// An empty result leaves the folder out of the merged document. Unlike entries, folders record no
// conflict: the newer side wins silently, and the remote one on equal times.
std::optional<Folder> MergeFolder(const Folder* b, const Folder* l, const Folder* r) {
  if (!b) {
    if (l && r) return l->Modified > r->Modified ? *l : *r;
    if (l) return *l;
    if (r) return *r;
    return std::nullopt;
  }
  if (l && r) {
    bool localNewer = l->Modified > r->Modified;
    Folder f;
    f.Name = Pick(b->Name, l->Name, r->Name, localNewer, SameString);
    f.Trashed = Pick(b->Trashed, l->Trashed, r->Trashed, localNewer, SameInt);
    f.Modified = std::max(l->Modified, r->Modified);
    return f;
  }
  // The other side deleted the folder. The deletion stands only if this side left it as it was in
  // the base; a changed Modified alone is enough to keep it.
  if (l) return SameFolder(*l, *b) ? std::nullopt : std::optional<Folder>(*l);
  if (r) return SameFolder(*r, *b) ? std::nullopt : std::optional<Folder>(*r);
  return std::nullopt;
}

// Keeps references to the three documents, so they must outlive it. Run moves the results out of
// the members, so an instance serves for one run.
class Merger {
 public:
  Merger(const Doc& base, const Doc& local, const Doc& remote) : b_(base), l_(local), r_(remote) {}

  MergeResult Run() {
    // Folders come before entries because StoreCopy looks up the copy's folder in the merged set.
    for (const auto& v : UnionKeys(b_.Folders, l_.Folders, r_.Folders)) {
      auto f = MergeFolder(v.b, v.l, v.r);
      if (f) out_.Folders.insert_or_assign(std::string(v.id), std::move(*f));
    }
    out_.Folders.try_emplace(std::string(kImported), Folder{std::string(kImportedName), 0, 0});
    for (const auto& v : UnionKeys(b_.Items, l_.Items, r_.Items)) {
      auto e = MergeEntry(v.id, v.b, v.l, v.r);
      // A conflict copy stored earlier in this loop may already hold this ID; the version merged
      // from the three documents then replaces it.
      if (e) out_.Items.insert_or_assign(std::string(v.id), std::move(*e));
    }
    // An entry can keep a folder that the other side deleted. Clearing the name moves it to
    // "imported", which is certain to exist by now.
    for (auto& [id, e] : out_.Items) {
      if (!out_.Folders.contains(std::string(e.FolderOf()))) e.Folder.clear();
    }
    return MergeResult{std::move(out_), std::move(conflicts_)};
  }

 private:
  void Record(std::string_view id, std::string_view reason, std::string copy = {}) {
    conflicts_.push_back(Conflict{std::string(id), std::string(reason), std::move(copy)});
  }

  // Stores a live copy of the losing version beside the merged entry; its ID.
  std::string StoreCopy(std::string_view id, const Entry& losing) {
    // The ID is taken from the losing version as it stands, before its title, trash time and
    // folder are changed. Merging the same versions again thus yields the same ID.
    std::string cid = CopyID(id, losing);
    Entry copy = losing;
    copy.Title = ConflictTitle(losing.Title, losing.Modified);
    copy.Trashed = 0;
    if (!out_.Folders.contains(std::string(copy.FolderOf()))) copy.Folder.clear();
    out_.Items.insert_or_assign(cid, std::move(copy));
    return cid;
  }

  std::optional<Entry> MergeEntry(std::string_view id, const Entry* b, const Entry* l, const Entry* r) {
    if (!b) {
      // UnionKeys yields a key only if some map holds it, so with no base at least one of l and r
      // is set and the dereference is valid.
      if (!l || !r) return l ? *l : *r;
      if (SameEntry(*l, *r)) return *l;
      // Both sides created this ID. The newer version wins; when their content differs the
      // other survives as a conflict copy, as in any content clash.
      const Entry& win = l->Modified > r->Modified ? *l : *r;
      const Entry& lose = &win == l ? *r : *l;
      if (SameContent(*l, *r)) {
        Record(id, kReasonContent);
      } else {
        Record(id, kReasonContent, StoreCopy(id, lose));
      }
      return win;
    }
    if (!l) {
      // Gone on both sides, or deleted here and untouched there: the deletion stands. Otherwise
      // the edited version returns whole, with a record.
      if (!r || SameEntry(*r, *b)) return std::nullopt;
      Record(id, kReasonEditBeatsDelete);
      return *r;
    }
    if (!r) {
      if (SameEntry(*l, *b)) return std::nullopt;
      Record(id, kReasonEditBeatsDelete);
      return *l;
    }
    if (SameEntry(*l, *r)) return *l;

    bool localNewer = l->Modified > r->Modified;
    bool content = false, meta = false;
    Entry m;
    m.Modified = std::max(l->Modified, r->Modified);
    // These eight fields are the ones SameContent compares. A clash in any of them sets content
    // and leads to a conflict copy, while folder, source and tags set only meta.
    m.Type = Pick(b->Type, l->Type, r->Type, localNewer, SameString, &content);
    m.Title = Pick(b->Title, l->Title, r->Title, localNewer, SameString, &content);
    m.Username = Pick(b->Username, l->Username, r->Username, localNewer, SameString, &content);
    m.Password = Pick(b->Password, l->Password, r->Password, localNewer, SameString, &content);
    m.TOTP = Pick(b->TOTP, l->TOTP, r->TOTP, localNewer, SameString, &content);
    m.Notes = Pick(b->Notes, l->Notes, r->Notes, localNewer, SameString, &content);
    m.URLs = Pick(b->URLs, l->URLs, r->URLs, localNewer, SameTexts, &content);
    m.Fields = Pick(b->Fields, l->Fields, r->Fields, localNewer, SameFields, &content);
    m.Folder = Pick(b->Folder, l->Folder, r->Folder, localNewer, SameString, &meta);
    m.Source = Pick(b->Source, l->Source, r->Source, localNewer, SameString, &meta);
    m.Tags = Pick(b->Tags, l->Tags, r->Tags, localNewer, SameTexts, &meta);
    // Clashes in these three are settled by the newer side without a record, as no flag is passed.
    m.Favorite = Pick(b->Favorite, l->Favorite, r->Favorite, localNewer, SameBool);
    m.Created = Pick(b->Created, l->Created, r->Created, localNewer, SameInt);
    m.Trashed = Pick(b->Trashed, l->Trashed, r->Trashed, localNewer, SameInt);

    if (m.Trashed != 0 && b->Trashed == 0) {
      // An edit on the side that did not trash the entry brings it back.
      const Entry& keeper = l->Trashed != 0 ? *r : *l;
      // With base live, local trashed and a new password on remote, Pick takes the local trash
      // time, keeper is the remote entry, and the entry becomes live again. If both sides trashed
      // it, keeper is trashed too and nothing is restored.
      if (keeper.Trashed == 0 && !SameContent(keeper, *b)) {
        m.Trashed = 0;
        Record(id, kReasonEditBeatsDelete);
      }
    }
    if (content) {
      // The copy holds the whole losing version, not just the clashing fields. A content clash
      // takes precedence over a meta clash, so only one of these two records is made.
      Record(id, kReasonContent, StoreCopy(id, localNewer ? *r : *l));
    } else if (meta) {
      Record(id, kReasonMeta);
    }
    return m;
  }

  const Doc& b_;
  const Doc& l_;
  const Doc& r_;
  Doc out_;
  std::vector<Conflict> conflicts_;
};

}  // namespace

MergeResult Merge(const Doc& base, const Doc& local, const Doc& remote) { return Merger(base, local, remote).Run(); }

}  // namespace vn::vault
