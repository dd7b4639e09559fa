// The update feed: a JSON document at the build's feed address listing the published versions,
//
//   {"items": [{"version": "1.2", "channel": "beta", "url": "https://.../Vantrel-1.2.zip",
//               "length": 48213, "signature": "<Base64 Ed25519 signature of the archive>"}]}
//
// with "channel" absent or empty for the default channel. Versions are dotted decimal numbers.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace vn::app {

inline const Sentinel ErrBadFeed{"update: the update feed cannot be read"};
inline const Sentinel ErrBadVersion{"update: not a version number"};

// Dotted decimal, 1 to 4 parts of at most 6 digits each ("1", "1.2", "10.4.1").
struct Version {
  std::vector<uint32_t> parts;
  static Result<Version> Parse(std::string_view text);
  // Missing parts count as 0: 1.2 == 1.2.0.
  friend std::strong_ordering operator<=>(const Version& a, const Version& b);
  friend bool operator==(const Version& a, const Version& b) { return (a <=> b) == 0; }
};

struct FeedItem {
  std::string version;
  std::string channel;  // empty: the default channel
  std::string url;
  int64_t length = 0;
  std::string signature;  // Base64
};

// The items of a feed document. A document that is not JSON of that shape fails with
// ErrBadFeed; an item without a usable version, address or length is left out.
Result<std::vector<FeedItem>> ParseFeed(std::string_view json);

// The newest item above `running` whose channel is the default one or one of `channels`, and
// whose archive is fetched over HTTPS.
std::optional<FeedItem> NewestUpdate(const std::vector<FeedItem>& items, const Version& running,
                                     const std::vector<std::string>& channels);

}  // namespace vn::app
