// The JSON forms of trees and changes.
#include <unordered_set>

#include "tree/internal.h"
#include "tree/tree.h"

namespace vn::tree {
namespace {

// A node as a tree document writes it.
struct DocNode {
  std::string id;
  Kind k{};
  std::string t;
  std::string u;
  std::vector<std::string> c;
  static constexpr auto kJsonFields = std::make_tuple(
      json::Field("id", &DocNode::id), json::Field("k", &DocNode::k), json::Field("t", &DocNode::t, json::kOmitEmpty),
      json::Field("u", &DocNode::u, json::kOmitEmpty), json::Field("c", &DocNode::c, json::kOmitEmpty));
};

struct DocWire {
  std::vector<DocNode> nodes;
  std::map<std::string, Tombstone> tombs;
  static constexpr auto kJsonFields =
      std::make_tuple(json::Field("nodes", &DocWire::nodes), json::Field("tombs", &DocWire::tombs, json::kOmitEmpty));
};

struct ChangeWire {
  std::vector<Node> add;
  std::vector<Node> update;
  std::map<std::string, std::vector<std::string>> children;
  std::vector<std::string> del;
  std::map<std::string, Tombstone> tombs;
  std::vector<std::string> untomb;
  static constexpr auto kJsonFields =
      std::make_tuple(json::Field("add", &ChangeWire::add), json::Field("update", &ChangeWire::update),
                      json::Field("children", &ChangeWire::children), json::Field("delete", &ChangeWire::del),
                      json::Field("tombs", &ChangeWire::tombs), json::Field("untomb", &ChangeWire::untomb));
};

void WriteStrings(json::Writer& w, const std::vector<std::string>& list) {
  w.BeginArray();
  // Each text's bytes are elsewhere in memory: those of one some places ahead are fetched
  // while this one is written.
  constexpr size_t kAhead = 6;
  for (size_t i = 0; i < list.size(); i++) {
    if (i + kAhead < list.size()) __builtin_prefetch(list[i + kAhead].data());
    w.String(list[i]);
  }
  w.EndArray();
}

}  // namespace

Error Tree::ToJson(json::Writer& w) const {
  w.BeginObject();
  w.Key("nodes");
  w.BeginArray();
  // Each node as DocNode writes it, from the node itself (nothing copied). The nodes are read
  // in ID order, which is not their order in memory: the node some places ahead, and the texts
  // of one nearer, are fetched while this one is written.
  // The members' names need no escape under any of the writer's options: each goes out with
  // its quotes and colon in one piece (Sep() places the comma before it, as Key does).
  std::string& out = w.out();
  auto key = [&w, &out](std::string_view quoted_with_colon) {
    w.Sep();
    out.append(quoted_with_colon);
  };
  const std::vector<uint32_t>& order = d_->order;
  for (size_t k = 0; k < order.size(); k++) {
    PrefetchAhead(*d_, k);
    const Node& n = d_->nodes[order[k]].node;
    key(R"({"id":)");
    w.String(n.ID);
    key(R"("k":)");
    w.Write(n.Kind);
    if (!n.Title.empty()) {
      key(R"("t":)");
      w.String(n.Title);
    }
    if (!n.URL.empty()) {
      key(R"("u":)");
      w.String(n.URL);
    }
    if (!n.Children.empty()) {
      key(R"("c":)");
      WriteStrings(w, n.Children);
    }
    w.EndObject();
  }
  w.EndArray();
  if (!d_->tombs.empty()) {
    w.Key("tombs");
    w.BeginObject();
    for (const auto& [key, t] : d_->tombs) {
      w.Key(key);
      w.Write(t);
    }
    w.EndObject();
  }
  w.EndObject();
  return w.error();
}

std::string Tree::MarshalJSON() const {
  std::string out;
  json::Writer w(out);
  (void)ToJson(w);  // only texts, integers and fixed arrays: cannot fail
  return out;
}

Error Tree::UnmarshalJSON(std::string_view text) {
  VN_TRY(DocWire wire, json::Decode<DocWire>(text));
  auto d = std::make_shared<Data>();
  d->nodes.reserve(wire.nodes.size());
  // Written documents list the nodes sorted; any other order is checked for a repeated ID.
  bool sorted = true;
  for (size_t i = 1; i < wire.nodes.size() && sorted; i++) sorted = wire.nodes[i - 1].id < wire.nodes[i].id;
  if (!sorted) {
    std::unordered_set<std::string_view> ids;
    ids.reserve(wire.nodes.size());
    for (const DocNode& n : wire.nodes) {
      if (!ids.insert(n.id).second) return Errorf("%w: duplicate %q", ErrInvalidTree, n.id);
    }
  }
  for (DocNode& n : wire.nodes) {
    d->nodes.push_back(StoredNode{Node{std::move(n.id), n.k, std::move(n.t), std::move(n.u), std::move(n.c)}, kNoNode});
  }
  std::vector<DocNode>().swap(wire.nodes);
  d->Renumber();
  // Each ID listed once at most, whether or not it names a node; folders in ID order.
  std::unordered_set<std::string_view> listed;
  listed.reserve(d->nodes.size());
  for (const StoredNode& n : d->nodes) {
    for (const std::string& child : n.node.Children) {
      if (!listed.insert(child).second) return Errorf("%w: %q has two parents", ErrInvalidTree, child);
    }
  }
  for (uint32_t f = 0; f < d->nodes.size(); f++) {
    for (const std::string& child : d->nodes[f].node.Children) {
      const uint32_t i = d->Find(child);
      if (i != kNoNode) d->nodes[i].parent = f;
    }
  }
  for (auto& [key, tomb] : wire.tombs) d->tombs.emplace(key, tomb);
  Tree t;
  t.d_ = std::move(d);
  VN_CHECK(t.Validate());
  *this = std::move(t);
  return {};
}

Error Tree::FromJson(std::string_view text) { return UnmarshalJSON(text); }

Error Change::ToJson(json::Writer& w) const {
  w.BeginObject();
  if (!Add.empty()) {
    w.Key("add");
    w.Write(Add);
  }
  if (!Update.empty()) {
    w.Key("update");
    w.Write(Update);
  }
  if (!Children.empty()) {
    // An emptied folder is written with [], not null.
    w.Key("children");
    w.BeginObject();
    for (const auto& [id, list] : Children) {
      w.Key(id);
      WriteStrings(w, list);
    }
    w.EndObject();
  }
  if (!Delete.empty()) {
    w.Key("delete");
    w.Write(Delete);
  }
  if (!Tombs.empty()) {
    w.Key("tombs");
    w.Write(Tombs);
  }
  if (!Untomb.empty()) {
    w.Key("untomb");
    w.Write(Untomb);
  }
  w.EndObject();
  return w.error();
}

std::string Change::MarshalJSON() const {
  std::string out;
  json::Writer w(out);
  (void)ToJson(w);
  return out;
}

Error Change::UnmarshalJSON(std::string_view text) {
  VN_TRY(ChangeWire wire, json::Decode<ChangeWire>(text));
  Change c;
  c.Add = std::move(wire.add);
  c.Update = std::move(wire.update);
  c.Children = std::move(wire.children);
  c.Delete = std::move(wire.del);
  c.Tombs = std::move(wire.tombs);
  c.Untomb = std::move(wire.untomb);
  *this = std::move(c);
  return {};
}

Error Change::FromJson(std::string_view text) { return UnmarshalJSON(text); }

}  // namespace vn::tree
