// Safari's bookmarks file (Bookmarks.plist): loading with a proof that Safari did not rewrite it
// meanwhile, the index over its folders and bookmarks, the node view with separators, applying
// planned operations with the records of Safari's iCloud change queue, and saving it back
// atomically with a backup.
#pragma once

#include <sys/types.h>

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "adapter/browser.h"
#include "base/bytes.h"
#include "base/error.h"
#include "base/fs.h"
#include "base/text_index.h"
#include "safaribm/plist.h"

namespace vn::safaribm {

using adapter::BrowserNode;
using adapter::Mapping;
using adapter::Op;
using adapter::PlanResult;
using adapter::Separator;

inline const Sentinel ErrChanged{"safaribm: Bookmarks.plist changed since it was loaded"};
// Always returned wrapped behind a detail, e.g. "...: not a property list".
inline const Sentinel ErrUnexpected{"safaribm: unexpected Bookmarks.plist format"};

// Identities of the errors of Apply; the texts carry the kind or ID, e.g.
// `safaribm: no folder "X"`.
inline const Sentinel ErrUnknownOp{"safaribm: unknown op"};
inline const Sentinel ErrNoFolder{"safaribm: no folder"};
inline const Sentinel ErrNoBookmark{"safaribm: no bookmark"};
inline const Sentinel ErrMoveIntoSelf{"safaribm: move into own subtree"};

// Identity of the file on disk: equal only when all three fields are.
struct FileID {
  int64_t mtime_ns = 0;  // modification time, nanoseconds since the Unix epoch
  int64_t size = 0;
  uint64_t inode = 0;
  friend bool operator==(const FileID&, const FileID&) = default;
};

// The file's identity and the SHA-256 of its bytes, from one read during which the identity
// did not change (retried while Safari rewrites the file); the bytes are not decoded.
struct FileStamp {
  FileID id;
  std::array<uint8_t, 32> hash{};
  friend bool operator==(const FileStamp&, const FileStamp&) = default;
};
Result<FileStamp> Stamp(FileSystem& fs, const std::string& path);

// Points where a test can act as Safari writing its file.
enum class Step {
  ReadOpened,        // Load: the file is open and its information read; the content not yet
  SaveBeforeCheck,   // Save: encoded, before the first check and the backup
  SaveBeforeRename,  // Save: the temporary file is complete, before the last check and the rename
};
using StepHook = std::function<void(Step)>;

// Seals a backup's bytes (the state file's key does that); set before Save.
using SealFunc = std::function<Result<std::string>(std::string_view)>;

struct ApplyResult {
  // Operations that changed Safari's items (separators, and moves and updates that found the
  // item as they asked, do not count).
  int applied = 0;
  int queued = 0;  // change records queued
  Error err;
};

// Items that stay where they were made until the list is cleared, in blocks of 1024: a deque
// of items as large as a file's entries allocates a block for every three.
template <class T>
class StableList {
 public:
  size_t size() const { return size_; }
  T& operator[](size_t i) { return blocks_[i / kBlock][i % kBlock]; }
  const T& operator[](size_t i) const { return blocks_[i / kBlock][i % kBlock]; }
  // A new item, default made, at the end.
  T& emplace_back() {
    if (size_ == blocks_.size() * kBlock) blocks_.push_back(std::make_unique<T[]>(kBlock));
    return (*this)[size_++];
  }
  // Lets go of every item and block.
  void clear() {
    std::vector<std::unique_ptr<T[]>>().swap(blocks_);
    size_ = 0;
  }

  template <class List, class Item>
  class Iterator {
   public:
    Iterator(List* list, size_t at) : list_(list), at_(at) {}
    Item& operator*() const { return (*list_)[at_]; }
    Iterator& operator++() {
      at_++;
      return *this;
    }
    bool operator==(const Iterator& other) const { return at_ == other.at_; }

   private:
    List* list_;
    size_t at_;
  };
  Iterator<StableList, T> begin() { return {this, 0}; }
  Iterator<StableList, T> end() { return {this, size_}; }
  Iterator<const StableList, const T> begin() const { return {this, 0}; }
  Iterator<const StableList, const T> end() const { return {this, size_}; }

 private:
  static constexpr size_t kBlock = 1024;
  std::vector<std::unique_ptr<T[]>> blocks_;
  size_t size_ = 0;
};

class File {
 public:
  // Reads `path` (the full path of Bookmarks.plist), retrying while Safari rewrites it. The file
  // is read and later saved through `fs` (the real files unless a test puts another in front).
  static Result<File> Load(const std::string& path, StepHook hook = nullptr);
  static Result<File> Load(FileSystem& fs, const std::string& path, StepHook hook = nullptr);

