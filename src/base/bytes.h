// Byte strings and their text forms: hex, Base32 (RFC 4648, unpadded) and Base64 (standard and
// URL-safe alphabets, padded and unpadded). Decoders are strict: anything that is not the
// canonical form of some bytes fails.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace vn {

using Bytes = std::vector<uint8_t>;
using ByteView = std::span<const uint8_t>;

// The characters of s as bytes, and bytes as characters; no copy is made.
ByteView AsBytes(std::string_view s);
std::string_view AsChars(ByteView b);

inline const Sentinel ErrBadHex{"bytes: invalid hex"};
inline const Sentinel ErrBadBase32{"bytes: invalid base32"};
inline const Sentinel ErrBadBase64{"bytes: invalid base64"};

// Lower-case hex. Decoding accepts either case; an odd length or another character fails.
std::string HexEncode(ByteView b);
Result<Bytes> HexDecode(std::string_view s);

// RFC 4648 Base32 without padding, upper or lower case letters.
std::string Base32Encode(ByteView b);
std::string Base32EncodeLower(ByteView b);
// Decoding accepts letters in either case, no padding and no spaces. A length that no byte
// count produces, or unused trailing bits that are not zero, fail.
Result<Bytes> Base32Decode(std::string_view s);

// Standard Base64 with '=' padding. Decoding wants a length that is a multiple of four, padding
// only at the end, no whitespace, and zero unused bits in the last character.
std::string Base64Encode(ByteView b);
Result<Bytes> Base64Decode(std::string_view s);
// The same with the URL-safe alphabet ('-' and '_' in place of '+' and '/').
Result<Bytes> Base64URLDecode(std::string_view s);
// Unpadded text of either alphabet: no '=' at all, a length that some byte count gives (never
// one more than a multiple of four), zero unused bits in the last character.
Result<Bytes> RawBase64Decode(std::string_view s);
Result<Bytes> RawBase64URLDecode(std::string_view s);

}  // namespace vn
