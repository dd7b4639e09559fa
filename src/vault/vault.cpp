/*
 * Checks, compares, patches and serialises vault documents. Comparisons of entries and folders
 * rest on SameText, so Diff and Unchanged ignore differences that would vanish once the data has
 * travelled as JSON. Diff walks two sorted maps side by side to collect a Change, and Apply tests
 * that change in full before it touches the document. Reading JSON goes through wire structs with
 * optional values into a local object, which replaces the target only after every check has
 * passed. Shape and limits are checked separately, so that an oversized document can still be
 * opened.
 */
#include "vault/vault.h"

#include <optional>

#include "base/bytes.h"
#include "base/crypto/crypto.h"
#include "base/utf8.h"
#include "vault/internal.h"

namespace vn::vault {

bool ValidID(std::string_view id) {
  if (id.empty() || id.size() > 64) return false;
  for (char c : id) {
    // Explicit ranges keep the test independent of the locale; upper case, dots and non-ASCII
    // bytes are refused.
    if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_')) return false;
  }
  return true;
}

std::string NewID(RandomSource& random) {
  auto b = RandomArray<15>(random);
  return Base32EncodeLower(b);  // 120 bits: exactly 24 characters, no padding
}

std::string Encode(const Entry& e) {
  std::string out;
  // An entry holds only texts, integers and flags: writing it cannot fail.
  (void)json::EncodeTo(out, e);
  return out;
}

namespace {

// Covers the same texts that CanonicalEncode converts. A new text member of Entry or Field has to
// be added to both, and to SameContent or SameEntry, or comparison and encoding drift apart.
bool ValidTexts(const Entry& e) {
  auto ok = [](std::string_view s) { return utf8::ValidUTF8(s); };
  for (const std::string* s : {&e.Folder, &e.Type, &e.Title, &e.Username, &e.Password, &e.TOTP, &e.Notes, &e.Source}) {
    if (!ok(*s)) return false;
  }
  for (const std::string& s : e.URLs) {
    if (!ok(s)) return false;
  }
  for (const std::string& s : e.Tags) {
    if (!ok(s)) return false;
  }
  for (const Field& f : e.Fields) {
    if (!ok(f.Name) || !ok(f.Value) || !ok(f.Section)) return false;
  }
  return true;
}

}  // namespace

std::string CanonicalEncode(const Entry& e) {
  // Valid entries are encoded directly; only one with an invalid byte pays for the copy and the
  // conversion.
  if (ValidTexts(e)) return Encode(e);
  Entry c = e;
  for (std::string* s : {&c.Folder, &c.Type, &c.Title, &c.Username, &c.Password, &c.TOTP, &c.Notes, &c.Source}) {
    *s = utf8::ToValidUTF8(*s);
  }
  for (std::string& s : c.URLs) s = utf8::ToValidUTF8(s);
  for (std::string& s : c.Tags) s = utf8::ToValidUTF8(s);
  for (Field& f : c.Fields) {
    f.Name = utf8::ToValidUTF8(f.Name);
    f.Value = utf8::ToValidUTF8(f.Value);
    f.Section = utf8::ToValidUTF8(f.Section);
  }
  return Encode(c);
}

// The byte 0xFF and the character U+FFFD compare as the same text, and so do the single bytes 0xFF
// and 0xFE, since each is replaced by U+FFFD.
bool SameText(std::string_view a, std::string_view b) {
  if (a == b) return true;
  // Conversion leaves valid text as it is, so two valid texts with different bytes stay different
  // and need no converted copies.
  if (utf8::ValidUTF8(a) && utf8::ValidUTF8(b)) return false;
  return utf8::ToValidUTF8(a) == utf8::ToValidUTF8(b);
}

bool SameTexts(const std::vector<std::string>& a, const std::vector<std::string>& b) {
  if (a.size() != b.size()) return false;
  // Position counts: the same texts in another order are a difference.
  for (size_t i = 0; i < a.size(); i++) {
    if (!SameText(a[i], b[i])) return false;
  }
  return true;
}

bool SameFields(const std::vector<Field>& a, const std::vector<Field>& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); i++) {
    if (!SameText(a[i].Name, b[i].Name) || !SameText(a[i].Value, b[i].Value) || a[i].Concealed != b[i].Concealed ||
        !SameText(a[i].Section, b[i].Section)) {
      return false;
    }
  }
  return true;
}

