// The verifier of a collection fetch against a membership log built through the real entry
// makers: log points, floors, epochs, membership, signatures and the lock-out rules.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "base/crypto/crypto.h"
#include "client/logview.h"
#include "envelope/envelope.h"
#include "member/log_fixture.h"
#include "support/error_matchers.h"

namespace vn::client {
namespace {

using vn::testing::IsError;
using vn::testing::IsOk;

// Log of this fixture, by sequence:
//   1 create (epoch 1)   2 add A   3 add B   4 add C   5 A rotates (epoch 2)
//   6 A removes C        7 B removes itself
class VerifierTest : public ::testing::Test {
 protected:
  // Builds the seven entries in the order listed above. Order matters: C has to join before the
  // rotation and be removed after it, so that a head of C at point 5 is a member's head under the
  // current epoch.
  void SetUp() override {
    fx.Create({"bookmarks", "meta"});
    a = fx.Add(fx.root, {"bookmarks", "meta"});
    b = fx.Add(fx.root, {"bookmarks", "meta"});
    c = fx.Add(fx.root, {"bookmarks"});
    fx.Rotate(fx.Dev(a));
    fx.Remove(fx.Dev(a), c);
    fx.Remove(fx.Dev(b), b);
    auto v = NewLogView(fx.entries);
    ASSERT_TRUE(v.has_value()) << v.error().Message();
    view = std::move(*v);
  }

  // Returns a verifier with fresh state, since checks change its floor and pendingSeq. It points
  // into the fixture's view rather than copying it. The default self matches no device of the log,
  // so C's removal counts as made by another device; vouch names the signer a resealing is done
  // for.
  Verifier Make(std::string self = "someone", std::string vouch = "") {
    Verifier v;
    v.collection = "bookmarks";
    v.view = &view;
    v.epochStart = Rotated(view);
    v.account = fx.state.AccountID;
    v.removals = RemovalsOf(fx.entries);
    v.vouch = std::move(vouch);
    v.self = std::move(self);
    return v;
  }

  // Signs a head that agrees with the log at log_seq, which must be 1 to 7 because it indexes the
  // view unchecked: 5 reads view[4] and so gets epoch 2. Membership is not checked, which lets a
  // test sign as C at point 6, after its removal. A test that changes a field afterwards must sign
  // again unless it wants a stale signature.
  auth::Head HeadBy(const std::string& device, uint64_t log_seq, std::string collection = "bookmarks") {
    auth::Head h;
    h.Version = auth::kHeadVersion;
    h.AccountID = fx.state.AccountID;
    h.Collection = std::move(collection);
    h.Seq = 1;
    h.LogSeq = log_seq;
    h.LogHash = view[log_seq - 1].Head;
    h.Epoch = view[log_seq - 1].Epoch;
    h.Time = 1'760'000'100;
    auth::SignHead(fx.KeyOf(device), h);
    return h;
  }

  // The verifier is given no epoch key in these tests, so what counts here is the epoch the blob
  // states, not its contents.
  static Bytes BlobAt(uint32_t epoch) {
    envelope::EpochKey key{};
    auto blob = envelope::Seal({"acct", "bookmarks", envelope::kKindCommit, 1, epoch}, key, AsBytes("{}"));
    EXPECT_TRUE(blob.has_value());
    return *blob;
  }

  // The hash comes from the blob but the epoch from the log point, so the two can be made to
  // disagree: point 5 with a blob of epoch 1 gives a statement that claims epoch 2. Seq is fixed
  // at 0, so callers pass 0 for a match.
  auth::SnapshotStatement StatementBy(const std::string& signer, uint64_t log_seq, const Bytes& blob,
                                      std::string collection = "bookmarks") {
    auth::SnapshotStatement st;
    st.AccountID = fx.state.AccountID;
    st.Collection = std::move(collection);
    st.Seq = 0;
    st.BlobHash = crypto::Sha256(blob);
    st.LogSeq = log_seq;
    st.LogHash = view[log_seq - 1].Head;
    st.Epoch = view[log_seq - 1].Epoch;
    st.Time = 1'760'000'100;
    auth::SignSnapshot(fx.KeyOf(signer), signer, st);
    return st;
  }

