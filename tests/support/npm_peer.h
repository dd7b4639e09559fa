// Outside packages that `npm ci` installs from their lockfiles for the program and its tests
// (./run test does it; see `peers` in run). A test that needs one fails at once when the package
// is missing, saying why: the reason `npm ci` left in dir/npm-ci.failed, or that it never ran
// there. A missing peer is never a silent pass.
//
//   VN_NEED_NPM_PEER(VN_BINDIR "/lib/vantrel/op-bridge", "@1password/sdk");
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "support/text_file.h"

namespace vn::testing {

// Whether `package` is installed under dir/node_modules; when not, the text `npm ci` left in
// dir/npm-ci.failed if it failed there.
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

#define VN_NEED_NPM_PEER(dir, package)                                                                               \
  do {                                                                                                               \
    const ::vn::testing::NpmPeerState vn_peer = ::vn::testing::NpmPeer(dir, package);                                \
    if (!vn_peer.installed) {                                                                                        \
      if (vn_peer.failed) FAIL() << package << " is not installed: " << *vn_peer.failed;                             \
      FAIL() << package << " is not installed in " << (dir) << ": ./run test installs it (npm ci --prefix " << (dir) \
             << " --ignore-scripts)";                                                                                \
    }                                                                                                                \
  } while (0)
