// The outer header of a KeePass database (KDBX 3.x and 4.x) and the variant dictionary in
// which 4.x files keep their key-derivation parameters.
//
// A file starts with two signatures and the format version, then header fields, each an id
// byte, a length (16 bits in 3.x, 32 bits in 4.x, little-endian) and the data, up to the field
// of id 0. ParseHeader reads and checks them; Header::Marshal writes them back in the fixed
// order of the version. The 3.x key-transform fields (seed and rounds) are read into the
// variant-dictionary form ("$UUID" = kdfAES, "R", "S") so that key derivation sees one shape
// for both versions, and are written back from it.
//
// Errors wrap ErrDamaged or ErrUnsupported (errors.h).
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/bytes.h"
#include "base/error.h"
#include "pw/kdbx/errors.h"

namespace vn::pw::kdbx {

// A 16-byte identifier, kept and compared as raw bytes in file order.
using UUID = std::array<uint8_t, 16>;
// The all-zero identifier stands for "absent".
inline constexpr UUID kZeroUUID{};

// A UUID from 32 hexadecimal digits (for the constants below).
consteval UUID UUIDFromHex(const char (&hex)[33]) {
  UUID u{};
  auto nib = [](char c) { return c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10; };
  for (size_t i = 0; i < 16; i++) u[i] = static_cast<uint8_t>(nib(hex[2 * i]) << 4 | nib(hex[2 * i + 1]));
  return u;
}

// Payload ciphers and key derivations.
inline constexpr UUID kCipherAES256 = UUIDFromHex("31c1f2e6bf714350be5805216afc5aff");
inline constexpr UUID kCipherChaCha20 = UUIDFromHex("d6038a2b8b6f4cb5a524339a31dbb59a");
inline constexpr UUID kCipherTwofish = UUIDFromHex("ad68f29f576f4bb9a36ad47af965346c");
// AES-KDF as 3.x files imply it, and as 4.x files write it.
inline constexpr UUID kKdfAES = UUIDFromHex("c9d9f39a628a4460bf740d08c18a4fea");
inline constexpr UUID kKdfAESv4 = UUIDFromHex("7c02bb8279a74ac0927d114a00648238");
inline constexpr UUID kKdfArgon2d = UUIDFromHex("ef636ddf8c29444b91f7a9a403e30a0c");
inline constexpr UUID kKdfArgon2id = UUIDFromHex("9e298b1956db4773b23dfc3ec6f0a1e6");

inline constexpr uint32_t kSignature1 = 0x9AA2D903;
inline constexpr uint32_t kSignature2 = 0xB54BFB67;     // KeePass 2
inline constexpr uint32_t kSignatureKdb = 0xB54BFB65;   // KeePass 1, refused
inline constexpr uint32_t kSignaturePre2 = 0xB54BFB66;  // pre-release KeePass 2, refused

// Header field ids.
enum : uint8_t {
  kFieldEnd = 0,
  kFieldCipher = 2,
  kFieldCompression = 3,
  kFieldMasterSeed = 4,
  kFieldTransformSeed = 5,
  kFieldTransformRounds = 6,
  kFieldIV = 7,
  kFieldStreamKey = 8,
  kFieldStreamStart = 9,
  kFieldStreamID = 10,
  kFieldKdf = 11,
  kFieldPublicCustom = 12,
};

// Variant dictionary type codes that are interpreted; others are carried unchanged.
inline constexpr uint8_t kVarU32 = 0x04;
inline constexpr uint8_t kVarU64 = 0x05;
inline constexpr uint8_t kVarBytes = 0x42;

// A header field: id and data.
struct Field {
  uint8_t id = 0;
  Bytes data;
  friend bool operator==(const Field&, const Field&) = default;
};

// One item of a variant dictionary: a type code (never 0), a key (UTF-8 bytes as read) and a
// value of any length.
struct VDictItem {
  uint8_t typ = 0;
  std::string key;
  Bytes val;
  friend bool operator==(const VDictItem&, const VDictItem&) = default;
};

// A variant dictionary: items in the order read or added. Lookups take the first item with the
// key; whether a value has the type and length its use needs is decided by the user. Copies are
// deep.
class VDict {
 public:
  std::vector<VDictItem> items;

  // The first item with that key, or null.
  const VDictItem* Find(std::string_view key) const;
  // The value of a byte-array item, else empty.
  ByteView GetBytes(std::string_view key) const;
  // The number of an item of type 0x05 with an 8-byte value / type 0x04 with 4 bytes.
  std::optional<uint64_t> U64(std::string_view key) const;
  std::optional<uint32_t> U32(std::string_view key) const;

  // Gives the first item with that key the new type and value in its place, or appends one.
  void Set(uint8_t typ, std::string_view key, ByteView val);
  void SetBytes(std::string_view key, ByteView val) { Set(kVarBytes, key, val); }
  void SetU64(std::string_view key, uint64_t v);
  void SetU32(std::string_view key, uint32_t v);

  // Version 0x0100, the items, a terminating 0 byte.
  Bytes Marshal() const;

  friend bool operator==(const VDict&, const VDict&) = default;
};

// Reads a variant dictionary: a version whose high byte must be 1, then items up to a type byte
// 0 (anything after it is ignored).
Result<VDict> ParseVDict(ByteView data);

struct Header {
  uint16_t major = 0;
  uint16_t minor = 0;
  UUID cipher{};
  uint32_t compression = 0;  // 0 none, 1 gzip
  Bytes master_seed;
  Bytes iv;
  VDict kdf;
  // Public custom data (field 12), never interpreted; absent and empty are told apart.
  std::optional<Bytes> public_custom;
  // Fields of other ids, in the order read.
  std::vector<Field> unknown;
  // 3.x only: inner random stream key, stream start bytes, inner random stream id.
  Bytes stream_key;
  Bytes stream_start;
  uint32_t stream_id = 0;
  // The header exactly as read, through the end field's data; empty in a built header.
  Bytes raw;

  bool IsV4() const { return major >= 4; }

  // The header's bytes in the write order of its version (raw is ignored). 3.x: fields 2, 3, 4,
  // 5 and 6 (from the dictionary's "S" and "R"), 7, 8, 9, 10, the unknown fields, 0. 4.x: 2, 3,
  // 4, 7, 11, 12 when present, the unknown fields, 0.
  Bytes Marshal() const;

  friend bool operator==(const Header&, const Header&) = default;
};

// Reads the header at the start of a whole file. A field id seen twice keeps its last value,
// except unknown ids, which are all kept.
Result<Header> ParseHeader(ByteView data);

}  // namespace vn::pw::kdbx
