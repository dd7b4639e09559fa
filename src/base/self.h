// Where this program itself is, for finding what is installed beside it.
#pragma once

#include <string>

namespace vn {

// The folder of this process's executable (from /proc/self/exe); empty when unknown.
std::string ExecutableFolder();

}  // namespace vn