// Leaves out folder, tags, favorite, source and the three times. The merge relies on this to tell
// an edit worth a conflict copy from a mere change of filing.
bool SameContent(const Entry& a, const Entry& b) {
  return SameText(a.Type, b.Type) && SameText(a.Title, b.Title) && SameText(a.Username, b.Username) &&
         SameText(a.Password, b.Password) && SameText(a.TOTP, b.TOTP) && SameText(a.Notes, b.Notes) &&
         SameTexts(a.URLs, b.URLs) && SameFields(a.Fields, b.Fields);
}

bool SameEntry(const Entry& a, const Entry& b) {
  // Equal members settle the common case quickly. Unequal ones may still match, because the texts
  // are compared again after replacement of invalid bytes.
  if (a == b) return true;
  return SameContent(a, b) && SameText(a.Folder, b.Folder) && SameTexts(a.Tags, b.Tags) && a.Favorite == b.Favorite &&
         SameText(a.Source, b.Source) && a.Created == b.Created && a.Modified == b.Modified && a.Trashed == b.Trashed;
}

Doc New() {
  Doc d;
  d.Folders.emplace(std::string(kImported), Folder{std::string(kImportedName), 0, 0});
  return d;
}

// Both limits are inclusive: exactly kMaxEntries entries still pass.
bool WithinLimits(size_t entries, size_t folders) { return entries <= kMaxEntries && folders <= kMaxFolders; }

// Measures the JSON, not the raw texts, so member names, quotes and escapes count towards the
// limit. Each call encodes the entry anew.
bool EntryFits(const Entry& e) { return Encode(e).size() <= kMaxEntryBytes; }

namespace {

// Every rule of Validate but the limits.
Error ValidShape(const Doc& d) {
  if (!d.Folders.contains(std::string(kImported))) return ErrInvalid;
  for (const auto& [id, e] : d.Items) {
    if (!ValidID(id)) return ErrInvalid;
  }
  for (const auto& [id, f] : d.Folders) {
    if (!ValidID(id)) return ErrInvalid;
  }
  return {};
}

}  // namespace

Error Doc::Validate() const {
  // The size of a single entry is not tested here; Apply does that for the entries it puts.
  if (!WithinLimits(Items.size(), Folders.size())) return ErrInvalid;
  return ValidShape(*this);
}

namespace {

// Calls onNew(id, value, old-or-null) for every key of `to` and onGone(id) for every key of
// `from` that `to` lacks, walking both sorted maps side by side.
template <class T, class New, class Gone>
void Walk(const std::map<std::string, T>& from, const std::map<std::string, T>& to, New onNew, Gone onGone) {
  // Takes one pass over both maps. With from = {a, b} and to = {b, c} the calls are onGone(a),
  // onNew(b, old b) and onNew(c, null). IDs reach each callback in ascending order, which Diff
  // uses when it inserts at the end of its maps.
  auto ia = from.begin();
  for (const auto& [id, v] : to) {
    while (ia != from.end() && ia->first < id) onGone((ia++)->first);
    const T* old = nullptr;
    if (ia != from.end() && ia->first == id) old = &(ia++)->second;
    onNew(id, v, old);
  }
  while (ia != from.end()) onGone((ia++)->first);
}

// The folder comparison of Diff.
bool SameFolder(const Folder& a, const Folder& b) {
  return SameText(a.Name, b.Name) && a.Modified == b.Modified && a.Trashed == b.Trashed;
}

// Both maps hold the same ids, and `same` holds for each pair.
template <class T, class Same>
bool SameMembers(const std::map<std::string, T>& a, const std::map<std::string, T>& b, Same same) {
  if (a.size() != b.size()) return false;
  // The sizes are equal, so testing ia alone also keeps ib in range.
  for (auto ia = a.begin(), ib = b.begin(); ia != a.end(); ++ia, ++ib) {
    if (ia->first != ib->first || !same(ia->second, ib->second)) return false;
  }
  return true;
}

}  // namespace

