/*
 * Turns the values fixed at build time into one read-only dictionary and answers lookups over any
 * such dictionary. BuildInfo fills its map from the macros, and AppInfoOf reads whichever map it
 * was given by reference, so that map must outlive the reader.
 */
#include "runtime/build_info.h"

#ifndef VN_UPDATE_FEED
#define VN_UPDATE_FEED ""
#endif
#ifndef VN_UPDATE_SIGNING_KEY
#define VN_UPDATE_SIGNING_KEY ""
#endif
#ifndef VN_APP_VERSION
#define VN_APP_VERSION ""
#endif
#ifndef VN_GIT_VERSION
#define VN_GIT_VERSION ""
#endif
#ifndef VN_SUPPORT_MAIL
#define VN_SUPPORT_MAIL ""
#endif
#ifndef VN_PRODUCT_PAGE
#define VN_PRODUCT_PAGE ""
#endif

namespace vn::app {

const InfoDictionary& BuildInfo() {
  // Built on the first call and kept for the life of the process, so the returned reference can be
  // held.
  static const InfoDictionary d = [] {
    InfoDictionary m;
    auto put = [&m](std::string_view k, std::string_view v) {
      if (!v.empty()) m.emplace(k, v);
    };
    put(info_key::kUpdateFeed, VN_UPDATE_FEED);
    m.emplace(info_key::kSigningKey, VN_UPDATE_SIGNING_KEY);
    put(info_key::kShortVersion, VN_APP_VERSION);
    put(info_key::kGitVersion, VN_GIT_VERSION);
    put(info_key::kSupportMail, VN_SUPPORT_MAIL);
    put(info_key::kProductPage, VN_PRODUCT_PAGE);
    return m;
  }();
  return d;
}

std::optional<std::string> AppInfoOf::Get(std::string_view key) const {
  auto it = d_.find(key);
  if (it == d_.end()) return std::nullopt;
  return it->second;
}

bool AppInfoOf::IsDistributed() const {
  auto feed = Get(info_key::kUpdateFeed);
  // The empty check matters for dictionaries handed in by a caller, since BuildInfo adds no empty
  // feed.
  return feed && !feed->empty();
}

std::string AppInfoOf::Short() const { return Get(info_key::kShortVersion).value_or("dev"); }

std::optional<std::string> AppInfoOf::Git() const { return Get(info_key::kGitVersion); }

}  // namespace vn::app
