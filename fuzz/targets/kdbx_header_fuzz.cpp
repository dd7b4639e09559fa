// The KeePass outer header, the variant dictionary, the key-derivation check and key files, all
// on the same bytes:
//   - a header that parses is written and read again: the second header writes the same bytes
//     and equals the first in every field the writer keeps;
//   - its dictionary, and the input read as a dictionary, pass or fail the key-derivation check
//     with one of the package's identities (the derivation itself never runs);
//   - the input as a key file: an XML key file's key, or the rules for plain files.
#include <cstdio>

#include "base/crypto/crypto.h"
#include "fuzz.h"
#include "pw/kdbx/header.h"
#include "pw/kdbx/keys.h"

namespace {

using namespace vn;
using namespace vn::pw::kdbx;

bool Known(const Error& e) { return Is(e, ErrDamaged) || Is(e, ErrUnsupported); }

void CheckKdf(const VDict& d) {
  constexpr KdfLimits kLimits;
  auto p = CheckKDF(d);
  VN_FUZZ_EXPECT(p || Known(p.error()), p.error().Message());
  if (!p) return;
  if (p->uuid == kKdfArgon2d || p->uuid == kKdfArgon2id) {
    VN_FUZZ_EXPECT(p->threads >= 1 && p->iter >= 1 && p->memory / 1024 >= 8ull * p->threads, "argon2 bounds");
    VN_FUZZ_EXPECT(p->memory <= kLimits.max_argon_memory && p->iter <= kLimits.max_argon_iterations &&
                       (p->memory / 1024) * p->iter <= kLimits.max_argon_work,
                   "argon2 limits");
  } else {
    VN_FUZZ_EXPECT(p->seed.size() == 32 && p->rounds <= kLimits.max_aes_rounds, "aes-kdf bounds");
  }
}

void CheckHeader(ByteView data) {
  auto h = ParseHeader(data);
  if (!h) {
    VN_FUZZ_EXPECT(Known(h.error()), h.error().Message());
    return;
  }
  VN_FUZZ_EXPECT(h->raw.size() <= data.size() && std::equal(h->raw.begin(), h->raw.end(), data.begin()), "raw");
  Bytes out = h->Marshal();
  auto again = ParseHeader(out);
  VN_FUZZ_EXPECT(again.has_value(), again.error().Message());
  VN_FUZZ_EXPECT(again->raw == out, "raw of the written header");
  VN_FUZZ_EXPECT(again->Marshal() == out, "written twice");
  // What the writer does not keep: the raw bytes, 3.x-only fields in a 4.x header, public
  // custom data in a 3.x one.
  Header want = *h;
  want.raw = out;
  if (want.IsV4()) {
    want.stream_key.clear();
    want.stream_start.clear();
    want.stream_id = 0;
  } else {
    want.public_custom.reset();
  }
  VN_FUZZ_EXPECT(*again == want, "header read back");
  CheckKdf(h->kdf);
}

void CheckDict(ByteView data) {
  auto d = ParseVDict(data);
  if (!d) {
    VN_FUZZ_EXPECT(Known(d.error()), d.error().Message());
    return;
  }
  auto again = ParseVDict(d->Marshal());
  VN_FUZZ_EXPECT(again && *again == *d, "dictionary read back");
  CheckKdf(*d);
}

void CheckKeyFile(ByteView data) {
  auto x = XmlKeyFile(data);
  auto k = KeyFileKey(data);
  if (!x) {
    VN_FUZZ_EXPECT(Is(x.error(), ErrWrongCredentials), x.error().Message());
    VN_FUZZ_EXPECT(!k && Is(k.error(), ErrWrongCredentials), "key file error differs");
    return;
  }
  VN_FUZZ_EXPECT(k.has_value(), k.error().Message());
  if (x->has_value()) {
    VN_FUZZ_EXPECT(**x == *k, "XML key");
  } else if (data.size() == 32) {
    VN_FUZZ_EXPECT(Bytes(data.begin(), data.end()) == *k, "32-byte key");
  } else if (auto hex = HexDecode(AsChars(data)); data.size() == 64 && hex) {
    VN_FUZZ_EXPECT(*hex == *k, "64 hexadecimal digits");
  } else {
    auto h = crypto::Sha256(data);
    VN_FUZZ_EXPECT(Bytes(h.begin(), h.end()) == *k, "hashed key file");
  }
  if (fuzz::Verbose())
    std::fprintf(stderr, "key file: %s (%s)\n", HexEncode(*k).c_str(), x->has_value() ? "xml" : "plain");
}

}  // namespace

VN_FUZZ_TARGET(data) {
  ByteView bytes = AsBytes(data);
  CheckHeader(bytes);
  CheckDict(bytes);
  CheckKeyFile(bytes);
}
