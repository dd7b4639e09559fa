/*
 * Draws random node IDs and hashes a node's kind and text into a fingerprint.
 */
#include "base/bytes.h"
#include "base/crypto/crypto.h"
#include "tree/tree.h"

namespace vn::tree {

std::string NewID(RandomSource& random) {
  auto b = RandomArray<10>(random);
  return Base32Encode(b);  // 80 bits: exactly 16 characters, no padding
}

Hash Fingerprint(Kind kind, std::string_view title, std::string_view url) {
  const uint8_t k = static_cast<uint8_t>(kind);
  // A bookmark's title is left out, so retitling keeps its fingerprint; the kind byte separates
  // equal texts of different kinds.
  return crypto::Sha256({ByteView(&k, 1), AsBytes(kind == Kind::Bookmark ? url : title)});
}

}  // namespace vn::tree
