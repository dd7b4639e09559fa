// Two Macs on the loopback account server, each with its real vantrel-core and a Safari file
// edited by the fake Safari: A deletes bookmarks with its agreement; B's app model meets the
// confirmation, and its answer decides what B's Safari loses. Then B's own edits: one sync after
// the quiet interval, and the core's own write of the file settles instead of looping.
#include "../model/model_helpers.h"
#include "safaribm/safaribm.h"
#include "vnmac/macs.h"
#include "vnmac/safari.h"

namespace vn::app {
namespace {

using testing::PumpUntil;
using testing::RunToEnd;
using namespace vn::mac::testing;

// The titles of the bookmarks in a Safari file.
std::vector<std::string> Bookmarks(const std::string& plist) {
  std::vector<std::string> out;
  auto f = safaribm::File::Load(plist);
  if (!f) return out;
  for (const auto& n : f->Nodes())
    if (n.Type == "bookmark") out.push_back(n.Title);
  return out;
}

class ConfirmAcrossMacs : public MacsTest {
 protected:
  std::unique_ptr<AppModel> ModelFor(Mac& m) {
    AppModel::Deps d;
    d.exec = MainExecutor::Shared();
    d.scheduler = scheduler;
    d.settings = std::make_shared<AppSettings>(m.dir);
    d.log = sink;
    d.env = Environment{{"VANTREL_CORE_BIN", VN_CORE_BIN},
                        {"VANTREL_DIR", m.state()},
                        {"VANTREL_SAFARI", m.dir + "/Safari"},
                        {"VANTREL_API", server.url},
                        {"VANTREL_POW", std::to_string(kTestPoW)}};
    d.distributed = false;
    d.exe_dir = m.dir;
    d.store = std::make_shared<MemoryDeviceStore>(JSONValue(m.device));
    d.wake = [](std::function<void()>) { return std::unique_ptr<WakeSource>(); };
    return std::make_unique<AppModel>(std::move(d));
  }
  int CoreSyncs() {
    int n = 0;
    for (const LogEntry& e : sink->Entries())
      n += e.category == "core" && e.text.find(" sync: ok after ") != std::string::npos;
    return n;
  }
  // Runs the model's timers (the quiet interval, follow-ups) until none is left, letting the
  // watcher see what the core wrote; the periodic timer is switched off first.
  void Settle(AppModel& m) {
    if (m.timer()) scheduler->Cancel(*m.timer());
    for (int round = 0; round < 20; round++) {
      PumpUntil([&] { return !m.syncing.get(); });
      PumpUntil([] { return false; }, std::chrono::milliseconds(300));  // file events
      if (scheduler->pending() == 0) return;
      scheduler->Advance(std::chrono::seconds(3));
    }
    ADD_FAILURE() << "the syncs did not settle";
  }
  void Stop(AppModel& m) {
    m.Stop();
    PumpUntil([] { return false; }, std::chrono::milliseconds(200));
  }

  std::shared_ptr<FakeScheduler> scheduler = std::make_shared<FakeScheduler>(*MainExecutor::Shared());
  std::shared_ptr<MemoryLogSink> sink = std::make_shared<MemoryLogSink>();
};

TEST_F(ConfirmAcrossMacs, TheAnswerDecidesWhatSafariLoses) {
  ASSERT_TRUE(server.server);
  auto a = Creator(Folders(80, 10), {});
  a->Sync();
  auto b = Joiner({});
  b->Sync();
  ASSERT_EQ(Bookmarks(b->plist()).size(), 80u);
  EXPECT_EQ(b->core->Finish(), 0);

  // A deletes 60 and agrees.
  ASSERT_FALSE(WriteSafari(a->plist(), Folders(20, 10), {}));
  json::Value r = a->Sync(false);
  if (Text(At(r, "status")) == R"("confirm")") r = a->Sync(true);
  ASSERT_EQ(Text(At(r, "status")), R"("ok")");

  // B's model meets "confirm" with 60 and says yes: B's Safari loses exactly those 60.
  auto model = ModelFor(*b);
  std::vector<int64_t> asked;
  bool answer = true;
  model->confirmOverride = [&](int64_t count, bool) -> Async<bool> {
    asked.push_back(count);
    co_return answer;
  };
  model->Start(false);
  ASSERT_TRUE(PumpUntil([&] { return model->phase.get() != AppModel::Phase::kStarting; }));
  ASSERT_FALSE(model->problem.get()) << model->problem.get()->detail;
  ASSERT_TRUE(PumpUntil([&] { return CoreSyncs() >= 2 && !model->syncing.get(); }));
  EXPECT_EQ(asked, std::vector<int64_t>{60});
  std::vector<std::string> want;
  for (int i = 0; i < 20; i++) want.push_back("Site " + std::to_string(i));
  std::vector<std::string> left = Bookmarks(b->plist());
  std::sort(left.begin(), left.end());
  std::sort(want.begin(), want.end());
  EXPECT_EQ(left, want);
  EXPECT_FALSE(model->pendingDeletes.get());
  Settle(*model);

  // A deletes 10 more; B says "Not Now": nothing goes, and the next automatic sync does not ask.
  ASSERT_FALSE(WriteSafari(a->plist(), Folders(10, 10), {}));
  r = a->Sync(false);
  if (Text(At(r, "status")) == R"("confirm")") r = a->Sync(true);
  ASSERT_EQ(Text(At(r, "status")), R"("ok")");
  answer = false;
  ASSERT_TRUE(RunToEnd(model->Sync(false, false)));
  PumpUntil([] { return false; }, std::chrono::milliseconds(100));
  EXPECT_EQ(asked, (std::vector<int64_t>{60, 10}));
  EXPECT_EQ(model->pendingDeletes.get(), std::optional<int64_t>(10));
  ASSERT_TRUE(RunToEnd(model->Sync(false, false)));
  PumpUntil([] { return false; }, std::chrono::milliseconds(100));
  EXPECT_EQ(asked.size(), 2u);
  EXPECT_EQ(Bookmarks(b->plist()).size(), 20u);
  Stop(*model);
}

TEST_F(ConfirmAcrossMacs, AnEditSyncsOnceAndTheCoresOwnWriteSettles) {
  ASSERT_TRUE(server.server);
  auto a = Creator(Folders(10, 5), {});
  a->Sync();
  auto b = Joiner({});
  b->Sync();
  EXPECT_EQ(b->core->Finish(), 0);
  auto model = ModelFor(*b);
  model->Start(false);
  ASSERT_TRUE(PumpUntil([&] { return CoreSyncs() >= 1 && !model->syncing.get(); }));
  Settle(*model);
  const int before = CoreSyncs();

  const std::string id = IDOf(b->plist(), "Site 3");
  ASSERT_FALSE(id.empty());
  ASSERT_FALSE(Retitle(b->plist(), id, "Site three"));
  Settle(*model);
  const int syncs = CoreSyncs() - before;
  EXPECT_GE(syncs, 1);
  EXPECT_LE(syncs, 2);  // the edit, and at most one for the core's own write
  a->Sync();
  auto titles = Bookmarks(a->plist());
  EXPECT_NE(std::find(titles.begin(), titles.end(), "Site three"), titles.end());
  Stop(*model);
}

}  // namespace
}  // namespace vn::app