  File(File&&) = default;
  File& operator=(File&&) = default;
  File(const File&) = delete;
  File& operator=(const File&) = delete;

  // Writes the tree back in the format it was read in (the binary form when the XML form
  // cannot hold a text of the tree): backup into backupDir (none when empty), temporary file beside
  // the original, last check that Safari did not write meanwhile, rename.
  Error Save(const std::string& backupDir);
  // Whether the last Save put its file in place, even when it failed after that.
  bool Replaced() const { return replaced_; }

  const std::string& Path() const { return path_; }
  int Count() const;
  bool ICloud() const { return icloud_; }
  const std::string& ICloudState() const { return icloud_state_; }
  int PendingChanges() const;

  // Optional: when set, backups are sealed with it and written as ".plist.enc".
  SealFunc SealBackup;
  // Optional: called at the points of Step during Save.
  StepHook Hook;
  // Optional: told of failures that do not stop a save, such as a backup copy that could not
  // be wiped.
  std::function<void(const Error&)> Warn;

  // The node view (separators included).
  std::vector<BrowserNode> Nodes() const;
  // The node view, then Shelve: the decoded tree is let go of item by item while the view is
  // made, so the two are never held whole at once. What Nodes and Shelve give.
  std::vector<BrowserNode> TakeNodes();
  void SetSeparators(const std::vector<Separator>& list);
  std::vector<Separator> Separators() const;

  // Lets go of the decoded tree and its index while the file is as loaded (separators set on
  // it aside), keeping its bytes: decoded, a large file takes several times its size. Whatever
  // needs the tree later decodes the same bytes again, to the same tree, and sets the same
  // separators on it again; Separators answers from a copy taken here. A file that an Apply or
  // a Save has changed is kept as it is. What Root() gave does not outlive a Shelve.
  void Shelve();
  bool Shelved() const { return shelved_; }

  // Carries out the plan's operations in order; `mapping` is updated in place.
  ApplyResult Apply(const PlanResult& plan, Mapping& mapping);
  // IDs of every item below `id`, deepest first, without separators.
  std::vector<std::string> Descendants(const std::string& id) const;
  // Change-queue steps that removing the item would take.
  int DeleteCost(const std::string& id) const;

  // Read access for callers and tests.
  plist::Format Format() const { return format_; }
  mode_t Mode() const { return mode_; }
  std::string_view Raw() const { return AsChars(raw_); }
  const FileID& ID() const { return id_; }
  const plist::Value& Root() const {
    Unshelve();
    return root_;
  }
  const std::string& RootID() const { return root_id_; }
  const std::string& Bar() const { return bar_; }
  const std::string& Menu() const { return menu_; }

 private:
  File() = default;

  // A text of a light file: where the file's bytes hold it as it reads (ASCII), a place in
  // raw_; else a place in light_texts_, which holds it decoded.
  struct LightText {
    uint32_t at = 0, size = 0;
    bool decoded = false;
  };
  LightText Keep(std::string_view text);
  std::string_view View(const LightText& t) const {
    return (t.decoded ? std::string_view(light_texts_) : Raw()).substr(t.at, t.size);
  }

  // One indexed item, container or separator. Entries are never moved (a StableList) and never
  // reused; a removed one is marked dead and leaves the ID map.
  struct Entry {
    std::string id;
    plist::DictPtr rec;   // the item's dictionary inside the tree; null for separators
    int32_t parent = -1;  // the container holding it; -1 for the root, the bar and the menu
    bool sep = false;
    bool container = false;  // the root, the bar, the menu and every listed folder
    bool live = true;
    std::vector<int32_t> view;  // containers: listed children and separators in display order
    // Read from the file's bytes in place of `rec` (light_): a folder's title, or a bookmark's
    // title and URL, as the node view gives them (see LightText).
    LightText title, url;
  };

  Error Reindex();
  // Checks the binary file's bytes as decoding them would and indexes them as Reindex does,
  // keeping the fields of the node view but no decoded tree (light_). Errors are Load's.
  Error IndexBytes();
  void WalkBytes(const plist::BinaryView& view, int32_t folder, const plist::BinaryView::Refs& children);
  // The node view. With `release`, every record is let go of, parents first, as soon as its
  // fields are read: each one goes when it is read, not when the whole tree does.
  std::vector<BrowserNode> MakeNodes(bool release);
  // The decoded tree, index and separators again after Shelve (nothing when they are held).
  void Unshelve() const;
  void PlaceSeparators(const std::vector<Separator>& list);
  int32_t NewEntry(std::string id, plist::DictPtr rec, int32_t parent, bool container);
  // NewEntry of an ID not in the index, under its hash (TextIndex::HashOf), with no record.
  int32_t AddEntry(std::string_view id, uint32_t hash, int32_t parent, bool container);
  void Walk(int32_t folder);
  Error Check() const;
  Error Backup(const std::string& dir) const;

