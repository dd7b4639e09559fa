#include "cmd/vn-passwords/rpc.h"

#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "base/crypto/secret.h"
#include "base/json/json.h"
#include "pw/engine/apply.h"

namespace vn::pw::service {

rpc::RpcError ToRPCError(const Error& err) {
  if (const auto* r = As<rpc::RpcError>(err)) return *r;
  int code = rpc::kAppError;
  if (NeedsUnlock(err))
    code = kNeedsUnlock;
  else if (Is(err, engine::ErrNeedsApproval))
    code = kNeedsApproval;
  else if (Is(err, ErrPlanChanged))
    code = kPlanChangedCode;
  else if (Is(err, ErrRuleDisabled))
    code = kRuleDisabledCode;
  return rpc::RpcError(code, err.Message());
}

namespace {

// What the busy description takes from any request's params.
struct BusyParams {
  std::string rule_id;
  std::optional<PassInfo> pass;
  static constexpr auto kJsonFields =
      std::make_tuple(json::Field("ruleId", &BusyParams::rule_id), json::Field("pass", &BusyParams::pass));
};

class Server {
 public:
  Server(App& app, const rpc::WriteFn& out, const ServeOptions& options) : app_(app), out_(out), options_(options) {}

  Error Run(const Context& ctx, const rpc::ReadFn& in);

 private:
  bool Push(rpc::Request req);  // false: the worker has ended
  std::optional<rpc::Request> Pop();
  void Close();
  void Work(const Context& ctx);
  // Ends the worker: from now on no request is queued, and the ones still waiting are taken
  // out, answered with `answer_queued` when it is set, and their secrets wiped.
  void EndWork(Error err, const Error& answer_queued = Error());
  std::shared_ptr<const BusyInfo> NewBusy(const rpc::Request& req) const;
  bool AnswerCached(const rpc::Request& req);
  void SetProgress(RuleProgress p);
  Error Write(const std::string& line);

  App& app_;
  const rpc::WriteFn& out_;
  const ServeOptions& options_;

  std::mutex out_mu_;  // one answer line at a time; never held together with mu_

  // Lock order: q_mu_ before mu_.
  std::mutex mu_;                          // guards the three below
  std::shared_ptr<const BusyInfo> busy_;   // replaced whole, never changed in place
  std::optional<std::string> status_;      // the last status result's JSON text
  std::optional<std::string> ping_vault_;  // the last ping's (or status's) "vault" JSON text

