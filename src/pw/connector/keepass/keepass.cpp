/*
 * Connects the connector interface to a State object that holds the open database, its file
 * fingerprint, the queued writes and the settings. The public calls here take the state's mutex
 * first, and methods ending in Locked are called with it held. Status, Containers and List get
 * their database through CurrentLocked, while Unlock and Describe read and open the file
 * themselves. The idle timer is owned by the connector but reachable from the state, which makes
 * the order of destruction matter.
 */
#include "pw/connector/keepass/keepass.h"

#include "base/crypto/secret.h"
#include "pw/connector/keepass/state.h"
#include "pw/registry/registry.h"

namespace vn::pw::keepass {

Result<std::unique_ptr<kdbx::Database>> Codec::Open(ByteView data, const kdbx::Credentials& creds) const {
  return kdbx::Open(data, creds);
}
Result<Bytes> Codec::Save(kdbx::Database& db, const kdbx::Credentials& creds) const { return db.Save(creds); }

// The only way to a Connector from here: configuration is checked before anything is built, and
// the file itself is not opened, so a missing database shows up only at the first call that needs
// it.
Result<std::shared_ptr<Connector>> Connector::New(const model::ConnectorConfig& cfg,
                                                  std::shared_ptr<model::Secrets> secrets, Options opts) {
  VN_CHECK(CheckPaths(cfg.keepass_file, cfg.keepass_key_file));
  if (cfg.id.empty()) return Unexpected(Errorf("keepass: connector ID is empty"));
  if (!secrets) return Unexpected(Errorf("keepass: no secret store"));
  if (cfg.keepass_file.empty() || cfg.keepass_file[0] != '/')
    return Unexpected(Errorf("keepass: choose the database file (.kdbx)"));
  // An empty key path is allowed and means that the database has no key file.
  if (!cfg.keepass_key_file.empty() && cfg.keepass_key_file[0] != '/')
    return Unexpected(Errorf("keepass: the key file path must be absolute"));
  return std::shared_ptr<Connector>(new Connector(cfg, std::move(secrets), std::move(opts)));
}

Connector::Connector(model::ConnectorConfig cfg, std::shared_ptr<model::Secrets> secrets, Options opts)
    : cfg_(std::move(cfg)), st_(std::make_shared<State>()) {
  st_->cfg = cfg_;
  st_->secrets = std::move(secrets);
  st_->codec = opts.codec;
  st_->files = opts.files;
  st_->idle = opts.idle;
  st_->clock = opts.clock;
  if (!st_->codec) st_->codec = std::make_shared<Codec>();
  // Zero stands for "not set", so it can't be used to switch the idle drop off.
  if (st_->idle.count() == 0) st_->idle = kDefaultIdle;
  if (st_->clock == nullptr) st_->clock = &SystemClock();
  st_->backup = std::move(opts.backup);
  // The timer's thread reaches the state only while it exists.
  std::weak_ptr<State> weak = st_;
  // A callback that has already locked the weak pointer keeps the State alive until IdleDrop
  // returns, even if the connector goes away meanwhile.
  timer_ = std::make_unique<OneShotTimer>([weak] {
    if (auto s = weak.lock()) s->IdleDrop();
  });
  st_->timer = timer_.get();
}

Connector::~Connector() {
  {
    std::lock_guard<std::mutex> l(st_->mu);
    // The State can outlive this object through a running callback, so its raw pointer is cleared
    // under the lock before the timer is destroyed.
    st_->timer = nullptr;
  }
  // Done after the lock is released: should destroying the timer wait for a callback that needs
  // mu, holding mu here would deadlock.
  timer_.reset();
}

Error Connector::Status(const Context&) {
  std::lock_guard<std::mutex> l(st_->mu);
  auto db = st_->CurrentLocked();
  return db ? Error() : db.error();
}

Result<std::vector<model::Container>> Connector::Containers(const Context&) {
  std::lock_guard<std::mutex> l(st_->mu);
  VN_TRY(kdbx::Database * db, st_->CurrentLocked());
  std::vector<model::Container> out{{IdOf(db->root->uuid), st_->RootName(), "database"}};
  // The bin is left out by comparing pointers. Only direct children of the root become containers;
  // deeper groups get none of their own.
  kdbx::Group* bin = db->RecycleBin();
  for (kdbx::Group* g : db->root->groups)
    if (g != bin) out.push_back({IdOf(g->uuid), g->name, "group"});
  return out;
}

Result<std::vector<model::Item>> Connector::List(const Context&, std::string_view container) {
  std::lock_guard<std::mutex> l(st_->mu);
  // Called for its check: a locked or unreadable database must give its own error here, not a
  // misleading "not found" from the group lookup.
  VN_TRY(kdbx::Database * db, st_->CurrentLocked());
  (void)db;
  kdbx::Group* g = st_->ContainerGroup(container);
  if (g == nullptr) return Unexpected(Errorf("keepass: group: %w", model::ErrNotFound));
  std::vector<model::Item> out;
  st_->entries(g, [&](kdbx::Entry* e) { out.push_back(ToItem(*e, cfg_.id, container)); });
  return out;
}

model::Removal Connector::Removals(std::string_view) const {
  std::lock_guard<std::mutex> l(st_->mu);
  // Once the bin setting is known the file is not needed. Otherwise this tries to open it, and
  // answers with trash when that fails, since this method has no way to report an error.
  if (!st_->known && !st_->CurrentLocked()) return model::kRemovalTrash;
  return st_->bin;
}

Error Connector::Unlock(const Context&, std::string_view password) {
  if (password.empty()) return Errorf("enter the master password");
  std::string copy(password);
  crypto::WipeOnExit wipe{copy};
  std::lock_guard<std::mutex> l(st_->mu);
  VN_TRY(std::string path, st_->files.Resolve(cfg_.keepass_file));
  VN_TRY(Files::Read read, st_->files.ReadFile(path));
  // The password is proved against the file before it is stored, so a wrong one leaves the saved
  // secret and the held database as they were.
  VN_TRY(auto db, st_->open(read.data, std::string_view(copy)));
  VN_CHECK(st_->secrets->Set(cfg_.id, "password", copy));
  st_->RemoveStaleLocked(path);
  // Queued writes stay with the database they were applied to; only the password is new.
  if (!st_->ops.empty()) return Error();
  // The database and its fingerprint are replaced together; a later save compares the disk with
  // st_->file, so a state from another read would make it misjudge the file.
  st_->db = std::move(db);
  st_->file = read.state;
  st_->NoteBinLocked();
  st_->TouchLocked();
  return Error();
}

Error Connector::Lock(const Context&) {
  std::lock_guard<std::mutex> l(st_->mu);
  // Dropped before the secret is deleted, so the state is cleared even when the secret store
  // fails. A secret that is already absent counts as success, which lets Lock be called twice.
  st_->DropLocked();
  Error err = st_->secrets->Delete(cfg_.id, "password");
  if (err && !Is(err, model::ErrNoSecret)) return err;
  return Error();
}

void Connector::SetBackup(model::FileBackupHook hook) {
  std::lock_guard<std::mutex> l(st_->mu);
  st_->backup = std::move(hook);
}

bool Connector::Holding() const {
  std::lock_guard<std::mutex> l(st_->mu);
  return st_->db != nullptr;
}

}  // namespace vn::pw::keepass

