// The KeePass connector's writes over real files: batches replayed on what another application
// (keepassxc-cli) saved meanwhile, conflicts that fail the whole batch, the three save attempts,
// the edge cases of stamps, removals, unchanged updates, refusals, backups and locking, crash
// safety through the fault-injecting file system, and rule runs of the engine into a database.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "base/context.h"
#include "pw/connector/keepass/keepass.h"
#include "pw/kdbx/peers.h"
#include "support/error_matchers.h"
#include "support/temp_dir.h"
#include "support/text_file.h"
#include "testing/faultfs/fault_fs.h"

namespace vn::pw::keepass {
namespace {

using vn::testing::IsError;
namespace peer = pw::kdbx::test;

constexpr int64_t kPast = 1700000000;  // when the fixture's entries were last changed

kdbx::Credentials WithPassword(std::string_view pw) {
  kdbx::Credentials c;
  c.password = Bytes(pw.begin(), pw.end());
  return c;
}

Bytes ReadAll(const std::string& path) {
  std::string text = vn::testing::ReadText(path);
  return Bytes(text.begin(), text.end());
}

void WriteAll(const std::string& path, ByteView data) { vn::testing::WriteText(path, AsChars(data)); }

model::Item WrittenLogin(std::string title, std::string user, std::string password) {
  model::Item it;
  it.type = "login";
  it.title = std::move(title);
  it.username = std::move(user);
  it.password = std::move(password);
  return it;
}

// Temporary files a save left beside the database.
std::vector<std::string> Leftovers(const std::string& dir) {
  std::vector<std::string> out;
  for (const auto& e : std::filesystem::directory_iterator(dir))
    if (e.path().filename().string().find(".vantrel-") != std::string::npos) out.push_back(e.path().string());
  return out;
}

// Passwords.kdbx (password "pw", cheap key derivation): "Top" at the root, and a group "Work"
// with "Mail" and "Old", all last changed at kPast.
struct Rig {
  vn::testing::TempDir dir{"kp-write"};
  std::string path = dir.path() + "/Passwords.kdbx";
  std::shared_ptr<model::MemSecrets> secrets = std::make_shared<model::MemSecrets>();
  std::vector<Bytes> backups;
  std::function<Error(ByteView)> onBackup;  // runs after the bytes are recorded
  FixedClock clock{Time::FromUnix(kPast + 3600)};
  std::string root, work, mail, old, top;
  Context ctx;
  std::shared_ptr<Connector> c;

  explicit Rig(FileSystem* fs = nullptr) {
    auto db = kdbx::NewWithKDF("Passwords", 0, 0, 0);
    kdbx::Group* w = db->root->NewGroup("Work");
    auto add = [&](kdbx::Group* g, std::string_view title) {
      kdbx::Entry* e = g->NewEntry();
      e->Set("Title", title, false);
      e->Set("UserName", "me", false);
      e->Set("Password", "p1", true);
      e->created = e->modified = kdbx::KTime::FromUnix(kPast);
      return IdOf(e->uuid);
    };
    top = add(db->root, "Top");
    mail = add(w, "Mail");
    old = add(w, "Old");
    root = IdOf(db->root->uuid);
    work = IdOf(w->uuid);
    WriteAll(path, *db->Save(WithPassword("pw")));
    EXPECT_FALSE(secrets->Set("kp", "password", "pw"));
    model::ConnectorConfig cfg;
    cfg.id = "kp";
    cfg.kind = "keepass";
    cfg.keepass_file = path;
    Options o;
    o.clock = &clock;
    if (fs) o.files = Files(*fs);
    o.backup = [this](ByteView data) {
      backups.emplace_back(data.begin(), data.end());
      return onBackup ? onBackup(data) : Error();
    };
    c = Connector::New(cfg, secrets, o).value();
  }