  member::testing::LogFixture fx{"verifier fixture"};
  std::string a, b, c;
  // Index i holds the state after the entry with sequence i + 1.
  LogView view;
};

// Indexes 3 and 4 stand on either side of the rotation at sequence 5, and index 5 is the point
// where C is gone.
TEST_F(VerifierTest, ViewRecordsEveryPoint) {
  ASSERT_EQ(view.size(), 7u);
  EXPECT_EQ(view[3].Epoch, 1u);
  EXPECT_EQ(view[4].Epoch, 2u);
  EXPECT_TRUE(view[3].Members.contains(c));
  EXPECT_FALSE(view[5].Members.contains(c));
  // This is a sequence, not an index: the rotation sits at view[4].
  EXPECT_EQ(Rotated(view), 5u);
  EXPECT_EQ(view[6].Head, fx.state.Head);

  auto removals = RemovalsOf(fx.entries);
  EXPECT_EQ(removals.at(c).Seq, 6u);
  EXPECT_EQ(removals.at(c).By, a);
  EXPECT_EQ(removals.at(b).By, b);

  // A log whose second entry is broken stops at it.
  std::vector<member::Entry> bad = fx.entries;
  // One flipped bit breaks the signature of sequence 2. The error counts from zero, hence "entry
  // 1".
  bad[1].Sig[0] ^= 1;
  auto broken = NewLogView(bad);
  ASSERT_FALSE(broken.has_value());
  EXPECT_THAT(broken.error(), IsError(member::ErrBadSignature));
  EXPECT_EQ(broken.error().Message().rfind("entry 1: ", 0), 0u);
}

TEST_F(VerifierTest, UnknownLogPointsNameTheSequence) {
  // With seven entries, 0 lies before the first and 8 past the last; 3 exists but its hash will
  // not match.
  for (uint64_t seq : {uint64_t{0}, uint64_t{8}, uint64_t{3}}) {
    auth::Head h = HeadBy(a, 2);
    h.LogSeq = seq;
    if (seq == 3) h.LogHash = view[1].Head;  // right sequence, another entry's hash
    // Signing again after the change leaves the log point as the one thing wrong with the head.
    auth::SignHead(fx.KeyOf(a), h);
    Verifier v = Make();
    Error err = v.Head(&h, nullptr, nullptr);
    EXPECT_THAT(err, IsError(ErrServerData)) << seq;
    EXPECT_EQ(err.Message(), Sprintf("client: server data failed verification: unknown log point %d", seq));
  }
}

TEST_F(VerifierTest, HeadChecks) {
  struct Case {
    const char* name;
    std::function<auth::Head()> head;
    bool with_blob;
    uint32_t blob_epoch;
    uint64_t floor;
    std::string self, vouch;
    const Sentinel* want;  // null: accepted
    std::string text;      // expected message, when it matters
  };
  // Refusals that give a reason append it to this text after a colon.
  const std::string server = ErrServerData.text();
  // Point 4 is in epoch 1, before the rotation at 5, so its head is refused when it comes with
  // data and accepted without. The last cases use heads at point 5 from devices removed later: C's
  // result turns on whether self or vouch is its remover A, or vouch is the root, while B removed
  // itself and is accepted.
  std::vector<Case> cases = {
      {"good head by a member", [&] { return HeadBy(a, 5); }, true, 2, 0, "x", "", nullptr, ""},
      {"another account",
       [&] {
         auto h = HeadBy(a, 5);
         // The head is not signed again, yet the plain text is expected rather than "bad
         // signature": the account is checked before the signature.
         h.AccountID = "other";
         return h;
       },
       false, 0, 0, "x", "", &ErrServerData, server},
      {"another collection", [&] { return HeadBy(a, 5, "meta"); }, false, 0, 0, "x", "", &ErrServerData, server},
      {"old protocol",
       [&] {
         auto h = HeadBy(a, 5);
         // Also left with its old signature, so the version has to be checked before it.
         h.Version = 1;
         return h;
       },
       false, 0, 0, "x", "", &ErrServerData, server + ": head isn't protocol v2"},
      {"below the floor", [&] { return HeadBy(a, 5); }, false, 0, 6, "x", "", &ErrServerData,
       server + ": head from an earlier log point or epoch"},
      {"epoch of another point",
       [&] {
         auto h = HeadBy(a, 5);
         // Point 5 has epoch 2. The head is signed again so that the epoch is what fails.
         h.Epoch = 1;
         auth::SignHead(fx.KeyOf(a), h);
         return h;
       },
       false, 0, 0, "x", "", &ErrServerData, server + ": head from an earlier log point or epoch"},
      {"commit from before the epoch", [&] { return HeadBy(a, 4); }, true, 1, 0, "x", "", &ErrRotating, ""},
      {"the same head without data", [&] { return HeadBy(a, 4); }, false, 0, 0, "x", "", nullptr, ""},
      {"blob of another epoch", [&] { return HeadBy(a, 5); }, true, 1, 0, "x", "", &ErrServerData,
       server + ": blob epoch doesn't match its head"},
      {"signer no longer a member", [&] { return HeadBy(c, 6); }, false, 0, 0, "x", "", &ErrServerData,
       server + ": head from a device that wasn't a member"},
      {"bad signature",
       [&] {
         auto h = HeadBy(a, 5);
         h.Sig[3] ^= 1;
         return h;
       },
       false, 0, 0, "x", "", &ErrServerData, server + ": auth: bad signature"},
      {"removed by another device", [&] { return HeadBy(c, 5); }, true, 2, 0, "x", "", &ErrWaitingLockOut, ""},
      {"removed by this device", [&] { return HeadBy(c, 5); }, true, 2, 0, a, "", &ErrFinishingLockOut, ""},
      {"resealing for the remover", [&] { return HeadBy(c, 5); }, true, 2, 0, "x", a, nullptr, ""},
      {"resealing with the words", [&] { return HeadBy(c, 5); }, true, 2, 0, "x", "root", nullptr, ""},
      {"left on its own", [&] { return HeadBy(b, 5); }, true, 2, 0, "x", "", nullptr, ""},
  };
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.name);
    Verifier v = Make(tc.self, tc.vouch);
    v.floor = tc.floor;
    auth::Head h = tc.head();
    // Sealed for every case, but passed on just when with_blob is set; otherwise the verifier gets
    // null, meaning a head without data.
    Bytes blob = BlobAt(tc.blob_epoch);
    Error err = v.Head(&h, nullptr, tc.with_blob ? &blob : nullptr);
    if (tc.want == nullptr) {
      EXPECT_THAT(err, IsOk()) << err.Message();
      // Accepting raises the floor to the head's log point and does not lower it: a head at 5 over
      // floor 0 leaves 5.
      EXPECT_EQ(v.floor, std::max(tc.floor, h.LogSeq));
      continue;
    }
    EXPECT_THAT(err, IsError(*tc.want)) << err.Message();
    if (!tc.text.empty()) {
      EXPECT_EQ(err.Message(), tc.text);
    }
    EXPECT_EQ(v.floor, tc.floor) << "a refused head must not raise the floor";
  }

