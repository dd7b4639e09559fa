/*
 * Supplies the plain functions behind the connector contract. Optional abilities are found by
 * casting the connector at run time, with a default answer when the cast fails. The in-memory
 * secret store keeps one flat map, and its three operations build their key the same way.
 */
#include "pw/model/connector.h"

namespace vn::pw::model {

Error Mark(Error err, const Sentinel& sentinel) {
  if (!err) return err;  // nothing to mark
  // Copied out first, since err is moved from in the next statement.
  std::string msg = err.Message();
  return Wrap(std::move(msg), {std::move(err), Error(sentinel)});
}

std::vector<std::string> RemovalNames(Removal r) {
  std::vector<std::string> out;
  // The per-user flag adds no name: 6 gives just "archive", 4 an empty list.
  if (r & kRemovalArchive) out.emplace_back("archive");
  if (r & kRemovalTrash) out.emplace_back("trash");
  return out;
}

Meta MetaOf(const Connector& c) {
  if (auto* m = dynamic_cast<const MetaConnector*>(&c)) return m->Meta();
  return 0;
}

Removal RemovalsOf(const Connector& c, std::string_view container) {
  // Asked before the Archiver test, so a connector's own per-container answer wins over the
  // general default.
  if (auto* r = dynamic_cast<const RemovalConnector*>(&c)) return r->Removals(container);
  if (dynamic_cast<const Archiver*>(&c) != nullptr) return kRemovalTrash | kRemovalArchive;
  return kRemovalTrash;
}

std::string MemSecrets::Key(std::string_view connector, std::string_view name) {
  std::string k;
  k.reserve(connector.size() + 1 + name.size());
  // Without the separator, "ab" + "c" and "a" + "bc" would share one key.
  k.append(connector).push_back('\0');
  k.append(name);
  return k;
}

Error MemSecrets::Delete(std::string_view connector, std::string_view name) {
  // Deleting an absent secret also succeeds.
  if (auto it = m_.find(Key(connector, name)); it != m_.end()) m_.erase(it);
  return {};
}

Result<std::string> MemSecrets::Get(std::string_view connector, std::string_view name) {
  auto it = m_.find(Key(connector, name));
  if (it == m_.end()) return Unexpected(ErrNoSecret);
  return it->second;
}

Error MemSecrets::Set(std::string_view connector, std::string_view name, std::string_view value) {
  m_.insert_or_assign(Key(connector, name), std::string(value));
  return {};
}

}  // namespace vn::pw::model
