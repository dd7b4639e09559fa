// Whole KeePass databases through Open on fixed keys (no key derivation runs), the first byte
// choosing what the rest is:
//   0: a whole file;
//   1: a 3.1 payload (the XML document), which the target encrypts as a file;
//   2: a 4.x payload (inner header, then the XML document), which the target encrypts as a file
//   (anything else: as 2).
// The target wraps payloads with inner stream 0 (plain Base64), so seeds can hold protected
// values. What opens is walked (strings, attachments, a snapshot and a recycled entry), saved,
// and opened again, and the second document must equal the first; what does not open fails
// with one of the package's identities. Never a crash, and no allocation beyond the input's
// budget (the limits are lowered to fit it).
#include <cstdio>

#include "base/crypto/crypto.h"
#include "fuzz.h"
#include "pw/kdbx/errors.h"
#include "pw/kdbx/kdbx.h"
#include "pw/kdbx/le.h"
#include "pw/kdbx/stream.h"

namespace {

using namespace vn;
using namespace vn::pw::kdbx;

// Within the fuzzer's memory budget.
const Limits kLimits{.max_plain_size = size_t{4} << 20, .max_xml_elements = 100000, .max_inner_binaries = 10000};

const Bytes kTransformed(32, 0x5a);

bool Known(const Error& e) { return Is(e, ErrDamaged) || Is(e, ErrUnsupported) || Is(e, ErrWrongCredentials); }

Bytes Wrap(bool v4, ByteView payload) {
  Header h;
  h.major = v4 ? 4 : 3;
  h.minor = 1;
  h.master_seed = Bytes(32, 1);
  if (v4) {
    h.cipher = kCipherChaCha20;
    h.iv = Bytes(12, 2);
    h.kdf.SetBytes("$UUID", kKdfArgon2id);
    h.kdf.SetU64("I", 1);
    h.kdf.SetU64("M", 64 << 10);
    h.kdf.SetU32("P", 1);
    h.kdf.SetBytes("S", Bytes(32));
    h.kdf.SetU32("V", 0x13);
  } else {
    h.cipher = kCipherAES256;
    h.iv = Bytes(16, 2);
    h.kdf.SetBytes("$UUID", kKdfAES);
    h.kdf.SetU64("R", 1);
    h.kdf.SetBytes("S", Bytes(32));
    h.stream_start = Bytes(32, 3);
    h.stream_key = Bytes(32, 4);
    h.stream_id = kInnerNone;
  }
  Bytes head = h.Marshal();
  MasterKeys keys = DeriveMasterKeys(h.master_seed, kTransformed);
  Bytes out = head;
  if (v4) {
    auto sum = crypto::Sha256(head);
    auto mac = crypto::HmacSha256(BlockKey(keys.hmac, kHeaderBlockIndex), head);
    out.insert(out.end(), sum.begin(), sum.end());
    out.insert(out.end(), mac.begin(), mac.end());
    WriteHMACBlocks(out, Encrypt(keys.cipher, h.iv, payload, h.cipher), keys.hmac);
  } else {
    Bytes blocks = h.stream_start;
    WriteHashedBlocks(blocks, payload);
    Bytes enc = Encrypt(keys.cipher, h.iv, blocks, h.cipher);
    out.insert(out.end(), enc.begin(), enc.end());
  }
  return out;
}

std::string Document(Database& db) {
  std::string out;
  Error err = WriteXML(out, *db.doc());
  VN_FUZZ_EXPECT(!err, err.Message());
  return out;
}

}  // namespace

VN_FUZZ_TARGET(data) {
  fuzz::Input in(data);
  uint8_t mode = in.Byte();
  ByteView rest = AsBytes(in.Rest());
  Bytes file = mode == 0 ? Bytes(rest.begin(), rest.end()) : Wrap(mode != 1, rest);
  auto db = Database::OpenWithTransformedKey(file, kTransformed, kLimits);
  if (!db) {
    VN_FUZZ_EXPECT(Known(db.error()), db.error().Message());
    if (fuzz::Verbose()) std::fprintf(stderr, "refused: %s\n", db.error().Message().c_str());
    return;
  }
  Database& d = **db;
  size_t entries = 0;
  auto [first, holder] = d.FindEntry([&](const Entry& e) {
    for (const std::string& k : e.Keys()) (void)e.Get(k);
    (void)e.Attachments();
    entries++;
    return false;
  });
  (void)first;
  (void)holder;
  if (fuzz::Verbose()) std::fprintf(stderr, "opened %s: %zu entries\n", d.Version().c_str(), entries);
  if (!d.root->entries.empty()) {
    Entry* e = d.root->entries.front();
    e->Set("Fuzz", "value", true);
    e->Snapshot();
    Error err = d.Recycle(e);
    VN_FUZZ_EXPECT(!err || err.Message() == "kdbx: the database has its recycle bin turned off", err.Message());
  }
  auto saved = d.SaveWithTransformedKey(kTransformed);
  if (!saved) {
    // Only a group nested deeper than the writer goes (a new recycle bin at the limit).
    VN_FUZZ_EXPECT(Is(saved.error(), ErrTooDeep), saved.error().Message());
    return;
  }
  auto again = Database::OpenWithTransformedKey(*saved, kTransformed, kLimits);
  VN_FUZZ_EXPECT(again.has_value(), again.error().Message());
  VN_FUZZ_EXPECT(Document(d) == Document(**again), "document read back");
  VN_FUZZ_EXPECT((*again)->binaries().size() == d.binaries().size(), "binaries read back");
  VN_FUZZ_EXPECT((*again)->Version() == d.Version(), "version kept");
}
