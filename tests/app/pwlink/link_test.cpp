// The passwords link against the fake line peer (testing/fakecore in its --cache mode, which
// answers `status` and `ping` at once from its last answers while it holds another request, as
// vantrel-passwords does): the queue and its priorities, requests written past a busy link, the
// activity, time-outs, exits and the restart budget on an injected clock, standard error, what
// stays in memory of the secrets, and a child that stops reading.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app/pwlink/helpers.h"
#include "base/bytes.h"
#include "base/clock.h"
#include "base/random.h"
#include "pwlink/passwords_rpc.h"
#include "support/error_matchers.h"
#include "support/temp_dir.h"

namespace vn::app {
namespace {

using app::testing::Future;
using vn::testing::IsError;
using Priority = PasswordsRPC::Priority;
using Activity = PasswordsRPC::Activity;
using std::chrono::milliseconds;
using std::chrono::seconds;

// The activities an observer was handed, in order. The observer shares the record, so a link
// that outlives the test never calls into a gone one.
class Activities {
 public:
  PasswordsRPC::Observer Observer() {
    return [s = state_](const Activity& a) {
      std::lock_guard lock(s->mu);
      s->seen.push_back(a);
      s->cv.notify_all();
    };
  }
  // Waits until an activity satisfies `pred`; false after a minute.
  template <class P>
  bool WaitFor(P pred) {
    std::unique_lock lock(state_->mu);
    return state_->cv.wait_for(lock, seconds(60),
                               [&] { return std::any_of(state_->seen.begin(), state_->seen.end(), pred); });
  }
  std::vector<Activity> Seen() const {
    std::lock_guard lock(state_->mu);
    return state_->seen;
  }
  size_t Count() const { return Seen().size(); }

 private:
  struct State {
    std::mutex mu;
    std::condition_variable cv;
    std::vector<Activity> seen;
  };
  std::shared_ptr<State> state_ = std::make_shared<State>();
};

// The monotonic clock in milliseconds, as the fake peer stamps its log.
double NowMs() {
  timespec ts{};
  ::clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<double>(ts.tv_sec) * 1e3 + static_cast<double>(ts.tv_nsec) / 1e6;
}

// The reply as JSON, or the error's text.
std::string Text(const Result<JSONValue>& r) {
  if (!r) return "error: " + r.error().Message();
  return r->Encode().value_or("?");
}

int64_t Code(const Result<JSONValue>& r) {
  if (r) return 0;
  const PasswordsError* e = As<PasswordsError>(r.error());
  return e != nullptr ? e->code : 1;
}

class FakePeerTest : public ::testing::Test {
 protected:
  // A link to the fake peer in its cache mode, logging with time stamps to wire.log; `args` are
  // its further switches and actions.
  std::shared_ptr<PasswordsRPC> Link(std::vector<std::string> args, PasswordsRPC::Options o = {}) {
    PasswordsRPC::Launch launch{app::testing::FakePeerBinary(),
                                {"--cache", "--log", wire, "--stamp", "--count", count, "--release", release}};
    launch.arguments.insert(launch.arguments.end(), args.begin(), args.end());
    if (!o.log) o.log = sink;
    return PasswordsRPC::Make(std::move(launch), std::move(o));
  }

  Future<JSONValue> Call(PasswordsRPC& link, const std::string& method, double timeout = 60,
                         std::optional<std::string> label = std::nullopt, Priority p = Priority::kUser) {
    Future<JSONValue> f;
    link.Call<JSONValue>(method, timeout, std::move(label), p, on, f.done());
    return f;
  }

  void Release() { std::ofstream(release.c_str()) << "go"; }
  // Whatever a test left held ends.
  void TearDown() override { Release(); }

