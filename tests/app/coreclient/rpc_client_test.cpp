// The link to vantrel-core against the fake core of testing/fakecore, which misbehaves as its
// arguments say: every failure of the request path, the restart limit on an injected clock,
// the order of calls from several threads, stop, and a released client's child.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <poll.h>

#include <atomic>
#include <cmath>
#include <filesystem>
#include <future>
#include <mutex>
#include <thread>

#include "base/clock.h"
#include "coreclient/rpc_client.h"
#include "coreclient/rpc_core.h"
#include "helpers.h"
#include "support/error_matchers.h"
#include "support/temp_dir.h"

namespace vn::app {
namespace {

using vn::testing::IsError;

using app::testing::Await;
using app::testing::FakeCoreBinary;
using app::testing::Future;
using app::testing::IdleWithin;
using app::testing::Lines;
using std::chrono::milliseconds;
using std::chrono::seconds;

// A pidfd of the test's own, to follow a child the client started.
struct Follow {
  explicit Follow(pid_t pid) : fd(static_cast<int>(syscall(SYS_pidfd_open, pid, 0))) {}
  ~Follow() {
    if (fd >= 0) ::close(fd);
  }
  bool EndedWithin(milliseconds limit) const {
    pollfd p{fd, POLLIN, 0};
    return ::poll(&p, 1, static_cast<int>(limit.count())) == 1;
  }
  // Reaped by its parent (the test only looks: WNOWAIT).
  bool ReapedWithin(milliseconds limit) const {
    auto end = std::chrono::steady_clock::now() + limit;
    do {
      siginfo_t info{};
      if (::waitid(static_cast<idtype_t>(P_PIDFD), static_cast<id_t>(fd), &info, WEXITED | WNOHANG | WNOWAIT) < 0 &&
          errno == ECHILD)
        return true;
      std::this_thread::sleep_for(milliseconds(5));
    } while (std::chrono::steady_clock::now() < end);
    return false;
  }
  int fd;
};

class FakeCoreTest : public ::testing::Test {
 protected:
  // A client of the fake core, which logs what passes to wire.log and treats the n-th request
  // (counted across restarts) as the n-th of `actions` says.
  std::shared_ptr<RPCClient> Client(std::vector<std::string> actions, RPCClient::Options o = RPCClient::Options()) {
    RPCClient::Launch launch{FakeCoreBinary(), {"--log", wire, "--count", count, "--stderr", "fakecore: request"}};
    launch.arguments.insert(launch.arguments.end(), actions.begin(), actions.end());
    if (!o.log) o.log = sink;
    return RPCClient::Make(std::move(launch), std::move(o));
  }
  RPCCore Core(std::shared_ptr<RPCClient> client) { return RPCCore(std::move(client), on); }

  // What the fake core read and wrote, in order ("> " requests, "< " answers).
  std::vector<std::string> Wire() const { return Lines(wire); }
  // The ids of the requests the fake core read.
  std::vector<int64_t> RequestIDs() const {
    std::vector<int64_t> ids;
    for (const std::string& l : Wire()) {
      if (l.starts_with("> ")) ids.push_back(AnswerID(l.substr(2)).value_or(-1));
    }
    return ids;
  }
  static std::string Text(const Result<std::string>& r) { return r ? *r : "error: " + r.error().Message(); }
  // `version` with a minute to answer, whatever the client's scale: for calls that start the
  // program, which may take longer than a scaled-down time-out on a loaded machine.
  static std::string Patient(RPCClient& c, double scale) {
    Future<VersionResult> f;
    c.Call<VersionResult>("version", NoParams{}, 60 / scale, std::make_shared<InlineExecutor>(), f.done());
    Result<VersionResult> r = f.get();
    return r ? r->version : "error: " + r.error().Message();
  }

