/*
 * Turns an error, with whatever it wraps, into the single answer the application shows. The tests
 * run in a fixed order and the first match wins, so moving one can change the answer for an error
 * that fits several. Errors that fit none end in a general sentence that carries their own
 * message.
 */
#include "cmd/vn-mac/classify.h"

#include <cerrno>

#include "client/client.h"
#include "client/http.h"
#include "client/logview.h"
#include "safaribm/safaribm.h"

namespace vn::mac {

namespace {

// Whether err or an error it wraps (at any depth) is a system error whose code passes pred.
template <class Pred>
bool HasOSError(const Error& err, Pred pred) {
  // A walk with its own stack instead of recursion. Empty errors are kept off it because the loop
  // uses node() without a check.
  std::vector<Error> stack;
  if (err) stack.push_back(err);
  while (!stack.empty()) {
    Error e = std::move(stack.back());
    stack.pop_back();
    const auto* os = dynamic_cast<const OSError*>(e.node());
    if (os != nullptr && pred(os->code)) return true;
    // The causes are searched even below an OSError that pred turned down, so a wrapper with
    // another code doesn't hide an ENOENT further in.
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
  // An RpcError already has its code and sentence. Testing for it first keeps the later, broader
  // tests from replacing them.
  if (const auto* rpc = As<RpcError>(err)) return *rpc;
  if (IsNoAccess(err))
    return App("Vantrel can't read Safari's bookmarks. Choose the Safari folder again.", kind::kNoAccess);
  if (Is(err, safaribm::ErrUnexpected))
    return App("Safari's bookmarks file has a layout Vantrel doesn't recognise, so Vantrel left it alone.",
               kind::kFormat);
  if (Is(err, safaribm::ErrChanged))
    return App("Safari kept changing its bookmarks during the sync. Vantrel will try again shortly.", kind::kConflict);
  // An APIError doesn't get past this block: a code without a sentence of its own gets the general
  // server answer at the end.
  if (const auto* api = As<client::APIError>(err)) {
    const std::string& code = api->Code;
    if (code == client::kCodeTooBig)
      return App("Your bookmarks are over Vantrel's 5 MB limit (about 30,000 bookmarks). Remove some to keep syncing.",
                 kind::kLimit);
    if (code == client::kCodeClockSkew)
      return App("This Mac's clock is wrong. Check the date and time in System Settings.", kind::kServer);
    if (code == client::kCodeNoAccount)
      return App(
          "This Vantrel account no longer exists: Vantrel deletes accounts that no device has used for 12 months. "
          "Safari's bookmarks are untouched; set Vantrel up again as a new account to keep syncing.",
          kind::kDeleted);
    if (code == client::kCodeDeviceRemoved)
      return App("This Mac was removed from your Vantrel account.", kind::kRemoved);
    if (code == client::kCodeUpgradeRequired)
      return App("This version of Vantrel for Mac is out of date. Install the update to keep syncing.",
                 kind::kRejected);
    return App("Vantrel's server couldn't complete the request. Vantrel will try again.", kind::kServer);
  }
  if (Is(err, client::ErrWaitingLockOut))
    return App(
        "A lock-out started on another device isn't finished yet. Open Vantrel on that device, or add a device "
        "with your 24 words, and Vantrel will carry on.",
        kind::kNetwork);
  if (Is(err, client::ErrRotating))
    return App("Another device is changing your account's keys. Vantrel will try again shortly.", kind::kNetwork);
  if (Is(err, client::ErrServerData))
    return App("Data from Vantrel's server failed verification, so Vantrel didn't use it.", kind::kServer);
  // A request that ran out of time is reported like a lost connection, since the user can do the
  // same about both: wait for the next try.
  if (Is(err, ErrDeadlineExceeded) || client::IsNetworkError(err))
    return App("Vantrel can't reach its server. It will try again when the Mac is online.", kind::kNetwork);
  return App("Something went wrong: " + err.Message(), kind::kServer);
}

}  // namespace vn::mac