  std::mutex q_mu_;  // guards the queue and the worker's end
  std::condition_variable q_room_, q_item_;
  std::deque<rpc::Request> q_;
  bool closed_ = false;
  bool worker_done_ = false;
  Error worker_err_;
};

Error Server::Write(const std::string& line) {
  std::lock_guard lock(out_mu_);
  return out_(line);
}

bool Server::Push(rpc::Request req) {
  size_t waiting;
  {
    std::unique_lock lock(q_mu_);
    q_room_.wait(lock, [&] { return q_.size() < kQueueSize || worker_done_; });
    if (worker_done_) return false;
    q_.push_back(std::move(req));
    waiting = q_.size();
  }
  q_item_.notify_one();
  if (options_.on_queued) options_.on_queued(waiting);
  return true;
}

std::optional<rpc::Request> Server::Pop() {
  std::unique_lock lock(q_mu_);
  q_item_.wait(lock, [&] { return !q_.empty() || closed_; });
  if (q_.empty()) return std::nullopt;
  rpc::Request req = std::move(q_.front());
  q_.pop_front();
  {
    // Taken and marked busy in one step: the reader never sees the worker idle with this
    // request neither queued nor running.
    auto busy = NewBusy(req);
    std::lock_guard busy_lock(mu_);
    busy_ = std::move(busy);
  }
  lock.unlock();
  q_room_.notify_one();
  return req;
}

void Server::Close() {
  {
    std::lock_guard lock(q_mu_);
    closed_ = true;
  }
  q_item_.notify_all();
}

void Server::EndWork(Error err, const Error& answer_queued) {
  std::deque<rpc::Request> left;
  {
    std::lock_guard lock(q_mu_);
    worker_done_ = true;
    worker_err_ = std::move(err);
    left.swap(q_);
  }
  q_room_.notify_all();
  // A request that was queued was accepted: it gets an answer, even though it never runs, so
  // that nobody waits for it while the reader waits for input that may never come.
  for (rpc::Request& req : left) {
    if (answer_queued && !req.Notification())
      IgnoreError(Write(rpc::ErrorAnswer(req.id.text, ToRPCError(answer_queued))),
                  "the worker has ended; nothing is left to report a failed answer to");
    if (CarriesSecrets(req.method)) crypto::SecureZero(req.params.text.data(), req.params.text.size());
  }
}

std::shared_ptr<const BusyInfo> Server::NewBusy(const rpc::Request& req) const {
  auto busy = std::make_shared<BusyInfo>();
  busy->method = req.method;
  busy->since = app_.clock.Now();
  // A request whose params don't fit is described by its method alone; its own decoding
  // reports the problem.
  const std::string& raw = req.params.text;
  BusyParams p;
  if (raw.empty() || raw == "null" || !json::Decode(raw, p)) {
    busy->rule_id = std::move(p.rule_id);
    if (req.method == "apply") busy->pass = std::move(p.pass);
    if (req.method == "cleanForeignFields") busy->rule_id = std::string(kCleanupRuleID);
  }
  return busy;
}

void Server::Work(const Context& ctx) {
  for (;;) {
    std::optional<rpc::Request> req = Pop();
    if (!req) return EndWork(Error());
    Result<Reply> r = app_.Dispatch(ctx, req->method, req->params.text);
    if (CarriesSecrets(req->method)) crypto::Wipe(req->params.text);
    {
      std::lock_guard lock(mu_);
      busy_.reset();
      if (r && r->kind == ReplyKind::Status) {
        status_ = r->json;
        ping_vault_ = r->vault;
      } else if (r && r->kind == ReplyKind::Ping) {
        ping_vault_ = r->vault;
      }
    }
    if (!req->Notification()) {
      std::string line = r ? rpc::Answer(req->id.text, r->json) : rpc::ErrorAnswer(req->id.text, ToRPCError(r.error()));
      if (Error err = Write(line)) return EndWork(std::move(err));
    }
    // Interrupted: the requests still queued are answered with the cancellation, not run.
    if (Error interrupted = ctx.Err()) return EndWork(Error(), interrupted);
  }
}

bool Server::AnswerCached(const rpc::Request& req) {
  const bool status = req.method == "status";
  if (!status && req.method != "ping") return false;
  std::shared_ptr<const BusyInfo> busy;
  std::string body;
  {
    // Only while the worker runs something or has something queued: otherwise the request
    // queues and gets a fresh answer, so a cached copy never stands in for a status the
    // worker could give now. A request just queued counts as busy: the worker may not have
    // woken for it yet, and a status behind it would wait for all of it.
    std::lock_guard q_lock(q_mu_);
    std::lock_guard lock(mu_);
    if (busy_)
      busy = busy_;
    else if (!q_.empty())
      busy = NewBusy(q_.front());
    else
      return false;
    if (status && status_)
      body = *status_;
    else if (!status && ping_vault_)
      body = R"({"vault":)" + *ping_vault_ + "}";
    else
      return false;
  }
  auto busy_text = json::Encode(*busy);
  if (!busy_text) return false;
  // Both results are JSON objects: "busy" and "cached" go last.
  body.pop_back();
  body += R"(,"busy":)";
  body += *busy_text;
  body += R"(,"cached":true})";
  IgnoreError(Write(rpc::Answer(req.id.text, body)),
              "the reader drops an answer it can't write; the worker's next answer reports the output");
  return true;
}

void Server::SetProgress(RuleProgress p) {
  std::lock_guard lock(mu_);
  if (!busy_ || busy_->rule_id != p.rule_id) return;
  auto next = std::make_shared<BusyInfo>(*busy_);
  next->progress = std::move(p);
  busy_ = std::move(next);
}

Error Server::Run(const Context& ctx, const rpc::ReadFn& in) {
  app_.bg = ctx;
  app_.runs.SetProgressSink([this](RuleProgress p) { SetProgress(std::move(p)); });
  std::thread worker([this, &ctx] { Work(ctx); });

  rpc::LineReader lines(in);
  Error read_err;
  bool worker_ended = false;
  for (;;) {
    auto next = lines.Next();
    if (!next) {
      read_err = next.error();
      break;
    }
    if (!*next) break;
    if ((*next)->empty()) continue;
    rpc::ParsedLine parsed = rpc::ParseLine(**next);
    if (parsed.error || CarriesSecrets(parsed.request.method)) lines.ZeroLast();
    if (parsed.error) {
      IgnoreError(Write(rpc::ErrorAnswer(parsed.request.id.text, *parsed.error)),
                  "the reader drops an answer it can't write; the worker's next answer reports the output");
      continue;
    }
    if (!parsed.request.Notification() && AnswerCached(parsed.request)) continue;
    if (!Push(std::move(parsed.request))) {
      worker_ended = true;
      break;
    }
  }
  Close();
  worker.join();
  app_.runs.SetProgressSink(nullptr);
  if (worker_err_) return worker_err_;
  if (worker_ended) return Error();
  return read_err;
}

}  // namespace

Error ServeRPC(const Context& ctx, App& app, const rpc::ReadFn& in, const rpc::WriteFn& out,
               const ServeOptions& options) {
  Server server(app, out, options);
  return server.Run(ctx, in);
}

}  // namespace vn::pw::service
