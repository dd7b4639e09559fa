// Indented JSON for people to read (command-line output).
#pragma once

#include <string>
#include <string_view>

namespace vn::json {

// compact (one value as the writer makes it: no white space outside strings) with each member
// and element on a line of its own, indented by `indent` per level, and ": " after each key.
// Empty objects and arrays stay "{}" and "[]".
std::string Indent(std::string_view compact, std::string_view indent = "  ");

}  // namespace vn::json