  peer::PeerResult Xc(const std::string& cmd, std::vector<std::string> before, std::vector<std::string> after = {}) {
    return peer::KeePassXC(cmd, path, peer::PeerKey{std::string("pw"), std::nullopt}, std::move(before),
                           std::move(after));
  }
  std::vector<model::Item> List(const std::string& container) {
    auto items = c->List(ctx, container);
    EXPECT_TRUE(items) << items.error().Message();
    return items.value_or(std::vector<model::Item>{});
  }
  std::optional<model::Item> Find(const std::string& container, std::string_view title) {
    for (model::Item& it : List(container))
      if (it.title == title) return it;
    return std::nullopt;
  }
  model::Item Listed(const std::string& container, std::string_view title) {
    auto it = Find(container, title);
    EXPECT_TRUE(it) << title;
    return it.value_or(model::Item{});
  }
  // The database as it is on disk, opened afresh.
  std::unique_ptr<kdbx::Database> OnDisk() {
    auto db = kdbx::Open(ReadAll(path), WithPassword("pw"));
    EXPECT_TRUE(db) << db.error().Message();
    return db ? std::move(*db) : nullptr;
  }
};

// keepassxc-cli adds an entry while our batch creates, updates and trashes: one save replays
// the batch on its file, and both sides' changes are there.
TEST(KeePassWrite, BatchReplaysOnAnotherAppsSave) {
  ASSERT_TRUE(peer::HavePeers());
  Rig r;
  ASSERT_EQ(::chmod(r.path.c_str(), 0640), 0);
  r.c->BeginBatch();
  auto created = r.c->Create(r.ctx, r.work, WrittenLogin("New", "n", "pn"));
  ASSERT_TRUE(created) << created.error().Message();
  model::Item mail = r.Listed(r.work, "Mail");
  mail.password = "p2";
  auto updated = r.c->Update(r.ctx, mail);
  ASSERT_TRUE(updated) << updated.error().Message();
  ASSERT_FALSE(r.c->Trash(r.ctx, {"kp", r.work, r.old}));
  // The batch shows in listings before it is saved.
  EXPECT_EQ(r.Listed(r.work, "New"), *created);
  EXPECT_FALSE(r.Find(r.work, "Old"));
  EXPECT_TRUE(r.backups.empty());

  ASSERT_TRUE(r.Xc("add", {"-u", "x"}, {"Other app"}).ok);
  Bytes theirs = ReadAll(r.path);
  ASSERT_FALSE(r.c->Flush(r.ctx));
  ASSERT_EQ(r.backups.size(), 1u);  // one save, of exactly what the other app wrote
  EXPECT_EQ(r.backups[0], theirs);

  auto ls = r.Xc("ls", {"-R"});
  ASSERT_TRUE(ls.ok);
  for (const char* want : {"Other app\n", "Top\n", "Work/\n  Mail\n  New\n", "Recycle Bin/\n  Old\n"})
    EXPECT_NE(ls.out.find(want), std::string::npos) << want << " in\n" << ls.out;
  auto show = r.Xc("show", {"-s", "-a", "Password"}, {"Work/Mail"});
  EXPECT_EQ(show.out, "p2\n");
  EXPECT_TRUE(Leftovers(r.dir.path()).empty());
  struct stat st {};
  ASSERT_EQ(::stat(r.path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u);
  // What Create and Update returned is what a listing of the saved file shows.
  EXPECT_EQ(r.Listed(r.work, "New"), *created);
  EXPECT_EQ(r.Listed(r.work, "Mail"), *updated);
  EXPECT_TRUE(r.Find(r.root, "Other app"));
}

// keepassxc-cli edits the entry our batch updates: the whole batch fails, the file stays as the
// other app wrote it, and the next listing shows its edit and nothing of the batch.
TEST(KeePassWrite, ConflictFailsTheWholeBatch) {
  ASSERT_TRUE(peer::HavePeers());
  Rig r;
  r.c->BeginBatch();
  ASSERT_TRUE(r.c->Create(r.ctx, r.work, WrittenLogin("New", "n", "pn")));
  model::Item mail = r.Listed(r.work, "Mail");
  mail.password = "p2";
  ASSERT_TRUE(r.c->Update(r.ctx, mail));
  ASSERT_TRUE(r.Xc("edit", {"-t", "NewTitle"}, {"Work/Mail"}).ok);
  Bytes theirs = ReadAll(r.path);
  Error err = r.c->Flush(r.ctx);
  EXPECT_THAT(err, IsError(ErrFileChanged));
  EXPECT_EQ(err.Message(), std::string(ErrFileChanged.Message()) + " (the entry was edited)");
  EXPECT_EQ(ReadAll(r.path), theirs);
  EXPECT_TRUE(r.backups.empty());
  std::vector<std::string> titles;
  for (const model::Item& it : r.List(r.work)) titles.push_back(it.title);
  EXPECT_EQ(titles, (std::vector<std::string>{"NewTitle", "Old"}));
  EXPECT_EQ(r.Listed(r.work, "NewTitle").password, "p1");
}

// A backup hook that rewrites the file (it runs between the read and the replacement) on its
// first k calls: each attempt then finds the file changed under it.
TEST(KeePassWrite, ThreeAttempts) {
  for (int k : {2, 3}) {
    SCOPED_TRACE(k);
    Rig r;
    Bytes lastRewrite;
    r.onBackup = [&](ByteView data) -> Error {
      if (static_cast<int>(r.backups.size()) > k) return Error();
      auto db = kdbx::Open(data, WithPassword("pw"));
      if (!db) return db.error();
      lastRewrite = *(*db)->Save(WithPassword("pw"));  // same content, fresh seeds: other bytes
      WriteAll(r.path, lastRewrite);
      return Error();
    };
    auto created = r.c->Create(r.ctx, r.root, WrittenLogin("New", "n", "pn"));
    if (k == 2) {
      ASSERT_TRUE(created) << created.error().Message();
      EXPECT_EQ(r.backups.size(), 3u);
      EXPECT_EQ(r.backups[2], lastRewrite);
      EXPECT_EQ(r.Listed(r.root, "New"), *created);
    } else {
      EXPECT_THAT(created, IsError(ErrFileChanged));
      EXPECT_EQ(r.backups.size(), 3u);
      EXPECT_EQ(ReadAll(r.path), lastRewrite);
      EXPECT_FALSE(r.Find(r.root, "New"));
    }
    EXPECT_TRUE(Leftovers(r.dir.path()).empty());
  }
}

TEST(KeePassWrite, EdgeCases) {
  struct Case {
    std::string name;
    std::function<void(Rig&)> run;
  } cases[] = {
      {"create outside a batch saves before it returns",
       [](Rig& r) {
         auto it = r.c->Create(r.ctx, r.work, WrittenLogin("New", "n", "pn"));
         ASSERT_TRUE(it) << it.error().Message();
         EXPECT_EQ(it->ref.container, r.work);
         EXPECT_EQ(it->ref.connector, "kp");
         EXPECT_EQ(it->ref.id.size(), 32u);
         EXPECT_EQ(it->modified, Time::FromUnix(kPast + 3600));  // the clock's whole second
         EXPECT_EQ(r.backups.size(), 1u);
         auto disk = r.OnDisk();
         auto [e, g] = disk->FindEntry([](const kdbx::Entry& e) { return e.Get("Title") == "New"; });
         ASSERT_NE(e, nullptr);
         EXPECT_EQ(IdOf(e->uuid), it->ref.id);
         EXPECT_TRUE(e->Protected("Password"));
         EXPECT_EQ(e->created, kdbx::KTime::FromUnix(kPast + 3600));
       }},
      {"a batch of three writes saves once, at Flush, with the bytes read then",
       [](Rig& r) {
         r.c->BeginBatch();
         for (const char* t : {"A", "B", "C"}) ASSERT_TRUE(r.c->Create(r.ctx, r.root, WrittenLogin(t, "u", "p")));
         Bytes before = ReadAll(r.path);
         EXPECT_TRUE(r.backups.empty());
         ASSERT_FALSE(r.c->Flush(r.ctx));
         ASSERT_EQ(r.backups.size(), 1u);
         EXPECT_EQ(r.backups[0], before);
         EXPECT_EQ(r.List(r.root).size(), 4u);
       }},
      {"an update within the entry's second is stamped one second later",
       [](Rig& r) {
         r.clock.Set(Time::FromUnix(kPast, 500000000));
         model::Item mail = r.Listed(r.work, "Mail");
         mail.password = "p2";
         auto first = r.c->Update(r.ctx, mail);
         ASSERT_TRUE(first) << first.error().Message();
         EXPECT_EQ(first->modified, Time::FromUnix(kPast + 1));
         first->password = "p3";
         auto second = r.c->Update(r.ctx, *first);
         ASSERT_TRUE(second) << second.error().Message();
         EXPECT_EQ(second->modified, Time::FromUnix(kPast + 2));
         // Each update keeps the entry as it was in its history.
         auto disk = r.OnDisk();
         auto [e, g] = disk->FindEntry([](const kdbx::Entry& e) { return e.Get("Title") == "Mail"; });
         ASSERT_NE(e, nullptr);
         EXPECT_EQ(kdbx::Kids(kdbx::Child(e->node(), "History")).size(), 2u);
       }},
      {"an update that changes nothing writes nothing",
       [](Rig& r) {
         model::Item mail = r.Listed(r.work, "Mail");
         Bytes before = ReadAll(r.path);
         auto same = r.c->Update(r.ctx, mail);
         ASSERT_TRUE(same);
         EXPECT_EQ(*same, mail);
         EXPECT_TRUE(r.backups.empty());
         EXPECT_EQ(ReadAll(r.path), before);
       }},
      {"an update of an item read before another change is refused",
       [](Rig& r) {
         model::Item mail = r.Listed(r.work, "Mail");
         mail.version = "2001-01-01T00:00:00Z";
         mail.password = "p2";
         auto res = r.c->Update(r.ctx, mail);
         EXPECT_THAT(res, IsError(ErrFileChanged));
         EXPECT_EQ(res.error().Message(),
                   std::string(ErrFileChanged.Message()) + " (the entry was edited since Vantrel read it)");
       }},
      {"trash of an entry another app already removed succeeds at the replay",
       [](Rig& r) {
         r.c->BeginBatch();
         ASSERT_FALSE(r.c->Trash(r.ctx, {"kp", r.work, r.old}));
         auto disk = r.OnDisk();  // the other application deletes it outright
         auto [e, g] = disk->FindEntry([](const kdbx::Entry& e) { return e.Get("Title") == "Old"; });
         ASSERT_NE(e, nullptr);
         std::erase(g->entries, e);
         WriteAll(r.path, *disk->Save(WithPassword("pw")));
         ASSERT_FALSE(r.c->Flush(r.ctx));
         EXPECT_FALSE(r.Find(r.work, "Old"));
         EXPECT_EQ(r.OnDisk()->RecycleBin(), nullptr);  // nothing was recycled
       }},
      {"refusals name what is refused",
       [](Rig& r) {
         model::Item other = WrittenLogin("X", "u", "p");
         other.type = "other";
         auto res = r.c->Create(r.ctx, r.root, other);
         EXPECT_THAT(res, IsError(model::ErrReadOnly));
         EXPECT_EQ(res.error().Message(), "keepass: \"other\" items aren't written: connector is read-only");
         model::Item passkey = WrittenLogin("X", "u", "p");
         passkey.has_passkey = true;
         EXPECT_EQ(r.c->Create(r.ctx, r.root, passkey).error().Message(),
                   "keepass: item has a passkey: connector is read-only");
         model::Item odd = WrittenLogin("X", "u", "p");
         odd.unsupported = true;
         EXPECT_THAT(r.c->Create(r.ctx, r.root, odd), IsError(model::ErrReadOnly));
         EXPECT_THAT(r.c->Create(r.ctx, IdOf(kdbx::UUID{}), WrittenLogin("X", "u", "p")), IsError(model::ErrNotFound));
         model::Item bad = WrittenLogin("X", "u", "p");
         bad.ref.id = "nope";
         auto upd = r.c->Update(r.ctx, bad);
         EXPECT_THAT(upd, IsError(model::ErrNotFound));
         EXPECT_EQ(upd.error().Message(), model::ErrNotFound.Message());
         bad.ref.id = std::string(32, 'a');
         EXPECT_EQ(r.c->Update(r.ctx, bad).error().Message(), "keepass: entry: item not found");
         EXPECT_THAT(r.c->Trash(r.ctx, {"kp", r.work, std::string(32, 'a')}), IsError(model::ErrNotFound));
         EXPECT_TRUE(r.backups.empty());
       }},
      {"a failing backup hook leaves the file as it was and the queue empty",
       [](Rig& r) {
         r.onBackup = [](ByteView) { return Errorf("disk full"); };
         Bytes before = ReadAll(r.path);
         r.c->BeginBatch();
         ASSERT_TRUE(r.c->Create(r.ctx, r.root, WrittenLogin("New", "n", "pn")));
         Error err = r.c->Flush(r.ctx);
         EXPECT_EQ(err.Message(), "keepass: couldn't keep a backup of the file, so nothing was saved: disk full");
         EXPECT_EQ(ReadAll(r.path), before);
         r.onBackup = nullptr;
         EXPECT_FALSE(r.c->Flush(r.ctx));  // nothing left to save
         EXPECT_EQ(r.backups.size(), 1u);
         EXPECT_FALSE(r.Find(r.root, "New"));
       }},
      {"lock during a batch loses it, and Flush says so",
       [](Rig& r) {
         r.c->BeginBatch();
         ASSERT_TRUE(r.c->Create(r.ctx, r.root, WrittenLogin("New", "n", "pn")));
         ASSERT_FALSE(r.c->Lock(r.ctx));
         EXPECT_THAT(r.c->Flush(r.ctx), IsError(ErrFileChanged));
         EXPECT_FALSE(r.c->Flush(r.ctx));  // reported once
         ASSERT_FALSE(r.c->Unlock(r.ctx, "pw"));
         EXPECT_FALSE(r.Find(r.root, "New"));
         EXPECT_TRUE(r.backups.empty());
       }},
      {"the stored password gone at save time saves nothing",
       [](Rig& r) {
         r.c->BeginBatch();
         ASSERT_TRUE(r.c->Create(r.ctx, r.root, WrittenLogin("New", "n", "pn")));
         ASSERT_FALSE(r.secrets->Delete("kp", "password"));
         EXPECT_THAT(r.c->Flush(r.ctx), IsError(model::ErrLocked));
         ASSERT_FALSE(r.c->Unlock(r.ctx, "pw"));
         EXPECT_FALSE(r.Find(r.root, "New"));
       }},
      {"a file that vanished or was damaged before Flush saves nothing",
       [](Rig& r) {
         Bytes before = ReadAll(r.path);
         r.c->BeginBatch();
         ASSERT_TRUE(r.c->Create(r.ctx, r.root, WrittenLogin("New", "n", "pn")));
         std::filesystem::rename(r.path, r.path + ".away");
         EXPECT_THAT(r.c->Flush(r.ctx), IsError(ErrFileMissing));
         std::filesystem::rename(r.path + ".away", r.path);
         EXPECT_FALSE(r.Find(r.root, "New"));
         r.c->BeginBatch();
         ASSERT_TRUE(r.c->Create(r.ctx, r.root, WrittenLogin("New", "n", "pn")));
         WriteAll(r.path, AsBytes("not a database any more"));
         EXPECT_THAT(r.c->Flush(r.ctx), IsError(ErrNotKeePass));
         EXPECT_EQ(vn::testing::ReadText(r.path), "not a database any more");
         WriteAll(r.path, before);
         EXPECT_FALSE(r.Find(r.root, "New"));
         EXPECT_TRUE(r.backups.empty());
       }},
      {"with the recycle bin off nothing is trashed",
       [](Rig& r) {
         auto disk = r.OnDisk();
         kdbx::Node* on = kdbx::Child(disk->meta(), "RecycleBinEnabled");
         ASSERT_NE(on, nullptr);
         on->text = "False";
         WriteAll(r.path, *disk->Save(WithPassword("pw")));
         EXPECT_THAT(r.c->Trash(r.ctx, {"kp", r.work, r.old}), IsError(model::ErrReadOnly));
         EXPECT_TRUE(r.Find(r.work, "Old"));
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Rig r;
    c.run(r);
  }
}

// A save that fails at the temporary file's write, its sync, the swap or the rename, or a crash
// after a swap whose folder was never flushed: the old file is whole and opens, no temporary file is
// left, and the next try saves.
TEST(KeePassWrite, CrashSafety) {
  using Op = FaultFileSystem::Op;
  struct Case {
    std::string name;
    Op op;
    std::string path_part;
    bool crash;
  } cases[] = {
      {"write", Op::Write, ".vantrel-", false},
      {"sync", Op::Sync, ".vantrel-", false},
      {"swap", Op::Exchange, ".vantrel-", false},
      {"rename where names can't be swapped", Op::Rename, ".vantrel-", false},
      {"crash after an unflushed swap", Op::SyncDir, "", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FaultFileSystem ffs;
    Rig r(&ffs);
    Bytes before = ReadAll(r.path);
    if (c.op == Op::Rename) ffs.AddRule({.op = Op::Exchange, .count = 0, .fail_errno = EINVAL});
    ffs.AddRule({.op = c.op, .path_part = c.path_part, .fail_errno = EIO});
    auto created = r.c->Create(r.ctx, r.root, WrittenLogin("New", "n", "pn"));
    if (c.crash) {
      ASSERT_TRUE(created) << created.error().Message();
      ffs.Crash();
    } else {
      EXPECT_THAT(created, IsError(ErrInjectedFault));
    }
    EXPECT_EQ(ReadAll(r.path), before);
    EXPECT_TRUE(r.OnDisk());
    EXPECT_TRUE(Leftovers(r.dir.path()).empty());
    EXPECT_FALSE(r.Find(r.root, "New"));
    ffs.ClearFaults();
    ASSERT_TRUE(r.c->Create(r.ctx, r.root, WrittenLogin("New", "n", "pn")));
    int news = 0;
    for (const model::Item& it : r.List(r.root)) news += it.title == "New";
    EXPECT_EQ(news, 1);
  }
}

}  // namespace
}  // namespace vn::pw::keepass
