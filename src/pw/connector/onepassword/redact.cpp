/*
 * Rewrites a text in passes, each reading the last one's result: listed secrets, then token-shaped
 * runs, then the one-time-password address tail. The length cut comes last, so a secret straddling
 * the limit is replaced whole first.
 */
#include "pw/connector/onepassword/redact.h"

#include <algorithm>
#include <vector>

#include "pw/connector/onepassword/mapping.h"

namespace vn::pw::onepassword {
namespace {

constexpr std::string_view kMark = "[redacted]";

bool TokenChar(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-' ||
         c == '=' || c == '.';
}

// Length of the token starting at s[i], or 0.
size_t TokenAt(std::string_view s, size_t i) {
  size_t head = 0;
  if (s.substr(i, kServiceAccountTokenPrefix.size()) == kServiceAccountTokenPrefix) {
    head = kServiceAccountTokenPrefix.size();
  } else if (s.substr(i, 3) == "eyJ") {
    head = 3;
  } else {
    return 0;
  }
  size_t j = i + head;
  while (j < s.size() && TokenChar(s[j])) j++;
  // A prefix with nothing after it is no token: "ops_" before a space gives 0, while "eyJab" gives
  // 5.
  return j > i + head ? j - i : 0;
}

}  // namespace

std::string Redact(std::string_view text, std::span<const std::string_view> secrets) {
  std::vector<std::string_view> order(secrets.begin(), secrets.end());
  std::stable_sort(order.begin(), order.end(),
                   [](std::string_view a, std::string_view b) { return a.size() > b.size(); });
  std::string s(text);
  for (std::string_view secret : order) {
    // Sizes only fall from here, so the rest are too short as well. This also stops empty secrets,
    // whose matches would never advance `from`.
    if (secret.size() < 3) break;
    std::string out;
    size_t from = 0;
    for (size_t at; (at = s.find(secret, from)) != std::string::npos; from = at + secret.size()) {
      out.append(s, from, at - from);
      out += kMark;
    }
    // A match moves `from` at least 3 bytes on, so 0 means none was found.
    if (from == 0) continue;
    out.append(s, from);
    s = std::move(out);
  }

  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size();) {
    size_t n = TokenAt(s, i);
    if (n > 0) {
      out += kMark;
      i += n;
    } else {
      out.push_back(s[i++]);
    }
  }

  for (size_t i = 0; i < out.size(); i++) {
    if (HasPrefixFold(std::string_view(out).substr(i), "otpauth://")) {
      out.resize(i);
      out += kMark;
      break;
    }
  }
  if (out.size() > kRedactKeep) {
    out.resize(kRedactKeep);
    out += "...";
  }
  return out;
}

}  // namespace vn::pw::onepassword
