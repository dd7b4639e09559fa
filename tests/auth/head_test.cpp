/*
 * Checks how signed heads and snapshot statements become messages, signatures, hashes and JSON,
 * and what the verifiers refuse. The fixture derives one key from a stored seed and signs a chain
 * of two heads, the second holding the hash of the first. Golden tests compare these with stored
 * texts, while the refusal tests copy a good head or device, change it and expect a particular
 * sentinel error. The signing order matters: a head's hash covers its signature, so the first head
 * must be signed before the second is built.
 */
#include "auth/head.h"

#include <gtest/gtest.h>

#include <functional>

#include "base/crypto/crypto.h"
#include "base/json/json.h"
#include "support/error_matchers.h"
#include "support/fixture.h"

namespace vn::auth {
namespace {

using vn::testing::IsError;

using vn::testing::ReadDataJSON;
using vn::testing::Str;
using vn::testing::Unhex;
using vn::testing::UnhexArray;

constexpr std::string_view kAccount = "abcdefghijklmnopqrstuvwxyz234567";

// The cast keeps the low eight bits of mul * i + add, so a negative mul is fine: Fill(-1, 255)
// counts down from 255 to 224, and Fill(3, 0) runs 0, 3, 6 up to 93. Different arguments give each
// hash field its own pattern, so swapped fields would show up in the golden bytes.
Hash32 Fill(int mul, int add) {
  Hash32 h;
  for (int i = 0; i < 32; ++i) h[i] = static_cast<uint8_t>(mul * i + add);
  return h;
}

// The two heads of the fixture script, before signing.
Head FirstHead() {
  Head h;
  h.Version = 2;
  h.AccountID = kAccount;
  h.Collection = "bookmarks";
  h.Seq = 1;
  h.EntryHash = Fill(1, 0);
  h.Time = 1700000000;
  return h;
}

// Expects first to be signed already, because Prev takes its hash and the hash includes Sig.
// Unlike the first head, this one sets LogSeq, LogHash and Epoch, so the members that are left out
// when zero also appear in a golden text.
Head SecondHead(const Head& first) {
  Head h;
  h.Version = 2;
  h.AccountID = kAccount;
  h.Collection = "bookmarks";
  h.Seq = 2;
  h.EntryHash = Fill(-1, 255);
  h.Prev = first.Hash();
  h.LogSeq = 7;
  h.LogHash = Fill(3, 0);
  h.Epoch = 3;
  h.Time = 1700000060;
  return h;
}

class HeadTest : public ::testing::Test {
 protected:
  // Runs before each test, so a test may change the members without affecting another one. The
  // device gets its ID and public key from the same private key that signs the heads; the
  // acceptance tests depend on that match.
  void SetUp() override {
    auto fx = ReadDataJSON("auth/head.json");
    key_ = crypto::Ed25519FromSeed(Unhex(Str(fx, "seed")));
    device_.AccountID = kAccount;
    device_.ID = DeviceID(key_);
    auto pub = keys::PublicHalf(key_);
    device_.SignPub.assign(pub.begin(), pub.end());
    // Kept in ascending order, since Allows searches the list as a sorted one.
    device_.Collections = {"bookmarks", "meta"};
    first_ = FirstHead();
    SignHead(key_, first_);
    // Must come after first_ is signed; a hash taken earlier would lack the signature, and second_
    // would not chain to first_.
    second_ = SecondHead(first_);
    SignHead(key_, second_);
  }

