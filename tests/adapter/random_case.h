// Seeded random cases for the planner: a target tree, a browser node list that shares some of
// its nodes (moved, retitled, of another kind), foreign nodes and folders, unmapped extras,
// and a mapping with stale, repeated and broken entries.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "adapter/adapter.h"
#include "tree/tree.h"

namespace vn::adapter::testing {

enum class BrowserStyle {
  Safari,  // toolbar, other and sometimes menu; separators named "sep:" and a sync ID
  Any,     // any set of roots, foreign nodes
};

struct RandomCase {
  std::vector<BrowserNode> nodes;
  Mapping mapping;
  tree::Tree target;
};

inline RandomCase MakeRandomCase(std::mt19937& rng, BrowserStyle style) {
  auto chance = [&](double p) { return std::uniform_real_distribution<double>(0, 1)(rng) < p; };
  auto pick = [&](size_t n) { return std::uniform_int_distribution<size_t>(0, n - 1)(rng); };
  static const std::vector<std::string> titles = {"", "A", "B", "Work", "Caf\u00e9", "News"};
  static const std::vector<std::string> urls = {"https://a/", "https://b/", "https://c/", "https://d/",
                                                "https://e/?q=1"};
  auto randomKind = [&] {
    double r = std::uniform_real_distribution<double>(0, 1)(rng);
    return r < 0.3 ? tree::Kind::Folder : r < 0.85 ? tree::Kind::Bookmark : tree::Kind::Separator;
  };

  RandomCase c;

  // The target tree.
  std::vector<std::string> treeFolders(tree::kRoots.begin(), tree::kRoots.end());
  std::vector<std::string> treeNodes;
  size_t n = pick(26);
  for (size_t i = 0; i < n; ++i) {
    tree::Node node;
    node.ID = "T" + std::to_string(i);
    node.Kind = randomKind();
    if (node.Kind != tree::Kind::Separator) node.Title = titles[pick(titles.size())];
    if (node.Kind == tree::Kind::Bookmark) node.URL = urls[pick(urls.size())];
    const std::string& parent = treeFolders[pick(treeFolders.size())];
    IgnoreError(c.target.Add(parent, static_cast<int64_t>(pick(6)) - 1, node), "a random add may be refused");
    treeNodes.push_back(node.ID);
    if (node.Kind == tree::Kind::Folder) treeFolders.push_back(node.ID);
  }
  if (chance(0.3)) {  // tombstones that match browser content must not hide mapped nodes
    tree::Change ch;
    ch.Tombs["x"] = tree::Tombstone{tree::Fingerprint(tree::Kind::Bookmark, "", urls[pick(urls.size())]), 1};
    ch.Tombs["y"] = tree::Tombstone{tree::Fingerprint(tree::Kind::Folder, titles[pick(titles.size())], ""), 1};
    IgnoreError(c.target.Apply(ch), "tombstones alone always apply");
  }

  // The browser's roots.
  struct BNode {
    BrowserNode node;
    std::vector<std::string> children;
  };
  std::map<std::string, BNode> browser;
  std::vector<std::string> browserFolders;
  auto addRoot = [&](const std::string& id, const std::string& role) {
    browser[id].node = Root(id, role);
    browserFolders.push_back(id);
  };
  if (style == BrowserStyle::Safari) {
    addRoot("BAR", "toolbar");
    addRoot("ROOT", "other");
    if (chance(0.5)) addRoot("MENU", "menu");
  } else {
    for (std::string_view r : tree::kRoots)
      if (chance(0.7)) addRoot("R" + std::string(r), std::string(r));
  }
  if (browserFolders.empty()) return c;

  int counter = 0;
  auto newBrowserID = [&](tree::Kind kind, const std::string& syncID) {
    if (style == BrowserStyle::Safari && kind == tree::Kind::Separator && !syncID.empty()) return "sep:" + syncID;
    // Names in a scattered order, so that ascending browser-ID order is not creation order.
    return std::string(1, static_cast<char>('a' + pick(26))) + std::to_string(++counter);
  };
  auto place = [&](BrowserNode node) {
    const std::string& parent = browserFolders[pick(browserFolders.size())];
    node.ParentID = parent;
    auto& list = browser[parent].children;
    list.insert(list.begin() + static_cast<ptrdiff_t>(pick(list.size() + 1)), node.ID);
    if (KindOf(node) == tree::Kind::Folder && !node.Unmodifiable && !node.URL.starts_with("place:"))
      browserFolders.push_back(node.ID);
    browser[node.ID].node = std::move(node);
  };
  auto typeOf = [](tree::Kind k) { return std::string(TypeOf(k)); };

  // Browser nodes of tree nodes: mapped, some moved, retitled, or of another kind.
  std::vector<std::string> order = treeNodes;
  std::shuffle(order.begin(), order.end(), rng);
  for (const std::string& id : order) {
    if (!chance(0.65)) continue;
    tree::Node t = *c.target.Get(id);
    tree::Kind kind = chance(0.08) ? randomKind() : t.Kind;
    BrowserNode b;
    b.ID = newBrowserID(kind, kind == t.Kind ? id : "");
    if (browser.contains(b.ID)) continue;
    b.Type = typeOf(kind);
    if (kind != tree::Kind::Separator) b.Title = chance(0.8) ? t.Title : titles[pick(titles.size())];
    if (kind == tree::Kind::Bookmark) b.URL = chance(0.8) && !t.URL.empty() ? t.URL : urls[pick(urls.size())];
    if (style == BrowserStyle::Any && chance(0.05)) b.Unmodifiable = true;
    c.mapping[b.ID] = id;
    place(b);
    if (chance(0.04)) {  // a second browser node mapped to the same tree node
      BrowserNode twin = b;
      twin.ID = newBrowserID(tree::Kind::Folder, "");
      twin.Unmodifiable = false;
      c.mapping[twin.ID] = id;
      place(twin);
    }
  }

  // Extras: unmapped nodes, nodes mapped to nothing in the tree, foreign ones.
  size_t extras = pick(8);
  for (size_t i = 0; i < extras; ++i) {
    tree::Kind kind = randomKind();
    BrowserNode b;
    b.ID = newBrowserID(kind, "");
    b.Type = typeOf(kind);
    if (kind != tree::Kind::Separator) b.Title = titles[pick(titles.size())];
    if (kind == tree::Kind::Bookmark) b.URL = urls[pick(urls.size())];
    if (style == BrowserStyle::Any) {
      if (chance(0.1)) b.Unmodifiable = true;
      if (kind == tree::Kind::Bookmark && chance(0.1)) b.URL = "place:sort=" + std::to_string(i);
    }
    if (chance(0.3)) c.mapping[b.ID] = "GONE" + std::to_string(i);
    place(b);
    if (b.Unmodifiable && kind == tree::Kind::Folder) {  // something inside a foreign folder
      BrowserNode in;
      in.ID = newBrowserID(tree::Kind::Bookmark, "");
      in.ParentID = b.ID;
      in.Type = "bookmark";
      in.URL = urls[pick(urls.size())];
      browser[b.ID].children.push_back(in.ID);
      if (!treeNodes.empty() && chance(0.5)) c.mapping[in.ID] = treeNodes[pick(treeNodes.size())];
      browser[in.ID].node = in;
    }
  }

  // Broken mapping entries: a browser ID that does not exist, a root, an empty sync ID.
  if (chance(0.2)) c.mapping["missing"] = treeNodes.empty() ? "T0" : treeNodes[pick(treeNodes.size())];
  if (chance(0.1) && !treeNodes.empty()) c.mapping[browserFolders[0]] = treeNodes[pick(treeNodes.size())];
  if (chance(0.1) && !c.mapping.empty()) std::next(c.mapping.begin(), pick(c.mapping.size()))->second.clear();

  // The list: positions with gaps, in a shuffled order.
  for (auto& [id, bn] : browser) {
    for (size_t i = 0; i < bn.children.size(); ++i) browser[bn.children[i]].node.Index = static_cast<int64_t>(i * 3);
  }
  for (auto& [id, bn] : browser) c.nodes.push_back(bn.node);
  std::shuffle(c.nodes.begin(), c.nodes.end(), rng);
  return c;
}

// A tree as a plain value that random edits can change freely, then built into a tree.
struct TreeModel {
  struct N {
    tree::Kind kind = tree::Kind::Folder;
    std::string title, url, parent;
    std::vector<std::string> children;
  };
  std::map<std::string, N> nodes;  // roots included

