// The contract every connector meets: the operations the engine calls, the optional abilities it
// tests for at run time, the capability flags, the secret store connectors read credentials
// from, and the shared error values that connectors return and the engine and service
// recognise by identity.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "pw/model/item.h"

namespace vn {
class Context;
}

namespace vn::pw::model {

// ---- shared error values ----------------------------------------------------
//
// Connectors wrap these with context of their own (or give an error of their own their identity
// with Mark); callers test for them with vn::Is through any depth of wrapping.

// The connector cannot write; also the applier's answer when a connector cannot archive.
inline const Sentinel ErrReadOnly{"connector is read-only"};
// The connector needs unlocking first (credentials missing or rejected). Stops a run.
inline const Sentinel ErrLocked{"connector is locked; unlock it in Vantrel"};
// The item to change or remove no longer exists.
inline const Sentinel ErrNotFound{"item not found"};
// The password manager throttles this account. Stops a run.
inline const Sentinel ErrRateLimited{"rate limited by the password manager; will retry"};
// The user must confirm at the device. Stops a run.
inline const Sentinel ErrNeedsUser{"needs the user present (e.g. Touch ID for 1Password)"};
// The password manager cannot be reached. Stops a run.
inline const Sentinel ErrUnavailable{"password manager unavailable"};
// An app or command-line tool the connector needs is missing.
inline const Sentinel ErrNotInstalled{"a required app or tool isn't installed"};
// The container refused a write. Writes to that side are then suspended. Every error that is
// ErrForbidden also answers to ErrReadOnly; the reverse does not hold.
inline const Sentinel ErrForbidden{"not allowed to write in this container", &ErrReadOnly};
// Secrets::Get of a secret that was never set.
inline const Sentinel ErrNoSecret{"secret not set"};

// An error with the text of err that answers to both err (and what it wraps) and sentinel.
Error Mark(Error err, const Sentinel& sentinel);

// ---- capability flags -------------------------------------------------------

// Which item metadata a connector stores (kMetaFavorite = 1, kMetaTags = 2; see item.h).
using Meta = uint8_t;

// How items can be removed from one container.
using Removal = uint8_t;
inline constexpr Removal kRemovalTrash = 1;
inline constexpr Removal kRemovalArchive = 2;
// Archiving only hides the item for this account; other members still see it.
inline constexpr Removal kRemovalPerUserArchive = 4;
// "archive" when the archive flag is set, then "trash" when the trash flag is set.
std::vector<std::string> RemovalNames(Removal r);

// ---- the connector ------------------------------------------------------------
//
// What every connector must honour:
//  - ID() is the ConnectorConfig id the connector was built from. Plans refuse connectors whose
//    ids differ from a rule's endpoints; the id also names the side in messages and audit lines.
//  - List returns every item of the container, of every type, or fails. A partial listing must
//    never be returned as a success: the engine reads a missing item as deleted. Each item has
//    Ref filled in (this connector's id, the container, the item's id), Modified, Version and
//    the marks (HasPasskey, HasAttachments, Unsupported, Repair) set.
//  - Create receives an item whose Ref names this connector and the container with an empty id,
//    marks and Modified cleared and no Version; it returns the item as stored, with its new id.
//  - Update receives an item whose Ref is the existing item's and whose Version is that of the
//    listed item it replaces (Modified cleared). It replaces the content the model carries and
//    keeps everything the model does not carry: attachments, passkeys, history, fields of kinds
//    it cannot express. It returns the item as stored.
//  - Create and Update return exactly what a later List shows for that item: the engine records
//    the link's content hash from the returned item, and any difference reads as a change nobody
//    made on the next run.
//  - Trash moves the item to the trash; Archiver::Archive archives it. Neither deletes outright.
//  - Failures use the shared error values above (wrapped or marked) so the engine can tell a
//    run-stopping condition (locked, needs the user, rate limited, unavailable) from a refused
//    write (forbidden) and from an ordinary failure of one item.
//  - The engine calls a connector from one task at a time; a connector guards its own state.
class Connector {
 public:
  virtual ~Connector() = default;
  virtual Result<std::vector<Container>> Containers(const Context& ctx) = 0;
  virtual Result<Item> Create(const Context& ctx, std::string_view container, const Item& item) = 0;
  virtual std::string ID() const = 0;
  virtual std::string Kind() const = 0;
  virtual Result<std::vector<Item>> List(const Context& ctx, std::string_view container) = 0;
  // No error when the account is usable.
  virtual Error Status(const Context& ctx) = 0;
  virtual Error Trash(const Context& ctx, const ItemRef& ref) = 0;
  virtual Result<Item> Update(const Context& ctx, const Item& item) = 0;
};

// Optional abilities; the engine tests for them with dynamic_cast.

class Archiver {
 public:
  virtual ~Archiver() = default;
  virtual Error Archive(const Context& ctx, const ItemRef& ref) = 0;
};

class MetaConnector {
 public:
  virtual ~MetaConnector() = default;
  virtual model::Meta Meta() const = 0;  // which metadata this connector stores
};

class RemovalConnector {
 public:
  virtual ~RemovalConnector() = default;
  virtual Removal Removals(std::string_view container) const = 0;
};

// A connector that keeps a run's writes and stores them at once. BeginBatch opens a batch;
// Flush stores everything written since. A failed Flush discards the whole batch: none of its
// writes may show in a later List, since the engine then takes back its bookkeeping for them.
// (A connector that keeps the writes in a copy of its data, as the KeePass connector does,
// forgets that copy when the save fails, so the next operation reads the stored data afresh.)
// Writes inside a batch show in List at once, and Create and Update return, there too, what a
// List after the Flush shows.
class Batcher {
 public:
  virtual ~Batcher() = default;
  virtual void BeginBatch() = 0;
  virtual Error Flush(const Context& ctx) = 0;
};

// The connector's metadata flags when it is a MetaConnector, else 0.
Meta MetaOf(const Connector& c);
// The connector's answer when it is a RemovalConnector; else trash and archive when it is an
// Archiver; else trash only.
Removal RemovalsOf(const Connector& c, std::string_view container);

// ---- secrets ------------------------------------------------------------------

// The store of connector credentials, keyed by connector id and secret name.
class Secrets {
 public:
  virtual ~Secrets() = default;
  virtual Error Delete(std::string_view connector, std::string_view name) = 0;
  // ErrNoSecret when the secret was never set.
  virtual Result<std::string> Get(std::string_view connector, std::string_view name) = 0;
  virtual Error Set(std::string_view connector, std::string_view name, std::string_view value) = 0;
};

// In-memory secrets for demonstration mode. No lock of its own.
class MemSecrets final : public Secrets {
 public:
  Error Delete(std::string_view connector, std::string_view name) override;
  Result<std::string> Get(std::string_view connector, std::string_view name) override;
  Error Set(std::string_view connector, std::string_view name, std::string_view value) override;

  // Connector id, a zero byte, the name.
  static std::string Key(std::string_view connector, std::string_view name);

 private:
  std::map<std::string, std::string, std::less<>> m_;
};

}  // namespace vn::pw::model
