// The KeePass connector's state behind its one mutex, shared by the reading side (keepass.cpp)
// and the write queue (write.cpp). Every member function but idleDrop expects the mutex held.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/crypto/secret.h"
#include "pw/connector/keepass/keepass.h"
#include "pw/model/text.h"

namespace vn::pw::keepass {

// One queued write: applies itself to a database, the one it was first run on or a freshly
// decrypted copy of a file another application changed, and gives the same result each time
// or fails.
using WriteOp = std::function<Error(kdbx::Database& db)>;

struct Connector::State {
  model::ConnectorConfig cfg;
  std::shared_ptr<model::Secrets> secrets;
  std::shared_ptr<const Codec> codec;
  Files files;
  std::chrono::nanoseconds idle{0};
  const Clock* clock = nullptr;
  OneShotTimer* timer = nullptr;

  mutable std::mutex mu;
  model::FileBackupHook backup;
  std::unique_ptr<kdbx::Database> db;
  FileState file;
  std::vector<WriteOp> ops;  // applied to db, not yet saved
  bool batch = false;
  Error lost;  // queued writes thrown away; the next Flush reports it
  model::Removal bin = 0;
  bool known = false;

  // The credentials of one open or save; wiped when they go. password: given explicitly.
  Result<kdbx::Credentials> credentials(const std::optional<std::string_view>& password) {
    if (password) return CredentialsExact(*password);
    auto stored = secrets->Get(cfg.id, "password");
    if (!stored) {
      if (!Is(stored.error(), model::ErrNoSecret)) return Unexpected(stored.error());
      if (cfg.keepass_key_file.empty()) return Unexpected(ErrNeedPassword());
      return CredentialsExact("");
    }
    auto c = CredentialsExact(*stored);
    crypto::Wipe(*stored);
    return c;
  }
  Result<kdbx::Credentials> CredentialsExact(std::string_view password) {
    kdbx::Credentials c;
    // An empty password counts as none: only the key file forms the key.
    if (!password.empty()) c.password = Bytes(password.begin(), password.end());
    VN_TRY(auto key, files.ReadKeyFile(cfg.keepass_key_file));
    if (key) c.key_file = std::move(*key);
    return c;
  }

  Result<std::unique_ptr<kdbx::Database>> open(ByteView data, const std::optional<std::string_view>& password) {
    VN_TRY(kdbx::Credentials creds, credentials(password));
    auto db = codec->Open(data, creds);
    if (db) return db;
    const Error& err = db.error();
    if (Is(err, kdbx::ErrWrongCredentials))
      return Unexpected(password ? Error(ErrWrongPassword) : ErrStaleCredentials());
    if (As<kdbx::KdfCostError>(err) != nullptr) return Unexpected(KeySettingsTooCostly(err));
    if (Is(err, kdbx::ErrUnsupported)) return Unexpected(ErrUnsupportedFile);
    if (Is(err, kdbx::ErrDamaged)) return Unexpected(ErrNotKeePass);
    return Unexpected(Errorf("keepass: can't open the database: %w", err));
  }

  // Copies of the database that a save ended in the middle of left beside it.
  void RemoveStaleLocked(const std::string& path) const { (void)files.RemoveStaleTemporaries(path, clock->Now()); }

  void TouchLocked() {
    if (timer) timer->Reset(idle);
  }
  // Forgets the database; queued writes go with it and are recorded as lost.
  void DropLocked() {
    if (!ops.empty() && !lost) lost = Error(ErrFileChanged);
    db.reset();
    file = FileState{};
    ops.clear();
  }
  void NoteBinLocked() {
    known = true;
    bin = db->RecycleBinEnabled() ? model::kRemovalTrash : 0;
  }

