/*
 * Drops the last component of the executable's link target; a result that fills the whole buffer
 * may be cut short, so it counts as unknown.
 */
#include "base/self.h"

#include <unistd.h>

#include <climits>

namespace vn {

std::string ExecutableFolder() {
  char buf[PATH_MAX];
  const ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf);
  if (n <= 0 || static_cast<size_t>(n) >= sizeof buf) return {};
  std::string path(buf, static_cast<size_t>(n));
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return {};
  return slash == 0 ? "/" : path.substr(0, slash);
}

}  // namespace vn