  vn::testing::TempDir tmp{"fakecore"};
  const std::string wire = tmp / "wire.log";
  const std::string count = tmp / "count";
  std::shared_ptr<MemoryLogSink> sink = std::make_shared<MemoryLogSink>();
  std::shared_ptr<Executor> on = std::make_shared<InlineExecutor>();
};

// Each row: how the fake core treats a request, and how the call ends. Time-outs of the rows
// without an answer are scaled down, so `version` waits 0.5 s (a first call, answered, has the
// program running by then).
// After each failure the client stays usable: the next request is answered, by a program
// started again when the row's ended.
TEST_F(FakeCoreTest, FailureTable) {
  struct Row {
    std::string action;
    const Sentinel* identity;  // null: success
    std::string message;       // for a CoreError: its whole text
    bool core_error = true;
    bool restarts = false;  // the program ended, so the next call starts it again
  };
  const std::string no_answer(RPCClient::kNoAnswer), empty(RPCClient::kEmptyAnswer);
  const Row rows[] = {
      {"answer", nullptr, "fake 2"},
      {"silent", &ErrCoreTransport, no_answer},
      {"wrong-id", &ErrCoreTransport, no_answer},
      {"string-id", &ErrCoreTransport, no_answer},
      {"junk", &ErrCoreTransport, no_answer},
      {"null-result", &ErrCoreTransport, empty},
      {"no-result", &ErrCoreTransport, empty},
      {"both", &ErrCoreLocked, "fake both"},
      {"error=no-account", &ErrCoreNoAccount, "fake no-account"},
      {"error=icloud-busy", &ErrCoreICloudBusy, "fake icloud-busy"},
      {"error=No-Account", &ErrCoreUnknown, "fake No-Account"},
      {R"(result={"version":5})", &json::ErrType, "", false},
      {R"(result={})", &json::ErrMissing, "", false},
      {R"(result=[])", &json::ErrType, "", false},
      // The program's last line of standard error says why it ended.
      {"exit=3", &ErrCoreTransport, "Vantrel's sync helper stopped unexpectedly (status 3): fakecore: request.", true,
       true},
      {"exit=0", &ErrCoreTransport, "Vantrel's sync helper stopped unexpectedly (status 0): fakecore: request.", true,
       true},
      // The answer comes just before the exit: it still reaches its call.
      {"answer-exit=3", nullptr, "fake 2", true, true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.action);
    std::filesystem::remove(wire);
    std::filesystem::remove(count);
    // Only the rows that never get an answer wait out the time-out; the others have a minute, so
    // that a loaded machine does not turn their answer into a time-out.
    const double kScale = row.message == no_answer ? 0.5 / 120 : 60.0 / 120;
    auto client = Client({"answer", row.action, "answer"}, {.timeout_scale = kScale});
    RPCCore core = Core(client);
    ASSERT_EQ(Patient(*client, kScale), "fake 1");
    const auto start = std::chrono::steady_clock::now();
    Result<std::string> got = Await<std::string>([&](auto done) { core.Version(std::move(done)); });
    EXPECT_LT(std::chrono::steady_clock::now() - start, seconds(5));
    if (row.identity == nullptr) {
      ASSERT_TRUE(got) << got.error().Message();
      EXPECT_EQ(*got, row.message);
    } else {
      ASSERT_FALSE(got);
      EXPECT_THAT(got.error(), IsError(*row.identity)) << got.error().Message();
      EXPECT_EQ(As<CoreError>(got.error()) != nullptr, row.core_error) << got.error().Message();
      if (row.core_error) {
        EXPECT_EQ(got.error().Message(), row.message);
      }
    }
    if (row.restarts) {
      ASSERT_TRUE(IdleWithin(*client, seconds(5)));
    }
    EXPECT_EQ(Patient(*client, kScale), "fake 3");
    const RPCClient::State st = client->Inspect();
    EXPECT_EQ(st.next_id, 4);
    EXPECT_EQ(st.generation, row.restarts ? 2 : 1);
    EXPECT_EQ(st.exits, row.restarts ? 1u : 0u);
    EXPECT_EQ(RequestIDs(), (std::vector<int64_t>{1, 2, 3}));
  }
}

// A launch failure is the platform's error, not a CoreError; it is not counted, and every call
// tries again.
TEST_F(FakeCoreTest, LaunchFailureIsThePlatformsError) {
  auto client = RPCClient::Make({tmp / "no-such-program", {}}, {.log = sink});
  RPCCore core = Core(client);
  for (int i = 1; i <= 6; i++) {
    Result<CoreStatus> got = Await<CoreStatus>([&](auto done) { core.Status(std::move(done)); });
    ASSERT_FALSE(got);
    const auto* os = As<OSError>(got.error());
    ASSERT_NE(os, nullptr) << got.error().Message();
    EXPECT_EQ(os->code, ENOENT);
    EXPECT_EQ(As<CoreError>(got.error()), nullptr);
  }
  const RPCClient::State st = client->Inspect();
  EXPECT_EQ(st.generation, 6);
  EXPECT_EQ(st.exits, 0u);
  EXPECT_EQ(st.next_id, 1);  // a call that could not start the program takes no id
}

// The restart limit: with four unexpected exits in the window the program is started again;
// with five it is refused until the oldest is 60 seconds old.
TEST_F(FakeCoreTest, RestartLimit) {
  FakeMonotonicClock clock;
  auto client = Client({"exit=3"}, {.clock = &clock});
  RPCCore core = Core(client);
  auto version = [&] { return Await<std::string>([&](auto done) { core.Version(std::move(done)); }); };
  for (int i = 0; i < 5; i++) {
    SCOPED_TRACE(i);
    Result<std::string> got = version();
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().Message(), RPCClient::StoppedMessage(3, "fakecore: request"));
    ASSERT_TRUE(IdleWithin(*client, seconds(5)));
    clock.Advance(seconds(10));
  }
  // Exits at 0, 10, 20, 30 and 40 s; now it is 50 s.
  EXPECT_EQ(client->Inspect().generation, 5);
  for (auto step : {milliseconds(0), milliseconds(9999)}) {
    clock.Advance(step);
    Result<std::string> refused = version();
    ASSERT_FALSE(refused);
    EXPECT_THAT(refused.error(), IsError(ErrCoreTransport));
    EXPECT_EQ(refused.error().Message(), "Vantrel's sync helper keeps stopping. Quit Vantrel and open it again.");
    EXPECT_EQ(client->Inspect().generation, 5) << "nothing was started";
  }
  clock.Advance(milliseconds(1));  // the first exit is exactly 60 s old
  Result<std::string> again = version();
  EXPECT_EQ(again.error().Message(), RPCClient::StoppedMessage(3, "fakecore: request"));
  EXPECT_EQ(client->Inspect().generation, 6);
  EXPECT_EQ(client->Inspect().next_id, 7);  // refused calls took no id
}

// Whether the wire shows strictly alternating requests and answers with ids 1, 2, ... n, and
// the fake core never found the next request waiting when it answered.
void ExpectAlternating(const std::vector<std::string>& wire, int64_t n) {
  ASSERT_EQ(wire.size(), static_cast<size_t>(2 * n));
  for (int64_t i = 0; i < n; i++) {
    const std::string& req = wire[static_cast<size_t>(2 * i)];
    const std::string& ans = wire[static_cast<size_t>(2 * i + 1)];
    ASSERT_TRUE(req.starts_with("> ")) << req;
    ASSERT_TRUE(ans.starts_with("< ")) << ans;
    EXPECT_EQ(AnswerID(req.substr(2)), i + 1);
    EXPECT_EQ(AnswerID(ans.substr(2)), i + 1);
  }
}

// Calls from four threads: one request at a time on the wire, ids in order, each answer to its
// own call.
TEST_F(FakeCoreTest, CallsFromManyThreadsGoOneAtATime) {
  auto client = RPCClient::Make(
      {FakeCoreBinary(), {"--log", wire, "--check-overlap", "--stderr", "fakecore: request", "answer"}}, {.log = sink});
  RPCCore core = Core(client);
  constexpr int kThreads = 4, kCalls = 25;
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; t++) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kCalls; i++) {
        bool ok = false;
        switch ((t + i) % 3) {
          case 0: {
            auto v = Await<std::string>([&](auto done) { core.Version(std::move(done)); });
            ok = v && v->starts_with("fake ");
            break;
          }
          case 1: {
            auto s = Await<CoreStatus>([&](auto done) { core.Status(std::move(done)); });
            ok = s && !s->account;
            break;
          }
          default: {
            auto d = Await<std::vector<Device>>([&](auto done) { core.Devices(std::move(done)); });
            ok = d && d->size() == 1 && (*d)[0].name == "Fake Mac";
          }
        }
        if (!ok) failures++;
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(failures.load(), 0);
  ExpectAlternating(Wire(), kThreads * kCalls);
  for (const std::string& l : Wire()) EXPECT_EQ(l.find("overlap"), std::string::npos);
  // The program's standard error reached the log, one private entry per line.
  ASSERT_TRUE(sink->WaitFor(1, seconds(5)));
  std::vector<LogEntry> entries = sink->Entries();
  EXPECT_EQ(entries[0].category, "core");
  EXPECT_EQ(entries[0].text, "fakecore: request");
  EXPECT_FALSE(entries[0].is_public);
}

