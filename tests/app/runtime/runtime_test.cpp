/*
 * Exercises the parts that the app's work runs on: coroutine tasks, a scheduler, observed values,
 * the log and stored settings. Tasks, timers and change batches are tied to a MainExecutor, and
 * the thread of the test plays the main thread. A typical test starts something, checks that it
 * has not run yet, and then turns the executor. RunPending does that directly, while Spin pumps Qt
 * events where a worker thread or a real timer has to deliver first. The log and settings tests
 * need no executor.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QEventLoop>
#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "base/clock.h"
#include "coreclient/executor.h"
#include "coreclient/rpc_client.h"
#include "runtime/async.h"
#include "runtime/logger.h"
#include "runtime/main_executor.h"
#include "runtime/observed.h"
#include "runtime/scheduler.h"
#include "runtime/settings.h"
#include "support/temp_dir.h"

namespace vn::app {
namespace {

using namespace std::chrono_literals;
using vn::testing::TempDir;

// Runs the event loop until `done` holds or `limit` passed; whether it holds.
template <class Pred>
bool Spin(Pred done, std::chrono::milliseconds limit = 20s) {
  // A steady clock keeps the limit right if the wall time is changed during a test.
  auto end = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    // Handles events for at most 10 ms at a time, so that done and the limit are looked at again
    // soon. With a predicate that is always false the loop serves as a fixed wait.
    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
  }
  return true;
}

// ---- tasks on the main executor ----------------------------------------------------------

struct Counters {
  // Plain integers are enough because only resumed tasks touch them. If a task did resume on the
  // worker, off_main would report it.
  int resumed = 0;
  int off_main = 0;
  int finished = 0;
};

// Waits for a completion that is called on the worker thread, then records where and how often the
// task went on. The index i doubles as the expected value, so a mixed-up or second completion
// shows in finished.
Async<void> AwaitWorker(SerialExecutor& worker, MainExecutor& main, Counters& c, int i) {
  auto wait = AwaitDone<int>(main, [&worker, i](Done<int> done) {
    worker.Post([i, done = std::move(done)]() mutable {
      // A completion that runs twice must still resume its task once.
      done(i);
      done(i + 1);
    });
  });
  Result<int> r = co_await wait;
  ++c.resumed;
  if (!main.RunsHere()) ++c.off_main;
  // The first completion must win. Had the second one been taken, the value would be i + 1 and
  // finished would never reach the number of tasks.
  if (r && *r == i) ++c.finished;
}

TEST(MainExecutorTest, WorkerCompletionsResumeOnceOnTheMainThread) {
  MainExecutor main;
  // Declared after main and so destroyed before it, since the worker's completions resume tasks
  // there.
  SerialExecutor worker("worker");
  Counters c;
  constexpr int kTasks = 1000;
  for (int i = 0; i < kTasks; ++i) Spawn(main, AwaitWorker(worker, main, c, i));
  EXPECT_EQ(c.resumed, 0) << "a spawned task's first step never runs inside the caller";
  ASSERT_TRUE(Spin([&] { return c.finished == kTasks; }));
  // Nothing resumes a second time later on.
  Spin([] { return false; }, 100ms);
  // finished alone could not show a double resumption; resumed would then be above 1000.
  EXPECT_EQ(c.resumed, kTasks);
  EXPECT_EQ(c.off_main, 0);
}

TEST(MainExecutorTest, PostsFromAnyThreadRunInOrderOnTheMainThread) {
  MainExecutor main;
  std::vector<int> seen;
  std::atomic<int> off_main{0};
  std::thread t([&] {
    for (int i = 0; i < 100; ++i)
      main.Post([&, i] {
        if (!main.RunsHere()) ++off_main;
        // The vector has no lock because the posted functions run on the main thread, one after
        // another; the posting thread never touches it.
        seen.push_back(i);
      });
  });
  // After the join the posts are made, and Spin only has to wait for them to run.
  t.join();
  ASSERT_TRUE(Spin([&] { return seen.size() == 100; }));
  for (int i = 0; i < 100; ++i) EXPECT_EQ(seen[i], i);
  EXPECT_EQ(off_main, 0);
}

Async<int> Add(int a, int b) { co_return a + b; }

// Awaits two tasks in turn: 1 + 2 gives 3, and 3 + 10 gives 13. The tasks are named locals, so
// they live in this frame while they are awaited.
Async<void> Chain(int& out) {
  auto first = Add(1, 2);
  int x = co_await first;
  auto second = Add(x, 10);
  out = co_await second;
}

TEST(AsyncTest, AwaitedTasksGiveTheirValuesAndDetachedFramesAreFreed) {
  // ASan's leak check at exit catches a frame left behind.
  MainExecutor main;
  int out = 0;
  Spawn(main, Chain(out));
  EXPECT_EQ(out, 0);
  main.RunPending();
  EXPECT_EQ(out, 13);
}

// Counts its destruction: a frame's local that shows the frame was freed.
struct Witness {
  int* destroyed;
  explicit Witness(int* d) : destroyed(d) {}
  // A copy would count one frame twice.
  Witness(const Witness&) = delete;
  ~Witness() { ++*destroyed; }
};

// The inner task of an owner that may go away while it waits for `hold`'s completion.
Async<int> OwnedStep(std::shared_ptr<bool> alive, Done<int>& hold, int& destroyed, int& after) {
  Witness w(&destroyed);
  // Hands the completion out to the test, which thereby decides when this step goes on and can
  // change alive before it does.
  auto wait = AwaitDone<int>(*MainExecutor::Shared(), [&hold](Done<int> d) { hold = std::move(d); });
  Result<int> r = co_await wait;
  // Ends the task here if the flag is false. The check takes a raw pointer; the shared_ptr
  // parameter lives in the frame and keeps the flag valid.
  co_await WhileAlive{alive.get()};
  ++after;
  co_return r.value_or(0);
}

Async<void> OwnedTask(std::shared_ptr<bool> alive, Done<int>& hold, int& destroyed, int& after) {
  Witness w(&destroyed);
  // The inner task belongs to this frame, so freeing the chain has to destroy two witnesses, this
  // one and the one in OwnedStep.
  auto step = OwnedStep(alive, hold, destroyed, after);
  co_await step;
  ++after;
}

TEST(AsyncTest, ATaskWhoseOwnerWentAwayEndsUnresumedAndItsFramesAreFreed) {
  // Spawned: every frame of the chain is destroyed at the check (ASan's leak check at exit
  // catches one left behind), and no code after it runs.
  auto alive = std::make_shared<bool>(true);
  Done<int> hold;
  int destroyed = 0, after = 0;
  Spawn(*MainExecutor::Shared(), OwnedTask(alive, hold, destroyed, after));
  MainExecutor::Shared()->RunPending();
  // The first turn ran the chain up to its wait and filled hold; calling an empty one would end
  // the test badly.
  ASSERT_TRUE(hold);
  *alive = false;
  hold(5);
  MainExecutor::Shared()->RunPending();
  // One witness per frame, and neither frame got as far as its ++after.
  EXPECT_EQ(destroyed, 2);
  EXPECT_EQ(after, 0);

  // Still alive: the check lets it through.
  *alive = true;
  destroyed = 0;
  Spawn(*MainExecutor::Shared(), OwnedTask(alive, hold, destroyed, after));
  MainExecutor::Shared()->RunPending();
  hold(5);
  MainExecutor::Shared()->RunPending();
  // With the flag true both frames run to their end and add one each.
  EXPECT_EQ(after, 2);
  EXPECT_EQ(destroyed, 2);

  // Held by an Async rather than spawned: left suspended until its holder lets it go.
  destroyed = 0;
  after = 0;
  {
    // The wrapper has no witness of its own, so the count stays at two for the chain inside it.
    auto held = [](Async<void> t) -> Async<void> { co_await t; };
    Async<void> outer = held(OwnedTask(alive, hold, destroyed, after));
    // From here on the test owns the frame: it must start it and destroy it by hand.
    auto h = outer.Release();
    h.resume();
    MainExecutor::Shared()->RunPending();
    *alive = false;
    hold(5);
    MainExecutor::Shared()->RunPending();
    // The check stopped the task but did not free it, because a holder still has the handle and
    // would otherwise destroy a dead frame.
    EXPECT_EQ(destroyed, 0);
    EXPECT_EQ(after, 0);
    // Destroying the outer frame destroys its parameter t, and the chain that t owns goes with it.
    h.destroy();
    EXPECT_EQ(destroyed, 2);
  }
}

// Parks the awaiting task in `into`.
struct Park {
  std::vector<Parked>* into;
  // Never ready, so the awaiting task always suspends and ends up in the list.
  bool await_ready() const noexcept { return false; }
  template <class P>
  void await_suspend(std::coroutine_handle<P> h) {
    // The handle keeps its promise type until Parked is built from it, which is why await_suspend
    // is a template.
    into->emplace_back(h);
  }
  void await_resume() const noexcept {}
};

// A parked task abandoned by whoever would have resumed it.
TEST(AsyncTest, AnAbandonedParkedTaskIsFreedWithTheTasksAwaitingIt) {
  std::vector<Parked> parked;
  int destroyed = 0, after = 0;
  // The pointers are parameters and not captures: parameters are copied into the coroutine's
  // frame, while captures would stay behind in the lambda object.
  auto inner = [](std::vector<Parked>* into, int* d, int* a) -> Async<void> {
    Witness w(d);
    co_await Park{into};
    ++*a;
  };
  auto outer = [](Async<void> t, int* d, int* a) -> Async<void> {
    Witness w(d);
    co_await t;
    ++*a;
  };
  Spawn(*MainExecutor::Shared(), outer(inner(&parked, &destroyed, &after), &destroyed, &after));
  MainExecutor::Shared()->RunPending();
  ASSERT_EQ(parked.size(), 1u);
  // Frees the parked frame and the one awaiting it within the call; the executor is not turned
  // again before the count is checked.
  parked.front().Abandon();
  EXPECT_EQ(destroyed, 2);
  EXPECT_EQ(after, 0);
}

// The function given to Run executes on the queue's thread, and its return value comes back
// through the await. The test reads ran_on only after got is set, which happens once that function
// has finished.
Async<void> RunOnWorker(WorkQueue& q, MainExecutor& main, bool& main_after, std::thread::id& ran_on, int& got) {
  auto step = q.Run([&ran_on] {
    ran_on = std::this_thread::get_id();
    return 7;
  });
  got = co_await step;
  // Follows got without another suspension, so by the time Spin sees 7 this has been written as
  // well.
  main_after = main.RunsHere();
}

TEST(AsyncTest, WorkQueueRunsOffTheMainThreadAndResumesOnIt) {
  auto main = std::make_shared<MainExecutor>();
  WorkQueue q("files", main);
  bool main_after = false;
  std::thread::id ran_on;
  int got = 0;
  Spawn(*main, RunOnWorker(q, *main, main_after, ran_on, got));
  ASSERT_TRUE(Spin([&] { return got == 7; }));
  EXPECT_NE(ran_on, std::this_thread::get_id());
  EXPECT_TRUE(main_after);
}

// ---- the scheduler -------------------------------------------------------------------------

Async<void> SleepFor(Scheduler& s, Duration d, int& state) {
  auto nap = s.Sleep(d);
  bool slept = co_await nap;
  // 1 means the full time was slept and 2 that the sleep was cancelled; 0 remains while the task
  // is still waiting.
  state = slept ? 1 : 2;
}

TEST(SchedulerTest, RealSleepRunsOnTheContinuousClock) {
  MainExecutor main;
  BootScheduler s(main);
  int state = 0;
  // Taken before the task is spawned, so the measured span cannot come out shorter than the sleep
  // itself.
  const MonoTime start = BootClock().Now();
  Spawn(main, SleepFor(s, 200ms, state));
  ASSERT_TRUE(Spin([&] { return state != 0; }));
  EXPECT_EQ(state, 1);
  EXPECT_GE(BootClock().Now() - start, 200ms);
}

TEST(SchedulerTest, CancelledSleepEndsEarly) {
  MainExecutor main;
  BootScheduler s(main);
  int state = 0;
  TaskHandle h = Spawn(main, SleepFor(s, 1h, state));
  // Gives the task time to take its first step and begin the sleep, so that Cancel meets a
  // sleeping task and not one that has yet to start.
  Spin([] { return false; }, 30ms);
  EXPECT_EQ(state, 0);
  h.Cancel();
  ASSERT_TRUE(Spin([&] { return state != 0; }));
  EXPECT_EQ(state, 2);
  EXPECT_EQ(s.pending(), 0u) << "the sleep's timer goes with it";
}

TEST(SchedulerTest, CancelledBeforeItsFirstStepDoesNotSleep) {
  MainExecutor main;
  FakeScheduler s(main);
  int state = 0;
  TaskHandle h = Spawn(main, SleepFor(s, 1h, state));
  h.Cancel();
  // The first step still runs after the cancel, and the sleep returns false at once: the fake
  // clock is never advanced here.
  main.RunPending();
  EXPECT_EQ(state, 2);
}

TEST(SchedulerTest, FakeFiresInDeadlineOrderEachAtItsMoment) {
  MainExecutor main;
  FakeScheduler s(main);
  const MonoTime t0 = s.Now();
  std::vector<std::pair<std::string, Duration>> fired;
  // Records the time as the callback sees it. A long Advance must show each timer its own deadline
  // and not the end of the jump.
  auto note = [&](std::string what) { fired.emplace_back(std::move(what), s.Now() - t0); };
  s.After(30s, [&] { note("c"); });
  s.After(10s, [&] { note("a"); });
  s.After(20s, [&] { note("b1"); });
  s.After(20s, [&] { note("b2"); });  // same deadline: in the order made
  Scheduler::TimerId dropped = s.After(15s, [&] { note("dropped"); });
  s.Cancel(dropped);
  Scheduler::TimerId every = s.Every(25s, 5s, [&] { note("every"); });
  // A sleeping task woken by a timer runs before the next timer fires.
  int state = 0;
  Spawn(main, SleepFor(s, 12s, state));
  // Reaches 11 s: "a" has fired at 10 s, and the sleeper has one second to go.
  s.Advance(11s);
  EXPECT_EQ(state, 0);
  s.Advance(1s);
  EXPECT_EQ(state, 1);
  // Goes from 12 s to 62 s in one call, which covers 20, 25, 30 and 50 s. The repeating timer
  // would be due next at 75 s, so it is cancelled in time.
  s.Advance(50s);
  s.Cancel(every);
  s.Advance(100s);
  std::vector<std::pair<std::string, Duration>> want = {{"a", 10s},     {"b1", 20s}, {"b2", 20s},
                                                        {"every", 25s}, {"c", 30s},  {"every", 50s}};
  EXPECT_EQ(fired, want);
  // Neither cancelled timers nor the finished sleep may leave an entry behind.
  EXPECT_EQ(s.pending(), 0u);
}

// ---- observed state ------------------------------------------------------------------------

TEST(ObservedTest, SignalsOnlyOnChangeAndViewsHearOncePerTurn) {
  MainExecutor main;
  ChangeBatch batch(main);
  Observed<std::string> line("", &batch);
  Observed<int> count(0, &batch);
  std::vector<std::string> heard;
  int batches = 0;
  // A listener on the value itself is called during the assignment, while the batch's listeners
  // wait for a turn of the executor.
  line.OnChange([&](const std::string& v) { heard.push_back(v); });
  batch.OnChanged([&] { ++batches; });

  line = "Synced";
  line = "Synced";  // assigned again: no signal
  count = 3;
  line = "Syncing";
  EXPECT_EQ(heard, (std::vector<std::string>{"Synced", "Syncing"}));
  EXPECT_EQ(batches, 0) << "views hear on a later turn";
  main.RunPending();
  // Three real changes across two values make one call.
  EXPECT_EQ(batches, 1);
  // The value is already 3, so this must not start a batch.
  count = 3;
  main.RunPending();
  EXPECT_EQ(batches, 1);
  EXPECT_EQ(line.get(), "Syncing");
}

// A view that goes away removes its listener; one removed or added while the batch runs is
// heard from only while it is registered.
TEST(ObservedTest, ListenersComeAndGoWhileTheBatchRuns) {
  MainExecutor main;
  ChangeBatch batch(main);
  Observed<int> count(0, &batch);
  std::vector<std::string> heard;
  // Captured by reference, because the first listener needs the id of one that is registered only
  // after it. Zero stands for none yet.
  uint64_t second = 0;
  uint64_t added = 0;
  const uint64_t first = batch.OnChanged([&] {
    heard.push_back("first");
    batch.RemoveListener(second);  // a view closed by another view's redraw
    // Adds the listener on the first run only; without the test each turn would register one more.
    if (added == 0) added = batch.OnChanged([&] { heard.push_back("added"); });
  });
  second = batch.OnChanged([&] { heard.push_back("second"); });
  EXPECT_EQ(batch.listener_count(), 2u);
  count = 1;
  main.RunPending();
  EXPECT_EQ(heard, (std::vector<std::string>{"first"})) << "removed before its turn; added after the batch began";
  heard.clear();
  count = 2;
  main.RunPending();
  // The listener added during the last turn takes part from this one on.
  EXPECT_EQ(heard, (std::vector<std::string>{"first", "added"}));
  batch.RemoveListener(first);
  batch.RemoveListener(first);  // twice: nothing more
  batch.RemoveListener(added);
  EXPECT_EQ(batch.listener_count(), 0u);
  heard.clear();
  count = 3;
  main.RunPending();
  EXPECT_TRUE(heard.empty());
}

// Derived state written before the listeners is theirs in the same turn, with no second turn.
TEST(ObservedTest, DerivedStateIsPartOfTheSameTurn) {
  MainExecutor main;
  ChangeBatch batch(main);
  Observed<int> count(0, &batch);
  Observed<std::string> line("", &batch);
  // Runs once per turn ahead of the listeners. It writes to a value of the same batch, and that
  // write must not schedule another turn.
  batch.BeforeChanged([&] { line = std::to_string(count.get()) + " items"; });
  std::vector<std::string> heard;
  batch.OnChanged([&] { heard.push_back(line.get()); });
  count = 1;
  count = 2;
  main.RunPending();
  // Two changes of count share one turn, so the derived text is built once from the last value.
  EXPECT_EQ(heard, (std::vector<std::string>{"2 items"}));
  line = "edited";  // a change of its own: one turn, and the derived line again
  main.RunPending();
  // The derived text replaces "edited" before the listeners run, so they hear "2 items" again.
  EXPECT_EQ(heard, (std::vector<std::string>{"2 items", "2 items"}));
}

TEST(ObservedTest, AValueWithoutEqualityCountsAsChangedEveryTime) {
  // Has no operator==, so an optional of it cannot be compared either, and Observed has to do
  // without the comparison.
  struct Opaque {
    int n = 0;
  };
  MainExecutor main;
  ChangeBatch batch(main);
  Observed<std::optional<Opaque>> value(std::nullopt, &batch);
  int heard = 0;
  value.OnChange([&](const std::optional<Opaque>&) { ++heard; });
  value = Opaque{1};
  value = Opaque{1};
  value = std::nullopt;
  // The second assignment holds the same number as the first and still signals.
  EXPECT_EQ(heard, 3);
}

// ---- the log -------------------------------------------------------------------------------

TEST(LoggerTest, PrivateArgumentsMakeAPrivateEntry) {
  auto mem = std::make_shared<MemoryLogSink>();
  Logger log(mem);
  log.Info(LogCategory::kApp, "sync finished after {} s", 3);
  log.Info(LogCategory::kNotifications, "showing {} for {}", "approve-1", Private(std::string("Anna's laptop")));
  auto e = mem->Entries();
  ASSERT_EQ(e.size(), 2u);
  EXPECT_EQ(e[0].text, "sync finished after 3 s");
  // An entry is public only if none of its arguments is marked Private.
  EXPECT_TRUE(e[0].is_public);
  EXPECT_EQ(e[0].category, "app");
  // The memory sink keeps the full text along with the flag, so hiding the private part is left to
  // the sink that writes it out.
  EXPECT_EQ(e[1].text, "showing approve-1 for Anna's laptop");
  EXPECT_FALSE(e[1].is_public);
  EXPECT_EQ(e[1].category, "notifications");

  // Standard error never shows the private text.
  int fds[2];
  // A pipe takes the place of standard error. The few bytes written fit into its buffer, so the
  // writes do not wait for a reader.
  ASSERT_EQ(::pipe(fds), 0);
  Logger err(std::make_shared<StderrLogSink>(StderrLogSink::Options{.fd = fds[1]}));
  err.Notice(LogCategory::kApp, "joined with {}", Private(std::string("abandon ability")));
  err.Notice(LogCategory::kApp, "started");
  err.Info(LogCategory::kApp, "below the sink's level");
  ::close(fds[1]);
  std::string out(4096, '\0');
  // A failed read returns -1, which becomes an empty string and not a huge size. One read is
  // enough because the output was written before.
  out.resize(static_cast<size_t>(std::max<ssize_t>(0, ::read(fds[0], out.data(), out.size()))));
  ::close(fds[0]);
  // The whole message is replaced and not just the argument: "joined with" is gone too. The Info
  // entry is missing because it lies below the sink's default level.
  EXPECT_EQ(out, "com.vantrel.mac[app] <private>\ncom.vantrel.mac[app] started\n");
}

// ---- settings ------------------------------------------------------------------------------

TEST(SettingsTest, ValuesSurviveAReopenAndStrangeValuesReadAsTheFallback) {
  TempDir dir;
  {
    // The scope ends the first object before the directory is opened again, so the values below
    // come from storage and not from memory.
    AppSettings s(dir.path());
    EXPECT_FALSE(s.Bool(AppSettings::kPaused));
    EXPECT_TRUE(s.Bool(AppSettings::kPaused, true));
    s.SetBool(AppSettings::kPaused, true);
    // The colon, equals sign and semicolon could be taken for separators in a settings file, so
    // they have to come back unchanged.
    s.SetText(AppSettings::kRelaunchWindow, "settings:rule:a=b;c");
    // The length is passed because the bytes include a zero, at which a plain C string would stop.
    s.SetGeometry("settings", QByteArray("\x01\x02\x00\xff", 4));
    EXPECT_TRUE(s.Flush());
  }
  AppSettings s(dir.path());
  EXPECT_TRUE(s.Bool(AppSettings::kPaused));
  EXPECT_EQ(s.Text(AppSettings::kRelaunchWindow), "settings:rule:a=b;c");
  EXPECT_EQ(s.Geometry("settings"), QByteArray("\x01\x02\x00\xff", 4));
  // A key that was never set gives no value, which is different from an empty text.
  EXPECT_EQ(s.Text(AppSettings::kBetaUpdates), std::nullopt);
  s.SetText(AppSettings::kBetaUpdates, "yes please");
  // The stored text is neither true nor false, so each call gets its own fallback back.
  EXPECT_FALSE(s.Bool(AppSettings::kBetaUpdates));
  EXPECT_TRUE(s.Bool(AppSettings::kBetaUpdates, true));
}

}  // namespace
}  // namespace vn::app
