#include "coreclient/rpc_client.h"

#include <signal.h>
#include <string.h>

#include <algorithm>
#include <cmath>
#include <future>
#include <mutex>
#include <utility>

#include "appinfo/app_info.h"
#include "base/crypto/secret.h"
#include "coreclient/helper_log.h"
#include "coreclient/pipe_lines.h"
#include "coreclient/service_start.h"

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

bool Digits(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// A line of a service program's log without its "name: yyyy/mm/dd hh:mm:ss " prefix.
std::string_view WithoutLogPrefix(std::string_view line) {
  const size_t colon = line.find(": ");
  if (colon == std::string_view::npos) return line;
  std::string_view rest = line.substr(colon + 2);
  if (rest.size() < 20 || rest[4] != '/' || rest[7] != '/' || rest[10] != ' ' || rest[13] != ':' || rest[16] != ':' ||
      rest[19] != ' ')
    return line;
  if (!Digits(rest.substr(0, 4)) || !Digits(rest.substr(5, 2)) || !Digits(rest.substr(8, 2)) ||
      !Digits(rest.substr(11, 2)) || !Digits(rest.substr(14, 2)) || !Digits(rest.substr(17, 2)))
    return line;
  return rest.substr(20);
}

}  // namespace

// Forwards a program's standard error to the log and remembers its last line.
class LastLineSink final : public LogSink {
 public:
  explicit LastLineSink(std::shared_ptr<LogSink> to) : to_(std::move(to)) {}
  bool Enabled(LogLevel) const override { return true; }  // every line is remembered
  void Write(const LogEntry& entry) override {
    {
      std::lock_guard lock(mu_);
      last_ = entry.text;
    }
    if (to_->Enabled(entry.level)) to_->Write(entry);
  }
  std::string Last() const {
    std::lock_guard lock(mu_);
    return last_;
  }

 private:
  std::shared_ptr<LogSink> to_;
  mutable std::mutex mu_;
  std::string last_;
};

namespace detail {

Error AnswerError(const ErrorObject& e) { return MakeError<CoreError>(CoreError::FromErrorObject(e)); }

Error EmptyAnswer() { return Transport(RPCClient::kEmptyAnswer); }

}  // namespace detail

std::string RPCClient::StoppedMessage(int status) {
  return "Vantrel's sync helper stopped unexpectedly (status " + std::to_string(status) + ").";
}

std::string RPCClient::StoppedMessage(int status, std::string_view last_error_line) {
  std::string reason(WithoutLogPrefix(last_error_line));
  while (!reason.empty() && (reason.back() == ' ' || reason.back() == '\r')) reason.pop_back();
  if (reason.empty()) return StoppedMessage(status);
  constexpr size_t kMaxReason = 300;
  if (reason.size() > kMaxReason) {
    reason.resize(kMaxReason);
    while (!reason.empty() && (static_cast<unsigned char>(reason.back()) & 0xC0) == 0x80) reason.pop_back();
    if (!reason.empty() && static_cast<unsigned char>(reason.back()) >= 0xC0) reason.pop_back();
    reason += "…";
  }
  const char end = reason.back();
  if (end != '.' && end != '!' && end != '?') reason += '.';
  return "Vantrel's sync helper stopped unexpectedly (status " + std::to_string(status) + "): " + reason;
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
      log_(opts_.log != nullptr ? opts_.log : std::make_shared<StderrLogSink>()),
      restarts_(opts_.clock != nullptr ? *opts_.clock : BootClock()),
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
      crypto::Wipe(line);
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
  crypto::Wipe(line);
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
  if (!restarts_.MayStart()) return Transport(kKeepsStopping);
  stopping_ = false;

  const int64_t g = ++generation_;
  std::weak_ptr<RPCClient> weak = weak_from_this();
  auto report = [weak, g](ExitStatus s) {
    if (auto self = weak.lock()) {
      self->exec_.Post([weak, g, s] {
        if (auto self = weak.lock()) self->ChildEnded(g, s);
      });
    }
  };
  VN_TRY(Process child, StartService(launch_.executable, launch_.arguments, report, opts_.exit_reports));

  process_.emplace(std::move(child));
  exit_status_.reset();
  exit_by_signal_ = false;
  output_ended_ = false;
  stderr_ended_ = false;
  stderr_waited_ = false;
  if (stderr_wait_ != 0) exec_.Cancel(std::exchange(stderr_wait_, 0));
  stderr_ = std::make_shared<LastLineSink>(log_);

  HelperLog::Forward(process_->TakeStderr(), LogTarget{stderr_, std::string(kLogSubsystem), "core"}, [weak, g] {
    if (auto self = weak.lock()) {
      self->exec_.Post([weak, g] {
        if (auto self = weak.lock()) self->StderrEnded(g);
      });
    }
  });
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
    crypto::Wipe(line);  // not an answer this client waits for: a late one, or junk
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
  exit_by_signal_ = status.signal != 0;
  MaybeExited(generation);
}

void RPCClient::OutputEnded(int64_t generation) {
  if (generation != generation_) return;
  output_ended_ = true;
  MaybeExited(generation);
}

void RPCClient::StderrEnded(int64_t generation) {
  if (generation != generation_) return;
  stderr_ended_ = true;
  MaybeExited(generation);
}

void RPCClient::MaybeExited(int64_t generation) {
  if (generation != generation_ || !exit_status_ || !output_ended_) return;
  if (!stderr_ended_ && !stderr_waited_) {
    // The program's last words may still be in the pipe: they give the reason of its end.
    if (stderr_wait_ == 0) {
      stderr_wait_ = exec_.PostAfter(kStderrGrace, [weak = weak_from_this(), generation] {
        if (auto self = weak.lock()) {
          self->stderr_wait_ = 0;
          self->stderr_waited_ = true;
          self->MaybeExited(generation);
        }
      });
    }
    return;
  }
  if (stderr_wait_ != 0) exec_.Cancel(std::exchange(stderr_wait_, 0));
  Exited(generation, *exit_status_);
}

void RPCClient::Exited(int64_t generation, int status) {
  if (generation != generation_ || !process_) return;
  process_.reset();
  if (!stopping_) restarts_.Exited();
  // The program's own reason: the line it wrote last, when it ended by itself (not by a signal,
  // nor because it was told to) and that line is not the summary of a request it had finished.
  std::string reason;
  if (!stopping_ && !exit_by_signal_ && stderr_) {
    reason = stderr_->Last();
    if (HelperLog::IsSummary(reason)) reason.clear();
  }
  if (pending_) Complete(Unexpected(Transport(StoppedMessage(status, reason))));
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
    s.exits = self->restarts_.exits();
    s.stopping = self->stopping_;
    s.queued = self->queue_.size();
    got.set_value(s);
  });
  return got.get_future().get();
}

}  // namespace vn::app
