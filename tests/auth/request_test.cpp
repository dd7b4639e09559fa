/*
 * Pins the exact bytes that get signed for a request. Message writes length-prefixed elements one
 * after another, and RecordHash combines such a message with its signature. SignRequest hashes the
 * body into the request's BodyHash and then signs the message, so Message() matches the signature
 * only when read after signing. The tests compare fixed bytes first and then show that changing a
 * field changes the signature.
 */
#include "auth/request.h"

#include <gtest/gtest.h>

#include <functional>

#include "auth/message.h"
#include "base/crypto/crypto.h"
#include "support/fixture.h"

namespace vn::auth {
namespace {

using vn::testing::ReadDataJSON;
using vn::testing::Str;
using vn::testing::Unhex;
using vn::testing::UnhexArray;

keys::PrivateKey KeyFromSeedHex(std::string_view hex) { return crypto::Ed25519FromSeed(Unhex(hex)); }

// Lengths and numbers are big-endian. The label, strings and byte strings carry a 4-byte length; a
// list carries its count and then a length for each item, so "ab" and "" take 4 + 6 + 4 bytes.
// Fixed-width numbers and Raw have no prefix, so a reader must know their sizes.
TEST(Message, Elements) {
  std::vector<std::string> list = {"ab", ""};
  Bytes m = Message("L")
                .String("hi")
                .Blob(Bytes{9})
                .Strings(list)
                .U64(0x0102030405060708)
                .I64(-1)
                .U32(0xA0B0C0D0)
                .U8(7)
                .Raw(Bytes{0xEE, 0xFF})
                .bytes();
  Bytes want = {0,    0,    0,    1,    'L',                                           // label
                0,    0,    0,    2,    'h',  'i',                                     // string
                0,    0,    0,    1,    9,                                             // byte string
                0,    0,    0,    2,    0,    0,    0,    2,    'a', 'b', 0, 0, 0, 0,  // list
                1,    2,    3,    4,    5,    6,    7,    8,                           // u64
                0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,                        // i64 -1
                0xA0, 0xB0, 0xC0, 0xD0,                                                // u32
                7,                                                                     // u8
                0xEE, 0xFF};                                                           // raw
  EXPECT_EQ(m, want);
}

TEST(Message, RecordHashCoversSignature) {
  Bytes msg = {1, 2, 3};
  Bytes sig = {4, 5};
  // The message goes in as it stands, followed by the signature's length in four bytes and the
  // signature itself.
  Bytes joined = {1, 2, 3, 0, 0, 0, 2, 4, 5};
  EXPECT_EQ(RecordHash(msg, sig), crypto::Sha256(joined));
  EXPECT_NE(RecordHash(msg, sig), RecordHash(msg, Bytes{4, 6}));
}

// The all-empty request: label, five empty strings, time, nonce, hash of the empty body.
TEST(Request, EmptyRequestGolden) {
  auto fx = ReadDataJSON("auth/request_empty.json");
  Request req;
  req.Time = fx["time"].GetInt64();
  req.Nonce = UnhexArray<16>(Str(fx, "nonce"));
  auto sig = SignRequest(KeyFromSeedHex(Str(fx, "seed")), req, ByteView());
  Bytes msg = req.Message();
  // The label with its length takes 22 bytes, the five empty strings 4 each, the time 8, the nonce
  // 16 and the body hash 32, which makes 98.
  ASSERT_EQ(msg.size(), 98u);
  EXPECT_EQ(HexEncode(msg), Str(fx, "message"));
  EXPECT_EQ(HexEncode(sig), Str(fx, "signature"));
  // The time fills bytes 42 to 49, so index 42 is its highest byte.
  EXPECT_EQ(msg[50 - 8], 0xFF);  // negative time in two's complement
  EXPECT_EQ(HexEncode(req.BodyHash), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
}

// Host and Path join to "abc" in both requests; only the length prefixes keep the two messages
// apart.
TEST(Request, FieldBoundariesMatter) {
  Request a, b;
  a.Host = "ab";
  a.Path = "c";
  b.Host = "a";
  b.Path = "bc";
  EXPECT_NE(a.Message(), b.Message());
}

TEST(Request, SignatureIsDeterministicAndCoversEveryField) {
  auto key = crypto::Ed25519FromSeed(Bytes(32, 3));
  Request base;
  base.Method = "POST";
  base.Host = "api.example.com";
  base.Path = "/v1/pull";
  base.AccountID = "acct";
  base.DeviceID = "dev";
  base.Time = 1700000000;
  base.Nonce.fill(1);
  Bytes body = {'{', '}'};

  // Two copies are needed because SignRequest writes the body hash into the request it is given.
  Request r1 = base, r2 = base;
  auto s1 = SignRequest(key, r1, body);
  auto s2 = SignRequest(key, r2, body);
  EXPECT_EQ(s1, s2);
  EXPECT_EQ(r1.BodyHash, crypto::Sha256(body));
  EXPECT_TRUE(crypto::Ed25519Verify(keys::PublicHalf(key), r1.Message(), s1));

  std::vector<std::function<void(Request&)>> changes = {
      [](Request& r) { r.Method = "GET"; },    [](Request& r) { r.Host += "x"; },
      [](Request& r) { r.Path = "/v1/log"; },  [](Request& r) { r.AccountID = "other"; },
      [](Request& r) { r.DeviceID = "root"; }, [](Request& r) { r.Time += 1; },
      [](Request& r) { r.Nonce[15] ^= 1; },
  };
  // Ed25519 gives the same signature for the same key and message, so a different one proves that
  // the changed field reached the message. Starting from base each time keeps the changes
  // separate.
  for (size_t i = 0; i < changes.size(); ++i) {
    Request r = base;
    changes[i](r);
    EXPECT_NE(SignRequest(key, r, body), s1) << "change " << i;
  }
  Request r = base;
  // The body has no field of its own in the message; an added space is noticed through its hash.
  EXPECT_NE(SignRequest(key, r, Bytes{'{', ' ', '}'}), s1);
}

}  // namespace
}  // namespace vn::auth