bool Unchanged(const Doc& from, const Doc& to) {
  return SameMembers(from.Items, to.Items, SameEntry) && SameMembers(from.Folders, to.Folders, SameFolder);
}

Change Diff(const Doc& from, const Doc& to) {
  Change c;
  Walk(
      from.Items, to.Items,
      [&](const std::string& id, const Entry& e, const Entry* old) {
        // Walk delivers ascending IDs, so the end is the right hint and each insertion avoids a
        // search.
        if (old == nullptr || !SameEntry(*old, e)) c.Put.emplace_hint(c.Put.end(), id, e);
      },
      [&](const std::string& id) { c.Delete.push_back(id); });
  Walk(
      from.Folders, to.Folders,
      [&](const std::string& id, const Folder& f, const Folder* old) {
        if (old == nullptr || !SameFolder(*old, f)) c.Folders.emplace_hint(c.Folders.end(), id, f);
      },
      [&](const std::string& id) { c.DelFolders.push_back(id); });
  return c;
}

// Works in two phases: everything that can be refused is checked first, then the maps are changed
// in place, without a backup copy. A new check therefore belongs above the first erase.
Error Doc::Apply(const Change& c) {
  for (const auto& [id, e] : c.Put) {
    if (!ValidID(id) || !EntryFits(e)) return ErrInvalid;
  }
  for (const auto& [id, f] : c.Folders) {
    if (!ValidID(id)) return ErrInvalid;
  }
  for (const std::string& id : c.DelFolders) {
    // Refused even when the same change also puts "imported" back, so the folder cannot disappear
    // through a change.
    if (id == kImported) return ErrInvalid;
  }
  // Count the result before copying anything.
  size_t items = Items.size(), folders = Folders.size();
  {
    // Puts are entered after deletes, so an ID in both counts as present, matching the order of
    // the real changes below. Duplicates count once. With items {a, b, c}, deleting [a, a, x] and
    // putting {a, d} leaves a, b, c and d: only d changes the count, from 3 to 4.
    std::map<std::string_view, bool> present;  // ID -> in the result
    for (const std::string& id : c.Delete) present[id] = false;
    for (const auto& [id, e] : c.Put) present[id] = true;
    for (const auto& [id, in] : present) {
      bool was = Items.contains(std::string(id));
      if (was && !in) items--;
      if (!was && in) items++;
    }
  }
  {
    std::map<std::string_view, bool> present;
    for (const std::string& id : c.DelFolders) present[id] = false;
    for (const auto& [id, f] : c.Folders) present[id] = true;
    for (const auto& [id, in] : present) {
      bool was = Folders.contains(std::string(id));
      if (was && !in) folders--;
      if (!was && in) folders++;
    }
  }
  // The limit applies to the result, not to the change. A document of 50010 entries refuses a
  // change that only deletes 5 of them but accepts one that deletes 10.
  if (!WithinLimits(items, folders)) return ErrInvalid;
  // Nothing below can fail: change in place.
  for (const std::string& id : c.Delete) Items.erase(id);
  // Must follow the deletes: an ID in both lists ends up with its new content, as counted above.
  for (const auto& [id, e] : c.Put) Items.insert_or_assign(id, e);
  for (const std::string& id : c.DelFolders) Folders.erase(id);
  for (const auto& [id, f] : c.Folders) Folders.insert_or_assign(id, f);
  return {};
}

// ---- JSON --------------------------------------------------------------------

