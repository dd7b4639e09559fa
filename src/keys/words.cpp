/*
 * Converts the recovery secret to and from text. For the phrase, the 32 bytes and one checksum
 * byte form 264 bits, which are cut into 24 groups of 11, each an index into the word list;
 * reading looks the words up, writes the groups back and compares the checksum. The one-line code
 * is a fixed prefix and Base32, with only its length to check. Both directions share one word
 * table, built on first use and constant afterwards.
 */
#include "keys/words.h"

#include <algorithm>
#include <cstring>
#include <unordered_map>

#include "base/bytes.h"
#include "base/crypto/crypto.h"
#include "base/utf8.h"

namespace vn::keys {

namespace {

// Both members hold views into the list text, which must outlive the table. The index is the
// inverse of words: words[index[w]] is w.
struct WordTable {
  std::vector<std::string_view> words;
  std::unordered_map<std::string_view, int> index;

  WordTable() {
    std::string_view text = detail::EnglishWordText();
    words.reserve(2048);
    while (!text.empty()) {
      size_t nl = text.find('\n');
      // On a last line without a line feed nl is npos, and substr then takes all that is left.
      words.push_back(text.substr(0, nl));
      text.remove_prefix(nl == std::string_view::npos ? text.size() : nl + 1);
    }
    for (size_t i = 0; i < words.size(); ++i) index.emplace(words[i], static_cast<int>(i));
  }
};

const WordTable& Table() {
  static const WordTable table;
  return table;
}

// Length of the white-space character that starts s, or 0. White space is what Unicode calls
// space: the ASCII controls \t \n \v \f \r, the blank, NEL, no-break space and the Z classes.
size_t SpaceAt(std::string_view s) {
  // The first byte is read at once, so s must not be empty; the callers check that first.
  auto b = [&](size_t i) { return static_cast<uint8_t>(s[i]); };
  uint8_t c = b(0);
  if (c == ' ' || (c >= '\t' && c <= '\r')) return 1;
  if (c == 0xC2 && s.size() >= 2 && (b(1) == 0x85 || b(1) == 0xA0)) return 2;
  if (s.size() < 3) return 0;
  uint32_t cp = 0;
  if ((c & 0xF0) == 0xE0 && (b(1) & 0xC0) == 0x80 && (b(2) & 0xC0) == 0x80) {
    // Joins the 4, 6 and 6 payload bits of a three-byte UTF-8 sequence: E2 80 89 gives 0x2000 | 0
    // | 9 = 0x2009, a space.
    cp = ((c & 0x0Fu) << 12) | ((b(1) & 0x3Fu) << 6) | (b(2) & 0x3Fu);
  } else {
    return 0;
  }
  bool space = cp == 0x1680 || (cp >= 0x2000 && cp <= 0x200A) || cp == 0x2028 || cp == 0x2029 || cp == 0x202F ||
               cp == 0x205F || cp == 0x3000;
  return space ? 3 : 0;
}

std::vector<std::string> Fields(std::string_view text) {
  std::vector<std::string> out;
  std::string cur;
  bool in_word = false;
  size_t i = 0;
  while (i < text.size()) {
    size_t n = SpaceAt(text.substr(i));
    if (n > 0) {
      if (in_word) out.push_back(std::move(cur));
      // A moved-from string has an unspecified value, so it is emptied before the next word.
      cur.clear();
      in_word = false;
      i += n;
      continue;
    }
    cur.push_back(text[i]);
    in_word = true;
    ++i;
  }
  if (in_word) out.push_back(std::move(cur));
  return out;
}

bool IsAsciiSpace(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// Trims Unicode white space at both ends.
std::string_view TrimSpace(std::string_view s) {
  while (!s.empty()) {
    size_t n = SpaceAt(s);
    if (n == 0) break;
    s.remove_prefix(n);
  }
  while (!s.empty()) {
    if (IsAsciiSpace(s.back())) {
      s.remove_suffix(1);
      continue;
    }
    bool trimmed = false;
    // UTF-8 is read forwards, so the tail is tried as a two-byte and then a three-byte space. A
    // match must span the whole tail.
    for (size_t n : {size_t{2}, size_t{3}}) {
      if (s.size() >= n && SpaceAt(s.substr(s.size() - n)) == n) {
        s.remove_suffix(n);
        trimmed = true;
        break;
      }
    }
    if (!trimmed) break;
  }
  return s;
}

}  // namespace

namespace detail {

// Collects the group bit by bit, top bit first, so groups may cross bytes. Group 1 starts at bit
// 11, which is byte 1 shifted right by 4. b must reach bit i*11+10.
int ReadBits11(std::span<const uint8_t> b, int i) {
  int v = 0;
  for (int k = 0; k < 11; ++k) {
    int bit = i * 11 + k;
    v = (v << 1) | ((b[bit / 8] >> (7 - bit % 8)) & 1);
  }
  return v;
}

void WriteBits11(std::span<uint8_t> b, int i, int value) {
  for (int k = 0; k < 11; ++k) {
    int bit = i * 11 + k;
    uint8_t mask = static_cast<uint8_t>(1u << (7 - bit % 8));
    // Sets or clears each bit, so old contents of the group do not matter and the neighbouring
    // groups sharing its bytes stay intact.
    if ((value >> (10 - k)) & 1)
      b[bit / 8] |= mask;
    else
      b[bit / 8] &= static_cast<uint8_t>(~mask);
  }
}

}  // namespace detail

std::span<const std::string_view> WordList() { return Table().words; }

std::optional<int> WordIndex(std::string_view word) {
  const auto& idx = Table().index;
  auto it = idx.find(word);
  if (it == idx.end()) return std::nullopt;
  return it->second;
}

std::string UnknownWordError::Message() const {
  return Sprintf("word %d %q is not in the recovery word list", position, word);
}

std::vector<std::string> RecoverySecret::ToMnemonic() const {
  std::array<uint8_t, 33> buf;
  std::memcpy(buf.data(), bytes.data(), 32);
  // The checksum is the first byte of the secret's SHA-256. The last word, bits 253 to 263, thus
  // holds the secret's last 3 bits and all 8 checksum bits.
  buf[32] = crypto::Sha256(bytes)[0];
  auto list = WordList();
  std::vector<std::string> words;
  words.reserve(24);
  for (int i = 0; i < 24; ++i) words.emplace_back(list[detail::ReadBits11(buf, i)]);
  return words;
}

Result<RecoverySecret> ParseMnemonic(std::string_view text) {
  std::vector<std::string> words = Fields(utf8::ToLower(text));
  if (words.size() != 24) return Unexpected(Errorf("%w (got %d)", ErrPhraseLength, words.size()));
  std::array<uint8_t, 33> buf{};
  for (int i = 0; i < 24; ++i) {
    auto pos = WordIndex(words[i]);
    // The position is reported from 1, so a bad first word is word 1.
    if (!pos) return Unexpected(MakeError<UnknownWordError>(i + 1, words[i]));
    detail::WriteBits11(buf, i, *pos);
  }
  RecoverySecret s;
  std::memcpy(s.bytes.data(), buf.data(), 32);
  // The checksum can be tested only once all 24 words are in place. One byte misses about one in
  // 256 random mistakes.
  if (buf[32] != crypto::Sha256(s.bytes)[0]) return Unexpected(ErrPhraseChecksum);
  return s;
}

std::string RecoverySecret::KitURI() const { return std::string(kKitPrefix) + Base32Encode(bytes); }

Result<RecoverySecret> ParseKitURI(std::string_view text) {
  std::string_view t = TrimSpace(text);
  // No character outside ASCII lowers onto the prefix's, so the prefix is its first bytes.
  if (!utf8::ToLower(t).starts_with(kKitPrefix)) return Unexpected(ErrNotRecoveryCode);
  std::string rest;
  // Line breaks inside the code are dropped, so a code wrapped over several lines still reads.
  // Other characters go on to the decoder.
  for (char c : utf8::ToUpper(t.substr(kKitPrefix.size())))
    if (c != '\r' && c != '\n') rest.push_back(c);
  auto raw = Base32Decode(rest);
  if (!raw || raw->size() != 32) return Unexpected(ErrNotRecoveryCode);
  RecoverySecret s;
  std::memcpy(s.bytes.data(), raw->data(), 32);
  return s;
}

}  // namespace vn::keys
