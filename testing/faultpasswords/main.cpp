// vantrel-passwords-faults: the password service program with its file system seam (its data
// folder and the KeePass files it keeps) behind the fault-injecting one. The environment
// variable VN_FAULTS names the faults (the form is in testing/faultfs/fault_list.h), with one
// action of this program's own:
//
//   peer-save   just before the call, another application saves the file VN_PEER_TO: the file
//               VN_PEER_FROM, written by the test beforehand, is renamed over it.
//
// For example "peer-save:exchange:/Passwords.kdbx:1" has another application save the database
// in the last moment before the service swaps its own save in, and
// "kill-before:exchange:/.Passwords.kdbx.vantrel-:1" ends the program there.
#include <signal.h>
#include <stdio.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "base/context.h"
#include "cmd/vn-passwords/command.h"
#include "testing/faultfs/fault_fs.h"
#include "testing/faultfs/fault_list.h"

namespace {

bool PeerSave(std::string_view action, vn::FaultFileSystem::Rule& r) {
  if (action != "peer-save") return false;
  const char* from = std::getenv("VN_PEER_FROM");
  const char* to = std::getenv("VN_PEER_TO");
  if (from == nullptr || to == nullptr) return false;
  r.before = [from = std::string(from), to = std::string(to)] {
    // Past the seam: the other application doesn't write through this program's file system.
    if (std::rename(from.c_str(), to.c_str()) != 0) std::perror("vantrel-passwords-faults: peer-save");
  };
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  ::signal(SIGPIPE, SIG_IGN);
  static vn::FaultFileSystem fs;
  if (const char* faults = std::getenv("VN_FAULTS")) {
    if (!vn::AddFaults(fs, faults, PeerSave)) {
      std::fprintf(stderr, "vantrel-passwords-faults: bad faults %s\n", faults);
      return 2;
    }
  }
  std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  vn::pw::service::RegisterAll(fs);
  vn::pw::service::Stdio io{vn::rpc::FdReader(0), vn::rpc::FdWriter(1), vn::rpc::FdWriter(2)};
  vn::pw::service::RunOptions options;
  options.default_api = "http://127.0.0.1:1";
  options.app.fs = &fs;
  return vn::pw::service::Run(vn::Context::Background(), args, io, options);
}
