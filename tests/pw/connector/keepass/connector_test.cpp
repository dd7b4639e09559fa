// The KeePass connector's reading side over real files: credentials (stored, key file alone,
// stale, wrong, empty), containers and listings, what is read again and what is not, and the
// idle drop.
#include "pw/connector/keepass/keepass.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

#include "base/context.h"
#include "base/process.h"
#include "support/as_nobody.h"
#include "support/error_matchers.h"
#include "support/fixture.h"
#include "support/temp_dir.h"

namespace vn::pw::keepass {
namespace {

using vn::testing::IsError;

kdbx::Credentials Password(std::string_view pw) {
  kdbx::Credentials c;
  c.password = Bytes(pw.begin(), pw.end());
  return c;
}

void Write(const std::string& path, ByteView data) {
  std::ofstream(path, std::ios::binary | std::ios::trunc)
      .write(reinterpret_cast<const char*>(data.data()), std::streamsize(data.size()));
}

// A database with a root entry, a top-level group A holding an entry and a nested group B with
// another, an empty top-level group C, and a recycled entry. Cheap key derivation.
struct Made {
  std::unique_ptr<kdbx::Database> db;
  std::string a, b, c;
};
Made Make(std::string_view rootName = "Root") {
  Made m;
  m.db = kdbx::NewWithKDF(rootName, 0, 0, 0);
  kdbx::Group* root = m.db->root;
  root->NewEntry()->Set("Title", "at root", false);
  kdbx::Group* a = root->NewGroup("A");
  a->NewEntry()->Set("Title", "in A", false);
  kdbx::Group* b = a->NewGroup("B");
  b->NewEntry()->Set("Title", "in B", false);
  kdbx::Group* c = root->NewGroup("C");
  kdbx::Entry* gone = a->NewEntry();
  gone->Set("Title", "recycled", false);
  EXPECT_FALSE(m.db->Recycle(gone));
  m.a = IdOf(a->uuid);
  m.b = IdOf(b->uuid);
  m.c = IdOf(c->uuid);
  return m;
}

// Counts the opens that reach the codec.
struct CountingCodec : Codec {
  mutable std::atomic<int> opens{0};
  Result<std::unique_ptr<kdbx::Database>> Open(ByteView data, const kdbx::Credentials& creds) const override {
    opens++;
    return Codec::Open(data, creds);
  }
};

struct Fixture {
  vn::testing::TempDir dir{"kp-connector"};
  std::string path = dir.path() + "/Passwords.kdbx";
  std::shared_ptr<model::MemSecrets> secrets = std::make_shared<model::MemSecrets>();
  std::shared_ptr<CountingCodec> codec = std::make_shared<CountingCodec>();
  Context ctx;

