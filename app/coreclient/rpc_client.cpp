#include "coreclient/rpc_client.h"

#include <signal.h>
#include <string.h>

#include <algorithm>
#include <cmath>
#include <future>
#include <utility>

#include "appinfo/app_info.h"
#include "coreclient/helper_log.h"
#include "coreclient/pipe_lines.h"

namespace vn::app {

namespace {

using K = CoreError::Kind;

// The environment-to-argument table, in the order the arguments are written.
constexpr std::pair<std::string_view, std::string_view> kArgumentTable[] = {
    {"VANTREL_DIR", "--dir"},
    {"VANTREL_API", "--api"},
    {"VANTREL_POW", "--pow"},
    {"VANTREL_SAFARI", "--safari"},
};

Error Transport(std::string_view message) { return MakeCoreError(K::Transport, std::string(message)); }

std::chrono::nanoseconds Scaled(double seconds, double scale) {
  const double ns = seconds * scale * 1e9;
  if (!(ns > 0)) return std::chrono::nanoseconds(0);
  if (ns >= 9e18) return std::chrono::nanoseconds(int64_t{9'000'000'000'000'000'000});
  return std::chrono::nanoseconds(static_cast<int64_t>(ns));
}

// How a child's end is reported: its exit code, or the number of the signal that ended it.
int StatusNumber(const ExitStatus& s) { return s.signal != 0 ? s.signal : s.code; }

}  // namespace

namespace detail {

Error AnswerError(const ErrorObject& e) { return MakeError<CoreError>(CoreError::FromErrorObject(e)); }

Error EmptyAnswer() { return Transport(RPCClient::kEmptyAnswer); }

void Wipe(std::string& s) {
  // The whole buffer: a short text lives inside the string, where a move leaves its bytes.
  s.resize(s.capacity());
  explicit_bzero(s.data(), s.size());
  s.clear();
}

}  // namespace detail

std::string RPCClient::StoppedMessage(int status) {
  return "Vantrel's sync helper stopped unexpectedly (status " + std::to_string(status) + ").";
}

Result<RPCClient::Launch> RPCClient::Locate(const Environment& env, bool distributed, std::string_view exe_dir) {
  const Environment none;
  const Environment& vars = distributed ? none : env;
  std::optional<std::string> program = FindServiceProgram(vars, kProgramVariable, kProgram, exe_dir);
  if (!program) return Unexpected(Transport(kMissing));
  Launch launch{*program, {}};
  for (const auto& [variable, flag] : kArgumentTable) {
    if (auto value = Setting(vars, variable)) {
      launch.arguments.emplace_back(flag);
      launch.arguments.emplace_back(*value);
    }
  }
  return launch;
}

Result<RPCClient::Launch> RPCClient::Locate() {
  return Locate(ProcessEnvironment(), AppInfo::IsDistributed(), ExecutableFolder());
}

std::shared_ptr<RPCClient> RPCClient::Make(Launch launch, Options options) {
  return std::shared_ptr<RPCClient>(new RPCClient(std::move(launch), std::move(options)));
}

std::shared_ptr<RPCClient> RPCClient::Make(Launch launch) { return Make(std::move(launch), Options{}); }

RPCClient::RPCClient(Launch launch, Options options)
    : launch_(std::move(launch)),
      opts_(std::move(options)),
      clock_(opts_.clock != nullptr ? *opts_.clock : BootClock()),
      log_(opts_.log != nullptr ? opts_.log : std::make_shared<StderrLogSink>()),
      exec_("RPCClient") {}

// The process, when there is one, was released at its start: dropping it closes this side's
// pipes and nothing else.
RPCClient::~RPCClient() = default;

void RPCClient::Enqueue(Job job) {
  exec_.Post([self = shared_from_this(), job = std::move(job)]() mutable {
    self->queue_.push_back(std::move(job));
    self->self_ = self;
    self->RunNext();
  });
}

void RPCClient::RunNext() {
  if (busy_) return;
  if (queue_.empty()) {
    self_.reset();  // the task that runs this holds the client
    return;
  }
  Job job = std::move(queue_.front());
  queue_.pop_front();
  busy_ = true;
  Begin(std::move(job));
}

void RPCClient::EndCall() {
  busy_ = false;
  // The next call starts in a task of its own, after whatever the thread has queued since.
  exec_.Post([weak = weak_from_this()] {
    if (auto self = weak.lock()) self->RunNext();
  });
}

void RPCClient::Begin(Job job) {
  if (Error e = StartIfNeeded()) {
    job.finish(Unexpected(std::move(e)));
    EndCall();
    return;
  }
  const int64_t id = next_id_++;
  std::string line;
  line.reserve(kLineRoom);
  {
    json::Writer w(line);
    w.BeginObject();
    w.Key("jsonrpc");
    w.String("2.0");
    w.Key("id");
    w.Int(id);
    w.Key("method");
    w.String(job.method);
    w.Key("params");
    Error e = job.write_params(w);
    w.EndObject();
    if (!e) e = w.error();
    job.write_params = nullptr;  // the params (and a secret in them) go now
    if (e) {
      detail::Wipe(line);
      job.finish(Unexpected(std::move(e)));
      EndCall();
      return;
    }
  }
  line += '\n';

  // Register and write in one step of the client's thread: no answer line can be handled in
  // between.
  const double timeout = job.timeout;
  pending_.emplace(Pending{id, std::move(job), 0});
  const auto limit = Scaled(timeout, opts_.timeout_scale);
  const auto write_limit = std::max(std::chrono::milliseconds(1), std::chrono::ceil<std::chrono::milliseconds>(limit));
  Error w = process_->WriteAll(line, write_limit);
  detail::Wipe(line);
  if (w) {
    if (Is(w, ErrProcessTimeout)) {
      // The program has not read its input for a whole time-out, and part of the line may be
      // in the pipe, which would garble the next request: end the program (the exit counts).
      IgnoreError(process_->Signal(SIGTERM), "a program that has ended needs no signal");
      Complete(Unexpected(Transport(kNoAnswer)));
    } else {
      Complete(Unexpected(Transport(kNotRunning)));
    }
    return;
  }
  pending_->timer = exec_.PostAfter(limit, [weak = weak_from_this(), id] {
    if (auto self = weak.lock()) self->Expire(id);
  });
}

void RPCClient::Complete(Result<std::string> answer) {
  Pending p = std::move(*pending_);
  pending_.reset();
  if (p.timer != 0) exec_.Cancel(p.timer);
  p.job.finish(std::move(answer));
  EndCall();
}

Error RPCClient::StartIfNeeded() {
  if (process_ && process_->Running()) return {};
  const MonoTime now = clock_.Now();
  std::erase_if(exits_, [&](MonoTime t) { return now - t >= kRestartWindow; });
  if (exits_.size() >= kRestartLimit) return Transport(kKeepsStopping);
  stopping_ = false;

  ProcessOptions o;
  o.argv.push_back(launch_.executable);
  o.argv.insert(o.argv.end(), launch_.arguments.begin(), launch_.arguments.end());
  o.stdin_mode = o.stdout_mode = o.stderr_mode = StdioMode::Pipe;
  const int64_t g = ++generation_;
  VN_TRY(Process child, Process::Start(o));

  std::weak_ptr<RPCClient> weak = weak_from_this();
  auto report = [weak, g](ExitStatus s) {
    if (auto self = weak.lock()) {
      self->exec_.Post([weak, g, s] {
        if (auto self = weak.lock()) self->ChildEnded(g, s);
      });
    }
  };
  std::function<void(ExitStatus)> on_exit = report;
  if (opts_.exit_reports) {
    on_exit = [hook = opts_.exit_reports, report](ExitStatus s) { hook([report, s] { report(s); }); };
  }
  VN_CHECK(child.OnExit(std::move(on_exit)));
  child.Release();

  process_.emplace(std::move(child));
  exit_status_.reset();
  output_ended_ = false;

  HelperLog::Forward(process_->TakeStderr(), LogTarget{log_, std::string(kLogSubsystem), "core"});
  PipeLines::Read(
      process_->TakeStdout(),
      [weak](std::string line) {
        if (auto self = weak.lock()) {
          self->exec_.Post([weak, line = std::move(line)]() mutable {
            if (auto self = weak.lock()) self->Receive(std::move(line));
          });
        }
      },
      [weak, g] {
        if (auto self = weak.lock()) {
          self->exec_.Post([weak, g] {
            if (auto self = weak.lock()) self->OutputEnded(g);
          });
        }
      });
  return {};
}

void RPCClient::Receive(std::string line) {
  const std::optional<int64_t> id = AnswerID(line);
  if (!id || !pending_ || pending_->id != *id) {
    detail::Wipe(line);  // not an answer this client waits for: a late one, or junk
  } else {
    Complete(std::move(line));  // read and wiped there
  }
  // An answer may carry a secret (the device identity): the JSON layer's buffers on this thread
  // keep no copy of it.
  json::WipeThreadBuffers();
}

void RPCClient::Expire(int64_t id) {
  if (!pending_ || pending_->id != id) return;
  pending_->timer = 0;  // it has run
  Complete(Unexpected(Transport(kNoAnswer)));
}

void RPCClient::ChildEnded(int64_t generation, ExitStatus status) {
  if (generation != generation_) return;
  exit_status_ = StatusNumber(status);
  if (output_ended_) Exited(generation, *exit_status_);
}

void RPCClient::OutputEnded(int64_t generation) {
  if (generation != generation_) return;
  output_ended_ = true;
  if (exit_status_) Exited(generation, *exit_status_);
}

void RPCClient::Exited(int64_t generation, int status) {
  if (generation != generation_ || !process_) return;
  process_.reset();
  if (!stopping_) exits_.push_back(clock_.Now());
  if (pending_) Complete(Unexpected(Transport(StoppedMessage(status))));
}

void RPCClient::Stop(std::shared_ptr<Executor> on, std::move_only_function<void()> done) {
  exec_.Post([self = shared_from_this(), on = std::move(on), done = std::move(done)]() mutable {
    self->StopNow();
    on->Post(std::move(done));
  });
}

void RPCClient::StopNow() {
  stopping_ = true;
  if (!process_) return;
  process_->CloseStdin();
  IgnoreError(process_->Signal(SIGTERM), "a program that has ended needs no signal");
}

RPCClient::State RPCClient::Inspect() {
  std::promise<State> got;
  exec_.Post([self = shared_from_this(), &got] {
    State s;
    if (self->process_) {
      s.pid = self->process_->pid();
      s.running = self->process_->Running();
    }
    s.generation = self->generation_;
    s.next_id = self->next_id_;
    s.exits = self->exits_.size();
    s.stopping = self->stopping_;
    s.queued = self->queue_.size();
    got.set_value(s);
  });
  return got.get_future().get();
}

}  // namespace vn::app
