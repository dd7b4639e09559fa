// Accounts and devices end to end over HTTPS against the test account server.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "base/json/json.h"
#include "client/client.h"
#include "client/harness.h"
#include "keys/words.h"
#include "support/error_matchers.h"

namespace vn::client {
namespace {

using vn::testing::IsError;

using testing::Bg;
using testing::Harness;

// Puts one space between words and none at either end, because the separator is skipped while out
// is still empty: {"a", "b"} gives "a b", and an empty list gives "". The result is the single
// string that ParseMnemonic takes.
std::string Join(const std::vector<std::string>& words) {
  std::string out;
  for (const auto& w : words) out += (out.empty() ? "" : " ") + w;
  return out;
}

// Reduces a log to its operation codes in log order, so a test can compare the whole history of an
// account with one short list.
std::vector<uint8_t> Ops(const std::vector<member::Entry>& log) {
  std::vector<uint8_t> out;
  for (const auto& e : log) out.push_back(e.Op);
  return out;
}

TEST(Accounts, CreateJoinRotateAndListDevices) {
  Harness h(/*https=*/true);
  keys::RecoverySecret secret = keys::NewRecoverySecret();
  // The duplicate "meta" and the unsorted order are deliberate: the device must come back with a
  // sorted list without duplicates.
  auto d1 =
      h.base.CreateAccount(Bg(), std::vector<std::string>{"meta", "bookmarks", "meta"}, testing::kTestPoW, secret);
  ASSERT_TRUE(d1.has_value()) << d1.error().Message();
  EXPECT_EQ(d1->Collections, (std::vector<std::string>{"bookmarks", "meta"}));

  // The secret travels as 24 words.
  std::vector<std::string> words = secret.ToMnemonic();
  ASSERT_EQ(words.size(), 24u);
  auto parsed = keys::ParseMnemonic(Join(words));
  ASSERT_TRUE(parsed.has_value());
  EXPECT_EQ(*parsed, secret);

  // Join is given no account id, just the parsed secret, so the matching account id checked below
  // shows that the secret alone leads to the account.
  auto d2 = h.base.Join(Bg(), std::vector<std::string>{"bookmarks", "meta"}, *parsed);
  ASSERT_TRUE(d2.has_value()) << d2.error().Message();
  EXPECT_EQ(d2->Account, d1->Account);
  // Creating the account writes two entries, 1 and then 2 for the first device. The join appends
  // one more 2.
  EXPECT_EQ(Ops(h.server->Log(d1->Account)), (std::vector<uint8_t>{1, 2, 2}));

  // A third device asks for "vault", which the account lacks: a rotation comes first.
  auto d3 = h.base.JoinAs(Bg(), d1->Account, std::vector<std::string>{"vault", "bookmarks"}, *parsed);
  ASSERT_TRUE(d3.has_value()) << d3.error().Message();
  EXPECT_EQ(d3->Collections, (std::vector<std::string>{"bookmarks", "vault"}));
  std::vector<member::Entry> log = h.server->Log(d1->Account);
  // The join that needs a new collection adds two entries to the earlier 1, 2, 2: the rotation
  // (4), then the device itself (2). The rotation therefore sits at index 3, and it is signed by
  // "root" rather than by a device.
  EXPECT_EQ(Ops(log), (std::vector<uint8_t>{1, 2, 2, 4, 2}));
  EXPECT_EQ(log[3].Signer, "root");

  // Each device reads the log once, so the server has seen all three.
  std::vector<Device> devices = {*d1, *d2, *d3};
  for (const auto& d : devices) ASSERT_TRUE(d.ClientFor(h.base).Devices(Bg()).has_value());
  auto listed = d2->ClientFor(h.base).DevicesSeen(Bg());
  ASSERT_TRUE(listed.has_value()) << listed.error().Message();
  ASSERT_EQ(listed->Devices.size(), 3u);
  // Integer division drops the minutes and seconds, so 7300 / 3600 * 3600 gives 7200, the start of
  // the current hour in Unix time.
  int64_t hour = h.base.TimeNow().Unix() / 3600 * 3600;
  for (const auto& d : devices) {
    ASSERT_TRUE(listed->Devices.contains(d.ID()));
    EXPECT_EQ(listed->Devices.at(d.ID()), d.Collections);
    ASSERT_TRUE(listed->Seen.contains(d.ID()));
    // The clock may pass a full hour between the device's request and the reading of the time
    // above, so a stamp one hour away is accepted. The next check still demands that it lies
    // exactly on an hour.
    EXPECT_LE(std::abs(listed->Seen.at(d.ID()).Unix() - hour), 3600);
    EXPECT_EQ(listed->Seen.at(d.ID()).Unix() % 3600, 0);
  }

  // Every device unwraps the same epoch-2 keys for the collections it holds.
  auto read = d1->ClientFor(h.base).Log(Bg());
  ASSERT_TRUE(read.has_value());
  // This is a reference into read, so read has to stay alive for as long as st is used.
  const member::State& st = read->State;
  EXPECT_EQ(st.Epoch, 2u);
  EXPECT_EQ(st.Collections, (std::vector<std::string>{"bookmarks", "meta", "vault"}));
  auto recovery = member::RecoveryKey(secret.MasterKey());
  // The recovery recipient holds a key for each of the three collections, including "vault", which
  // was added later. That makes this map the reference against which the devices' own keys are
  // compared.
  auto all = st.Unwrap(member::kRecoveryRecipient, *recovery);
  ASSERT_TRUE(all.has_value());
  EXPECT_EQ(all->size(), 3u);
  for (const auto& d : devices) {
    auto mine = st.Unwrap(d.ID(), *d.Keys.KEM);
    ASSERT_TRUE(mine.has_value()) << mine.error().Message();
    // The size is checked first because the loop below would pass without comparing anything if
    // the map were empty, and would not notice a missing collection.
    EXPECT_EQ(mine->size(), d.Collections.size());
    for (const auto& [c, k] : *mine) EXPECT_EQ(k, all->at(c)) << c;
  }

  // The device identity survives its JSON form.
  auto text = json::Encode(*d3);
  ASSERT_TRUE(text.has_value());
  // Pins the field names and their order at the start of the stored form. A change here would
  // alter the text that devices are saved as.
  EXPECT_TRUE(text->starts_with("{\"Account\":\"" + d3->Account + "\",\"Keys\":{\"sign\":\""));
  auto back = json::Decode<Device>(*text);
  ASSERT_TRUE(back.has_value()) << back.error().Message();
  EXPECT_EQ(back->ID(), d3->ID());
  EXPECT_EQ(back->Collections, d3->Collections);
  // Compares the bytes of the public keys, which shows that the decoded key pair is the same one
  // and not merely a valid one.
  EXPECT_EQ(back->Keys.KEM->public_key().bytes(), d3->Keys.KEM->public_key().bytes());
  // A log request that succeeds shows that the signing key also came through the round trip in a
  // usable state.
  EXPECT_TRUE(back->ClientFor(h.base).Log(Bg()).has_value());
}

TEST(Accounts, JoinAsWithAnotherAccountsWordsSendsNothing) {
  Harness h;
  keys::RecoverySecret mine = keys::NewRecoverySecret();
  keys::RecoverySecret theirs = keys::NewRecoverySecret();
  auto d1 = h.base.CreateAccount(Bg(), std::vector<std::string>{"bookmarks"}, testing::kTestPoW, mine);
  ASSERT_TRUE(d1.has_value());
  // The count is taken after the account is created, so the equality at the end covers just the
  // JoinAs call. The mismatch between words and account must be found locally, before a request
  // goes out.
  size_t before = h.server->Requests().size();
  auto r = h.base.JoinAs(Bg(), d1->Account, std::vector<std::string>{"bookmarks"}, theirs);
  ASSERT_FALSE(r.has_value());
  EXPECT_THAT(r.error(), IsError(ErrWrongAccount));
  EXPECT_EQ(h.server->Requests().size(), before);
}

TEST(Accounts, JoinAfterARemovalRotatesFirst) {
  Harness h;
  keys::RecoverySecret secret = keys::NewRecoverySecret();
  auto d1 = h.base.CreateAccount(Bg(), std::vector<std::string>{"bookmarks"}, testing::kTestPoW, secret);
  auto d2 = h.base.Join(Bg(), std::vector<std::string>{"bookmarks"}, secret);
  ASSERT_TRUE(d1.has_value() && d2.has_value());
  Client c1 = d1->ClientFor(h.base);
  auto log = c1.Log(Bg());
  ASSERT_TRUE(log.has_value());
  // An Error converts to true when it holds a failure, so ASSERT_FALSE here means that the removal
  // was appended. The entry is built from the state just read and signed by the first device.
  ASSERT_FALSE(c1.Append(Bg(), log->State.RemoveDevice(c1.Signer, d2->ID(), c1.TimeNow().Unix())));
  // The removed device is refused by the server from now on.
  EXPECT_EQ(APICode(d2->ClientFor(h.base).Log(Bg()).error()), kCodeDeviceRemoved);

  auto d3 = h.base.Join(Bg(), std::vector<std::string>{"bookmarks"}, secret);
  ASSERT_TRUE(d3.has_value()) << d3.error().Message();
  // The first three entries are the creation and the second device's join, and 3 is the removal.
  // The new join then writes a rotation (4) before adding its device (2), so the third device
  // starts on keys made after the removal.
  EXPECT_EQ(Ops(h.server->Log(d1->Account)), (std::vector<uint8_t>{1, 2, 2, 3, 4, 2}));
  auto devices = c1.Devices(Bg());
  ASSERT_TRUE(devices.has_value());
  // Three devices were added and one removed, which leaves the first and the third.
  EXPECT_EQ(devices->size(), 2u);
  EXPECT_FALSE(devices->contains(d2->ID()));
}

TEST(Accounts, TheTwentyFirstDeviceIsRefused) {
  Harness h;
  keys::RecoverySecret secret = keys::NewRecoverySecret();
  std::vector<std::string> cols = {"bookmarks"};
  ASSERT_TRUE(h.base.CreateAccount(Bg(), cols, testing::kTestPoW, secret).has_value());
  // Counting starts at 2 because creating the account already added device 1. The 19 joins bring
  // the account to 20 devices, and the join after the loop is the 21st.
  for (int i = 2; i <= 20; i++) ASSERT_TRUE(h.base.Join(Bg(), cols, secret).has_value()) << i;
  auto r = h.base.Join(Bg(), cols, secret);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(APICode(r.error()), kCodeTooManyDevices);
}

TEST(Accounts, ForeignOrTamperedLogsAreRefused) {
  Harness h;
  auto mine =
      h.base.CreateAccount(Bg(), std::vector<std::string>{"bookmarks"}, testing::kTestPoW, keys::NewRecoverySecret());
  auto other =
      h.base.CreateAccount(Bg(), std::vector<std::string>{"bookmarks"}, testing::kTestPoW, keys::NewRecoverySecret());
  ASSERT_TRUE(mine.has_value() && other.has_value());
  Client c = mine->ClientFor(h.base);

  // The other account's log is a genuine one from the same server, so the client has to notice
  // that it belongs to a different account than the one it asked for.
  h.server->ServeLogOfNext(other->Account);
  auto foreign = c.DevicesSeen(Bg());
  ASSERT_FALSE(foreign.has_value());
  EXPECT_EQ(foreign.error().Message(), "client: server returned another account's log");

  h.server->FlipLogSignatureNext(1);
  auto flipped = c.Log(Bg());
  ASSERT_FALSE(flipped.has_value());
  EXPECT_THAT(flipped.error(), IsError(member::ErrBadSignature)) << flipped.error().Message();
  EXPECT_TRUE(flipped.error().Message().starts_with("entry 1: "));

  // The two faults above applied to one reply each. A normal read must work again afterwards, so a
  // refused log leaves the client usable.
  EXPECT_TRUE(c.Log(Bg()).has_value());
}

TEST(Accounts, UnparsableSeenStampsAreSkipped) {
  Harness h;
  auto d =
      h.base.CreateAccount(Bg(), std::vector<std::string>{"bookmarks"}, testing::kTestPoW, keys::NewRecoverySecret());
  ASSERT_TRUE(d.has_value());
  Client c = d->ClientFor(h.base);
  // This signed request gives the server a stamp for the device itself, which the last check
  // relies on.
  ASSERT_TRUE(c.Log(Bg()).has_value());
  // "yesterday" is not in the hour form, so this one entry has to be dropped while the call
  // succeeds and the valid stamp beside it is kept.
  h.server->SetSeen(d->Account, "someone", "yesterday");
  auto seen = c.DevicesSeen(Bg());
  ASSERT_TRUE(seen.has_value());
  EXPECT_FALSE(seen->Seen.contains("someone"));
  EXPECT_TRUE(seen->Seen.contains(d->ID()));
}

TEST(Accounts, SortedCopy) {
  EXPECT_EQ(member::SortedUnique(std::vector<std::string>{"meta", "bookmarks", "meta"}),
            (std::vector<std::string>{"bookmarks", "meta"}));
  // Empty input gives an empty list. The vector type is spelled out because bare braces would
  // leave the argument's type less clear.
  EXPECT_TRUE(member::SortedUnique(std::vector<std::string>{}).empty());
}

}  // namespace
}  // namespace vn::client
