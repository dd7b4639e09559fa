#include "base/json/indent.h"

namespace vn::json {

std::string Indent(std::string_view in, std::string_view indent) {
  std::string out;
  out.reserve(in.size() * 2);
  int depth = 0;
  auto newline = [&] {
    out += '\n';
    for (int i = 0; i < depth; i++) out += indent;
  };
  for (size_t i = 0; i < in.size(); i++) {
    char c = in[i];
    switch (c) {
      case '"': {
        // Copy the string whole, escapes included.
        size_t j = i + 1;
        while (j < in.size() && in[j] != '"') j += in[j] == '\\' ? 2 : 1;
        out.append(in.substr(i, j + 1 - i));
        i = j;
        break;
      }
      case '{':
      case '[':
        out += c;
        if (i + 1 < in.size() && (in[i + 1] == '}' || in[i + 1] == ']')) {
          out += in[++i];
          break;
        }
        depth++;
        newline();
        break;
      case '}':
      case ']':
        depth--;
        newline();
        out += c;
        break;
      case ',':
        out += c;
        newline();
        break;
      case ':':
        out += ": ";
        break;
      default:
        out += c;
    }
  }
  return out;
}

}  // namespace vn::json
