// Macs for the end-to-end tests of the bookmark sync: each one a vantrel-core process over its
// pipes with a state folder and a Safari folder of its own, all against the loopback test
// account server; a third device through the sync core in this process; and readings of the
// bookmarks files the Safari stand-in keeps.
#pragma once

#include <gtest/gtest.h>
#include <signal.h>

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "client/collection.h"
#include "extcore/facade.h"
#include "extcore/secret.h"
#include "safari.h"
#include "safaribm/safaribm.h"
#include "server.h"

namespace vn::mac::testing {

inline int64_t Int(const json::Value& v, std::string_view key) { return At(v, key).AsInt64().value_or(-1); }

// The listed items of a bookmarks file without their IDs, so two Macs' files compare.
inline std::string Shape(const std::string& path) {
  auto l = fakesafari::Read(path);
  if (!l) return "<" + l.error().Message() + ">";
  static const std::regex id(R"re("id":"[^"]*",)re");
  return std::regex_replace(fakesafari::ListedJSON(l->root), id, "");
}

inline std::map<std::string, plist::Value> UnlistedOf(const std::string& path) {
  auto l = fakesafari::Read(path);
  EXPECT_TRUE(l.has_value());
  return l ? fakesafari::Unlisted(l->root) : std::map<std::string, plist::Value>{};
}

// The keys of `before` that are gone from `after` or hold another value there.
inline std::vector<std::string> Changed(const std::map<std::string, plist::Value>& before,
                                        const std::map<std::string, plist::Value>& after) {
  std::vector<std::string> out;
  for (const auto& [k, v] : before)
    if (!after.contains(k) || !plist::DeepEqual(v, after.at(k))) out.push_back(k);
  return out;
}

inline int QueueLen(const std::string& path) {
  auto f = safaribm::File::Load(path);
  return f ? f->PendingChanges() : -1;
}

// The browser ID of the first listed item with this title in a bookmarks file; empty when none.
inline std::string IDOf(const std::string& path, const std::string& title) {
  auto f = safaribm::File::Load(path);
  if (!f) return {};
  for (const auto& n : f->Nodes())
    if (n.Role.empty() && n.Title == title) return n.ID;
  return {};
}

inline std::string FaultyCoreBinary() { return std::string(VN_BINDIR) + "/testing/faultcore/vantrel-core-faults"; }

// One Mac: its folders and its vantrel-core.
struct Mac {
  std::string name;
  std::string dir;
  int batch = 50;
  std::unique_ptr<CoreProc> core;
  json::Value device;

  std::string plist() const { return dir + "/Safari/Bookmarks.plist"; }
  std::string state() const { return dir + "/state"; }
  json::Value Rpc(std::string_view method, std::string_view params = {}) { return core->Rpc(method, params); }
  // A sync that must succeed; its result.
  json::Value Sync(bool confirm = false) {
    json::Value a = core->Rpc("sync", confirm ? R"({"confirmDeletes":true})" : "");
    EXPECT_EQ(ErrorOf(a), "ok") << name;
    return At(a, "result");
  }
  void Unlock() { EXPECT_EQ(ErrorOf(Rpc("unlock", R"({"device":)" + Text(device) + "}")), "ok") << name; }
};

class MacsTest : public ServerTest {
 protected:
  std::string words, kit;

  std::string Host() const { return server.url.substr(server.url.find("//") + 2); }

  // Starts the Mac's program; with `faults` the build whose file system fails or kills it at
  // the writes they name (VN_FAULTS of testing/faultcore).
  void Launch(Mac& m, const std::string& faults = "") {
    std::vector<std::string> args{"-dir",    m.state(),
                                  "-safari", m.dir + "/Safari",
                                  "-api",    server.url,
                                  "-pow",    std::to_string(kTestPoW),
                                  "-batch",  std::to_string(m.batch)};
    if (faults.empty()) {
      m.core = std::make_unique<CoreProc>(std::move(args));
    } else {
      m.core = std::make_unique<CoreProc>(std::move(args), std::vector<std::string>{"VN_FAULTS=" + faults},
                                          FaultyCoreBinary());
    }
  }
  std::unique_ptr<Mac> Start(const std::string& name, int batch = 50) {
    auto m = std::make_unique<Mac>();
    m->name = name;
    m->dir = tmp / name;
    m->batch = batch;
    std::filesystem::create_directories(m->dir + "/Safari");
    Launch(*m);
    return m;
  }
  void Restart(Mac& m, int batch = 50) {
    EXPECT_EQ(m.core->Finish(), 0);
    m.batch = batch;
    Launch(m);
  }
  // Ends the program with SIGKILL, as a crash would.
  void Kill(Mac& m) {
    EXPECT_FALSE(m.core->proc().Signal(SIGKILL));
    m.core->Wait();
  }
  void NewSecret(Mac& m) {
    json::Value r = At(m.Rpc("newSecret"), "result");
    words.clear();
    for (const auto& w : At(r, "words").items()) words += (words.empty() ? "" : " ") + w.AsString();
    kit = At(r, "kit").AsString();
  }
  void Enrol(Mac& m, std::string_view method, std::string_view secret, bool replace = false) {
    json::Value a = m.Rpc(method, R"({"secret":)" + Quoted(secret) + R"(,"name":)" + Quoted("Mac " + m.name) +
                                      R"(,"replace":)" + (replace ? "true" : "false") + "}");
    ASSERT_EQ(ErrorOf(a), "ok");
    m.device = At(At(a, "result"), "device");
  }
  // A with an account made from a fresh secret.
  std::unique_ptr<Mac> Creator(const std::vector<SafariItem>& bar, const std::vector<SafariItem>& other,
                               std::string_view icloud = "off", int batch = 50, const SafariExtras& ex = {},
                               const std::string& name = "a") {
    auto a = Start(name, batch);
    EXPECT_FALSE(WriteSafari(a->plist(), bar, other, icloud, ex));
    NewSecret(*a);
    Enrol(*a, "create", words);
    return a;
  }
  // B joined to A's account with its own Safari file.
  std::unique_ptr<Mac> Joiner(const std::vector<SafariItem>& bar, std::string_view icloud = "off", int batch = 50,
                              const SafariExtras& ex = SafariExtras{false, false, false, {}},
                              const std::string& name = "b") {
    auto b = Start(name, batch);
    EXPECT_FALSE(WriteSafari(b->plist(), bar, {}, icloud, ex));
    Enrol(*b, "join", words);
    return b;
  }

  // A third device, through the sync core in this process.
  struct Third {
    client::Device dev;
    client::Client base;
    std::optional<extcore::TreeState> st;
  };
  Third JoinThird() {
    Third t;
    t.base.BaseURL = server.url;
    t.base.Host = Host();
    auto secret = extcore::ParseSecret(words);
    EXPECT_TRUE(secret.has_value());
    auto dev = t.base.Join(Context::Background(), extcore::NewCollections(), *secret);
    EXPECT_TRUE(dev.has_value()) << (dev ? "" : dev.error().Message());
    if (dev) t.dev = std::move(*dev);
    return t;
  }
  // Syncs the third device's bookmarks after `edit` changed its copy of the server's tree.
  tree::Tree ThirdSync(Third& t, const std::function<void(tree::Tree&)>& edit = nullptr) {
    auto coll = t.dev.Collection(t.base, extcore::kCollectionBookmarks);
    if (t.st) coll.Restore(*t.st);
    auto remote = coll.Remote(Context::Background());
    EXPECT_TRUE(remote.has_value()) << (remote ? "" : remote.error().Message());
    if (!remote) return tree::New();
    tree::Tree local = remote->Clone();
    if (edit) edit(local);
    auto out = coll.Sync(Context::Background(), local);
    EXPECT_TRUE(out.has_value()) << (out ? "" : out.error().Message());
    t.st = coll.State();
    return out ? out->Merged.Clone() : tree::New();
  }
};

// Titles of a tree folder's children, in order.
inline std::vector<std::string> Titles(const tree::Tree& t, const std::string& folder) {
  std::vector<std::string> out;
  auto f = t.Get(folder);
  if (!f) return out;
  for (const auto& c : f->Children) {
    auto n = t.Get(c);
    out.push_back(n->Kind == tree::Kind::Separator ? "---" : n->Title);
  }
  return out;
}

}  // namespace vn::mac::testing
