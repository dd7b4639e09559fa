// Stand-ins for the lock-out and rotation steps of a sync until the lock-out code lands:
// nothing to finish, a due rotation waits, nothing to reseal.
#include "client/collection.h"

namespace vn::client {

Result<bool> CollectionBase::finishLockOut(const Context&, const member::State&, std::span<const member::Entry>) {
  return false;
}

Error CollectionBase::rotateIfAble(const Context&, const member::State&) {
  return Errorf("client: key rotation pending; waiting for a device with access to every collection");
}

Error CollectionBase::finishRotation(const Context&, const member::State&) { return {}; }

std::unique_ptr<Resealer> Client::MakeResealer(std::string_view, uint32_t, const std::array<uint8_t, 32>&) const {
  return nullptr;
}

}  // namespace vn::client