  TreeModel() {
    for (std::string_view r : tree::kRoots) nodes[std::string(r)] = N{};
  }

  static TreeModel From(const tree::Tree& t) {
    TreeModel m;
    for (const std::string& id : t.IDs()) {
      tree::Node n = *t.Get(id);
      m.nodes[id] = N{n.Kind, n.Title, n.URL, t.Parent(id), n.Children};
    }
    return m;
  }

  tree::Tree Build() const {
    tree::Tree t;
    std::vector<std::string> queue(tree::kRoots.begin(), tree::kRoots.end());
    for (size_t i = 0; i < queue.size(); ++i) {
      for (const std::string& c : nodes.at(queue[i]).children) {
        const N& n = nodes.at(c);
        EXPECT_FALSE(t.Add(queue[i], int64_t{1} << 30, tree::Node{c, n.kind, n.title, n.url, {}})) << c;
        queue.push_back(c);
      }
    }
    return t;
  }

  // `count` random edits: new nodes, retitles, new addresses, moves and deletions.
  void Edit(std::mt19937& rng, int count, const std::string& idPrefix) {
    auto pick = [&](size_t n) { return std::uniform_int_distribution<size_t>(0, n - 1)(rng); };
    static const std::vector<std::string> titles = {"", "A", "B", "Work", "Caf\u00e9", "News"};
    static const std::vector<std::string> urls = {"https://a/", "https://b/", "https://c/", "https://d/"};
    for (int e = 0; e < count; ++e) {
      std::vector<std::string> all, folders;
      for (const auto& [id, n] : nodes) {
        if (!tree::IsRoot(id)) all.push_back(id);
        if (n.kind == tree::Kind::Folder) folders.push_back(id);
      }
      size_t what = pick(8);
      if (all.empty() || what < 3) {  // a new node
        std::string id = idPrefix + std::to_string(e);
        if (nodes.contains(id)) continue;
        N n;
        size_t k = pick(10);
        n.kind = k < 3 ? tree::Kind::Folder : k < 9 ? tree::Kind::Bookmark : tree::Kind::Separator;
        if (n.kind != tree::Kind::Separator) n.title = titles[pick(titles.size())];
        if (n.kind == tree::Kind::Bookmark) n.url = urls[pick(urls.size())];
        n.parent = folders[pick(folders.size())];
        auto& list = nodes[n.parent].children;
        list.insert(list.begin() + static_cast<ptrdiff_t>(pick(list.size() + 1)), id);
        nodes[id] = std::move(n);
        continue;
      }
      std::string id = all[pick(all.size())];
      N& n = nodes[id];
      if (what == 3) {
        if (n.kind != tree::Kind::Separator) n.title = titles[pick(titles.size())];
      } else if (what == 4) {
        if (n.kind == tree::Kind::Bookmark) n.url = urls[pick(urls.size())];
      } else if (what < 7) {  // move, not into itself
        std::string to = folders[pick(folders.size())];
        bool inside = false;
        for (std::string up = to; !up.empty(); up = nodes[up].parent) inside |= up == id;
        if (inside) continue;
        std::erase(nodes[n.parent].children, id);
        auto& list = nodes[to].children;
        list.insert(list.begin() + static_cast<ptrdiff_t>(pick(list.size() + 1)), id);
        n.parent = to;
      } else {  // delete with everything below
        std::erase(nodes[n.parent].children, id);
        std::vector<std::string> stack{id};
        while (!stack.empty()) {
          std::string cur = stack.back();
          stack.pop_back();
          for (const std::string& c : nodes[cur].children) stack.push_back(c);
          nodes.erase(cur);
        }
      }
    }
  }
};

}  // namespace vn::adapter::testing
