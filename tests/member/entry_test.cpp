// Membership entries against known answers built independently from the entry's layout
// (tests/data/member/make_entry_fixture.mjs): operations 1 to 4, with and without the nested
// device record, at times 0 and below 0, with no wraps and with several.
#include <gtest/gtest.h>

#include <string>

#include "base/bytes.h"
#include "base/crypto/crypto.h"
#include "base/json/json.h"
#include "keys/keys.h"
#include "member/log.h"
#include "support/fixture.h"

namespace vn::member {
namespace {

using vn::testing::ReadDataJSON;
using vn::testing::Str;
using vn::testing::Unhex;

TEST(Entry, KnownMessagesSignaturesAndHashes) {
  auto fx = ReadDataJSON("member/entry_known_answer.json");
  const auto& cases = fx["entries"];
  ASSERT_EQ(cases.Size(), 5u);
  Hash32 prev{};
  for (const auto& c : cases.GetArray()) {
    SCOPED_TRACE(Str(c, "name"));
    auto entry = json::Decode<Entry>(Str(c, "json"));
    ASSERT_TRUE(entry) << entry.error().Message();
    EXPECT_EQ(entry->AccountID, Str(fx, "account"));
    EXPECT_EQ(entry->Prev, prev) << "each entry names the hash of the one before";
    EXPECT_EQ(HexEncode(entry->Message()), Str(c, "message"));
    EXPECT_EQ(HexEncode(entry->Hash()), Str(c, "hash"));

    // Signing the message again with the same key gives the same signature (Ed25519 is
    // deterministic), and the record writes back to the same JSON.
    Entry resigned = *entry;
    resigned.Sig.clear();
    resigned.Sign(crypto::Ed25519FromSeed(Unhex(Str(c, "seed"))));
    EXPECT_EQ(HexEncode(resigned.Sig), Str(c, "sig"));
    EXPECT_EQ(json::Encode(*entry).value_or(""), Str(c, "json"));
    prev = entry->Hash();
  }

  // The fixture's identifiers are those of its keys.
  auto first = json::Decode<Entry>(Str(cases[0], "json"));
  ASSERT_TRUE(first);
  EXPECT_EQ(keys::AccountID(first->RootPub), Str(fx, "account"));
  auto added = json::Decode<Entry>(Str(cases[1], "json"));
  ASSERT_TRUE(added && added->Device);
  EXPECT_EQ(added->Device->ID(), Str(fx, "device_id"));
}

}  // namespace
}  // namespace vn::member