  std::shared_ptr<Connector> New(std::string keyFile = "", std::chrono::nanoseconds idle = {}) {
    model::ConnectorConfig cfg;
    cfg.id = "kp";
    cfg.kind = "keepass";
    cfg.keepass_file = path;
    cfg.keepass_key_file = keyFile;
    Options o;
    o.codec = codec;
    o.idle = idle;
    auto c = Connector::New(cfg, secrets, o);
    EXPECT_TRUE(c) << c.error().Message();
    return c ? *c : nullptr;
  }
};

TEST(KeePassConnector, ConstructionChecks) {
  auto secrets = std::make_shared<model::MemSecrets>();
  struct Case {
    std::string id, file, key;
    std::shared_ptr<model::Secrets> secrets;
    std::string message;
  } cases[] = {
      {"", "/a.kdbx", "", secrets, "keepass: connector ID is empty"},
      {"kp", "/a.kdbx", "", nullptr, "keepass: no secret store"},
      {"kp", "", "", secrets, "keepass: choose the database file (.kdbx)"},
      {"kp", "a.kdbx", "", secrets, "keepass: choose the database file (.kdbx)"},
      {"kp", "/a.kdbx", "k.key", secrets, "keepass: the key file path must be absolute"},
  };
  for (const Case& c : cases) {
    model::ConnectorConfig cfg;
    cfg.id = c.id;
    cfg.keepass_file = c.file;
    cfg.keepass_key_file = c.key;
    auto r = Connector::New(cfg, c.secrets);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().Message(), c.message);
  }
}

TEST(KeePassConnector, CredentialsAndContainers) {
  Fixture f;
  Made m = Make();
  Write(f.path, *m.db->Save(Password("pw")));
  auto c = f.New();
  EXPECT_EQ(c->Kind(), "keepass");
  EXPECT_EQ(c->Meta(), 2);

  Error err = c->Status(f.ctx);
  EXPECT_THAT(err, IsError(model::ErrLocked));
  EXPECT_EQ(err.Message(), "enter the KeePass master password");
  EXPECT_THAT(c->Unlock(f.ctx, "wrong"), IsError(ErrWrongPassword));
  EXPECT_THAT(f.secrets->Get("kp", "password"), IsError(model::ErrNoSecret));
  EXPECT_EQ(c->Unlock(f.ctx, "").Message(), "enter the master password");
  ASSERT_FALSE(c->Unlock(f.ctx, "pw"));
  EXPECT_EQ(f.secrets->Get("kp", "password").value(), "pw");
  EXPECT_FALSE(c->Status(f.ctx));

  auto containers = c->Containers(f.ctx);
  ASSERT_TRUE(containers);
  ASSERT_EQ(containers->size(), 3u);              // the database, A, C: not the recycle bin
  EXPECT_EQ((*containers)[0].name, "Passwords");  // a root named "Root" takes the file's name
  EXPECT_EQ((*containers)[0].kind, "database");
  EXPECT_EQ((*containers)[1].id, m.a);
  EXPECT_EQ((*containers)[2].id, m.c);

  auto titles = [&](const std::string& id) {
    std::vector<std::string> out;
    auto items = c->List(f.ctx, id);
    EXPECT_TRUE(items) << items.error().Message();
    if (items)
      for (const model::Item& it : *items) {
        EXPECT_EQ(it.ref.container, id);
        EXPECT_EQ(it.ref.connector, "kp");
        out.push_back(it.title);
      }
    return out;
  };
  EXPECT_EQ(titles((*containers)[0].id), std::vector<std::string>{"at root"});
  EXPECT_EQ(titles(m.a), (std::vector<std::string>{"in A", "in B"}));
  EXPECT_EQ(titles(m.c), std::vector<std::string>{});
  EXPECT_THAT(c->List(f.ctx, m.b), IsError(model::ErrNotFound));
  EXPECT_THAT(c->List(f.ctx, "not hex"), IsError(model::ErrNotFound));
  EXPECT_EQ(c->Removals(m.a), model::kRemovalTrash);

  // Another application changes the master password: the stored one is stale.
  auto reopened = kdbx::Open(*m.db->Save(Password("pw")), Password("pw"));
  Write(f.path, *(*reopened)->Save(Password("new")));
  err = c->Status(f.ctx);
  EXPECT_THAT(err, IsError(model::ErrLocked));
  EXPECT_EQ(err.Message(),
            "the saved master password or key file doesn't open this KeePass file any more; enter the master password "
            "again");
  EXPECT_FALSE(c->Holding());
  ASSERT_FALSE(c->Unlock(f.ctx, "new"));
  EXPECT_FALSE(c->Status(f.ctx));

  ASSERT_FALSE(c->Lock(f.ctx));
  EXPECT_FALSE(c->Holding());
  EXPECT_THAT(c->Status(f.ctx), IsError(model::ErrLocked));
}

TEST(KeePassConnector, ReadsAgainOnlyWhatChanged) {
  Fixture f;
  Made m = Make("My Vault");
  Bytes file = *m.db->Save(Password("pw"));
  Write(f.path, file);
  ASSERT_FALSE(f.secrets->Set("kp", "password", "pw"));
  auto c = f.New();
  ASSERT_FALSE(c->Status(f.ctx));
  EXPECT_EQ(f.codec->opens, 1);
  EXPECT_EQ(c->Containers(f.ctx)->front().name, "My Vault");
  EXPECT_EQ(f.codec->opens, 1);
  // The same bytes written again (new time stamps): adopted without decrypting.
  struct timespec times[2] = {{0, UTIME_NOW}, {1000, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, f.path.c_str(), times, 0), 0);
  ASSERT_FALSE(c->Status(f.ctx));
  EXPECT_EQ(f.codec->opens, 1);
  // Other bytes: decrypted again.
  Write(f.path, *m.db->Save(Password("pw")));
  struct timespec later[2] = {{0, UTIME_NOW}, {2000, 0}};
  ::utimensat(AT_FDCWD, f.path.c_str(), later, 0);
  ASSERT_FALSE(c->Status(f.ctx));
  EXPECT_EQ(f.codec->opens, 2);
  // Recycle bin off: no removals.
  for (kdbx::Node* n : m.db->meta()->children)
    if (n->Name() == "RecycleBinEnabled") n->text = "False";
  Write(f.path, *m.db->Save(Password("pw")));
  struct timespec third[2] = {{0, UTIME_NOW}, {3000, 0}};
  ::utimensat(AT_FDCWD, f.path.c_str(), third, 0);
  ASSERT_FALSE(c->Status(f.ctx));
  EXPECT_EQ(c->Removals(m.a), 0);
}

TEST(KeePassConnector, KeyFilesAndEmptyPasswords) {
  Fixture f;
  std::string key = f.dir.path() + "/db.key";
  Write(key, Bytes(32, 0x42));
  Made m = Make();
  kdbx::Credentials keyOnly;
  keyOnly.key_file = Bytes(32, 0x42);
  Write(f.path, *m.db->Save(keyOnly));
  auto c = f.New(key);
  EXPECT_FALSE(c->Status(f.ctx)) << "the key file alone opens it";

  // A database keyed by a present but empty password can't be used: an empty password counts
  // as none.
  Write(f.path, *m.db->Save(Password("")));
  struct timespec t[2] = {{0, UTIME_NOW}, {5000, 0}};
  ::utimensat(AT_FDCWD, f.path.c_str(), t, 0);
  auto plain = f.New();
  ASSERT_FALSE(f.secrets->Set("kp", "password", ""));
  EXPECT_THAT(plain->Status(f.ctx), IsError(model::ErrLocked));

  // A FIFO as key file gives an error, never a hang.
  std::string fifo = f.dir.path() + "/fifo.key";
  ::mkfifo(fifo.c_str(), 0600);
  auto fc = f.New(fifo);
  EXPECT_EQ(fc->Status(f.ctx).Message(), "keepass: fifo.key isn't a key file");
}

TEST(KeePassConnector, IdleDrop) {
  Fixture f;
  Made m = Make();
  Write(f.path, *m.db->Save(Password("pw")));
  ASSERT_FALSE(f.secrets->Set("kp", "password", "pw"));
  auto c = f.New("", std::chrono::milliseconds(50));
  ASSERT_TRUE(c->List(f.ctx, m.a));
  EXPECT_EQ(f.codec->opens, 1);  // (it may be dropped already on a slow machine)
  for (int i = 0; i < 200 && c->Holding(); i++) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_FALSE(c->Holding());
  // Read and decrypted again with the stored password.
  auto items = c->List(f.ctx, m.a);
  ASSERT_TRUE(items);
  EXPECT_EQ(items->size(), 2u);
  EXPECT_EQ(f.codec->opens, 2);
  // Destroyed while its timer runs.
  c.reset();
}

}  // namespace
}  // namespace vn::pw::keepass

