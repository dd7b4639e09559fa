// Password vault documents from other devices: a document, a change applied to it, and a remote
// document merged with both. Parts of the input are separated by a line "--".
//
// A document that reads is valid and writes back to itself; a change either applies in full to
// a valid document or leaves it as it was; Diff of the two gives the change's effect; a merge
// never fails.
#include "fuzz.h"
#include "vault/vault.h"

namespace {

bool KnownError(const vn::Error& e) {
  return vn::Is(e, vn::vault::ErrInvalid) || vn::Is(e, vn::json::ErrSyntax) || vn::Is(e, vn::json::ErrType) ||
         vn::Is(e, vn::json::ErrBase64) || vn::Is(e, vn::json::ErrMissing) || vn::Is(e, vn::json::ErrTooLarge);
}

}  // namespace

VN_FUZZ_TARGET(data) {
  using namespace vn::vault;
  vn::fuzz::Input in(data);
  std::string_view doc_text = in.Part();
  std::string_view change_text = in.Part();
  std::string_view remote_text = in.Part();

  Doc base = New();
  if (vn::Error e = base.UnmarshalJSON(doc_text)) {
    VN_FUZZ_EXPECT(KnownError(e), e.Message());
    VN_FUZZ_EXPECT(base == New(), "a refused document changed the vault");
  } else {
    VN_FUZZ_EXPECT(base.Validate().ok(), base.Validate().Message());
    Doc again;
    vn::Error e2 = again.UnmarshalJSON(base.MarshalJSON());
    VN_FUZZ_EXPECT(e2.ok() && again.MarshalJSON() == base.MarshalJSON(), base.MarshalJSON() + "\n" + e2.Message());
  }

  Change change;
  if (vn::Error e = change.UnmarshalJSON(change_text)) {
    VN_FUZZ_EXPECT(KnownError(e), e.Message());
    return;
  }

  Doc local = base;
  if (vn::Error e = local.Apply(change)) {
    VN_FUZZ_EXPECT(vn::Is(e, ErrInvalid), e.Message());
    VN_FUZZ_EXPECT(local == base, "a refused change altered the vault");
  } else {
    VN_FUZZ_EXPECT(local.Validate().ok(), local.Validate().Message());
    Doc replay = base;
    Change d = Diff(base, local);
    vn::Error e2 = replay.Apply(d);
    VN_FUZZ_EXPECT(e2.ok() && replay.MarshalJSON() == local.MarshalJSON(), d.MarshalJSON() + "\n" + e2.Message());
  }

  Doc remote = New();
  if (remote.UnmarshalJSON(remote_text)) remote = base;
  MergeResult m = Merge(base, local, remote);
  (void)m;
}
