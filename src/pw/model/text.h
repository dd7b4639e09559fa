// Unicode helpers for item texts: white space trimming and simple (one code point to one code
// point) case mapping. Invalid UTF-8 is never trimmed; case mapping writes each invalid byte as
// U+FFFD, so the result is always valid UTF-8 when the input was not.
#pragma once

#include <string>
#include <string_view>

namespace vn::pw::model {

// Whether c has the Unicode White_Space property.
bool IsSpace(char32_t c);

// s without leading and trailing white space.
std::string_view TrimSpace(std::string_view s);

// s with every code point mapped to its simple lower or upper case form.
std::string ToLower(std::string_view s);
std::string ToUpper(std::string_view s);

}  // namespace vn::pw::model
