// Entries of a KeePass database bound to their Entry elements: the named strings (read and
// written on the element at once), tags and times (plain fields written back at Sync),
// attachment sizes, history snapshots within the database's limits, and new entries.
//
// Inside the tree a protected value is held as plain text; protection applies only to the file.
// None of the operations fails: missing elements read as empty, zero or false, and malformed
// texts as the zero UUID, the zero time, size 0 or no limit.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "pw/kdbx/group.h"

namespace vn::pw::kdbx {

struct Attachment {
  std::string name;
  // The length after decompression (counted up to the limit the database was opened under).
  uint64_t size = 0;
  friend bool operator==(const Attachment&, const Attachment&) = default;
};

class Entry {
 public:
  UUID uuid{};
  std::vector<std::string> tags;
  KTime created;
  KTime modified;

  // The Value text of the first String whose Key is exactly key; "" when there is none.
  std::string_view Get(std::string_view key) const;
  // Whether that Value is protected.
  bool Protected(std::string_view key) const;
  // The Key texts of all String children in document order, duplicates included.
  std::vector<std::string> Keys() const;
  // Writes the first String of that key (a new one goes after the last String), and sets or
  // removes its Protected attribute.
  void Set(std::string_view key, std::string_view value, bool protect);
  // Removes the first String of that key.
  void Delete(std::string_view key);

  // One per Binary child, in document order.
  std::vector<Attachment> Attachments() const;
  // Whether the element has a Binary child (no sizes computed).
  bool HasBinary() const;

  // Copies the entry (synced first) to the end of its own History, then drops the oldest
  // snapshots beyond the database's HistoryMaxItems and HistoryMaxSize.
  void Snapshot();
  // Modified becomes now (whole seconds); LastAccessTime is written at once, the rest at Sync.
  void Touch();

  Database* db() const { return db_; }
  Node* node() const { return node_; }

 private:
  friend class Database;
  friend class Group;
  explicit Entry(Database* db) : db_(db) {}

  struct State {
    UUID uuid{};
    std::vector<std::string> tags;
    KTime created, modified;
  };
  State state() const { return State{uuid, tags, created, modified}; }

  Node* field(std::string_view key) const;
  Node* times();
  // Gives a loose entry its element (a new entry's, whose UUID, times and state it takes over
  // as described in the .cpp).
  void EnsureNode(Database* db);
  void sync(Database* db);

  Database* db_;
  Node* node_ = nullptr;
  State orig_;
};

// Cuts tag text at ';' and ',', trims each piece and drops the empty ones.
std::vector<std::string> SplitTags(std::string_view text);

}  // namespace vn::pw::kdbx
