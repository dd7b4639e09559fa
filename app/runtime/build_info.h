// Facts of the build, as the application's information dictionary: the update feed address and
// its signing key, the short version, the source revision, the support mailbox and the product
// page. They are set when the build is configured (CMake: VN_UPDATE_FEED,
// VN_UPDATE_SIGNING_KEY, VN_APP_VERSION, VN_GIT_VERSION, VN_SUPPORT_MAIL, VN_PRODUCT_PAGE).
// AppInfoOf reads them from any dictionary, so tests can hand in their own.
#pragma once

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace vn::app {

using InfoDictionary = std::map<std::string, std::string, std::less<>>;

namespace info_key {
inline constexpr std::string_view kUpdateFeed = "SUFeedURL";
inline constexpr std::string_view kSigningKey = "SUPublicEDKey";
inline constexpr std::string_view kShortVersion = "CFBundleShortVersionString";
inline constexpr std::string_view kGitVersion = "VantrelGitVersion";
inline constexpr std::string_view kSupportMail = "VantrelSupportMail";
inline constexpr std::string_view kProductPage = "VantrelProductPage";
}  // namespace info_key

// This build's dictionary. A value configured empty is left out (absent), except the signing
// key, whose empty text is a value of its own.
const InfoDictionary& BuildInfo();

class AppInfoOf {
 public:
  explicit AppInfoOf(const InfoDictionary& d) : d_(d) {}
  // A build that names an update feed is distributed: it ignores the environment and the
  // development switches.
  bool IsDistributed() const;
  // The short version, "dev" when the build has none.
  std::string Short() const;
  // The source revision, when the build has one.
  std::optional<std::string> Git() const;
  std::optional<std::string> Get(std::string_view key) const;

 private:
  const InfoDictionary& d_;
};

}  // namespace vn::app
