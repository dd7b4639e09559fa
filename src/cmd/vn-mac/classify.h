// Every failure of a method in the terms the application acts on: an RpcError with a code, a
// finished sentence for the user and, for code -32000, a kind.
#pragma once

#include "base/error.h"
#include "cmd/vn-mac/rpc.h"

namespace vn::mac {

// The user-facing form of err. An RpcError anywhere in err is returned as it is.
RpcError Classify(const Error& err);

// Whether err says a file is missing or may not be read: the system's "no such file",
// "permission denied" and "operation not permitted".
bool IsNoAccess(const Error& err);

}  // namespace vn::mac
