// Open and Save of whole databases: where wrong credentials are found, the 4.x inner header and
// the 3.x header hash, what a save keeps and what it makes new, the smallest edit, new
// databases, and the limits. Files are written here either by our own Save or, where a case
// needs a file no writer makes, layer by layer from the package's pieces.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "base/crypto/crypto.h"
#include "pw/kdbx/helpers.h"
#include "pw/kdbx/kdbx.h"
#include "pw/kdbx/le.h"
#include "pw/kdbx/peers.h"
#include "pw/kdbx/stream.h"
#include "support/error_matchers.h"
#include "support/temp_dir.h"

namespace vn::pw::kdbx {
namespace {

using vn::testing::IsError;

// The transformed key the layer-by-layer files and the fixed-key entry points use.
const Bytes kTransformed(32, 0x5a);

// Copies the characters, so the view may point at a temporary. Nothing but the password is set.
Credentials Password(std::string_view pw) {
  Credentials c;
  c.password = Bytes(pw.begin(), pw.end());
  return c;
}

// Both arguments are pasted in as raw XML, so a caller passes markup that is already escaped. A
// Meta and a root Group are always present, because a document without either is refused, as
// DamagedDocuments shows.
std::string Doc(std::string_view meta = "", std::string_view group = "<Name>r</Name>") {
  return "<KeePassFile><Meta>" + std::string(meta) + "</Meta><Root><Group>" + std::string(group) +
         "</Group></Root></KeePassFile>";
}

// ASSERT_* can't be used in a function that returns a value, so a failure is recorded with
// EXPECT_TRUE and the caller gets null.
std::unique_ptr<Database> FromXML(const std::string& xml, uint16_t major, uint16_t minor) {
  auto db = Database::FromXML(xml, major, minor);
  EXPECT_TRUE(db) << db.error().Message();
  return db ? std::move(*db) : nullptr;
}

// A file of header h around the payload (for 4.x: inner header and XML), compressed when the
// header says so, under kTransformed.
Bytes WriteRaw(Header h, ByteView payload) {
  // Fixed values in place of random ones make the header predictable: HeaderHashOf3x fills in the
  // same seed, IV and start bytes to work out its hash, so the two places have to change together.
  // The IV is 12 bytes for ChaCha20 and 16 for the other ciphers.
  h.master_seed = Bytes(32, 1);
  h.iv = Bytes(h.cipher == kCipherChaCha20 ? 12 : 16, 2);
  if (!h.IsV4()) h.stream_start = Bytes(32, 3);
  // Marshal comes after the seed, IV and start bytes are set, since the 4.x checksum and HMAC and
  // the 3.x header hash are taken over exactly these bytes.
  Bytes head = h.Marshal();
  // The master keys come straight from kTransformed, with no password or KDF run, so such a file
  // has to be read through Reopen, which uses the same key.
  MasterKeys keys = DeriveMasterKeys(h.master_seed, kTransformed);
  Bytes body(payload.begin(), payload.end());
  // Any value other than 1 leaves the body as it is while the header still carries that value. The
  // compression 2 case of DamagedDocuments relies on this.
  if (h.compression == 1) body = GzipBytes(body);
  Bytes out = head;
  if (h.IsV4()) {
    // Two 32-byte values follow the 4.x header. The plain SHA-256 needs no key and so shows
    // damage; the HMAC depends on the credentials. Together they are the 64 bytes that
    // WrongCredentialsBeforeAnyBlockIsRead leaves intact.
    auto sum = crypto::Sha256(head);
    auto mac = crypto::HmacSha256(BlockKey(keys.hmac, kHeaderBlockIndex), head);
    out.insert(out.end(), sum.begin(), sum.end());
    out.insert(out.end(), mac.begin(), mac.end());
    // In 4.x the blocks wrap the ciphertext, so each HMAC can be checked before anything is
    // decrypted.
    WriteHMACBlocks(out, Encrypt(keys.cipher, h.iv, body, h.cipher), keys.hmac);
  } else {
    // In 3.x the order is the other way round: the hashed blocks lie inside the encryption, behind
    // the start bytes. A reader decrypts those first 32 bytes and compares them with the header's
    // copy to tell whether the key is right.
    Bytes blocks = h.stream_start;
    WriteHashedBlocks(blocks, body);
    Bytes enc = Encrypt(keys.cipher, h.iv, blocks, h.cipher);
    out.insert(out.end(), enc.begin(), enc.end());
  }
  return out;
}

// One inner-header field: a 1-byte id, a 4-byte little-endian length, then the data. Id 1 with the
// data 3 0 0 0 becomes 01 04 00 00 00 03 00 00 00.
Bytes InnerField(uint8_t id, ByteView data) {
  Bytes b{id};
  AppendLE(b, data.size(), 4);
  b.insert(b.end(), data.begin(), data.end());
  return b;
}
// The views may point at temporaries written in the call itself, as these live until the full
// expression ends and the bytes are copied before that.
Bytes Cat(std::initializer_list<ByteView> parts) {
  Bytes b;
  for (ByteView p : parts) b.insert(b.end(), p.begin(), p.end());
  return b;
}

Result<std::unique_ptr<Database>> Reopen(ByteView file) { return Database::OpenWithTransformedKey(file, kTransformed); }

TEST(Open, WrongCredentialsBeforeAnyBlockIsRead) {
  for (uint16_t major : {3, 4}) {
    auto db = FromXML(Doc(), major, 1);
    ASSERT_TRUE(db);
    auto file = db->Save(Password("right"));
    ASSERT_TRUE(file);
    // Everything after the part that tells the credentials apart is garbage: past the 4.x
    // header checksum and HMAC, or past the first 32 encrypted bytes of a 3.x file.
    auto parsed = ParseHeader(*file);
    ASSERT_TRUE(parsed);
    // For 4.x the 64 bytes are the header's checksum and HMAC; for 3.x the 32 are the encrypted
    // stream start bytes.
    size_t keep = parsed->raw.size() + (major == 4 ? 64 : 32);
    Bytes broken = *file;
    for (size_t i = keep; i < broken.size(); i++) broken[i] ^= 0xa5;
    // The same broken file has to give two different answers. If blocks were read before the
    // credentials were checked, a wrong password would be reported as damage here.
    EXPECT_THAT(Open(broken, Password("wrong")), IsError(ErrWrongCredentials)) << major;
    EXPECT_THAT(Open(broken, Password("right")), IsError(ErrDamaged)) << major;
    EXPECT_TRUE(Open(*file, Password("right"))) << major;
  }
}

TEST(Open, MasterSeedChangedIsAChecksumMismatch) {
  auto db = FromXML(Doc(), 4, 0);
  auto file = db->Save(Password("pw"));
  ASSERT_TRUE(file);
  auto h = ParseHeader(*file);
  ASSERT_TRUE(h);
  Bytes seed(h->master_seed);
  // The seed is found by its value, so the test needs no header offsets. Flipping one bit leaves
  // every length alone, and the header still parses.
  auto at = std::search(file->begin(), file->end(), seed.begin(), seed.end());
  ASSERT_NE(at, file->end());
  *at ^= 1;
  auto r = Open(*file, Password("pw"));
  // The seed also feeds the key derivation, so the HMAC would no longer match either. The checksum
  // has to be looked at first, or the right password would be reported as wrong.
  ASSERT_THAT(r, IsError(ErrDamaged));
  EXPECT_EQ(r.error().Message(), "kdbx: damaged database: header checksum mismatch");
}

TEST(Open, InnerHeader) {
  std::string xml = Doc();
  Bytes sid{3, 0, 0, 0};
  Bytes key(64, 7);
  // The end field is five zero bytes: id 0 and a length of 0.
  Bytes end = InnerField(0, {});
  struct Case {
    const char* name;
    Bytes inner;
    std::string message;  // "" opens
  } cases[] = {
      {"two stream ids keep the last",
       Cat({InnerField(1, Bytes{9, 0, 0, 0}), InnerField(1, sid), InnerField(2, key), end}), ""},
      {"no stream key", Cat({InnerField(1, sid), end}), ""},
      {"other ids kept", Cat({InnerField(1, sid), InnerField(2, key), InnerField(9, Bytes{1, 2}), end}), ""},
      {"field too long", Cat({InnerField(1, sid), Bytes{2, 0xff, 0, 0, 0}}), "inner header field too long"},
      {"no stream id", Cat({InnerField(2, key), end}), "inner header has no stream id"},
      {"bad stream id", Cat({InnerField(1, Bytes{3, 0, 0}), end}), "bad inner stream id"},
      {"empty binary", Cat({InnerField(1, sid), InnerField(3, {}), end}), "empty inner header binary"},
      {"truncated", Cat({InnerField(1, sid), Bytes{0, 0}}), "inner header truncated"},
  };
  // The database is a temporary that dies at the end of this statement, so its header is copied
  // and not held by reference.
  Header h = FromXML(xml, 4, 1)->header();
  for (const Case& c : cases) {
    Bytes payload = c.inner;
    // Cases that should fail carry no XML, so their error has to come from the inner header.
    // "field too long" claims 255 bytes with none following, and "truncated" has 2 of the 5 bytes
    // that an id and a length take.
    if (c.message.empty()) payload.insert(payload.end(), xml.begin(), xml.end());
    auto r = Reopen(WriteRaw(h, payload));
    if (c.message.empty()) {
      ASSERT_TRUE(r) << c.name << ": " << r.error().Message();
      // The four bytes 3 0 0 0 read as little-endian 3. In the first case the earlier id 9 must
      // have been replaced by it.
      EXPECT_EQ((*r)->StreamID(), 3u) << c.name;
    } else {
      ASSERT_THAT(r, IsError(ErrDamaged)) << c.name;
      EXPECT_EQ(r.error().Message(), "kdbx: damaged database: " + c.message) << c.name;
    }
  }
}

TEST(Open, HeaderHashOf3x) {
  Header h = FromXML(Doc(), 3, 1)->header();
  h.stream_id = 0;  // no protected values here
  // The hash has to cover the very header that WriteRaw will put in the file, so the same three
  // fields are filled with the same values on a copy.
  Bytes head = [&] {
    Header c = h;
    c.master_seed = Bytes(32, 1);
    c.iv = Bytes(16, 2);
    c.stream_start = Bytes(32, 3);
    return c.Marshal();
  }();
  std::string good = Base64Encode(crypto::Sha256(head));
  struct Case {
    std::string meta;
    bool opens;
  } cases[] = {
      {"", true},
      {"<HeaderHash></HeaderHash>", true},
      {"<HeaderHash>" + good + "</HeaderHash>", true},
      {"<HeaderHash>" + Base64Encode(Bytes(32)) + "</HeaderHash>", false},
  };
  // A missing or empty HeaderHash opens without a check. One that is present has to match, and 32
  // zero bytes in base64 don't.
  for (const Case& c : cases) {
    auto r = Reopen(WriteRaw(h, AsBytes(Doc(c.meta))));
    if (c.opens) {
      EXPECT_TRUE(r) << c.meta << ": " << r.error().Message();
    } else {
      ASSERT_THAT(r, IsError(ErrDamaged));
      EXPECT_EQ(r.error().Message(), "kdbx: damaged database: header hash mismatch");
    }
  }
}

TEST(Open, DamagedDocuments) {
  Header h = FromXML(Doc(), 4, 0)->header();
  // The shortest inner header that lets reading get as far as the document: a stream id and the
  // end field, with no key.
  Bytes inner = Cat({InnerField(1, Bytes{0, 0, 0, 0}), InnerField(0, {})});
  struct Case {
    std::string xml;
    std::string message;
  } cases[] = {
      {"<Other><Meta/><Root><Group/></Root></Other>", "not a KeePass XML document"},
      {"<KeePassFile><Root><Group/></Root></KeePassFile>", "XML has no Meta or root group"},
      {"<KeePassFile><Meta/><Root/></KeePassFile>", "XML has no Meta or root group"},
      {"<KeePassFile><Meta/><Root><Group><V Protected=\"True\">*</V></Group></Root></KeePassFile>",
       "protected value isn't base64"},
  };
  for (const Case& c : cases) {
    auto r = Reopen(WriteRaw(h, Cat({inner, AsBytes(c.xml)})));
    ASSERT_THAT(r, IsError(ErrDamaged)) << c.xml;
    EXPECT_EQ(r.error().Message(), "kdbx: damaged database: " + c.message);
  }
  // WriteRaw leaves this payload uncompressed and it holds no XML, yet the answer is "unsupported"
  // and not "damaged": the compression value is refused before the payload is interpreted.
  h.compression = 2;
  EXPECT_EQ(Reopen(WriteRaw(h, inner)).error().Message(), "kdbx: unsupported database: compression 2");
}

TEST(Save, FreshSeedsSameHeaderEveryTime) {
  for (uint16_t major : {3, 4}) {
    auto db = FromXML(Doc(), major, 1);
    Entry* e = db->root->NewEntry();
    // Plain bytes that are not UTF-8 survive as they are.
    e->Set("Binary", std::string("\xff\xfe\x00x", 4), true);
    // Copied before the saves to show that the new seeds go into the written files and leave the
    // database's own header as it was.
    Header before = db->header();
    auto a = db->Save(Password("pw"));
    auto b = db->Save(Password("pw"));
    ASSERT_TRUE(a && b);
    EXPECT_NE(*a, *b);
    EXPECT_EQ(db->header(), before);
    for (const Bytes* f : {&*a, &*b}) {
      auto r = Open(*f, Password("pw"));
      ASSERT_TRUE(r) << r.error().Message();
      EXPECT_EQ((*r)->Version(), major == 3 ? "3.1" : "4.1");
      Entry* back = (*r)->root->entries[0];
      // The explicit length 4 matters: the third byte is NUL, and a view built from the bare
      // literal would stop after two bytes.
      EXPECT_EQ(back->Get("Binary"), std::string_view("\xff\xfe\x00x", 4));
      EXPECT_TRUE(back->Protected("Binary"));
      if (major == 3) {
        auto h = ParseHeader(*f);
        // Each save has a new header, so the stored hash has to be worked out anew from the header
        // actually written.
        EXPECT_EQ(ChildText((*r)->meta(), "HeaderHash"), Base64Encode(crypto::Sha256(h->raw)));
      }
    }
  }
}

// A 4.1 file keeps everything it did not interpret: public custom data, header fields of other
// ids, inner binaries with their flags and inner-header fields of other ids; keepassxc-cli still
// opens it.
TEST(Save, KeepsWhatItDoesNotInterpret) {
  const char* name = "kdbx41-public-custom-and-field-1.kdbx";
  test::Fixture f;
  for (const test::Fixture& x : test::Fixtures())
    if (x.file == name) f = x;
  auto db = Open(test::ReadKdbxData(name), test::CredentialsOf(f));
  ASSERT_TRUE(db) << db.error().Message();
  (*db)->header().unknown.push_back(Field{200, Bytes{1, 2, 3}});
  (*db)->binaries().push_back(InnerBinary{0, Bytes{4, 5}});
  (*db)->binaries().push_back(InnerBinary{1, Bytes{6}});
  (*db)->InnerExt().push_back(Field{42, Bytes{7, 8, 9}});
  // Taken after the additions above, so the comparison below covers the extra header field too.
  Header want = (*db)->header();
  auto saved = (*db)->Save(test::CredentialsOf(f));
  ASSERT_TRUE(saved) << saved.error().Message();
  auto back = Open(*saved, test::CredentialsOf(f));
  ASSERT_TRUE(back) << back.error().Message();
  Header& h = (*back)->header();
  EXPECT_EQ(h.unknown, want.unknown);
  EXPECT_TRUE(h.public_custom);
  EXPECT_EQ(h.public_custom, want.public_custom);
  EXPECT_EQ(h.cipher, want.cipher);
  EXPECT_EQ(h.compression, want.compression);
  EXPECT_EQ(h.kdf.U64("M"), want.kdf.U64("M"));
  EXPECT_NE(h.kdf.GetBytes("S").front(), 0);  // a fresh salt, of the same length
  ASSERT_EQ((*back)->binaries().size(), 2u);
  EXPECT_EQ((*back)->binaries()[0].data, (Bytes{4, 5}));
  EXPECT_EQ((*back)->binaries()[1].flags, 1);
  EXPECT_EQ((*back)->InnerExt().size(), 1u);
  EXPECT_EQ((*back)->InnerExt()[0], (Field{42, Bytes{7, 8, 9}}));
  EXPECT_EQ((*back)->Version(), "4.1");

  vn::testing::TempDir dir("kdbx-keep");
  std::string path = dir.path() + "/db.kdbx";
  // The stream is a temporary, closed and flushed at the end of this statement, so the whole file
  // is on disk when the peer opens it.
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(saved->data()), std::streamsize(saved->size()));
  test::PeerResult ls = test::KeePassXC("ls", path, test::PeerKey{f.password, std::nullopt});
  EXPECT_TRUE(ls.ok);
}

// Changing one title changes one line of the document (and, in 3.x, the header hash).
TEST(Save, EditsOnlyWhatChanged) {
  for (const char* name : {"kdbx31-groups-entries.kdbx", "kdbx41-chacha20-entries-two-blocks.kdbx"}) {
    test::Fixture f;
    for (const test::Fixture& x : test::Fixtures())
      if (x.file == name) f = x;
    Bytes file = test::ReadKdbxData(name);
    // Opened twice on purpose: the edit goes into one tree, and the other stays as the untouched
    // side of the comparison.
    auto before = Open(file, test::CredentialsOf(f));
    auto db = Open(file, test::CredentialsOf(f));
    ASSERT_TRUE(before && db);
    Entry* e = (*db)->FindEntry([](const Entry& x) { return x.Get("Title") == "Forum"; }).first;
    ASSERT_NE(e, nullptr);
    e->Set("Title", "Forum 2", false);
    auto saved = (*db)->Save(test::CredentialsOf(f));
    ASSERT_TRUE(saved);
    auto after = Open(*saved, test::CredentialsOf(f));
    ASSERT_TRUE(after);
    std::string x, y;
    // WriteXML returns an error that tests false on success, hence ASSERT_FALSE.
    ASSERT_FALSE(WriteXML(x, *(*before)->doc()));
    ASSERT_FALSE(WriteXML(y, *(*after)->doc()));
    std::istringstream xs(x), ys(y);
    std::vector<std::string> diff;
    // Lines are compared in pairs and the new side is kept without its tabs. The loop stops at the
    // shorter text, so the line counts compared at the end catch lines added or lost.
    for (std::string a, b; std::getline(xs, a) && std::getline(ys, b);)
      if (a != b) diff.push_back(b.substr(b.find_first_not_of('\t')));
    std::vector<std::string> want{"<Value>Forum 2</Value>"};
    // The header hash sits in Meta, ahead of the entries, so its line is expected before the
    // title's.
    if (!(*db)->IsV4())
      want.insert(want.begin(),
                  "<HeaderHash>" + std::string(ChildText((*after)->meta(), "HeaderHash")) + "</HeaderHash>");
    EXPECT_EQ(diff, want) << name;
    EXPECT_EQ(std::count(x.begin(), x.end(), '\n'), std::count(y.begin(), y.end(), '\n'));
  }
}

TEST(Save, AMillionBinariesAndOneMore) {
  auto db = FromXML(Doc(), 4, 1);
  // The binaries have no data but still open, unlike the "empty binary" case of InnerHeader,
  // because the flags are stored in the field as well and it is never zero bytes long.
  db->binaries().assign(kMaxInnerBinaries, InnerBinary{1, {}});
  auto saved = db->SaveWithTransformedKey(kTransformed);
  ASSERT_TRUE(saved);
  auto back = Reopen(*saved);
  ASSERT_TRUE(back) << back.error().Message();
  EXPECT_EQ((*back)->binaries().size(), kMaxInnerBinaries);
  // The limit is inclusive and is enforced on opening: saving one binary more succeeds, and
  // reading that file back is what fails.
  db->binaries().push_back(InnerBinary{0, Bytes{1}});
  saved = db->SaveWithTransformedKey(kTransformed);
  ASSERT_TRUE(saved);
  back = Reopen(*saved);
  ASSERT_THAT(back, IsError(ErrUnsupported));
  EXPECT_EQ(back.error().Message(), "kdbx: unsupported database: over 1000000 attachments");
}

TEST(New, DefaultsAndLimits) {
  auto fresh = New("Vault");
  EXPECT_EQ(fresh->Version(), "4.0");
  // 64 << 20 is 67108864 bytes, or 64 MiB; the memory parameter is in bytes.
  EXPECT_EQ(fresh->header().kdf.U64("M"), uint64_t{64} << 20);
  EXPECT_EQ(fresh->header().kdf.U64("I"), 3u);
  EXPECT_EQ(fresh->header().kdf.U32("P"), 4u);
  EXPECT_EQ(ChildText(fresh->meta(), "Generator"), "Vantrel");
  EXPECT_EQ(ChildText(fresh->meta(), "HistoryMaxSize"), "6291456");
  EXPECT_EQ(fresh->root->name, "Vault");
  // A new database has the recycle bin switched on but no group for it yet.
  EXPECT_EQ(fresh->RecycleBin(), nullptr);
  EXPECT_TRUE(fresh->RecycleBinEnabled());

  // Zeros are raised to the least values instead of being refused: 1 thread, 1 iteration and 8192
  // bytes (8 KiB). The save and open below show that these can be used.
  auto db = NewWithKDF("Small", 0, 0, 0);
  EXPECT_EQ(db->header().kdf.U32("P"), 1u);
  EXPECT_EQ(db->header().kdf.U64("I"), 1u);
  EXPECT_EQ(db->header().kdf.U64("M"), 8192u);
  db->root->NewEntry()->Set("Title", "t", false);
  auto saved = db->Save(Password("pw"));
  ASSERT_TRUE(saved) << saved.error().Message();
  auto back = Open(*saved, Password("pw"));
  ASSERT_TRUE(back) << back.error().Message();
  EXPECT_EQ((*back)->header().cipher, kCipherChaCha20);
  EXPECT_EQ((*back)->header().compression, 1u);
  EXPECT_EQ((*back)->StreamID(), 3u);
  EXPECT_EQ((*back)->header().kdf.GetBytes("$UUID").size(), 16u);
  EXPECT_TRUE(std::equal(kKdfArgon2id.begin(), kKdfArgon2id.end(), (*back)->header().kdf.GetBytes("$UUID").begin()));
  EXPECT_EQ((*back)->root->entries[0]->Get("Title"), "t");

  // 2 << 30 is 2147483648 bytes, the 2048 MiB of the message. Creating the database accepts the
  // value; Save is where it is refused, with an error.
  auto huge = NewWithKDF("Huge", uint64_t{2} << 30, 1, 1);
  auto failed = huge->Save(Password("pw"));
  ASSERT_THAT(failed, IsError(ErrUnsupported));
  EXPECT_EQ(failed.error().Message(),
            "kdbx: unsupported database: Argon2 parameters over the limit (memory 2048 MiB, 1 iterations, 1 threads)");
  // The database is still usable.
  EXPECT_EQ(huge->root->name, "Huge");
}

}  // namespace
}  // namespace vn::pw::kdbx
