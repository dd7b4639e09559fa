// The connector of kind "keepass": one KeePass database file as one account. Its containers are
// the database itself (the root group's own entries) and the top-level groups other than the
// recycle bin, each holding the entries of its whole subtree outside the bin.
//
// The decrypted database stays in memory while the connector is in use and is forgotten `idle`
// after the last access (120 s by default). Every read first checks the file: an unchanged size
// and time cost one stat, identical content is not decrypted again, anything else is read and
// decrypted with the stored password ("password" secret of the connector's id), or the key file
// alone when no password is stored. Passwords and key-file bytes are fetched for each open and
// wiped after it. No operation consults its context. One mutex serialises everything.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/clock.h"
#include "base/timer.h"
#include "pw/connector/keepass/file.h"
#include "pw/connector/keepass/mapping.h"
#include "pw/connector/keepass/setup.h"
#include "pw/kdbx/kdbx.h"
#include "pw/model/connector.h"
#include "pw/model/operations.h"

namespace vn::pw::keepass {

inline constexpr std::chrono::seconds kDefaultIdle{120};

// Turns file bytes into an open database and back (the KDBX reader and writer by default).
class Codec {
 public:
  virtual ~Codec() = default;
  virtual Result<std::unique_ptr<kdbx::Database>> Open(ByteView data, const kdbx::Credentials& creds) const;
  virtual Result<Bytes> Save(kdbx::Database& db, const kdbx::Credentials& creds) const;
};

struct Options {
  model::FileBackupHook backup;
  std::chrono::nanoseconds idle{0};  // 0: kDefaultIdle
  const Clock* clock = nullptr;      // null: the system clock
  std::shared_ptr<const Codec> codec;
  Files files = Files();  // the file system the connector reads and writes through
};

class Connector final : public model::Connector,
                        public model::MetaConnector,
                        public model::RemovalConnector,
                        public model::Batcher,
                        public model::LockConnector,
                        public model::PasswordUnlockConnector,
                        public model::BackupConnector {
 public:
  static Result<std::shared_ptr<Connector>> New(const model::ConnectorConfig& cfg,
                                                std::shared_ptr<model::Secrets> secrets, Options opts = {});
  ~Connector() override;

  std::string ID() const override { return cfg_.id; }
  std::string Kind() const override { return "keepass"; }
  Error Status(const Context& ctx) override;
  Result<std::vector<model::Container>> Containers(const Context& ctx) override;
  Result<std::vector<model::Item>> List(const Context& ctx, std::string_view container) override;
  Result<model::Item> Create(const Context& ctx, std::string_view container, const model::Item& item) override;
  Result<model::Item> Update(const Context& ctx, const model::Item& item) override;
  Error Trash(const Context& ctx, const model::ItemRef& ref) override;

  // Inside a batch writes are applied to the database in memory (later reads see them) and
  // queued; Flush saves them all at once. Outside one every write is saved before it returns.
  // A save reads the file again first and, when another application changed it, replays the
  // queued writes on the new content (up to three attempts); a write that no longer fits fails
  // the whole save with ErrFileChanged and nothing is saved. The backup hook receives the bytes
  // about to be replaced, with the connector's lock held: it must not call the connector.
  void BeginBatch() override;
  Error Flush(const Context& ctx) override;

  model::Meta Meta() const override { return 2; }
  model::Removal Removals(std::string_view container) const override;
  Error Unlock(const Context& ctx, std::string_view password) override;
  Error Lock(const Context& ctx) override;
  void SetBackup(model::FileBackupHook hook) override;

  // Whether a decrypted database is held (for tests of the idle drop).
  bool Holding() const;
  // For Check: reads and opens the file afresh with the password (empty: none, the key file
  // alone) and describes it; adopts nothing.
  Result<Info> Describe(std::string_view password);

 private:
  struct State;
  Connector(model::ConnectorConfig cfg, std::shared_ptr<model::Secrets> secrets, Options opts);

  model::ConnectorConfig cfg_;
  std::shared_ptr<State> st_;
  std::unique_ptr<OneShotTimer> timer_;
};

// Registers the kind "keepass" with the program's connector registry; called once at start.
// Its connectors reach their files through fs.
void RegisterKeePass(FileSystem& fs = RealFS());

}  // namespace vn::pw::keepass
