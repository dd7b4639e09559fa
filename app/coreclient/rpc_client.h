// RPCClient: the application's link to vantrel-core. It finds the program, starts it when a
// call needs it (and refuses to start a program that keeps stopping), writes one JSON-RPC
// request line per call to the program's standard input, matches the answer lines on its
// standard output to the calls by id, and forwards its standard error to the log.
//
// The client is an actor: one SerialExecutor (the thread "RPCClient") owns all of its state, and
// everything from outside (calls, stop, answer lines, exit reports, time-outs) reaches that
// state only as a task on it.
//
// Calls wait their turn in one queue, so at most one request is outstanding: a call's line is
// written only after the previous call has ended, its decoding included. Ids start at 1 and are
// never reused, also across restarts of the program. A call's time-out runs on CLOCK_BOOTTIME
// (it keeps counting while the machine sleeps) from the moment its line was written; waiting in
// the queue or for the program to start does not count. A time-out, like every other failure,
// leaves the program alone; an answer that comes after it is dropped.
//
// Releasing the client sends the program no signal and waits for nothing: the program sees the
// end of its input and ends on its own, and it is reaped when it does. A client lives on while
// calls are queued or waiting, so every call ends, even when its owner lets go of the client.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/clock.h"
#include "base/crypto/secret.h"
#include "base/error.h"
#include "base/json/json.h"
#include "base/process.h"
#include "coreclient/executor.h"
#include "coreclient/locate.h"
#include "coreclient/log_sink.h"
#include "coreclient/messages.h"
#include "coreclient/restart_budget.h"

namespace vn::app {

// What a call's completion receives.
template <class T>
using Done = std::move_only_function<void(Result<T>)>;

// Reads an answer line as the result of a call: the record in `result`; a CoreError of the
// kind that `error` names (an `error` wins over a `result`); the transport error for an empty
// answer (neither, or a null `result`). A line that does not read as the answer fails with the
// JSON layer's error, which is not a CoreError.
template <class R>
Result<R> ReadResult(std::string_view line);

class LastLineSink;

class RPCClient : public std::enable_shared_from_this<RPCClient> {
 public:
  // What to run: the program and its arguments, fixed for the life of the client.
  struct Launch {
    std::string executable;
    std::vector<std::string> arguments;
    friend bool operator==(const Launch&, const Launch&) = default;
  };

  struct Options {
    // The clock of the restart window; null: BootClock().
    const MonotonicClock* clock = nullptr;
    // Multiplies every call's time-out (tests shorten them with it).
    double timeout_scale = 1.0;
    // Where the program's standard error goes, one entry per line under the category "core";
    // null: this process's standard error.
    std::shared_ptr<LogSink> log;
    // For tests: when set, each report that a child has ended is handed to this function on
    // the watcher's thread instead of being delivered; calling the function it gets delivers
    // the report (at any later time).
    std::function<void(std::function<void()> deliver)> exit_reports;
  };

  static constexpr std::string_view kProgram = "vantrel-core";
  static constexpr std::string_view kProgramVariable = "VANTREL_CORE_BIN";
  static constexpr std::chrono::seconds kRestartWindow = RestartBudget::kWindow;
  static constexpr size_t kRestartLimit = RestartBudget::kLimit;

  static constexpr std::string_view kMissing = "Vantrel is missing a part (vantrel-core). Reinstall Vantrel.";
  static constexpr std::string_view kKeepsStopping =
      "Vantrel's sync helper keeps stopping. Quit Vantrel and open it again.";
  static constexpr std::string_view kNotRunning = "Vantrel's sync helper isn't running.";
  static constexpr std::string_view kNoAnswer = "Vantrel's sync helper didn't answer in time.";
  static constexpr std::string_view kEmptyAnswer = "Vantrel's sync helper gave an empty answer.";
  // "Vantrel's sync helper stopped unexpectedly (status N)."
  static std::string StoppedMessage(int status);
  // The same, with the program's own reason when it gave one (the last line of its standard
  // error, such as another vantrel-core holding the state folder): "... (status N): <reason>."
  static std::string StoppedMessage(int status, std::string_view last_error_line);
  // How long the end of a program waits for the rest of its standard error to be read.
  static constexpr std::chrono::milliseconds kStderrGrace{1000};

  // The program and its arguments. The environment counts only in a development build (not
  // `distributed`): the program is the file that VANTREL_CORE_BIN names, else vantrel-core in
  // exe_dir, whichever is first an executable file; each of VANTREL_DIR, VANTREL_API,
  // VANTREL_POW and VANTREL_SAFARI that is set and not empty adds --dir, --api, --pow or
  // --safari and its value, in that order. No program: a transport CoreError (kMissing).
  static Result<Launch> Locate(const Environment& env, bool distributed, std::string_view exe_dir);
  // The same for this process: its environment, AppInfo::IsDistributed() and the folder of
  // its executable.
  static Result<Launch> Locate();

  // Makes a client; nothing starts until the first call.
  static std::shared_ptr<RPCClient> Make(Launch launch, Options options);
  static std::shared_ptr<RPCClient> Make(Launch launch);
  ~RPCClient();
  RPCClient(const RPCClient&) = delete;
  RPCClient& operator=(const RPCClient&) = delete;

