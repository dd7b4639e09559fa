/*
 * Converts the outer header between file bytes and a Header, and does the same for the variant
 * dictionary inside it. ParseHeader checks the signatures and version, then collects fields until
 * the end field; only after that loop can it tell which required ones are missing. It turns the
 * seed and rounds of a 3.x file into a dictionary, and Header::Marshal takes them out again. Both
 * directions choose the width of the length field by the major version. Each read is preceded by a
 * check against the bytes left, and failures come back as errors.
 */
#include "pw/kdbx/header.h"

#include <cstdio>
#include <cstdlib>

#include "pw/kdbx/le.h"

namespace vn::pw::kdbx {

namespace {

Error Damaged(const char* detail) { return Errorf("%w: %s", ErrDamaged, detail); }

Bytes Copy(ByteView b) { return Bytes(b.begin(), b.end()); }

// Appends one header field: id, length (16 or 32 bits) and data.
void PutField(Bytes& out, bool v4, uint8_t id, ByteView data) {
  out.push_back(id);
  if (v4) {
    AppendLE(out, data.size(), 4);
  } else {
    // Every field of a 3.x header comes from a 16-bit length or is a fixed size, so this is a
    // caller's bug.
    if (data.size() > 0xFFFF) {
      std::fprintf(stderr, "kdbx: a 3.x header field of %zu bytes\n", data.size());
      std::abort();
    }
    AppendLE(out, data.size(), 2);
  }
  out.insert(out.end(), data.begin(), data.end());
}

// Two CR LF pairs, written as the data of the end field. ParseHeader accepts other data there and
// only skips over it.
const uint8_t kEndData[] = {0x0D, 0x0A, 0x0D, 0x0A};

}  // namespace

// ---- variant dictionary ----------------------------------------------------

const VDictItem* VDict::Find(std::string_view key) const {
  for (const VDictItem& it : items)
    if (it.key == key) return &it;
  return nullptr;
}

ByteView VDict::GetBytes(std::string_view key) const {
  const VDictItem* it = Find(key);
  // An absent key, another type and an empty value all give an empty view; use Find to tell them
  // apart. The view points into the item and lasts only until that item changes.
  if (it == nullptr || it->typ != kVarBytes) return {};
  return it->val;
}

std::optional<uint64_t> VDict::U64(std::string_view key) const {
  const VDictItem* it = Find(key);
  // Type and length must both fit. A 32-bit item isn't widened, so asking for it here gives
  // nullopt.
  if (it == nullptr || it->typ != kVarU64 || it->val.size() != 8) return std::nullopt;
  return LoadLE64(it->val.data());
}

std::optional<uint32_t> VDict::U32(std::string_view key) const {
  const VDictItem* it = Find(key);
  if (it == nullptr || it->typ != kVarU32 || it->val.size() != 4) return std::nullopt;
  return LoadLE32(it->val.data());
}

void VDict::Set(uint8_t typ, std::string_view key, ByteView val) {
  for (VDictItem& it : items) {
    if (it.key == key) {
      it.typ = typ;
      // Copy finishes before the old value is released, so val may be a view of this same item's
      // bytes.
      it.val = Copy(val);
      return;
    }
  }
  items.push_back(VDictItem{typ, std::string(key), Copy(val)});
}

void VDict::SetU64(std::string_view key, uint64_t v) {
  uint8_t b[8];
  StoreLE64(b, v);
  Set(kVarU64, key, b);
}

void VDict::SetU32(std::string_view key, uint32_t v) {
  uint8_t b[4];
  StoreLE32(b, v);
  Set(kVarU32, key, b);
}

Bytes VDict::Marshal() const {
  // The version 0x0100 in little-endian order; ParseVDict tests the second byte. A dictionary with
  // the single 64-bit item "R" takes 21 bytes: 2 for the version, 18 for the item (1 + 4 + 1 + 4 +
  // 8) and 1 for the terminator.
  Bytes out = {0x00, 0x01};
  for (const VDictItem& it : items) {
    out.push_back(it.typ);
    AppendLE(out, it.key.size(), 4);
    out.insert(out.end(), it.key.begin(), it.key.end());
    AppendLE(out, it.val.size(), 4);
    out.insert(out.end(), it.val.begin(), it.val.end());
  }
  out.push_back(0x00);
  return out;
}

Result<VDict> ParseVDict(ByteView data) {
  auto bad = [] { return Unexpected(Damaged("bad variant dictionary")); };
  if (data.size() < 2) return bad();
  // Only the high byte decides; any low byte is accepted.
  if (data[1] != 1) return Unexpected(Errorf("%w: variant dictionary version %d.%d", ErrUnsupported, data[1], data[0]));
  VDict d;
  size_t pos = 2;
  for (;;) {
    // Running out of data before the terminating 0 is damage, even if the last item was complete.
    if (pos == data.size()) return bad();
    uint8_t typ = data[pos++];
    if (typ == 0) return d;
    // pos never passes data.size(), so the subtraction can't wrap. Adding a length from the file
    // to pos instead could overflow where size_t has 32 bits.
    if (data.size() - pos < 4) return bad();
    uint32_t klen = LoadLE32(&data[pos]);
    pos += 4;
    if (klen > data.size() - pos) return bad();
    std::string key(reinterpret_cast<const char*>(&data[pos]), klen);
    pos += klen;
    if (data.size() - pos < 4) return bad();
    uint32_t vlen = LoadLE32(&data[pos]);
    pos += 4;
    if (vlen > data.size() - pos) return bad();
    d.items.push_back(VDictItem{typ, std::move(key), Copy(data.subspan(pos, vlen))});
    pos += vlen;
  }
}

// ---- header ----------------------------------------------------------------

Result<Header> ParseHeader(ByteView data) {
  if (data.size() < 12) return Unexpected(Damaged("file too short"));
  if (LoadLE32(&data[0]) != kSignature1) return Unexpected(Damaged("not a KeePass database"));
  switch (LoadLE32(&data[4])) {
    case kSignature2:
      break;
    case kSignatureKdb:
      return Unexpected(Errorf("%w: KeePass 1 (.kdb) databases are not supported", ErrUnsupported));
    case kSignaturePre2:
      return Unexpected(Errorf("%w: pre-release KeePass 2 database", ErrUnsupported));
    default:
      return Unexpected(Damaged("not a KeePass database"));
  }
  Header h;
  h.minor = LoadLE16(&data[8]);
  h.major = LoadLE16(&data[10]);
  if (h.major != 3 && h.major != 4)
    return Unexpected(Errorf("%w: KDBX version %d.%d", ErrUnsupported, h.major, h.minor));
  const bool v4 = h.major == 4;
  // Bytes before a field's data: the id and a length of 4 or 2 bytes. In 4.x, 02 10 00 00 00
  // announces field 2 with 16 bytes.
  const size_t head = v4 ? 5 : 3;

  bool have_seed = false, have_rounds = false, have_dict = false;
  // A view into data rather than a copy; it is copied into the dictionary before this function
  // returns.
  ByteView transform_seed;
  uint64_t rounds = 0;
  size_t pos = 12;
  for (;;) {
    if (data.size() - pos < head) return Unexpected(Damaged("header truncated"));
    uint8_t id = data[pos];
    size_t len = v4 ? LoadLE32(&data[pos + 1]) : LoadLE16(&data[pos + 1]);
    pos += head;
    if (len > data.size() - pos) return Unexpected(Damaged("header field too long"));
    ByteView f = data.subspan(pos, len);
    pos += len;
    // pos has already moved past the end field's data, so that raw includes it.
    if (id == kFieldEnd) break;
    switch (id) {
      case kFieldCipher:
        if (len != 16) return Unexpected(Damaged("bad cipher id"));
        std::copy(f.begin(), f.end(), h.cipher.begin());
        break;
      case kFieldCompression:
        if (len != 4) return Unexpected(Damaged("bad compression flags"));
        h.compression = LoadLE32(f.data());
        break;
      case kFieldMasterSeed:
        h.master_seed = Copy(f);
        break;
      case kFieldTransformSeed:
        transform_seed = f;
        have_seed = true;
        break;
      case kFieldTransformRounds:
        if (len != 8) return Unexpected(Damaged("bad transform rounds"));
        rounds = LoadLE64(f.data());
        have_rounds = true;
        break;
      case kFieldIV:
        h.iv = Copy(f);
        break;
      case kFieldStreamKey:
        h.stream_key = Copy(f);
        break;
      case kFieldStreamStart:
        h.stream_start = Copy(f);
        break;
      case kFieldStreamID:
        if (len != 4) return Unexpected(Damaged("bad inner stream id"));
        h.stream_id = LoadLE32(f.data());
        break;
      case kFieldKdf: {
        // This runs for both versions, so a malformed dictionary fails a 3.x file too, although a
        // well-formed one is discarded below.
        VN_TRY(h.kdf, ParseVDict(f));
        have_dict = true;
        break;
      }
      case kFieldPublicCustom:
        h.public_custom = Copy(f);
        break;
      default:
        h.unknown.push_back(Field{id, Copy(f)});
        break;
    }
  }
  // Taken from the input rather than rebuilt, because Marshal uses a fixed field order and its own
  // end data and may not give the same bytes.
  h.raw = Copy(data.first(pos));

  if (!v4) {
    if (!have_seed || !have_rounds) return Unexpected(Damaged("missing key transform fields"));
    // The transform fields become the dictionary; a field 11 of a 3.x file is dropped.
    h.kdf = VDict();
    h.kdf.SetBytes("$UUID", kKdfAES);
    h.kdf.SetU64("R", rounds);
    h.kdf.SetBytes("S", transform_seed);
    // Lets a 3.x header pass the check shared by both versions below.
    have_dict = true;
    if (h.stream_start.size() != 32) return Unexpected(Damaged("bad stream start bytes"));
  }
  // The cipher has no flag of its own: a zero identifier means the field was absent, and a file
  // that states a zero one is refused as well.
  if (h.cipher == kZeroUUID || !have_dict) return Unexpected(Damaged("header misses the cipher or key derivation"));
  if (h.master_seed.size() != 32) return Unexpected(Damaged("bad master seed"));
  return h;
}

Bytes Header::Marshal() const {
  const bool v = IsV4();
  Bytes out;
  AppendLE(out, kSignature1, 4);
  AppendLE(out, kSignature2, 4);
  AppendLE(out, minor, 2);
  AppendLE(out, major, 2);
  uint8_t flags[4];
  StoreLE32(flags, compression);
  PutField(out, v, kFieldCipher, cipher);
  PutField(out, v, kFieldCompression, flags);
  PutField(out, v, kFieldMasterSeed, master_seed);
  if (v) {
    PutField(out, v, kFieldIV, iv);
    PutField(out, v, kFieldKdf, kdf.Marshal());
    // Tests presence, not length, so a field that was read empty is written back empty.
    if (public_custom) PutField(out, v, kFieldPublicCustom, *public_custom);
  } else {
    PutField(out, v, kFieldTransformSeed, kdf.GetBytes("S"));
    const VDictItem* r = kdf.Find("R");
    uint8_t zeros[8] = {};
    // ParseHeader demands exactly eight bytes here, so a missing or ill-typed "R" is written as
    // eight zero bytes to keep the field's size. Both branches are views, and zeros outlives the
    // call.
    PutField(out, v, kFieldTransformRounds,
             r != nullptr && r->typ == kVarU64 && r->val.size() == 8 ? ByteView(r->val) : ByteView(zeros));
    PutField(out, v, kFieldIV, iv);
    PutField(out, v, kFieldStreamKey, stream_key);
    PutField(out, v, kFieldStreamStart, stream_start);
    uint8_t sid[4];
    StoreLE32(sid, stream_id);
    PutField(out, v, kFieldStreamID, sid);
  }
  // These must come before the end field, where a reader stops looking for fields.
  for (const Field& f : unknown) PutField(out, v, f.id, f.data);
  PutField(out, v, kFieldEnd, kEndData);
  return out;
}

}  // namespace vn::pw::kdbx
