// The KeePass connector's writes. Each write is a closure that carries everything it needs (the
// entry's UUID, the item, its time stamp, the modification time it expects to find), so it can be
// applied again to a freshly decrypted copy of a file that another application changed. A save
// reads the file again, replays the queue when its content changed, hands the old bytes to the
// backup hook and replaces the file atomically; see Files::WriteAtomic for how a save another
// application makes meanwhile is kept.
#include "pw/connector/keepass/state.h"

namespace vn::pw::keepass {
namespace {

// Judges only the item the caller passes in; Update also looks at the stored entry, which may hold
// a passkey the caller's copy doesn't mention. The checks run in order, so an item with both a
// passkey and an unwritable type is refused for the passkey.
Error Writable(const model::Item& item) {
  if (item.has_passkey) return Errorf("keepass: item has a passkey: %w", model::ErrReadOnly);
  if (item.unsupported) return Errorf("keepass: item has unsupported content: %w", model::ErrReadOnly);
  if (!WritableType(item.type)) return Errorf("keepass: %q items aren't written: %w", item.type, model::ErrReadOnly);
  return Error();
}

constexpr int kSaveAttempts = 3;

}  // namespace

// Returns a time strictly later than `previous`, even when the clock stands still or runs behind.
// With `previous` at second 100 and the clock also at 100, the result is 101. Update relies on
// this: each edit must change the modification time, because queued writes recognise a foreign
// edit by comparing it.
kdbx::KTime Connector::State::stamp(kdbx::KTime previous) const {
  kdbx::KTime now = kdbx::KTime::FromTime(clock->Now());
  if (now > previous) return now;
  return kdbx::KTime{previous.sec + 1};
}

Result<Bytes> Connector::State::save(kdbx::Database& d) {
  VN_TRY(kdbx::Credentials creds, credentials(std::nullopt));
  auto out = codec->Save(d, creds);
  if (!out) return Unexpected(Errorf("keepass: can't encrypt the database: %w", out.error()));
  return out;
}

// Runs the write on the copy in memory first, so one that fails there is never queued. During a
// batch the result is visible in `db` at once but reaches the file only with Flush. Caller holds
// `mu`.
Error Connector::State::DoLocked(WriteOp op) {
  VN_CHECK(op(*db));
  ops.push_back(std::move(op));
  if (batch) return Error();
  return FlushLocked();
}

Error Connector::State::FlushLocked() {
  if (ops.empty()) return Error();
  // The queue is emptied before anything can fail, so a failed save drops its writes instead of
  // trying them again with the next one.
  std::vector<WriteOp> queue = std::move(ops);
  ops.clear();
  // After a failure the copy in memory may hold writes the file lacks, so it is discarded together
  // with the file state. Create and Update test `db` for null after DoLocked for this reason.
  auto failed = [&](Error err) {
    db.reset();
    file = FileState{};
    return err;
  };
  auto path = files.Resolve(cfg.keepass_file);
  if (!path) return failed(path.error());
  RemoveStaleLocked(*path);
  for (int attempt = 1;; attempt++) {
    auto read = files.ReadFile(*path);
    if (!read) return failed(read.error());
    std::unique_ptr<kdbx::Database> fresh;
    kdbx::Database* target = db.get();
    // An equal checksum means `db` already holds the file's content plus the queue, since DoLocked
    // applied each write to it. Replaying there would apply the writes twice, so the replay
    // happens only on a fresh copy.
    if (target == nullptr || read->state.sum != file.sum) {
      auto opened = open(read->data, std::nullopt);
      if (!opened) return failed(opened.error());
      fresh = std::move(*opened);
      for (const WriteOp& op : queue) {
        if (Error err = op(*fresh)) {
          if (Is(err, ErrFileChanged)) return failed(err);
          // Any other failure during a replay comes from the file's new content, so it is wrapped
          // to satisfy Is(err, ErrFileChanged) too.
          return failed(Errorf("%w (%v)", ErrFileChanged, err));
        }
      }
      target = fresh.get();
    }
    auto bytes = save(*target);
    if (!bytes) return failed(bytes.error());
    // The backup gets exactly the bytes this attempt read, and must succeed before the file is
    // replaced.
    if (backup) {
      if (Error err = backup(read->data))
        return failed(Errorf("keepass: couldn't keep a backup of the file, so nothing was saved: %w", err));
    }
    auto written = files.WriteAtomic(*path, *bytes, read->state);
    // Adopted even when the write failed: if the next attempt reads this same content again, `db`
    // and `file` match and no replay is needed.
    if (fresh) {
      db = std::move(fresh);
      NoteBinLocked();
    }
    if (written) {
      file = *written;
      return Error();
    }
    if (!Is(written.error(), ErrFileChanged) || attempt == kSaveAttempts) return failed(written.error());
    // Someone wrote between our read and the rename: this attempt's copy holds every queued
    // write on the content just read; the next attempt replays them on what is there now.
    file = read->state;
  }
}

void Connector::BeginBatch() {
  std::lock_guard<std::mutex> l(st_->mu);
  st_->batch = true;
}

Error Connector::Flush(const Context&) {
  std::lock_guard<std::mutex> l(st_->mu);
  st_->batch = false;
  // An error kept in `lost` is reported once and takes the place of the save. The batch has ended
  // by then in either case.
  if (st_->lost) {
    Error lost = std::move(st_->lost);
    st_->lost = Error();
    st_->DropLocked();
    return lost;
  }
  return st_->FlushLocked();
}

Result<model::Item> Connector::Create(const Context&, std::string_view container, const model::Item& item) {
  VN_CHECK(Writable(item));
  std::lock_guard<std::mutex> l(st_->mu);
  VN_TRY(kdbx::Database * db, st_->CurrentLocked());
  if (State::ContainerGroup(*db, container) == nullptr)
    return Unexpected(Errorf("keepass: group: %w", model::ErrNotFound));
  // Fixed outside the closure, so a replay gives the entry the same times. An Update queued after
  // this Create in one batch expects exactly this modification time.
  kdbx::KTime at = st_->stamp(kdbx::KTime{});
  // Shared between the closure and this function. The first run stores the new entry's UUID here;
  // replays reuse it, so later queued writes and the lookup below still find the entry.
  auto made = std::make_shared<std::optional<kdbx::UUID>>();
  WriteOp op = [container = std::string(container), item, at, made](kdbx::Database& d) -> Error {
    kdbx::Group* g = State::ContainerGroup(d, container);
    if (g == nullptr) return Errorf("%w (the group was removed)", ErrFileChanged);
    kdbx::Entry* e;
    if (*made) {
      e = d.NewEntry(**made);
      g->entries.push_back(e);
    } else {
      e = g->NewEntry();
      *made = e->uuid;
    }
    e->Set("Title", "", false);
    e->Set("UserName", "", false);
    e->Set("Password", "", true);
    e->Set("URL", "", false);
    e->Set("Notes", "", false);
    Apply(*e, Changes(*e, item));
    e->Touch();
    // Set after Touch so that `at` is what remains.
    e->created = e->modified = at;
    return Error();
  };
  VN_CHECK(st_->DoLocked(std::move(op)));
  if (!st_->db || !*made) return Unexpected(Error(ErrFileChanged));
  // The new entry is normally the container's last one; a whole search only when it is not.
  kdbx::Entry* e = nullptr;
  if (kdbx::Group* g = State::ContainerGroup(*st_->db, container);
      g && !g->entries.empty() && g->entries.back()->uuid == **made)
    e = g->entries.back();
  else
    e = State::locate(*st_->db, **made).entry;
  if (e == nullptr) return Unexpected(Error(ErrFileChanged));
  return ToItem(*e, cfg_.id, container);
}

Result<model::Item> Connector::Update(const Context&, const model::Item& item) {
  VN_CHECK(Writable(item));
  auto uuid = ParseID(item.ref.id);
  if (!uuid) return Unexpected(Error(model::ErrNotFound));
  std::lock_guard<std::mutex> l(st_->mu);
  VN_TRY(kdbx::Database * db, st_->CurrentLocked());
  State::Located found = State::locate(*db, *uuid);
  if (found.entry == nullptr) return Unexpected(Errorf("keepass: entry: %w", model::ErrNotFound));
  if (HasPasskey(*found.entry)) return Unexpected(Errorf("keepass: entry has a passkey: %w", model::ErrReadOnly));
  // An item without a version skips this check and overwrites whatever is stored.
  if (!item.version.empty() && item.version != VersionOf(*found.entry))
    return Unexpected(Errorf("%w (the entry was edited since Vantrel read it)", ErrFileChanged));
  // Nothing to change means no snapshot, no new time and no save.
  if (Changes(*found.entry, item).empty()) return ToItem(*found.entry, cfg_.id, found.container);
  // Updates in one batch form a chain: with the entry and clock at second 100, the first expects
  // 100 and stamps 101, the second expects 101 and stamps 102. A replay in the same order passes
  // each check.
  kdbx::KTime expect = found.entry->modified;
  kdbx::KTime at = st_->stamp(expect);
  WriteOp op = [u = *uuid, item, expect, at](kdbx::Database& d) -> Error {
    kdbx::Entry* e = State::locate(d, u).entry;
    if (e == nullptr) return Errorf("%w (the entry was removed)", ErrFileChanged);
    if (e->modified != expect) return Errorf("%w (the entry was edited)", ErrFileChanged);
    if (HasPasskey(*e)) return Errorf("keepass: entry has a passkey: %w", model::ErrReadOnly);
    // Must precede Apply, or the snapshot would hold the new values.
    e->Snapshot();
    Apply(*e, Changes(*e, item));
    e->Touch();
    e->modified = at;
    return Error();
  };
  VN_CHECK(st_->DoLocked(std::move(op)));
  if (!st_->db) return Unexpected(Error(ErrFileChanged));
  // Looked up again because a save may have replaced `db`, leaving the earlier entry pointer
  // dangling.
  found = State::locate(*st_->db, *uuid);
  if (found.entry == nullptr) return Unexpected(Error(ErrFileChanged));
  return ToItem(*found.entry, cfg_.id, found.container);
}

Error Connector::Trash(const Context&, const model::ItemRef& ref) {
  auto uuid = ParseID(ref.id);
  if (!uuid) return model::ErrNotFound;
  std::lock_guard<std::mutex> l(st_->mu);
  VN_TRY(kdbx::Database * db, st_->CurrentLocked());
  if (!db->RecycleBinEnabled()) return ErrRecycleBinOff();
  State::Located found = State::locate(*db, *uuid);
  if (found.entry == nullptr) return Errorf("keepass: entry: %w", model::ErrNotFound);
  kdbx::KTime expect = found.entry->modified;
  return st_->DoLocked([u = *uuid, expect](kdbx::Database& d) -> Error {
    kdbx::Entry* e = State::locate(d, u).entry;
    // The aim is already met, so a replay goes on with the rest of the queue.
    if (e == nullptr) return Error();  // already gone
    if (e->modified != expect) return Errorf("%w (the entry was edited)", ErrFileChanged);
    // Asked again because a replay may meet a file whose recycle bin has since been switched off.
    if (!d.RecycleBinEnabled()) return ErrRecycleBinOff();
    return d.Recycle(e);
  });
}

}  // namespace vn::pw::keepass
