#include "pwlink/passwords_rpc.h"

#include <fcntl.h>
#include <signal.h>

#include <algorithm>
#include <future>
#include <utility>

#include "appinfo/app_info.h"
#include "coreclient/helper_log.h"
#include "coreclient/pipe_lines.h"
#include "coreclient/service_start.h"

namespace vn::app {

namespace {

std::chrono::nanoseconds Scaled(double seconds, double scale) {
  const double ns = seconds * scale * 1e9;
  if (!(ns > 0)) return std::chrono::nanoseconds(0);
  if (ns >= 9e18) return std::chrono::nanoseconds(int64_t{9'000'000'000'000'000'000});
  return std::chrono::nanoseconds(static_cast<int64_t>(ns));
}

// How a child's end is reported: its exit code, or the number of the signal that ended it.
int StatusNumber(const ExitStatus& s) { return s.signal != 0 ? s.signal : s.code; }

bool AnsweredWhileBusy(std::string_view method) { return method == "status" || method == "ping"; }

}  // namespace

std::string PasswordsRPC::StoppedMessage(int status) {
  return "Vantrel's passwords helper stopped (status " + std::to_string(status) + ").";
}

Result<PasswordsRPC::Launch> PasswordsRPC::Locate(const Environment& env, bool distributed, std::string_view exe_dir,
                                                  bool demo) {
  const Environment none;
  const Environment& vars = distributed ? none : env;
  std::optional<std::string> program = FindServiceProgram(vars, kProgramVariable, kProgram, exe_dir);
  if (!program) return Unexpected(MakePasswordsError(-1, std::string(kMissing)));
  Launch launch{*program, {}};
  if (auto dir = Setting(vars, "VANTREL_DIR")) {
    launch.arguments.emplace_back("--dir");
    launch.arguments.emplace_back(std::string(*dir) + "/passwords");
  }
  if (auto api = Setting(vars, "VANTREL_API")) {
    launch.arguments.emplace_back("--api");
    launch.arguments.emplace_back(*api);
  }
  if (demo) launch.arguments.emplace_back("--demo");
  launch.arguments.emplace_back("rpc");
  return launch;
}

Result<PasswordsRPC::Launch> PasswordsRPC::Locate(bool demo) {
  return Locate(ProcessEnvironment(), AppInfo::IsDistributed(), ExecutableFolder(), demo);
}

std::shared_ptr<PasswordsRPC> PasswordsRPC::Make(Launch launch, Options options) {
  return std::shared_ptr<PasswordsRPC>(new PasswordsRPC(std::move(launch), std::move(options)));
}

PasswordsRPC::PasswordsRPC(Launch launch, Options options)
    : launch_(std::move(launch)),
      opts_(std::move(options)),
      log_(opts_.log != nullptr ? opts_.log : std::make_shared<StderrLogSink>()),
      restarts_(opts_.clock != nullptr ? *opts_.clock : BootClock()),
      exec_(std::make_shared<SerialExecutor>("PasswordsRPC")) {}

// The process, when there is one, was released at its start: dropping it closes this side's
// pipes and nothing else; the writer closes the child's input.
PasswordsRPC::~PasswordsRPC() {
  for (auto& q : queue_) crypto::Wipe(q.line);
}

void PasswordsRPC::Post(Job job) {
  exec_->Post([self = shared_from_this(), job = std::move(job)]() mutable { self->Begin(std::move(job)); });
}

void PasswordsRPC::Begin(Job job) {
  if (Error e = StartIfNeeded()) {
    job.finish(Unexpected(std::move(e)));
    return;
  }
  const int64_t id = next_id_++;
  Queued q;
  q.id = id;
  q.line.reserve(kLineRoom);
  Error e = job.write(q.line, id);
  job.write = nullptr;  // the params (and a secret in them) go now
  if (e) {
    crypto::Wipe(q.line);
    job.finish(Unexpected(std::move(e)));
    return;
  }
  pending_.emplace(id, Pending{job.method, std::move(job.finish), 0});
  self_ = shared_from_this();
  q.method = std::move(job.method);
  q.label = job.label.value_or(q.method);
  q.priority = job.priority;
  q.timeout = job.timeout;

  if (running_ && AnsweredWhileBusy(q.method)) {
    Send(q);
    return;
  }
  if (q.priority == Priority::kUser) {
    auto at = std::find_if(queue_.begin(), queue_.end(), [](const Queued& o) { return o.priority != Priority::kUser; });
    queue_.insert(at, std::move(q));
  } else {
    queue_.push_back(std::move(q));
  }
  Pump();
}

void PasswordsRPC::Send(Queued& q) {
  // Handed to the writer (without an input, not yet possible here as every call starts the
  // program first, the request is left to its time-out). A line the writer refuses, as its
  // pipe has failed already, fails like a failed write.
  const bool handed = input_ == nullptr || input_->Write(q.id, std::move(q.line));
  crypto::Wipe(q.line);
  auto it = pending_.find(q.id);
  if (it == pending_.end()) return;
  it->second.timer = exec_->PostAfter(Scaled(q.timeout, opts_.timeout_scale), [weak = weak_from_this(), id = q.id] {
    if (auto self = weak.lock()) self->Expire(id);
  });
  if (!handed) WriteFailed(q.id);
}

void PasswordsRPC::Pump() {
  while (!running_) {
    if (queue_.empty()) {
      activity_.label.reset();
      activity_.user = false;
      break;
    }
    Queued q = std::move(queue_.front());
    queue_.pop_front();
    if (!pending_.contains(q.id)) {
      crypto::Wipe(q.line);
      continue;
    }
    Send(q);
    running_ = q.id;
    activity_.label = q.label;
    activity_.user = q.priority == Priority::kUser;
    activity_.serial++;
  }
  activity_.queued = static_cast<int64_t>(queue_.size());
  Publish();
  if (pending_.empty()) self_.reset();  // the task that runs this holds the link
}

void PasswordsRPC::Publish() {
  if (observer_) observer_(activity_);
}

std::optional<PasswordsRPC::Pending> PasswordsRPC::Take(int64_t id) {
  auto it = pending_.find(id);
  if (it == pending_.end()) return std::nullopt;
  Pending p = std::move(it->second);
  pending_.erase(it);
  if (p.timer != 0) exec_->Cancel(p.timer);
  if (pending_.empty() && !running_) self_.reset();
  return p;
}

void PasswordsRPC::Receive(std::string line) {
  const std::optional<int64_t> id = AnswerID(line);
  std::optional<Pending> p;
  if (id) p = Take(*id);
  if (p) {
    p->finish(std::move(line));  // read and wiped there
  } else {
    crypto::Wipe(line);  // no call waits for it: a late reply, or junk
  }
  // A reply may carry what the service keeps secret: the JSON layer's buffers on this thread
  // keep no copy of it.
  json::WipeThreadBuffers();
  if (id && running_ == *id) {
    running_.reset();
    Pump();
  }
}

void PasswordsRPC::Expire(int64_t id) {
  auto it = pending_.find(id);
  if (it == pending_.end()) return;
  it->second.timer = 0;  // it has run
  std::optional<Pending> p = Take(id);
  if (input_ != nullptr) input_->Drop(id);
  p->finish(Unexpected(MakePasswordsError(-2, p->method + " timed out.")));
  if (running_ == id) {
    running_.reset();
    Pump();
  }
}

void PasswordsRPC::WriteFailed(int64_t id) {
  if (!pending_.contains(id)) return;
  // The program has closed its input: nearly always because it has ended, and then its exit,
  // reported a moment later, fails the request with the reason. One that lives on without
  // reading fails it once the moment has passed.
  exec_->PostAfter(kExitGrace, [weak = weak_from_this(), id] {
    if (auto self = weak.lock()) self->NotRunning(id);
  });
}

void PasswordsRPC::NotRunning(int64_t id) {
  if (std::optional<Pending> p = Take(id)) p->finish(Unexpected(MakePasswordsError(-1, std::string(kNotRunning))));
  if (running_ == id) {
    running_.reset();
    Pump();
  }
}

Error PasswordsRPC::StartIfNeeded() {
  if (process_ && process_->Running()) return {};
  if (!restarts_.MayStart()) return MakePasswordsError(-1, std::string(kKeepsStopping));
  stopping_ = false;

  const int64_t g = ++generation_;
  std::weak_ptr<PasswordsRPC> weak = weak_from_this();
  std::shared_ptr<SerialExecutor> exec = exec_;
  auto report = [exec, weak, g](ExitStatus s) {
    exec->Post([weak, g, s] {
      if (auto self = weak.lock()) self->ChildEnded(g, s);
    });
  };
  VN_TRY(Process child, StartService(launch_.executable, launch_.arguments, report, opts_.exit_reports));

  // The writer takes its own copy of the input's descriptor: the process object keeps (and
  // closes) the original, and must not write to it.
  const int in = ::fcntl(child.stdin_fd(), F_DUPFD_CLOEXEC, 0);
  child.CloseStdin();
  process_.emplace(std::move(child));
  exit_status_.reset();
  output_ended_ = false;
  input_ = std::make_unique<LineWriter>(in, [exec, weak](int64_t id) {
    exec->Post([weak, id] {
      if (auto self = weak.lock()) self->WriteFailed(id);
    });
  });

  HelperLog::Forward(process_->TakeStderr(), LogTarget{log_, std::string(kLogSubsystem), "passwords"});
  PipeLines::Read(
      process_->TakeStdout(),
      [exec, weak](std::string line) {
        exec->Post([weak, line = std::move(line)]() mutable {
          if (auto self = weak.lock())
            self->Receive(std::move(line));
          else
            crypto::Wipe(line);
        });
      },
      [exec, weak, g] {
        exec->Post([weak, g] {
          if (auto self = weak.lock()) self->OutputEnded(g);
        });
      });
  return {};
}

void PasswordsRPC::ChildEnded(int64_t generation, ExitStatus status) {
  if (generation != generation_) return;
  exit_status_ = StatusNumber(status);
  if (output_ended_) Exited(generation, *exit_status_);
}

void PasswordsRPC::OutputEnded(int64_t generation) {
  if (generation != generation_) return;
  output_ended_ = true;
  if (exit_status_) Exited(generation, *exit_status_);
}

void PasswordsRPC::Exited(int64_t generation, int status) {
  if (generation != generation_ || !process_) return;
  process_.reset();
  input_.reset();
  if (!stopping_) restarts_.Exited();
  std::map<int64_t, Pending> taken;
  taken.swap(pending_);
  for (Queued& q : queue_) crypto::Wipe(q.line);
  queue_.clear();
  running_.reset();
  for (auto& [id, p] : taken) {
    if (p.timer != 0) exec_->Cancel(p.timer);
    p.finish(Unexpected(MakePasswordsError(-1, StoppedMessage(status))));
  }
  Pump();
}

void PasswordsRPC::Observe(Observer observer) {
  exec_->Post([self = shared_from_this(), observer = std::move(observer)]() mutable {
    self->observer_ = std::move(observer);
    self->Publish();
  });
}

void PasswordsRPC::Stop(std::shared_ptr<Executor> on, std::move_only_function<void()> done) {
  exec_->Post([self = shared_from_this(), on = std::move(on), done = std::move(done)]() mutable {
    self->StopNow();
    if (done) {
      if (on != nullptr)
        on->Post(std::move(done));
      else
        done();
    }
  });
}

void PasswordsRPC::StopNow() {
  stopping_ = true;
  if (input_ != nullptr) input_->Close();
  if (!process_) return;
  // The program ends by itself once its input has closed, after its own clean-up (the demo
  // service removes its temporary folder); a signal now would cut that short. It is signalled
  // only when it is still running once kStopGrace has passed. The timer holds the link.
  exec_->PostAfter(kStopGrace, [self = shared_from_this(), g = generation_] { self->SignalIfRunning(g); });
}

void PasswordsRPC::SignalIfRunning(int64_t generation) {
  if (generation != generation_ || !process_ || !stopping_) return;
  IgnoreError(process_->Signal(SIGTERM), "a program that has ended needs no signal");
}

PasswordsRPC::State PasswordsRPC::Inspect() {
  std::promise<State> got;
  exec_->Post([self = shared_from_this(), &got] {
    State s;
    if (self->process_) {
      s.pid = self->process_->pid();
      s.running = self->process_->Running();
    }
    s.generation = self->generation_;
    s.next_id = self->next_id_;
    s.exits = self->restarts_.exits();
    s.stopping = self->stopping_;
    s.pending = self->pending_.size();
    s.queued = self->queue_.size();
    s.running_id = self->running_;
    got.set_value(s);
  });
  return got.get_future().get();
}

}  // namespace vn::app