// A call that waited in the queue behind a slow one still gets its whole time-out, counted from
// its own write (sync: 3 s here, version 1.2 s; version waits 1.5 s in the queue and is answered
// 0.4 s after its write).
TEST_F(FakeCoreTest, QueuedCallGetsItsWholeTimeOut) {
  auto client = Client({"answer", "answer:1500", "answer:400"}, {.timeout_scale = 0.01});
  RPCCore core = Core(client);
  ASSERT_EQ(Patient(*client, 0.01), "fake 1");
  Future<SyncResult> slow;
  Future<std::string> queued;
  core.Sync(false, slow.done());
  core.Version(queued.done());
  ASSERT_TRUE(slow.get());
  EXPECT_EQ(Text(queued.get()), "fake 3");
}

// After a time-out the next call's line is written at once; the late answer to the timed-out
// id is dropped and never completes the next call. (version waits 2 s here; the fake core
// answers the second request after 3 s, then the third at once.)
TEST_F(FakeCoreTest, LateAnswerNeverCompletesTheNextCall) {
  auto client = Client({"answer", "answer:3000", "answer"}, {.timeout_scale = 2.0 / 120});
  RPCCore core = Core(client);
  ASSERT_EQ(Patient(*client, 2.0 / 120), "fake 1");
  Result<std::string> late = Await<std::string>([&](auto done) { core.Version(std::move(done)); });
  ASSERT_FALSE(late);
  EXPECT_EQ(late.error().Message(), RPCClient::kNoAnswer);
  EXPECT_EQ(Text(Await<std::string>([&](auto done) { core.Version(std::move(done)); })), "fake 3");
  ExpectAlternating(Wire(), 3);  // the fake core answered 2 (too late), then 3
  EXPECT_EQ(client->Inspect().generation, 1) << "a time-out leaves the program alone";
}

