// The signed description of one account-server request. The account server checks it; nothing
// in this program verifies request signatures.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "base/bytes.h"
#include "keys/keys.h"

namespace vn::auth {

struct Request {
  std::string Method;  // always "POST"
  std::string Host;    // the host the client binds into signatures, not the URL's
  std::string Path;    // such as "/v1/pull"
  std::string AccountID;
  std::string DeviceID;  // a device identifier, or "root"
  int64_t Time = 0;      // Unix seconds
  std::array<uint8_t, 16> Nonce{};
  std::array<uint8_t, 32> BodyHash{};  // set by SignRequest

  // "vantrel v1 request", the five texts, time, nonce and body hash.
  Bytes Message() const;
};

// Stores SHA-256 of body in req.BodyHash and signs the request's message.
std::array<uint8_t, 64> SignRequest(const keys::PrivateKey& key, Request& req, ByteView body);

}  // namespace vn::auth