  keys::PrivateKey key_;
  Device device_;
  Head first_, second_;
};

TEST_F(HeadTest, GoldenMessagesSignaturesAndHashes) {
  auto fx = ReadDataJSON("auth/head.json");
  // DeviceID was not set by FirstHead; SignHead filled it in from the key.
  EXPECT_EQ(first_.DeviceID, Str(fx, "device_id"));
  const std::pair<const Head*, const char*> heads[] = {{&first_, "first"}, {&second_, "second"}};
  for (auto [h, name] : heads) {
    SCOPED_TRACE(name);
    const auto& g = fx[name];
    // The message is the input to both the signature and the hash, so when all three differ, look
    // at the message first.
    EXPECT_EQ(HexEncode(h->Message()), Str(g, "message"));
    EXPECT_EQ(HexEncode(h->Sig), Str(g, "sig"));
    EXPECT_EQ(HexEncode(h->Hash()), Str(g, "hash"));
  }
}

TEST_F(HeadTest, GoldenJson) {
  auto fx = ReadDataJSON("auth/head.json");
  const std::pair<const Head*, const char*> heads[] = {{&first_, "first"}, {&second_, "second"}};
  for (auto [h, name] : heads) {
    SCOPED_TRACE(name);
    std::string want = Str(fx[name], "json");
    auto text = json::Encode(*h);
    ASSERT_TRUE(text) << text.error().Message();
    EXPECT_EQ(*text, want);
    // Decodes the stored text rather than the text just encoded, so an error made the same way in
    // both directions cannot cancel itself out.
    auto back = json::Decode<Head>(want);
    ASSERT_TRUE(back) << back.error().Message();
    EXPECT_EQ(*back, *h);
  }
  // LogSeq and Epoch 0 are left out; so is Version 0.
  EXPECT_EQ(Str(fx["first"], "json").find("LogSeq"), std::string::npos);
  EXPECT_EQ(Str(fx["first"], "json").find("Epoch"), std::string::npos);
  Head v0 = first_;
  v0.Version = 0;
  auto text = json::Encode(v0);
  ASSERT_TRUE(text);
  // Thirteen characters are the opening brace, the quoted AccountID and the colon; finding them at
  // the start shows that no Version member was written ahead of AccountID.
  EXPECT_EQ(text->substr(0, 13), "{\"AccountID\":");
}

TEST_F(HeadTest, JsonRefusesBadInput) {
  // The second head is used because its JSON contains LogSeq, which one of the edits below needs
  // to find.
  std::string good = *json::Encode(second_);
  // Edits the first match in a fresh copy of the good text, so the cases don't build on each
  // other. If the encoder's spacing or member order changes and the pattern is gone, the check
  // names the missing pattern.
  auto replace = [&](std::string_view from, std::string_view to) {
    std::string s = good;
    size_t at = s.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    return s.replace(at, from.size(), to);
  };
  struct Case {
    const char* name;
    std::string text;
    const Sentinel* err;
  };
  // EntryHash starts with 255, so dropping that number leaves 31 elements and doubling it gives
  // 33. The other edits alter one value or the text's structure, and the error must tell length,
  // range, type, Base64 and syntax problems apart. The run of 100000 brackets must come back as an
  // ordinary syntax error, however deep the nesting.
  const Case cases[] = {
      {"31 numbers", replace("\"EntryHash\":[255,", "\"EntryHash\":["), &json::ErrLength},
      {"33 numbers", replace("\"EntryHash\":[255,", "\"EntryHash\":[255,255,"), &json::ErrLength},
      {"number over 255", replace("\"EntryHash\":[255,", "\"EntryHash\":[256,"), &json::ErrRange},
      {"negative sequence", replace("\"Seq\":2", "\"Seq\":-2"), &json::ErrRange},
      {"text for a number", replace("\"Seq\":2", "\"Seq\":\"2\""), &json::ErrType},
      {"hash as Base64", replace("\"LogSeq\":7", "\"LogSeq\":7,\"Prev\":\"AAAA\""), &json::ErrType},
      {"version over 255", replace("\"Version\":2", "\"Version\":256"), &json::ErrRange},
      {"bad Base64 signature", replace("\"Sig\":\"", "\"Sig\":\"*"), &json::ErrBase64},
      {"trailing garbage", good + "}", &json::ErrSyntax},
      {"truncated", good.substr(0, good.size() / 2), &json::ErrSyntax},
      {"deep nesting", std::string(100000, '['), &json::ErrSyntax},
  };
  for (const auto& c : cases) {
    auto got = json::Decode<Head>(c.text);
    ASSERT_FALSE(got) << c.name;
    EXPECT_THAT(got.error(), IsError(*c.err)) << c.name << ": " << got.error().Message();
  }
  // Names in any case; the last repeated member wins; unknown members are ignored.
  auto odd = json::Decode<Head>(replace("\"Seq\":2", "\"seq\":9,\"SEQ\":2,\"Extra\":{\"x\":[1]}"));
  ASSERT_TRUE(odd) << odd.error().Message();
  // Equality holds only if the later SEQ of 2 replaced the earlier seq of 9.
  EXPECT_EQ(*odd, second_);
}

TEST_F(HeadTest, VerifyAccepts) {
  // A false Error means success. With a null previous head, a head is checked on its own, without
  // comparing it to a predecessor.
  EXPECT_FALSE(VerifyHead(device_, first_, nullptr));
  EXPECT_FALSE(VerifyHead(device_, second_, nullptr));
  EXPECT_FALSE(VerifyHead(device_, second_, &first_));
  // The same head again is accepted as its own predecessor, although its sequence number does not
  // grow.
  EXPECT_FALSE(VerifyHead(device_, first_, &first_));
  EXPECT_FALSE(VerifyHead(device_, second_, &second_));
}

TEST_F(HeadTest, VerifyRefusals) {
  // Each altered device differs from the good one in a single field, so a refusal can be traced to
  // that field.
  Device other_dev = device_;
  other_dev.ID = "someoneelse";
  Device other_acct = device_;
  other_acct.AccountID = "otheraccount";
  Device no_bookmarks = device_;
  no_bookmarks.Collections = {"meta", "vault"};
  Device wrong_key = device_;
  auto other_pub = crypto::Ed25519Public(crypto::Ed25519FromSeed(Bytes(32, 9)));
  wrong_key.SignPub.assign(other_pub.begin(), other_pub.end());
  Device short_key = device_;
  // One byte short of the 32 of an Ed25519 public key; this must end as a bad signature.
  short_key.SignPub.resize(31);

  // Signs again after the change, so the signature is good and a refusal must come from the chain
  // rules.
  auto resigned = [&](std::function<void(Head&)> change) {
    Head h = second_;
    change(h);
    SignHead(key_, h);
    return h;
  };
  // Keeps the old signature. Changes to covered fields or to Sig therefore break it, while a
  // change of Version does not, since the message leaves Version out.
  auto tampered = [&](std::function<void(Head&)> change) {
    Head h = second_;
    change(h);
    return h;
  };
  Head v1 = tampered([](Head& h) { h.Version = 1; });
  Head v0 = tampered([](Head& h) { h.Version = 0; });
  // Prev still holds the hash of first_ here; writing 1 into its first byte makes certain that it
  // is not all zero.
  Head first_nonzero_prev = resigned([](Head& h) {
    h.Seq = 1;
    h.Prev[0] = 1;
  });
  Head later_zero_prev = resigned([](Head& h) { h.Prev = Hash32{}; });
  // Prev still matches first_, so the jump from 1 to 3 is the only thing wrong when first_ is the
  // previous head.
  Head skip = resigned([](Head& h) { h.Seq = 3; });
  // Flips one bit in the last byte, so a comparison that stopped early would miss it.
  Head wrong_prev = resigned([](Head& h) { h.Prev[31] ^= 1; });
  Head other_coll = resigned([](Head& h) { h.Collection = "meta"; });
  Head short_sig = tampered([](Head& h) { h.Sig.pop_back(); });
  Head flipped_sig = tampered([](Head& h) { h.Sig[10] ^= 4; });
  Head changed_time = tampered([](Head& h) { h.Time += 1; });

  struct Case {
    const char* name;
    const Device* dev;
    const Head* head;
    const Head* prev;
    const Sentinel* err;
  };
  // The first two rows each combine two problems to pin the order of checks: a wrong version must
  // be reported ahead of the account mismatch or the bad key. The rows with a previous head use
  // heads that are valid alone, so only the comparison of the two can fail.
  const Case cases[] = {
      {"version 1 before anything else", &other_acct, &v1, nullptr, &ErrBadChain},
      {"version 0 before the signature", &wrong_key, &v0, nullptr, &ErrBadChain},
      {"other account", &other_acct, &second_, nullptr, &ErrAccountMismatch},
      {"other device", &other_dev, &second_, nullptr, &ErrAccountMismatch},
      {"collection not allowed, good signature", &no_bookmarks, &second_, nullptr, &ErrNotAllowed},
      {"wrong key", &wrong_key, &second_, nullptr, &ErrBadSignature},
      {"short key", &short_key, &second_, nullptr, &ErrBadSignature},
      {"short signature", &device_, &short_sig, nullptr, &ErrBadSignature},
      {"flipped signature", &device_, &flipped_sig, nullptr, &ErrBadSignature},
      {"changed field", &device_, &changed_time, nullptr, &ErrBadSignature},
      {"first head with a Prev", &device_, &first_nonzero_prev, nullptr, &ErrBadChain},
      {"later head with zero Prev", &device_, &later_zero_prev, nullptr, &ErrBadChain},
      {"skipped sequence", &device_, &skip, &first_, &ErrBadChain},
      {"Prev of another head", &device_, &wrong_prev, &first_, &ErrBadChain},
      {"previous head of another collection", &device_, &other_coll, &first_, &ErrBadChain},
      {"older head after newer", &device_, &first_, &second_, &ErrBadChain},
  };
  for (const auto& c : cases) {
    Error err = VerifyHead(*c.dev, *c.head, c.prev);
    EXPECT_THAT(err, IsError(*c.err)) << c.name << ": got " << Quote(err.Message());
  }
  EXPECT_FALSE(VerifyHead(device_, skip, nullptr));  // alone, a later head only needs a Prev
}

TEST_F(HeadTest, HashCoversMessageAndSignatureButNotVersion) {
  Hash32 base = second_.Hash();
  std::vector<std::function<void(Head&)>> changes = {
      [](Head& h) { h.AccountID += "x"; },
      [](Head& h) { h.Collection = "meta"; },
      [](Head& h) { h.Seq++; },
      [](Head& h) { h.EntryHash[0] ^= 1; },
      [](Head& h) { h.Prev[5] ^= 1; },
      [](Head& h) { h.LogSeq++; },
      [](Head& h) { h.LogHash[31] ^= 1; },
      [](Head& h) { h.Epoch++; },
      [](Head& h) { h.DeviceID += "x"; },
      [](Head& h) { h.Time--; },
      [](Head& h) { h.Sig[0] ^= 1; },
  };
  // The heads are not signed again, so for every change but the last Sig stays equal and the new
  // hash must come from the message. The last change touches Sig alone.
  for (size_t i = 0; i < changes.size(); ++i) {
    Head h = second_;
    changes[i](h);
    EXPECT_NE(h.Hash(), base) << "change " << i;
  }
  Head h = second_;
  h.Version = 9;
  EXPECT_EQ(h.Message(), second_.Message());
  EXPECT_EQ(h.Hash(), base);
}

// For a root key the device identifier is the account identifier itself, so SignHead stores the
// account in DeviceID without being told which kind of key it has.
TEST(Head, RootKeySignsAsTheAccount) {
  auto root = crypto::Ed25519FromSeed(Bytes(32, 0x55));
  std::string account = keys::AccountID(keys::PublicHalf(root));
  Head h;
  h.Version = 2;
  h.AccountID = account;
  h.Collection = "meta";
  h.Seq = 1;
  SignHead(root, h);
  EXPECT_EQ(h.DeviceID, account);
  EXPECT_EQ(DeviceID(root), account);
}

TEST(Device, AllowsSearchesSortedList) {
  Device d;
  d.Collections = {"a", "bookmarks", "meta", "vault"};
  for (auto name : {"a", "bookmarks", "meta", "vault"}) EXPECT_TRUE(d.Allows(name)) << name;
  // The misses probe the edges of the search: a name before the first entry, prefixes of an entry,
  // one past the last entry, and a different letter case.
  for (auto name : {"", "b", "book", "vaults", "Meta"}) EXPECT_FALSE(d.Allows(name)) << name;
  EXPECT_FALSE(Device{}.Allows("a"));
}

TEST(Snapshot, GoldenJson) {
  auto fx = ReadDataJSON("auth/snapshot.json");
  auto st = json::Decode<SnapshotStatement>(Str(fx, "json"));
  ASSERT_TRUE(st) << st.error().Message();
  EXPECT_EQ(HexEncode(st->Message()), Str(fx, "message"));
  EXPECT_EQ(json::Encode(*st), Str(fx, "json"));
  SnapshotStatement empty;
  auto text = json::Encode(empty);
  ASSERT_TRUE(text);
  // Unlike in a head, zero values are written here, and an empty signature becomes null rather
  // than an empty string.
  EXPECT_NE(text->find("\"Seq\":0,"), std::string::npos);  // nothing is left out
  EXPECT_NE(text->find("\"Sig\":null"), std::string::npos);
}

TEST(Snapshot, GoldenAndVerify) {
  auto fx = ReadDataJSON("auth/snapshot.json");
  auto key = crypto::Ed25519FromSeed(Unhex(Str(fx, "seed")));
  SnapshotStatement st;
  st.AccountID = kAccount;
  st.Collection = "vault";
  st.BlobHash = Fill(7, 0);
  st.LogSeq = 4;
  st.LogHash = Fill(1, 100);
  st.Epoch = 2;
  st.Time = 1700000123;
  // The signer's identifier is passed in here, whereas SignHead derives it from the key.
  SignSnapshot(key, DeviceID(key), st);
  EXPECT_EQ(HexEncode(st.Message()), Str(fx, "message"));
  EXPECT_EQ(HexEncode(st.Sig), Str(fx, "sig"));

  Device dev;
  dev.AccountID = kAccount;
  dev.ID = DeviceID(key);
  auto pub = keys::PublicHalf(key);
  dev.SignPub.assign(pub.begin(), pub.end());
  dev.Collections = {"bookmarks"};  // not consulted for statements
  EXPECT_FALSE(VerifySnapshot(dev, st));

  Device other = dev;
  other.AccountID = "x";
  EXPECT_THAT(VerifySnapshot(other, st), IsError(ErrAccountMismatch));
  other = dev;
  other.ID = "x";
  EXPECT_THAT(VerifySnapshot(other, st), IsError(ErrAccountMismatch));
  SnapshotStatement bad = st;
  // Seq was left at its default of 0 when signing, so 1 no longer matches the signed message.
  bad.Seq = 1;
  EXPECT_THAT(VerifySnapshot(dev, bad), IsError(ErrBadSignature));
  bad = st;
  bad.Sig.clear();
  EXPECT_THAT(VerifySnapshot(dev, bad), IsError(ErrBadSignature));

  // A statement signed under another identifier than the device's.
  SnapshotStatement as_root = st;
  // The key is still the device's own; the refusal comes from the identifier in the statement,
  // which differs from dev.ID.
  SignSnapshot(key, "root", as_root);
  EXPECT_EQ(as_root.DeviceID, "root");
  EXPECT_THAT(VerifySnapshot(dev, as_root), IsError(ErrAccountMismatch));
}

}  // namespace
}  // namespace vn::auth
