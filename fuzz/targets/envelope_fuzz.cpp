// Sealed blobs as the server hands them back: Open under the place and key the blob is
// expected at. Also, sealing any plaintext opens back to it, and only at its own place.
#include <cstring>

#include "envelope/envelope.h"
#include "fuzz.h"

namespace {

using namespace vn::envelope;

// The place and key of the project's fixed-salt fixture, so that its blob (in the seed corpus)
// opens and mutations of it reach the later checks.
Location Place() {
  Location loc;
  loc.Account = "abcdefghijklmnopqrstuvwxyz234567";
  loc.Collection = "bookmarks";
  loc.Kind = kKindCommit;
  loc.Seq = 5;
  loc.Epoch = 3;
  return loc;
}

EpochKey Key() {
  EpochKey k;
  for (size_t i = 0; i < k.size(); i++) k[i] = static_cast<uint8_t>(0x10 + i);
  return k;
}

}  // namespace

VN_FUZZ_TARGET(data) {
  static const Location loc = Place();
  static const EpochKey key = Key();
  vn::ByteView blob = vn::AsBytes(data);

  auto epoch = KeyEpoch(blob);
  if (!epoch) VN_FUZZ_EXPECT(vn::Is(epoch.error(), ErrMalformed), epoch.error().Message());

  auto opened = Open(loc, key, blob);
  if (!opened) {
    const vn::Error& e = opened.error();
    VN_FUZZ_EXPECT(vn::Is(e, ErrMalformed) || vn::Is(e, ErrUnsupported) || vn::Is(e, ErrAuth), e.Message());
  } else {
    VN_FUZZ_EXPECT(epoch.has_value() && *epoch == loc.Epoch, "opened a blob of another epoch");
    VN_FUZZ_EXPECT(opened->size() + kMinBlobLen <= blob.size(), "plaintext longer than the blob");
  }

  // The input as a plaintext: it seals, opens back, and is refused at the next sequence number.
  vn::DeterministicRandom rnd(std::string_view("envelope fuzz"));
  auto sealed = Seal(loc, key, blob, rnd);
  VN_FUZZ_EXPECT(sealed.has_value(), sealed.error().Message());
  VN_FUZZ_EXPECT(sealed->size() == kHeaderLen + PaddedLen(blob.size()) + kTagLen, "sealed length");
  auto back = Open(loc, key, *sealed);
  VN_FUZZ_EXPECT(back.has_value() && back->size() == blob.size() &&
                     (blob.empty() || std::memcmp(back->data(), blob.data(), blob.size()) == 0),
                 "round trip");
  Location other = loc;
  other.Seq++;
  auto moved = Open(other, key, *sealed);
  VN_FUZZ_EXPECT(!moved && vn::Is(moved.error(), ErrAuth), "opened at another place");
}
