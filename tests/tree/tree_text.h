// A compact text form of bookmark trees for test tables, and its printer.
//
//   toolbar[a b"Title" f[c<https://x/>] s#3] other[] ~gone@9
//
// A root name opens its children with '['. An item is an ID, then optionally "title",
// <url> and #kind; an item followed by '[' is a folder with those children. Without #kind
// an item is a bookmark, or a folder when '[' follows. A bookmark without <url> gets
// DefaultURL(id). ~key@time adds a tombstone with the fingerprint of that default bookmark.
// Printing writes the same form: roots with children in root order, then the tombstones.
#pragma once

#include <gtest/gtest.h>

#include <cctype>
#include <string>
#include <string_view>
#include <vector>

#include "tree/tree.h"

namespace vn::tree::testing {

inline std::string DefaultURL(std::string_view id) { return "https://" + std::string(id) + ".example/"; }

inline Hash DefaultFingerprint(std::string_view key) { return Fingerprint(Kind::Bookmark, "", DefaultURL(key)); }

inline Tree ParseTree(std::string_view text) {
  Tree t;
  Change tombs;
  std::vector<std::string> stack;  // open folders
  size_t i = 0;
  auto fail = [&](const char* what) {
    ADD_FAILURE() << "tree text: " << what << " at " << i << " in: " << text;
    return Tree();
  };
  auto idChar = [](char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '-'; };
  while (i < text.size()) {
    char c = text[i];
    if (c == ' ' || c == '\n') {
      i++;
    } else if (c == ']') {
      if (stack.empty()) return fail("unbalanced ]");
      stack.pop_back();
      i++;
    } else if (c == '~' && stack.empty()) {
      size_t at = text.find('@', i);
      size_t end = text.find_first_of(" \n", at);
      if (at == std::string_view::npos) return fail("tombstone without @");
      std::string key(text.substr(i + 1, at - i - 1));
      int64_t when = std::stoll(std::string(text.substr(at + 1, end == std::string_view::npos ? end : end - at - 1)));
      tombs.Tombs[key] = Tombstone{DefaultFingerprint(key), when};
      i = end == std::string_view::npos ? text.size() : end;
    } else if (idChar(c)) {
      size_t start = i;
      while (i < text.size() && idChar(text[i])) i++;
      std::string id(text.substr(start, i - start));
      if (stack.empty()) {
        if (!IsRoot(id) || i >= text.size() || text[i] != '[') return fail("expected a root and [");
        stack.push_back(id);
        i++;
        continue;
      }
      Node n;
      n.ID = id;
      bool hasURL = false;
      int kind = 0;
      for (;;) {
        if (i < text.size() && text[i] == '"') {
          size_t end = text.find('"', i + 1);
          n.Title = std::string(text.substr(i + 1, end - i - 1));
          i = end + 1;
        } else if (i < text.size() && text[i] == '<') {
          size_t end = text.find('>', i + 1);
          n.URL = std::string(text.substr(i + 1, end - i - 1));
          hasURL = true;
          i = end + 1;
        } else if (i < text.size() && text[i] == '#') {
          kind = text[i + 1] - '0';
          i += 2;
        } else {
          break;
        }
      }
      bool folder = i < text.size() && text[i] == '[';
      n.Kind = kind ? static_cast<Kind>(kind) : folder ? Kind::Folder : Kind::Bookmark;
      if (!hasURL && n.Kind == Kind::Bookmark) n.URL = DefaultURL(id);
      if (Error err = t.Add(stack.back(), int64_t{1} << 30, n)) return fail("Add refused the node");
      if (folder) {
        stack.push_back(id);
        i++;
      }
    } else {
      return fail("unexpected character");
    }
  }
  if (!stack.empty()) return fail("unclosed [");
  if (Error err = t.Apply(tombs)) return fail("tombstones refused");
  return t;
}

inline std::string PrintTree(const Tree& t) {
  std::string out;
  auto item = [&](const Node& n) {
    out += n.ID;
    if (!n.Title.empty()) out += "\"" + n.Title + "\"";
    if (n.Kind == Kind::Bookmark ? n.URL != DefaultURL(n.ID) : !n.URL.empty()) out += "<" + n.URL + ">";
    if (n.Kind != Kind::Bookmark && n.Kind != Kind::Folder) out += "#" + std::to_string(static_cast<int>(n.Kind));
  };
  for (std::string_view root : kRoots) {
    Node r = *t.Get(root);
    if (r.Children.empty()) continue;
    if (!out.empty()) out += ' ';
    out += std::string(root) + "[";
    // Depth first with an explicit stack of (folder, next child).
    std::vector<std::pair<Node, size_t>> stack{{r, 0}};
    while (!stack.empty()) {
      auto& [folder, next] = stack.back();
      if (next == folder.Children.size()) {
        out += "]";
        stack.pop_back();
        continue;
      }
      if (next > 0) out += ' ';
      Node n = *t.Get(folder.Children[next++]);
      item(n);
      if (n.Kind == Kind::Folder) {
        out += "[";
        stack.emplace_back(n, 0);
      }
    }
  }
  for (const auto& [key, tomb] : t.Tombs()) {
    if (!out.empty()) out += ' ';
    out += "~" + key + "@" + std::to_string(tomb.DeletedAt);
    if (tomb.Fingerprint != DefaultFingerprint(key)) out += "!";
  }
  return out;
}

// "reason:id reason:id ..."
inline std::string PrintConflicts(const std::vector<Conflict>& cs) {
  std::string out;
  for (const Conflict& c : cs) {
    if (!out.empty()) out += ' ';
    out += c.Reason + ":" + c.ID;
  }
  return out;
}

}  // namespace vn::tree::testing