  int32_t Find(std::string_view id) const;
  std::vector<int32_t> Containers() const;
  void InsertView(int32_t container, int64_t position, int32_t child);
  void RemoveView(int32_t container, int32_t child);

  Result<int32_t> Container(const std::string& id) const;
  Result<int32_t> Node(const std::string& id) const;
  Result<std::string> Create(const std::string& parent, const Op& op);
  Error Update(const Op& op, bool* changed);
  Error Move(const std::string& id, const std::string& parent, int64_t position, bool* changed);
  bool InPlace(int32_t child, int32_t container, int64_t position) const;
  Error Remove(const std::string& id, Mapping& mapping);
  void Forget(int32_t at, Mapping& mapping);
  void QueueDeletes(const plist::DictPtr& record);
  void InsertRaw(int32_t container, int32_t child);
  void RemoveRaw(int32_t container, const std::string& id);
  void Queue(const char* kind, const plist::Dict& record, std::vector<plist::Dict::Entry> extra);
  bool PendingAdd(std::string_view uuid) const;
  void DropChanges(std::string_view uuid);
  plist::Array* Changes() const;
  void SetChanges(plist::ArrayPtr changes);

  FileSystem* fs_ = nullptr;
  std::string path_;
  Bytes raw_;
  plist::Format format_ = plist::Format::Binary;
  FileID id_;
  mode_t mode_ = 0;
  plist::Value root_;
  bool icloud_ = false;
  std::string icloud_state_;
  std::string root_id_, bar_, menu_;
  StableList<Entry> entries_;
  TextIndex ids_;  // live entries by `id`, read through EntryID
  // The ID of an entry by number, as ids_ reads it.
  auto EntryID() const {
    return [this](uint32_t at) { return std::string_view(entries_[at].id); };
  }
  int queued_ = 0;
  std::unordered_map<std::string, std::string> created_;
  bool replaced_ = false;
  bool edited_ = false;   // an Apply or a Save changed the tree or the bytes since the load
  bool shelved_ = false;  // the tree and the index are let go of (Shelve)
  // Loaded from the binary form without decoding it: the index holds each item's view fields
  // and no records, root_ is empty, and whatever needs the tree decodes the bytes first, as
  // after Shelve.
  bool light_ = false;
  int light_changes_ = 0;                                // PendingChanges of a light file
  std::string light_texts_;                              // the decoded texts of a light file
  std::vector<std::vector<Separator>> separator_lists_;  // SetSeparators' lists while unedited
  std::vector<Separator> shelved_separators_;
};

// Wipes one file (zero bytes over its content, flushed) and removes it. Symbolic links,
// anything but regular files, and files whose bytes other hard links share are only unlinked.
// A name that is already gone is no failure.
Error Destroy(const std::string& path);
Error Destroy(FileSystem& fs, const std::string& path);

// Wipes the temporary files that saves of Bookmarks.plist in `dir` left behind when the
// program was killed (".Bookmarks.plist.vantrel-<hex>"; a link is removed, never followed);
// names of anyone else's making are left alone. Failures go to `warn`.
void RemoveStaleTemporaries(FileSystem& fs, const std::string& dir, const std::function<void(const Error&)>& warn);

// A new random identifier: 36 upper-case characters, 8-4-4-4-12, version 4.
std::string NewUUID();

// Whether an ID names a separator ("sep:" and a sync ID).
bool IsSeparator(std::string_view id);

// iCloud state of the root's "Sync" dictionary: "off", "ok" or "busy".
std::string ICloudStateOf(const plist::Dict* sync);

// Readers of the property-list tree used by the file layer. StrAt's view is valid while the
// dictionary entry is unchanged.
std::string_view StrAt(const plist::Dict* d, std::string_view key);
plist::Dict* MapAt(const plist::Dict* d, std::string_view key);
plist::Array* ChildrenOf(const plist::Dict* d);
bool ToInt(const plist::Value* v, int64_t* out);

// The fields of a bookmark record that indexing and the node view read, found in one pass over
// its entries. As with StrAt, the last entry of a key counts, and a text field whose value is
// not text is empty. Views are valid while the record is unchanged.
struct ItemFields {
  bool omitted = false;              // "ShouldOmitFromUI" is true
  std::string_view uuid;             // "WebBookmarkUUID"
  std::string_view type;             // "WebBookmarkType"
  std::string_view url;              // "URLString"
  std::string_view title;            // "Title"
  const plist::Dict* uri = nullptr;  // "URIDictionary"
};
ItemFields ReadItem(const plist::Dict* d);

}  // namespace vn::safaribm
