// Compares two XML trees element by element (names, attributes with prefix, local name and
// value, text, children in order), for the tests and the fuzz target.
#pragma once

#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "pw/kdbx/xmltree.h"

namespace vn::pw::kdbx {

// How test failures print a text.
inline void PrintTo(const XmlText& t, std::ostream* os) { *os << '"' << t.view() << '"'; }

namespace test {

// "" when the trees are equal, else the path of the first element where they differ and how.
inline std::string TreeDiff(const Node* a, const Node* b) {
  std::vector<std::pair<std::pair<const Node*, const Node*>, std::string>> todo{{{a, b}, ""}};
  while (!todo.empty()) {
    auto [pair, path] = todo.back();
    auto [x, y] = pair;
    todo.pop_back();
    if (x == nullptr || y == nullptr) {
      if (x != y) return path + ": one side is missing";
      continue;
    }
    std::string here = path + "/" + std::string(x->Name());
    if (x->Name() != y->Name()) return here + ": name " + std::string(y->Name());
    if (x->text != y->text) return here + ": text \"" + x->text.str() + "\" vs \"" + y->text.str() + "\"";
    if (x->Attrs().size() != y->Attrs().size()) return here + ": attribute count";
    for (size_t i = 0; i < x->Attrs().size(); i++) {
      const XmlAttr &p = x->Attrs()[i], &q = y->Attrs()[i];
      if (p.prefix != q.prefix || p.local != q.local || p.value != q.value)
        return here + ": attribute " + std::string(p.RawName());
    }
    if (x->children.size() != y->children.size()) return here + ": child count";
    for (size_t i = x->children.size(); i-- > 0;)
      todo.push_back({{x->children[i], y->children[i]}, here + "[" + std::to_string(i) + "]"});
  }
  return "";
}

}  // namespace test
}  // namespace vn::pw::kdbx
