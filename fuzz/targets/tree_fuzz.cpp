// Bookmark trees from other devices: a tree document, a change applied to it, and a remote tree
// merged with both. Parts of the input are separated by a line "--".
//
// A tree that reads is valid and writes back to itself; a change either applies in full to a
// valid tree or leaves the tree as it was; Diff of the two gives the change's effect; a merge
// always gives a valid tree.
#include "fuzz.h"
#include "tree/tree.h"

namespace {

bool KnownError(const vn::Error& e) {
  return vn::Is(e, vn::tree::ErrInvalidTree) || vn::Is(e, vn::json::ErrSyntax) || vn::Is(e, vn::json::ErrType) ||
         vn::Is(e, vn::json::ErrBase64) || vn::Is(e, vn::json::ErrMissing) || vn::Is(e, vn::json::ErrTooLarge);
}

}  // namespace

VN_FUZZ_TARGET(data) {
  using namespace vn::tree;
  vn::fuzz::Input in(data);
  std::string_view doc_text = in.Part();
  std::string_view change_text = in.Part();
  std::string_view remote_text = in.Part();

  Tree base;
  if (vn::Error e = base.UnmarshalJSON(doc_text)) {
    VN_FUZZ_EXPECT(KnownError(e), e.Message());
    VN_FUZZ_EXPECT(base == Tree(), "a refused document changed the tree");
  } else {
    VN_FUZZ_EXPECT(base.Validate().ok(), base.Validate().Message());
    Tree again;
    vn::Error e2 = again.UnmarshalJSON(base.MarshalJSON());
    VN_FUZZ_EXPECT(e2.ok() && again == base, base.MarshalJSON() + "\n" + e2.Message());
  }

  Change change;
  if (vn::Error e = change.UnmarshalJSON(change_text)) {
    VN_FUZZ_EXPECT(KnownError(e), e.Message());
    return;
  }
  Change change_again;
  VN_FUZZ_EXPECT(change_again.UnmarshalJSON(change.MarshalJSON()).ok() && change_again == change, change.MarshalJSON());

  Tree local = base;
  if (vn::Error e = local.Apply(change)) {
    VN_FUZZ_EXPECT(vn::Is(e, ErrInvalidTree), e.Message());
    VN_FUZZ_EXPECT(local == base, "a refused change altered the tree");
  } else {
    VN_FUZZ_EXPECT(local.Validate().ok(), local.Validate().Message());
    Tree replay = base;
    Change d = Diff(base, local);
    vn::Error e2 = replay.Apply(d);
    VN_FUZZ_EXPECT(e2.ok() && replay == local, d.MarshalJSON() + "\n" + e2.Message());
  }

  Tree remote;
  if (remote.UnmarshalJSON(remote_text)) remote = base;
  MergeResult m = Merge(base, local, remote);
  VN_FUZZ_EXPECT(m.Result.Validate().ok(), m.Result.Validate().Message());
}
