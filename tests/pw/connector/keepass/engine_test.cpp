// Rule runs of the password engine into a KeePass file made with the new-database defaults: a
// mirror from the stand-in connector converges in one approved run, saving the file once per
// Flush the engine calls; keepassxc-cli then reads every item and edits five, and the next run
// carries exactly those five back.
#include <gtest/gtest.h>

#include <algorithm>

#include "base/context.h"
#include "pw/connector/keepass/keepass.h"
#include "pw/engine/apply.h"
#include "pw/engine/planner.h"
#include "pw/kdbx/peers.h"
#include "pw/store/store.h"
#include "support/temp_dir.h"
#include "testing/pw/testconn.h"

namespace vn::pw::keepass {
namespace {

namespace peer = pw::kdbx::test;

// The KeePass connector as the engine sees it, counting the Flush calls it makes.
class Counted final : public model::Connector,
                      public model::Batcher,
                      public model::MetaConnector,
                      public model::RemovalConnector {
 public:
  // Shares ownership with the test, which keeps its own pointer and calls the connector directly
  // where a call shouldn't pass through the counter.
  explicit Counted(std::shared_ptr<keepass::Connector> c) : c_(std::move(c)) {}
  // Raised before the call is passed on, so a Flush that fails is counted too.
  int flushes = 0;

  Result<std::vector<model::Container>> Containers(const Context& ctx) override { return c_->Containers(ctx); }
  Result<model::Item> Create(const Context& ctx, std::string_view container, const model::Item& item) override {
    return c_->Create(ctx, container, item);
  }
  std::string ID() const override { return c_->ID(); }
  std::string Kind() const override { return c_->Kind(); }
  Result<std::vector<model::Item>> List(const Context& ctx, std::string_view container) override {
    return c_->List(ctx, container);
  }
  Error Status(const Context& ctx) override { return c_->Status(ctx); }
  Error Trash(const Context& ctx, const model::ItemRef& ref) override { return c_->Trash(ctx, ref); }
  Result<model::Item> Update(const Context& ctx, const model::Item& item) override { return c_->Update(ctx, item); }
  // Has to be passed on together with Flush: the wrapped connector must learn that a batch began
  // to hold its saving back until the Flush.
  void BeginBatch() override { c_->BeginBatch(); }
  Error Flush(const Context& ctx) override {
    flushes++;
    return c_->Flush(ctx);
  }
  model::Meta Meta() const override { return c_->Meta(); }
  model::Removal Removals(std::string_view container) const override { return c_->Removals(container); }

 private:
  std::shared_ptr<keepass::Connector> c_;
};

TEST(KeePassEngine, MirrorIntoANewDatabase) {
  // Without the outside program the test fails rather than being skipped.
  ASSERT_TRUE(peer::HavePeers());
  constexpr int kItems = 1000;
  vn::testing::TempDir dir("kp-engine");
  const std::string path = dir.path() + "/Mirror.kdbx";
  // An Error converts to true when it holds one, so ASSERT_FALSE means that the call succeeded.
  ASSERT_FALSE(CreateDatabase(path, "pw", ""));
  peer::PeerKey key{std::string("pw"), std::nullopt};
  Context ctx;

  auto src = pw::testing::NewTestConnector({.id = "test"});
  for (int i = 0; i < kItems; i++) {
    model::Item it;
    it.type = "login";
    // Titles must be unique, because the edits further down pick their entries by title.
    it.title = "Site " + std::to_string(i);
    it.username = "user" + std::to_string(i);
    it.password = "pw" + std::to_string(i);
    it.urls = {"https://site" + std::to_string(i) + ".example.com"};
    src->Put("a", it);
  }
  auto secrets = std::make_shared<model::MemSecrets>();
  ASSERT_FALSE(secrets->Set("kp", "password", "pw"));
  model::ConnectorConfig cfg;
  cfg.id = "kp";
  cfg.kind = "keepass";
  cfg.keepass_file = path;
  int saves = 0;
  Options o;
  // Called with each save, so it serves as the save counter; the empty Error lets the save go
  // ahead.
  o.backup = [&](ByteView) {
    saves++;
    return Error();
  };
  auto kp = Connector::New(cfg, secrets, o).value();
  Counted target(kp);
  auto containers = kp->Containers(ctx);
  ASSERT_TRUE(containers) << containers.error().Message();

  auto store = store::Store::Open(dir.path() + "/state", Bytes(32, 7)).value();
  model::Rule rule;
  rule.id = "r1";
  rule.mode = "mirror";
  rule.enabled = true;
  rule.source = {"test", "a"};
  rule.target = {"kp", (*containers)[0].id};
  engine::State state = engine::NewState();
  // Reads both sides afresh and plans against the rule's current state, so a call after Apply sees
  // what that run recorded. If planning fails, the expectation reports it and an empty plan is
  // returned, which keeps value() from being called on an error.
  auto plan = [&] {
    engine::PlanOptions po;
    po.rule = rule;
    auto p = engine::PlanWith(ctx, *src, target, &state.Rule(rule), po);
    EXPECT_TRUE(p) << p.error().Message();
    return p.value_or(engine::RunPlan{});
  };
  engine::ApplyOptions ao;
  ao.approve = true;
  ao.backup_hook = [&](const Context&, std::string_view rule_id, model::Item item) {
    return store->Backup(rule_id, item).err;
  };
  ao.audit_hook = [&](engine::AuditEntry e) { EXPECT_FALSE(store->Audit(e)); };

  engine::RunPlan first = plan();
  EXPECT_EQ(first.counts["create"], kItems);
  engine::Applied applied = engine::Apply(ctx, first, *src, target, &state.Rule(rule), ao);
  ASSERT_FALSE(applied.err) << applied.err.Message();
  EXPECT_EQ(applied.result.failed, 0);
  EXPECT_EQ(applied.result.written["create"], kItems);
  EXPECT_GE(target.flushes, 1);
  // Compares the two counters instead of expecting a fixed number, so the engine may split its
  // thousand creates into any number of batches.
  EXPECT_EQ(saves, target.flushes);
  // The run has converged: with nothing edited since, a new plan finds nothing to do.
  EXPECT_EQ(plan().Changes(), 0);

  auto csv = peer::KeePassXC("export", path, key, {"-f", "csv"});
  ASSERT_TRUE(csv.ok);
  EXPECT_EQ(std::count(csv.out.begin(), csv.out.end(), '\n'), kItems + 1);  // a header, then each item
  // Items are numbered from 0, so user999 is the last one; finding its user name, password and
  // address side by side shows that the fields arrived in the right places.
  EXPECT_NE(csv.out.find("\"user999\",\"pw999\",\"https://site999.example.com\""), std::string::npos);

  const int edited[] = {3, 141, 500, 777, 998};
  // Each edit rewrites the file behind the connector's back, changing only the user name. The next
  // plan has to notice the new file and read it again.
  for (int i : edited)
    ASSERT_TRUE(
        peer::KeePassXC("edit", path, key, {"-u", "changed" + std::to_string(i)}, {"Site " + std::to_string(i)}).ok);
  engine::RunPlan back = plan();
  EXPECT_EQ(back.counts["update"], 5);
  int writes = 0;
  // A plan may also hold actions that write nothing, so only the writing ones are counted. All of
  // them must go to the source, since the edits were made at the target.
  for (const engine::Action& a : back.actions) {
    if (!a.Writes()) continue;
    writes++;
    EXPECT_EQ(a.side, "source");
  }
  EXPECT_EQ(writes, 5);
  // Starts again from zero, so that the saves of the first run don't hide one made by this run.
  saves = 0;
  applied = engine::Apply(ctx, back, *src, target, &state.Rule(rule), ao);
  ASSERT_FALSE(applied.err) << applied.err.Message();
  EXPECT_EQ(applied.result.written["update"], 5);
  EXPECT_EQ(saves, 0);  // nothing to save on the KeePass side
  int changed = 0;
  // Adds 1 for each user name that carries the prefix; the five edited ones must be the only ones.
  for (const model::Item& it : src->Live("a")) changed += it.username.starts_with("changed");
  EXPECT_EQ(changed, 5);
  EXPECT_EQ(plan().Changes(), 0);
}

}  // namespace
}  // namespace vn::pw::keepass