  // One request: `method` with `params` (a record of the JSON layer; NoParams writes {}), its
  // answer read as R (ReadResult), `timeout` seconds for the answer. `done` runs on `on`, once,
  // with the result or the error: the program could not be started (the start-refused
  // CoreError, or the platform's launch error unchanged), the request could not be encoded (the
  // encoder's error; the id is used up), the write failed (kNotRunning), no answer in time
  // (kNoAnswer), the program ended (StoppedMessage), or what ReadResult gives.
  template <class R, class P>
  void Call(std::string method, P params, double timeout, std::shared_ptr<Executor> on, Done<R> done);

  // Tells the program to end: closes its standard input and sends it SIGTERM (through its
  // pidfd), without waiting. It does not wait behind queued calls; a call waiting for its answer
  // then fails with StoppedMessage, and that exit does not count toward the restart limit. The
  // next call after the exit starts the program again. `done` runs on `on` once the signal is
  // sent.
  void Stop(std::shared_ptr<Executor> on, std::move_only_function<void()> done);

  // The state of the link, for tests and diagnostics; waits for the client's thread (never call
  // it from a completion that runs there).
  struct State {
    pid_t pid = 0;         // the program started last, while its exit is not handled
    bool running = false;  // ... and it has not ended
    int64_t generation = 0;
    int64_t next_id = 1;
    size_t exits = 0;  // unexpected exits recorded in the restart window (pruned at starts)
    bool stopping = false;
    size_t queued = 0;  // calls waiting their turn
  };
  State Inspect();

  const Launch& launch() const { return launch_; }

 private:
  // One call, type-erased: how to write its params, and what to do with the answer line (or
  // the error) on the client's thread.
  struct Job {
    std::string method;
    double timeout = 0;
    std::move_only_function<Error(json::Writer&)> write_params;
    Done<std::string> finish;
  };
  struct Pending {
    int64_t id = 0;
    Job job;
    uint64_t timer = 0;
  };

  RPCClient(Launch launch, Options options);

  void Enqueue(Job job);
  // Everything below runs on the client's thread.
  void RunNext();
  void Begin(Job job);
  void EndCall();
  Error StartIfNeeded();
  void Receive(std::string line);
  void Expire(int64_t id);
  void Complete(Result<std::string> answer);
  void ChildEnded(int64_t generation, ExitStatus status);
  void OutputEnded(int64_t generation);
  void StderrEnded(int64_t generation);
  // Handles the end once the exit and the output's end are known, and standard error has ended
  // too or had kStderrGrace to.
  void MaybeExited(int64_t generation);
  void Exited(int64_t generation, int status);
  void StopNow();

  const Launch launch_;
  const Options opts_;
  std::shared_ptr<LogSink> log_;

  std::optional<Process> process_;
  int64_t generation_ = 0;
  int64_t next_id_ = 1;
  std::optional<Pending> pending_;
  std::deque<Job> queue_;
  bool busy_ = false;  // a call has left the queue and not ended yet
  RestartBudget restarts_;
  bool stopping_ = false;
  // The end of the current child is handled once both its exit and the end of its output are
  // known, so an answer written just before the exit still reaches its call.
  std::optional<int> exit_status_;
  bool exit_by_signal_ = false;
  bool output_ended_ = false;
  bool stderr_ended_ = false;
  bool stderr_waited_ = false;  // the grace for standard error has passed
  uint64_t stderr_wait_ = 0;    // its timer, while it runs
  // The current child's standard error, as it is forwarded to the log; remembers its last line.
  std::shared_ptr<LastLineSink> stderr_;
  // Held while calls are queued or running, so they end even when the owners let go.
  std::shared_ptr<RPCClient> self_;

  // Last, so that it goes first: its thread has finished before the state above goes.
  SerialExecutor exec_;
};

// ---- implementation of the templates ---------------------------------------------------

namespace detail {
// The error of an answer's `error` member.
Error AnswerError(const ErrorObject& e);
Error EmptyAnswer();
}  // namespace detail

// A text that may be a secret, as a member of a params record: wiped when it goes, takes a new
// value or is moved from; written to JSON as a string; never copied.
struct SecretText : crypto::SecretText {
  using crypto::SecretText::SecretText;
  Error ToJson(json::Writer& w) const {
    w.String(view());
    return {};
  }
};

template <class R>
Result<R> ReadResult(std::string_view line) {
  VN_TRY(Envelope<R> env, ReadAnswer<R>(line));
  if (env.error) return Unexpected(detail::AnswerError(*env.error));
  if (!env.result) return Unexpected(detail::EmptyAnswer());
  return std::move(*env.result);
}

template <class R, class P>
void RPCClient::Call(std::string method, P params, double timeout, std::shared_ptr<Executor> on, Done<R> done) {
  Job job;
  job.method = std::move(method);
  job.timeout = timeout;
  job.write_params = [p = std::move(params)](json::Writer& w) {
    w.Write(p);
    return w.error();
  };
  job.finish = [on = std::move(on), done = std::move(done)](Result<std::string> answer) mutable {
    Result<R> r = answer ? ReadResult<R>(*answer) : Result<R>(Unexpected(std::move(answer.error())));
    if (answer) crypto::Wipe(*answer);
    on->Post([done = std::move(done), r = std::move(r)]() mutable { done(std::move(r)); });
  };
  Enqueue(std::move(job));
}

}  // namespace vn::app
