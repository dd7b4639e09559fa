/*
 * Derives the keys of a database file from the credentials. CompositeKey hashes the password and
 * the key file's key into one value, Transform runs the slow derivation on it, and
 * DeriveMasterKeys mixes in the file's master seed to get the cipher key and the HMAC base, from
 * which BlockKey makes one key per block. CheckKDF must come before Transform, which relies on its
 * range checks.
 */
#include "pw/kdbx/keys.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "base/crypto/secret.h"
#include "pw/kdbx/argon2.h"
#include "pw/kdbx/le.h"
#include "xml/xml.h"

namespace vn::pw::kdbx {

namespace {

// Moving a std::array only copies it, so the source would still hold the digest; it is wiped here.
template <size_t N>
void Take(WipedArray<N>& dst, std::array<uint8_t, N>&& src) {
  std::memcpy(dst.data(), src.data(), N);
  crypto::Wipe(src);
}

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

// Reads the parts of an XML key file that matter: the text of the first KeyFile/Meta/Version,
// and the text and Hash attribute of the first KeyFile/Key/Data. Any other root, or a document
// that is not well-formed under the strict set-up, is refused.
class KeyFileReader final : public xml::StrictReader {
 public:
  // The strings hold key material as text, which freeing them would leave behind in memory.
  ~KeyFileReader() override {
    crypto::Wipe(data);
    crypto::Wipe(hash);
  }

  bool Read(std::string_view doc) { return !Parse(doc); }

  std::string version, data, hash;

 private:
  // What an open element is to this reader. Nothing below a kOther element is recognised, since no
  // branch accepts it as a parent.
  enum Kind : uint8_t { kOther, kKeyFile, kMeta, kKey, kVersion, kData };

  // Elements are recognised by name and by the kind of their parent: Data counts inside
  // KeyFile/Key, but a Data inside Meta becomes kOther. The saw flags make the first match win.
  void OnStart(std::string_view name, const std::vector<xml::Attr>& attrs) override {
    Kind parent = open_.empty() ? kOther : open_.back();
    Kind k = kOther;
    if (open_.empty()) {
      if (name != "KeyFile") return Fail(Wrap("not a key file", {xml::ErrMalformed}));
      k = kKeyFile;
    } else if (parent == kKeyFile && name == "Meta") {
      k = kMeta;
    } else if (parent == kKeyFile && name == "Key") {
      k = kKey;
    } else if (parent == kMeta && name == "Version" && !saw_version_) {
      k = kVersion;
      saw_version_ = true;
    } else if (parent == kKey && name == "Data" && !saw_data_) {
      k = kData;
      saw_data_ = true;
      for (const xml::Attr& a : attrs)
        if (a.name == "Hash") hash = a.value;
    }
    // Pushed for unknown elements too, so that each OnEnd pops the entry of its own element.
    open_.push_back(k);
  }
  void OnEnd(std::string_view) override { open_.pop_back(); }
  // Appends, because an element's text can arrive in pieces. Text of nested elements is left out:
  // ab, a child holding cd, then ef gives abef.
  void OnText(std::string_view text) override {
    if (open_.empty()) return;
    if (open_.back() == kVersion) version += text;
    if (open_.back() == kData) data += text;
  }

