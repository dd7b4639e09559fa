// The KeePass connector on a database of 10,000 entries saved with the new-database defaults
// (Argon2id, 64 MiB, 3 passes), each beside its anchor in the same run:
//   - Flush of a batch of 100 updates on the cached database, beside Open + Save of the same file
//     (goal: at most 1.5 times); the same Flush after another application rewrote the file
//     (decrypt again and replay), as a ratio to the same anchor;
//   - a first mirror of 10,000 items from the stand-in connector into an empty database through
//     the engine, its time split into planning, connector writes, saves (Flush) and the key
//     derivations inside them;
//   - List of the 10,000 entries on the cached database (goal: at most 50 ms), beside Open;
//   - Status of an unchanged file (one stat);
//   - Check of the file, beside keepassxc-cli db-info of it as a whole process.
// Times are wall-clock times: the key derivation runs on four threads.
#include <benchmark/benchmark.h>

#include <chrono>

#include "base/context.h"
#include "base/process.h"
#include "pw/connector/keepass/keepass.h"
#include "pw/engine/apply.h"
#include "pw/engine/planner.h"
#include "support/temp_dir.h"
#include "support/text_file.h"
#include "testing/pw/testconn.h"

namespace {

using namespace vn;
using namespace vn::pw;
using Clock = std::chrono::steady_clock;

constexpr int kEntries = 10000;

double Since(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

kdbx::Credentials Password() {
  kdbx::Credentials c;
  c.password = Bytes{'p', 'w'};
  return c;
}

Bytes ReadAll(const std::string& path) {
  std::string text = vn::testing::ReadText(path);
  return Bytes(text.begin(), text.end());
}
void WriteAll(const std::string& path, ByteView data) { vn::testing::WriteText(path, AsChars(data)); }

// One database of kEntries logins in the top-level group "Work", made once per process.
struct Fixture {
  vn::testing::TempDir dir{"kp-bench"};
  std::string path = dir.path() + "/Bench.kdbx";
  std::string work;
  Bytes file;

  Fixture() {
    auto db = kdbx::New("Bench");
    kdbx::Group* g = db->root->NewGroup("Work");
    work = keepass::IdOf(g->uuid);
    for (int i = 0; i < kEntries; i++) {
      kdbx::Entry* e = g->NewEntry();
      std::string k = std::to_string(i);
      e->Set("Title", "Site " + k, false);
      e->Set("UserName", "user" + k, false);
      e->Set("Password", "password-" + k, true);
      e->Set("URL", "https://site" + k + ".example.com/login", false);
      e->Set("Notes", "a note for entry " + k, false);
    }
    file = *db->Save(Password());
    WriteAll(path, file);
  }
  static Fixture& Get() {
    static Fixture f;
    return f;
  }
};

std::shared_ptr<keepass::Connector> NewConnector(const std::string& path, model::FileBackupHook backup = nullptr,
                                                 std::shared_ptr<const keepass::Codec> codec = nullptr) {
  auto secrets = std::make_shared<model::MemSecrets>();
  IgnoreError(secrets->Set("kp", "password", "pw"), "an in-memory store does not fail");
  model::ConnectorConfig cfg;
  cfg.id = "kp";
  cfg.kind = "keepass";
  cfg.keepass_file = path;
  keepass::Options o;
  o.backup = std::move(backup);
  o.codec = std::move(codec);
  return keepass::Connector::New(cfg, secrets, o).value();
}

// Open + Save of the fixture's file: the anchor of the flushes (seconds).
double OpenSave(const Fixture& f) {
  auto t = Clock::now();
  auto db = kdbx::Open(ReadAll(f.path), Password());
  benchmark::DoNotOptimize((*db)->Save(Password()));
  return Since(t);
}

void BM_OpenSave(benchmark::State& state) {
  Fixture& f = Fixture::Get();
  for (auto _ : state) benchmark::DoNotOptimize(OpenSave(f));
}
BENCHMARK(BM_OpenSave)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

// 100 updates in a batch, then Flush; replay: another application rewrote the file first.
void FlushBatch(benchmark::State& state, bool replay) {
  Fixture& f = Fixture::Get();
  WriteAll(f.path, f.file);
  Context ctx;
  auto c = NewConnector(f.path);
  auto items = c->List(ctx, f.work).value();
  double flushed = 0, anchor = 0;
  int round = 0;
  for (auto _ : state) {
    state.PauseTiming();
    anchor += OpenSave(f);
    state.ResumeTiming();
    auto t = Clock::now();
    c->BeginBatch();
    for (int i = 0; i < 100; i++) {
      model::Item it = items[static_cast<size_t>(i * 97 % kEntries)];
      it.version.clear();
      it.password = "round " + std::to_string(round) + " " + std::to_string(i);
      if (!c->Update(ctx, it)) state.SkipWithError("update failed");
    }
    if (replay) {
      state.PauseTiming();
      auto o = Clock::now();
      auto other = kdbx::Open(ReadAll(f.path), Password());
      WriteAll(f.path, *(*other)->Save(Password()));
      t += Clock::now() - o;  // the other application's time is not ours
      state.ResumeTiming();
    }
    if (Error err = c->Flush(ctx)) state.SkipWithError(err.Message().c_str());
    flushed += Since(t);
    round++;
  }
  state.counters["vs_open_save"] = flushed / anchor;
}
void BM_FlushBatch100(benchmark::State& state) { FlushBatch(state, false); }
void BM_FlushBatch100AfterOtherApp(benchmark::State& state) { FlushBatch(state, true); }
BENCHMARK(BM_FlushBatch100)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
BENCHMARK(BM_FlushBatch100AfterOtherApp)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

// Times the codec's saves (each with its key derivation).
struct TimedCodec : keepass::Codec {
  mutable double saving = 0;
  mutable int saves = 0;
  Result<Bytes> Save(kdbx::Database& db, const kdbx::Credentials& creds) const override {
    auto t = Clock::now();
    auto out = Codec::Save(db, creds);
    saving += Since(t);
    saves++;
    return out;
  }
};

// The KeePass side of a rule run, timing writes and flushes.
class Timed final : public model::Connector, public model::Batcher, public model::MetaConnector {
 public:
  explicit Timed(std::shared_ptr<keepass::Connector> c) : c_(std::move(c)) {}
  double writing = 0, flushing = 0;

  Result<std::vector<model::Container>> Containers(const Context& ctx) override { return c_->Containers(ctx); }
  Result<model::Item> Create(const Context& ctx, std::string_view container, const model::Item& item) override {
    auto t = Clock::now();
    auto r = c_->Create(ctx, container, item);
    writing += Since(t);
    return r;
  }
  std::string ID() const override { return c_->ID(); }
  std::string Kind() const override { return c_->Kind(); }
  Result<std::vector<model::Item>> List(const Context& ctx, std::string_view container) override {
    return c_->List(ctx, container);
  }
  Error Status(const Context& ctx) override { return c_->Status(ctx); }
  Error Trash(const Context& ctx, const model::ItemRef& ref) override { return c_->Trash(ctx, ref); }
  Result<model::Item> Update(const Context& ctx, const model::Item& item) override {
    auto t = Clock::now();
    auto r = c_->Update(ctx, item);
    writing += Since(t);
    return r;
  }
  void BeginBatch() override { c_->BeginBatch(); }
  Error Flush(const Context& ctx) override {
    auto t = Clock::now();
    Error err = c_->Flush(ctx);
    flushing += Since(t);
    return err;
  }
  model::Meta Meta() const override { return c_->Meta(); }

 private:
  std::shared_ptr<keepass::Connector> c_;
};

void BM_FirstMirror10k(benchmark::State& state) {
  Context ctx;
  // One key derivation of the new-database defaults: an empty database's save is nearly all of it.
  auto empty = kdbx::New("x");
  auto t0 = Clock::now();
  benchmark::DoNotOptimize(empty->Save(Password()));
  const double derivation = Since(t0);
  double plan = 0, apply = 0, writes = 0, flushes = 0, saves = 0;
  int64_t saveCount = 0;
  for (auto _ : state) {
    state.PauseTiming();
    vn::testing::TempDir dir("kp-mirror");
    std::string path = dir.path() + "/Mirror.kdbx";
    if (Error err = keepass::CreateDatabase(path, "pw", "")) state.SkipWithError(err.Message().c_str());
    auto src = pw::testing::NewTestConnector({.id = "test"});
    for (int i = 0; i < kEntries; i++) {
      model::Item it;
      it.type = "login";
      it.title = "Site " + std::to_string(i);
      it.username = "user" + std::to_string(i);
      it.password = "pw" + std::to_string(i);
      it.urls = {"https://site" + std::to_string(i) + ".example.com"};
      src->Put("a", it);
    }
    auto codec = std::make_shared<TimedCodec>();
    auto kp = NewConnector(path, nullptr, codec);
    Timed target(kp);
    std::string root = kp->Containers(ctx).value()[0].id;
    state.ResumeTiming();

    model::Rule rule;
    rule.id = "r1";
    rule.mode = "mirror";
    rule.enabled = true;
    rule.source = {"test", "a"};
    rule.target = {"kp", root};
    engine::State st = engine::NewState();
    auto t = Clock::now();
    engine::PlanOptions po;
    po.rule = rule;
    auto p = engine::PlanWith(ctx, *src, target, &st.Rule(rule), po);
    plan += Since(t);
    if (!p) {
      state.SkipWithError(p.error().Message().c_str());
      break;
    }
    engine::ApplyOptions ao;
    ao.approve = true;
    t = Clock::now();
    engine::Applied applied = engine::Apply(ctx, *p, *src, target, &st.Rule(rule), ao);
    apply += Since(t);
    if (applied.err) state.SkipWithError(applied.err.Message().c_str());
    writes += target.writing;
    flushes += target.flushing;
    saves += codec->saving;
    saveCount += codec->saves;
  }
  double n = static_cast<double>(state.iterations());
  state.counters["plan_s"] = plan / n;
  state.counters["apply_s"] = apply / n;
  state.counters["writes_s"] = writes / n;
  state.counters["flush_s"] = flushes / n;
  state.counters["encrypt_s"] = saves / n;
  state.counters["saves"] = static_cast<double>(saveCount) / n;
  state.counters["derivation_s"] = derivation;
}
BENCHMARK(BM_FirstMirror10k)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);

// ---- reading

void BM_Open(benchmark::State& state) {
  Fixture& f = Fixture::Get();
  for (auto _ : state) benchmark::DoNotOptimize(kdbx::Open(f.file, Password()));
}
BENCHMARK(BM_Open)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

void BM_ListCached(benchmark::State& state) {
  Fixture& f = Fixture::Get();
  WriteAll(f.path, f.file);
  Context ctx;
  auto c = NewConnector(f.path);
  if (Error err = c->Status(ctx)) state.SkipWithError(err.Message().c_str());
  for (auto _ : state) {
    auto items = c->List(ctx, f.work);
    if (!items || items->size() != kEntries) state.SkipWithError("listing failed");
    benchmark::DoNotOptimize(items);
  }
}
BENCHMARK(BM_ListCached)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(1);

void BM_StatusUnchanged(benchmark::State& state) {
  Fixture& f = Fixture::Get();
  WriteAll(f.path, f.file);
  Context ctx;
  auto c = NewConnector(f.path);
  if (Error err = c->Status(ctx)) state.SkipWithError(err.Message().c_str());
  for (auto _ : state) benchmark::DoNotOptimize(c->Status(ctx));
}
BENCHMARK(BM_StatusUnchanged)->Unit(benchmark::kMicrosecond)->UseRealTime()->MinTime(1);

void BM_Check(benchmark::State& state) {
  Fixture& f = Fixture::Get();
  WriteAll(f.path, f.file);
  model::ConnectorConfig cfg;
  cfg.id = "kp";
  cfg.keepass_file = f.path;
  for (auto _ : state)
    if (!keepass::Check("pw", cfg)) state.SkipWithError("check failed");
}
BENCHMARK(BM_Check)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

void BM_KeePassXCDbInfo(benchmark::State& state) {
  Fixture& f = Fixture::Get();
  WriteAll(f.path, f.file);
  vn::testing::TempDir home("kp-bench-home");
  for (auto _ : state) {
    ProcessOptions o;
    o.argv = {"/usr/bin/keepassxc-cli", "db-info", "-q", f.path};
    o.env = std::vector<std::string>{"HOME=" + home.path(), "LANG=C.UTF-8", "PATH=/usr/bin:/bin"};
    o.stdin_mode = o.stdout_mode = StdioMode::Pipe;
    o.stderr_mode = StdioMode::Null;
    auto p = Process::Start(o);
    if (!p) {
      state.SkipWithError("keepassxc-cli did not start");
      break;
    }
    IgnoreError(p->WriteAll("pw\n"), "a failed peer fails below");
    p->CloseStdin();
    auto out = p->ReadAllStdout(std::chrono::seconds(60));
    auto st = p->Wait(std::chrono::seconds(60));
    if (!out || !st || !st->Success()) state.SkipWithError("keepassxc-cli db-info failed");
  }
}
BENCHMARK(BM_KeePassXCDbInfo)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

}  // namespace
