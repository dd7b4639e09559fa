// The password vault the account syncs: a flat set of entries and a flat set of folders, each
// keyed by an ID. A document is a plain value, compared and patched through a Change
// (Diff/Apply) and combined three ways, field by field, with Merge.
//
// Entries are compared by their JSON bytes: two entries are the same exactly when they encode
// the same, so everything here that compares entries or hashes them goes through the one
// JSON writer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "base/error.h"
#include "base/json/json.h"
#include "base/random.h"

namespace vn::vault {

// The one error of this package, always returned bare.
inline const Sentinel ErrInvalid{"vault: invalid document or change"};

inline constexpr size_t kMaxEntries = 50000;
inline constexpr size_t kMaxFolders = 1000;
inline constexpr size_t kMaxEntryBytes = 262144;  // JSON encoding of one entry in a change
// The folder every document has; an entry with an empty Folder is in it.
inline constexpr std::string_view kImported = "imported";
inline constexpr std::string_view kImportedName = "Imported";

// 1 to 64 bytes of a-z, 0-9, '-' and '_'.
bool ValidID(std::string_view id);

// A new random entry ID: 24 characters of lower-case RFC 4648 Base32 (a-z, 2-7).
std::string NewID(RandomSource& random = SystemRandom());

struct Field {
  std::string Name;
  std::string Value;
  bool Concealed = false;
  std::string Section;

  static constexpr auto kJsonFields =
      std::make_tuple(json::Field("name", &Field::Name), json::Field("value", &Field::Value),
                      json::Field("concealed", &Field::Concealed, json::kOmitEmpty),
                      json::Field("section", &Field::Section, json::kOmitEmpty));
  friend bool operator==(const Field&, const Field&) = default;
};

// Times are Unix milliseconds.
struct Entry {
  std::string Folder;  // empty: "imported"
  std::string Type;
  std::string Title;
  std::string Username;
  std::string Password;
  std::vector<std::string> URLs;
  std::string TOTP;
  std::string Notes;
  std::vector<vault::Field> Fields;
  std::vector<std::string> Tags;
  bool Favorite = false;
  std::string Source;
  int64_t Created = 0;
  int64_t Modified = 0;
  int64_t Trashed = 0;  // 0: live

  std::string_view FolderOf() const { return Folder.empty() ? kImported : std::string_view(Folder); }
  bool Live() const { return Trashed == 0; }

  static constexpr auto kJsonFields = std::make_tuple(
      json::Field("f", &Entry::Folder, json::kOmitEmpty), json::Field("type", &Entry::Type),
      json::Field("title", &Entry::Title, json::kOmitEmpty), json::Field("user", &Entry::Username, json::kOmitEmpty),
      json::Field("pass", &Entry::Password, json::kOmitEmpty), json::Field("urls", &Entry::URLs, json::kOmitEmpty),
      json::Field("totp", &Entry::TOTP, json::kOmitEmpty), json::Field("notes", &Entry::Notes, json::kOmitEmpty),
      json::Field("fields", &Entry::Fields, json::kOmitEmpty), json::Field("tags", &Entry::Tags, json::kOmitEmpty),
      json::Field("fav", &Entry::Favorite, json::kOmitEmpty), json::Field("src", &Entry::Source, json::kOmitEmpty),
      json::Field("created", &Entry::Created, json::kOmitEmpty), json::Field("mod", &Entry::Modified),
      json::Field("trash", &Entry::Trashed, json::kOmitEmpty));
  // Field by field; see SameEntry for the comparison that counts.
  friend bool operator==(const Entry&, const Entry&) = default;
};

struct Folder {
  std::string Name;
  int64_t Modified = 0;
  int64_t Trashed = 0;

  static constexpr auto kJsonFields =
      std::make_tuple(json::Field("name", &Folder::Name), json::Field("mod", &Folder::Modified),
                      json::Field("trash", &Folder::Trashed, json::kOmitEmpty));
  friend bool operator==(const Folder&, const Folder&) = default;
};

// The JSON bytes of an entry as written.
std::string Encode(const Entry& e);
// The JSON bytes of an entry as every device holds it once it has travelled as JSON: each
// invalid UTF-8 byte in a text is read back as U+FFFD. For valid texts this is Encode.
std::string CanonicalEncode(const Entry& e);
// The document's limits, as Validate and Apply check them. Code that adds to a document asks
// the same questions before it changes anything, so that nothing past them is ever kept.
//
// Whether a document of this many entries and folders is within kMaxEntries and kMaxFolders.
bool WithinLimits(size_t entries, size_t folders);
// Whether the entry's JSON encoding fits the limit of one entry in a change (kMaxEntryBytes).
bool EntryFits(const Entry& e);

// Whether two entries have the same canonical JSON bytes. Entries are compared this way
// everywhere, so an entry holding an invalid byte and its own copy read back from JSON are
// the same entry.
bool SameEntry(const Entry& a, const Entry& b);

struct Change;

// JSON: {"items":{...},"folders":{...}}, both always written.
struct Doc {
  std::map<std::string, Entry> Items;
  std::map<std::string, vault::Folder> Folders;