  std::vector<Kind> open_;
  bool saw_version_ = false, saw_data_ = false;
};

Error Damaged(const char* detail) { return Errorf("%w: %s", ErrDamaged, detail); }

// For broken preconditions inside the program; bad input from a file is returned as an Error
// instead.
[[noreturn]] void Bug(const char* what) {
  std::fprintf(stderr, "kdbx: %s\n", what);
  std::abort();
}

}  // namespace

// There are three results: a key, an empty optional when the data is no XML key file this code can
// read, so that KeyFileKey tries the other forms, and an error when the key was read but its
// checksum fails.
Result<std::optional<Bytes>> XmlKeyFile(ByteView data) {
  std::string_view text = AsChars(data);
  if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
  while (!text.empty() && IsSpace(text.front())) text.remove_prefix(1);
  while (!text.empty() && IsSpace(text.back())) text.remove_suffix(1);
  if (!text.starts_with('<')) return std::optional<Bytes>();

  KeyFileReader r;
  // Not an error: any file may serve as a key file, even one that happens to start with an angle
  // bracket.
  if (!r.Read(text)) return std::optional<Bytes>();
  std::string compact;
  compact.reserve(r.data.size());
  // Key data may be broken up by spaces and line ends, which are dropped before decoding.
  for (char c : r.data)
    if (!IsSpace(c)) compact += c;

  std::optional<Bytes> key;
  // Version 1.x holds the key in base64, 2.x in hex. With another version, or text that doesn't
  // decode, key stays empty.
  if (r.version.starts_with("1.")) {
    auto k = Base64Decode(compact);
    if (k) key = std::move(*k);
  } else if (r.version.starts_with("2.")) {
    auto k = HexDecode(compact);
    if (k) key = std::move(*k);
  }
  crypto::Wipe(compact);
  if (!key || !r.version.starts_with("2.") || r.hash.empty()) return key;

  auto want = HexDecode(r.hash);
  std::array<uint8_t, 32> got = crypto::Sha256(*key);
  // Only as many bytes as the Hash attribute gives are compared, so 8 hex digits check the first 4
  // bytes of the digest. The size test keeps memcmp within its 32 bytes.
  bool ok = want && want->size() <= got.size() && std::memcmp(want->data(), got.data(), want->size()) == 0;
  crypto::Wipe(got);
  if (!ok) {
    crypto::Wipe(*key);
    return Unexpected(Errorf("%w: the key file's checksum doesn't match (damaged key file)", ErrWrongCredentials));
  }
  return key;
}

// The forms are tried in a fixed order: XML, 32 raw bytes, 64 hex digits, and last the SHA-256 of
// the whole file. 64 bytes that aren't hex fall through to the hash. Changing the order could give
// an existing key file a different key.
Result<Bytes> KeyFileKey(ByteView data) {
  VN_TRY(std::optional<Bytes> xml_key, XmlKeyFile(data));
  if (xml_key) return std::move(*xml_key);
  if (data.size() == 32) return Bytes(data.begin(), data.end());
  if (data.size() == 64) {
    auto k = HexDecode(AsChars(data));
    if (k) return std::move(*k);
  }
  std::array<uint8_t, 32> h = crypto::Sha256(data);
  Bytes out(h.begin(), h.end());
  crypto::Wipe(h);
  return out;
}

// The result is SHA-256 over the password's SHA-256 followed by the key file's key. A part that
// isn't set adds nothing, and the order of the two matters.
Result<Key32> CompositeKey(const Credentials& creds) {
  crypto::Sha256Hasher h;
  if (creds.password) {
    std::array<uint8_t, 32> ph = crypto::Sha256(*creds.password);
    h.Update(ph);
    crypto::Wipe(ph);
  }
  if (creds.key_file) {
    VN_TRY(Bytes k, KeyFileKey(*creds.key_file));
    h.Update(k);
    crypto::Wipe(k);
  }
  Key32 out;
  Take(out, h.Final());
  return out;
}

// Copies the parameters out of the header's dictionary and refuses missing, unknown or too costly
// ones before any work is done.
Result<KdfParams> CheckKDF(const VDict& kdf, const KdfLimits& limits) {
  ByteView id = kdf.GetBytes("$UUID");
  if (id.size() != 16) return Unexpected(Damaged("missing key derivation id"));
  KdfParams p;
  std::copy(id.begin(), id.end(), p.uuid.begin());
  ByteView seed = kdf.GetBytes("S");
  p.seed.assign(seed.begin(), seed.end());
  ByteView secret = kdf.GetBytes("K"), assoc = kdf.GetBytes("A");
  p.secret.assign(secret.begin(), secret.end());
  p.assoc.assign(assoc.begin(), assoc.end());

  if (p.uuid == kKdfAES || p.uuid == kKdfAESv4) {
    auto rounds = kdf.U64("R");
    if (!rounds || p.seed.size() != 32) return Unexpected(Damaged("bad AES-KDF parameters"));
    if (*rounds > limits.max_aes_rounds) return Unexpected(MakeError<KdfCostError>(KdfCostError::AES(*rounds)));
    p.rounds = *rounds;
    return p;
  }
  if (p.uuid == kKdfArgon2d || p.uuid == kKdfArgon2id) {
    auto memory = kdf.U64("M"), iter = kdf.U64("I");
    auto threads = kdf.U32("P"), version = kdf.U32("V");
    if (!memory || !iter || !threads || !version || p.seed.size() < 8)
      return Unexpected(Damaged("bad Argon2 parameters"));
    if (*version != kArgon2Version10 && *version != kArgon2Version13)
      return Unexpected(Errorf("%w: Argon2 version %#x", ErrUnsupported, *version));
    // The work bound: memory in KiB times passes, so that no header makes the derivation run
    // for hours. Argon2 itself takes 32-bit passes and KiB.
    uint64_t kib = *memory / 1024, work = 0;
    // For 64 MiB and 3 passes, kib is 65536 and work 196608. A product that overflows counts as
    // over the limit. The two 32-bit bounds make the narrowing casts in Transform lossless.
    bool over = *memory > limits.max_argon_memory || *iter > limits.max_argon_iterations ||
                *threads > limits.max_argon_threads || __builtin_mul_overflow(kib, *iter, &work) ||
                work > limits.max_argon_work || kib > 0xFFFFFFFF || *iter > 0xFFFFFFFF;
    if (over) return Unexpected(MakeError<KdfCostError>(KdfCostError::Argon2(*memory, *iter, *threads)));
    // Argon2 needs 8 KiB per lane, so 4 threads need a kib of at least 32.
    if (*iter < 1 || *threads < 1 || kib < 8 * static_cast<uint64_t>(*threads))
      return Unexpected(Damaged("bad Argon2 parameters"));
    p.memory = *memory;
    p.iter = *iter;
    p.threads = *threads;
    p.version = *version;
    return p;
  }
  return Unexpected(Errorf("%w: unknown key derivation function %x", ErrUnsupported, AsChars(p.uuid)));
}

// The seed is the AES key and the composite key is the data: it is encrypted in place once per
// round, and the outcome is hashed with SHA-256.
Key32 AesKDF(ByteView key, ByteView seed, uint64_t rounds) {
  if (key.size() != 32 || seed.size() != 32) Bug("AES-KDF wants a 32-byte key and seed");
  // Both halves go through the cipher together, one two-block call per round: the halves are
  // independent, so the processor pipelines them, and one thread does both about as fast as
  // one half alone.
  uint8_t block[32];
  std::memcpy(block, key.data(), 32);
  {
    crypto::AesEcbEncryptor enc(seed);
    std::span<uint8_t> b(block, 32);
    for (uint64_t r = 0; r < rounds; r++) enc.EncryptInPlace(b);
  }
  Key32 out;
  Take(out, crypto::Sha256(ByteView(block, 32)));
  crypto::SecureZero(block, sizeof block);
  return out;
}

// Expects parameters from CheckKDF. Any id other than the two Argon2 ones is run as AES-KDF here,
// which holds because CheckKDF lets no others through.
Result<Key32> Transform(const KdfParams& p, ByteView composite) {
  if (p.uuid == kKdfArgon2d || p.uuid == kKdfArgon2id) {
    Argon2Params a;
    a.type = p.uuid == kKdfArgon2d ? Argon2Type::kD : Argon2Type::kID;
    a.version = p.version;
    a.passes = static_cast<uint32_t>(p.iter);
    // The header counts bytes, Argon2 counts KiB: 65536 becomes 64.
    a.memory_kib = static_cast<uint32_t>(p.memory / 1024);
    a.lanes = p.threads;
    a.tag_len = 32;
    VN_TRY(Bytes tag, Argon2Key(a, composite, p.seed, p.secret, p.assoc));
    Key32 out;
    std::memcpy(out.data(), tag.data(), 32);
    crypto::Wipe(tag);
    return out;
  }
  return AesKDF(composite, p.seed, p.rounds);
}

// Both keys hash the master seed and the transformed key. The HMAC base adds a 0x01 byte and uses
// SHA-512, giving 64 bytes instead of 32. A new master seed changes both even when the transformed
// key stays the same.
MasterKeys DeriveMasterKeys(ByteView master_seed, ByteView transformed) {
  MasterKeys k;
  const uint8_t one = 0x01;
  Take(k.cipher, crypto::Sha256({master_seed, transformed}));
  Take(k.hmac, crypto::Sha512({master_seed, transformed, ByteView(&one, 1)}));
  return k;
}

// SHA-512 over the index as 8 little-endian bytes, then the HMAC base. As the index is part of the
// key, a block moved to another position no longer verifies.
Key64 BlockKey(ByteView hmac_base, uint64_t index) {
  uint8_t le[8];
  StoreLE64(le, index);
  Key64 k;
  Take(k, crypto::Sha512({ByteView(le, 8), hmac_base}));
  return k;
}

}  // namespace vn::pw::kdbx
