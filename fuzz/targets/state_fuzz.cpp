// vantrel-core's state file: state.json as found in the state folder, loaded and opened with
// the device's key; and the secret part as it comes out of the seal, decoded.
//
// The first input byte picks: 0, the input is the file; 1, the input is the secret part's
// plaintext, sealed under the key and then unsealed; 2, the input is the sealed bytes.
#include "base/bytes.h"
#include "base/random.h"
#include "cmd/vn-mac/state.h"
#include "fuzz.h"
#include "temp_dir.h"

namespace {

using namespace vn::mac;

// The key and account of tests/data/vnmac/state_golden*.
const StateKey& Key() {
  static const StateKey key = [] {
    auto b = vn::HexDecode("9da0e6eba28fae4fe52b4c17718d3f90bd66114f1a6dc8ab2b812d512d70f03c");
    StateKey k{};
    std::copy(b->begin(), b->end(), k.begin());
    return k;
  }();
  return key;
}
constexpr std::string_view kAccount = "golden2account3id4for5state6test";

bool UnsealError(const vn::Error& e) {
  using namespace vn::json;
  return vn::Is(e, ErrStateOpen) || vn::Is(e, ErrSyntax) || vn::Is(e, ErrType) || vn::Is(e, ErrBase64) ||
         vn::Is(e, ErrMissing) || vn::Is(e, vn::ErrBadTime);
}

void File(std::string_view data) {
  static const vn::fuzz::TempDir dir("vn-fuzz-state");
  static const vn::FixedClock clock(vn::Time::FromUnix(1767225600));
  static const Logger log([](std::string_view) {}, clock);
  vn::fuzz::WriteFile(dir / std::string(kStateFileName), data);
  vn::DeterministicRandom random(std::string_view("state fuzz"));
  StateStore store(vn::RealFS(), dir.path(), log, random);
  vn::Error e = store.Load();
  VN_FUZZ_EXPECT(e.ok(), e.Message());
  store.Open(Key());
  // What was read saves, and reads back the same.
  State first = store.Copy();
  store.SetKey(Key());
  e = store.Save(first);
  VN_FUZZ_EXPECT(e.ok(), e.Message());
  StateStore again(vn::RealFS(), dir.path(), log, random);
  VN_FUZZ_EXPECT(again.Load().ok(), "reload");
  again.Open(Key());
  VN_FUZZ_EXPECT(again.Current().Account == first.Account && again.Current().SafariPath == first.SafariPath &&
                     again.Current().Secret.Mapping == first.Secret.Mapping &&
                     again.Current().Secret.Separators == first.Secret.Separators,
                 "state changed by a save");
}

void Secret(std::string_view plaintext) {
  vn::DeterministicRandom random(std::string_view("state fuzz"));
  vn::Bytes sealed = SealBytes(Key(), kStateLabel, kAccount, vn::AsBytes(plaintext), random);
  auto r = Unseal(Key(), kAccount, sealed);
  if (!r) {
    VN_FUZZ_EXPECT(UnsealError(r.error()), r.error().Message());
    return;
  }
  auto resealed = Seal(Key(), kAccount, *r, random);
  VN_FUZZ_EXPECT(resealed.has_value(), resealed.error().Message());
  auto back = Unseal(Key(), kAccount, *resealed);
  VN_FUZZ_EXPECT(
      back.has_value() && back->Mapping == r->Mapping && back->Separators == r->Separators && back->Name == r->Name,
      "secret changed by a reseal");
}

void Sealed(std::string_view sealed) {
  auto r = Unseal(Key(), kAccount, vn::AsBytes(sealed));
  if (!r) VN_FUZZ_EXPECT(UnsealError(r.error()), r.error().Message());
}

}  // namespace

VN_FUZZ_TARGET(data) {
  vn::fuzz::Input in(data);
  switch (in.Byte()) {
    case 0:
      return File(in.Rest());
    case 1:
      return Secret(in.Rest());
    case 2:
      return Sealed(in.Rest());
    default:
      return;
  }
}
