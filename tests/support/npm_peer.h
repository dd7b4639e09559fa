// Outside packages that `npm ci` installs from their lockfiles for the program and its tests
// (./run test does it; see `peers` in run). A test that needs one runs it, skips with the reason
// when `npm ci` could not run there (it leaves npm-ci.failed behind), and fails when the
// package was simply never installed.
//
//   VN_NEED_NPM_PEER(VN_BINDIR "/lib/vantrel/op-bridge", "@1password/sdk");
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "support/text_file.h"

namespace vn::testing {

// Empty when `package` is installed under dir/node_modules; else why not: the text npm ci left
// in dir/npm-ci.failed (failed), or nothing to show (never installed).
struct NpmPeerState {
  bool installed = false;
  std::optional<std::string> failed;
};
inline NpmPeerState NpmPeer(const std::string& dir, const std::string& package) {
  NpmPeerState s;
  s.installed = std::filesystem::exists(dir + "/node_modules/" + package + "/package.json");
  if (!s.installed && std::filesystem::exists(dir + "/npm-ci.failed")) s.failed = ReadText(dir + "/npm-ci.failed");
  return s;
}

}  // namespace vn::testing

#define VN_NEED_NPM_PEER(dir, package)                                                                    \
  do {                                                                                                    \
    const ::vn::testing::NpmPeerState vn_peer = ::vn::testing::NpmPeer(dir, package);                    \
    if (!vn_peer.installed) {                                                                             \
      if (vn_peer.failed) GTEST_SKIP() << *vn_peer.failed;                                                \
      FAIL() << package << " is not installed in " << (dir) << ": ./run test installs it (npm ci --prefix " \
             << (dir) << " --ignore-scripts)";                                                            \
    }                                                                                                     \
  } while (0)
