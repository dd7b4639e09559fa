// The payload of a peer's database through the layers of this package, for the tests and
// benchmarks: keys, cipher, block stream, gzip, then (for 4.x) the inner header skipped by its
// field lengths, leaving the XML document and the inner stream's id and key.
#pragma once

#include <algorithm>
#include <array>
#include <string>
#include <utility>
#include <vector>

#include "base/bytes.h"
#include "base/crypto/crypto.h"
#include "base/error.h"
#include "pw/kdbx/header.h"
#include "pw/kdbx/keys.h"
#include "pw/kdbx/le.h"
#include "pw/kdbx/stream.h"
#include "pw/kdbx/xmltree.h"

namespace vn::pw::kdbx::test {

// The keys of a file and what its header says of the payload.
struct Opened {
  Header header;
  MasterKeys keys;
  ByteView rest;  // the bytes after the header (into the caller's file)
};

// Header, key derivation and the check of the credentials (4.x: header checksum and HMAC;
// 3.x: the stream start bytes). The cipher is not checked.
inline Result<Opened> OpenKeys(ByteView file, const Credentials& creds) {
  Opened o;
  VN_TRY(o.header, ParseHeader(file));
  VN_TRY(KdfParams params, CheckKDF(o.header.kdf));
  VN_TRY(Key32 composite, CompositeKey(creds));
  VN_TRY(Key32 transformed, Transform(params, composite));
  o.keys = DeriveMasterKeys(o.header.master_seed, transformed);
  o.rest = file.subspan(o.header.raw.size());
  if (o.header.IsV4()) {
    if (o.rest.size() < 64) return Unexpected(Errorf("%w: file truncated", ErrDamaged));
    std::array<uint8_t, 32> sum = crypto::Sha256(o.header.raw);
    std::array<uint8_t, 32> mac = crypto::HmacSha256(BlockKey(o.keys.hmac, kHeaderBlockIndex), o.header.raw);
    if (!std::equal(sum.begin(), sum.end(), o.rest.begin()))
      return Unexpected(Errorf("%w: header checksum", ErrDamaged));
    if (!crypto::ConstantTimeEqual(mac, o.rest.subspan(32, 32))) return Unexpected(ErrWrongCredentials);
  } else {
    std::optional<Bytes> start;
    if (o.header.cipher == kCipherChaCha20) {
      if (o.rest.size() >= 32) start = crypto::ChaCha20(o.keys.cipher, o.header.iv, o.rest.first(32));
    } else {
      start = CbcPrefix(o.keys.cipher, o.header.iv, o.rest, 32);
    }
    if (!start) return Unexpected(Errorf("%w: file truncated", ErrDamaged));
    if (*start != o.header.stream_start) return Unexpected(ErrWrongCredentials);
  }
  return o;
}

// The decrypted, checked and decompressed payload of `rest` (the bytes after the header).
inline Result<Bytes> PayloadOf(const Header& h, const MasterKeys& keys, ByteView rest) {
  Bytes plain;
  if (h.IsV4()) {
    VN_TRY(Bytes blocks, ReadHMACBlocks(rest.subspan(std::min<size_t>(64, rest.size())), keys.hmac));
    VN_TRY(plain, Decrypt(keys.cipher, h.iv, blocks, h.cipher));
  } else {
    VN_TRY(Bytes dec, Decrypt(keys.cipher, h.iv, rest, h.cipher));
    if (dec.size() < 32) return Unexpected(Errorf("%w: file truncated", ErrDamaged));
    VN_TRY(plain, ReadHashedBlocks(ByteView(dec).subspan(32)));
  }
  if (h.compression != 1) return plain;
  return Gunzip(plain);
}

// The document and the inner stream of a payload. 4.x: fields of a 1-byte id and a 4-byte
// length up to the field of id 0; field 1 is the stream id, field 2 its key.
struct Document {
  std::string xml;
  uint32_t streamID = 0;
  Bytes streamKey;
};
inline Result<Document> DocumentOf(const Header& h, Bytes payload) {
  Document d;
  if (!h.IsV4()) {
    d.streamID = h.stream_id;
    d.streamKey = h.stream_key;
    d.xml.assign(payload.begin(), payload.end());
    return d;
  }
  size_t pos = 0;
  for (;;) {
    if (payload.size() - pos < 5) return Unexpected(Errorf("%w: inner header truncated", ErrDamaged));
    uint8_t id = payload[pos];
    uint32_t len = LoadLE32(payload.data() + pos + 1);
    pos += 5;
    if (len > payload.size() - pos) return Unexpected(Errorf("%w: inner header field too long", ErrDamaged));
    if (id == 1 && len == 4) d.streamID = LoadLE32(payload.data() + pos);
    if (id == 2) d.streamKey.assign(payload.begin() + pos, payload.begin() + pos + len);
    pos += len;
    if (id == 0) break;
  }
  d.xml.assign(payload.begin() + pos, payload.end());
  return d;
}

// Decodes the protected values of a tree in document order (each element before its
// children), as the file's reader does.
inline Error Unprotect(XmlTree& tree, InnerStream& stream) {
  std::vector<Node*> todo{tree.Root()};
  while (!todo.empty()) {
    Node* n = todo.back();
    todo.pop_back();
    if (IsProtected(n) && !n->text.empty()) {
      auto raw = Base64Decode(n->text);
      if (!raw) return Errorf("%w: protected value isn't base64", ErrDamaged);
      stream.XORKeyStream(*raw, *raw);
      n->text.assign(AsChars(*raw));
    }
    for (size_t i = n->children.size(); i-- > 0;) todo.push_back(n->children[i]);
  }
  return Error();
}

}  // namespace vn::pw::kdbx::test
