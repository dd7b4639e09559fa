// The two text forms of the recovery secret: 24 words of the BIP-39 English list (the list is
// used only as an encoding of the 32 bytes and their checksum) and the one-line recovery code.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "keys/keys.h"

namespace vn::keys {

inline const Sentinel ErrPhraseLength{"recovery phrase must be 24 words"};
inline const Sentinel ErrPhraseChecksum{"recovery phrase checksum mismatch (check for a mistyped word)"};
inline const Sentinel ErrNotRecoveryCode{"not a Vantrel recovery code"};

// A word of a recovery phrase that is not in the list. Position counts from 1; the word is
// the lower-cased text as it was read.
class UnknownWordError final : public ErrorNode {
 public:
  UnknownWordError(int position, std::string word) : position(position), word(std::move(word)) {}
  std::string Message() const override;
  int position;
  std::string word;
};

// Reads 24 words separated by white space, in any letter case. Fails with ErrPhraseLength
// (wrapped with the count), an UnknownWordError or ErrPhraseChecksum.
Result<RecoverySecret> ParseMnemonic(std::string_view text);

// Reads a recovery code; surrounding white space and the prefix's letter case do not matter.
// Anything else fails with ErrNotRecoveryCode.
Result<RecoverySecret> ParseKitURI(std::string_view text);

inline constexpr std::string_view kKitPrefix = "vantrel:v1:";

// The word list: 2048 words, and the position of a word (exact match only).
std::span<const std::string_view> WordList();
std::optional<int> WordIndex(std::string_view word);

namespace detail {
// The list as one text, each word followed by a line feed.
std::string_view EnglishWordText();
// The 11-bit group i of b (bits i*11 to i*11+10, bit 0 the top bit of byte 0).
int ReadBits11(std::span<const uint8_t> b, int i);
void WriteBits11(std::span<uint8_t> b, int i, int value);
}  // namespace detail

}  // namespace vn::keys
