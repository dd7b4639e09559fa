#include "cmd/vn-passwords/command.h"
#include "pw/connector/onepassword/connector.h"

namespace vn::pw::service {

void RegisterAll() { onepassword::RegisterOnePassword(); }

}  // namespace vn::pw::service
