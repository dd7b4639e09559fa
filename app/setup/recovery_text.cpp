#include "setup/recovery_text.h"

#include <unicode/brkiter.h>
#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <map>
#include <memory>

#include "base/crypto/secret.h"

namespace vn::app::recovery {

namespace {

// Letters include marks (an accent typed as its own code point stays inside its word).
bool IsWordChar(UChar32 c) {
  const int32_t mask = U_GET_GC_MASK(c);
  return (mask & (U_GC_L_MASK | U_GC_M_MASK | U_GC_ND_MASK)) != 0;
}

// ASCII digits within a signed 64-bit value.
std::optional<int64_t> AsNumber(std::string_view token) {
  if (token.empty()) return std::nullopt;
  uint64_t v = 0;
  for (char ch : token) {
    if (ch < '0' || ch > '9') return std::nullopt;
    const uint64_t d = static_cast<uint64_t>(ch - '0');
    if (v > (static_cast<uint64_t>(INT64_MAX) - d) / 10) return std::nullopt;
    v = v * 10 + d;
  }
  return static_cast<int64_t>(v);
}

// Calls `each` with every token of the text (a run of letters, marks and digits), lower-cased, as
// UTF-8 in a buffer that is reused (and wiped) between calls. Text that is all ASCII is read byte
// by byte, where lowering and the letter and digit classes are plain; any other text goes through
// ICU, lowered as a whole first.
template <class F>
void ForEachToken(std::string_view text, F each) {
  std::string current;
  auto flush = [&] {
    if (current.empty()) return;
    each(std::string_view(current));
    crypto::Wipe(current);
  };
  if (std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; })) {
    current.reserve(32);
    for (char c : text) {
      if (c >= 'A' && c <= 'Z') {
        current.push_back(static_cast<char>(c - 'A' + 'a'));
      } else if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) {
        current.push_back(c);
      } else {
        flush();
      }
    }
    flush();
    return;
  }
  icu::UnicodeString s = icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
  s.toLower(icu::Locale::getRoot());
  icu::UnicodeString run;
  auto flush_run = [&] {
    if (run.isEmpty()) return;
    run.toUTF8String(current);
    run.remove();
    flush();
  };
  for (int32_t i = 0; i < s.length();) {
    const UChar32 c = s.char32At(i);
    if (IsWordChar(c)) {
      run.append(c);
    } else {
      flush_run();
    }
    i += U16_LENGTH(c);
  }
  flush_run();
}

std::vector<std::string> Tokens(std::string_view text) {
  std::vector<std::string> tokens;
  ForEachToken(text, [&](std::string_view t) { tokens.emplace_back(t); });
  return tokens;
}

bool IsAsciiSpaceLike(UChar32 c) { return u_isUWhiteSpace(c) != 0; }

}  // namespace

std::vector<std::string> Words(std::string_view text) {
  const std::vector<std::string> tokens = Tokens(text);
  std::vector<std::string> out;
  std::map<int64_t, std::string> numbered;
  bool in_order = true;
  for (size_t i = 0; i < tokens.size();) {
    const std::optional<int64_t> n = AsNumber(tokens[i]);
    if (!n) {
      out.push_back(tokens[i]);
      in_order = false;
      i += 1;
      continue;
    }
    if (i + 1 == tokens.size() || AsNumber(tokens[i + 1])) {
      i += 1;  // a number without a word after it
      continue;
    }
    const std::string& word = tokens[i + 1];
    out.push_back(word);
    if (*n <= 0 || numbered.contains(*n)) in_order = false;
    numbered[*n] = word;
    i += 2;
  }
  if (in_order && !out.empty() && numbered.size() == out.size()) {
    std::vector<std::string> ordered;
    ordered.reserve(out.size());
    for (int64_t k = 1; k <= static_cast<int64_t>(out.size()); ++k) {
      auto it = numbered.find(k);
      if (it == numbered.end()) return out;
      ordered.push_back(it->second);
    }
    return ordered;
  }
  return out;
}

size_t WordCount(std::string_view text) {
  // In Words' walk every token that is not a number gives one word (alone, or after its number);
  // numbers give none.
  size_t count = 0;
  ForEachToken(text, [&](std::string_view t) {
    if (!AsNumber(t)) ++count;
  });
  return count;
}

std::optional<std::string> Kit(std::string_view text) {
  auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; };
  size_t at = std::string_view::npos;
  for (size_t i = 0; i + kCodePrefix.size() <= text.size(); ++i) {
    size_t k = 0;
    while (k < kCodePrefix.size() && lower(text[i + k]) == kCodePrefix[k]) ++k;
    if (k == kCodePrefix.size()) {
      at = i;
      break;
    }
  }
  if (at == std::string_view::npos) return std::nullopt;

  std::string code(kCodePrefix);
  const std::string_view rest = text.substr(at + kCodePrefix.size());
  const icu::UnicodeString s =
      icu::UnicodeString::fromUTF8(icu::StringPiece(rest.data(), static_cast<int32_t>(rest.size())));
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<icu::BreakIterator> it(icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
  if (U_FAILURE(status)) return code;
  it->setText(s);
  size_t collected = 0;
  for (int32_t start = it->first(), end = it->next(); end != icu::BreakIterator::DONE; start = end, end = it->next()) {
    // A user-perceived character: whitespace when its first code point is (CR LF is one).
    const UChar32 first = s.char32At(start);
    if (IsAsciiSpaceLike(first)) continue;
    if (collected == kCodeLength) break;
    if (end - start != 1 || first > 0x7f) break;
    if (first >= 'a' && first <= 'z') {
      code.push_back(static_cast<char>(first - 'a' + 'A'));
    } else if ((first >= 'A' && first <= 'Z') || (first >= '2' && first <= '7')) {
      code.push_back(static_cast<char>(first));
    } else {
      break;
    }
    ++collected;
  }
  return code;
}

bool ReadsBefore(const TextLine& a, const TextLine& b) {
  const double ca = a.y + a.height / 2, cb = b.y + b.height / 2;
  if (std::fabs(ca - cb) > 0.01) return ca > cb;
  return a.x < b.x;
}

std::string JoinInReadingOrder(std::vector<TextLine> lines) {
  StableMergeSort(lines, ReadsBefore);
  std::string out;
  for (size_t i = 0; i < lines.size(); ++i) {
    if (i > 0) out.push_back('\n');
    out += lines[i].text;
  }
  return out;
}

}  // namespace vn::app::recovery
