#include "cmd/vn-passwords/command.h"

namespace vn::pw::service {

void RegisterAll() {}

}  // namespace vn::pw::service
