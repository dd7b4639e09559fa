// What the two 1Password connectors share of their item caches: answering a listing in the
// vault's order from cached entries (anything with an `item` member holding the model item), and
// the texts of a model item that a server's error messages must not show.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "pw/model/item.h"

namespace vn::pw::onepassword {

// The cached model items of `order`, in that order; ids without an entry are passed over.
template <class Cache>
std::vector<model::Item> CachedInOrder(const std::vector<std::string>& order, const Cache& cache) {
  std::vector<model::Item> out;
  out.reserve(order.size());
  for (const std::string& id : order) {
    if (auto e = cache.find(id); e != cache.end()) out.push_back(e->second.item);
  }
  return out;
}

// The listing's answer: the model items of the listed ids that `fresh` holds, in listing order;
// `order` becomes those ids (taken from `listed`).
template <class Cache>
std::vector<model::Item> TakeListed(std::vector<std::string>& listed, const Cache& fresh,
                                    std::vector<std::string>& order) {
  std::vector<model::Item> out;
  order.clear();
  order.reserve(listed.size());
  out.reserve(listed.size());
  for (std::string& id : listed) {
    auto it = fresh.find(id);
    if (it == fresh.end()) continue;
    out.push_back(it->second.item);
    order.push_back(std::move(id));
  }
  return out;
}

// The texts of an item a create or update request must not leak: password, username,
// one-time password, notes, title, then every custom field's value.
inline void AppendItemSecrets(const model::Item& m, std::vector<std::string_view>& out) {
  out.insert(out.end(), {m.password, m.username, m.totp, m.notes, m.title});
  for (const model::Field& f : m.fields) out.push_back(f.value);
}

}  // namespace vn::pw::onepassword