  Doc Clone() const { return *this; }
  // Folder "imported" present; at most kMaxEntries entries and kMaxFolders folders; every ID
  // valid. ErrInvalid otherwise.
  Error Validate() const;
  std::string MarshalJSON() const;
  // Replaces the contents only when the text is a valid document. A missing "imported"
  // folder is added; a null entry or folder is refused.
  Error UnmarshalJSON(std::string_view json);
  // The same, except that a document past the entry or folder limits is taken too (every
  // other rule still holds). For a device's own working copy only: an older build could save
  // one past the limits, and it must still open so that it can be read and shrunk. Validate
  // and Apply go on refusing it, so it never reaches the other devices as it is.
  Error UnmarshalPastLimits(std::string_view json);
  // The same forms for records that hold a document.
  Error ToJson(json::Writer& w) const;
  Error FromJson(std::string_view json);
  // All or nothing; ErrInvalid leaves the document unchanged.
  Error Apply(const Change& change);

  friend bool operator==(const Doc&, const Doc&) = default;
};

// A document with no entries and the folder "imported" named "Imported".
Doc New();

// JSON members "put", "del", "folders", "delFolders", each left out when empty.
struct Change {
  std::map<std::string, Entry> Put;  // complete new content
  std::vector<std::string> Delete;
  std::map<std::string, vault::Folder> Folders;  // complete new content
  std::vector<std::string> DelFolders;

  bool Empty() const { return Put.empty() && Delete.empty() && Folders.empty() && DelFolders.empty(); }
  std::string MarshalJSON() const;
  // A null entry or folder is refused with ErrInvalid.
  Error UnmarshalJSON(std::string_view json);
  Error ToJson(json::Writer& w) const;
  Error FromJson(std::string_view json);

  friend bool operator==(const Change&, const Change&) = default;
};

// The change that turns `from` into `to`.
Change Diff(const Doc& from, const Doc& to);
// Whether Diff(from, to) is empty, found without building the change: it stops at the first
// difference.
bool Unchanged(const Doc& from, const Doc& to);

// What a merge had to decide. JSON: {"ID":..., "Reason":..., "Copy":...}, "Copy" left out
// when empty.
struct Conflict {
  std::string ID;
  std::string Reason;
  std::string Copy;  // ID of the conflict copy, when one was made

  static constexpr auto kJsonFields =
      std::make_tuple(json::Field("ID", &Conflict::ID), json::Field("Reason", &Conflict::Reason),
                      json::Field("Copy", &Conflict::Copy, json::kOmitEmpty));
  friend bool operator==(const Conflict&, const Conflict&) = default;
};

// One side deleted or trashed the entry, the other edited it; the edited entry survives.
inline constexpr std::string_view kReasonEditBeatsDelete = "edit-beats-delete";
// Both sides changed content differently; Copy names the copy of the losing version.
inline constexpr std::string_view kReasonContent = "content";
// Both sides changed folder, source or tags differently; the newer side's values won.
inline constexpr std::string_view kReasonMeta = "meta";

struct MergeResult {
  Doc Result;
  std::vector<Conflict> Conflicts;
};

// Three-way, field-by-field merge. Never fails and does not check the limits: conflict copies
// may take the result past them, so callers validate or apply it where they must.
MergeResult Merge(const Doc& base, const Doc& local, const Doc& remote);

// "<title or Untitled> (conflict YYYY-MM-DD)" with the UTC date of `modified` (Unix ms).
std::string ConflictTitle(std::string_view title, int64_t modified);
// The ID of the conflict copy of `losing` for entry `id`: "c" and the first 15 bytes of
// SHA-256(id, 0x00, CanonicalEncode(losing)) in lower-case Base32. The same on every device.
std::string CopyID(std::string_view id, const Entry& losing);

}  // namespace vn::vault
