// A whole KeePass database: Open turns a file's bytes and the Credentials into a Database,
// Save writes it back with fresh seeds, IV and stream key in the format version it was read in,
// and New makes an empty KDBX 4.0 database (ChaCha20, gzip, Argon2id).
//
// A database read and saved again keeps everything that was not changed: cipher, compression,
// key derivation and its parameters (other than the seed or salt), public custom data, header
// fields of other ids, attachments and their flags, inner-header fields of other ids, and every
// XML element, attribute and text that no group or entry operation touched. Groups and entries
// (group.h, entry.h) are bound to their elements and edit only what changed.
//
// A Database has no lock and belongs to one task at a time. It is made on the heap and never
// moves, as its groups and entries point back at it. The credentials are never kept.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/bytes.h"
#include "base/clock.h"
#include "base/error.h"
#include "base/random.h"
#include "pw/kdbx/entry.h"
#include "pw/kdbx/errors.h"
#include "pw/kdbx/group.h"
#include "pw/kdbx/header.h"
#include "pw/kdbx/keys.h"
#include "pw/kdbx/stream.h"
#include "pw/kdbx/xmltree.h"

namespace vn::pw::kdbx {

// The most 4.x inner-header binaries a file may hold, unless a reader asks for fewer.
inline constexpr size_t kMaxInnerBinaries = 1000000;
// What a file is opened under: the package's limits unless the caller asks for less (fuzz
// targets do, to stay within their memory budget).
struct Limits {
  size_t max_plain_size = kMaxPlainSize;      // the decompressed payload, bytes (stream.h)
  size_t max_xml_elements = kMaxXMLElements;  // the XML document's elements (xmltree.h)
  size_t max_inner_binaries = kMaxInnerBinaries;
};
// A new database's Argon2id parameters.
inline constexpr uint64_t kDefaultArgonMemory = uint64_t{64} << 20;
inline constexpr uint64_t kDefaultArgonIterations = 3;
inline constexpr uint32_t kDefaultArgonParallelism = 4;

// A 4.x inner-header binary: flags (bit 0 asks KeePass to protect it in memory) and data, both
// written back as read.
struct InnerBinary {
  uint8_t flags = 0;
  Bytes data;
};

class Database {
 public:
  Database(const Database&) = delete;
  Database& operator=(const Database&) = delete;
  ~Database();

  // The root group, bound to the first Group element inside Root.
  Group* root = nullptr;

  // "4.0", "3.1": the header's major and minor version.
  std::string Version() const;
  bool IsV4() const { return hdr_.IsV4(); }
  // 4.1 or later.
  bool v41() const { return hdr_.major > 4 || (hdr_.major == 4 && hdr_.minor >= 1); }
  // The header as read or made (Save works on a copy), the 4.x inner-header binaries in file
  // order (entries refer to them by position) and inner-header fields of other ids; all are
  // written back as they are.
  Header& header() { return hdr_; }
  std::vector<InnerBinary>& binaries() { return binaries_; }
  std::vector<Field>& InnerExt() { return inner_ext_; }
  uint32_t StreamID() const { return stream_id_; }
  XmlTree& tree() { return tree_; }
  Node* doc() const { return doc_; }
  Node* meta() const { return meta_; }
  Node* RootNode() const { return root_node_; }

  // Where new UUIDs, seeds, IVs and keys come from (the system's random source unless a test
  // fixes it), and the clock of new times.
  RandomSource* random = &SystemRandom();
  const Clock* clock = &SystemClock();

  // The file, readable with these credentials. Fails with the error of Sync, of the limits on
  // key derivation, or of writing the XML; on failure nothing is returned and the database
  // stays usable.
  Result<Bytes> Save(const Credentials& creds);

  // ---- the group tree ----
  // A group or entry made by the caller, with no element yet: it gets one at the next Sync,
  // once the caller has placed it in the tree.
  Group* LooseGroup();
  Entry* LooseEntry();
  // A new group with a fresh UUID and an element, not yet placed.
  Group* NewGroup(std::string_view name);
  // A new entry with an element; the zero UUID asks for a fresh one.
  Entry* NewEntry(const UUID& uuid);

  // Writes every group and entry back into the tree. Fails with ErrDuplicate for an object
  // reached twice, ErrTooDeep for a group more than 256 levels below the root.
  Error Sync();

  Group* FindGroup(const UUID& uuid) const;
  // The first entry for which pred holds (each group's entries, then its subgroups, depth
  // first) and the group that holds it; nulls when none does.
  std::pair<Entry*, Group*> FindEntry(const std::function<bool(const Entry&)>& pred) const;