  Result<kdbx::Database*> CurrentLocked() {
    TouchLocked();
    // Queued writes live in this copy; another application's changes meet them at the save.
    if (db && !ops.empty()) return db.get();
    VN_TRY(std::string path, files.Resolve(cfg.keepass_file));
    if (db) {
      auto st = files.StatFile(path);
      if (!st) {
        DropLocked();
        return Unexpected(st.error());
      }
      if (file.Same(st->info)) return db.get();
    }
    auto read = files.ReadFile(path);
    if (!read) {
      DropLocked();
      return Unexpected(read.error());
    }
    if (db && read->state.sum == file.sum) {
      file = read->state;
      return db.get();
    }
    auto opened = open(read->data, std::nullopt);
    crypto::Wipe(read->data);
    if (!opened) {
      DropLocked();
      return Unexpected(opened.error());
    }
    RemoveStaleLocked(path);
    db = std::move(*opened);
    file = read->state;
    NoteBinLocked();
    return db.get();
  }

  // On the timer's thread. A database with queued writes or an open batch stays.
  void IdleDrop() {
    std::lock_guard<std::mutex> l(mu);
    if (!ops.empty() || batch) return;
    db.reset();
    file = FileState{};
  }

  std::string RootName() const {
    std::string_view name = model::TrimSpace(db->root->name);
    if (!name.empty() && name != "Root") return std::string(name);
    std::string base = BaseName(cfg.keepass_file);
    size_t dot = base.rfind('.');
    return dot == std::string::npos ? base : base.substr(0, dot);
  }

  // The root for its own id, a top-level group other than the recycle bin for its id, else null.
  static kdbx::Group* ContainerGroup(const kdbx::Database& d, std::string_view id) {
    auto u = ParseID(id);
    if (!u) return nullptr;
    if (*u == d.root->uuid) return d.root;
    kdbx::Group* bin = d.RecycleBin();
    for (kdbx::Group* g : d.root->groups)
      if (g != bin && g->uuid == *u) return g;
    return nullptr;
  }
  kdbx::Group* ContainerGroup(std::string_view id) const { return ContainerGroup(*db, id); }

  // The entries of a container: the root's own, or a top-level group's whole subtree outside
  // the recycle bin (each group's entries, then its subgroups, depth first). visit returns
  // false to stop.
  static void entries(const kdbx::Database& d, kdbx::Group* g, const std::function<bool(kdbx::Entry*)>& visit) {
    for (kdbx::Entry* e : g->entries)
      if (!visit(e)) return;
    if (g == d.root) return;
    kdbx::Group* bin = d.RecycleBin();
    std::vector<std::pair<kdbx::Group*, size_t>> todo;
    for (size_t i = g->groups.size(); i-- > 0;) todo.emplace_back(g->groups[i], 1);
    while (!todo.empty()) {
      auto [sub, depth] = todo.back();
      todo.pop_back();
      if (sub == bin) continue;
      for (kdbx::Entry* e : sub->entries)
        if (!visit(e)) return;
      if (depth < 256)
        for (size_t i = sub->groups.size(); i-- > 0;) todo.emplace_back(sub->groups[i], depth + 1);
    }
  }
  void entries(kdbx::Group* g, const std::function<void(kdbx::Entry*)>& visit) const {
    entries(*db, g, [&](kdbx::Entry* e) {
      visit(e);
      return true;
    });
  }

  // The entry with that UUID outside the recycle bin and the id of the container holding it.
  struct Located {
    kdbx::Entry* entry = nullptr;
    std::string container;
  };
  static Located locate(const kdbx::Database& d, const kdbx::UUID& u) {
    Located found;
    auto match = [&](kdbx::Group* g) {
      entries(d, g, [&](kdbx::Entry* e) {
        if (e->uuid != u) return true;
        found.entry = e;
        return false;
      });
      if (found.entry) found.container = IdOf(g->uuid);
      return found.entry != nullptr;
    };
    if (match(d.root)) return found;
    kdbx::Group* bin = d.RecycleBin();
    for (kdbx::Group* g : d.root->groups)
      if (g != bin && match(g)) return found;
    return {};
  }

  // ---- the write queue (write.cpp)
  // Applies op to the current database and queues it; outside a batch saves at once.
  Error DoLocked(WriteOp op);
  // Saves the queue, replaying it on the file's new content when another application changed
  // it. The queue is empty afterwards; after a failure the database is forgotten too.
  Error FlushLocked();
  Result<Bytes> save(kdbx::Database& d);
  // Whole seconds of the clock, always later than previous.
  kdbx::KTime stamp(kdbx::KTime previous) const;
};

}  // namespace vn::pw::keepass