namespace {

// The forms as read: null entries and folders stay visible so they can be refused.
struct DocWire {
  std::map<std::string, std::optional<Entry>> items;
  std::map<std::string, std::optional<Folder>> folders;
  static constexpr auto kJsonFields =
      std::make_tuple(json::Field("items", &DocWire::items), json::Field("folders", &DocWire::folders));
};

struct ChangeWire {
  std::map<std::string, std::optional<Entry>> put;
  std::vector<std::string> del;
  std::map<std::string, std::optional<Folder>> folders;
  std::vector<std::string> delFolders;
  static constexpr auto kJsonFields =
      std::make_tuple(json::Field("put", &ChangeWire::put), json::Field("del", &ChangeWire::del),
                      json::Field("folders", &ChangeWire::folders), json::Field("delFolders", &ChangeWire::delFolders));
};

// The map is iterated in key order, so equal maps give their members in the same order.
template <class T>
void WriteMap(json::Writer& w, const std::map<std::string, T>& m) {
  w.BeginObject();
  for (const auto& [k, v] : m) {
    w.Key(k);
    w.Write(v);
  }
  w.EndObject();
}

// Stops at the first null and may leave out partly filled, so callers pass a local object and drop
// it on failure. The values are moved out of in.
template <class T>
bool Unwrap(std::map<std::string, std::optional<T>>& in, std::map<std::string, T>& out) {
  for (auto& [k, v] : in) {
    if (!v) return false;
    out.emplace_hint(out.end(), k, std::move(*v));  // in key order
  }
  return true;
}

}  // namespace

Error Doc::ToJson(json::Writer& w) const {
  w.BeginObject();
  w.Key("items");
  WriteMap(w, Items);
  w.Key("folders");
  WriteMap(w, Folders);
  w.EndObject();
  return w.error();
}

std::string Doc::MarshalJSON() const {
  std::string out;
  json::Writer w(out);
  (void)ToJson(w);
  return out;
}

namespace {

Error Unmarshal(std::string_view text, Doc& out, bool limits) {
  VN_TRY(DocWire wire, json::Decode<DocWire>(text));
  Doc d;
  auto imported = wire.folders.find(std::string(kImported));
  // A null "imported" is treated like a missing one and is filled in below. It has to go before
  // Unwrap, which refuses any null.
  if (imported != wire.folders.end() && !imported->second) wire.folders.erase(imported);
  if (!Unwrap(wire.items, d.Items) || !Unwrap(wire.folders, d.Folders)) return ErrInvalid;
  d.Folders.try_emplace(std::string(kImported), Folder{std::string(kImportedName), 0, 0});
  // Runs after "imported" has been added, so that folder counts too: 1000 other folders without it
  // become 1001 and fail when limits is set.
  VN_CHECK(limits ? d.Validate() : ValidShape(d));
  out = std::move(d);
  return {};
}

}  // namespace

Error Doc::UnmarshalJSON(std::string_view text) { return Unmarshal(text, *this, true); }

Error Doc::UnmarshalPastLimits(std::string_view text) { return Unmarshal(text, *this, false); }

Error Doc::FromJson(std::string_view text) { return UnmarshalJSON(text); }

Error Change::ToJson(json::Writer& w) const {
  w.BeginObject();
  // Empty parts are left out, so a change without content is written as an empty object.
  if (!Put.empty()) {
    w.Key("put");
    WriteMap(w, Put);
  }
  if (!Delete.empty()) {
    w.Key("del");
    w.Write(Delete);
  }
  if (!Folders.empty()) {
    w.Key("folders");
    WriteMap(w, Folders);
  }
  if (!DelFolders.empty()) {
    w.Key("delFolders");
    w.Write(DelFolders);
  }
  w.EndObject();
  return w.error();
}

std::string Change::MarshalJSON() const {
  std::string out;
  json::Writer w(out);
  (void)ToJson(w);
  return out;
}

Error Change::UnmarshalJSON(std::string_view text) {
  VN_TRY(ChangeWire wire, json::Decode<ChangeWire>(text));
  // Filled separately so that a null value leaves the current change untouched. IDs, entry sizes
  // and limits are not checked here; that happens in Apply, where the document is known.
  Change c;
  if (!Unwrap(wire.put, c.Put) || !Unwrap(wire.folders, c.Folders)) return ErrInvalid;
  c.Delete = std::move(wire.del);
  c.DelFolders = std::move(wire.delFolders);
  *this = std::move(c);
  return {};
}

Error Change::FromJson(std::string_view text) { return UnmarshalJSON(text); }

}  // namespace vn::vault
