// The answers and diagnostics of the real vantrel-core, read through the client's records,
// messages, pipe lines and standard-error forwarding. The answers captured from it are kept as
// fixtures (tests/data/app/coreclient, made by capture.sh there): each check runs on the fixture
// and on the live answer, and both must have the same members.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>

#include <condition_variable>
#include <functional>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "app/coreclient/helpers.h"
#include "base/process.h"
#include "coreclient/helper_log.h"
#include "coreclient/messages.h"
#include "coreclient/pipe_lines.h"
#include "coreclient/records.h"
#include "support/temp_dir.h"

namespace vn::app {
namespace {

using namespace std::chrono_literals;
using testing::FixtureLine;

// vantrel-core with a fresh state folder and a Safari folder that does not exist; its answers
// arrive through PipeLines and its standard error through HelperLog into a memory sink.
class LiveCore {
 public:
  // If the program cannot start, the failure is recorded and proc_ stays empty: Call then answers
  // "<not sent>" and Finish returns at once, so a test goes on without a program to talk to.
  explicit LiveCore(const vn::testing::TempDir& dir) : safari_(dir / "no-safari") {
    ProcessOptions o;
    o.argv = {testing::CoreBinary(), "--dir", dir / "state", "--safari", safari_};
    o.stdin_mode = o.stdout_mode = o.stderr_mode = StdioMode::Pipe;
    auto p = Process::Start(o);
    if (!p) {
      ADD_FAILURE() << p.error().Message();
      return;
    }
    proc_.emplace(std::move(*p));
    // The two readers get duplicates of their own, so the ends held by proc_ can be closed right
    // away. The CLOEXEC form keeps the duplicates from being inherited by programs started later.
    const int out = ::fcntl(proc_->stdout_fd(), F_DUPFD_CLOEXEC, 0);
    const int err = ::fcntl(proc_->stderr_fd(), F_DUPFD_CLOEXEC, 0);
    proc_->CloseStdout();
    proc_->CloseStderr();
    // The callbacks hold a bare `this`, so the object must not go before both streams have ended;
    // Finish, called by the destructor, sees to that.
    PipeLines::Read(
        out,
        [this](std::string line) {
          std::lock_guard lock(mu_);
          lines_.push_back(std::move(line));
          cv_.notify_all();
        },
        [this] { Ended(); });
    HelperLog::Forward(err, LogTarget{sink_, std::string(kLogSubsystem), "core"}, [this] { Ended(); });
  }
  ~LiveCore() { Finish(); }

  const std::string& safari() const { return safari_; }
  MemoryLogSink& log() { return *sink_; }

  // Sends one request and gives its answer line.
  template <class P = NoParams>
  std::string Call(int64_t id, std::string_view method, const P& params = {}) {
    // Waits for one more line than has been taken, so requests go out one at a time and answers
    // are matched by order; the ID is left for the caller to check. The texts in angle brackets
    // are not JSON, so they fail the caller's checks and show up in the message.
    auto line = RequestLine(id, method, params);
    if (!proc_ || !line || proc_->WriteAll(*line)) return "<not sent>";
    std::unique_lock lock(mu_);
    if (!cv_.wait_for(lock, 60s, [&] { return lines_.size() > taken_; })) return "<no answer>";
    return lines_[taken_++];
  }

  // Ends the input and waits until both of the program's streams have ended.
  void Finish() {
    if (!proc_) return;
    // The end of its input is what tells the program to stop.
    proc_->CloseStdin();
    std::unique_lock lock(mu_);
    if (!cv_.wait_for(lock, 60s, [&] { return ended_ == 2; })) {
      // After 60 seconds the program is killed, and the wait that follows has no limit: returning
      // earlier would leave the readers' callbacks with an object that is gone.
      ADD_FAILURE() << "vantrel-core did not end";
      IgnoreError(proc_->Signal(SIGKILL), "the test has failed already; the kill only frees it");
      cv_.wait(lock, [&] { return ended_ == 2; });
    }
    lock.unlock();
    IgnoreError(proc_->Wait(60s), "only reaps the program; its status is not examined");
    // Makes a second call do nothing, as when a test calls Finish and the destructor calls it
    // again.
    proc_.reset();
  }

 private:
  void Ended() {
    // Runs once for standard output and once for standard error. It notifies while holding the
    // lock, so Finish cannot see the second end and let the object go before the notification is
    // done.
    std::lock_guard lock(mu_);
    ended_++;
    cv_.notify_all();
  }

