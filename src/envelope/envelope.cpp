/*
 * Turns a plaintext into an encrypted blob and back. Seal fills the header with a random salt,
 * from which MessageAEAD and the epoch key give the key and nonce that SealWithHeader encrypts
 * with. Open derives the same pair from the header it reads, decrypts, and leaves the padding to
 * Unpad. Of the Location only the epoch is stored; the rest enters through Aad on both sides, so
 * the two calls must be given equal values.
 */
#include "envelope/envelope.h"

#include <cstring>

#include "auth/message.h"
#include "base/crypto/crypto.h"
#include "base/crypto/secret.h"

namespace vn::envelope {

namespace {

constexpr std::string_view kMagic = "VNE";
constexpr uint8_t kVersion = 1;
constexpr uint8_t kAlgorithm = 1;
constexpr std::string_view kKeyInfo = "vantrel v1 envelope message key";
constexpr std::string_view kAadLabel = "vantrel v1 envelope aad";

using Header = std::array<uint8_t, kHeaderLen>;

// Big-endian, so 00 00 01 02 reads as 258. The caller must have checked that four bytes are there.
uint32_t ReadU32(ByteView b) {
  return (uint32_t{b[0]} << 24) | (uint32_t{b[1]} << 16) | (uint32_t{b[2]} << 8) | uint32_t{b[3]};
}

struct MessageKey {
  std::array<uint8_t, 32> key;
  std::array<uint8_t, 12> nonce;
};

// The AES-256 key and GCM nonce of one blob, from its salt and the epoch key.
MessageKey MessageAEAD(ByteView salt, const EpochKey& epoch_key) {
  // 44 bytes are 32 of key followed by 12 of nonce. The same salt and epoch key always give the
  // same pair, so the salt must be fresh for each blob or a GCM nonce would repeat under its key.
  Bytes okm = crypto::HkdfSha256(epoch_key, salt, AsBytes(kKeyInfo), 44);
  MessageKey mk;
  std::memcpy(mk.key.data(), okm.data(), 32);
  std::memcpy(mk.nonce.data(), okm.data() + 32, 12);
  crypto::Wipe(okm);
  return mk;
}

// The epoch needs no field of its own here, because the header already carries it. Any change to
// the order or the encoding makes existing blobs fail to open.
Bytes Aad(ByteView header, const Location& loc) {
  Bytes aad(kAadLabel.begin(), kAadLabel.end());
  aad.insert(aad.end(), header.begin(), header.end());
  auth::AppendString(aad, loc.Account);
  auth::AppendString(aad, loc.Collection);
  aad.push_back(loc.Kind);
  for (int i = 7; i >= 0; --i) aad.push_back(static_cast<uint8_t>(loc.Seq >> (8 * i)));
  return aad;
}

Result<Bytes> Unpad(Bytes padded) {
  if (padded.size() < 4 || padded.size() % kPadBlock != 0) return Unexpected(Errorf("%w: bad padding", ErrMalformed));
  size_t n = ReadU32(padded);
  // Comparing with size - 4 cannot wrap, since the size was checked first. A 1024-byte block
  // admits n up to 1020.
  if (n > padded.size() - 4) return Unexpected(Errorf("%w: bad padding", ErrMalformed));
  padded.erase(padded.begin(), padded.begin() + 4);
  padded.resize(n);
  return padded;
}

// The blob is built in one buffer: the header, then the padded plaintext (its length as 4 bytes,
// the bytes, zeros), which is encrypted in place, then the tag.
Bytes SealWithHeader(const Location& loc, const EpochKey& key, const Header& header, ByteView plaintext) {
  MessageKey mk = MessageAEAD(ByteView(header).subspan(9, 32), key);
  size_t padded_len = PaddedLen(plaintext.size());
  // The zero fill is also the padding: only the length and the plaintext are written over it.
  Bytes blob(kHeaderLen + padded_len + kTagLen, 0);
  std::memcpy(blob.data(), header.data(), kHeaderLen);
  uint8_t* pad = blob.data() + kHeaderLen;
  uint32_t n = static_cast<uint32_t>(plaintext.size());
  pad[0] = static_cast<uint8_t>(n >> 24);
  pad[1] = static_cast<uint8_t>(n >> 16);
  pad[2] = static_cast<uint8_t>(n >> 8);
  pad[3] = static_cast<uint8_t>(n);
  if (!plaintext.empty()) std::memcpy(pad + 4, plaintext.data(), plaintext.size());
  crypto::AesGcmSealInPlace(mk.key, mk.nonce, std::span<uint8_t>(pad, padded_len + kTagLen), Aad(header, loc));
  crypto::Wipe(mk.key);
  return blob;
}

}  // namespace

// Rounds up after adding the length field: 0 and 1020 bytes both give 1024, 1021 gives 2048.
size_t PaddedLen(size_t plaintext_len) { return (plaintext_len + 4 + kPadBlock - 1) / kPadBlock * kPadBlock; }

Result<Bytes> Seal(const Location& loc, const EpochKey& key, ByteView plaintext, RandomSource& random) {
  // The cap of 64 MiB also keeps the length within the 4-byte field.
  if (plaintext.size() > kMaxPlaintext) return Unexpected(ErrTooLarge);
  Header header{};
  std::memcpy(header.data(), kMagic.data(), 3);
  header[3] = kVersion;
  header[4] = kAlgorithm;
  header[5] = static_cast<uint8_t>(loc.Epoch >> 24);
  header[6] = static_cast<uint8_t>(loc.Epoch >> 16);
  header[7] = static_cast<uint8_t>(loc.Epoch >> 8);
  header[8] = static_cast<uint8_t>(loc.Epoch);
  random.Fill(std::span<uint8_t>(header).subspan(9, 32));
  return SealWithHeader(loc, key, header, plaintext);
}

Result<Bytes> Open(const Location& loc, const EpochKey& key, ByteView blob) {
  // The size check comes first because the reads below index into the header unchecked.
  if (blob.size() < kMinBlobLen || std::memcmp(blob.data(), kMagic.data(), 3) != 0) return Unexpected(ErrMalformed);
  if (blob[3] != kVersion || blob[4] != kAlgorithm) return Unexpected(ErrUnsupported);
  if (ReadU32(blob.subspan(5, 4)) != loc.Epoch) return Unexpected(ErrAuth);
  ByteView header = blob.first(kHeaderLen);
  MessageKey mk = MessageAEAD(header.subspan(9, 32), key);
  auto padded = crypto::AesGcmOpen(mk.key, mk.nonce, blob.subspan(kHeaderLen), Aad(header, loc));
  crypto::Wipe(mk.key);
  if (!padded) return Unexpected(ErrAuth);
  return Unpad(std::move(*padded));
}

Result<uint32_t> KeyEpoch(ByteView blob) {
  // Needs the header alone and does not look at the version. The epoch is unauthenticated until
  // Open succeeds.
  if (blob.size() < kHeaderLen || std::memcmp(blob.data(), kMagic.data(), 3) != 0) return Unexpected(ErrMalformed);
  return ReadU32(blob.subspan(5, 4));
}

}  // namespace vn::envelope
