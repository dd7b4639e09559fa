// The recovery secret as users hand it over: 24 words or the one-line recovery code, typed or
// pasted with whatever came along (numbered lists, commas, line breaks, non-breaking spaces,
// a full stop at the end, capitals). The text is cleaned up here and then read by the strict
// parsers of the keys package.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/json/json.h"
#include "base/random.h"
#include "keys/keys.h"

namespace vn::extcore {

// A fresh secret in both of its text forms. JSON: "words", "kit".
struct Secret {
  std::vector<std::string> Words;  // the 24 recovery words
  std::string Kit;                 // the recovery code: "vantrel:v1:" and 52 Base32 characters

  static constexpr auto kJsonFields =
      std::make_tuple(json::Field("words", &Secret::Words), json::Field("kit", &Secret::Kit));
  friend bool operator==(const Secret&, const Secret&) = default;
};

// A new secret of 32 bytes from the random source (the system's by default).
Secret NewSecret(RandomSource& random = SystemRandom());

// Reads pasted text as a recovery secret: after SecretText, a text that begins with the code's
// prefix is read as a recovery code, anything else as the 24 words. The keys package's errors
// come back unchanged: keys::ErrPhraseLength (wrapped with the count), keys::UnknownWordError,
// keys::ErrPhraseChecksum, keys::ErrNotRecoveryCode.
Result<keys::RecoverySecret> ParseSecret(std::string_view text);

// The cleaned-up text: the recovery code (prefix in lower case, white space inside removed, the
// characters in upper case, ending at the first character that cannot belong to it and after
// at most 52 characters), or else the words of RecoveryWords joined by single spaces.
std::string SecretText(std::string_view text);

// The words of the text in recovery order, lower-cased. Words are runs of Unicode letters and
// digits; everything else separates them. A number in front of a word numbers it; when every
// word is numbered and the numbers are exactly 1 to the count, the words come back in the order
// of their numbers, otherwise in the order of the text.
std::vector<std::string> RecoveryWords(std::string_view text);

}  // namespace vn::extcore
