// PasswordsRPC: the application's link to vantrel-passwords. It starts the program when a call
// needs it (and refuses to start one that keeps stopping), writes one request line per call to
// the program's standard input, matches reply lines on its standard output to the calls by id,
// and forwards its standard error to the log under the category "passwords".
//
// One request of the queue is in flight at a time: the next queued one is written once the
// reply to the one before has come (or it timed out). The user's requests go ahead of queued
// background ones. `status` and `ping`, which the service answers at once from its cache while
// it works on something else, are written at once while a request is in flight: they take no
// place in the queue and change nothing of the activity. Ids start at 1 and are never reused,
// not even for a request that could not be encoded.
//
// Each written request has its own time-out on CLOCK_BOOTTIME (it keeps counting while the
// machine sleeps), from the moment its line was handed to the writer; a reply that comes after
// it is dropped. Lines are never written with a wait on the link's thread: what the pipe does
// not take at once, a writer thread of their own writes, so a program that stops reading holds
// up no reply, no other time-out and no `status` or `ping`; a line whose time-out passes
// before its first byte was written is dropped.
//
// The link publishes what it is doing (Activity) to one observer, on the link's thread, each
// time the queue moves.
//
// The link is an actor: one SerialExecutor owns all of its state; calls, replies, exits and
// time-outs reach the state only as tasks on it. Completions run on the executor each call
// names. Releasing the link signals nothing: the program sees the end of its input. A link
// lives on while calls are waiting, so every call ends.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/clock.h"
#include "base/error.h"
#include "base/process.h"
#include "coreclient/executor.h"
#include "coreclient/locate.h"
#include "coreclient/log_sink.h"
#include "coreclient/restart_budget.h"
#include "coreclient/rpc_client.h"
#include "pwlink/line_writer.h"
#include "pwlink/wire.h"

namespace vn::app {

class PasswordsRPC : public std::enable_shared_from_this<PasswordsRPC> {
 public:
  enum class Priority { kUser, kBackground };

  // What the link is doing.
  struct Activity {
    std::optional<std::string> label;  // of the request in flight; none when idle
    bool user = false;                 // the request in flight is the user's
    int64_t serial = 0;                // grows by one for each request written from the queue
    int64_t queued = 0;                // requests waiting in the queue
    friend bool operator==(const Activity&, const Activity&) = default;
  };
  using Observer = std::function<void(const Activity&)>;

  // What to run: the program and its arguments, fixed for the life of the link.
  using Launch = RPCClient::Launch;

  // As the core client's: the restart window's clock (null: BootClock()), the time-out scale,
  // where standard error goes (null: this process's standard error), and the hook that holds
  // exit reports back (tests).
  using Options = RPCClient::Options;

  static constexpr std::string_view kProgram = "vantrel-passwords";
  static constexpr std::string_view kProgramVariable = "VANTREL_PASSWORDS_BIN";
  static constexpr std::chrono::seconds kRestartWindow = RestartBudget::kWindow;
  // How long a request whose line could not be written waits for the program's exit, which then
  // fails it with the stopped message, before it fails with kNotRunning.
  static constexpr std::chrono::seconds kExitGrace{1};
  // How long a stopped program has to end by itself after its input closed before it is sent
  // SIGTERM.
  static constexpr std::chrono::seconds kStopGrace{2};
  static constexpr size_t kRestartLimit = RestartBudget::kLimit;

  static constexpr std::string_view kMissing = "Vantrel is missing a part (vantrel-passwords). Reinstall Vantrel.";
  static constexpr std::string_view kKeepsStopping =
      "Vantrel's passwords helper keeps stopping. Quit Vantrel and open it again.";
  static constexpr std::string_view kNotRunning = "Vantrel's passwords helper isn't running.";
  // "Vantrel's passwords helper stopped (status N)."
  static std::string StoppedMessage(int status);

  // The program and its arguments. The environment counts only in a development build (not
  // `distributed`): the program is the file that VANTREL_PASSWORDS_BIN names, else
  // vantrel-passwords in exe_dir, whichever is first an executable file (a
  // PasswordsError -1 kMissing when neither is). Arguments: "--dir" and VANTREL_DIR's
  // "passwords" folder, "--api" and VANTREL_API (each when set and not empty, development
  // builds only), "--demo" when `demo`, and "rpc" last.
  static Result<Launch> Locate(const Environment& env, bool distributed, std::string_view exe_dir, bool demo);
  // The same for this process: its environment, AppInfo::IsDistributed() and the folder of its
  // executable.
  static Result<Launch> Locate(bool demo);

  // Makes a link; nothing starts until the first call.
  static std::shared_ptr<PasswordsRPC> Make(Launch launch, Options options = {});
  ~PasswordsRPC();
  PasswordsRPC(const PasswordsRPC&) = delete;
  PasswordsRPC& operator=(const PasswordsRPC&) = delete;