  // What the peer read and wrote, without the time stamps ("> " requests, "< " answers).
  std::vector<std::string> Wire() const {
    std::vector<std::string> out;
    for (const std::string& l : app::testing::Lines(wire)) out.push_back(l.substr(l.find(' ') + 1));
    return out;
  }
  // The methods of the requests the peer read, in order.
  std::vector<std::string> Methods() const {
    std::vector<std::string> out;
    for (const std::string& l : Wire()) {
      if (!l.starts_with("> ")) continue;
      auto v = JSONValue::Parse(l.substr(2));
      out.push_back(v ? std::string(v->Member("method").value_or(JSONValue()).AsString()) : "?");
    }
    return out;
  }
  // Waits (up to a minute) until the peer's log holds `line`, time stamp aside.
  bool WaitForWire(const std::string& line) const {
    const auto deadline = std::chrono::steady_clock::now() + seconds(60);
    while (std::chrono::steady_clock::now() < deadline) {
      const std::vector<std::string> w = Wire();
      if (std::find(w.begin(), w.end(), line) != w.end()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
  }
  // When the peer read the request of `method` (ms of the monotonic clock).
  double ReadAt(const std::string& method) const {
    for (const std::string& l : app::testing::Lines(wire)) {
      if (l.find(" > ") != std::string::npos && l.find("\"method\":\"" + method + "\"") != std::string::npos)
        return std::strtod(l.c_str(), nullptr);
    }
    return -1;
  }

  vn::testing::TempDir tmp{"pwlink"};
  const std::string wire = tmp / "wire.log";
  const std::string count = tmp / "count";
  const std::string release = tmp / "release";
  std::shared_ptr<MemoryLogSink> sink = std::make_shared<MemoryLogSink>();
  std::shared_ptr<Executor> on = std::make_shared<InlineExecutor>();
};

// ---- locate ---------------------------------------------------------------------------

TEST(Locate, Table) {
  vn::testing::TempDir t("pwlocate");
  const std::string app_dir = t / "app", other = t / "other";
  std::filesystem::create_directories(app_dir);
  std::filesystem::create_directories(other + "/folder");
  auto make = [](const std::string& path, bool exec) {
    std::ofstream(path) << "#!/bin/sh\n";
    ::chmod(path.c_str(), exec ? 0755 : 0644);
  };
  make(app_dir + "/vantrel-passwords", true);
  make(other + "/custom", true);
  make(other + "/plain", false);

  enum class Bin { kUnset, kExecutable, kNotExecutable, kFolder };
  enum class Dir { kUnset, kEmpty, kSet };
  for (bool distributed : {false, true}) {
    for (Bin bin : {Bin::kUnset, Bin::kExecutable, Bin::kNotExecutable, Bin::kFolder}) {
      for (Dir dir : {Dir::kUnset, Dir::kEmpty, Dir::kSet}) {
        for (bool demo : {false, true}) {
          Environment env{{"VANTREL_API", ""}};
          if (bin == Bin::kExecutable) env["VANTREL_PASSWORDS_BIN"] = other + "/custom";
          if (bin == Bin::kNotExecutable) env["VANTREL_PASSWORDS_BIN"] = other + "/plain";
          if (bin == Bin::kFolder) env["VANTREL_PASSWORDS_BIN"] = other + "/folder";
          if (dir == Dir::kEmpty) env["VANTREL_DIR"] = "";
          if (dir == Dir::kSet) env["VANTREL_DIR"] = "/tmp/vn";
          SCOPED_TRACE(::testing::Message() << "distributed " << distributed << " bin " << static_cast<int>(bin)
                                            << " dir " << static_cast<int>(dir) << " demo " << demo);
          auto l = PasswordsRPC::Locate(env, distributed, app_dir, demo);
          ASSERT_TRUE(l.has_value()) << l.error().Message();
          const bool custom = !distributed && bin == Bin::kExecutable;
          EXPECT_EQ(l->executable, custom ? other + "/custom" : app_dir + "/vantrel-passwords");
          std::vector<std::string> args;
          if (!distributed && dir == Dir::kSet) args = {"--dir", "/tmp/vn/passwords"};
          if (demo) args.push_back("--demo");
          args.push_back("rpc");
          EXPECT_EQ(l->arguments, args);
        }
      }
    }
  }
  // VANTREL_API in a development build only.
  Environment api{{"VANTREL_API", "https://api.example"}, {"VANTREL_DIR", "/d"}};
  EXPECT_EQ(PasswordsRPC::Locate(api, false, app_dir, false)->arguments,
            (std::vector<std::string>{"--dir", "/d/passwords", "--api", "https://api.example", "rpc"}));
  EXPECT_EQ(PasswordsRPC::Locate(api, true, app_dir, true)->arguments, (std::vector<std::string>{"--demo", "rpc"}));

  // No candidate: the missing part.
  for (const std::string& exe_dir : {std::string(), other, t / "nowhere"}) {
    auto none = PasswordsRPC::Locate({{"VANTREL_PASSWORDS_BIN", other + "/plain"}}, false, exe_dir, true);
    ASSERT_FALSE(none.has_value());
    const PasswordsError* e = As<PasswordsError>(none.error());
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->code, -1);
    EXPECT_EQ(e->message, "Vantrel is missing a part (vantrel-passwords). Reinstall Vantrel.");
    EXPECT_FALSE(e->plan.has_value());
    EXPECT_FALSE(e->declined);
  }
}

// ---- the queue ------------------------------------------------------------------------

TEST_F(FakePeerTest, UserRequestsGoAheadOfQueuedBackgroundOnes) {
  auto link = Link({"--method", "apply=hold"});
  Activities seen;
  link->Observe(seen.Observer());
  auto apply = Call(*link, "apply", 60, "Syncing family", Priority::kBackground);
  ASSERT_TRUE(seen.WaitFor([](const Activity& a) { return a.serial == 1; }));
  auto u1 = Call(*link, "u1", 60, "U1", Priority::kUser);
  auto b1 = Call(*link, "b1", 60, "B1", Priority::kBackground);
  auto b2 = Call(*link, "b2", 60, std::nullopt, Priority::kBackground);
  auto u2 = Call(*link, "u2", 60, "U2", Priority::kUser);
  ASSERT_TRUE(seen.WaitFor([](const Activity& a) { return a.queued == 4; }));
  Release();
  for (auto* f : {&apply, &u1, &b1, &b2, &u2}) EXPECT_EQ(Code(f->get()), 0) << Text(f->get());
  ASSERT_TRUE(seen.WaitFor([](const Activity& a) { return a.serial == 5 && !a.label; }));

  EXPECT_EQ(Methods(), (std::vector<std::string>{"apply", "u1", "u2", "b1", "b2"}));
  const std::vector<Activity> want = {
      {std::nullopt, false, 0, 0},      // at Observe
      {"Syncing family", false, 1, 0},  // apply written
      {"Syncing family", false, 1, 1},  // U1 queued
      {"Syncing family", false, 1, 2},  // B1
      {"Syncing family", false, 1, 3},  // B2
      {"Syncing family", false, 1, 4},  // U2, ahead of B1 and B2
      {"U1", true, 2, 3},
      {"U2", true, 3, 2},
      {"B1", false, 4, 1},
      {"b2", false, 5, 0},  // no label: the method
      {std::nullopt, false, 5, 0},
  };
  EXPECT_EQ(seen.Seen(), want);
}

TEST_F(FakePeerTest, StatusAndPingGoPastABusyLink) {
  auto link = Link({"--method", "apply=hold"});
  Activities seen;
  link->Observe(seen.Observer());
  // Nothing in flight: status takes the slot and shows its label.
  auto first = Call(*link, "status", 60, "Checking accounts");
  EXPECT_EQ(Code(first.get()), 0) << Text(first.get());
  auto ping0 = Call(*link, "ping", 60, "Checking progress", Priority::kBackground);
  EXPECT_EQ(Code(ping0.get()), 0) << Text(ping0.get());
  ASSERT_TRUE(seen.WaitFor([](const Activity& a) { return a.label == "Checking accounts" && a.serial == 1; }));

  auto apply = Call(*link, "apply", 60, "Syncing family", Priority::kBackground);
  ASSERT_TRUE(seen.WaitFor([](const Activity& a) { return a.serial == 3; }));
  // A user request waits behind the apply; the status and ping asked after it pass both.
  auto u1 = Call(*link, "u1", 60, "U1");
  ASSERT_TRUE(seen.WaitFor([](const Activity& a) { return a.queued == 1; }));
  const size_t published = seen.Count();
  auto status = Call(*link, "status", 60, "Checking accounts");
  auto ping = Call(*link, "ping", 60, "Checking progress", Priority::kBackground);
  ASSERT_EQ(Code(status.get()), 0) << Text(status.get());
  ASSERT_EQ(Code(ping.get()), 0) << Text(ping.get());
  EXPECT_EQ(status.get()->Member("cached"), JSONValue::Bool(true));
  EXPECT_EQ(ping.get()->Member("busy"), JSONValue::Object({{"method", JSONValue::String("apply")}}));
  EXPECT_EQ(seen.Count(), published);  // nothing published for them
  const PasswordsRPC::State state = link->Inspect();
  EXPECT_EQ(state.running_id, 3);
  EXPECT_EQ(state.queued, 1u);
  Release();
  EXPECT_EQ(Code(apply.get()), 0) << Text(apply.get());
  EXPECT_EQ(Code(u1.get()), 0) << Text(u1.get());
  EXPECT_EQ(Methods(), (std::vector<std::string>{"status", "ping", "apply", "status", "ping", "u1"}));
  ASSERT_TRUE(seen.WaitFor([](const Activity& a) { return a.serial == 4 && !a.label; }));
  // The status and ping past the queue took no serial.
  EXPECT_EQ(seen.Seen().back(), (Activity{std::nullopt, false, 4, 0}));
}

// A request that times out fails with -2 and frees the slot at once; its late answer is dropped.
TEST_F(FakePeerTest, TimeOutFreesTheSlot) {
  auto link = Link({"--method", "x=answer:500"});
  auto warm = Call(*link, "warm");  // the peer is up and reading: the times below are the link's
  ASSERT_EQ(Code(warm.get()), 0);
  const double called = NowMs();
  auto x = Call(*link, "x", 0.2);
  auto y = Call(*link, "y", 60);
  const Result<JSONValue>& rx = x.get();
  ASSERT_EQ(Code(rx), -2) << Text(rx);
  EXPECT_EQ(rx.error().Message(), "x timed out.");
  EXPECT_THAT(rx, IsError(ErrPasswords));
  EXPECT_EQ(Code(y.get()), 0) << Text(y.get());
  // The peer read y no sooner than 0.2 s after x was asked for (x's time-out runs from when its
  // line was handed over, a little after that), while it still held x: before x's answer. (The
  // peer's stamps and NowMs() are of the same monotonic clock.)
  const double gap = ReadAt("y") - called;
  EXPECT_GE(gap, 200) << gap;
  std::vector<std::string> w = Wire();
  const auto y_read = std::find_if(w.begin(), w.end(),
                                   [](const std::string& l) { return l.find(R"("method":"y")") != std::string::npos; });
  const auto x_answered = std::find_if(
      w.begin(), w.end(), [](const std::string& l) { return l.starts_with(R"(< {"jsonrpc":"2.0","id":2,)"); });
  EXPECT_LT(y_read, x_answered) << "gap " << gap << " ms";
  // The late answer to x was dropped; the link goes on.
  auto z = Call(*link, "z");
  EXPECT_EQ(Code(z.get()), 0) << Text(z.get());
}

// Lines that answer nothing free nothing; answers that come two in one write, or one in two
// writes, are delivered.
TEST_F(FakePeerTest, LinesAreMatchedByID) {
  auto link = Link({"--method", "x=noise:100", "--method", "a=defer", "--method", "c=split"});
  auto x = Call(*link, "x");
  auto y = Call(*link, "y");
  EXPECT_EQ(Text(x.get()), R"({"ok":true})");
  EXPECT_EQ(Code(y.get()), 0) << Text(y.get());
  // y was written only once x's own answer had come, after the four lines that answer nothing.
  std::vector<std::string> w = Wire();
  auto at = [&](const std::string& prefix) {
    for (size_t i = 0; i < w.size(); i++)
      if (w[i].starts_with(prefix)) return static_cast<int>(i);
    return -1;
  };
  EXPECT_LT(at("< this is not json"), at(R"(< {"jsonrpc":"2.0","id":1,"result")"));
  EXPECT_LT(at(R"(< {"jsonrpc":"2.0","id":1,"result")"), at(R"(> {"jsonrpc":"2.0","id":2,)"));

  // a is answered together with the status written past it, in one write.
  auto a = Call(*link, "a");
  ASSERT_TRUE(link->Inspect().running_id.has_value());
  auto status = Call(*link, "status");
  EXPECT_EQ(Code(a.get()), 0) << Text(a.get());
  EXPECT_EQ(Code(status.get()), 0) << Text(status.get());
  auto c = Call(*link, "c");
  EXPECT_EQ(Code(c.get()), 0) << Text(c.get());
}

struct PathParams {
  std::string path;
  static constexpr auto kJsonFields = std::make_tuple(json::Field("path", &PathParams::path));
};

TEST_F(FakePeerTest, ATextThatIsNotUTF8IsNeverSent) {
  auto link = Link({});
  auto first = Call(*link, "first");
  ASSERT_EQ(Code(first.get()), 0);
  Future<JSONValue> bad;
  link->Call<JSONValue>("importFile", PathParams{"/tmp/\xff.csv"}, 60, std::nullopt, Priority::kUser, on, bad.done());
  EXPECT_THAT(bad.get(), IsError(json::ErrUnsupported));
  auto next = Call(*link, "next");
  ASSERT_EQ(Code(next.get()), 0);
  EXPECT_EQ(Methods(), (std::vector<std::string>{"first", "next"}));
  EXPECT_EQ(AnswerID(Wire().back().substr(2)), 3);  // id 2 went to the request never sent
}

// ---- exits and the restart budget ---------------------------------------------------------

TEST_F(FakePeerTest, AnExitFailsEveryWaitingRequest) {
  auto link = Link({"--method", "x=hold-exit=3"});
  Activities seen;
  link->Observe(seen.Observer());
  auto x = Call(*link, "x", 60, "X");
  auto q1 = Call(*link, "q1");
  auto q2 = Call(*link, "q2", 60, std::nullopt, Priority::kBackground);
  ASSERT_TRUE(seen.WaitFor([](const Activity& a) { return a.queued == 2; }));
  Release();
  for (auto* f : {&x, &q1, &q2}) {
    const Result<JSONValue>& r = f->get();
    ASSERT_EQ(Code(r), -1) << Text(r);
    EXPECT_EQ(r.error().Message(), "Vantrel's passwords helper stopped (status 3).");
    const PasswordsError* e = As<PasswordsError>(r.error());
    EXPECT_FALSE(e->plan.has_value());
    EXPECT_FALSE(e->declined);
  }
  ASSERT_TRUE(seen.WaitFor([](const Activity& a) { return a.serial == 1 && !a.label && a.queued == 0; }));
  EXPECT_EQ(seen.Seen().back(), (Activity{std::nullopt, false, 1, 0}));
  EXPECT_EQ(Methods(), std::vector<std::string>{"x"});
  EXPECT_EQ(link->Inspect().exits, 1u);
}

TEST_F(FakePeerTest, RestartBudget) {
  FakeMonotonicClock clock;
  // Five exits, then answers (the actions count across the programs).
  auto link = Link({"exit=1", "exit=1", "exit=1", "exit=1", "exit=1", "answer"}, {.clock = &clock});
  for (int i = 0; i < 5; i++) {
    auto f = Call(*link, "m");
    EXPECT_EQ(f.get().error().Message(), "Vantrel's passwords helper stopped (status 1).");
    clock.Advance(seconds(1));
  }
  const int64_t generation = link->Inspect().generation;
  EXPECT_EQ(generation, 5);
  auto refused = Call(*link, "m");
  ASSERT_EQ(Code(refused.get()), -1);
  EXPECT_EQ(refused.get().error().Message(),
            "Vantrel's passwords helper keeps stopping. Quit Vantrel and open it again.");
  EXPECT_EQ(link->Inspect().generation, generation);  // no launch
  clock.Advance(seconds(55));                         // the first exit is now 60 s old
  auto again = Call(*link, "m");
  EXPECT_EQ(Code(again.get()), 0) << Text(again.get());
  EXPECT_EQ(link->Inspect().generation, generation + 1);
}

TEST_F(FakePeerTest, ExitsThatCountNothing) {
  FakeMonotonicClock clock;
  // The exit after stop: it fails the waiting request and is not counted.
  {
    auto link = Link({"--method", "x=hold"}, {.clock = &clock});
    auto x = Call(*link, "x");
    while (!link->Inspect().running_id) std::this_thread::yield();
    link->Stop();
    EXPECT_EQ(x.get().error().Message(), "Vantrel's passwords helper stopped (status 15).");
    EXPECT_EQ(link->Inspect().exits, 0u);
    auto next = Call(*link, "m");  // starts it again
    EXPECT_EQ(Code(next.get()), 0) << Text(next.get());
  }
  // A failed launch: the launch error, nothing counted, and the next call tries again.
  {
    auto link = PasswordsRPC::Make({tmp / "no-such-program", {}}, {.clock = &clock, .log = sink});
    for (int i = 1; i <= 6; i++) {
      auto f = Call(*link, "m");
      ASSERT_FALSE(f.get().has_value());
      EXPECT_NE(As<OSError>(f.get().error()), nullptr) << Text(f.get());
      EXPECT_EQ(As<PasswordsError>(f.get().error()), nullptr);
      EXPECT_EQ(link->Inspect().generation, i);
    }
    EXPECT_EQ(link->Inspect().exits, 0u);
  }
  // The late report of an older program: it fails nothing and counts nothing.
  {
    struct Held {
      std::mutex mu;
      std::vector<std::function<void()>> reports;
    };
    auto held = std::make_shared<Held>();  // shared: the link may outlive this block
    PasswordsRPC::Options o{.clock = &clock};
    o.exit_reports = [held](std::function<void()> deliver) {
      std::lock_guard lock(held->mu);
      held->reports.push_back(std::move(deliver));
    };
    auto link = Link({"--method", "x=exit=4", "--method", "y=answer", "--method", "z=hold"}, o);
    auto x = Call(*link, "x", 0.5);  // its program ends without an answer; the report is held
    EXPECT_EQ(Code(x.get()), -2) << Text(x.get());
    // On a slow machine the time-out can come before the program has read x: y must go to a new
    // program, so the old one has to be gone first.
    auto ended = [&held] {
      std::lock_guard lock(held->mu);
      return !held->reports.empty();
    };
    while (!ended()) std::this_thread::yield();
    auto y = Call(*link, "y");  // a new program
    EXPECT_EQ(Code(y.get()), 0) << Text(y.get());
    auto z = Call(*link, "z");  // held by the new program
    while (link->Inspect().running_id != 3) std::this_thread::yield();
    {
      std::lock_guard lock(held->mu);
      ASSERT_EQ(held->reports.size(), 1u);
      held->reports[0]();
    }
    auto state = link->Inspect();  // after the report's task
    EXPECT_EQ(state.exits, 0u);
    EXPECT_EQ(state.pending, 1u);
    EXPECT_EQ(state.generation, 2);
    Release();
    EXPECT_EQ(Code(z.get()), 0) << Text(z.get());
  }
}

// A stopped program that ends by itself once its input closes is left to finish its clean-up:
// the demo service removes its temporary folder then, and a signal at once would leave it behind.
TEST_F(FakePeerTest, AStoppedChildFinishesItsCleanUpUnsignalled) {
  auto link = Link({"--linger", "300"});
  auto m = Call(*link, "m");
  ASSERT_EQ(Code(m.get()), 0) << Text(m.get());
  const pid_t pid = link->Inspect().pid;
  const int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
  ASSERT_GE(pidfd, 0) << std::strerror(errno);
  link->Stop();
  pollfd ended{pidfd, POLLIN, 0};
  ASSERT_EQ(::poll(&ended, 1, 60 * 1000), 1);  // its exit
  ::close(pidfd);
  const std::vector<std::string> w = Wire();
  EXPECT_NE(std::find(w.begin(), w.end(), "- input ended"), w.end()) << "signalled before its clean-up ended";
}

// A program that closes its input but lives on: a line that cannot be written fails with the
// not-running message (once the moment the link gives an exit to come has passed).
TEST_F(FakePeerTest, AWriteToAClosedInputFails) {
  // One thread reads and answers here, so nothing reads once it has closed its input.
  auto link = PasswordsRPC::Make(
      {app::testing::FakePeerBinary(), {"--log", wire, "--stamp", "--method", "x=close-input"}}, {.log = sink});
  auto x = Call(*link, "x", 0.3);
  EXPECT_EQ(x.get().error().Message(), "x timed out.");
  // y is written only once the input is closed (on a slow machine x can time out first).
  ASSERT_TRUE(WaitForWire("- input closed"));
  auto y = Call(*link, "y");
  ASSERT_EQ(Code(y.get()), -1) << Text(y.get());
  EXPECT_EQ(y.get().error().Message(), "Vantrel's passwords helper isn't running.");
  EXPECT_EQ(Methods(), std::vector<std::string>{"x"});
  link->Stop();
}

TEST_F(FakePeerTest, StandardErrorGoesToTheLogPrivately) {
  auto link = Link({"--stderr", "vn-passwords: saving state failed: disk full\n\nsecond line"});
  auto f = Call(*link, "m");
  ASSERT_EQ(Code(f.get()), 0);
  ASSERT_TRUE(sink->WaitFor(2, seconds(60)));
  link->Stop();
  const std::vector<LogEntry> entries = sink->Entries();
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0], (LogEntry{std::string(kLogSubsystem), "passwords", LogLevel::Default,
                                  "vn-passwords: saving state failed: disk full", false}));
  EXPECT_EQ(entries[1].text, "second line");
  EXPECT_FALSE(entries[1].is_public);
}

// ---- secrets ----------------------------------------------------------------------------

// The writable mappings of this process that hold pages: the sanitizer's shadow (terabytes
// reserved, barely touched) and mappings without resident pages are left out.
std::vector<std::pair<uintptr_t, uintptr_t>> WritableMappings() {
  std::vector<std::pair<uintptr_t, uintptr_t>> out;
  std::ifstream smaps("/proc/self/smaps");
  std::string line;
  std::optional<std::pair<uintptr_t, uintptr_t>> current;
  while (std::getline(smaps, line)) {
    uintptr_t lo = 0, hi = 0;
    char perms[5] = {};
    if (std::sscanf(line.c_str(), "%lx-%lx %4s", &lo, &hi, perms) == 3) {
      current.reset();
      const bool special = line.find("[vvar]") != std::string::npos || line.find("[vsyscall]") != std::string::npos;
      if (perms[0] == 'r' && perms[1] == 'w' && !special && hi - lo <= (uintptr_t{4} << 30)) current.emplace(lo, hi);
      continue;
    }
    size_t rss_kb = 0;
    if (current && std::sscanf(line.c_str(), "Rss: %zu kB", &rss_kb) == 1) {
      if (rss_kb > 0) out.push_back(*current);
      current.reset();
    }
  }
  return out;
}

// Where `needle` occurs in this process's writable memory, outside the ranges given.
std::vector<uintptr_t> FindInMemory(std::string_view needle, const std::vector<std::pair<uintptr_t, size_t>>& skip) {
  std::vector<uintptr_t> found;
  const int mem = ::open("/proc/self/mem", O_RDONLY | O_CLOEXEC);
  if (mem < 0) return {0};
  // The scratch buffer is mapped apart, and skipped.
  constexpr size_t kChunk = 1 << 20;
  void* scratch_map = ::mmap(nullptr, kChunk, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  auto* scratch = static_cast<char*>(scratch_map);
  const auto scratch_at = reinterpret_cast<uintptr_t>(scratch);
  for (const auto& [lo, hi] : WritableMappings()) {
    // Chunks overlap by the needle's length, so a copy across a boundary is found too.
    for (uintptr_t at = lo; at < hi; at += kChunk - needle.size()) {
      const size_t n = std::min<uintptr_t>(kChunk, hi - at);
      if (at < scratch_at + kChunk && at + n > scratch_at) continue;
      const ssize_t got = ::pread(mem, scratch, n, static_cast<off_t>(at));
      if (got <= 0) continue;
      std::string_view view(scratch, static_cast<size_t>(got));
      for (size_t p = view.find(needle); p != std::string_view::npos; p = view.find(needle, p + 1)) {
        const uintptr_t where = at + p;
        bool skipped = false;
        for (const auto& [s, len] : skip) skipped = skipped || (where >= s && where < s + len);
        if (!skipped && std::find(found.begin(), found.end(), where) == found.end()) found.push_back(where);
      }
      if (at + n >= hi) break;
    }
  }
  ::munmap(scratch_map, kChunk);
  ::close(mem);
  return found;
}

struct SecretParams {
  std::string connector;
  SecretText value;
  static constexpr auto kJsonFields =
      std::make_tuple(json::Field("connector", &SecretParams::connector), json::Field("value", &SecretParams::value));
};
struct KeyParams {
  JSONValue device;
  SecretText key;
  static constexpr auto kJsonFields =
      std::make_tuple(json::Field("device", &KeyParams::device), json::Field("key", &KeyParams::key));
};

TEST_F(FakePeerTest, SecretsLeaveNoCopyBehind) {
  // The test's own copies live in one page of their own, which the scan skips.
  constexpr size_t kToken = 8 * 1024;
  void* page = ::mmap(nullptr, 4 * 4096, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  ASSERT_NE(page, MAP_FAILED);
  char* own = static_cast<char*>(page);
  uint8_t raw[32];
  SystemRandom().Fill(raw);
  std::string key = Base64Encode(ByteView(raw, sizeof raw));
  explicit_bzero(raw, sizeof raw);
  std::string token(kToken, '\0');
  {
    uint8_t bytes[kToken / 2];
    SystemRandom().Fill(bytes);
    static constexpr char kHex[] = "0123456789abcdef";
    for (size_t i = 0; i < kToken / 2; i++) token[2 * i] = kHex[bytes[i] >> 4], token[2 * i + 1] = kHex[bytes[i] & 15];
    explicit_bzero(bytes, sizeof bytes);
  }
  // The needles: the key as written (its "/" escaped) and as it is, and a piece of the token.
  std::string escaped;
  for (char c : key) escaped += c == '/' ? std::string("\\/") : std::string(1, c);
  std::memcpy(own, key.data(), key.size());
  std::memcpy(own + 64, escaped.data(), escaped.size());
  std::memcpy(own + 256, token.data(), 64);
  const std::string_view key_needle(own, key.size()), escaped_needle(own + 64, escaped.size()),
      token_needle(own + 256, 64);
  crypto::Wipe(escaped);

  auto link = Link({});
  Future<JSONValue> open, secret;
  link->Call<JSONValue>("open",
                        KeyParams{JSONValue::Object({{"Account", JSONValue::String("a")}}), SecretText(std::move(key))},
                        120, "Opening passwords", Priority::kUser, on, open.done());
  link->Call<JSONValue>("setSecret", SecretParams{"demo-1p", SecretText(std::move(token))}, 120, std::nullopt,
                        Priority::kUser, on, secret.done());
  ASSERT_EQ(Code(open.get()), 0) << Text(open.get());
  ASSERT_EQ(Code(secret.get()), 0) << Text(secret.get());
  crypto::Wipe(key);
  crypto::Wipe(token);

  const std::vector<std::pair<uintptr_t, size_t>> skip = {{reinterpret_cast<uintptr_t>(page), 4 * 4096}};
  EXPECT_TRUE(FindInMemory(key_needle, skip).empty());
  EXPECT_TRUE(FindInMemory(escaped_needle, skip).empty());
  EXPECT_TRUE(FindInMemory(token_needle, skip).empty());
  // The scan works: it finds a copy that is there.
  std::string copy(token_needle);
  EXPECT_FALSE(FindInMemory(token_needle, skip).empty());
  crypto::Wipe(copy);
  ::munmap(page, 4 * 4096);
}

// ---- a child that stops reading ----------------------------------------------------------

TEST_F(FakePeerTest, AStoppedChildHoldsUpNothing) {
  constexpr double kScale = 0.05;  // ping: 0.5 s, the others 1 s
  auto link = Link({"--method", "x=hold"}, {.timeout_scale = kScale});
  auto x = Call(*link, "x", 20);
  auto y = Call(*link, "y", 20);
  while (!link->Inspect().running_id) std::this_thread::yield();
  const pid_t pid = link->Inspect().pid;
  ASSERT_EQ(::kill(pid, SIGSTOP), 0);
  constexpr int kPings = 2000;  // more lines than the pipe holds
  std::vector<Future<JSONValue>> pings(kPings);
  const auto start = std::chrono::steady_clock::now();
  for (auto& p : pings) link->Call<JSONValue>("ping", 10, "Checking progress", Priority::kBackground, on, p.done());
  for (auto& p : pings) {
    ASSERT_EQ(Code(p.get()), -2) << Text(p.get());
    EXPECT_EQ(p.get().error().Message(), "ping timed out.");
  }
  EXPECT_GE(std::chrono::steady_clock::now() - start, milliseconds(500));
  // x and y time out meanwhile (y written, or rather handed over, when x's time-out freed the slot).
  EXPECT_EQ(x.get().error().Message(), "x timed out.");
  EXPECT_EQ(y.get().error().Message(), "y timed out.");
  ASSERT_EQ(::kill(pid, SIGCONT), 0);
  Release();
  // The late answers are dropped; the next call is answered.
  auto z = Call(*link, "z", 60 / kScale);
  EXPECT_EQ(Code(z.get()), 0) << Text(z.get());
  EXPECT_EQ(link->Inspect().pid, pid);
}

// A line longer than the pipe holds, to a child that has stopped reading: what the pipe took
// has left, so its time-out drops only the line queued behind it, and once the child reads again
// it gets the long line whole, then the next call's.
TEST_F(FakePeerTest, ALineThatHasBegunIsWrittenWhole) {
  constexpr double kScale = 0.05;
  auto link = Link({}, {.timeout_scale = kScale});
  auto warm = Call(*link, "warm");
  ASSERT_EQ(Code(warm.get()), 0) << Text(warm.get());
  const pid_t pid = link->Inspect().pid;
  ASSERT_EQ(::kill(pid, SIGSTOP), 0);
  Future<JSONValue> big;
  link->Call<JSONValue>("big", PathParams{std::string(256 * 1024, 'a')}, 10, std::nullopt, Priority::kUser, on,
                        big.done());
  auto small = Call(*link, "small", 10);
  EXPECT_EQ(big.get().error().Message(), "big timed out.");
  EXPECT_EQ(small.get().error().Message(), "small timed out.");
  ASSERT_EQ(::kill(pid, SIGCONT), 0);
  auto z = Call(*link, "z", 60 / kScale);
  EXPECT_EQ(Code(z.get()), 0) << Text(z.get());
  EXPECT_EQ(Methods(), (std::vector<std::string>{"warm", "big", "z"}));
  EXPECT_EQ(link->Inspect().pid, pid);
}

}  // namespace
}  // namespace vn::app