  std::string safari_;
  // Empty if the start failed and again after Finish.
  std::optional<Process> proc_;
  std::shared_ptr<MemoryLogSink> sink_ = std::make_shared<MemoryLogSink>();
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<std::string> lines_;
  // Index in lines_ of the next answer to hand out; lines are not removed, so lines_.size() >
  // taken_ means one is waiting. Both are guarded by mu_.
  size_t taken_ = 0;
  int ended_ = 0;
};

// The member paths of a JSON document ("result.safari.path"; array elements as "[]").
void Paths(const json::Value& v, const std::string& at, std::set<std::string>& out) {
  // A container is listed as well as its members. Elements of an array share one path, so an array
  // of 24 words and one of 12 give the same set, but an empty one lacks the "[]" path.
  out.insert(at);
  if (v.is_object()) {
    for (const auto& m : v.members()) Paths(m.value, at + "." + m.key, out);
  } else if (v.is_array()) {
    for (const auto& e : v.items()) Paths(e, at + "[]", out);
  }
}
// Starts from an empty path, so {"result":{"ok":true}} gives "", ".result" and ".result.ok". A
// line that is not JSON gives an empty set.
std::set<std::string> Paths(std::string_view line) {
  std::set<std::string> out;
  auto v = json::Parse(line);
  if (v) Paths(*v, "", out);
  return out;
}

// Records a failure if the answer cannot be read, carries an error or has no result, and then
// gives a default R, so the caller's checks can run on without an empty optional being opened.
template <class R>
R ResultOf(std::string_view line) {
  auto env = ReadAnswer<R>(line);
  EXPECT_TRUE(env) << line;
  if (!env) return R{};
  EXPECT_FALSE(env->error) << line;
  EXPECT_TRUE(env->result) << line;
  return env->result.value_or(R{});
}

// The counterpart of ResultOf: the answer must hold an error and no result. Otherwise the caller
// gets a Transport error, which differs from the errors the cases expect.
CoreError ErrorOf(std::string_view line) {
  auto env = ReadAnswer<JSONValue>(line);
  EXPECT_TRUE(env && env->error) << line;
  if (!env || !env->error) return CoreError(CoreError::Kind::Transport, "<no error>");
  EXPECT_FALSE(env->result) << line;
  return CoreError::FromErrorObject(*env->error);
}

// The parameters of setSafariOff, sent as {"off":true}.
struct SafariOff {
  bool off = false;
  static constexpr auto kJsonFields = std::make_tuple(json::Field("off", &SafariOff::off));
};

TEST(GoldenTest, AnswersOfTheRealCore) {
  // Declared before core and so destroyed after it: the program has ended before its folder goes.
  vn::testing::TempDir dir("coreclient");
  LiveCore core(dir);

  // `live` marks the checks that hold only for the running program, such as this build's version
  // and this run's Safari path; the fixture has the values of the time it was captured.
  struct Case {
    const char* fixture;
    std::function<std::string()> call;
    std::function<void(std::string_view line, bool live)> check;
  };
  // The order matters. All cases talk to one program, whose state carries over: the last status
  // sees the switch set by the case before it. The ID in each call is the case's position, counted
  // from 1.
  const Case cases[] = {
      {"version.json", [&] { return core.Call(1, "version"); },
       [&](std::string_view line, bool live) {
         VersionResult v = ResultOf<VersionResult>(line);
         EXPECT_FALSE(v.version.empty());
         if (live) {
           EXPECT_EQ(v.version, VN_VERSION);
         }
       }},
      {"status-no-safari.json", [&] { return core.Call(2, "status"); },
       [&](std::string_view line, bool live) {
         CoreStatus st = ResultOf<CoreStatus>(line);
         EXPECT_FALSE(st.account);
         EXPECT_FALSE(st.unlocked);
         EXPECT_FALSE(st.safari.readable);
         EXPECT_FALSE(st.safari.iCloud);
         EXPECT_EQ(st.safari.bookmarks, 0);
         EXPECT_EQ(st.safari.problem, "no-access");
         EXPECT_EQ(st.safari.off, std::nullopt);
         EXPECT_EQ(st.passwords, false);
         EXPECT_EQ(st.lastResult, std::nullopt);
         if (live) {
           EXPECT_EQ(st.safari.path, core.safari());
         }
       }},
      {"new-secret.json", [&] { return core.Call(3, "newSecret"); },
       [&](std::string_view line, bool) {
         NewSecret s = ResultOf<NewSecret>(line);
         EXPECT_EQ(s.words.size(), 24u);
         // Leaves only this lambda when it fails, before the kit is opened; the loop goes on to
         // the next case. A kit is the 11 characters of the prefix and 52 more, 63 in all.
         ASSERT_TRUE(s.kit);
         EXPECT_EQ(s.kit->rfind("vantrel:v1:", 0), 0u);
         EXPECT_EQ(s.kit->size(), std::string_view("vantrel:v1:").size() + 52);
       }},
      {"forget-with-left.json", [&] { return core.Call(4, "forget"); },
       [&](std::string_view line, bool) {
         // Looked for in the raw line because OKResult does not keep "left": written back, the
         // record is just {"ok":true}.
         EXPECT_NE(line.find("\"left\""), std::string_view::npos);
         EXPECT_EQ(WriteRecord(ResultOf<OKResult>(line)).value(), R"({"ok":true})");
       }},
      {"sync-no-account.json", [&] { return core.Call(5, "sync"); },
       [&](std::string_view line, bool) {
         EXPECT_EQ(ErrorOf(line),
                   CoreError(CoreError::Kind::NoAccount, "This Mac isn't set up with a Vantrel account yet."));
       }},
      {"unknown-method.json", [&] { return core.Call(6, "noSuchMethod"); },
       [&](std::string_view line, bool) {
         EXPECT_EQ(ErrorOf(line), CoreError(CoreError::Kind::Unknown, "method not found"));
       }},
      {"set-safari-off.json", [&] { return core.Call(7, "setSafariOff", SafariOff{true}); },
       [&](std::string_view line, bool) { EXPECT_EQ(ResultOf<JSONValue>(line).kind(), JSONValue::Case::Object); }},
      {"status-safari-off.json", [&] { return core.Call(8, "status"); },
       [&](std::string_view line, bool) {
         CoreStatus st = ResultOf<CoreStatus>(line);
         EXPECT_EQ(st.safari.off, true);
         // The folder still does not exist, but with Safari switched off that is no longer
         // reported as a problem.
         EXPECT_EQ(st.safari.problem, std::nullopt);
         EXPECT_FALSE(st.safari.readable);
       }},
  };
  int64_t id = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fixture);
    const std::string fixture = FixtureLine(c.fixture);
    const std::string live = c.call();
    id++;
    EXPECT_EQ(AnswerID(live), id) << live;
    EXPECT_EQ(AnswerID(fixture), id) << fixture;
    {
      SCOPED_TRACE("fixture");
      c.check(fixture, false);
    }
    {
      SCOPED_TRACE("live");
      c.check(live, true);
    }
    // Values may differ between the two, but a member that was added, dropped or renamed makes
    // this fail, even one that the records do not read.
    EXPECT_EQ(Paths(live), Paths(fixture)) << live;
  }
}

