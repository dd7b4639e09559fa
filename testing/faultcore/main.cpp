// vantrel-core-faults: the bookmark service program with its file system seam behind the
// fault-injecting one. The environment variable VN_FAULTS names the faults (the form is in
// testing/faultfs/fault_list.h). For example "kill-after:rename:/Bookmarks.plist:2" ends the
// program right after it replaced Safari's file for the second time, and
// "enospc:write:/.state-:1:0" fills the disk for the state file.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "cmd/vn-mac/app.h"
#include "testing/faultfs/fault_fs.h"
#include "testing/faultfs/fault_list.h"

int main(int argc, char** argv) {
  static vn::FaultFileSystem fs;
  if (const char* faults = std::getenv("VN_FAULTS")) {
    if (!vn::AddFaults(fs, faults)) {
      std::fprintf(stderr, "vantrel-core-faults: bad faults %s\n", faults);
      return 2;
    }
  }
  std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  vn::mac::Deps deps;
  deps.fs = &fs;
  return vn::mac::Main(args, std::move(deps));
}
