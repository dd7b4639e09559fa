// The recovery secret's two text forms as the user hands them in: the 24 words in any layout
// (typed, pasted from a numbered list or several columns, read from a photo) and the one-line
// recovery code "vantrel:v1:" + 52 Base32 characters. Pure: no Qt, callable from any thread.
#pragma once

#include <algorithm>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vn::app {

namespace recovery {

inline constexpr std::string_view kCodePrefix = "vantrel:v1:";
inline constexpr size_t kCodeLength = 52;

// The words of any text, lower-cased, in order. A list numbered 1..n throughout comes back in
// number order; a list with a free word, a gap or a repeated number comes back in text order.
// Numbers never appear in the result. The count and the word list are the caller's to judge.
std::vector<std::string> Words(std::string_view text);

// How many words Words(text) holds, worked out without keeping a copy of any of them.
size_t WordCount(std::string_view text);

// The recovery code in the text: the first "vantrel:v1:" (any case) and the Base32 characters
// after it, whitespace skipped, up to 52, as "vantrel:v1:" + upper case. Nothing without the
// prefix; the prefix alone when nothing usable follows.
std::optional<std::string> Kit(std::string_view text);

// A line of recognised text and its box in normalised picture coordinates, origin at the lower
// left (a larger y is higher in the picture).
struct TextLine {
  std::string text;
  double x = 0, y = 0, width = 0, height = 0;
};

// Reading order: a line comes before another when its vertical centre is more than 0.01 higher;
// within 0.01 (one line), the one further left first. Not a strict weak order (a chain of
// lines each within 0.01 of the next), hence the merge sort below.
bool ReadsBefore(const TextLine& a, const TextLine& b);

// The lines in reading order, joined by line feeds.
std::string JoinInReadingOrder(std::vector<TextLine> lines);

// A stable merge sort that needs nothing of `before` but that it answers: it only ever moves
// elements of the list (a permutation), and equal elements keep their order.
template <class T, class Before>
void StableMergeSort(std::vector<T>& v, Before before) {
  const size_t n = v.size();
  if (n < 2) return;
  std::vector<T> buf(n);
  for (size_t width = 1; width < n; width *= 2) {
    for (size_t lo = 0; lo < n; lo += 2 * width) {
      const size_t mid = std::min(lo + width, n), hi = std::min(lo + 2 * width, n);
      size_t i = lo, j = mid, k = lo;
      while (i < mid && j < hi) {
        // Take from the right run only when it comes strictly before: ties keep their order.
        if (before(v[j], v[i])) {
          buf[k++] = std::move(v[j++]);
        } else {
          buf[k++] = std::move(v[i++]);
        }
      }
      while (i < mid) buf[k++] = std::move(v[i++]);
      while (j < hi) buf[k++] = std::move(v[j++]);
    }
    std::swap(v, buf);
  }
}

}  // namespace recovery

}  // namespace vn::app