// Every line vantrel-core writes to standard error becomes one entry; its request summaries are
// public, except the one whose parentheses hold a message rather than a kind.
TEST(GoldenTest, DiagnosticsOfTheRealCore) {
  vn::testing::TempDir dir("coreclient");
  LiveCore core(dir);
  for (const char* m : {"version", "status", "sync", "noSuchMethod"}) core.Call(1, m);
  // An answer on standard output does not show that its summary has arrived on standard error.
  // Finish waits for the end of both, so the entries are complete when read below.
  core.Finish();

  const auto entries = core.log().Entries();
  ASSERT_EQ(entries.size(), 4u);
  // Only the middle of each line is compared, since the time after "after" changes from run to
  // run. The method name and the outcome are fixed, and so is the order, because each Call waits
  // for its answer.
  const struct {
    const char* summary;
    bool is_public;
  } want[] = {
      {" version: ok after ", true},
      {" status: ok after ", true},
      {" sync: error (no-account) after ", true},
      {" noSuchMethod: error (method not found) after ", false},
  };
  for (size_t i = 0; i < entries.size(); i++) {
    EXPECT_NE(entries[i].text.find(want[i].summary), std::string::npos) << entries[i].text;
    EXPECT_EQ(entries[i].is_public, want[i].is_public) << entries[i].text;
    EXPECT_EQ(entries[i].category, "core");
    EXPECT_EQ(entries[i].subsystem, "com.vantrel.mac");
    EXPECT_EQ(entries[i].level, LogLevel::Default);
  }

  // The captured lines read the same.
  auto sink = std::make_shared<MemoryLogSink>();
  // The chunk is forwarded by a direct call, with no pipe to wait for, and its entries are read
  // right after it.
  HelperLog::ForwardChunk(testing::Fixture("stderr-summaries.txt"),
                          LogTarget{sink, std::string(kLogSubsystem), "core"});
  const auto captured = sink->Entries();
  ASSERT_EQ(captured.size(), 8u);
  for (const auto& e : captured) {
    EXPECT_EQ(e.is_public, e.text.find("method not found") == std::string::npos) << e.text;
  }
}

}  // namespace
}  // namespace vn::app
