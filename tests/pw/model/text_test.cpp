/*
 * Runs TrimSpace, ToLower and ToUpper over one table of UTF-8 strings, giving each function the
 * raw input rather than another's result. The rows cover Unicode spaces, one-to-one case mappings
 * and malformed bytes. Trimming passes malformed bytes through as they are, while both case
 * functions replace them with U+FFFD.
 */
#include "pw/model/text.h"

#include <gtest/gtest.h>

namespace vn::pw::model {
namespace {

// The case results keep the white space around `in`; only `trimmed` loses it.
struct TextCase {
  const char* name;
  std::string in;
  std::string trimmed;
  std::string lower;
  std::string upper;
};

// Bad input costs one U+FFFD (EF BF BD) per byte, not per sequence: the cut-off E2 82 gives two,
// the encoded surrogate ED A0 80 three. Mapping one code point to one leaves U+00DF alone in upper
// case and lowers U+0130 to a plain "i".
TEST(Text, TrimAndCase) {
  const TextCase cases[] = {
      {"empty", "", "", "", ""},
      {"ascii", "  Hello World\t\n", "Hello World", "  hello world\t\n", "  HELLO WORLD\t\n"},
      {"only_space", " \t\r\n\v\f ", "", " \t\r\n\v\f ", " \t\r\n\v\f "},
      {"nbsp_and_ideographic", "\u00A0\u3000x\u2003\u205F", "x", "\u00A0\u3000x\u2003\u205F",
       "\u00A0\u3000X\u2003\u205F"},
      {"line_separators", "\u2028a\u2029\u0085", "a", "\u2028a\u2029\u0085", "\u2028A\u2029\u0085"},
      {"zero_width_space_is_not_space", "\u200Bx\u200B", "\u200Bx\u200B", "\u200Bx\u200B", "\u200BX\u200B"},
      {"latin", "\u00C9t\u00C9", "\u00C9t\u00C9", "\u00E9t\u00E9", "\u00C9T\u00C9"},
      {"greek_final_sigma_simple_mapping", "\u039F\u03A3", "\u039F\u03A3", "\u03BF\u03C3", "\u039F\u03A3"},
      {"dotted_capital_i_simple", "\u0130", "\u0130", "i", "\u0130"},
      {"sharp_s_has_no_simple_upper", "stra\u00DFe", "stra\u00DFe", "stra\u00DFe", "STRA\u00DFE"},
      {"kelvin_sign", "\u212A", "\u212A", "k", "\u212A"},
      {"cyrillic", "\u041F\u0440\u0438", "\u041F\u0440\u0438", "\u043F\u0440\u0438", "\u041F\u0420\u0418"},
      {"astral", "\U00010400x", "\U00010400x", "\U00010428x", "\U00010400X"},
      {"invalid_byte_kept_by_trim", "\xff  ", "\xff", "\xEF\xBF\xBD  ", "\xEF\xBF\xBD  "},
      {"truncated_sequence", " \xE2\x82", "\xE2\x82", " \xEF\xBF\xBD\xEF\xBF\xBD", " \xEF\xBF\xBD\xEF\xBF\xBD"},
      {"surrogate_encoded", "\xED\xA0\x80", "\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD",
       "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"overlong_slash", "\xC0\xAF", "\xC0\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD", "\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"trailing_invalid_stops_trim", "a \x80", "a \x80", "a \xEF\xBF\xBD", "A \xEF\xBF\xBD"},
  };
  for (const auto& c : cases) {
    // The trace names the row, since a failed EXPECT_EQ does not end the loop.
    SCOPED_TRACE(c.name);
    EXPECT_EQ(TrimSpace(c.in), c.trimmed);
    EXPECT_EQ(ToLower(c.in), c.lower);
    EXPECT_EQ(ToUpper(c.in), c.upper);
  }
}

}  // namespace
}  // namespace vn::pw::model
