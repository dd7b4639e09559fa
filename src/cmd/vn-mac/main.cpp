// vantrel-core: the bookmark service the menu-bar application starts as a child process.
#include <string>
#include <vector>

#include "base/memory.h"
#include "cmd/vn-mac/app.h"

int main(int argc, char** argv) {
  vn::KeepFreedMemory();
  std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  return vn::mac::Main(args);
}
