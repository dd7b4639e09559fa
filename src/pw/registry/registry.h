// The registry of connector kinds: maps a kind word ("1password", "bitwarden", "keepass", ...)
// to the function that builds a connector of that kind. Kinds are registered by explicit calls
// while the program starts (RegisterAll-style functions called from main), never by static
// initialisers, which the linker drops from static libraries. A program never removes a kind;
// a test that stands in for kinds removes them again when it ends (ScopedKinds).
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "pw/model/connector.h"
#include "pw/model/item.h"

namespace vn::pw::registry {

inline const Sentinel ErrUnknownKind{"unknown connector kind"};

// Builds a connector from its configuration. The connector may keep the secrets store.
using Factory = std::function<Result<std::shared_ptr<model::Connector>>(const model::ConnectorConfig& cfg,
                                                                        std::shared_ptr<model::Secrets> secrets)>;

// One table of kinds under one reader-writer lock. Factories run outside the lock, so they may
// take long or use the registry themselves.
class Registry {
 public:
  // Adds a kind. An empty kind, a missing factory or a kind registered twice is a programming
  // error and stops the program with a message.
  void Register(std::string_view kind, Factory factory);
  bool Registered(std::string_view kind) const;
  // Every registered kind, sorted ascending.
  std::vector<std::string> Kinds() const;
  // Builds the connector of cfg's kind. Errors: "connector %q: unknown connector kind %q"
  // (ErrUnknownKind) or "connector %q: <the factory's error>".
  Result<std::shared_ptr<model::Connector>> Open(const model::ConnectorConfig& cfg,
                                                 std::shared_ptr<model::Secrets> secrets) const;
  // Removes a kind (nothing when it isn't there); connectors built from it live on.
  void Unregister(std::string_view kind);

 private:
  mutable std::shared_mutex mu_;
  std::map<std::string, Factory, std::less<>> factories_;
};

// The program's registry and shorthands for it.
Registry& Default();
void Register(std::string_view kind, Factory factory);
bool Registered(std::string_view kind);
std::vector<std::string> Kinds();
Result<std::shared_ptr<model::Connector>> Open(const model::ConnectorConfig& cfg,
                                               std::shared_ptr<model::Secrets> secrets);

// Removes the named kinds from the program's registry when it goes, so that what a test
// registers (a stand-in under a real kind's name, say) never reaches the tests after it.
//   registry::ScopedKinds scope({"bitwarden"});
//   bitwarden::RegisterBitwarden();
class ScopedKinds {
 public:
  explicit ScopedKinds(std::vector<std::string> kinds) : kinds_(std::move(kinds)) {}
  ~ScopedKinds();
  ScopedKinds(const ScopedKinds&) = delete;
  ScopedKinds& operator=(const ScopedKinds&) = delete;

 private:
  std::vector<std::string> kinds_;
};

}  // namespace vn::pw::registry