  bool RecycleBinEnabled() const;
  Group* RecycleBin() const;
  Result<Group*> EnsureRecycleBin();
  // Moves the entry into the recycle bin (made when missing); a 4.1 file records the group it
  // came from.
  Error Recycle(Entry* e);
  // Appends the entry to target's entries (taking it out of its group) and records when.
  void Move(Entry* e, Group* target);

  // The time text of this database's version.
  std::string FmtTime(KTime t) const { return IsV4() ? FmtTimeBase64(t) : FmtTimeText(t); }
  // Now, whole seconds.
  KTime Now() const;
  UUID NewUUID();

  // Whether new strings of that key are protected (Meta/MemoryProtection/Protect<key>; without
  // it only Password is).
  bool ProtectByDefault(std::string_view key) const;
  // The bytes an attachment Value holds after decompression; cached per database for data kept
  // in 3.x Meta/Binaries and for compressed inline data.
  uint64_t BinarySize(const Node* value) const;
  // The text bytes of an element and its subtree plus the sizes of its own attachments.
  uint64_t EntrySize(const Node* entry) const;

  // ---- for the package and its tests ----
  // A Times element with every time set to t.
  Node* TimesNode(KTime t);
  Node* NewGroupNode(Group* g);
  // Runs on the fixed keys of a file instead of deriving them, so fuzz targets and tests reach
  // everything past the key derivation; transformed is the derived key.
  // A database of that version made from a plain XML document (no protected values encoded),
  // with the cipher, compression, inner stream and a cheap key derivation of its version
  // (3.x: AES, AES-KDF of 16 rounds, Salsa20; 4.x: ChaCha20, Argon2id of 64 KiB, ChaCha20).
  static Result<std::unique_ptr<Database>> FromXML(std::string_view xml, uint16_t major, uint16_t minor);
  static Result<std::unique_ptr<Database>> OpenWithTransformedKey(ByteView data, ByteView transformed,
                                                                  const Limits& limits = {});
  Result<Bytes> SaveWithTransformedKey(ByteView transformed);

 private:
  friend Result<std::unique_ptr<Database>> Open(ByteView data, const Credentials& creds, const Limits& limits);
  friend std::unique_ptr<Database> NewWithKDF(std::string_view name, uint64_t memory, uint64_t iterations,
                                              uint32_t parallelism, RandomSource& random);
  Database() = default;

  Group* BindGroup(Node* n);
  Entry* BindEntry(Node* n);
  Error SyncGroup(Group* g, size_t depth);
  Error ParseInner(ByteView payload, std::string_view& xml, Bytes& stream_key);
  // owner, when given, holds the bytes xml points into; they are released once parsed.
  Error load(std::string_view xml, ByteView stream_key, bool has_raw, bool decode = true, Bytes* owner = nullptr);
  // The parts of Open and Save after the key derivation.
  static Result<std::unique_ptr<Database>> OpenKeyed(const Header& h, ByteView rest, ByteView transformed,
                                                     const Limits& limits);
  struct Prepared;
  Result<Prepared> PrepareSave();
  Result<Bytes> SaveKeyed(Prepared& p, ByteView transformed);
  uint64_t BinaryNodeSize(const Node* n) const;

  Limits limits_;
  Header hdr_;
  uint32_t stream_id_ = 0;
  std::vector<InnerBinary> binaries_;
  std::vector<Field> inner_ext_;
  XmlTree tree_;
  Node* doc_ = nullptr;
  Node* meta_ = nullptr;
  Node* root_node_ = nullptr;
  std::deque<std::unique_ptr<Group>> groups_;
  std::deque<std::unique_ptr<Entry>> entries_;
  mutable std::map<const Node*, uint64_t> size_cache_;
  mutable std::map<std::string, uint64_t> ref_size_cache_;
};

// Opens a whole file. Cheap checks (header, cipher and IV, compression, key-derivation limits,
// the 4.x header checksum) run before the key derivation; wrong credentials are found from the
// 4.x header HMAC or the first 32 decrypted bytes of a 3.x file, before any payload is read.
Result<std::unique_ptr<Database>> Open(ByteView data, const Credentials& creds, const Limits& limits = {});

// An empty KDBX 4.0 database: ChaCha20, gzip, inner stream ChaCha20, Argon2id with these
// parameters (parallelism and iterations 0 read as 1; memory raised to parallelism × 8 KiB),
// Meta with the defaults of a new database and "Vantrel" as generator, and a root group of
// that name. No recycle-bin group exists until an entry is recycled.
std::unique_ptr<Database> NewWithKDF(std::string_view name, uint64_t memory, uint64_t iterations, uint32_t parallelism,
                                     RandomSource& random = SystemRandom());
std::unique_ptr<Database> New(std::string_view name);

}  // namespace vn::pw::kdbx
