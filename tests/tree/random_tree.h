// Seeded random trees and edit scripts for property tests of diff, apply and merge.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "tree/tree.h"

namespace vn::tree::testing {

// A tree as a plain, freely editable value.
struct Model {
  struct N {
    Kind kind{};
    std::string title, url, parent;
    std::vector<std::string> children;
  };
  std::map<std::string, N> nodes;  // roots included
  std::map<std::string, Tombstone> tombs;

  static Model From(const Tree& t) {
    Model m;
    for (const std::string& id : t.IDs()) {
      Node n = *t.Get(id);
      m.nodes[id] = N{n.Kind, n.Title, n.URL, t.Parent(id), n.Children};
    }
    for (const auto& [k, v] : t.Tombs()) m.tombs[k] = v;
    return m;
  }

  Tree ToTree() const {
    Tree t;
    // Parents before children: breadth first from the roots.
    std::vector<std::string> queue(kRoots.begin(), kRoots.end());
    for (size_t i = 0; i < queue.size(); i++) {
      for (const std::string& c : nodes.at(queue[i]).children) {
        const N& n = nodes.at(c);
        EXPECT_FALSE(t.Add(queue[i], int64_t{1} << 30, Node{c, n.kind, n.title, n.url, {}})) << c;
        queue.push_back(c);
      }
    }
    Change tombChange;
    for (const auto& [k, v] : tombs) tombChange.Tombs[k] = v;
    EXPECT_FALSE(t.Apply(tombChange));
    return t;
  }

  std::vector<std::string> Folders() const {
    std::vector<std::string> out;
    for (const auto& [id, n] : nodes) {
      if (n.kind == Kind::Folder) out.push_back(id);
    }
    return out;
  }
  std::vector<std::string> NonRoots() const {
    std::vector<std::string> out;
    for (const auto& [id, n] : nodes) {
      if (!IsRoot(id)) out.push_back(id);
    }
    return out;
  }
  // Whether `a` is `b` or lies below it.
  bool Within(std::string a, const std::string& b) const {
    while (!a.empty()) {
      if (a == b) return true;
      a = nodes.at(a).parent;
    }
    return false;
  }
  void Insert(const std::string& folder, size_t pos, const std::string& id) {
    auto& ch = nodes.at(folder).children;
    ch.insert(ch.begin() + static_cast<ptrdiff_t>(std::min(pos, ch.size())), id);
    nodes.at(id).parent = folder;
  }
  void Detach(const std::string& id) {
    auto& ch = nodes.at(nodes.at(id).parent).children;
    ch.erase(std::find(ch.begin(), ch.end(), id));
  }
  // Moves id into folder at pos; false when that would put it inside itself.
  bool Move(const std::string& id, const std::string& folder, size_t pos) {
    if (IsRoot(id) || Within(folder, id)) return false;
    Detach(id);
    Insert(folder, pos, id);
    return true;
  }
  // Removes id and everything below it; returns the removed IDs.
  std::vector<std::string> DeleteSubtree(const std::string& id) {
    std::vector<std::string> gone{id};
    Detach(id);
    for (size_t i = 0; i < gone.size(); i++) {
      for (const std::string& c : nodes.at(gone[i]).children) gone.push_back(c);
    }
    for (const std::string& g : gone) nodes.erase(g);
    return gone;
  }
};

class Rng {
 public:
  explicit Rng(uint64_t seed) : g_(seed) {}
  uint64_t Below(uint64_t n) { return n == 0 ? 0 : std::uniform_int_distribution<uint64_t>(0, n - 1)(g_); }
  bool Chance(int percent) { return Below(100) < static_cast<uint64_t>(percent); }
  template <class T>
  const T& Pick(const std::vector<T>& v) {
    return v[Below(v.size())];
  }
  std::mt19937_64& engine() { return g_; }

 private:
  std::mt19937_64 g_;
};

// Adds one random node under a random folder; IDs are prefix + a running number.
inline std::string AddRandom(Model& m, Rng& r, const std::string& prefix, int& counter) {
  std::string folder = r.Pick(m.Folders());
  std::string id = prefix + std::to_string(counter++);
  Model::N n;
  uint64_t k = r.Below(10);
  n.kind = k < 6 ? Kind::Bookmark : k < 9 ? Kind::Folder : Kind::Separator;
  if (n.kind == Kind::Bookmark) n.url = "https://" + id + ".example/";
  if (n.kind != Kind::Separator) n.title = "T" + std::to_string(r.Below(3));
  m.nodes[id] = n;
  m.Insert(folder, r.Below(m.nodes.at(folder).children.size() + 1), id);
  return id;
}

inline Model RandomModel(Rng& r, int size, const std::string& prefix = "n") {
  Model m = Model::From(New());
  int counter = 0;
  for (int i = 0; i < size; i++) AddRandom(m, r, prefix, counter);
  return m;
}

// One random edit: add, retitle, change URL, move, reorder or delete a subtree (which may
// leave tombstones). Titles are drawn from a small set so that sides often agree.
inline void RandomEdit(Model& m, Rng& r, const std::string& prefix, int& counter, int64_t now) {
  std::vector<std::string> ids = m.NonRoots();
  uint64_t op = r.Below(12);
  if (ids.empty() || op < 3) {
    AddRandom(m, r, prefix, counter);
    return;
  }
  const std::string& id = r.Pick(ids);
  Model::N& n = m.nodes.at(id);
  if (op < 5) {
    n.title = "T" + std::to_string(r.Below(4));
  } else if (op < 6) {
    if (n.kind == Kind::Bookmark) n.url = "https://u" + std::to_string(r.Below(3)) + ".example/";
  } else if (op < 8) {
    std::string folder = r.Pick(m.Folders());
    m.Move(id, folder, r.Below(m.nodes.at(folder).children.size() + 1));
  } else if (op < 10) {
    std::string folder = r.Pick(m.Folders());
    auto& ch = m.nodes.at(folder).children;
    std::shuffle(ch.begin(), ch.end(), r.engine());
  } else {
    for (const std::string& gone : m.DeleteSubtree(id)) {
      if (r.Chance(30))
        m.tombs[gone] = Tombstone{Fingerprint(Kind::Bookmark, "", gone), now + static_cast<int64_t>(r.Below(5))};
    }
  }
}

}  // namespace vn::tree::testing
