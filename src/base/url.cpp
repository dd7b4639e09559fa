/*
 * Cuts the host part out of a URL and decides whether a host is the local machine. URLHost drops
 * the scheme, query, fragment, path and user part, then has CheckHost vet the characters that
 * remain. Its result may carry a port or brackets, which a caller must strip before
 * IsLoopbackHost.
 */
#include "base/url.h"

#include <arpa/inet.h>

#include <cctype>
#include <cstdint>
#include <cstring>
#include <string>

namespace vn {

namespace {

bool IsAlpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Characters a host part may hold (letters, digits, the unreserved and sub-delimiter marks, and
// percent escapes; brackets and colons for addresses and ports are checked apart).
bool HostChar(char c) {
  if (IsAlpha(c) || IsDigit(c)) return true;
  return std::string_view("-._~!$&'()*+,;=%").find(c) != std::string_view::npos;
}

Error CheckHost(std::string_view host) {
  std::string_view name = host, port;
  if (!host.empty() && host[0] == '[') {
    size_t close = host.find(']');
    if (close == std::string_view::npos) return ErrBadAddress;
    for (char c : host.substr(1, close - 1))
      if (!(std::isxdigit(static_cast<unsigned char>(c)) || c == ':' || c == '.' || c == '%')) return ErrBadAddress;
    name = host.substr(0, close + 1);
    port = host.substr(close + 1);
    if (!port.empty() && port[0] != ':') return ErrBadAddress;
  } else if (size_t colon = host.rfind(':'); colon != std::string_view::npos) {
    // The last colon starts the port, so an IPv6 address without brackets fails: "::1" leaves the
    // name ":", and a colon is no HostChar.
    name = host.substr(0, colon);
    port = host.substr(colon);
    for (char c : name)
      if (!HostChar(c)) return ErrBadAddress;
  } else {
    for (char c : name)
      if (!HostChar(c)) return ErrBadAddress;
  }
  // Starts at 1 to skip the colon. A colon with no digits after it passes.
  for (size_t i = 1; i < port.size(); i++)
    if (!IsDigit(port[i])) return ErrBadAddress;
  return Error();
}

}  // namespace

Result<std::string> URLHost(std::string_view url) {
  for (char c : url)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) return Unexpected(ErrBadAddress);
  std::string_view rest = url;
  // A scheme: a letter, then letters, digits, '+', '-' or '.', up to a colon.
  for (size_t i = 0; i < url.size(); i++) {
    char c = url[i];
    if (IsAlpha(c)) continue;
    if ((IsDigit(c) || c == '+' || c == '-' || c == '.') && i > 0) continue;
    if (c == ':') {
      if (i == 0) return Unexpected(ErrBadAddress);  // missing scheme
      rest = url.substr(i + 1);
    }
    break;
  }
  // Cut first, so that a '/' or '@' in the query or fragment cannot shift the host.
  if (size_t q = rest.find_first_of("?#"); q != std::string_view::npos) rest = rest.substr(0, q);
  if (!rest.starts_with("//")) return Unexpected(ErrBadAddress);  // no host part
  std::string_view authority = rest.substr(2);
  authority = authority.substr(0, authority.find('/'));
  // The last '@' ends the user part: "a@b@host" gives "host".
  if (size_t at = authority.rfind('@'); at != std::string_view::npos) authority = authority.substr(at + 1);
  if (authority.empty()) return Unexpected(ErrBadAddress);
  VN_CHECK(CheckHost(authority));
  return std::string(authority);
}

bool IsLoopbackHost(std::string_view host) {
  if (host.size() == 9) {
    std::string lower(host);
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (lower == "localhost") return true;
  }
  // inet_pton needs a terminated string, which a string_view does not promise.
  std::string h(host);
  in_addr v4;
  if (inet_pton(AF_INET, h.c_str(), &v4) == 1) return (ntohl(v4.s_addr) >> 24) == 127;
  in6_addr v6;
  if (inet_pton(AF_INET6, h.c_str(), &v6) == 1) {
    static constexpr uint8_t kLoopback[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
    static constexpr uint8_t kMapped[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
    if (std::memcmp(v6.s6_addr, kLoopback, 16) == 0) return true;
    return std::memcmp(v6.s6_addr, kMapped, 12) == 0 && v6.s6_addr[12] == 127;
  }
  return false;
}

}  // namespace vn
