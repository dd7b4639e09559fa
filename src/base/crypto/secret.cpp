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

SecretBytes& SecretBytes::operator=(SecretBytes&& other) noexcept {
  if (this != &other) {
    crypto::Wipe(bytes_);
    bytes_ = std::move(other.bytes_);
    other.bytes_.clear();
  }
  return *this;
}

SecretBytes& SecretBytes::operator=(Bytes bytes) noexcept {
  crypto::Wipe(bytes_);
  bytes_ = std::move(bytes);
  return *this;
}

}  // namespace vn::crypto
