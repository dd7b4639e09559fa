/*
 * Encodes a request's fields for signing and signs them together with a hash of its body.
 */
#include "auth/request.h"

#include "auth/message.h"
#include "base/crypto/crypto.h"

namespace vn::auth {

Bytes Request::Message() const {
  return auth::Message("vantrel v1 request")
      .String(Method)
      .String(Host)
      .String(Path)
      .String(AccountID)
      .String(DeviceID)
      .I64(Time)
      .Raw(Nonce)
      .Raw(BodyHash)
      .bytes();
}

std::array<uint8_t, 64> SignRequest(const keys::PrivateKey& key, Request& req, ByteView body) {
  // The hash is part of the message, so it must be set before Message() is called.
  req.BodyHash = crypto::Sha256(body);
  return crypto::Ed25519Sign(key, req.Message());
}

}  // namespace vn::auth
