#include "base/crypto/secret.h"

#include "base/crypto/crypto.h"

namespace vn::crypto {

void Wipe(std::string& s) {
  SecureZero(s.data(), s.capacity());
  s.clear();
}

void Wipe(Bytes& b) {
  SecureZero(b.data(), b.capacity());
  b.clear();
}

void Wipe(std::span<uint8_t> b) { SecureZero(b.data(), b.size()); }

void Wipe(std::vector<std::pair<std::string, std::string>>& pairs) {
  for (auto& [name, value] : pairs) {
    Wipe(name);
    Wipe(value);
  }
}

}  // namespace vn::crypto
