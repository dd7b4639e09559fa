/*
 * Turns the entered text into a status line or into the secret to send. Both paths ask for a
 * recovery code first and fall back to the words only when there is none, so the status and the
 * secret agree on which one counts.
 */
#include "setup/turn_on_entry.h"

#include <optional>
#include <vector>

#include "setup/recovery_text.h"

namespace vn::app::recovery {

namespace {

// Each word is overwritten before the list is emptied, since clearing alone would release the
// memory with its contents intact.
void WipeAll(std::vector<std::string>& words) {
  for (std::string& w : words) crypto::Wipe(w);
  words.clear();
}

}  // namespace

EntryStatus StatusOf(std::string_view text) {
  EntryStatus s;
  std::optional<std::string> code = Kit(text);
  if (code) {
    crypto::Wipe(*code);
    s.code = true;
    s.ready = true;
    s.text = "Recovery code";
    s.symbol = "qrcode";
    return s;
  }
  s.words = WordCount(text);
  s.ready = s.words == 24;
  s.text = s.ready ? std::string("24 words") : std::to_string(s.words) + " of 24 words";
  s.symbol = s.ready ? "checkmark.circle" : "circle.dashed";
  return s;
}

crypto::SecretText SecretOf(std::string_view text) {
  std::optional<std::string> code = Kit(text);
  if (code) return crypto::SecretText(std::move(*code));
  std::vector<std::string> words = Words(text);
  size_t size = 0;
  // One extra per word covers the space: words of 4 and 5 letters reserve 11 for the 10 characters
  // joined.
  for (const std::string& w : words) size += w.size() + 1;
  // Reserved first, so joining never moves the secret to a larger buffer and leaves the old one.
  crypto::SecretText joined;
  joined.value().reserve(size);
  for (size_t i = 0; i < words.size(); ++i) {
    if (i > 0) joined.value().push_back(' ');
    joined.value() += words[i];
  }
  WipeAll(words);
  return joined;
}

}  // namespace vn::app::recovery
