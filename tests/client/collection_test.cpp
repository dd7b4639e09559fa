// The parts of a collection object that need no server: the persisted state's JSON, the key
// choice for sealing and the opening of blobs.
#include <gtest/gtest.h>

#include <string>

#include "base/json/json.h"
#include "client/collection.h"
#include "envelope/envelope.h"
#include "support/error_matchers.h"

namespace vn::client {
namespace {

using vn::testing::IsError;

member::State StateAt(uint32_t epoch) {
  member::State st;
  st.Epoch = epoch;
  return st;
}

TEST(CollectionState, JsonFormAndRoundTrip) {
  TreeCollection col(Client{}, "bookmarks");
  auto empty = json::Encode(col.State());
  ASSERT_TRUE(empty.has_value());
  std::string zeros = "[0";
  for (int i = 1; i < 32; i++) zeros += ",0";
  zeros += "]";
  // Floor and LogSeq are left out at 0; an unset head and an empty key map are null.
  EXPECT_EQ(*empty, R"({"Base":)" + tree::New().MarshalJSON() + R"(,"Seq":0,"Trusted":null,"Keys":null,"LogHash":)" +
                        zeros + "}");

  tree::Tree t = tree::New();
  ASSERT_FALSE(t.Add("toolbar", 0, tree::Node{"B1", tree::Kind::Bookmark, "Example", "https://example.com/", {}}));
  StateOf<TreeKind> st;
  st.Base = t;
  st.Seq = 7;
  st.Trusted = auth::Head{};
  st.Trusted->Seq = 7;
  st.Keys[2] = EpochKey{1, 2, 3};
  st.Keys[10] = EpochKey{9};
  st.Floor = 4;
  st.LogSeq = 5;
  st.LogHash[0] = 0xAB;
  col.Restore(st);
  auto text = json::Encode(col.State());
  ASSERT_TRUE(text.has_value());
  EXPECT_NE(text->find(R"("Keys":{"10":[9,0,)"), std::string::npos) << *text;
  EXPECT_NE(text->find(R"("Floor":4,"LogSeq":5,"LogHash":[171,)"), std::string::npos) << *text;

  // Taking the state moves the base out and gives the same record; an empty collection's is
  // the one above.
  TreeCollection taken(Client{}, "bookmarks");
  taken.Restore(st);
  EXPECT_EQ(json::Encode(taken.TakeState()).value_or(""), *text);
  EXPECT_FALSE(taken.base.has_value());
  EXPECT_EQ(json::Encode(TreeCollection(Client{}, "bookmarks").TakeState()).value_or(""), *empty);

  auto back = json::Decode<StateOf<TreeKind>>(*text);
  ASSERT_TRUE(back.has_value()) << back.error().Message();
  EXPECT_EQ(back->Base, t);
  EXPECT_EQ(back->Seq, 7u);
  ASSERT_TRUE(back->Trusted.has_value());
  EXPECT_EQ(back->Trusted->Seq, 7u);
  EXPECT_EQ(back->Keys, st.Keys);
  EXPECT_EQ(back->LogHash, st.LogHash);

  // The vault state carries the vault document, with its "imported" folder when empty.
  VaultCollection vc(Client{}, "vault");
  auto vtext = json::Encode(vc.State());
  ASSERT_TRUE(vtext.has_value());
  EXPECT_EQ(vtext->rfind(R"({"Base":)" + vault::New().MarshalJSON(), 0), 0u) << *vtext;
}

TEST(CollectionKeys, SealingNeedsTheCurrentEpochsKey) {
  TreeCollection col(Client{}, "bookmarks");
  EXPECT_THAT(col.sealEpoch(StateAt(2)).error(), IsError(ErrNoEpochKey));
  col.AddKey(1, EpochKey{1});
  EXPECT_THAT(col.sealEpoch(StateAt(2)).error(), IsError(ErrNoEpochKey));
  col.AddKey(2, EpochKey{2});
  auto got = col.sealEpoch(StateAt(2));
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(got->first, 2u);
  EXPECT_EQ(got->second, EpochKey{2});
  // A key newer than the log's epoch: the server shows an older log.
  col.AddKey(3, EpochKey{3});
  EXPECT_THAT(col.sealEpoch(StateAt(2)).error(), IsError(ErrOlderData));
}

TEST(CollectionKeys, OpeningBlobs) {
  Client c;
  c.Account = "acct";
  TreeCollection col(c, "bookmarks");
  col.AddKey(2, EpochKey{2});
  auto blob = envelope::Seal({"acct", "bookmarks", envelope::kKindCommit, 5, 2}, EpochKey{2}, AsBytes("{}"));
  ASSERT_TRUE(blob.has_value());

  auto plain = col.OpenBlob(envelope::kKindCommit, 5, *blob);
  ASSERT_TRUE(plain.has_value()) << plain.error().Message();
  EXPECT_EQ(AsChars(*plain), "{}");

  // Another place (sequence, kind) fails verification; a short blob is malformed.
  EXPECT_THAT(col.OpenBlob(envelope::kKindCommit, 6, *blob).error(), IsError(ErrServerData));
  EXPECT_THAT(col.OpenBlob(envelope::kKindSnapshot, 5, *blob).error(), IsError(ErrServerData));
  EXPECT_THAT(col.OpenBlob(envelope::kKindCommit, 5, Bytes(40, 0)).error(), IsError(envelope::ErrMalformed));

  auto other = envelope::Seal({"acct", "bookmarks", envelope::kKindCommit, 5, 3}, EpochKey{3}, AsBytes("{}"));
  ASSERT_TRUE(other.has_value());
  Error err = col.OpenBlob(envelope::kKindCommit, 5, *other).error();
  EXPECT_THAT(err, IsError(ErrNoEpochKey));
  EXPECT_EQ(err.Message(), "client: no key for this epoch 3");
}

}  // namespace
}  // namespace vn::client