namespace vn::pw::keepass {
namespace {

// A codec whose opens fail with an error of its own.
struct BrokenCodec : Codec {
  Result<std::unique_ptr<kdbx::Database>> Open(ByteView, const kdbx::Credentials&) const override {
    return Unexpected(Errorf("out of memory"));
  }
};

// What stands at the path, or what the codec says, as the connector reports it; a database that
// was open is dropped on every failure.
TEST(KeePassConnector, OpenFailures) {
  struct Case {
    std::string name;
    std::function<void(Fixture&)> arrange;
    const Sentinel* is;
    std::string message;  // when not empty; %s: the path
  } cases[] = {
      {"damaged", [](Fixture& f) { Write(f.path, AsBytes("KDBX? no, just text")); }, &ErrNotKeePass, ""},
      {"truncated",
       [](Fixture& f) {
         Bytes whole = *Make().db->Save(Password("pw"));
         whole.resize(whole.size() / 2);
         Write(f.path, whole);
       },
       &ErrNotKeePass, ""},
      {"twofish",
       [](Fixture& f) {
         std::filesystem::copy_file(vn::testing::DataPath("kdbx/kdbx41-twofish-argon2id-v10.kdbx"), f.path,
                                    std::filesystem::copy_options::overwrite_existing);
         ASSERT_FALSE(f.secrets->Set("kp", "password", "correct horse battery"));
       },
       &ErrUnsupportedFile, ""},
      {"another failure", [](Fixture& f) { f.codec = nullptr; }, nullptr,
       "keepass: can't open the database: out of memory"},
      {"vanished", [](Fixture& f) { std::filesystem::remove(f.path); }, &ErrFileMissing, ""},
      {"a folder now",
       [](Fixture& f) {
         std::filesystem::remove(f.path);
         std::filesystem::create_directory(f.path);
       },
       nullptr, "keepass: %s is a folder, not a KeePass file"},
  };
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.name);
    Fixture f;
    Write(f.path, *Make().db->Save(Password("pw")));
    ASSERT_FALSE(f.secrets->Set("kp", "password", "pw"));
    auto c = f.New();
    ASSERT_FALSE(c->Status(f.ctx));
    ASSERT_TRUE(c->Holding());
    tc.arrange(f);
    if (!f.codec) {  // the next open goes through a codec that fails
      model::ConnectorConfig cfg;
      cfg.id = "kp";
      cfg.keepass_file = f.path;
      Options o;
      o.codec = std::make_shared<BrokenCodec>();
      c = Connector::New(cfg, f.secrets, o).value();
    }
    struct timespec t[2] = {{0, UTIME_NOW}, {7000, 0}};
    ::utimensat(AT_FDCWD, f.path.c_str(), t, 0);
    Error err = c->Status(f.ctx);
    ASSERT_TRUE(err);
    if (tc.is) {
      EXPECT_THAT(err, IsError(*tc.is)) << err.Message();
    }
    if (!tc.message.empty()) {
      EXPECT_EQ(err.Message(), Sprintf(tc.message.c_str(), f.path));
    }
    EXPECT_FALSE(c->Holding());
  }
}