  // One request: `method` with `params` (a record of the JSON layer; NoParams writes {}), its
  // reply read as R (ReadReply), `timeout` seconds for the reply from the moment its line was
  // handed over, `label` shown while it is in flight (the method's name when none). `done`
  // runs on `on`, once, with the result or the error: the program could not be started (-1
  // kKeepsStopping, or the platform's launch error unchanged), the request could not be
  // encoded (the writer's error; the id is used up), the write failed (-1 kNotRunning), no
  // reply in time (-2 "<method> timed out."), the program ended (-1 StoppedMessage; also when
  // the line could not be written because it had ended), or what ReadReply gives.
  template <class R, class P>
  void Call(std::string method, P params, double timeout, std::optional<std::string> label, Priority priority,
            std::shared_ptr<Executor> on, Done<R> done);
  template <class R>
  void Call(std::string method, double timeout, std::optional<std::string> label, Priority priority,
            std::shared_ptr<Executor> on, Done<R> done) {
    Call<R>(std::move(method), NoParams{}, timeout, std::move(label), priority, std::move(on), std::move(done));
  }

  // Installs the observer (replacing any earlier one) and hands it the current activity. It is
  // called on the link's thread and must return quickly without waiting for the link.
  void Observe(Observer observer);

  // Tells the program to end, without waiting: closes its standard input, and sends it SIGTERM
  // when it is still running kStopGrace later (it ends by itself once its input closes, after
  // its own clean-up). The requests waiting then fail with StoppedMessage when it has ended; that
  // exit does not count toward the restart limit. `done` (when given) runs on `on` once the input
  // is closed.
  void Stop(std::shared_ptr<Executor> on = nullptr, std::move_only_function<void()> done = nullptr);

  // The state of the link, for tests and diagnostics; waits for the link's thread (never call it
  // from a completion or an observer that runs there).
  struct State {
    pid_t pid = 0;         // the program started last, while its exit is not handled
    bool running = false;  // ... and it has not ended
    int64_t generation = 0;
    int64_t next_id = 1;
    size_t exits = 0;  // unexpected exits recorded in the restart window (pruned at starts)
    bool stopping = false;
    size_t pending = 0;  // calls waiting for their reply, queued ones included
    size_t queued = 0;
    std::optional<int64_t> running_id;
  };
  State Inspect();

  const Launch& launch() const { return launch_; }

 private:
  // A waiting call: what to do with its reply line (or its error), on the link's thread.
  struct Pending {
    std::string method;
    Done<std::string> finish;
    uint64_t timer = 0;
  };
  // A request ready to be written.
  struct Queued {
    int64_t id = 0;
    std::string line;
    std::string method;
    std::string label;
    Priority priority = Priority::kUser;
    double timeout = 0;
  };
  // One call, type-erased.
  struct Job {
    std::string method;
    double timeout = 0;
    std::optional<std::string> label;
    Priority priority = Priority::kUser;
    std::move_only_function<Error(std::string& line, int64_t id)> write;
    Done<std::string> finish;
  };

  PasswordsRPC(Launch launch, Options options);

  void Post(Job job);
  // Everything below runs on the link's thread.
  void Begin(Job job);
  void Send(Queued& q);
  void Pump();
  void Receive(std::string line);
  void Expire(int64_t id);
  void WriteFailed(int64_t id);
  void NotRunning(int64_t id);
  // Removes and returns the waiting call of `id`, its timer cancelled.
  std::optional<Pending> Take(int64_t id);
  Error StartIfNeeded();
  void ChildEnded(int64_t generation, ExitStatus status);
  void OutputEnded(int64_t generation);
  void Exited(int64_t generation, int status);
  void StopNow();
  void SignalIfRunning(int64_t generation);
  void Publish();

  const Launch launch_;
  const Options opts_;
  std::shared_ptr<LogSink> log_;

  std::optional<Process> process_;
  std::unique_ptr<LineWriter> input_;
  int64_t generation_ = 0;
  int64_t next_id_ = 1;
  std::map<int64_t, Pending> pending_;
  std::deque<Queued> queue_;
  std::optional<int64_t> running_;
  Activity activity_;
  Observer observer_;
  RestartBudget restarts_;
  bool stopping_ = false;
  // The end of the current child is handled once both its exit and the end of its output are
  // known, so a reply written just before the exit still reaches its call.
  std::optional<int> exit_status_;
  bool output_ended_ = false;
  // Held while calls are waiting, so they end even when the owners let go.
  std::shared_ptr<PasswordsRPC> self_;

  // Shared with the threads that feed the link (standard output, the writer, the exit watcher),
  // which post to it without holding the link.
  std::shared_ptr<SerialExecutor> exec_;
};

// ---- implementation of the template ----------------------------------------------------

template <class R, class P>
void PasswordsRPC::Call(std::string method, P params, double timeout, std::optional<std::string> label,
                        Priority priority, std::shared_ptr<Executor> on, Done<R> done) {
  Job job;
  job.method = method;
  job.timeout = timeout;
  job.label = std::move(label);
  job.priority = priority;
  job.write = [p = std::move(params), m = std::move(method)](std::string& line, int64_t id) {
    return WriteRequestLine(line, id, m, p);
  };
  job.finish = [on = std::move(on), done = std::move(done), m = job.method](Result<std::string> reply) mutable {
    Result<R> r = reply ? ReadReply<R>(*reply, m) : Result<R>(Unexpected(std::move(reply.error())));
    if (reply) crypto::Wipe(*reply);
    on->Post([done = std::move(done), r = std::move(r)]() mutable { done(std::move(r)); });
  };
  Post(std::move(job));
}

}  // namespace vn::app
