// What the turn-on sheet makes of the recovery text the user entered: the status line under the
// field (with its symbol and whether the turn-on button may be pressed), and the secret it sends.
// Pure: no Qt. The text is a secret: nothing here keeps or logs it, and what it made of it along
// the way is wiped before it returns.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "base/crypto/secret.h"

namespace vn::app::recovery {

struct EntryStatus {
  std::string text;    // "Recovery code", "24 words", or the count followed by " of 24 words"
  std::string symbol;  // "qrcode", "checkmark.circle" or "circle.dashed"
  bool code = false;   // the text holds the recovery-code prefix
  size_t words = 0;    // the words found; not counted when a code is present
  bool ready = false;  // a code, or exactly 24 words
  friend bool operator==(const EntryStatus&, const EntryStatus&) = default;
};

// The status of a text. A text with the code prefix counts as a code (whatever follows it), so
// its words are not counted.
EntryStatus StatusOf(std::string_view text);

// The secret the text stands for: the recovery code when the text holds one (also with words
// beside it), otherwise its words joined by single spaces.
crypto::SecretText SecretOf(std::string_view text);

}  // namespace vn::app::recovery