// A database and a key file that this user may not read give ErrNotAllowed. Tests run as root,
// which reads everything: the checks then run in a copy of this program under the "nobody" user.
void CheckNotAllowed(const std::string& dir) {
  {
    model::ConnectorConfig cfg;
    cfg.id = "kp";
    cfg.keepass_file = dir + "/locked.kdbx";
    auto secrets = std::make_shared<model::MemSecrets>();
    ASSERT_FALSE(secrets->Set("kp", "password", "pw"));
    Context ctx;
    Error err = Connector::New(cfg, secrets).value()->Status(ctx);
    EXPECT_THAT(err, IsError(ErrNotAllowed)) << err.Message();
    EXPECT_EQ(err.Message(), std::string(ErrNotAllowed.text()) + ": " + cfg.keepass_file);
    cfg.keepass_file = dir + "/open.kdbx";
    cfg.keepass_key_file = dir + "/locked.key";
    err = Connector::New(cfg, secrets).value()->Status(ctx);
    EXPECT_THAT(err, IsError(ErrNotAllowed)) << err.Message();
  }
}

TEST(KeePassConnector, PermissionDenied) {
  if (const char* dir = std::getenv("VN_KEEPASS_EACCES_DIR")) return CheckNotAllowed(dir);
  vn::testing::TempDir dir("kp-eacces");
  ASSERT_EQ(::chmod(dir.path().c_str(), 0755), 0);
  Bytes file = *Make().db->Save(Password("pw"));
  for (const char* name : {"locked.kdbx", "open.kdbx", "locked.key"}) Write(dir.path() + "/" + name, file);
  ASSERT_EQ(::chmod((dir.path() + "/locked.kdbx").c_str(), 0600), 0);
  ASSERT_EQ(::chmod((dir.path() + "/locked.key").c_str(), 0600), 0);
  ASSERT_EQ(::chmod((dir.path() + "/open.kdbx").c_str(), 0644), 0);
  if (::getuid() != 0) {
    ASSERT_EQ(::chmod((dir.path() + "/locked.kdbx").c_str(), 0), 0);
    ASSERT_EQ(::chmod((dir.path() + "/locked.key").c_str(), 0), 0);
    return CheckNotAllowed(dir.path());
  }
  // The path down to the folder must be open to "nobody".
  for (std::string p = dir.path(); p.size() > 1; p = p.substr(0, p.rfind('/'))) {
    struct stat st {};
    if (::stat(p.c_str(), &st) == 0 && (st.st_mode & S_IXOTH) == 0) GTEST_SKIP() << p << " is closed to other users";
  }
  vn::testing::RunAsNobody("KeePassConnector.PermissionDenied", {"VN_KEEPASS_EACCES_DIR=" + dir.path()});
}

}  // namespace
}  // namespace vn::pw::keepass
