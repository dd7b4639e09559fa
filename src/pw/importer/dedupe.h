// Which imported items are new to a vault. The same credentials often come in more than once:
// exported from several browsers and managers, or one file imported twice.
//
// An incoming item is a duplicate when an item with the same content (model::Item::Hash) is
// already there, or when a login with the same key (model::Item::MatchKey: site and username)
// holds the same secret (SameSecret). "Already there" means among the existing items or among
// the incoming items added before it. A login that is added although its key is known (with
// another secret) is counted as near: the user may now hold two versions of one credential.
#pragma once

#include <vector>

#include "pw/model/item.h"

namespace vn::pw::importer {

struct DedupeResult {
  std::vector<model::Item> added;  // copies of the new incoming items, in input order
  int duplicates = 0;
  int near = 0;  // added items whose login key was known with another secret
};

// Neither list is changed. Linear in the number of items: within one login key, items are
// found by their password, so thousands of items sharing a site and user name stay cheap. The
// tables of a large call (about 40 bytes an item) are zeroed and kept for the next call, up to
// 48 MiB in all.
DedupeResult Dedupe(const std::vector<model::Item>& existing, const std::vector<model::Item>& incoming);
// The same, taking the incoming items over instead of copying the new ones (the import's usual
// call: the parsed items are not needed afterwards). `incoming` is left empty.
DedupeResult Dedupe(const std::vector<model::Item>& existing, std::vector<model::Item>&& incoming);

// The same password, byte for byte, and, when both items have a one-time-password key
// (model::TOTPKey), the same key.
bool SameSecret(const model::Item& a, const model::Item& b);

}  // namespace vn::pw::importer
