/*
 * Turns the text form of a fault list into rules. AddFaults cuts the list at ";", ParseOne cuts
 * each entry at ":" and fills in a rule, and actions it doesn't know go to the caller's own
 * handler. Rules are gathered first and added once the whole list has parsed.
 */
#include "testing/faultfs/fault_list.h"

#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

namespace vn {

namespace {

using Op = FaultFileSystem::Op;

// Empty pieces are kept: "a::b" gives "a", "" and "b". The loop runs one step past the end to add
// the last piece.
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
      {"open", Op::Open},       {"write", Op::Write},   {"sync", Op::Sync},     {"close", Op::Close},
      {"syncdir", Op::SyncDir}, {"rename", Op::Rename}, {"remove", Op::Remove}, {"exchange", Op::Exchange}};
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
  // Gives the function an end that doesn't return, should the signal not have ended the process.
  std::abort();
}

bool ParseOne(const std::string& fault, const FaultAction& own, FaultFileSystem::Rule* r) {
  std::vector<std::string> f = Split(fault, ':');
  if (f.size() < 4 || f.size() > 5) return false;
  if (!OpOf(f[1], &r->op)) return false;
  r->path_part = f[2];
  r->nth = std::atoi(f[3].c_str());
  r->count = f.size() == 5 ? std::atoi(f[4].c_str()) : 1;
  // atoi gives 0 for text without a number, so such an nth is refused here.
  if (r->nth < 1 || r->count < 0) return false;
  if (f[0] == "kill-before") {
    r->before = Kill;
  } else if (f[0] == "kill-after") {
    r->after = Kill;
  } else if (f[0] == "enospc") {
    r->fail_errno = ENOSPC;
  } else if (f[0] == "eio") {
    r->fail_errno = EIO;
  } else if (f[0] == "einval") {
    r->fail_errno = EINVAL;
  } else if (!own || !own(f[0], *r)) {
    // The handler gets the rule with operation, path part and counts already set.
    return false;
  }
  return true;
}

}  // namespace

bool AddFaults(FaultFileSystem& fs, std::string_view list, const FaultAction& own) {
  std::vector<FaultFileSystem::Rule> rules;
  for (const std::string& one : Split(list, ';')) {
    if (one.empty()) continue;
    FaultFileSystem::Rule r;
    if (!ParseOne(one, own, &r)) return false;
    rules.push_back(std::move(r));
  }
  for (auto& r : rules) fs.AddRule(std::move(r));
  return true;
}

}  // namespace vn
