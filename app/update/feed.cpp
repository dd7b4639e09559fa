/*
 * Turns feed text into items and picks the one to offer. ParseFeed decodes into the wire structs
 * and passes on the usable items; NewestUpdate then filters those by channel, address scheme and
 * version. Both rely on Version::Parse, so a version that does not parse drops its item rather
 * than failing the feed.
 */
#include "update/feed.h"

#include <algorithm>
#include <tuple>

#include "base/json/json.h"

namespace vn::app {

namespace {

struct WireItem {
  std::string version;
  std::string channel;
  std::string url;
  int64_t length = 0;
  std::string signature;
  static constexpr auto kJsonFields =
      std::make_tuple(json::Field("version", &WireItem::version), json::Field("channel", &WireItem::channel),
                      json::Field("url", &WireItem::url), json::Field("length", &WireItem::length),
                      json::Field("signature", &WireItem::signature));
};

struct WireFeed {
  std::vector<WireItem> items;
  static constexpr auto kJsonFields = std::make_tuple(json::Field("items", &WireFeed::items, json::kRequired));
};

// The most items a feed may list; a real one holds a few dozen.
constexpr size_t kMaxItems = 1000;
// The largest archive the feed may announce.
constexpr int64_t kMaxArchive = int64_t{512} << 20;

}  // namespace

// Walks from dot to dot. A leading, doubled or trailing dot yields an empty part and is refused:
// "1.2." fails on its third part.
Result<Version> Version::Parse(std::string_view text) {
  Version v;
  size_t start = 0;
  while (true) {
    size_t dot = text.find('.', start);
    std::string_view part = text.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
    // The count is tested before the push, so a fifth part fails. Six digits give at most 999999,
    // so n cannot overflow.
    if (part.empty() || part.size() > 6 || v.parts.size() == 4)
      return Unexpected(Errorf("%w: %q", ErrBadVersion, std::string(text)));
    uint32_t n = 0;
    for (char c : part) {
      if (c < '0' || c > '9') return Unexpected(Errorf("%w: %q", ErrBadVersion, std::string(text)));
      n = n * 10 + static_cast<uint32_t>(c - '0');
    }
    v.parts.push_back(n);
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  return v;
}

// Compares numerically part by part, so 1.10 is above 1.9, and 1.2 is below 1.2.1 because its
// third part counts as 0.
std::strong_ordering operator<=>(const Version& a, const Version& b) {
  const size_t n = std::max(a.parts.size(), b.parts.size());
  for (size_t i = 0; i < n; ++i) {
    const uint32_t x = i < a.parts.size() ? a.parts[i] : 0;
    const uint32_t y = i < b.parts.size() ? b.parts[i] : 0;
    if (x != y) return x <=> y;
  }
  return std::strong_ordering::equal;
}

Result<std::vector<FeedItem>> ParseFeed(std::string_view text) {
  json::DecodeOptions opts;
  opts.max_depth = 8;
  Result<WireFeed> feed = json::Decode<WireFeed>(text, opts);
  if (!feed) return Unexpected(Errorf("%w: %w", ErrBadFeed, feed.error()));
  if (feed->items.size() > kMaxItems) return Unexpected(Errorf("%w: %d items", ErrBadFeed, feed->items.size()));
  std::vector<FeedItem> items;
  for (WireItem& w : feed->items) {
    // One bad item is skipped without losing the rest. The signature is not examined here;
    // VerifyArchive does that once the archive is downloaded.
    if (!Version::Parse(w.version) || w.url.empty() || w.length <= 0 || w.length > kMaxArchive) continue;
    items.push_back({std::move(w.version), std::move(w.channel), std::move(w.url), w.length, std::move(w.signature)});
  }
  return items;
}

std::optional<FeedItem> NewestUpdate(const std::vector<FeedItem>& items, const Version& running,
                                     const std::vector<std::string>& channels) {
  std::optional<FeedItem> best;
  std::optional<Version> best_version;
  for (const FeedItem& item : items) {
    // An item without a channel passes whatever `channels` holds.
    if (!item.channel.empty() && std::find(channels.begin(), channels.end(), item.channel) == channels.end()) continue;
    if (!item.url.starts_with("https://")) continue;
    Result<Version> v = Version::Parse(item.version);
    if (!v || !(*v > running)) continue;
    // Strictly greater, so of equal versions such as 1.3 and 1.3.0 the first listed stays.
    if (!best_version || *v > *best_version) {
      best = item;
      best_version = *v;
    }
  }
  return best;
}

}  // namespace vn::app
