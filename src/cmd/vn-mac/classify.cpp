#include "cmd/vn-mac/classify.h"

#include <cerrno>

#include "safaribm/safaribm.h"

namespace vn::mac {

namespace {

bool IsNetworkErrno(int code) {
  switch (code) {
    case ECONNREFUSED:
    case ECONNRESET:
    case ECONNABORTED:
    case ENETDOWN:
    case ENETUNREACH:
    case ENETRESET:
    case EHOSTDOWN:
    case EHOSTUNREACH:
    case ETIMEDOUT:
      return true;
    default:
      return false;
  }
}

// Whether err or an error it wraps (at any depth) is a system error whose code passes pred.
template <class Pred>
bool HasOSError(const Error& err, Pred pred) {
  std::vector<Error> stack;
  if (err) stack.push_back(err);
  while (!stack.empty()) {
    Error e = std::move(stack.back());
    stack.pop_back();
    const auto* os = dynamic_cast<const OSError*>(e.node());
    if (os != nullptr && pred(os->code)) return true;
    for (auto& c : e.node()->Causes())
      if (c) stack.push_back(std::move(c));
  }
  return false;
}

RpcError App(std::string_view message, std::string_view kind) {
  return RpcError(kAppError, std::string(message), std::string(kind));
}

}  // namespace

bool IsNoAccess(const Error& err) {
  return HasOSError(err, [](int c) { return c == EACCES || c == EPERM || c == ENOENT; });
}

RpcError Classify(const Error& err) {
  if (const auto* rpc = As<RpcError>(err)) return *rpc;
  if (IsNoAccess(err))
    return App("Vantrel can't read Safari's bookmarks. Choose the Safari folder again.", kind::kNoAccess);
  if (Is(err, safaribm::ErrUnexpected))
    return App("Safari's bookmarks file has a layout Vantrel doesn't recognise, so Vantrel left it alone.",
               kind::kFormat);
  if (Is(err, safaribm::ErrChanged))
    return App("Safari kept changing its bookmarks during the sync. Vantrel will try again shortly.",
               kind::kConflict);
  if (Is(err, ErrDeadlineExceeded) || HasOSError(err, IsNetworkErrno))
    return App("Vantrel can't reach its server. It will try again when the Mac is online.", kind::kNetwork);
  return App("Something went wrong: " + err.Message(), kind::kServer);
}

}  // namespace vn::mac
