/*
 * Checks the functions that build entries and the sealing of epoch keys underneath them. The first
 * tests look at what NewAccount, AddDevice and Rotate put into an entry: which collections, which
 * wraps and in what order. The others open wraps through State::Unwrap or OpenKey and show that a
 * wrap opens only with the right key and in the place it was sealed for, ending with a comparison
 * against fixed known bytes.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "base/random.h"
#include "member/log.h"
#include "member/log_fixture.h"
#include "support/error_matchers.h"
#include "support/fixture.h"

namespace vn::member {
namespace {

using vn::testing::IsError;

using testing::LogFixture;

TEST(NewAccount, SortsCollectionsAndWrapsForTheWords) {
  LogFixture f;
  // Out of order and with b twice: NewAccount has to sort the list and drop the duplicate, leaving
  // two collections and so two wraps.
  f.Create({"b", "a", "b"});
  const Entry& e = f.entries[0];
  EXPECT_EQ(e.Collections, (std::vector<std::string>{"a", "b"}));
  ASSERT_EQ(e.Wraps.size(), 2u);
  for (const auto& w : e.Wraps) EXPECT_EQ(w.Recipient, "recovery");
  EXPECT_EQ(e.Wraps[0].Collection, "a");
  EXPECT_EQ(e.Wraps[1].Collection, "b");
  auto rk = RecoveryKey(f.secret.MasterKey());
  ASSERT_TRUE(rk.has_value());
  auto keys = f.state.Unwrap("recovery", *rk);
  ASSERT_TRUE(keys.has_value());
  EXPECT_EQ(*keys, f.keys);
  EXPECT_EQ(keys->size(), 2u);
}

TEST(NewAccount, SameSecretSameAccountFreshKeys) {
  LogFixture f1("same secret"), f2("same secret");
  f1.Create({"a"});
  // The secret is the same but the time and the randomness differ. The account identifier
  // therefore follows from the secret, while the collection keys are drawn fresh.
  auto second = NewAccount(std::vector<std::string>{"a"}, 5, f1.secret);  // system randomness
  ASSERT_TRUE(second.has_value());
  EXPECT_EQ(second->first.AccountID, f1.state.AccountID);
  EXPECT_NE(second->second, f1.keys);
}

TEST(AddDevice, WrapsOnlyTheDevicesCollections) {
  LogFixture f;
  f.Create({"a", "b", "c"});
  DeviceKeys dk = f.NewKeys();
  // The collections are given in reverse and without b. The wraps come out sorted, a before c,
  // with none for b.
  Device d = dk.Public(f.state.AccountID, {"c", "a"});
  auto e = f.state.AddDevice(f.root, d, f.keys, f.now, f.random());
  ASSERT_TRUE(e.has_value());
  ASSERT_EQ(e->Wraps.size(), 2u);
  for (const auto& w : e->Wraps) EXPECT_EQ(w.Recipient, d.ID());
  EXPECT_EQ(e->Wraps[0].Collection, "a");
  EXPECT_EQ(e->Wraps[1].Collection, "c");

  // A key is needed for each collection of the device. With c gone, AddDevice itself returns the
  // error, before anything is applied.
  EpochKeys missing = f.keys;
  missing.erase("c");
  auto bad = f.state.AddDevice(f.root, d, missing, f.now, f.random());
  ASSERT_FALSE(bad.has_value());
  EXPECT_THAT(bad.error(), IsError(ErrInvalidEntry));
}

TEST(Rotate, FiveWrapsInRecipientOrder) {
  LogFixture f;
  f.Create({"a", "b"});
  std::string m1 = f.Add(f.root, {"a"});
  std::string m2 = f.Add(f.root, {"a", "b"});
  auto r = f.state.Rotate(f.root, {}, f.now, f.random());
  ASSERT_TRUE(r.has_value());
  const auto& wraps = r->first.Wraps;
  // Two for the recovery words, one for m1 and two for m2.
  ASSERT_EQ(wraps.size(), 5u);
  // Expected: recipients ascending by name; within one, collections ascending.
  std::vector<std::pair<std::string, std::string>> want = {
      {"recovery", "a"}, {"recovery", "b"}, {m1, "a"}, {m2, "a"}, {m2, "b"}};
  // Device identifiers come from generated keys, so their place relative to "recovery" is not
  // known in advance. The stable sort compares recipients only and so keeps a before b within
  // each.
  std::stable_sort(want.begin(), want.end(), [](const auto& x, const auto& y) { return x.first < y.first; });
  for (size_t i = 0; i < wraps.size(); i++) {
    EXPECT_EQ(wraps[i].Recipient, want[i].first) << i;
    EXPECT_EQ(wraps[i].Collection, want[i].second) << i;
  }
  EXPECT_EQ(r->first.Epoch, 2u);
  // Apply returns an error object that is false on success, so this expects the entry to be
  // accepted.
  EXPECT_FALSE(f.state.Apply(r->first));
}

TEST(Unwrap, FailsForStrangersAndWrongKeys) {
  LogFixture f;
  f.Create({"a"});
  std::string a = f.Add(f.root, {"a"});
  std::string b = f.Add(f.root, {"a"});
  // An unknown recipient with a good key and a known recipient with another member's key give the
  // same error.
  EXPECT_THAT(f.state.Unwrap("nobody", *f.devices.at(a).KEM).error(), IsError(ErrCannotUnwrap));
  EXPECT_THAT(f.state.Unwrap(a, *f.devices.at(b).KEM).error(), IsError(ErrCannotUnwrap));
  EXPECT_EQ(*f.state.Unwrap(a, *f.devices.at(a).KEM), f.keys);
}

// A wrap opens only for the account, epoch, collection and recipient it was sealed for.
TEST(Wrap, BoundToItsPlace) {
  DeterministicRandom r("wrap binding");
  // No account is created; the fixture only supplies device keys.
  LogFixture f;
  DeviceKeys dk = f.NewKeys();
  const auto& pub = dk.KEM->public_key().bytes();
  std::array<uint8_t, 32> key;
  r.Fill(key);
  const std::string acct = "abcdefghijklmnopqrstuvwxyz234567";
  auto ct = SealKey(acct, 3, "bookmarks", "dev1", pub, key, r);
  ASSERT_TRUE(ct.has_value());
  EXPECT_EQ(ct->size(), WrapLength());
  EXPECT_EQ(*OpenKey(acct, 3, "bookmarks", "dev1", *dk.KEM, *ct), key);
  struct Case {
    const char* name;
    std::string account;
    uint32_t epoch;
    std::string collection, recipient;
  } cases[] = {
      {"account", "bbcdefghijklmnopqrstuvwxyz234567", 3, "bookmarks", "dev1"},
      {"epoch", acct, 4, "bookmarks", "dev1"},
      {"collection", acct, 3, "vault", "dev1"},
      {"recipient", acct, 3, "bookmarks", "dev2"},
  };
  for (const auto& c : cases) {
    auto out = OpenKey(c.account, c.epoch, c.collection, c.recipient, *dk.KEM, *ct);
    ASSERT_FALSE(out.has_value()) << c.name;
    EXPECT_THAT(out.error(), IsError(ErrCannotUnwrap)) << c.name;
  }
  DeviceKeys other = f.NewKeys();
  EXPECT_THAT(OpenKey(acct, 3, "bookmarks", "dev1", *other.KEM, *ct).error(), IsError(ErrCannotUnwrap));
  Bytes flipped = *ct;
  // Index 1150 is within the 1168 bytes of a wrap, so this alters one bit and leaves the length
  // unchanged.
  flipped[1150] ^= 1;
  EXPECT_THAT(OpenKey(acct, 3, "bookmarks", "dev1", *dk.KEM, flipped).error(), IsError(ErrCannotUnwrap));
  Bytes cut(ct->begin(), ct->end() - 1);
  EXPECT_THAT(OpenKey(acct, 3, "bookmarks", "dev1", *dk.KEM, cut).error(), IsError(ErrCannotUnwrap));
}

// A wrap moved into an entry of another epoch no longer opens after replay.
TEST(Wrap, MovedIntoAnotherEpochDoesNotOpen) {
  LogFixture f;
  f.Create({"a"});
  std::string a = f.Add(f.root, {"a"});
  // Taken before the rotation, which brings in epoch 2. The map is keyed by recipient, then
  // collection.
  Bytes epoch1 = f.state.Wraps().at({a, "a"});
  f.Rotate(f.root);
  // Same recipient and collection, sealed for epoch 1, now read as epoch 2.
  State s = f.state;
  // s.Epoch is now 2. Recipient, collection and private key are still right, so the epoch is the
  // only mismatch.
  auto out = OpenKey(s.AccountID, s.Epoch, "a", a, *f.devices.at(a).KEM, epoch1);
  EXPECT_THAT(out.error(), IsError(ErrCannotUnwrap));
}

// Bytes made by an independent implementation (make_wrap_fixture.py) with fixed randomness.
TEST(Wrap, KnownAnswer) {
  auto d = vn::testing::ReadDataJSON("member/wrap_known_answer.json");
  std::string account = d["account"].GetString();
  uint32_t epoch = d["epoch"].GetUint();
  std::string collection = d["collection"].GetString();
  std::string recipient = d["recipient"].GetString();
  auto seed = vn::testing::Unhex(d["recipient_seed"].GetString());
  auto key = vn::testing::UnhexArray<32>(d["epoch_key"].GetString());
  auto want = vn::testing::Unhex(d["ct"].GetString());

  // The info bytes and the public key are compared before the sealed result, so a mismatch can be
  // traced to the step that caused it.
  EXPECT_EQ(WrapInfo(account, epoch, collection, recipient), vn::testing::Unhex(d["info"].GetString()));
  auto sk = xwing::PrivateKey::FromSeed(seed);
  ASSERT_TRUE(sk.has_value());
  EXPECT_EQ(Bytes(sk->public_key().bytes().begin(), sk->public_key().bytes().end()),
            vn::testing::Unhex(d["recipient_public"].GetString()));
  // Replays the recorded randomness, which makes SealKey's output repeatable and comparable byte
  // for byte.
  FixedRandom eseed(vn::testing::Unhex(d["eseed"].GetString()));
  auto ct = SealKey(account, epoch, collection, recipient, sk->public_key().bytes(), key, eseed);
  ASSERT_TRUE(ct.has_value()) << ct.error().Message();
  EXPECT_EQ(*ct, want);
  // Nothing may be left over: SealKey must draw exactly as many random bytes as the recorded run
  // did.
  EXPECT_EQ(eseed.Remaining(), 0u);
  EXPECT_EQ(*OpenKey(account, epoch, collection, recipient, *sk, want), key);
}

}  // namespace
}  // namespace vn::member
