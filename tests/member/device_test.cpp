/*
 * Checks a device's key pair set and what is made from it: the public device record with its
 * signed proof, the signer that names the device, and the JSON forms of both. It also checks the
 * recovery KEM key and the root signer, which come from the master key of a recovery secret. Known
 * answers come from fixture files; where none is needed, seeded generators supply the keys.
 * Several tests start from the same fixture keys, which are loaded anew for each.
 */
#include "member/device.h"

#include <gtest/gtest.h>

#include "base/crypto/crypto.h"
#include "base/json/json.h"
#include "support/error_matchers.h"
#include "support/fixture.h"

namespace vn::member {
namespace {

using vn::testing::IsError;
using vn::testing::IsOk;

using vn::testing::ReadDataJSON;
using vn::testing::Str;
using vn::testing::Unhex;
using vn::testing::UnhexArray;

DeviceKeys FixtureKeys() {
  auto fx = ReadDataJSON("member/device_proof.json");
  DeviceKeys keys;
  Error err = keys.UnmarshalJSON(Str(fx, "keys_json"));
  // A fatal ASSERT may be used only in functions that return void, so a failed load is reported
  // here and the caller still gets a DeviceKeys.
  EXPECT_THAT(err, IsOk()) << err.Message();
  return keys;
}

TEST(Device, GoldenProof) {
  auto fx = ReadDataJSON("member/device_proof.json");
  DeviceKeys keys = FixtureKeys();
  // Public sorts the collections and drops repeats, so {"b", "a", "b"} becomes {"a", "b"}. The
  // proof covers the list, so two orders of the same names would otherwise be signed as different
  // messages.
  Device d = keys.Public(Str(fx, "account"), {"b", "a", "b"});
  EXPECT_EQ(d.Collections, (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(HexEncode(d.SignPub), Str(fx, "sign_pub"));
  EXPECT_EQ(HexEncode(d.KEMPub), Str(fx, "kem_pub"));
  EXPECT_EQ(d.KEMPub.size(), 1216u);
  // The message is rebuilt from the record and the account. The account is no field of the record,
  // so whoever checks a proof has to supply it.
  EXPECT_EQ(HexEncode(d.ProofMessage(Str(fx, "account"))), Str(fx, "message"));
  EXPECT_EQ(HexEncode(d.Proof), Str(fx, "proof"));

  // The same keys written back give the fixture's JSON byte for byte.
  auto again = keys.MarshalJSON();
  ASSERT_TRUE(again) << again.error().Message();
  EXPECT_EQ(*again, Str(fx, "keys_json"));
}

TEST(Device, ProofBindsTheAccount) {
  DeterministicRandom rnd("seed-1");
  auto keys = NewDeviceKeys(rnd);
  ASSERT_TRUE(keys);
  Device d = keys->Public("account-one", {"vault", "bookmarks"});
  // The proof must hold for the right account first; without this check, the refusals below would
  // also pass for a proof that never verifies.
  EXPECT_TRUE(crypto::Ed25519Verify(d.SignPub, d.ProofMessage("account-one"), d.Proof));
  EXPECT_FALSE(crypto::Ed25519Verify(d.SignPub, d.ProofMessage("account-two"), d.Proof));
  // Only the list differs in this copy, so the failed check shows that the proof covers the
  // collections as well as the account.
  Device other_list = d;
  other_list.Collections = {"bookmarks"};
  EXPECT_FALSE(crypto::Ed25519Verify(d.SignPub, other_list.ProofMessage("account-one"), d.Proof));
}

TEST(Device, IdentifiersAgree) {
  DeterministicRandom rnd("seed-2");
  auto keys = NewDeviceKeys(rnd);
  ASSERT_TRUE(keys);
  Device d = keys->Public("acct", {"meta"});
  Signer s = keys->Signer();
  EXPECT_EQ(d.ID(), s.ID);
  // A device's ID is made from its public signing key in the same way as an account ID, so the
  // record, the signer and the keys library must all give the same 32 characters.
  EXPECT_EQ(s.ID, keys::AccountID(keys::PublicHalf(keys->Sign)));
  EXPECT_EQ(s.Key, keys->Sign);
  EXPECT_EQ(s.ID.size(), 32u);
}

TEST(Device, NewKeysComeFromTheRandomSource) {
  // Two generators with one seed give the same bytes, so the keys agree only if NewDeviceKeys
  // takes all its randomness from the generator it is handed.
  DeterministicRandom a("seed-3"), b("seed-3");
  auto ka = NewDeviceKeys(a);
  auto kb = NewDeviceKeys(b);
  ASSERT_TRUE(ka && kb);
  EXPECT_EQ(ka->Sign, kb->Sign);
  EXPECT_EQ(ka->KEM->seed(), kb->KEM->seed());
  auto k1 = NewDeviceKeys();
  auto k2 = NewDeviceKeys();
  ASSERT_TRUE(k1 && k2);
  EXPECT_NE(k1->Sign, k2->Sign);
  EXPECT_NE(k1->KEM->seed(), k2->KEM->seed());
  auto pub = crypto::Ed25519Public(k1->Sign);
  EXPECT_TRUE(std::equal(pub.begin(), pub.end(), k1->Sign.begin() + 32));
}

TEST(DeviceKeys, JsonRoundTrip) {
  DeterministicRandom rnd("seed-4");
  auto keys = NewDeviceKeys(rnd);
  ASSERT_TRUE(keys);
  auto text = keys->MarshalJSON();
  ASSERT_TRUE(text);
  EXPECT_EQ(text->substr(0, 9), "{\"sign\":\"");
  DeviceKeys back;
  // UnmarshalJSON returns an Error, which is true on failure, so false means success here. For the
  // results of NewDeviceKeys and MarshalJSON it is the other way round.
  ASSERT_FALSE(back.UnmarshalJSON(*text));
  EXPECT_EQ(back.Sign, keys->Sign);
  EXPECT_EQ(back.KEM->public_key().bytes(), keys->KEM->public_key().bytes());
  EXPECT_EQ(back.Signer().ID, keys->Signer().ID);
  // Comparing whole records includes the proof. That works because Ed25519 signatures are
  // deterministic: the same key and message give the same bytes.
  EXPECT_EQ(back.Public("a", {"x"}), keys->Public("a", {"x"}));
}

TEST(DeviceKeys, UnmarshalErrors) {
  const std::string seed32 = "gIGCg4SFhoeIiYqLjI2Oj5CRkpOUlZaXmJmam5ydnp8=";
  const std::string kem32 = "f5wrpOiPgn1hYEVQdgWFPtc7gJP277yI6xpurPpm7yY=";
  const std::string seed64 = Base64Encode(Bytes(64, 1));
  struct Case {
    const char* name;
    std::string json;
    const Sentinel* err;
  };
  // The JSON holds the 32-byte signing seed, so a full 64-byte private key is refused. An empty
  // object lacks both keys but reports the signing key's error, and "{} x" reports bad syntax
  // although its object is empty too. "AAAA" is valid Base64 for just 3 bytes, so it fails on
  // length and not on decoding.
  const Case cases[] = {
      {"full 64-byte private key", "{\"sign\":\"" + seed64 + "\",\"kem\":\"" + kem32 + "\"}", &ErrInvalidEntry},
      {"no sign", "{\"kem\":\"" + kem32 + "\"}", &ErrInvalidEntry},
      {"null sign", "{\"sign\":null,\"kem\":\"" + kem32 + "\"}", &ErrInvalidEntry},
      {"empty object", "{}", &ErrInvalidEntry},
      {"null", "null", &ErrInvalidEntry},
      {"31-byte sign", "{\"sign\":\"" + Base64Encode(Bytes(31, 1)) + "\",\"kem\":\"" + kem32 + "\"}", &ErrInvalidEntry},
      {"no kem", "{\"sign\":\"" + seed32 + "\"}", &xwing::ErrInvalidPrivateKey},
      {"short kem", "{\"sign\":\"" + seed32 + "\",\"kem\":\"AAAA\"}", &xwing::ErrInvalidPrivateKey},
      {"long kem", "{\"sign\":\"" + seed32 + "\",\"kem\":\"" + seed64 + "\"}", &xwing::ErrInvalidPrivateKey},
      {"not JSON", "{\"sign\":", &json::ErrSyntax},
      {"trailing garbage", "{} x", &json::ErrSyntax},
      {"sign a number", "{\"sign\":5}", &json::ErrType},
      {"array", "[]", &json::ErrType},
      {"bad Base64", "{\"sign\":\"***\"}", &json::ErrBase64},
  };
  DeviceKeys fixture = FixtureKeys();
  for (const auto& c : cases) {
    // Each case starts from working keys, so the checks below can show that a failed read leaves
    // both old keys in place and does not store half of the new ones.
    DeviceKeys keys = fixture;
    Error err = keys.UnmarshalJSON(c.json);
    EXPECT_THAT(err, IsError(*c.err)) << c.name << ": got " << Quote(err.Message());
    EXPECT_EQ(keys.Sign, fixture.Sign) << c.name;
    EXPECT_EQ(keys.KEM->seed(), fixture.KEM->seed()) << c.name;
  }
  // Member names are matched without regard to case.
  DeviceKeys keys;
  EXPECT_FALSE(keys.UnmarshalJSON("{\"SIGN\":\"" + seed32 + "\",\"Kem\":\"" + kem32 + "\"}"));
  // seed32 is the fixture's signing seed, so equal keys prove that "SIGN" was read and not skipped
  // as an unknown member.
  EXPECT_EQ(keys.Sign, fixture.Sign);
}

TEST(DeviceKeys, UnsetKemCannotBeWritten) {
  DeviceKeys keys;
  // Keys that were never filled in have no KEM key, and writing them must fail instead of
  // producing JSON that could not be read back.
  auto text = keys.MarshalJSON();
  ASSERT_FALSE(text);
  EXPECT_THAT(text.error(), IsError(xwing::ErrInvalidPrivateKey));
}

// A record that holds the keys as a member, as the device identity does.
struct Holder {
  std::string Account;
  DeviceKeys Keys;
  // This table gives the JSON name of each member, and its order is the order in which the members
  // are written.
  static constexpr auto kJsonFields =
      std::make_tuple(json::Field("Account", &Holder::Account), json::Field("Keys", &Holder::Keys));
};

TEST(DeviceKeys, AsMemberOfARecord) {
  auto fx = ReadDataJSON("member/device_proof.json");
  Holder h{"acct", FixtureKeys()};
  auto text = json::Encode(h);
  ASSERT_TRUE(text) << text.error().Message();
  EXPECT_EQ(*text, "{\"Account\":\"acct\",\"Keys\":" + Str(fx, "keys_json") + "}");
  auto back = json::Decode<Holder>(*text);
  ASSERT_TRUE(back) << back.error().Message();
  EXPECT_EQ(back->Keys.Sign, h.Keys.Sign);
  // "AAAA" decodes to 3 bytes, too few for a signing seed. The error of the nested keys has to
  // come through the outer record and still be recognised as ErrInvalidEntry.
  auto bad = json::Decode<Holder>("{\"Account\":\"a\",\"Keys\":{\"sign\":\"AAAA\"}}");
  ASSERT_FALSE(bad);
  EXPECT_THAT(bad.error(), IsError(ErrInvalidEntry)) << bad.error().Message();
}

TEST(Device, RecordJson) {
  DeviceKeys keys = FixtureKeys();
  Device d = keys.Public("acct", {"meta", "bookmarks"});
  auto text = json::Encode(d);
  ASSERT_TRUE(text) << text.error().Message();
  std::string want = "{\"SignPub\":\"" + Base64Encode(d.SignPub) + "\",\"KEMPub\":\"" + Base64Encode(d.KEMPub) +
                     "\",\"Collections\":[\"bookmarks\",\"meta\"],\"Proof\":\"" + Base64Encode(d.Proof) + "\"}";
  EXPECT_EQ(*text, want);
  auto back = json::Decode<Device>(*text);
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, d);
  // Fields that are not set are written as null, not as an empty string or an empty list.
  EXPECT_EQ(json::Encode(Device{}), "{\"SignPub\":null,\"KEMPub\":null,\"Collections\":null,\"Proof\":null}");
}

TEST(RecoveryKey, DerivedFromTheMasterKey) {
  auto fx = ReadDataJSON("keys/account_fixture.json");
  keys::RecoverySecret secret{UnhexArray<32>(Str(fx, "secret"))};
  auto k1 = RecoveryKey(secret.MasterKey());
  auto k2 = RecoveryKey(secret.MasterKey());
  ASSERT_TRUE(k1 && k2);
  EXPECT_EQ(HexEncode(k1->seed()), Str(fx, "recovery_private"));
  EXPECT_EQ(k1->public_key().bytes(), k2->public_key().bytes());
  keys::RecoverySecret other = secret;
  // One flipped bit in the secret has to give a different recovery key.
  other.bytes[0] ^= 1;
  auto k3 = RecoveryKey(other.MasterKey());
  ASSERT_TRUE(k3);
  EXPECT_NE(k3->public_key().bytes(), k1->public_key().bytes());
}

// The recovery KEM key of the all-zero secret, against an independent derivation
// (tests/data/keys/make_zero_account.mjs).
TEST(RecoveryKey, OfTheZeroSecret) {
  auto fx = ReadDataJSON("keys/zero_account.json");
  auto key = RecoveryKey(keys::RecoverySecret{}.MasterKey());
  ASSERT_TRUE(key) << key.error().Message();
  const auto& pub = key->public_key().bytes();
  EXPECT_EQ(pub.size(), 1216u);
  // The fixture holds only a digest of the 1216-byte key, so a mismatch tells that the keys differ
  // but not where.
  EXPECT_EQ(HexEncode(crypto::Sha256(pub)), Str(fx, "recovery_kem_public_sha256"));
}

TEST(RootSigner, IsTheAccountRoot) {
  auto fx = ReadDataJSON("keys/account_fixture.json");
  keys::RecoverySecret secret{UnhexArray<32>(Str(fx, "secret"))};
  Signer root = RootSigner(secret.MasterKey());
  // The root signer goes by the fixed name "root", unlike a device's signer, whose ID is made from
  // its key. The account ID has to be worked out from the public half of the key, as below.
  EXPECT_EQ(root.ID, "root");
  EXPECT_EQ(root.Key, secret.MasterKey().SigningKey());
  EXPECT_EQ(keys::AccountID(keys::PublicHalf(root.Key)), Str(fx, "account_id"));
}

}  // namespace
}  // namespace vn::member
