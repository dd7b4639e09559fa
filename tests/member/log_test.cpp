/*
 * Checks which membership logs Replay and State::Apply accept, and with which error and at which
 * position they refuse the others. Base grows a valid three-entry log through LogFixture; Mutate
 * and With return copies with one entry altered or appended, signed again by default so that a
 * stale signature does not mask the rule under test. ReplayCases pairs such logs with the expected
 * refusal, and each case gets a fresh Base. Further tests walk live accounts through removals,
 * rotations and a root change, then cover ValidSignKey, ExactWraps and the hash and JSON form of
 * an entry.
 */
#include "member/log.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "base/crypto/crypto.h"
#include "base/json/json.h"
#include "member/log_fixture.h"
#include "support/error_matchers.h"
#include "support/fixture.h"

namespace vn::member {
namespace {

using vn::testing::IsError;

using testing::LogFixture;

// The 32 characters of the base32 alphabet, each once. It serves as an identifier that matches
// neither the fixture's account nor a device, so the cases use it both as a foreign account and as
// an unknown device.
const std::string kOther = "abcdefghijklmnopqrstuvwxyz234567";

// An operation-5 entry replacing the root with a key made from `seed`, signed by `by`.
Entry NewRootEntry(LogFixture& f, const Signer& by, const keys::PrivateKey& new_root) {
  // The entry is returned without being applied, so f.state stays as it was, though f.now and
  // f.random() have moved on. Callers either push it or append it to a copied log.
  Entry e;
  e.AccountID = f.state.AccountID;
  // On Base, where three entries are applied, this gives Seq 4 on top of the current head, so the
  // chain checks pass and a refusal comes from the rule the case is about.
  e.Seq = f.state.Seq + 1;
  e.Prev = f.state.Head;
  e.Time = f.now++;
  e.Signer = by.ID;
  e.Op = kOpNewRoot;
  auto pub = keys::PublicHalf(new_root);
  e.RootPub.assign(pub.begin(), pub.end());
  // Only the public KEM half goes into the entry. The private half is dropped on return, so the
  // recovery wraps made here cannot be opened by the tests.
  DeviceKeys kem = f.NewKeys();
  const auto& kp = kem.KEM->public_key().bytes();
  e.RecoveryKEM.assign(kp.begin(), kp.end());
  // A root change stays in the current epoch. On Base that is 1, and the table has a case showing
  // that 2 is refused.
  e.Epoch = f.state.Epoch;
  std::map<std::string, Bytes> recipients{{std::string(kRecoveryRecipient), e.RecoveryKEM}};
  // The existing f.keys are wrapped again for the recovery recipient alone. No new epoch keys are
  // made, so f.keys stays current after the entry is applied.
  auto wraps = WrapAll(e.AccountID, e.Epoch, f.keys, recipients, nullptr, f.random());
  EXPECT_TRUE(wraps.has_value());
  e.Wraps = *wraps;
  // Signing comes last because a field changed afterwards makes the entry fail with
  // ErrBadSignature, as one of the table's cases shows.
  e.Sign(by.Key);
  return e;
}

// The standard log: an account with collections a and b; device A (a, b) added by the root;
// device B (a) added by A.
struct Base {
  // Cases may push further entries through f before they build their log, so a Base must not be
  // shared between cases.
  LogFixture f;
  std::string a, b;
  Base() {
    // After these three calls f.entries has indices 0 to 2 with Seq 1 to 3. An appended entry
    // therefore lands at position 3, or at 4 when the case first pushes a removal.
    f.Create({"a", "b"});
    a = f.Add(f.root, {"a", "b"});
    b = f.Add(f.Dev(a), {"a"});
  }
  // The log with entry i replaced by mutate's result, cut after it, entry i signed again.
  std::vector<Entry> Mutate(size_t i, const std::function<void(Entry&)>& mutate, bool resign = true) {
    // The end iterator is exclusive: i = 2 copies entries 0, 1 and 2, and i = 0 only the creation.
    // Entries after i are cut because they would no longer chain onto the changed one.
    std::vector<Entry> log(f.entries.begin(), f.entries.begin() + static_cast<long>(i) + 1);
    mutate(log[i]);
    // The key is looked up from e.Signer after mutate has run, so the signer must be "root" or a
    // device in f.devices; devices.at throws for others. Pass false to keep the old signature.
    if (resign) f.Resign(log[i]);
    return log;
  }
  // The log followed by one more entry.
  std::vector<Entry> With(Entry e, const std::function<void(Entry&)>& mutate = nullptr, bool resign = true) {
    // The copy is taken when With runs, after its arguments are evaluated, so entries a case has
    // just pushed with f.Remove or f.Rotate are included.
    std::vector<Entry> log = f.entries;
    // Without mutate the entry keeps the signature it came with. That matters for entries signed
    // by hand with a key f.devices does not hold.
    if (mutate) {
      mutate(e);
      if (resign) f.Resign(e);
    }
    log.push_back(std::move(e));
    return log;
  }
  // Makes a valid entry on top of the current state without applying it. The new device's keys are
  // dropped and never reach f.devices, so this device cannot sign later entries.
  Entry NextAdd(const Signer& by, std::vector<std::string> cols) {
    DeviceKeys dk = f.NewKeys();
    auto e = f.state.AddDevice(by, dk.Public(f.state.AccountID, cols), f.keys, f.now++, f.random());
    EXPECT_TRUE(e.has_value());
    return *e;
  }
  Entry NextRotate(const Signer& by, std::vector<std::string> add = {}) {
    // The result also carries the new epoch's keys in r->second, which are dropped here. f.keys
    // keeps the old epoch, so use f.Rotate when the rotation is meant to take effect.
    auto r = f.state.Rotate(by, add, f.now++, f.random());
    EXPECT_TRUE(r.has_value());
    return r->first;
  }
};

std::vector<std::string> Names(int n) {
  std::vector<std::string> out;
  // Counting from 100 keeps the names at three digits, so text order equals number order:
  // Names(17) runs from c100 to c116 already sorted, and it is one name over the limit of the
  // 17-collection cases.
  for (int i = 0; i < n; i++) out.push_back("c" + std::to_string(100 + i));
  return out;
}

// One refused log: make builds it from a fresh Base, want is the sentinel the error must match,
// and pos is where Replay must stop.
struct ReplayCase {
  const char* name;
  std::function<std::vector<Entry>(Base&)> make;
  const Sentinel* want;
  // Zero-based index into the log, not the sequence number: the entry with Seq 4 is at position 3.
  size_t pos;
};

// These are references, so &kNotExtend in the table is the address of ErrNotExtend itself and not
// of a copy.
const Sentinel& kNotExtend = ErrNotExtend;
const Sentinel& kBadSig = ErrBadSignature;
const Sentinel& kNotAllowed = ErrNotAllowed;
const Sentinel& kInvalid = ErrInvalidEntry;

// The outer lambdas capture nothing and receive their Base as t, so the table can be built before
// a Base exists. Inner lambdas may capture t by reference because they run before make returns.
std::vector<ReplayCase> ReplayCases() {
  return {
      // The chain.
      {"first entry is not a creation", [](Base& t) { return t.Mutate(0, [](Entry& e) { e.Op = kOpAddDevice; }); },
       &kNotExtend, 0},
      {"first entry with sequence 2", [](Base& t) { return t.Mutate(0, [](Entry& e) { e.Seq = 2; }); }, &kNotExtend, 0},
      {"first entry with a previous hash", [](Base& t) { return t.Mutate(0, [](Entry& e) { e.Prev[31] = 1; }); },
       &kNotExtend, 0},
      {"second creation later in the log",
       [](Base& t) {
         // The creation entry is given a correct Seq and Prev, so it fits the chain and is refused
         // for its operation alone.
         Entry e = t.f.entries[0];
         e.Seq = t.f.state.Seq + 1;
         e.Prev = t.f.state.Head;
         // The empty mutate is there for its side effect: it makes With sign the entry again,
         // which the new Seq and Prev require.
         return t.With(e, [](Entry&) {});
       },
       &kNotExtend, 3},
      {"previous hash one bit off", [](Base& t) { return t.Mutate(2, [](Entry& e) { e.Prev[0] ^= 1; }); }, &kNotExtend,
       2},
      {"sequence skips one", [](Base& t) { return t.Mutate(2, [](Entry& e) { e.Seq = 4; }); }, &kNotExtend, 2},
      {"sequence repeats", [](Base& t) { return t.Mutate(2, [](Entry& e) { e.Seq = 2; }); }, &kNotExtend, 2},
      {"entry of another account", [](Base& t) { return t.Mutate(2, [](Entry& e) { e.AccountID = kOther; }); },
       &kNotExtend, 2},
      // Signatures and signers.
      {"signature with one bit changed",
       [](Base& t) {
         // Signing again would replace the flipped bit with a good signature, hence false.
         return t.Mutate(
             2, [](Entry& e) { e.Sig[5] ^= 0x10; }, false);
       },
       &kBadSig, 2},
      {"genesis signature with one bit changed",
       [](Base& t) {
         return t.Mutate(
             0, [](Entry& e) { e.Sig[63] ^= 0x01; }, false);
       },
       &kBadSig, 0},
      {"field changed after signing",
       [](Base& t) {
         // The signature still belongs to the old Time, so this shows that Time is covered by it.
         return t.Mutate(
             1, [](Entry& e) { e.Time++; }, false);
       },
       &kBadSig, 1},
      {"creation not signed by the root",
       [](Base& t) {
         // The signature is stale here too, yet ErrNotAllowed is expected and not ErrBadSignature:
         // the check on who may sign a creation comes first.
         return t.Mutate(
             0, [&](Entry& e) { e.Signer = t.a; }, false);
       },
       &kNotAllowed, 0},
      {"creation for an account that is not its root's",
       [](Base& t) { return t.Mutate(0, [](Entry& e) { e.AccountID = kOther; }); }, &kNotAllowed, 0},
      {"signed by a device that is no member",
       [](Base& t) {
         // The maker runs with member A, then the entry is handed to a stranger and signed
         // properly with the stranger's key, so membership is the only thing wrong. It goes to
         // With without mutate because KeyOf cannot find this signer.
         Entry e = t.NextRotate(t.f.Dev(t.a));
         DeviceKeys stranger = t.f.NewKeys();
         e.Signer = stranger.Signer().ID;
         e.Sign(stranger.Sign);
         return t.With(e);
       },
       &kNotAllowed, 3},
      {"signed by a removed device",
       [](Base& t) {
         // The removal takes position 3, so the entry under test is at 4. B's keys remain in
         // f.devices, which is why B can still produce a signature.
         t.f.Remove(t.f.Dev(t.a), t.b);
         return t.With(t.NextRotate(t.f.Dev(t.b)));
       },
       &kNotAllowed, 4},
      {"new root signed by a device",
       [](Base& t) { return t.With(NewRootEntry(t.f, t.f.Dev(t.a), crypto::Ed25519Generate())); }, &kNotAllowed, 3},
      {"new root with a short key",
       [](Base& t) {
         // The signer is still the old root, so signing again after the change uses f.root's key.
         return t.With(NewRootEntry(t.f, t.f.root, crypto::Ed25519Generate()), [](Entry& e) { e.RootPub.pop_back(); });
       },
       &kInvalid, 3},
      {"device signs while the recovery words hold the lock",
       [](Base& t) {
         // A removal signed by the root sets RootLock. Device A is still a member that covers
         // every collection, so the lock is what stops it.
         t.f.Remove(t.f.root, t.b);
         return t.With(t.NextRotate(t.f.Dev(t.a)));
       },
       &ErrRootLocked, 4},
      // Creation.
      {"creation without collections", [](Base& t) { return t.Mutate(0, [](Entry& e) { e.Collections.clear(); }); },
       &kInvalid, 0},
      {"creation with 17 collections", [](Base& t) { return t.Mutate(0, [](Entry& e) { e.Collections = Names(17); }); },
       &kInvalid, 0},
      {"creation with unsorted collections",
       [](Base& t) { return t.Mutate(0, [](Entry& e) {
                       // Both names belong to the account and the wraps still match them; only the
                       // order is wrong.
                       e.Collections = {"b", "a"};
                     }); }, &kInvalid, 0},
      {"creation with a repeated collection",
       [](Base& t) { return t.Mutate(0, [](Entry& e) {
                       e.Collections = {"a", "a"};
                     }); }, &kInvalid, 0},
      {"creation with a bad collection name",
       [](Base& t) { return t.Mutate(0, [](Entry& e) {
                       // An uppercase A sorts before b, so the list is in order and the name
                       // itself is at fault.
                       e.Collections = {"A", "b"};
                     }); }, &kInvalid, 0},
      {"creation with a short recovery key",
       [](Base& t) { return t.Mutate(0, [](Entry& e) { e.RecoveryKEM.pop_back(); }); }, &kInvalid, 0},
      {"creation at epoch 2", [](Base& t) { return t.Mutate(0, [](Entry& e) { e.Epoch = 2; }); }, &kInvalid, 0},
      {"creation carrying a device",
       [](Base& t) { return t.Mutate(0, [&](Entry& e) { e.Device = t.f.entries[1].Device; }); }, &kInvalid, 0},
      {"creation naming a device id", [](Base& t) { return t.Mutate(0, [&](Entry& e) { e.DeviceID = t.a; }); },
       &kInvalid, 0},
      {"creation missing a wrap", [](Base& t) { return t.Mutate(0, [](Entry& e) { e.Wraps.pop_back(); }); }, &kInvalid,
       0},
      // Adding a device.
      {"add with collections of its own",
       [](Base& t) { return t.With(t.NextAdd(t.f.root, {"a"}), [](Entry& e) { e.Collections = {"a"}; }); }, &kInvalid,
       3},
      {"add with a root key",
       [](Base& t) {
         return t.With(t.NextAdd(t.f.root, {"a"}), [&](Entry& e) { e.RootPub = t.f.entries[0].RootPub; });
       },
       &kInvalid, 3},
      {"add of a small-order signing key",
       [](Base& t) {
         return t.With(t.NextAdd(t.f.root, {"a"}), [](Entry& e) {
           // The byte 1 followed by 31 zeros encodes the identity point of Ed25519, whose order is
           // 1.
           e.Device->SignPub = Bytes(32, 0);
           e.Device->SignPub[0] = 1;
         });
       },
       &kInvalid, 3},
      {"add of a short KEM key",
       [](Base& t) { return t.With(t.NextAdd(t.f.root, {"a"}), [](Entry& e) { e.Device->KEMPub.pop_back(); }); },
       &kInvalid, 3},
      {"add with a collection the account lacks",
       [](Base& t) { return t.With(t.NextAdd(t.f.root, {"a"}), [](Entry& e) {
                       // The account of Base has only a and b, so c is unknown to it.
                       e.Device->Collections = {"a", "c"};
                     }); },
       &kInvalid, 3},
      {"add with 17 collections",
       [](Base& t) { return t.With(t.NextAdd(t.f.root, {"a"}), [](Entry& e) { e.Device->Collections = Names(17); }); },
       &kInvalid, 3},
      {"add with unsorted collections",
       [](Base& t) {
         // The device is made for both collections, so its wraps fit the reversed list and only
         // the order differs.
         return t.With(t.NextAdd(t.f.root, {"a", "b"}), [](Entry& e) { e.Device->Collections = {"b", "a"}; });
       },
       &kInvalid, 3},
      {"add at another epoch",
       [](Base& t) { return t.With(t.NextAdd(t.f.root, {"a"}), [](Entry& e) { e.Epoch = 2; }); }, &kInvalid, 3},
      {"add with a proof for another account",
       [](Base& t) {
         return t.With(t.NextAdd(t.f.root, {"a"}), [&](Entry& e) {
           DeviceKeys dk = t.f.NewKeys();
           // The device keys are genuine, but their public record is made for kOther instead of
           // this account.
           Device other = dk.Public(kOther, {"a"});
           e.Device = other;
           // Fresh wraps are sealed to the swapped-in device for the real account at epoch 1, then
           // reduced to collection a. Without this the entry would already fail for wraps that
           // name the wrong recipient.
           auto wraps = WrapAll(t.f.state.AccountID, 1, t.f.keys, {{other.ID(), other.KEMPub}}, nullptr, t.f.random());
           e.Wraps.clear();
           for (auto& w : *wraps)
             if (w.Collection == "a") e.Wraps.push_back(w);
         });
       },
       &kInvalid, 3},
      {"add beyond the signer's collections",
       [](Base& t) {
         // B holds only a, so it may not grant b. The maker still returns an entry; the refusal
         // comes when the log is replayed.
         return t.With(t.NextAdd(t.f.Dev(t.b), {"a", "b"}));
       },
       &kNotAllowed, 3},
      {"add of a current member",
       [](Base& t) {
         // Entry 1 added device A, which is still a member, so the same device is offered twice.
         auto e = t.f.state.AddDevice(t.f.root, *t.f.entries[1].Device, t.f.keys, t.f.now++, t.f.random());
         return t.With(*e);
       },
       &kInvalid, 3},
      {"add of a removed device after a rotation",
       [](Base& t) {
         // The removal and the rotation take positions 3 and 4. Without the rotation the add would
         // be refused as ErrRotationPending, and the rule that a removed device cannot return
         // would go untested.
         t.f.Remove(t.f.Dev(t.a), t.b);
         t.f.Rotate(t.f.Dev(t.a));
         auto e = t.f.state.AddDevice(t.f.root, *t.f.entries[2].Device, t.f.keys, t.f.now++, t.f.random());
         return t.With(*e);
       },
       &kInvalid, 5},
      {"add after a removal, before the rotation",
       [](Base& t) {
         t.f.Remove(t.f.Dev(t.a), t.b);
         return t.With(t.NextAdd(t.f.Dev(t.a), {"a"}));
       },
       &ErrRotationPending, 4},
      {"add with one wrap too many",
       [](Base& t) {
         // The device has only a. The extra wrap has the right length and recipient but names b,
         // so the pair is one the entry must not carry.
         return t.With(t.NextAdd(t.f.root, {"a"}), [](Entry& e) {
           Wrap w = e.Wraps[0];
           w.Collection = "b";
           e.Wraps.push_back(w);
         });
       },
       &kInvalid, 3},
      {"add with a wrap missing",
       [](Base& t) {
         return t.With(t.NextAdd(t.f.root, {"a", "b"}), [](Entry& e) { e.Wraps.pop_back(); });
       },
       &kInvalid, 3},
      {"add with a wrap twice",
       [](Base& t) {
         // The count stays at two, so a check on the number of wraps alone would accept this.
         return t.With(t.NextAdd(t.f.root, {"a", "b"}), [](Entry& e) { e.Wraps[1] = e.Wraps[0]; });
       },
       &kInvalid, 3},
      {"add with a wrap one byte short",
       [](Base& t) { return t.With(t.NextAdd(t.f.root, {"a"}), [](Entry& e) { e.Wraps[0].Ct.pop_back(); }); },
       &kInvalid, 3},
      // Removing a device.
      {"removal of a device that is no member",
       [](Base& t) { return t.With(t.f.state.RemoveDevice(t.f.root, kOther, t.f.now++)); }, &kInvalid, 3},
      {"removal with an epoch",
       [](Base& t) { return t.With(t.f.state.RemoveDevice(t.f.root, t.b, t.f.now++), [](Entry& e) { e.Epoch = 1; }); },
       &kInvalid, 3},
      {"removal with wraps",
       [](Base& t) {
         // The borrowed wraps are well formed and even belong to B, the device being removed, but
         // a removal may not carry wraps at all.
         return t.With(t.f.state.RemoveDevice(t.f.root, t.b, t.f.now++),
                       [&](Entry& e) { e.Wraps = t.f.entries[2].Wraps; });
       },
       &kInvalid, 3},
      {"removal by a device that does not cover the target",
       [](Base& t) { return t.With(t.f.state.RemoveDevice(t.f.Dev(t.b), t.a, t.f.now++)); }, &kNotAllowed, 3},
      // Rotation.
      {"rotation skipping an epoch",
       [](Base& t) { return t.With(t.NextRotate(t.f.root), [](Entry& e) { e.Epoch = 3; }); }, &kInvalid, 3},
      {"rotation without collections",
       [](Base& t) { return t.With(t.NextRotate(t.f.root), [](Entry& e) { e.Collections.clear(); }); }, &kInvalid, 3},
      {"rotation dropping a collection",
       [](Base& t) {
         return t.With(t.NextRotate(t.f.root), [](Entry& e) {
           // The wraps for b are erased as well, so wraps and collection list agree and the
           // dropped collection is the only fault.
           e.Collections = {"a"};
           std::erase_if(e.Wraps, [](const Wrap& w) { return w.Collection == "b"; });
         });
       },
       &kInvalid, 3},
      {"rotation adding a collection the signer lacks",
       [](Base& t) { return t.With(t.NextRotate(t.f.Dev(t.a), {"c"})); }, &kNotAllowed, 3},
      {"rotation leaving out a member's wrap",
       [](Base& t) {
         // Only B's wrap goes; those for the recovery words and for A stay in place.
         return t.With(t.NextRotate(t.f.root),
                       [&](Entry& e) { std::erase_if(e.Wraps, [&](const Wrap& w) { return w.Recipient == t.b; }); });
       },
       &kInvalid, 3},
      // New root.
      {"new root that was the root before", [](Base& t) { return t.With(NewRootEntry(t.f, t.f.root, t.f.root.Key)); },
       &kInvalid, 3},
      {"new root at another epoch",
       [](Base& t) {
         return t.With(NewRootEntry(t.f, t.f.root, crypto::Ed25519Generate()), [](Entry& e) { e.Epoch = 2; });
       },
       &kInvalid, 3},
      // Unknown operation.
      {"operation code 9", [](Base& t) { return t.With(t.NextRotate(t.f.root), [](Entry& e) { e.Op = 9; }); },
       &kInvalid, 3},
  };
}

TEST(Replay, ErrorTable) {
  for (const auto& c : ReplayCases()) {
    SCOPED_TRACE(c.name);
    // Built anew in each round because make may apply entries to the fixture, which would shift
    // the positions of the next case.
    Base t;
    std::vector<Entry> log = c.make(t);
    auto s = Replay(log);
    ASSERT_FALSE(s.has_value());
    EXPECT_THAT(s.error(), IsError(*c.want)) << s.error().Message();
    // The colon ends the number, so position 3 cannot match a message about entry 30.
    EXPECT_TRUE(s.error().Message().starts_with("entry " + std::to_string(c.pos) + ": ")) << s.error().Message();
  }
}

TEST(Replay, EmptyLogAndMissingEntry) {
  // An empty log has no creation entry, so it counts as a broken chain and does not yield an empty
  // state.
  auto s = Replay({});
  ASSERT_FALSE(s.has_value());
  EXPECT_THAT(s.error(), IsError(ErrNotExtend));
  State st;
  EXPECT_THAT(st.Apply(nullptr), IsError(ErrInvalidEntry));
}

TEST(Replay, FailedApplyChangesNothing) {
  Base t;
  State before = t.f.state;
  // The entry fits the chain and is signed again after the wrap is taken off, so Apply gets past
  // those checks before it fails on the wraps. That makes a partial update more likely to show.
  Entry bad = t.NextAdd(t.f.root, {"a"});
  bad.Wraps.pop_back();
  t.f.Resign(bad);
  EXPECT_THAT(t.f.state.Apply(bad), IsError(ErrInvalidEntry));
  EXPECT_EQ(t.f.state.Seq, before.Seq);
  EXPECT_EQ(t.f.state.Head, before.Head);
  EXPECT_EQ(t.f.state.Members.size(), before.Members.size());
  EXPECT_EQ(t.f.state.Wraps(), before.Wraps());
}

TEST(Replay, ReplayAgreesWithApply) {
  Base t;
  auto s = Replay(t.f.entries);
  ASSERT_TRUE(s.has_value()) << s.error().Message();
  EXPECT_EQ(s->Head, t.f.state.Head);
  EXPECT_EQ(s->Seq, 3u);
  // Only the two devices count as members; the root is not one of them.
  EXPECT_EQ(s->Members.size(), 2u);
  EXPECT_EQ(s->Members.at(t.b).Collections, std::vector<std::string>{"a"});
}

// A device with collections a, b cannot remove one with a, c, but can remove itself.
TEST(Replay, RemovalNeedsTheTargetsCollections) {
  LogFixture f;
  f.Create({"a", "b", "c"});
  std::string ab = f.Add(f.root, {"a", "b"});
  std::string ac = f.Add(f.root, {"a", "c"});
  // A refused Apply leaves the state as it was, so the next removal is built on the same head and
  // still fits.
  EXPECT_THAT(f.state.Apply(f.state.RemoveDevice(f.Dev(ab), ac, f.now++)), IsError(ErrNotAllowed));
  f.Remove(f.Dev(ab), ab);
  EXPECT_FALSE(f.state.Members.contains(ab));
  EXPECT_TRUE(f.state.NeedsRotation);
  // The lock comes from removals signed by the root; a device leaving by itself only makes a
  // rotation due.
  EXPECT_FALSE(f.state.RootLock);
}

TEST(Replay, RotationMayAddWhatTheSignerCovers) {
  LogFixture f;
  f.Create({"a"});
  std::string a = f.Add(f.root, {"a"});
  // f.Rotate also replaces f.keys, which now holds a key for b. The later Add for a and b needs it
  // to make its wraps.
  f.Rotate(f.root, {"b"});  // the root covers every collection
  EXPECT_EQ(f.state.Collections, (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(f.state.Epoch, 2u);
  // A device must cover the whole new collection set.
  EXPECT_THAT(f.state.Apply(f.state.Rotate(f.Dev(a), {}, f.now++, f.random())->first), IsError(ErrNotAllowed));
  std::string ab = f.Add(f.root, {"a", "b"});
  f.Rotate(f.Dev(ab));
  EXPECT_EQ(f.state.Epoch, 3u);
  EXPECT_THAT(f.state.Apply(f.state.Rotate(f.Dev(ab), std::vector<std::string>{"c"}, f.now++, f.random())->first),
              IsError(ErrNotAllowed));
}

// Epochs, pending rotations and the lock of the recovery words, as one account lives through them.
TEST(Replay, LockAndRotationStates) {
  LogFixture f;
  f.Create({"a", "b"});
  EXPECT_EQ(f.state.Epoch, 1u);
  EXPECT_FALSE(f.state.NeedsRotation);
  EXPECT_FALSE(f.state.RootLock);
  auto rk = RecoveryKey(f.secret.MasterKey());
  ASSERT_TRUE(rk.has_value());
  EXPECT_EQ(*f.state.Unwrap(kRecoveryRecipient, *rk), f.keys);

  std::string a = f.Add(f.root, {"a", "b"});
  std::string b = f.Add(f.Dev(a), {"a"});
  // B was added with collection a only, so it opens one key although the account has two.
  EXPECT_EQ(f.state.Unwrap(b, *f.devices.at(b).KEM)->size(), 1u);

  // A device removes another: a rotation is due, no lock.
  f.Remove(f.Dev(a), b);
  // Removal alone changes no keys: the epoch stays at 1 until someone rotates, but the state no
  // longer opens anything for B.
  EXPECT_TRUE(f.state.NeedsRotation);
  EXPECT_FALSE(f.state.RootLock);
  EXPECT_EQ(f.state.Epoch, 1u);
  EXPECT_THAT(f.state.Unwrap(b, *f.devices.at(b).KEM).error(), IsError(ErrCannotUnwrap));
  {
    DeviceKeys dk = f.NewKeys();
    auto add = f.state.AddDevice(f.Dev(a), dk.Public(f.state.AccountID, {"a"}), f.keys, f.now++, f.random());
    EXPECT_THAT(f.state.Apply(*add), IsError(ErrRotationPending));
  }

  // The device rotates: the old keys are gone, new ones for the members and the words.
  EpochKeys old = f.keys;
  f.Rotate(f.Dev(a));
  EXPECT_FALSE(f.state.NeedsRotation);
  EXPECT_EQ(f.state.Epoch, 2u);
  EXPECT_EQ(*f.state.Unwrap(a, *f.devices.at(a).KEM), f.keys);
  EXPECT_EQ(*f.state.Unwrap(kRecoveryRecipient, *rk), f.keys);
  EXPECT_NE(f.keys, old);
  std::string c = f.Add(f.Dev(a), {"b"});

  // The recovery words remove a device: rotation due and every device locked out.
  f.Remove(f.root, c);
  EXPECT_TRUE(f.state.NeedsRotation);
  EXPECT_TRUE(f.state.RootLock);
  EXPECT_THAT(f.state.Apply(f.state.Rotate(f.Dev(a), {}, f.now++, f.random())->first), IsError(ErrRootLocked));
  EXPECT_THAT(f.state.Apply(f.state.RemoveDevice(f.Dev(a), a, f.now++)), IsError(ErrRootLocked));

  // Only the root's rotation lifts the lock.
  f.Rotate(f.root);
  EXPECT_FALSE(f.state.NeedsRotation);
  EXPECT_FALSE(f.state.RootLock);
  EXPECT_EQ(f.state.Epoch, 3u);
  std::string d = f.Add(f.Dev(a), {"a"});

  // A new root: locked and due again; the words' wraps follow the new recovery key.
  keys::PrivateKey new_root = crypto::Ed25519Generate();
  f.Push(NewRootEntry(f, f.root, new_root));
  EXPECT_TRUE(f.state.NeedsRotation);
  EXPECT_TRUE(f.state.RootLock);
  // One root change gives two roots, the one from the creation and the one just set.
  EXPECT_EQ(f.state.PastRoots().size(), 2u);
  EXPECT_THAT(f.state.Apply(f.state.RemoveDevice(f.Dev(a), d, f.now++)), IsError(ErrRootLocked));
  // The old root key no longer signs for the account.
  EXPECT_THAT(f.state.Apply(f.state.Rotate(f.root, {}, f.now++, f.random())->first), IsError(ErrBadSignature));
  // The fixture has to take over the new key before it rotates; otherwise f.Rotate would sign with
  // the old one and fail in Push.
  f.root = Signer{"root", new_root};
  f.Rotate(f.root);
  EXPECT_FALSE(f.state.RootLock);
  // Three rotations since epoch 1; neither removals nor the root change counted.
  EXPECT_EQ(f.state.Epoch, 4u);

  auto replayed = Replay(f.entries);
  ASSERT_TRUE(replayed.has_value()) << replayed.error().Message();
  EXPECT_EQ(replayed->Head, f.state.Head);
  // Removed devices stay listed through later rotations and the root change.
  EXPECT_EQ(replayed->Removed, (std::set<std::string>{b, c}));
}

TEST(ValidSignKey, RefusesEverySmallOrderPoint) {
  auto d = vn::testing::ReadDataJSON("member/small_order_points.json");
  int n = 0;
  for (const auto& v : d["small_order"].GetArray()) {
    auto key = vn::testing::Unhex(v.GetString());
    EXPECT_FALSE(ValidSignKey(key)) << v.GetString();
    n++;
  }
  // Guards against a data file that is empty or cut short, with which the loop would pass without
  // checking much.
  EXPECT_EQ(n, 14);
}

TEST(ValidSignKey, AcceptsRealKeys) {
  // A fixed seed gives the same 200 keys on each run, so a failure can be repeated.
  DeterministicRandom r("sign keys");
  for (int i = 0; i < 200; i++) {
    std::array<uint8_t, 32> seed;
    r.Fill(seed);
    auto key = crypto::Ed25519FromSeed(seed);
    EXPECT_TRUE(ValidSignKey(keys::PublicHalf(key)));
  }
  // One byte short and one byte long: a key must be exactly 32 bytes.
  EXPECT_FALSE(ValidSignKey(Bytes(31, 7)));
  EXPECT_FALSE(ValidSignKey(Bytes(33, 7)));
}

TEST(ExactWraps, Table) {
  const size_t n = WrapLength();
  EXPECT_EQ(n, 1168u);
  // The sealed bytes are filler, since ExactWraps is tested here on the recipient and collection
  // pairs and on the length only.
  auto w = [&](const char* r, const char* c, size_t len) { return Wrap{r, c, Bytes(len, 1)}; };
  // The cases below are judged against these three pairs. The duplicate cases keep the count at
  // three, so they fail only if pairs are matched one to one.
  std::vector<WrapPair> want = {{"recovery", "a"}, {"recovery", "b"}, {"dev", "a"}};
  struct Case {
    const char* name;
    std::vector<Wrap> wraps;
    bool ok;
  } cases[] = {
      {"exact", {w("recovery", "a", n), w("recovery", "b", n), w("dev", "a", n)}, true},
      {"any order", {w("dev", "a", n), w("recovery", "b", n), w("recovery", "a", n)}, true},
      {"one too many", {w("recovery", "a", n), w("recovery", "b", n), w("dev", "a", n), w("dev", "b", n)}, false},
      {"one missing", {w("recovery", "a", n), w("dev", "a", n)}, false},
      {"pair twice", {w("recovery", "a", n), w("recovery", "a", n), w("dev", "a", n)}, false},
      {"pair twice instead of a wanted one", {w("recovery", "a", n), w("dev", "a", n), w("dev", "a", n)}, false},
      {"unwanted in place of wanted", {w("recovery", "a", n), w("recovery", "c", n), w("dev", "a", n)}, false},
      {"sealed key a byte short", {w("recovery", "a", n), w("recovery", "b", n - 1), w("dev", "a", n)}, false},
      {"sealed key a byte long", {w("recovery", "a", n), w("recovery", "b", n + 1), w("dev", "a", n)}, false},
  };
  for (const auto& c : cases) EXPECT_EQ(ExactWraps(c.wraps, want), c.ok) << c.name;
  // Nothing wanted and nothing given is an exact match.
  EXPECT_TRUE(ExactWraps({}, {}));
}

TEST(Entry, HashCoversSignatureAndJSONRoundTrips) {
  Base t;
  const Entry& e = t.f.entries[1];
  Entry changed = e;
  changed.Sig[0] ^= 1;
  // The hash covers the signature while the signed message does not, so a changed signature alone
  // gives the entry a different hash.
  EXPECT_NE(changed.Hash(), e.Hash());
  EXPECT_EQ(changed.Message(), e.Message());

  auto text = json::Encode(e);
  ASSERT_TRUE(text.has_value());
  EXPECT_TRUE(text->starts_with("{\"AccountID\":\"" + e.AccountID + "\",\"Seq\":2,\"Prev\":["));
  // The lists an add leaves empty are written as null, while the unused DeviceID is written as an
  // empty string. Field order is pinned as well.
  EXPECT_NE(text->find("\"RootPub\":null,\"RecoveryKEM\":null,\"Device\":{\"SignPub\":"), std::string::npos);
  EXPECT_NE(text->find("\"DeviceID\":\"\",\"Epoch\":1,\"Collections\":null,\"Wraps\":[{\"Recipient\":"),
            std::string::npos);
  auto back = json::Decode<Entry>(*text);
  ASSERT_TRUE(back.has_value()) << back.error().Message();
  // Decoding must turn the nulls back into empty fields, or the equality and the hash would
  // differ.
  EXPECT_EQ(*back, e);
  EXPECT_EQ(back->Hash(), e.Hash());
}

}  // namespace
}  // namespace vn::member