  // The lock-out errors also answer to ErrRotating; ErrRotating itself is plain.
  EXPECT_THAT(ErrWaitingLockOut, IsError(ErrRotating));
  EXPECT_THAT(ErrFinishingLockOut, IsError(ErrRotating));
  // The relation runs one way, so code that catches ErrRotating also catches both lock-out errors,
  // but not the reverse.
  EXPECT_FALSE(Is(ErrRotating, ErrWaitingLockOut));

  // A short blob or one without the envelope magic is an epoch mismatch.
  Verifier v = Make();
  auth::Head h = HeadBy(a, 5);
  Bytes short_blob(10, 0);
  EXPECT_EQ(v.Head(&h, nullptr, &short_blob).Message(), server + ": blob epoch doesn't match its head");

  // A member that may not write the collection.
  Verifier meta = Make();
  // C was added for "bookmarks" alone. It is a member at point 5, but for "meta" it gets the same
  // answer as a stranger.
  meta.collection = "meta";
  auth::Head hc = HeadBy(c, 5, "meta");
  EXPECT_EQ(meta.Head(&hc, nullptr, nullptr).Message(), server + ": head from a device that wasn't a member");
}

// Each block makes its own verifier, because the floor and the pending removal carry over from one
// call to the next within a block.
TEST_F(VerifierTest, StatementChecks) {
  Bytes blob2 = BlobAt(2), blob1 = BlobAt(1);
  const std::string server = ErrServerData.text();

  {  // The root vouches for any collection with the root key of its point.
    Verifier v = Make();
    v.collection = "meta";
    auto st = StatementBy("root", 7, blob2, "meta");
    EXPECT_FALSE(v.Statement(&st, 0, blob2, nullptr));
    EXPECT_EQ(v.floor, 7u);
  }
  {
    Verifier v = Make();
    EXPECT_EQ(v.Statement(nullptr, 0, blob2, nullptr).Message(), server + ": unsigned snapshot");
    auto st = StatementBy(a, 5, blob2);
    // The statement says sequence 0 and the caller 1; the next call keeps the sequence but passes
    // a blob with another hash.
    EXPECT_EQ(v.Statement(&st, 1, blob2, nullptr).Message(), server + ": snapshot statement doesn't match");
    EXPECT_EQ(v.Statement(&st, 0, blob1, nullptr).Message(), server + ": snapshot statement doesn't match");
    // The hash fits blob1 this time, so the check gets as far as the epochs: 2 in the statement, 1
    // in the blob.
    auto wrong_epoch = StatementBy(a, 5, blob1);
    EXPECT_EQ(v.Statement(&wrong_epoch, 0, blob1, nullptr).Message(),
              server + ": snapshot epoch doesn't match its statement");
    auto by_removed = StatementBy(c, 6, blob2);
    EXPECT_EQ(v.Statement(&by_removed, 0, blob2, nullptr).Message(),
              server + ": snapshot from a device that wasn't a member");
  }
  {  // A head without data from the removed device waits for a snapshot made at or after the
     // removal; an older snapshot returns the remembered lock-out error.
    Verifier v = Make();
    auth::Head hc = HeadBy(c, 5);
    // The head is accepted, but C's removal at 6 is remembered in pendingSeq, and the floor rises
    // to 5.
    ASSERT_FALSE(v.Head(&hc, nullptr, nullptr));
    EXPECT_EQ(v.pendingSeq, 6u);
    // Point 5 is not below the floor of 5, so the refusal comes from the pending removal at 6.
    auto early = StatementBy(a, 5, blob2);
    EXPECT_THAT(v.Statement(&early, 0, blob2, nullptr), IsError(ErrWaitingLockOut));
    // Point 6 equals the removal, which is enough: the pending mark is cleared and the floor moves
    // from 5 to 6.
    auto covering = StatementBy(a, 6, blob2);
    EXPECT_FALSE(v.Statement(&covering, 0, blob2, nullptr));
    EXPECT_EQ(v.pendingSeq, 0u);
    EXPECT_EQ(v.floor, 6u);
  }
  {  // From before the latest rotation: wait while the floor is below the epoch start and the
     // signer is still a member, else a failed verification.
    Verifier v = Make();
    // Point 4 is before the epoch start of 5 while the floor is still at its start value, and A is
    // still a member, so a newer snapshot may yet come.
    auto old = StatementBy(a, 4, blob1);
    EXPECT_THAT(v.Statement(&old, 0, blob1, nullptr), IsError(ErrRotating));
    auto gone = StatementBy(c, 4, blob1);
    EXPECT_EQ(v.Statement(&gone, 0, blob1, nullptr).Message(),
              server + ": snapshot from before the latest key rotation");
    // With the floor at 5, the statement that just meant waiting is now below it, and the floor
    // check answers first.
    v.floor = 5;
    EXPECT_EQ(v.Statement(&old, 0, blob1, nullptr).Message(), server + ": snapshot from an earlier log point or epoch");
  }
}

}  // namespace
}  // namespace vn::client