// stop does not wait behind queued calls: the call in flight fails with the exit status, the
// queued ones start the program again, and that exit is not counted.
TEST_F(FakeCoreTest, StopRunsAtOnceAndIsNotCounted) {
  auto client = Client({"answer:60000", "answer"});
  RPCCore core = Core(client);
  std::mutex mu;
  std::vector<std::string> order;
  auto note = [&](std::string what) {
    std::lock_guard lock(mu);
    order.push_back(std::move(what));
  };
  std::promise<Result<SyncResult>> slow;
  core.Sync(false, [&](Result<SyncResult> r) {
    note("sync");
    slow.set_value(std::move(r));
  });
  Future<std::string> second;
  Future<CoreStatus> third;
  core.Version(second.done());
  core.Status(third.done());
  while (RequestIDs().empty()) std::this_thread::sleep_for(milliseconds(5));
  EXPECT_EQ(client->Inspect().queued, 2u);
  std::promise<void> stopped;
  core.Stop([&] {
    note("stop");
    stopped.set_value();
  });
  ASSERT_EQ(stopped.get_future().wait_for(seconds(5)), std::future_status::ready);
  std::future<Result<SyncResult>> slow_result = slow.get_future();
  ASSERT_EQ(slow_result.wait_for(seconds(10)), std::future_status::ready);
  Result<SyncResult> r = slow_result.get();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Message(), "Vantrel's sync helper stopped unexpectedly (status 15).");
  EXPECT_EQ(Text(second.get()), "fake 2");
  EXPECT_TRUE(third.get());
  EXPECT_EQ(order, (std::vector<std::string>{"stop", "sync"}));
  const RPCClient::State st = client->Inspect();
  EXPECT_EQ(st.exits, 0u);
  EXPECT_EQ(st.generation, 2);
  EXPECT_EQ(RequestIDs(), (std::vector<int64_t>{1, 2, 3}));

  // Stopping an idle client: the exit is not counted either, and the next call starts again.
  std::promise<void> idle;
  core.Stop([&] { idle.set_value(); });
  idle.get_future().wait();
  ASSERT_TRUE(IdleWithin(*client, seconds(5)));
  EXPECT_EQ(client->Inspect().exits, 0u);
  EXPECT_EQ(Text(Await<std::string>([&](auto done) { core.Version(std::move(done)); })), "fake 4");
  EXPECT_EQ(client->Inspect().generation, 3);
}

