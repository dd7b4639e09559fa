// Small text helpers shared by the property-list codecs.
#pragma once

#include <string>
#include <string_view>

#include "safaribm/plist.h"

namespace vn::plist {

std::string_view Trim(std::string_view s);

// Decimal (or 0x hexadecimal) with an optional sign; negative values and values up to
// 2^63-1 are signed, larger ones up to 2^64-1 unsigned.
bool ParseInteger(std::string_view s, Integer* out);
std::string FormatInteger(const Integer& i);

// Decimal reals, "nan" and "inf"/"infinity" with an optional sign, in any letter case.
bool ParseReal(std::string_view s, double* out);
// The shortest text that reads back to the same double.
std::string FormatReal(double d);

// XML dates: YYYY[-MM[-DD[THH[:MM[:SS]]]]]Z.
bool ParseXmlDate(std::string_view s, Date* out);
std::string FormatXmlDate(const Civil& c);

// Standard Base64 with padding; decoding skips whitespace and accepts missing padding.
std::string Base64Encode(const Data& d);
bool Base64Decode(std::string_view s, Data* out);

}  // namespace vn::plist