namespace vn::pw::keepass {

Result<Info> Connector::Describe(std::string_view password) {
  std::lock_guard<std::mutex> l(st_->mu);
  VN_TRY(std::string path, st_->files.Resolve(cfg_.keepass_file));
  VN_TRY(Files::Read read, st_->files.ReadFile(path));
  std::optional<std::string_view> given;
  // An empty password is passed as nullopt, not as an empty string, so that the open can tell
  // "none given" from a password.
  if (!password.empty()) given = password;
  auto db = st_->open(read.data, given);
  if (!db) {
    // The key file alone that does not match reads as stale; here it is a wrong key.
    if (Is(db.error(), model::ErrLocked)) return Unexpected(ErrWrongPassword);
    return Unexpected(db.error());
  }
  // Describe through the same walks the connector lists with.
  std::unique_ptr<kdbx::Database> keep = std::move(st_->db);
  st_->db = std::move(*db);
  Info info;
  info.version = st_->db->Version();
  info.name = st_->RootName();
  info.recycle_bin = st_->db->RecycleBinEnabled();
  // Starts at 1 for the root. A root with three groups, one of them the bin, gives 1 + 2 = 3, the
  // same number of containers that Containers lists.
  info.groups = 1;
  auto count = [&](kdbx::Entry*) { info.entries++; };
  st_->entries(st_->db->root, count);
  kdbx::Group* bin = st_->db->RecycleBin();
  for (kdbx::Group* g : st_->db->root->groups) {
    if (g == bin) continue;
    info.groups++;
    st_->entries(g, count);
  }
  st_->db = std::move(keep);
  return info;
}

}  // namespace vn::pw::keepass

namespace vn::pw::keepass {

void RegisterKeePass(FileSystem& fs) {
  // fs is captured by reference and used each time a connector is made, so it must outlive the
  // registration. Options not set here get their defaults in the constructor.
  registry::Register("keepass",
                     [&fs](const model::ConnectorConfig& cfg,
                           std::shared_ptr<model::Secrets> secrets) -> Result<std::shared_ptr<model::Connector>> {
                       Options o;
                       o.files = Files(fs);
                       VN_TRY(std::shared_ptr<Connector> c, Connector::New(cfg, std::move(secrets), std::move(o)));
                       return std::shared_ptr<model::Connector>(std::move(c));
                     });
}

}  // namespace vn::pw::keepass