// A program that closed its input: the write fails with "isn't running" (the id is used up);
// once it has ended, the next call starts it again and numbers on.
TEST_F(FakeCoreTest, WriteToAProgramThatClosedItsInput) {
  auto client = Client({"close-input", "answer"}, {.timeout_scale = 1.0 / 120});
  RPCCore core = Core(client);
  EXPECT_EQ(Text(Await<std::string>([&](auto done) { core.Version(std::move(done)); })),
            "error: " + std::string(RPCClient::kNoAnswer));
  Result<std::string> refused = Await<std::string>([&](auto done) { core.Version(std::move(done)); });
  ASSERT_FALSE(refused);
  EXPECT_THAT(refused.error(), IsError(ErrCoreTransport));
  EXPECT_EQ(refused.error().Message(), "Vantrel's sync helper isn't running.");
  ASSERT_EQ(::kill(client->Inspect().pid, SIGKILL), 0);
  ASSERT_TRUE(IdleWithin(*client, seconds(5)));
  EXPECT_EQ(Patient(*client, 1.0 / 120), "fake 3");
  EXPECT_EQ(RequestIDs(), (std::vector<int64_t>{1, 3}));
}

// A program that stops reading while a long line is written: the write is bounded by the
// call's time-out, and the program, whose input now holds part of a line, is ended.
TEST_F(FakeCoreTest, ProgramThatDoesNotReadCostsOneTimeOut) {
  auto client = Client({"answer-then-stall"}, {.timeout_scale = 1.0 / 120});
  RPCCore core = Core(client);
  ASSERT_EQ(Patient(*client, 1.0 / 120), "fake 1");
  const auto start = std::chrono::steady_clock::now();
  Result<SafariPathResult> got =
      Await<SafariPathResult>([&](auto done) { core.SetSafariPath(std::string(1 << 20, 'a'), std::move(done)); });
  EXPECT_LT(std::chrono::steady_clock::now() - start, seconds(5));
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().Message(), RPCClient::kNoAnswer);
  ASSERT_TRUE(IdleWithin(*client, seconds(5)));
  EXPECT_EQ(client->Inspect().exits, 1u);
}

