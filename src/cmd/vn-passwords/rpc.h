// The JSON-RPC server of the password service: a reader on the caller's thread queues request
// lines for ONE worker that runs them strictly in order through the method table, and answers
// "status" and "ping" at once from the last results while the worker is busy with something
// else.
#pragma once

#include <cstddef>
#include <functional>

#include "base/context.h"
#include "base/error.h"
#include "cmd/vn-passwords/app.h"
#include "rpc/line.h"
#include "rpc/message.h"

namespace vn::pw::service {

// The service's own error codes beside the standard ones.
inline constexpr int kNeedsApproval = -32001;
inline constexpr int kPlanChangedCode = -32002;
inline constexpr int kNeedsUnlock = -32003;
inline constexpr int kRuleDisabledCode = -32004;

// Requests waiting for the worker; the reader stops reading while the queue is full.
inline constexpr size_t kQueueSize = 256;

// The answer's error for a handler's error: an RpcError in its chain as it is, else a code by
// the error's identity and the error's full text.
rpc::RpcError ToRPCError(const Error& err);

struct ServeOptions {
  // Called by the reader after each hand-over with the number of requests then waiting (for
  // tests of the queue's bound).
  std::function<void(size_t waiting)> on_queued;
};

// Serves until the input ends (then every queued request still runs and is answered) and
// returns: the worker's error (a failed answer write), else the reading error (ErrLineTooLong
// for an over-long line), else success. Once ctx is cancelled the worker stops after its next
// answer; the requests queued by then are answered with the cancellation without running, and
// the reader stops at its next hand-over.
Error ServeRPC(const Context& ctx, App& app, const rpc::ReadFn& in, const rpc::WriteFn& out,
               const ServeOptions& options = {});

}  // namespace vn::pw::service
