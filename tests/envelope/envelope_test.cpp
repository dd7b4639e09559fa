/*
 * Checks the sealed blob format: its exact bytes and sizes, what it is bound to, and which error
 * each kind of damage gives. A blob is a 41-byte header (3 magic bytes, version, algorithm, 4-byte
 * epoch, 32-byte salt), then the ciphertext and a 16-byte tag. Most tests seal with Seal at the
 * place given by Loc and reopen with Open after changing one thing. SealRaw rebuilds the format by
 * hand, so that padding errors can be reached behind a valid tag; it has to stay in step with Seal
 * and Open.
 */
#include "envelope/envelope.h"

#include <gtest/gtest.h>

#include "auth/message.h"
#include "base/crypto/crypto.h"
#include "base/random.h"
#include "support/error_matchers.h"
#include "support/fixture.h"

namespace vn::envelope {
namespace {

using vn::testing::IsError;

using vn::testing::ReadDataJSON;
using vn::testing::Str;
using vn::testing::Unhex;
using vn::testing::UnhexArray;

// The epoch 3 given here is relied on further down, where junk headers and KeyEpoch results use
// the same number.
Location Loc() { return Location{"abcdefghijklmnopqrstuvwxyz234567", "bookmarks", kKindCommit, 5, 3}; }

EpochKey Key(uint8_t b) {
  EpochKey k;
  k.fill(b);
  return k;
}

// Gives 1, 8, 15 and so on, wrapping at 256: index 37 gives 260, stored as 4. Neighbouring bytes
// differ, so shifted or cut text does not compare equal.
Bytes Text(size_t n) {
  Bytes b(n);
  for (size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>(i * 7 + 1);
  return b;
}

TEST(Envelope, GoldenBlobWithFixedSalt) {
  auto fx = ReadDataJSON("envelope/blob_fixed_salt.json");
  const auto& l = fx["location"];
  Location loc{Str(l, "account"), Str(l, "collection"), static_cast<uint8_t>(l["kind"].GetUint()), l["seq"].GetUint64(),
               l["epoch"].GetUint()};
  // Feeding the salt from the data file makes Seal repeatable, which is what allows a
  // byte-for-byte comparison.
  FixedRandom salt(Unhex(Str(fx, "salt")));
  auto key = UnhexArray<32>(Str(fx, "key"));
  Bytes plaintext = Unhex(Str(fx, "plaintext"));
  auto blob = Seal(loc, key, plaintext, salt);
  ASSERT_TRUE(blob) << blob.error().Message();
  EXPECT_EQ(HexEncode(*blob), Str(fx, "blob"));
  // Opens the recorded blob, not the one just made, so blobs already stored in this format stay
  // readable.
  auto opened = Open(loc, key, Unhex(Str(fx, "blob")));
  ASSERT_TRUE(opened) << opened.error().Message();
  EXPECT_EQ(*opened, plaintext);
}

TEST(Envelope, SizeTable) {
  struct Case {
    size_t plaintext, blob;
  };
  // The plaintext gets a 4-byte length in front and is padded to a multiple of 1024. 1020 + 4
  // fills one block, giving 1024 + 57 = 1081; 1021 + 4 = 1025 needs two, giving 2048 + 57 = 2105.
  // The 57 is the header of 41 plus the tag of 16.
  const Case cases[] = {
      {0, 1081}, {1, 1081}, {1020, 1081}, {1021, 2105}, {2044, 2105}, {2045, 3129}, {1 << 20, (1 << 20) + 1024 + 57},
  };
  for (const auto& c : cases) {
    Bytes pt = Text(c.plaintext);
    auto blob = Seal(Loc(), Key(1), pt);
    ASSERT_TRUE(blob) << c.plaintext;
    EXPECT_EQ(blob->size(), c.blob) << c.plaintext;
    EXPECT_EQ(PaddedLen(c.plaintext) + kMinBlobLen, c.blob);
    auto back = Open(Loc(), Key(1), *blob);
    ASSERT_TRUE(back) << c.plaintext << ": " << back.error().Message();
    EXPECT_EQ(*back, pt);
  }
}

TEST(Envelope, SizeLimit) {
  Bytes big(kMaxPlaintext);
  auto blob = Seal(Loc(), Key(2), big);
  ASSERT_TRUE(blob);
  // The limit is itself a multiple of 1024, so the 4 length bytes push it into one more block.
  EXPECT_EQ(blob->size(), kMaxPlaintext + 1024 + 57);
  auto back = Open(Loc(), Key(2), *blob);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->size(), kMaxPlaintext);
  // Asks for the large blob's memory to be released before the next large buffer is built.
  blob->clear();
  blob->shrink_to_fit();

  big.push_back(0);
  auto too_big = Seal(Loc(), Key(2), big);
  ASSERT_FALSE(too_big);
  EXPECT_THAT(too_big.error(), IsError(ErrTooLarge));
}

TEST(Envelope, FreshSaltEverySeal) {
  Bytes pt = Text(100);
  auto a = Seal(Loc(), Key(3), pt);
  auto b = Seal(Loc(), Key(3), pt);
  ASSERT_TRUE(a && b);
  ASSERT_EQ(a->size(), b->size());
  // The first 9 bytes, magic to epoch, hold nothing random and must be equal.
  EXPECT_TRUE(std::equal(a->begin(), a->begin() + 9, b->begin()));
  // The three starts are the salt (32 bytes), the first 16 bytes of ciphertext and the tag. The
  // salt feeds the derivation of both message key and nonce, so a new salt changes the other two
  // as well, even for equal plaintext.
  for (size_t start : {size_t{9}, size_t{41}, a->size() - 16}) {
    size_t len = start == 9 ? 32 : 16;
    EXPECT_FALSE(std::equal(a->begin() + start, a->begin() + start + len, b->begin() + start)) << start;
  }
}

TEST(Envelope, WrongPlaceOrKey) {
  Bytes pt = Text(300);
  auto blob = Seal(Loc(), Key(4), pt);
  ASSERT_TRUE(blob);
  struct Case {
    const char* name;
    Location loc;
    EpochKey key;
    const Sentinel* err;
  };
  // Changes a copy of Loc(), so each row differs from the sealing place only in what it names.
  auto with = [](auto change) {
    Location l = Loc();
    change(l);
    return l;
  };
  const Case cases[] = {
      {"other account", with([](Location& l) { l.Account = "x"; }), Key(4), &ErrAuth},
      {"other collection", with([](Location& l) { l.Collection = "meta"; }), Key(4), &ErrAuth},
      {"other kind", with([](Location& l) { l.Kind = kKindSnapshot; }), Key(4), &ErrAuth},
      {"other sequence", with([](Location& l) { l.Seq = 6; }), Key(4), &ErrAuth},
      {"other epoch", with([](Location& l) { l.Epoch = 4; }), Key(4), &ErrAuth},
      {"other key", Loc(), Key(5), &ErrAuth},
      // The collection's length prefix keeps a shifted boundary from matching.
      {"shifted boundary", with([](Location& l) {
         // Both pairs join to the same text, "...234567bookmarks"; only the split has moved by one
         // character.
         l.Account = "abcdefghijklmnopqrstuvwxyz23456";
         l.Collection = "7bookmarks";
       }),
       Key(4), &ErrAuth},
  };
  for (const auto& c : cases) {
    auto got = Open(c.loc, c.key, *blob);
    ASSERT_FALSE(got) << c.name;
    EXPECT_THAT(got.error(), IsError(*c.err)) << c.name << ": " << got.error().Message();
  }
  // The untouched place and key still open the blob, so the failures above come from the changed
  // inputs and not from a bad blob.
  EXPECT_EQ(Open(Loc(), Key(4), *blob), pt);
}

// One byte changed anywhere: the header's version and algorithm bytes are refused as such, every
// other byte from 5 onward fails authentication; the magic is a malformed blob.
TEST(Envelope, TamperTable) {
  auto blob = Seal(Loc(), Key(6), Text(50));
  ASSERT_TRUE(blob);
  for (size_t i = 0; i < blob->size(); ++i) {
    Bytes t = *blob;
    t[i] ^= 0x01;
    auto got = Open(Loc(), Key(6), t);
    ASSERT_FALSE(got) << "byte " << i;
    // Changed epoch bytes (5 to 8) and salt bytes count as failed authentication because the whole
    // header is part of the authenticated data.
    const Sentinel& want = i < 3 ? ErrMalformed : i < 5 ? ErrUnsupported : ErrAuth;
    ASSERT_THAT(got.error(), IsError(want)) << "byte " << i << ": " << got.error().Message();
  }
  // Truncated or extended blobs.
  for (size_t n : {size_t{0}, size_t{3}, size_t{41}, size_t{56}}) {
    auto got = Open(Loc(), Key(6), ByteView(*blob).first(n));
    ASSERT_FALSE(got);
    EXPECT_THAT(got.error(), IsError(ErrMalformed)) << n;
  }
  // 57 bytes is an empty ciphertext with its tag, the shortest length that is not malformed. From
  // there on only the tag check can notice a cut.
  for (size_t n : {size_t{57}, blob->size() - 1}) {
    auto got = Open(Loc(), Key(6), ByteView(*blob).first(n));
    ASSERT_FALSE(got);
    EXPECT_THAT(got.error(), IsError(ErrAuth)) << n;
  }
  Bytes longer = *blob;
  // The tag is taken from the end, so one extra byte shifts it.
  longer.push_back(0);
  EXPECT_THAT(Open(Loc(), Key(6), longer).error(), IsError(ErrAuth));
}

// Builds a correctly authenticated blob around any inner bytes, the way a faulty writer might.
Bytes SealRaw(const Location& loc, const EpochKey& key, ByteView inner) {
  // Only the low byte of the epoch is written, so this helper works for epochs up to 255.
  Bytes header = {'V', 'N', 'E', 1, 1, 0, 0, 0, static_cast<uint8_t>(loc.Epoch)};
  header.resize(41, 0x33);
  // 44 bytes are the 32-byte AES key followed by the 12-byte GCM nonce. The salt is the header
  // from byte 9 on.
  Bytes okm = crypto::HkdfSha256(key, ByteView(header).subspan(9), AsBytes("vantrel v1 envelope message key"), 44);
  std::string_view label = "vantrel v1 envelope aad";
  Bytes aad(label.begin(), label.end());
  // The order is fixed: label, header, account, collection, kind, sequence. Any other order gives
  // a different tag, and Open would report ErrAuth before it looks at the padding.
  aad.insert(aad.end(), header.begin(), header.end());
  auth::AppendString(aad, loc.Account);
  auth::AppendString(aad, loc.Collection);
  aad.push_back(loc.Kind);
  // Big-endian, highest byte first: sequence 5 becomes seven zero bytes and then 5.
  for (int i = 7; i >= 0; --i) aad.push_back(static_cast<uint8_t>(loc.Seq >> (8 * i)));
  Bytes sealed = crypto::AesGcmSeal(ByteView(okm).first(32), ByteView(okm).subspan(32), inner, aad);
  header.insert(header.end(), sealed.begin(), sealed.end());
  return header;
}

TEST(Envelope, BadPadding) {
  Bytes good(1024, 0);
  // The length is big-endian in the first 4 bytes, so 00 00 00 0A announces 10 bytes of text.
  good[3] = 10;
  auto ok = Open(Loc(), Key(8), SealRaw(Loc(), Key(8), good));
  ASSERT_TRUE(ok) << ok.error().Message();
  EXPECT_EQ(*ok, Bytes(10, 0));

  Bytes full(1024, 0);
  full[2] = 0x03;
  full[3] = 0xFC;  // 1020: the whole block
  EXPECT_TRUE(Open(Loc(), Key(8), SealRaw(Loc(), Key(8), full)));

  Bytes too_long = full;
  too_long[3] = 0xFD;  // 1021 does not fit
  Bytes huge(1024, 0xFF);
  // In turn: no length field, a partial one, two sizes that are not a multiple of 1024, a length
  // one too long, and the length 0xFFFFFFFF. Adding 4 to that last one in 32 bits would wrap to 3
  // and seem to fit.
  const Bytes bad[] = {Bytes{}, Bytes(3, 0), Bytes(100, 0), Bytes(1025, 0), too_long, huge};
  for (const auto& inner : bad) {
    auto got = Open(Loc(), Key(8), SealRaw(Loc(), Key(8), inner));
    ASSERT_FALSE(got) << inner.size();
    EXPECT_THAT(got.error(), IsError(ErrMalformed)) << inner.size();
    EXPECT_EQ(got.error().Message(), "envelope: malformed blob: bad padding");
  }
}

// Outside bytes of any shape give one of the package's errors.
TEST(Envelope, JunkNeverOpens) {
  DeterministicRandom rnd("seed-99");
  for (int i = 0; i < 1500; ++i) {
    // Lengths run from 0 to 2199 and then wrap: i = 733 gives 2199, i = 734 gives 2.
    Bytes junk(static_cast<size_t>(i * 3 % 2200));
    rnd.Fill(junk);
    // Odd rounds get a well-formed header start with epoch 3, so that junk gets past the magic and
    // version checks and reaches authentication when it is long enough.
    if (i % 2 && junk.size() >= 9) {
      junk[0] = 'V', junk[1] = 'N', junk[2] = 'E', junk[3] = 1, junk[4] = 1;
      junk[5] = junk[6] = junk[7] = 0, junk[8] = 3;
    }
    auto got = Open(Loc(), Key(1), junk);
    ASSERT_FALSE(got);
    ASSERT_TRUE(Is(got.error(), ErrMalformed) || Is(got.error(), ErrUnsupported) || Is(got.error(), ErrAuth));
    auto epoch = KeyEpoch(junk);
    // KeyEpoch needs the full 41-byte header; shorter input is malformed even when its epoch bytes
    // are present.
    if (i % 2 && junk.size() >= 41) {
      ASSERT_EQ(epoch, 3u);
    } else if (!epoch) {
      ASSERT_THAT(epoch.error(), IsError(ErrMalformed));
    }
  }
}

TEST(Envelope, ErrorTexts) {
  EXPECT_EQ(Error(ErrMalformed).Message(), "envelope: malformed blob");
  EXPECT_EQ(Error(ErrUnsupported).Message(), "envelope: unsupported version or algorithm");
  EXPECT_EQ(Error(ErrAuth).Message(), "envelope: authentication failed (wrong key, location or tampered data)");
  EXPECT_EQ(Error(ErrTooLarge).Message(), "envelope: plaintext too large");
}

TEST(Envelope, KeyEpoch) {
  auto blob = Seal(Loc(), Key(7), Bytes{});
  ASSERT_TRUE(blob);
  EXPECT_EQ(KeyEpoch(*blob), 3u);
  Bytes header(blob->begin(), blob->begin() + 41);
  EXPECT_EQ(KeyEpoch(header), 3u);
  header[3] = 9;  // version and algorithm are not looked at
  header[4] = 9;
  EXPECT_EQ(KeyEpoch(header), 3u);
  EXPECT_THAT(KeyEpoch(ByteView(header).first(40)).error(), IsError(ErrMalformed));
  header[0] = 'X';
  EXPECT_THAT(KeyEpoch(header).error(), IsError(ErrMalformed));
  Location big = Loc();
  // Four different bytes with the top bit set, so a dropped byte or a sign extension would show.
  big.Epoch = 0xFEDCBA98;
  auto b2 = Seal(big, Key(7), Bytes{});
  ASSERT_TRUE(b2);
  EXPECT_EQ(KeyEpoch(*b2), 0xFEDCBA98u);
}

}  // namespace
}  // namespace vn::envelope
