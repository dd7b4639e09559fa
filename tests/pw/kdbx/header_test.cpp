/*
 * Checks the KDBX header reader and writer as a pair, and the variant dictionary that carries the
 * key derivation settings inside the header. Input comes from real database files or from
 * HeaderBuilder, which puts fields together one by one. Most tests parse, look at the fields,
 * marshal and compare the bytes or parse once more, so that a value lost or moved on either side
 * shows up. Two tables of malformed input fix the exact error for each fault.
 */
#include "pw/kdbx/header.h"

#include <gtest/gtest.h>

#include <string>

#include "pw/kdbx/helpers.h"
#include "support/error_matchers.h"

namespace vn::pw::kdbx {
namespace {

using vn::testing::IsError;

using test::HeaderBuilder;

// Eight bytes with the lowest first, the shape of the rounds field: U64(1) is a 1 followed by
// seven zeros.
Bytes U64(uint64_t v) {
  Bytes b;
  AppendLE(b, v, 8);
  return b;
}

TEST(Header, EveryPeerFileParsesAndMarshalsToItsRawBytes) {
  for (const test::Fixture& f : test::Fixtures()) {
    SCOPED_TRACE(f.file);
    Bytes file = test::ReadKdbxData(f.file);
    auto h = ParseHeader(file);
    ASSERT_TRUE(h) << h.error().Message();
    // Twelve bytes are the two signatures and the version, so raw must hold fields beyond them.
    // The test is also fatal on failure, before the comparison with the file's start.
    ASSERT_GT(h->raw.size(), 12u);
    // raw is the exact front of the file, up to and including the end field, not a rebuilt copy.
    EXPECT_TRUE(std::equal(h->raw.begin(), h->raw.end(), file.begin()));
    EXPECT_EQ(h->Marshal(), h->raw);
    auto again = ParseHeader(h->Marshal());
    ASSERT_TRUE(again);
    EXPECT_EQ(*again, *h);

    // A cipher outside the three known ids turns into a question mark and fails the comparison
    // with the fixture.
    const char* cipher = h->cipher == kCipherAES256     ? "AES 256-bit"
                         : h->cipher == kCipherChaCha20 ? "ChaCha20 256-bit"
                         : h->cipher == kCipherTwofish  ? "Twofish 256-bit"
                                                        : "?";
    EXPECT_EQ(cipher, f.cipher);
    EXPECT_EQ(h->IsV4(), f.file.starts_with("kdbx4"));
    EXPECT_EQ(h->master_seed.size(), 32u);
  }
}

// A 3.1 file has no dictionary; its rounds and seed fields are turned into one, so later code can
// read R and S the same way for both major versions.
TEST(Header, ThreeOneTransformFieldsBecomeTheDictionaryAndComeBack) {
  Bytes file = test::ReadKdbxData("kdbx31-password.kdbx");
  auto h = ParseHeader(file);
  ASSERT_TRUE(h);
  EXPECT_EQ(h->major, 3);
  EXPECT_EQ(h->minor, 1);
  // The order is fixed as well as the content: the id first, then rounds, then seed.
  ASSERT_EQ(h->kdf.items.size(), 3u);
  EXPECT_EQ(h->kdf.items[0].key, "$UUID");
  EXPECT_EQ(h->kdf.items[1].key, "R");
  EXPECT_EQ(h->kdf.items[2].key, "S");
  EXPECT_EQ(HexEncode(h->kdf.GetBytes("$UUID")), HexEncode(kKdfAES));
  EXPECT_EQ(h->kdf.U64("R"), 1000000u);
  EXPECT_EQ(h->kdf.GetBytes("S").size(), 32u);
  EXPECT_EQ(h->stream_start.size(), 32u);
  EXPECT_EQ(h->stream_id, 2u);

  // A changed dictionary is what comes back in fields 5 and 6.
  Header c = *h;
  c.kdf.SetU64("R", 7);
  c.kdf.SetBytes("S", Bytes(32, 0xab));
  auto back = ParseHeader(c.Marshal());
  ASSERT_TRUE(back);
  EXPECT_EQ(back->kdf.U64("R"), 7u);
  EXPECT_EQ(HexEncode(back->kdf.GetBytes("S")), HexEncode(Bytes(32, 0xab)));
  // An "R" of the wrong shape is written as eight zero bytes, an "S" that is no byte array as an
  // empty field.
  c.kdf.Set(kVarU32, "R", Bytes{1, 0, 0, 0});
  c.kdf.SetU32("S", 5);
  back = ParseHeader(c.Marshal());
  ASSERT_TRUE(back);
  // Zero rounds come from the eight zero bytes. The U32 item under R is not converted to the 1 it
  // holds.
  EXPECT_EQ(back->kdf.U64("R"), 0u);
  EXPECT_EQ(back->kdf.GetBytes("S").size(), 0u);
}

// Id 1 is treated like the made-up 200: it is kept as unknown. Unlike known fields, unknown ones
// are not merged when an id repeats.
TEST(Header, FieldsOfOtherIdsComeBackAfterTheKnownOnesInOrder) {
  for (uint16_t major : {3, 4}) {
    SCOPED_TRACE(major);
    Bytes in =
        HeaderBuilder(major, 1).Field(200, Bytes{7, 7}).Valid().Field(1, Bytes{1}).Field(200, Bytes{}).End().Build();
    auto h = ParseHeader(in);
    ASSERT_TRUE(h) << h.error().Message();
    // Both fields with id 200 survive, the empty one included, in the order they were read.
    ASSERT_EQ(h->unknown.size(), 3u);
    EXPECT_EQ(h->unknown[0], (Field{200, {7, 7}}));
    EXPECT_EQ(h->unknown[1], (Field{1, {1}}));
    EXPECT_EQ(h->unknown[2], (Field{200, {}}));
    Bytes out = h->Marshal();
    EXPECT_NE(out, in);  // moved behind the known fields
    auto back = ParseHeader(out);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->unknown, h->unknown);
    // Only the first write moves fields; after that the order is stable and the bytes no longer
    // change.
    EXPECT_EQ(back->Marshal(), out);
  }
}

// The first master seed has a wrong length of 5 and does no harm, because that length is judged
// only after all fields are read and the later 32-byte seed has replaced it.
TEST(Header, RepeatedFieldsKeepTheLastValue) {
  Bytes in = HeaderBuilder(4, 0)
                 .Field(kFieldMasterSeed, Bytes(5, 1))
                 .Valid()
                 .Field(kFieldCompression, Bytes{0, 0, 0, 0})
                 .Field(kFieldIV, Bytes(12, 0x22))
                 .End()
                 .Build();
  auto h = ParseHeader(in);
  ASSERT_TRUE(h) << h.error().Message();
  // These two values come from the fields added after Valid, while the master seed is the one
  // Valid wrote.
  EXPECT_EQ(h->compression, 0u);
  EXPECT_EQ(h->iv, Bytes(12, 0x22));
  EXPECT_EQ(h->master_seed, Bytes(32, 0x4d));
}

TEST(Header, ThreeXDropsAFieldElevenAndReadsV4OnlyFieldsButDoesNotWriteThem) {
  // A dictionary with an item the 3.x fields could not produce, so finding P afterwards would show
  // that field 11 had been used.
  VDict other;
  other.SetU32("P", 9);
  Bytes in =
      HeaderBuilder(3, 1).Valid().Field(kFieldKdf, other.Marshal()).Field(kFieldPublicCustom, Bytes{1}).End().Build();
  auto h = ParseHeader(in);
  ASSERT_TRUE(h) << h.error().Message();
  EXPECT_EQ(h->kdf.Find("P"), nullptr);
  // The rounds are those that Valid wrote in the separate 3.x field.
  EXPECT_EQ(h->kdf.U64("R"), 6000u);
  // The field is read into the header, yet the next line shows that a 3.x header leaves it out
  // when written.
  EXPECT_EQ(h->public_custom, Bytes{1});
  EXPECT_EQ(h->Marshal(), HeaderBuilder(3, 1).Valid().End().Build());

  // A 4.x header checks the 3.x-only fields too, and never writes them.
  Bytes in4 = HeaderBuilder(4, 0)
                  .Valid()
                  .Field(kFieldStreamKey, Bytes(3, 1))
                  .Field(kFieldStreamID, Bytes{3, 0, 0, 0})
                  .End()
                  .Build();
  auto h4 = ParseHeader(in4);
  ASSERT_TRUE(h4);
  EXPECT_EQ(h4->stream_id, 3u);
  // The stream key and stream id are gone from the output although stream_id was set from the
  // input.
  EXPECT_EQ(h4->Marshal(), HeaderBuilder(4, 0).Valid().End().Build());
}

// Absent and empty both carry no bytes, so the optional has to keep them apart. Without that,
// Marshal would add an empty field to the first header or drop it from the second.
TEST(Header, PublicCustomDataAbsentAndEmptyAreToldApart) {
  auto absent = ParseHeader(HeaderBuilder(4, 1).Valid().End().Build());
  auto empty = ParseHeader(HeaderBuilder(4, 1).Valid().Field(kFieldPublicCustom, Bytes{}).End().Build());
  ASSERT_TRUE(absent && empty);
  EXPECT_FALSE(absent->public_custom.has_value());
  ASSERT_TRUE(empty->public_custom.has_value());
  EXPECT_TRUE(empty->public_custom->empty());
  EXPECT_EQ(absent->Marshal(), absent->raw);
  EXPECT_EQ(empty->Marshal(), empty->raw);
}

// Minor version 9 stands for later revisions: it is accepted and kept as read, not lowered to a
// known one.
TEST(Header, ReadsEveryMinorVersionOfThreeAndFour) {
  for (uint16_t major : {3, 4}) {
    for (uint16_t minor : {0, 1, 9}) {
      auto h = ParseHeader(HeaderBuilder(major, minor).Valid().End().Build());
      ASSERT_TRUE(h) << major << "." << minor << ": " << h.error().Message();
      EXPECT_EQ(h->major, major);
      EXPECT_EQ(h->minor, minor);
    }
  }
}

// The three bytes are version 1.0, low byte first, and the terminator. A 4.x header must have the
// dictionary field, but at this stage it may hold no items at all.
TEST(Header, AnEmptyDictionaryCountsAsPresentAndTrailingBytesAreNotRead) {
  Bytes in = HeaderBuilder(4, 0)
                 .Field(kFieldCipher, kCipherChaCha20)
                 .Field(kFieldMasterSeed, Bytes(32, 1))
                 .Field(kFieldKdf, Bytes{0x00, 0x01, 0x00})
                 .End()
                 .Raw(Bytes{0xde, 0xad})
                 .Build();
  auto h = ParseHeader(in);
  ASSERT_TRUE(h) << h.error().Message();
  EXPECT_TRUE(h->kdf.items.empty());
  // The two bytes after the end field belong to whatever follows the header, so raw stops before
  // them.
  EXPECT_EQ(h->raw.size(), in.size() - 2);
}

// Each malformed header gives its own message and identity; the first fault wins.
TEST(Header, MalformedHeaders) {
  // identity is the kind of error a caller can test for, detail the text that follows it in the
  // message.
  struct Case {
    const char* name;
    Bytes data;
    const Sentinel* identity;
    const char* detail;
  };
  Bytes seed(32, 1);
  const Case cases[] = {
      {"11 bytes",
       [] {
         Bytes b = HeaderBuilder(4, 0).Build();
         // The bare head is 12 bytes; one less is too short even for the signatures and version.
         b.pop_back();
         return b;
       }(),
       &ErrDamaged, "file too short"},
      {"12 valid bytes", HeaderBuilder(4, 0).Build(), &ErrDamaged, "header truncated"},
      {"first signature",
       [] {
         Bytes b = HeaderBuilder(4, 0).Valid().End().Build();
         // One flipped bit spoils the first signature while everything after it stays valid, so
         // only that check can fail.
         b[0] ^= 1;
         return b;
       }(),
       &ErrDamaged, "not a KeePass database"},
      {"KeePass 1", HeaderBuilder(4, 0, kSignatureKdb).Valid().End().Build(), &ErrUnsupported,
       "KeePass 1 (.kdb) databases are not supported"},
      {"pre-release", HeaderBuilder(4, 0, kSignaturePre2).Valid().End().Build(), &ErrUnsupported,
       "pre-release KeePass 2 database"},
      {"second signature", HeaderBuilder(4, 0, 0xB54BFB68).Valid().End().Build(), &ErrDamaged,
       "not a KeePass database"},
      {"version 5.0", HeaderBuilder(5, 0).Valid().End().Build(), &ErrUnsupported, "KDBX version 5.0"},
      {"version 2.7", HeaderBuilder(2, 7).Build(), &ErrUnsupported, "KDBX version 2.7"},
      {"3.x head cut", HeaderBuilder(3, 1).Valid().Raw(Bytes{0, 4}).Build(), &ErrDamaged, "header truncated"},
      {"4.x head cut", HeaderBuilder(4, 0).Valid().Raw(Bytes{0, 4, 0, 0}).Build(), &ErrDamaged, "header truncated"},
      {"4.x field to the last byte, no end field", HeaderBuilder(4, 0).Valid().Field(1, Bytes{1, 2, 3}).Build(),
       &ErrDamaged, "header truncated"},
      {"length past the end", HeaderBuilder(4, 0).Valid().FieldLen(1, 4, Bytes{1, 2, 3}).Build(), &ErrDamaged,
       "header field too long"},
      {"length near 2^32", HeaderBuilder(4, 0).FieldLen(1, 0xFFFFFFFF, Bytes{1}).Build(), &ErrDamaged,
       "header field too long"},
      {"cipher of 15", HeaderBuilder(4, 0).Field(kFieldCipher, Bytes(15, 1)).Valid().End().Build(), &ErrDamaged,
       "bad cipher id"},
      {"compression of 3", HeaderBuilder(4, 0).Field(kFieldCompression, Bytes(3, 0)).Build(), &ErrDamaged,
       "bad compression flags"},
      {"4.x rounds of 7", HeaderBuilder(4, 0).Valid().Field(kFieldTransformRounds, Bytes(7, 0)).End().Build(),
       &ErrDamaged, "bad transform rounds"},
      {"stream id of 8", HeaderBuilder(3, 1).Valid().Field(kFieldStreamID, Bytes(8, 0)).End().Build(), &ErrDamaged,
       "bad inner stream id"},
      {"bad dictionary", HeaderBuilder(4, 0).Field(kFieldKdf, Bytes{0, 1, 5, 1}).Build(), &ErrDamaged,
       "bad variant dictionary"},
      {"dictionary 2.0", HeaderBuilder(4, 0).Field(kFieldKdf, Bytes{0, 2, 0}).Build(), &ErrUnsupported,
       "variant dictionary version 2.0"},
      {"3.x no seed",
       HeaderBuilder(3, 1)
           .Field(kFieldCipher, kCipherAES256)
           .Field(kFieldMasterSeed, seed)
           .Field(kFieldTransformRounds, U64(1))
           .Field(kFieldStreamStart, seed)
           .End()
           .Build(),
       &ErrDamaged, "missing key transform fields"},
      {"3.x no rounds",
       HeaderBuilder(3, 1)
           .Field(kFieldCipher, kCipherAES256)
           .Field(kFieldMasterSeed, seed)
           .Field(kFieldTransformSeed, seed)
           .Field(kFieldStreamStart, seed)
           .End()
           .Build(),
       &ErrDamaged, "missing key transform fields"},
      {"3.x stream start of 31", HeaderBuilder(3, 1).Valid().Field(kFieldStreamStart, Bytes(31, 0)).End().Build(),
       &ErrDamaged, "bad stream start bytes"},
      {"no cipher", HeaderBuilder(4, 0).Valid().Field(kFieldCipher, kZeroUUID).End().Build(), &ErrDamaged,
       "header misses the cipher or key derivation"},
      {"4.x no dictionary",
       HeaderBuilder(4, 0).Field(kFieldCipher, kCipherAES256).Field(kFieldMasterSeed, seed).End().Build(), &ErrDamaged,
       "header misses the cipher or key derivation"},
      {"master seed of 31", HeaderBuilder(4, 0).Valid().Field(kFieldMasterSeed, Bytes(31, 0)).End().Build(),
       &ErrDamaged, "bad master seed"},
      {"no master seed",
       HeaderBuilder(3, 1)
           .Field(kFieldCipher, kCipherAES256)
           .Field(kFieldTransformSeed, seed)
           .Field(kFieldTransformRounds, U64(1))
           .Field(kFieldStreamStart, seed)
           .End()
           .Build(),
       &ErrDamaged, "bad master seed"},
  };
  for (const Case& c : cases) {
    auto h = ParseHeader(c.data);
    // The error may be read only when there is no header, so this check has to be fatal.
    ASSERT_FALSE(h) << c.name;
    EXPECT_THAT(h.error(), IsError(*c.identity)) << c.name << ": " << h.error().Message();
    // The full message is compared, for example the sentinel's own text, a colon and then bad
    // cipher id.
    EXPECT_EQ(h.error().Message(), std::string(c.identity->text()) + ": " + c.detail) << c.name;
  }
}

// A seed field that is present but empty is accepted, while the table above shows that one left
// out gives missing key transform fields. The check is thus about presence, not length.
TEST(Header, ThreeXWithAnEmptyTransformSeedParses) {
  Bytes seed(32, 1);
  Bytes in = HeaderBuilder(3, 1)
                 .Field(kFieldCipher, kCipherAES256)
                 .Field(kFieldCompression, Bytes{1, 0, 0, 0})
                 .Field(kFieldMasterSeed, seed)
                 .Field(kFieldTransformSeed, Bytes{})
                 .Field(kFieldTransformRounds, U64(1))
                 .Field(kFieldIV, Bytes(16, 0x11))
                 .Field(kFieldStreamKey, seed)
                 .Field(kFieldStreamStart, seed)
                 .Field(kFieldStreamID, Bytes{2, 0, 0, 0})
                 .End()
                 .Build();
  auto h = ParseHeader(in);
  ASSERT_TRUE(h) << h.error().Message();
  // Find is needed here because GetBytes also answers with no bytes for an item of another type,
  // which would hide the difference.
  const VDictItem* s = h->kdf.Find("S");
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(s->typ, kVarBytes);
  EXPECT_TRUE(s->val.empty());
  // The input lists its fields in the order the writer uses, so the bytes can match exactly, with
  // the empty seed field included.
  EXPECT_EQ(h->Marshal(), h->raw);
}

// A dictionary is a two-byte version with the minor number first, then items, then a zero byte. An
// item is a type byte, a four-byte key length, the key, a four-byte value length and the value.
// The cases cut this layout at one place after another.
TEST(VDict, MalformedDictionaries) {
  struct Case {
    const char* name;
    Bytes data;
    const Sentinel* identity;
    const char* detail;
  };
  // The second version byte is the major number: 0x00, 0x02 reads as 2.0 and 0x01, 0x00 as 0.1,
  // and both are refused as unsupported, not damaged.
  const Case cases[] = {
      {"one byte", Bytes{0}, &ErrDamaged, "bad variant dictionary"},
      {"version 2.0", Bytes{0x00, 0x02, 0x00}, &ErrUnsupported, "variant dictionary version 2.0"},
      {"version 0.1", Bytes{0x01, 0x00, 0x00}, &ErrUnsupported, "variant dictionary version 0.1"},
      {"no terminator", Bytes{0x00, 0x01}, &ErrDamaged, "bad variant dictionary"},
      {"items to the end without terminator", Bytes{0x00, 0x01, 0x42, 1, 0, 0, 0, 'S', 1, 0, 0, 0, 9}, &ErrDamaged,
       "bad variant dictionary"},
      {"key length cut", Bytes{0x00, 0x01, 0x42, 1, 0, 0}, &ErrDamaged, "bad variant dictionary"},
      {"key past the end", Bytes{0x00, 0x01, 0x42, 0xff, 0xff, 0xff, 0xff, 'S'}, &ErrDamaged, "bad variant dictionary"},
      {"value length cut", Bytes{0x00, 0x01, 0x42, 1, 0, 0, 0, 'S', 1, 0}, &ErrDamaged, "bad variant dictionary"},
      {"value past the end", Bytes{0x00, 0x01, 0x42, 1, 0, 0, 0, 'S', 2, 0, 0, 0, 9, 0}, &ErrDamaged,
       "bad variant dictionary"},
  };
  for (const Case& c : cases) {
    auto d = ParseVDict(c.data);
    ASSERT_FALSE(d) << c.name;
    EXPECT_THAT(d.error(), IsError(*c.identity)) << c.name;
    EXPECT_EQ(d.error().Message(), std::string(c.identity->text()) + ": " + c.detail) << c.name;
  }
}

TEST(VDict, AnyMinorVersionIsReadAndTheWriterAlwaysWritesOneZero) {
  // Version 1.1, one item R of type 5 with eight bytes, the terminator and two bytes too many.
  Bytes in = {0x01, 0x01, 0x05, 1, 0, 0, 0, 'R', 8, 0, 0, 0, 1, 2, 3, 4, 5, 6, 7, 8, 0x00, 0xaa, 0xbb};
  auto d = ParseVDict(in);
  ASSERT_TRUE(d) << d.error().Message();
  ASSERT_EQ(d->items.size(), 1u);
  // The value is stored lowest byte first, so the bytes 1 to 8 read back with 8 at the top.
  EXPECT_EQ(d->U64("R"), 0x0807060504030201u);
  Bytes out = d->Marshal();
  Bytes want = {0x00, 0x01};
  // Takes the input without its two version bytes and its two trailing bytes, so the item and the
  // terminator must come back unchanged.
  want.insert(want.end(), in.begin() + 2, in.end() - 2);
  EXPECT_EQ(out, want) << "the version is written as 1.0, the trailing bytes are gone";
}

TEST(VDict, LookupsTakeTheFirstItemAndCarryAnyTypeOrLength) {
  Bytes in = {0x00, 0x01, 0x05, 1, 0, 0,   0, 'M', 4, 0, 0,   0,   1,   0, 0, 0,  // "M" of 4 bytes in a 64-bit type
              0x04, 1,    0,    0, 0, 'M', 4, 0,   0, 0, 2,   0,   0,   0,        // a second "M": never looked at
              0x18, 1,    0,    0, 0, 'N', 3, 0,   0, 0, 'a', 'b', 'c',           // a string type, carried
              0x42, 0,    0,    0, 0, 0,   0, 0,   0,                             // empty key and value
              0x00};
  auto d = ParseVDict(in);
  ASSERT_TRUE(d) << d.error().Message();
  // Duplicates, an odd length and an empty key are all kept as items. Parsing checks the layout,
  // and the typed lookups decide what can be used.
  ASSERT_EQ(d->items.size(), 4u);
  // The type is right for 64 bits but the value has only 4 bytes, so there is no answer.
  EXPECT_EQ(d->U64("M"), std::nullopt);
  // Here the length would fit and the type does not. Neither lookup moves on to the second M,
  // which would have given 2.
  EXPECT_EQ(d->U32("M"), std::nullopt);
  EXPECT_EQ(d->Find("M")->val, (Bytes{1, 0, 0, 0}));
  EXPECT_EQ(d->GetBytes("N").size(), 0u) << "not a byte array";
  EXPECT_NE(d->Find(""), nullptr);
  // Writing gives back the very same bytes, so items that no lookup can use are not lost.
  EXPECT_EQ(d->Marshal(), in);

  // Set changes the first item in its place; a new key goes to the end.
  d->SetU32("M", 7);
  d->SetBytes("Z", Bytes{9});
  // Set replaces the type along with the value, so the lookup that failed before now succeeds.
  EXPECT_EQ(d->items[0].typ, kVarU32);
  EXPECT_EQ(d->U32("M"), 7u);
  // The second M still holds its old value; only the first match is changed.
  EXPECT_EQ(d->items[1].val, (Bytes{2, 0, 0, 0}));
  EXPECT_EQ(d->items.back().key, "Z");
  auto again = ParseVDict(d->Marshal());
  ASSERT_TRUE(again);
  // After the changes a written and reread dictionary must be equal, with the duplicate and the
  // order of items kept.
  EXPECT_EQ(*again, *d);

  // Copies own their values.
  VDict copy = *d;
  copy.SetBytes("Z", Bytes{1, 2});
  // The copy now holds two bytes under Z, and the original must still hold one.
  EXPECT_EQ(d->GetBytes("Z").size(), 1u);
}

}  // namespace
}  // namespace vn::pw::kdbx
