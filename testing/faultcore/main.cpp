// vantrel-core-faults: the bookmark service program with its file system seam behind the
// fault-injecting one. The environment variable VN_FAULTS names the faults, separated by ";":
//
//   <action>:<operation>:<path part>:<nth>[:<count>]
//
// action     kill-before, kill-after (SIGKILL just before or just after the call), enospc, eio
// operation  open, write, sync, close, syncdir, rename, remove
// path part  text the call's path holds (a rename's path is "from to")
// nth        the first matching call acted on; count: how many from there (default 1, 0: all)
//
// For example "kill-after:rename:/Bookmarks.plist:2" ends the program right after it replaced
// Safari's file for the second time, and "enospc:write:/.state-:1:0" fills the disk for the
// state file.
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "cmd/vn-mac/app.h"
#include "testing/faultfs/fault_fs.h"

namespace {

using Op = vn::FaultFileSystem::Op;

std::vector<std::string> Split(std::string_view s, char sep) {
  std::vector<std::string> out;
  size_t start = 0;
  for (size_t i = 0; i <= s.size(); i++) {
    if (i == s.size() || s[i] == sep) {
      out.emplace_back(s.substr(start, i - start));
      start = i + 1;
    }
  }
  return out;
}

bool OpOf(const std::string& name, Op* op) {
  static const std::pair<const char*, Op> kOps[] = {
      {"open", Op::Open},       {"write", Op::Write},   {"sync", Op::Sync},    {"close", Op::Close},
      {"syncdir", Op::SyncDir}, {"rename", Op::Rename}, {"remove", Op::Remove}};
  for (const auto& [n, o] : kOps) {
    if (name == n) {
      *op = o;
      return true;
    }
  }
  return false;
}

[[noreturn]] void Kill() {
  ::kill(::getpid(), SIGKILL);
  std::abort();
}

bool AddFault(vn::FaultFileSystem& fs, const std::string& spec) {
  std::vector<std::string> f = Split(spec, ':');
  if (f.size() < 4 || f.size() > 5) return false;
  vn::FaultFileSystem::Rule r;
  if (!OpOf(f[1], &r.op)) return false;
  r.path_part = f[2];
  r.nth = std::atoi(f[3].c_str());
  r.count = f.size() == 5 ? std::atoi(f[4].c_str()) : 1;
  if (r.nth < 1 || r.count < 0) return false;
  if (f[0] == "kill-before") {
    r.before = Kill;
  } else if (f[0] == "kill-after") {
    r.after = Kill;
  } else if (f[0] == "enospc") {
    r.fail_errno = ENOSPC;
  } else if (f[0] == "eio") {
    r.fail_errno = EIO;
  } else {
    return false;
  }
  fs.AddRule(std::move(r));
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  static vn::FaultFileSystem fs;
  if (const char* spec = std::getenv("VN_FAULTS")) {
    for (const std::string& one : Split(spec, ';')) {
      if (one.empty()) continue;
      if (!AddFault(fs, one)) {
        std::fprintf(stderr, "vantrel-core-faults: bad fault %s\n", one.c_str());
        return 2;
      }
    }
  }
  std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  vn::mac::Deps deps;
  deps.fs = &fs;
  return vn::mac::Main(args, std::move(deps));
}
