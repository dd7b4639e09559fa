/*
 * Turns the bytes of a database file into a bound Database and back, for 3.x and 4.x. Opening goes
 * header checks, key derivation, a test of the key, decryption, block check, gunzip, the inner
 * header (4.x only), then load, which parses the XML, decodes protected values and binds the
 * groups. Saving goes the other way: PrepareSave syncs the objects into the tree and draws new
 * random values, and SaveKeyed encodes the layers. The inner stream is one running keystream over
 * all protected values, so reader and writer must meet those values in the same order.
 */
#include "pw/kdbx/kdbx.h"

#include <algorithm>
#include <array>

#include "base/crypto/crypto.h"
#include "base/crypto/secret.h"
#include "pw/kdbx/le.h"
#include "pw/kdbx/stream.h"

namespace vn::pw::kdbx {

namespace {

// The checks that cost nothing, before any key derivation: header, cipher and IV,
// compression, key-derivation limits and, for 4.x, the header checksum.
struct Checked {
  Header h;
  KdfParams params;
  // Everything after the raw header: for 4.x a 32-byte checksum, a 32-byte HMAC and the blocks,
  // for 3.x the ciphertext at once.
  ByteView rest;
};
Result<Checked> CheapChecks(ByteView data) {
  Checked c;
  VN_TRY(c.h, ParseHeader(data));
  VN_CHECK(CheckCipher(c.h.iv, c.h.cipher));
  if (c.h.compression > 1) return Unexpected(Errorf("%w: compression %d", ErrUnsupported, c.h.compression));
  VN_TRY(c.params, CheckKDF(c.h.kdf));
  c.rest = data.subspan(c.h.raw.size());
  if (c.h.IsV4()) {
    // The 64 bytes are checksum plus HMAC. OpenKeyed slices both off without another length test,
    // so it relies on this one.
    if (c.rest.size() < 64) return Unexpected(Errorf("%w: file truncated", ErrDamaged));
    // This hash needs no key, so a corrupt header is told apart from wrong credentials before the
    // slow derivation runs.
    std::array<uint8_t, 32> sum = crypto::Sha256(c.h.raw);
    if (!std::equal(sum.begin(), sum.end(), c.rest.begin()))
      return Unexpected(Errorf("%w: header checksum mismatch", ErrDamaged));
  }
  return c;
}

Result<Key32> TransformedKey(const KdfParams& params, const Credentials& creds) {
  VN_TRY(Key32 composite, CompositeKey(creds));
  return Transform(params, composite);
}

// Writes the id, a 4-byte little-endian length covering a and b together, then both parts. The
// second part lets a binary's flag byte go ahead of its data without building a joined copy: one
// flag byte and 10 data bytes give length 11.
void AppendInnerField(Bytes& out, uint8_t id, ByteView a, ByteView b = {}) {
  out.push_back(id);
  AppendLE(out, a.size() + b.size(), 4);
  out.insert(out.end(), a.begin(), a.end());
  out.insert(out.end(), b.begin(), b.end());
}

}  // namespace

Database::~Database() = default;

std::string Database::Version() const { return std::to_string(hdr_.major) + "." + std::to_string(hdr_.minor); }

// ---- open ----

Result<std::unique_ptr<Database>> Open(ByteView data, const Credentials& creds, const Limits& limits) {
  VN_TRY(Checked c, CheapChecks(data));
  VN_TRY(Key32 transformed, TransformedKey(c.params, creds));
  return Database::OpenKeyed(c.h, c.rest, transformed, limits);
}

Result<std::unique_ptr<Database>> Database::OpenWithTransformedKey(ByteView data, ByteView transformed,
                                                                   const Limits& limits) {
  VN_TRY(Checked c, CheapChecks(data));
  return OpenKeyed(c.h, c.rest, transformed, limits);
}

// Expects a header and rest that passed CheapChecks, and does not repeat those checks.
Result<std::unique_ptr<Database>> Database::OpenKeyed(const Header& h, ByteView rest, ByteView transformed,
                                                      const Limits& limits) {
  MasterKeys keys = DeriveMasterKeys(h.master_seed, transformed);
  std::unique_ptr<Database> db(new Database());
  db->limits_ = limits;
  db->hdr_ = h;
  crypto::SecretBytes stream_key;
  std::string_view xml;
  // The payload at each layer is released as soon as the next one is made.
  Bytes plain;
  if (h.IsV4()) {
    // The header's HMAC has a block key of its own, derived from the credentials, so a mismatch
    // here is reported as wrong credentials.
    Key64 header_key = BlockKey(keys.hmac, kHeaderBlockIndex);
    std::array<uint8_t, 32> mac = crypto::HmacSha256(header_key, h.raw);
    if (!crypto::ConstantTimeEqual(mac, rest.subspan(32, 32))) return Unexpected(ErrWrongCredentials);
    {
      // In 4.x the HMAC blocks wrap the ciphertext, so they are taken apart before decryption; in
      // 3.x the hashed blocks lie inside the encryption and come after it.
      VN_TRY(Bytes blocks, ReadHMACBlocks(rest.subspan(64), keys.hmac));
      VN_TRY(plain, Decrypt(keys.cipher, h.iv, blocks, h.cipher));
    }
  } else {
    // CheapChecks tests the length of 4.x files only. The prefix reads below need at least 32
    // bytes.
    if (rest.size() < 64) return Unexpected(Errorf("%w: file truncated", ErrDamaged));
    std::optional<Bytes> start;
    // Only the first 32 bytes are decrypted and compared with the copy in the header, so a wrong
    // key is found without decrypting the whole payload.
    if (h.cipher == kCipherChaCha20)
      start = crypto::ChaCha20(keys.cipher, h.iv, rest.first(32));
    else
      start = CbcPrefix(keys.cipher, h.iv, rest, 32);
    if (!start || !crypto::ConstantTimeEqual(*start, h.stream_start)) return Unexpected(ErrWrongCredentials);
    {
      VN_TRY(Bytes dec, Decrypt(keys.cipher, h.iv, rest, h.cipher));
      if (dec.size() < 32) return Unexpected(Errorf("%w: file truncated", ErrDamaged));
      // The first 32 bytes are the start bytes compared above, not part of the first block.
      VN_TRY(plain, ReadHashedBlocks(ByteView(dec).subspan(32)));
    }
    // A 3.x file names its inner stream and key in the outer header; for 4.x ParseInner fills in
    // both.
    db->stream_id_ = h.stream_id;
    stream_key = Bytes(h.stream_key);
  }
  if (h.compression == 1) {
    VN_TRY(Bytes unzipped, Gunzip(plain, limits.max_plain_size));
    plain = std::move(unzipped);
  }
  if (h.IsV4()) {
    // After either branch xml is a view into plain, so plain must stay untouched until load has
    // parsed it and releases it itself.
    VN_CHECK(db->ParseInner(plain, xml, stream_key.value()));
  } else {
    xml = AsChars(plain);
  }
  VN_CHECK(db->load(xml, stream_key.value(), !h.raw.empty(), true, &plain));
  return db;
}

// Reads fields of one id byte, a 4-byte little-endian length and data until the field with id 0.
// The view it leaves in xml is the rest of p and shares its memory.
Error Database::ParseInner(ByteView p, std::string_view& xml, Bytes& stream_key) {
  bool have_id = false;
  size_t pos = 0;
  // The length check below keeps pos at or under p.size(), so this subtraction can't wrap around.
  while (p.size() - pos >= 5) {
    uint8_t id = p[pos];
    uint32_t len = LoadLE32(p.data() + pos + 1);
    pos += 5;
    if (len > p.size() - pos) return Errorf("%w: inner header field too long", ErrDamaged);
    ByteView d = p.subspan(pos, len);
    pos += len;
    switch (id) {
      // The end field may carry data; pos has already moved past it, so the XML starts right
      // after. The stream id must have come earlier, as load needs it to choose the cipher.
      case 0:
        if (!have_id) return Errorf("%w: inner header has no stream id", ErrDamaged);
        xml = AsChars(p.subspan(pos));
        return Error();
      case 1:
        if (len != 4) return Errorf("%w: bad inner stream id", ErrDamaged);
        stream_id_ = LoadLE32(d.data());
        have_id = true;
        break;
      case 2:
        // When the field is repeated the last key counts; the earlier one is wiped before it is
        // overwritten.
        crypto::Wipe(stream_key);
        stream_key.assign(d.begin(), d.end());
        break;
      case 3:
        // The first byte holds the flags and the rest is the attachment, so a field without any
        // bytes can't be split.
        if (d.empty()) return Errorf("%w: empty inner header binary", ErrDamaged);
        if (binaries_.size() >= limits_.max_inner_binaries)
          return Errorf("%w: over %d attachments", ErrUnsupported, limits_.max_inner_binaries);
        binaries_.push_back(InnerBinary{d[0], Bytes(d.begin() + 1, d.end())});
        break;
      default:
        // Kept in the order read, but SaveKeyed writes these fields after all binaries, wherever
        // they stood before.
        inner_ext_.push_back(Field{id, Bytes(d.begin(), d.end())});
    }
  }
  return Errorf("%w: inner header truncated", ErrDamaged);
}

// With decode off the protected texts are taken as plain already, as FromXML needs. has_raw says
// that there are original header bytes to check a 3.x HeaderHash against.
Error Database::load(std::string_view xml, ByteView stream_key, bool has_raw, bool decode, Bytes* owner) {
  VN_TRY(tree_, ParseXML(xml, limits_.max_xml_elements));
  // The tree holds its own copy: the decompressed payload can go now.
  if (owner != nullptr) Bytes().swap(*owner);
  Node* file_node = tree_.Root();
  if (file_node->Name() != "KeePassFile") return Errorf("%w: not a KeePass XML document", ErrDamaged);
  VN_TRY(auto stream, NewInnerStream(stream_id_, stream_key));
  // Document order, each element before its children: the order the writer encodes in.
  std::vector<Node*> todo{file_node};
  if (!decode) todo.clear();
  while (!todo.empty()) {
    Node* n = todo.back();
    todo.pop_back();
    // Empty values are skipped, which leaves the keystream where it was.
    if (!n->text.empty() && IsProtected(n)) {
      auto raw = Base64Decode(n->text.view());
      if (!raw) return Errorf("%w: protected value isn't base64", ErrDamaged);
      // Each value uses up as many keystream bytes as it is long. Skipping one or changing the
      // order would garble every later value.
      stream->XORKeyStream(*raw, *raw);
      n->text.assign(AsChars(*raw));
      crypto::Wipe(*raw);
    }
    // Pushed last to first, so that the first child is popped first. With children A and B, B is
    // pushed, then A; A and its whole subtree are done before B.
    for (size_t i = n->children.size(); i-- > 0;) todo.push_back(n->children[i]);
  }
  doc_ = file_node;
  meta_ = Child(file_node, "Meta");
  root_node_ = Child(file_node, "Root");
  Node* top = Child(root_node_, "Group");
  if (meta_ == nullptr || top == nullptr) return Errorf("%w: XML has no Meta or root group", ErrDamaged);
  // A 4.x header is covered by its own HMAC; in 3.x this hash inside the encrypted XML does that
  // work. A missing or empty HeaderHash is accepted.
  if (!hdr_.IsV4() && has_raw) {
    std::string_view hash = ChildText(meta_, "HeaderHash");
    if (!hash.empty() && hash != Base64Encode(crypto::Sha256(hdr_.raw)))
      return Errorf("%w: header hash mismatch", ErrDamaged);
  }
  root = BindGroup(top);
  return Error();
}

// ---- save ----

struct Database::Prepared {
  Header h;
  KdfParams params;
  crypto::SecretBytes stream_key;
  // The marshalled form of h. It is hashed, authenticated and written as these exact bytes, so h
  // must not change once they are made.
  Bytes header_bytes;
};

Result<Database::Prepared> Database::PrepareSave() {
  if (doc_ == nullptr || (hdr_.major == 0 && hdr_.minor == 0))
    return Unexpected(Errorf("kdbx: Save on a Database not made by Open or New"));
  // Groups and entries hold the caller's edits; without this step the XML would be written from a
  // tree that lacks them.
  VN_CHECK(Sync());
  Prepared p;
  // The new seeds go into a copy, so a failed save leaves the database's own header as it was.
  p.h = hdr_;
  p.h.raw.clear();
  p.h.master_seed = RandomBytes(*random, 32);
  // ChaCha20 takes a 12-byte nonce, the CBC ciphers an IV of one 16-byte block.
  p.h.iv = RandomBytes(*random, p.h.cipher == kCipherChaCha20 ? 12 : 16);
  p.h.kdf.SetBytes("S", RandomBytes(*random, 32));
  // Must follow the new salt: the parameters carry a copy of it, and a key derived from the old
  // salt would not open a file whose header names the new one.
  VN_TRY(p.params, CheckKDF(p.h.kdf));
  p.stream_key = RandomBytes(*random, stream_id_ == kInnerChaCha20 ? 64 : 32);
  // These header fields exist for 3.x. For 4.x the stream id and key go into the inner header in
  // SaveKeyed.
  if (!p.h.IsV4()) {
    p.h.stream_key = p.stream_key.value();
    p.h.stream_start = RandomBytes(*random, 32);
    p.h.stream_id = stream_id_;
  }
  p.header_bytes = p.h.Marshal();
  return p;
}

Result<Bytes> Database::Save(const Credentials& creds) {
  VN_TRY(Prepared p, PrepareSave());
  VN_TRY(Key32 transformed, TransformedKey(p.params, creds));
  return SaveKeyed(p, transformed);
}

Result<Bytes> Database::SaveWithTransformedKey(ByteView transformed) {
  VN_TRY(Prepared p, PrepareSave());
  return SaveKeyed(p, transformed);
}

Result<Bytes> Database::SaveKeyed(Prepared& p, ByteView transformed) {
  MasterKeys keys = DeriveMasterKeys(p.h.master_seed, transformed);
  // Stored in the tree before the XML is written, since load compares it with the hash of the
  // header. The header holds nothing taken from the XML, so the two don't depend on each other in
  // a circle.
  if (!p.h.IsV4()) {
    tree_
        .EnsureChild(
            meta_, "HeaderHash",
            {"DatabaseName", "DatabaseNameChanged", "DatabaseDescription", "MemoryProtection", "RecycleBinEnabled"})
        ->text = Base64Encode(crypto::Sha256(p.header_bytes));
  }
  VN_TRY(auto stream, NewInnerStream(stream_id_, p.stream_key.value()));
  std::string xml;
  std::string scratch;
  // The callback encrypts a copy of each protected value, so the tree keeps its plain text and
  // stays usable after the save.
  Error err = WriteXML(xml, *doc_, [&](std::string_view plain) {
    scratch.assign(plain);
    std::span<uint8_t> b(reinterpret_cast<uint8_t*>(scratch.data()), scratch.size());
    stream->XORKeyStream(b, b);
    std::string out = Base64Encode(b);
    crypto::Wipe(scratch);
    return out;
  });
  if (err) {
    crypto::Wipe(xml);
    return Unexpected(std::move(err));
  }
  Bytes payload;
  // The inner header precedes the XML within the same payload, and both are compressed together.
  // The id 0 field has to be last, as ParseInner takes all that follows it for XML.
  if (hdr_.IsV4()) {
    Bytes sid;
    AppendLE(sid, stream_id_, 4);
    AppendInnerField(payload, 1, sid);
    AppendInnerField(payload, 2, p.stream_key.value());
    // The order must stay as it is, because entries refer to binaries by position.
    for (const InnerBinary& b : binaries_) AppendInnerField(payload, 3, ByteView(&b.flags, 1), b.data);
    for (const Field& f : inner_ext_) AppendInnerField(payload, f.id, f.data);
    AppendInnerField(payload, 0, {});
  }
  payload.insert(payload.end(), xml.begin(), xml.end());
  crypto::Wipe(xml);
  xml = std::string();
  if (hdr_.compression == 1) {
    Bytes zipped = GzipBytes(payload);
    crypto::Wipe(payload);
    payload = std::move(zipped);
  }
  Bytes out = p.header_bytes;
  if (hdr_.IsV4()) {
    Bytes enc = Encrypt(keys.cipher, p.h.iv, payload, p.h.cipher);
    std::array<uint8_t, 32> sum = crypto::Sha256(p.header_bytes);
    Key64 header_key = BlockKey(keys.hmac, kHeaderBlockIndex);
    std::array<uint8_t, 32> mac = crypto::HmacSha256(header_key, p.header_bytes);
    out.insert(out.end(), sum.begin(), sum.end());
    out.insert(out.end(), mac.begin(), mac.end());
    WriteHMACBlocks(out, enc, keys.hmac);
  } else {
    // The start bytes go ahead of the blocks, where OpenKeyed looks for them to test the key.
    Bytes blocks = p.h.stream_start;
    WriteHashedBlocks(blocks, payload);
    Bytes enc = Encrypt(keys.cipher, p.h.iv, blocks, p.h.cipher);
    out.insert(out.end(), enc.begin(), enc.end());
  }
  return out;
}

// ---- new databases ----

Result<std::unique_ptr<Database>> Database::FromXML(std::string_view xml, uint16_t major, uint16_t minor) {
  std::unique_ptr<Database> db(new Database());
  Header& h = db->hdr_;
  h.major = major;
  h.minor = minor;
  h.compression = 1;
  if (major >= 4) {
    h.cipher = kCipherChaCha20;
    h.kdf.SetBytes("$UUID", kKdfArgon2id);
    h.kdf.SetU64("I", 1);
    h.kdf.SetU64("M", 64 << 10);
    h.kdf.SetU32("P", 1);
    // CheckKDF wants a salt of at least 8 bytes for Argon2 and exactly 32 for AES-KDF; PrepareSave
    // replaces this one on each save.
    h.kdf.SetBytes("S", Bytes(32));
    h.kdf.SetU32("V", 0x13);
    db->stream_id_ = kInnerChaCha20;
  } else {
    h.cipher = kCipherAES256;
    h.kdf.SetBytes("$UUID", kKdfAES);
    h.kdf.SetU64("R", 16);
    h.kdf.SetBytes("S", Bytes(32));
    db->stream_id_ = kInnerSalsa20;
  }
  VN_CHECK(db->load(xml, {}, false, false));
  return db;
}

std::unique_ptr<Database> NewWithKDF(std::string_view name, uint64_t memory, uint64_t iterations, uint32_t parallelism,
                                     RandomSource& random) {
  uint32_t p = parallelism == 0 ? 1 : parallelism;
  uint64_t iter = iterations == 0 ? 1 : iterations;
  // Argon2 needs 8 KiB per lane, and CheckKDF would refuse less at the first save. With
  // parallelism 4 the floor is 32768 bytes, 32 KiB. Widening p first keeps the product from
  // overflowing 32 bits.
  uint64_t mem = std::max<uint64_t>(memory, uint64_t{p} * 8192);
  std::unique_ptr<Database> db(new Database());
  // Only the address is kept, so the source must live as long as the database uses it. It is set
  // before NewGroup, which needs a UUID.
  db->random = &random;
  Header& h = db->hdr_;
  h.major = 4;
  h.minor = 0;
  h.cipher = kCipherChaCha20;
  h.compression = 1;
  h.kdf.SetBytes("$UUID", kKdfArgon2id);
  h.kdf.SetU64("I", iter);
  h.kdf.SetU64("M", mem);
  h.kdf.SetU32("P", p);
  h.kdf.SetBytes("S", RandomBytes(random, 32));
  h.kdf.SetU32("V", 0x13);
  db->stream_id_ = kInnerChaCha20;

  XmlTree& t = db->tree_;
  // FmtTime picks its format by the header's version, so the version has to be set by now.
  std::string now = db->FmtTime(db->Now());
  std::string none = FmtUUID(kZeroUUID);
  Node* meta =
      t.Elem("Meta", {t.Leaf("Generator", "Vantrel"),
                      t.Leaf("DatabaseName", name),
                      t.Leaf("DatabaseNameChanged", now),
                      t.Leaf("DatabaseDescription", ""),
                      t.Leaf("DatabaseDescriptionChanged", now),
                      t.Leaf("DefaultUserName", ""),
                      t.Leaf("DefaultUserNameChanged", now),
                      t.Leaf("MaintenanceHistoryDays", "365"),
                      t.Leaf("Color", ""),
                      t.Leaf("MasterKeyChanged", now),
                      t.Leaf("MasterKeyChangeRec", "-1"),
                      t.Leaf("MasterKeyChangeForce", "-1"),
                      t.Elem("MemoryProtection", {t.Leaf("ProtectTitle", "False"), t.Leaf("ProtectUserName", "False"),
                                                  t.Leaf("ProtectPassword", "True"), t.Leaf("ProtectURL", "False"),
                                                  t.Leaf("ProtectNotes", "False")}),
                      t.Leaf("RecycleBinEnabled", "True"),
                      t.Leaf("RecycleBinUUID", none),
                      t.Leaf("RecycleBinChanged", now),
                      t.Leaf("EntryTemplatesGroup", none),
                      t.Leaf("EntryTemplatesGroupChanged", now),
                      t.Leaf("LastSelectedGroup", none),
                      t.Leaf("LastTopVisibleGroup", none),
                      t.Leaf("HistoryMaxItems", "10"),
                      t.Leaf("HistoryMaxSize", "6291456")});
  db->meta_ = meta;
  Group* root = db->NewGroup(name);
  db->root = root;
  // NewGroup's element is not yet placed anywhere; this puts it under Root, where load would look
  // for the top group.
  db->root_node_ = t.Elem("Root", {root->node(), t.Elem("DeletedObjects", {})});
  db->doc_ = t.Elem("KeePassFile", {meta, db->root_node_});
  t.SetRoot(db->doc_);
  return db;
}

std::unique_ptr<Database> New(std::string_view name) {
  return NewWithKDF(name, kDefaultArgonMemory, kDefaultArgonIterations, kDefaultArgonParallelism);
}

}  // namespace vn::pw::kdbx
