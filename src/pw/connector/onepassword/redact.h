// Keeping secrets out of error texts. Both 1Password connectors pass every text that 1Password
// (its SDK or a Connect server) hands back through Redact before it can reach an error.
#pragma once

#include <span>
#include <string>
#include <string_view>

namespace vn::pw::onepassword {

// The four characters every 1Password service-account token begins with. The account checks
// of the service know a pasted token by it too.
inline constexpr std::string_view kServiceAccountTokenPrefix = "ops_";

// The longest text Redact answers: 160 bytes and "...".
inline constexpr size_t kRedactKeep = 160;

// text with secrets replaced by "[redacted]":
//  1. every occurrence of each given secret of at least 3 bytes, the longest secrets first (so a
//     short secret inside a longer one cannot leave the rest of the longer one readable), in
//     list order among secrets of the same length; shorter secrets are left alone;
//  2. every run of a token: kServiceAccountTokenPrefix or "eyJ" (the start of a JSON Web
//     Token), each followed by one or more of A-Z a-z 0-9 _ - = . (other words that merely
//     look alike, such as "invalid_request", stay readable);
//  3. everything from the first "otpauth://" (in any letter case) to the end;
// then cut after 160 bytes with "..." appended when longer.
std::string Redact(std::string_view text, std::span<const std::string_view> secrets);

}  // namespace vn::pw::onepassword
