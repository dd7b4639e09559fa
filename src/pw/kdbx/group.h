// Groups of a KeePass database bound to their Group elements, and the text forms of the
// identifiers and times that every element of the document uses.
//
// A Group exposes plain fields that callers read and change freely and keeps the values last
// written to or read from its element; Database::Sync (which Save runs first) compares the two
// and edits only what changed, so that icons, times, custom data and elements the package does
// not interpret stay as they were read. Groups and entries are owned by their Database; the
// lists hold plain pointers, and an object may stand in the tree only once.
#pragma once

#include <compare>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/time.h"
#include "pw/kdbx/header.h"
#include "pw/kdbx/xmltree.h"

namespace vn::pw::kdbx {

class Database;
class Entry;

// A point in time as KeePass files count it: signed whole seconds since 0001-01-01 00:00:00
// UTC. The zero value is that instant and also stands for a missing time. Any 64-bit count is
// a KTime (a 4.x file stores one in eight bytes), far beyond what vn::Time holds, so
// conversions saturate.
struct KTime {
  int64_t sec = 0;

  bool IsZero() const { return sec == 0; }
  // Seconds from 0001-01-01 to 1970-01-01.
  static constexpr int64_t kUnixOffset = 62135596800;
  static KTime FromUnix(int64_t unix_sec);
  // Whole seconds of t (rounded towards negative infinity); the zero Time gives the zero KTime.
  static KTime FromTime(const Time& t);
  // Saturates at the first and last instants a Time holds; the zero KTime gives the zero Time.
  Time ToTime() const;
  friend auto operator<=>(const KTime&, const KTime&) = default;
};

// Base64 of the 16 bytes: 24 characters.
std::string FmtUUID(const UUID& u);
// Trimmed Base64 of exactly 16 bytes, else the all-zero UUID.
UUID ParseUUID(std::string_view text);
// "2024-05-01T08:30:00Z" (3.x files). Years outside 0-9999 are written with as many digits as
// they need, and a minus sign before year 0; no reader takes those back, as no peer writes them.
std::string FmtTimeText(KTime t);
// Base64 of the count as eight little-endian bytes: 12 characters (4.x files).
std::string FmtTimeBase64(KTime t);
// Trimmed text: an RFC 3339 date-time with a zone (fractions accepted, converted to UTC), else
// Base64 of exactly eight bytes, else the zero time.
KTime ParseTime(std::string_view text);

class Group {
 public:
  UUID uuid{};
  std::string name;
  std::string notes;
  std::vector<Group*> groups;
  std::vector<Entry*> entries;

  // A new group with a fresh UUID and its own element, appended as the last subgroup.
  Group* NewGroup(std::string_view name);
  // A new entry with a fresh UUID and its own element, appended as the last entry.
  Entry* NewEntry();

  Database* db() const { return db_; }
  // Its Group element; null for a group made by a caller and not yet synced.
  Node* node() const { return node_; }

 private:
  friend class Database;
  explicit Group(Database* db) : db_(db) {}

  struct State {
    UUID uuid{};
    std::string name, notes;
    std::vector<Group*> groups;
    std::vector<Entry*> entries;
  };
  State state() const { return State{uuid, name, notes, groups, entries}; }

  Database* db_;
  Node* node_ = nullptr;
  State orig_;
};

}  // namespace vn::pw::kdbx
