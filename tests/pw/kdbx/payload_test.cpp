// The payload layers and the XML tree over the peers' real files: every fixture decrypted and
// parsed, compared with what keepassxc-cli exports of the same file; the tree written and read
// again; and a table of single-byte tampering with the block streams and the cipher.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "base/process.h"
#include "pw/kdbx/errors.h"
#include "pw/kdbx/helpers.h"
#include "pw/kdbx/payload.h"
#include "pw/kdbx/tree_equal.h"
#include "support/error_matchers.h"
#include "support/temp_dir.h"

namespace vn::pw::kdbx {
namespace {

using vn::testing::IsError;

// A fixture's bytes and keys, derived once per run.
struct Loaded {
  test::Fixture fixture;
  Bytes file;
  test::Opened opened;
};

const Loaded& Load(const std::string& name) {
  static std::map<std::string, std::unique_ptr<Loaded>> cache;
  auto it = cache.find(name);
  if (it != cache.end()) return *it->second;
  auto l = std::make_unique<Loaded>();
  for (const test::Fixture& f : test::Fixtures())
    if (f.file == name) l->fixture = f;
  EXPECT_EQ(l->fixture.file, name);
  l->file = test::ReadKdbxData(name);
  auto o = test::OpenKeys(l->file, test::CredentialsOf(l->fixture));
  EXPECT_TRUE(o) << name << ": " << o.error().Message();
  if (o) l->opened = std::move(*o);
  return *cache.emplace(name, std::move(l)).first->second;
}

// The document of a fixture with its protected values decoded through its inner stream.
struct Plain {
  XmlTree tree;
  std::string xml;
};
Result<Plain> Decrypted(const Loaded& l) {
  const test::Opened& o = l.opened;
  VN_CHECK(CheckCipher(o.header.iv, o.header.cipher));
  VN_TRY(Bytes payload, test::PayloadOf(o.header, o.keys, o.rest));
  VN_TRY(test::Document doc, test::DocumentOf(o.header, std::move(payload)));
  Plain p;
  p.xml = std::move(doc.xml);
  VN_TRY(p.tree, ParseXML(p.xml));
  VN_TRY(auto stream, NewInnerStream(doc.streamID, doc.streamKey));
  VN_CHECK(test::Unprotect(p.tree, *stream));
  return p;
}

// What keepassxc-cli exports of each fixture, run side by side with HOME in a folder of their
// own and the password on standard input.
std::map<std::string, std::string> KeePassXCExports(const std::vector<test::Fixture>& fixtures) {
  static const char* kCli = "/usr/bin/keepassxc-cli";
  if (::access(kCli, X_OK) != 0) {
    ADD_FAILURE() << kCli << " is missing (./run setup installs keepassxc)";
    return {};
  }
  testing::TempDir home("kdbx-home");
  std::vector<std::pair<std::string, Process>> running;
  for (const test::Fixture& f : fixtures) {
    ProcessOptions o;
    o.argv = {kCli, "export", "-q", "-f", "xml"};
    if (f.keyfile) o.argv.insert(o.argv.end(), {"-k", testing::DataPath("kdbx/" + *f.keyfile)});
    if (!f.password) o.argv.push_back("--no-password");
    o.argv.push_back(testing::DataPath("kdbx/" + f.file));
    o.env = std::vector<std::string>{"HOME=" + home.path(), "LANG=C.UTF-8", "PATH=/usr/bin:/bin"};
    o.stdin_mode = o.stdout_mode = StdioMode::Pipe;
    o.stderr_mode = StdioMode::Null;
    auto p = Process::Start(o);
    if (!p) {
      ADD_FAILURE() << f.file << ": " << p.error().Message();
      continue;
    }
    if (f.password) {
      EXPECT_FALSE(p->WriteAll(*f.password + "\n"));
    }
    p->CloseStdin();
    running.emplace_back(f.file, std::move(*p));
  }
  std::map<std::string, std::string> out;
  for (auto& [file, p] : running) {
    auto text = p.ReadAllStdout(std::chrono::seconds(120));
    auto status = p.Wait(std::chrono::seconds(120));
    EXPECT_TRUE(text && status && status->Success()) << file;
    if (text && status && status->Success()) out[file] = std::move(*text);
  }
  return out;
}

// The groups and entries of a KeePass document, one line each, in document order: groups with
// UUID, name and notes; entries (and their history) with UUID, sorted tags, attachment names
// and their non-empty strings sorted by key (the peer sorts strings and attachments). What the peer adds on export
// (empty standard strings, times, icons) is left out.
std::string GroupsAndEntries(const Node* keePassFile) {
  std::string out;
  auto entry = [&out](const Node* e, const std::string& indent, const char* kind) {
    std::vector<std::string> tags;
    std::string t(ChildText(e, "Tags"));
    for (size_t i = 0; i <= t.size();) {
      size_t j = t.find_first_of(";,", i);
      if (j == std::string::npos) j = t.size();
      if (j > i) tags.push_back(t.substr(i, j - i));
      i = j + 1;
    }
    std::sort(tags.begin(), tags.end());
    std::map<std::string, std::string> strings;
    std::vector<std::string> attachments;
    for (const Node* c : Kids(e)) {
      if (c->Name() == "String" && !ChildText(c, "Value").empty())
        strings[std::string(ChildText(c, "Key"))] = ChildText(c, "Value");
      if (c->Name() == "Binary") attachments.emplace_back(ChildText(c, "Key"));
    }
    std::sort(attachments.begin(), attachments.end());
    out += indent + kind + " " + std::string(ChildText(e, "UUID")) + " tags";
    for (const std::string& tag : tags) out += " " + tag;
    out += " files";
    for (const std::string& a : attachments) out += " " + a;
    out += "\n";
    for (const auto& [k, v] : strings) out += indent + "  " + k + "=" + v + "\n";
  };
  std::vector<std::pair<const Node*, std::string>> todo{{Path(keePassFile, {"Root", "Group"}), ""}};
  while (!todo.empty()) {
    auto [g, indent] = todo.back();
    todo.pop_back();
    out += indent + "G " + std::string(ChildText(g, "UUID")) + " " + std::string(ChildText(g, "Name")) + " / " +
           std::string(ChildText(g, "Notes")) + "\n";
    std::vector<const Node*> groups;
    for (const Node* c : Kids(g)) {
      if (c->Name() == "Group") groups.push_back(c);
      if (c->Name() != "Entry") continue;
      entry(c, indent + "  ", "E");
      for (const Node* h : Kids(Child(c, "History"))) entry(h, indent + "    ", "H");
    }
    for (size_t i = groups.size(); i-- > 0;) todo.emplace_back(groups[i], indent + "  ");
  }
  return out;
}

// parse(write(parse(x))) == parse(x).
void ExpectStableRoundTrip(const XmlTree& tree, const std::string& what) {
  std::string written;
  ASSERT_FALSE(WriteXML(written, *tree.Root())) << what;
  auto again = ParseXML(written);
  ASSERT_TRUE(again) << what << ": " << again.error().Message();
  EXPECT_EQ(test::TreeDiff(tree.Root(), again->Root()), "") << what;
}

// Every fixture through header, keys, cipher, block stream and gzip into a tree: the same
// groups, entries and (decoded) protected values as keepassxc-cli exports of it; the tree and
// the export's tree both read back the same after being written.
TEST(Payload, EveryFixtureDecryptsToWhatKeePassXCExports) {
  std::vector<test::Fixture> fixtures = test::Fixtures();
  std::map<std::string, std::string> exports = KeePassXCExports(fixtures);
  size_t withEntries = 0;
  for (const test::Fixture& f : fixtures) {
    SCOPED_TRACE(f.file);
    const Loaded& l = Load(f.file);
    auto p = Decrypted(l);
    if (f.cipher == "Twofish 256-bit") {
      ASSERT_FALSE(p);
      EXPECT_THAT(p.error(), IsError(ErrUnsupported)) << p.error().Message();
      continue;
    }
    ASSERT_TRUE(p) << p.error().Message();
    ASSERT_EQ(p->tree.Root()->Name(), "KeePassFile");
    ASSERT_TRUE(exports.count(f.file));
    auto theirs = ParseXML(exports[f.file]);
    ASSERT_TRUE(theirs) << theirs.error().Message();
    std::string ours = GroupsAndEntries(p->tree.Root());
    EXPECT_EQ(ours, GroupsAndEntries(theirs->Root()));
    if (ours.find("\n  E ") != std::string::npos) withEntries++;
    ExpectStableRoundTrip(p->tree, "the file's document");
    ExpectStableRoundTrip(*theirs, "keepassxc-cli's export");
  }
  // The two content fixtures of make_fixtures.sh and the three of make_more_fixtures.sh.
  EXPECT_EQ(withEntries, 5u);
}

// The content fixtures hold what their making put in, so the comparison above compares
// something: protected values of both inner streams, history, attachments.
TEST(Payload, ContentFixturesHoldWhatWasPutIn) {
  for (const char* name : {"kdbx31-groups-entries.kdbx", "kdbx41-chacha20-entries-two-blocks.kdbx"}) {
    SCOPED_TRACE(name);
    auto p = Decrypted(Load(name));
    ASSERT_TRUE(p) << p.error().Message();
    std::string summary = GroupsAndEntries(p->tree.Root());
    for (const char* want :
         {"  Password=c0rrect \"horse\" & \xC3\xBC"
          "n\xC3\xAF"
          "c\xC3\xB6"
          "d\xC3\xA9 \xF0\x9F\x94\x91\n",
          "  PIN=0042\n", "  Password=old password 1\n", "  Password=old password 2\n",
          " Deep \xE6\xB7\xB1\xE3\x81\x84 / \n", " Internet / Sites\n", " readme.txt\n", "tags mail work"})
      EXPECT_NE(summary.find(want), std::string::npos) << want << "\n" << summary;
  }
}

// One byte changed in the real files' block streams or ciphertext, each refused with its
// message and the right block number.
TEST(Payload, TamperedFilesAreRefusedBlockByBlock) {
  const Loaded& v4 = Load("kdbx41-chacha20-entries-two-blocks.kdbx");
  const Loaded& v3 = Load("kdbx31-groups-entries.kdbx");
  ASSERT_TRUE(v4.opened.header.IsV4());
  ASSERT_FALSE(v3.opened.header.IsV4());
  auto good4 = test::PayloadOf(v4.opened.header, v4.opened.keys, v4.opened.rest);
  auto good3 = test::PayloadOf(v3.opened.header, v3.opened.keys, v3.opened.rest);
  ASSERT_TRUE(good4 && good3);

  // Where the 4.x blocks start: after the header's checksum and HMAC.
  const Bytes r4(v4.opened.rest.begin(), v4.opened.rest.end());
  const size_t b0 = 64, len0 = LoadLE32(r4.data() + b0 + 32);
  const size_t b1 = b0 + 36 + len0, len1 = LoadLE32(r4.data() + b1 + 32);
  const size_t b2 = b1 + 36 + len1;
  ASSERT_EQ(len0, size_t{1} << 20);
  ASSERT_GT(len1, 0u);
  ASSERT_EQ(LoadLE32(r4.data() + b2 + 32), 0u) << "the third block ends the stream";
  ASSERT_EQ(r4.size(), b2 + 36);

  // The 3.x plaintext: stream start bytes, then hashed blocks.
  const test::Opened& o3 = v3.opened;
  const Bytes r3(o3.rest.begin(), o3.rest.end());
  const Bytes plain3 = *Decrypt(o3.keys.cipher, o3.header.iv, r3, o3.header.cipher);
  const size_t h0 = 32, hlen0 = LoadLE32(plain3.data() + h0 + 36);
  ASSERT_GT(hlen0, 100u);
  auto reencrypted = [&o3, &plain3](const std::function<void(Bytes&)>& f) {
    Bytes p = plain3;
    f(p);
    return Encrypt(o3.keys.cipher, o3.header.iv, p, o3.header.cipher);
  };
  auto flip = [](Bytes b, size_t at) {
    b.at(at) ^= 0x01;
    return b;
  };

  struct Case {
    const char* name;
    const Loaded* file;
    Bytes rest;
    std::string want;  // the error's text, or "" for the untouched payload
  };
  const std::string d = "kdbx: damaged database: ";
  const Case cases[] = {
      {"4.x: block 0's data", &v4, flip(r4, b0 + 36 + 1000), d + "block 0 failed its HMAC check"},
      {"4.x: block 0's HMAC", &v4, flip(r4, b0), d + "block 0 failed its HMAC check"},
      {"4.x: block 1's data", &v4, flip(r4, b1 + 36 + 5), d + "block 1 failed its HMAC check"},
      {"4.x: block 1's HMAC", &v4, flip(r4, b1 + 31), d + "block 1 failed its HMAC check"},
      {"4.x: the final block's HMAC", &v4, flip(r4, b2 + 7), d + "block 2 failed its HMAC check"},
      {"4.x: the final block's length", &v4, flip(r4, b2 + 32), d + "block too long"},
      {"4.x: block 0's length, one less", &v4,
       [&] {
         Bytes b = r4;
         StoreLE32(b.data() + b0 + 32, static_cast<uint32_t>(len0 - 1));
         return b;
       }(),
       d + "block 0 failed its HMAC check"},
      {"4.x: block 1's length, high byte", &v4, flip(r4, b1 + 35), d + "block too long"},
      {"4.x: the final block cut off", &v4, Bytes(r4.begin(), r4.begin() + static_cast<std::ptrdiff_t>(b2)),
       d + "block stream truncated"},
      {"4.x: half the final block", &v4, Bytes(r4.begin(), r4.end() - 18), d + "block stream truncated"},
      {"4.x: bytes after the final block", &v4,
       [&] {
         Bytes b = r4;
         b.insert(b.end(), 40, 0x5A);
         return b;
       }(),
       ""},
      {"3.x: the ciphertext's last byte", &v3, flip(r3, r3.size() - 1), d + "bad padding"},
      {"3.x: the ciphertext one byte short", &v3, Bytes(r3.begin(), r3.end() - 1),
       d + "encrypted data isn't whole AES blocks"},
      {"3.x: a ciphertext byte over block 0's data", &v3, flip(r3, h0 + 40 + 48), d + "block 0 failed its hash check"},
      // In CBC a changed ciphertext byte garbles its own block and flips the byte 16 further on:
      // here the stream start bytes and the first byte of block 0's index.
      {"3.x: a ciphertext byte before block 0's index", &v3, flip(r3, h0 - 16), d + "bad block 0"},
      {"3.x: block 0's data", &v3, reencrypted([&](Bytes& p) { p[h0 + 40 + hlen0 - 1] ^= 0x80; }),
       d + "block 0 failed its hash check"},
      {"3.x: block 0's hash", &v3, reencrypted([&](Bytes& p) { p[h0 + 4] ^= 0x01; }),
       d + "block 0 failed its hash check"},
      {"3.x: block 0's index", &v3, reencrypted([&](Bytes& p) { p[h0] = 1; }), d + "bad block 0"},
      {"3.x: block 0's length", &v3, reencrypted([&](Bytes& p) { p[h0 + 39] = 0x7F; }), d + "bad block 0"},
      {"3.x: the final block's index", &v3, reencrypted([&](Bytes& p) { p[h0 + 40 + hlen0] = 7; }), d + "bad block 1"},
      {"3.x: the final block's hash", &v3, reencrypted([&](Bytes& p) { p[h0 + 40 + hlen0 + 4 + 31] = 1; }),
       d + "bad final block"},
      {"3.x: no final block", &v3, reencrypted([&](Bytes& p) { p.resize(h0 + 40 + hlen0); }),
       d + "block stream truncated"},
  };
  for (const Case& c : cases) {
    const test::Opened& o = c.file->opened;
    auto r = test::PayloadOf(o.header, o.keys, c.rest);
    if (c.want.empty()) {
      ASSERT_TRUE(r) << c.name << ": " << r.error().Message();
      EXPECT_EQ(*r, c.file == &v4 ? *good4 : *good3) << c.name;
      continue;
    }
    ASSERT_FALSE(r) << c.name;
    EXPECT_THAT(r.error(), IsError(ErrDamaged)) << c.name;
    EXPECT_EQ(r.error().Message(), c.want) << c.name;
  }
}

}  // namespace
}  // namespace vn::pw::kdbx