// A request that cannot be encoded fails with the encoder's error and uses up its id.
TEST_F(FakeCoreTest, EncodingFailureUsesUpTheID) {
  auto client = Client({"answer"});
  RPCCore core = Core(client);
  Result<void> bad = Await<void>([&](auto done) { core.Unlock(JSONValue::Number(std::nan("")), std::move(done)); });
  ASSERT_FALSE(bad);
  EXPECT_THAT(bad.error(), IsError(json::ErrUnsupported)) << bad.error().Message();
  EXPECT_EQ(Text(Await<std::string>([&](auto done) { core.Version(std::move(done)); })), "fake 2");
  EXPECT_EQ(RequestIDs(), (std::vector<int64_t>{2}));
}

// An exit report that arrives after a newer program was started changes nothing.
TEST_F(FakeCoreTest, LateExitReportOfAnOlderProgramChangesNothing) {
  struct Held {
    std::mutex mu;
    std::vector<std::function<void()>> reports;
  };
  auto held = std::make_shared<Held>();
  auto client = Client({"answer"}, {.exit_reports = [held](std::function<void()> deliver) {
                         std::lock_guard lock(held->mu);
                         held->reports.push_back(std::move(deliver));
                       }});
  RPCCore core = Core(client);
  EXPECT_EQ(Text(Await<std::string>([&](auto done) { core.Version(std::move(done)); })), "fake 1");
  const pid_t first = client->Inspect().pid;
  Follow follow(first);
  ASSERT_EQ(::kill(first, SIGKILL), 0);
  ASSERT_TRUE(follow.EndedWithin(seconds(5)));
  // Ended, its report on its way: the next call starts a new program.
  EXPECT_EQ(Text(Await<std::string>([&](auto done) { core.Version(std::move(done)); })), "fake 2");
  RPCClient::State st = client->Inspect();
  EXPECT_EQ(st.generation, 2);
  EXPECT_NE(st.pid, first);
  std::vector<std::function<void()>> reports;
  {
    std::lock_guard lock(held->mu);
    reports = std::move(held->reports);
  }
  ASSERT_EQ(reports.size(), 1u);
  reports[0]();
  EXPECT_EQ(Text(Await<std::string>([&](auto done) { core.Version(std::move(done)); })), "fake 3");
  RPCClient::State after = client->Inspect();
  EXPECT_EQ(after.pid, st.pid);
  EXPECT_TRUE(after.running);
  EXPECT_EQ(after.exits, 0u);
  EXPECT_EQ(after.generation, 2);
}

// Releasing a client signals nothing and waits for nothing: its program sees the end of its
// input, ends and is reaped, even with another client's program started after it. A call in
// flight keeps the client until it ends.
TEST_F(FakeCoreTest, ReleasedClientLeavesNoOrphanAndNoZombie) {
  auto first = Client({"answer"});
  auto second = RPCClient::Make({FakeCoreBinary(), {"silent"}}, {.timeout_scale = 0.5 / 120, .log = sink});
  EXPECT_EQ(Text(Await<std::string>([&](auto done) { Core(first).Version(std::move(done)); })), "fake 1");
  Future<std::string> pending;
  Core(second).Version(pending.done());
  pid_t second_pid = 0;
  while ((second_pid = second->Inspect().pid) == 0) std::this_thread::sleep_for(milliseconds(5));
  Follow a(first->Inspect().pid), b(second_pid);

  first.reset();
  EXPECT_TRUE(a.EndedWithin(seconds(5))) << "the program saw the end of its input";
  EXPECT_TRUE(a.ReapedWithin(seconds(5)));

  second.reset();  // its call still waits for the answer
  EXPECT_FALSE(b.EndedWithin(milliseconds(100)));
  Result<std::string> r = pending.get();
  EXPECT_EQ(Text(r), "error: " + std::string(RPCClient::kNoAnswer));
  EXPECT_TRUE(b.EndedWithin(seconds(5)));
  EXPECT_TRUE(b.ReapedWithin(seconds(5)));
}

}  // namespace
}  // namespace vn::app
