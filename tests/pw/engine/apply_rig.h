// A rule between two test connectors with the real store behind the hooks: backups and the
// audit log go to a sealed store in a temporary folder, the rule state is saved and loaded
// there. Every backup and every connector write is also recorded in one event list, so tests
// can check that an item was backed up before it changed.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "base/clock.h"
#include "base/context.h"
#include "pw/engine/apply.h"
#include "pw/engine/planner.h"
#include "pw/store/store.h"
#include "pw/store/tempdir.h"  // Slurp
#include "testing/pw/testconn.h"

namespace vn::pw::engine {

using model::Item;
using testing::NewTestConnector;
using testing::Op;
using testing::TestConnector;
using testing::TestOptions;

inline Time At(int64_t sec) { return Time::FromUnix(1767225600 + sec); }  // 2026-01-01 + sec

inline Item Login(std::string title, std::string user = "u", std::string pw = "p",
                  std::string url = "https://example.com", int64_t mod = 0) {
  Item it;
  it.type = "login";
  it.title = std::move(title);
  it.username = std::move(user);
  it.password = std::move(pw);
  if (!url.empty()) it.urls = {std::move(url)};
  it.modified = At(mod);
  return it;
}

// A temporary folder, in memory where the system offers one: the store flushes every backup
// to stable storage, which these tests do not measure.
struct ScratchDir : vn::testing::TempDir {
  ScratchDir() : vn::testing::TempDir("vn-apply", MemoryBase()) {}
};

struct Event {
  std::string what;  // "backup" or the write's op name
  std::string connector, id;
  std::string backup;  // the backup's file name
};

class Rig {
 public:
  // Two connectors "src" (container "a") and "tgt" (container "b") unless options say
  // otherwise; same_connector makes the target the source connector itself.
  explicit Rig(std::string mode = "mirror", TestOptions so = {}, TestOptions to = {}, bool same_connector = false) {
    if (so.id == "test") so.id = "src";
    if (to.id == "test") to.id = "tgt";
    src = NewTestConnector(so);
    tgt = same_connector ? src : NewTestConnector(to);
    src->AddContainer("a");
    tgt->AddContainer("b");
    rule.id = "r1";
    rule.mode = std::move(mode);
    rule.source = {src->ID(), "a"};
    rule.target = {tgt->ID(), "b"};
    clock.Set(At(86400 * 45));
    key = Bytes(32, 7);
    auto s = store::Store::Open(dir.path(), ByteView(key));
    EXPECT_TRUE(s) << s.error().Message();
    st = std::move(*s);
    // Backup names carry the time; a clock that moves on for each keeps them apart, as the
    // system clock does.
    st->now = [this] {
      Time t = clock.Now();
      t.unix_nanos += ++store_ticks * 1000;
      return t;
    };
    for (auto& c : {src, tgt}) {
      c->SetWriteHook([this](Op op, const model::ItemRef& ref, int) {
        int n = ++writes;
        events.push_back({std::string(testing::OpName(op)), ref.connector, ref.id, ""});
        return fault ? fault(n) : Error{};
      });
    }
  }

  RuleState& State() { return state.Rule(rule); }

  Result<RunPlan> Plan() {
    PlanOptions o;
    o.rule = rule;
    o.now = [this] { return clock.Now(); };
    return PlanWith(Context::Background(), *src, *tgt, &State(), o);
  }

  // Hooks into the store; approve as asked.
  ApplyOptions Options(bool approve = true) {
    ApplyOptions o;
    o.approve = approve;
    o.now = [this] { return clock.Now(); };
    o.backup_hook = [this](const Context&, std::string_view rule_id, Item item) {
      store::BackupResult b = st->Backup(rule_id, item);
      if (!b.err) events.push_back({"backup", item.ref.connector, item.ref.id, b.name});
      return b.err;
    };
    o.audit_hook = [this](AuditEntry e) {
      audits.push_back(e);
      EXPECT_FALSE(st->Audit(e)) << "audit";
    };
    return o;
  }

  Applied Apply(const RunPlan& p, ApplyOptions o, const Context& ctx = Context::Background()) {
    return engine::Apply(ctx, p, *src, *tgt, &State(), std::move(o));
  }

  void Save() { ASSERT_FALSE(st->SaveState(state)); }
  // Forgets the state in memory, as a process that died would, and loads the saved one.
  void Reload() {
    auto s = st->LoadState();
    ASSERT_TRUE(s) << s.error().Message();
    state = std::move(*s);
  }

  // The item a backup file holds.
  Result<Item> OpenBackup(const std::string& name) {
    std::string raw = store::Slurp(st->Path("backups/" + name));
    VN_TRY(Bytes plain, st->Unseal(AsBytes(raw), "backup"));
    return json::Decode<Item>(AsChars(plain));
  }

  // Checks that every update, trash and archive was preceded by a backup of that item, and that
  // each backup opens to the item as listed (listed: by connector and id, taken before the run).
  void CheckBackups(const std::map<std::pair<std::string, std::string>, Item>& listed) {
    std::set<std::pair<std::string, std::string>> backed;
    for (const Event& e : events) {
      auto key = std::make_pair(e.connector, e.id);
      if (e.what == "backup") {
        backed.insert(key);
        auto it = listed.find(key);
        if (it == listed.end()) continue;  // an item written earlier in this run
        auto got = OpenBackup(e.backup);
        ASSERT_TRUE(got) << got.error().Message();
        EXPECT_EQ(*got, it->second) << e.backup;
      } else if (e.what == "Update" || e.what == "Trash" || e.what == "Archive") {
        EXPECT_TRUE(backed.contains(key)) << e.what << " " << e.connector << "/" << e.id << " without a backup";
      }
    }
  }

  std::map<std::pair<std::string, std::string>, Item> Listed() {
    std::map<std::pair<std::string, std::string>, Item> out;
    for (const Item& it : src->Live("a")) out[{it.ref.connector, it.ref.id}] = it;
    for (const Item& it : tgt->Live("b")) out[{it.ref.connector, it.ref.id}] = it;
    return out;
  }

  Bytes key;
  ScratchDir dir;
  std::unique_ptr<store::Store> st;
  std::shared_ptr<TestConnector> src, tgt;
  model::Rule rule;
  FixedClock clock;
  engine::State state = NewState();
  std::vector<Event> events;
  std::vector<AuditEntry> audits;
  int writes = 0;  // writes attempted on either connector
  int64_t store_ticks = 0;
  // Called with the running write number before every write; an error fails the write.
  std::function<Error(int n)> fault;
};

inline std::multiset<std::string> Hashes(const std::vector<Item>& items, bool with_conflicts = true) {
  std::multiset<std::string> out;
  for (const Item& it : items) {
    if (!with_conflicts && it.title.find(" (conflict ") != std::string::npos) continue;
    out.insert(HashHex(it));
  }
  return out;
}

}  // namespace vn::pw::engine
