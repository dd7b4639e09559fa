/*
 * Keeps factories under their kind words and builds connectors from them. Start-up code adds kinds
 * through Register; Open then looks up cfg.kind and calls the factory it finds. One reader-writer
 * lock guards the table: Register and Unregister take it exclusively, the lookups share it. The
 * free functions pass their calls to the one Registry that Default holds.
 */
#include "pw/registry/registry.h"

#include <cstdio>
#include <cstdlib>
#include <mutex>

namespace vn::pw::registry {
namespace {

[[noreturn]] void Fatal(std::string_view msg) {
  std::fprintf(stderr, "%.*s\n", static_cast<int>(msg.size()), msg.data());
  std::fflush(stderr);
  std::abort();
}

}  // namespace

void Registry::Register(std::string_view kind, Factory factory) {
  if (kind.empty() || !factory) Fatal("registry: Register with empty kind or nil factory");
  std::unique_lock lock(mu_);
  if (factories_.contains(kind)) {
    lock.unlock();
    Fatal("registry: kind registered twice: " + std::string(kind));
  }
  factories_.emplace(std::string(kind), std::move(factory));
}

bool Registry::Registered(std::string_view kind) const {
  std::shared_lock lock(mu_);
  return factories_.contains(kind);
}

std::vector<std::string> Registry::Kinds() const {
  std::shared_lock lock(mu_);
  std::vector<std::string> out;
  out.reserve(factories_.size());
  for (const auto& [kind, f] : factories_) out.push_back(kind);
  return out;  // the map keeps them sorted
}

Result<std::shared_ptr<model::Connector>> Registry::Open(const model::ConnectorConfig& cfg,
                                                         std::shared_ptr<model::Secrets> secrets) const {
  // Copied under the lock and called after its release, so a factory may call Register or Open
  // itself without deadlock, and the copy stays callable if Unregister erases the entry meanwhile.
  Factory factory;
  {
    std::shared_lock lock(mu_);
    auto it = factories_.find(cfg.kind);
    if (it != factories_.end()) factory = it->second;
  }
  if (!factory) return Unexpected(Errorf("connector %q: %w %q", cfg.id, ErrUnknownKind, cfg.kind));
  auto conn = factory(cfg, std::move(secrets));
  if (!conn) return Unexpected(Errorf("connector %q: %w", cfg.id, conn.error()));
  return conn;
}

void Registry::Unregister(std::string_view kind) {
  std::unique_lock lock(mu_);
  if (auto it = factories_.find(kind); it != factories_.end()) factories_.erase(it);
}

Registry& Default() {
  // Built on the first call, so it exists whichever code registers first; C++ makes that first
  // call thread-safe.
  static Registry r;
  return r;
}

void Register(std::string_view kind, Factory factory) { Default().Register(kind, std::move(factory)); }
bool Registered(std::string_view kind) { return Default().Registered(kind); }
std::vector<std::string> Kinds() { return Default().Kinds(); }
Result<std::shared_ptr<model::Connector>> Open(const model::ConnectorConfig& cfg,
                                               std::shared_ptr<model::Secrets> secrets) {
  return Default().Open(cfg, std::move(secrets));
}

ScopedKinds::~ScopedKinds() {
  // Goes by name alone: a kind registered before the scope began is removed too.
  for (const auto& kind : kinds_) Default().Unregister(kind);
}

}  // namespace vn::pw::registry
