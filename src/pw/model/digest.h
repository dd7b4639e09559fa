// An item's content hash (Item::Hash) as a key of hash tables.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace vn::pw::model {

using Digest = std::array<uint8_t, 32>;

// A SHA-256 digest is already uniformly spread: its first bytes are hash enough.
struct DigestHash {
  size_t operator()(const Digest& d) const {
    size_t h;
    std::memcpy(&h, d.data(), sizeof h);
    return h;
  }
};

}  // namespace vn::pw::model
