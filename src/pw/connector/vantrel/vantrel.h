// The account's own password vault as a rule endpoint: folders are containers, entries are
// items. The connector never touches a file or the network: it reads and writes the vault
// document through a Store (the service's own-vault state), which saves every change at once;
// the service syncs the document with the account server.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/random.h"
#include "base/time.h"
#include "pw/model/connector.h"
#include "pw/model/item.h"
#include "vault/vault.h"

namespace vn::pw::vantrel {

inline constexpr std::string_view kID = "vantrel";

// A write that would take the vault past its limit of entries or folders; nothing was written.
inline const Sentinel ErrVaultFull{"vantrel: the vault can't hold more entries (50,000 at most)"};
// An item whose entry would be larger than the vault takes one (256 KiB as JSON); nothing was
// written. Only that item fails.
inline const Sentinel ErrEntryTooLarge{"vantrel: the item is too large for the vault (over 256 KiB)"};

// Whether a document that went from `before` to `after` may be kept: it is within the
// document's limits, or (a document an older build let grow past them) it grew in neither
// entries nor folders, so that it can still shrink.
bool MayKeep(const vault::Doc& before, const vault::Doc& after);

// Where the document lives. Update lends fn a private copy and keeps it (saved) only when fn
// succeeds; View lends the current document for reading. Both return the store's own error,
// without calling fn, when the vault can't be used.
class Store {
 public:
  virtual ~Store() = default;
  virtual Error Update(const std::function<Error(vault::Doc&)>& fn) = 0;
  virtual Error View(const std::function<Error(const vault::Doc&)>& fn) = 0;

  // For a caller that copies the document, changes the copy and hands it back whole: View that
  // also lends the document's version, which changes whenever the document does; and Replace,
  // which keeps (saved) `doc` in place of the document when that is still at `version`, as an
  // Update would, and answers false, changing nothing, when it has moved on since. A failed save
  // changes nothing either. The defaults have no versions: Replace always answers false.
  virtual Error ViewVersion(const std::function<Error(const vault::Doc&, uint64_t version)>& fn) {
    return View([&](const vault::Doc& doc) { return fn(doc, 0); });
  }
  virtual Result<bool> Replace(vault::Doc& /*doc*/, uint64_t /*version*/) { return false; }
};

// The engine item of a vault entry, as the connector lists it.
model::Item ItemOf(std::string_view id, const vault::Entry& e);
// A new entry with the item's content (no folder, source or times).
vault::Entry EntryOf(const model::Item& item);

// Every write checks the vault's limits before it changes anything: a new entry past the
// limit of entries fails with ErrVaultFull, an entry whose encoding would pass the limit of
// one entry with ErrEntryTooLarge, each for that item only.
//
// Writes made inside a batch (BeginBatch … Flush) go to a working copy of the document that
// List, Update and Trash see; Flush stores them all with one Update of the store, so a run of
// many writes costs one copy and one save. When the document hasn't changed since the copy was
// made, the copy itself becomes the document. A failed Flush drops the batch. Writes outside a
// batch are stored one by one. New entries of a batch wait beside the copy and join it in id
// order when anything next reads or changes it: a run of creates, each followed by other work,
// doesn't walk the whole document once per entry.
class Connector final : public model::Connector,
                        public model::MetaConnector,
                        public model::RemovalConnector,
                        public model::Batcher {
 public:
  explicit Connector(std::shared_ptr<Store> store);
  // Milliseconds since the Unix epoch; the wall clock unless replaced.
  std::function<int64_t()> now;

  Result<std::vector<model::Container>> Containers(const Context& ctx) override;
  Result<model::Item> Create(const Context& ctx, std::string_view container, const model::Item& item) override;
  std::string ID() const override { return std::string(kID); }
  std::string Kind() const override { return std::string(kID); }
  Result<std::vector<model::Item>> List(const Context& ctx, std::string_view container) override;
  Error Status(const Context& ctx) override;
  Error Trash(const Context& ctx, const model::ItemRef& ref) override;
  Result<model::Item> Update(const Context& ctx, const model::Item& item) override;
  model::Meta Meta() const override { return model::kMetaFavorite | model::kMetaTags; }
  model::Removal Removals(std::string_view) const override { return model::kRemovalTrash; }
  void BeginBatch() override;
  Error Flush(const Context& ctx) override;

 private:
  // fn reads the document: the batch's working copy when there is one.
  Error Read(const std::function<Error(const vault::Doc&)>& fn);
  // fn changes the document and names the entry it wrote; nothing is kept when it fails.
  Error Write(const std::function<Error(vault::Doc&, std::string& written)>& fn);
  // In a batch: the working copy, made at the first call, with the batch's new entries in it.
  Result<vault::Doc*> Work();
  // Moves the batch's new entries into the working copy.
  void Settle();
  // The clock's time, or one past previous when the clock isn't ahead of it: every write moves
  // an entry's modification time strictly forward.
  int64_t Stamp(int64_t previous) const;
  std::shared_ptr<Store> store_;
  bool batch_ = false;
  std::optional<vault::Doc> work_;    // the batch's copy, made at its first write
  uint64_t work_version_ = 0;         // the store's version the copy was made at
  std::vector<std::string> written_;  // entries the batch wrote, in order, repeats included
  // New entries of the batch not yet in work_, in the order they were made.
  std::deque<std::pair<std::string, vault::Entry>> created_;
  BufferedRandom ids_;  // new entries' ids: one read of the system's source per many ids
};

}  // namespace vn::pw::vantrel
