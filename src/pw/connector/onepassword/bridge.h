// 1Password's client SDK through a bridge program of ours. The SDK is published for
// JavaScript (its core is WebAssembly), so each client is a Node process running bridge.js
// (installed in <prefix>/lib/vantrel/op-bridge, beside its pinned node_modules), which loads the
// SDK and answers JSON-RPC 2.0 requests, one per line on its standard input and output: "open",
// "listVaults", "listItems", "getItems", "createItem", "putItem", "deleteItem", "archiveItem"
// and "close". Records cross the pipe in the SDK's own JSON shapes (sdk.h).
//
// The child gets no secret in its arguments or environment: a service account's token travels
// in the "open" request only, and the request's bytes are overwritten once written. Its
// environment is a short list of harmless variables of this process (no NODE_OPTIONS, no
// tokens). Its standard error is discarded.
//
// A Bridge is one client: when its process ends or can no longer be trusted to be in step (an
// unreadable answer, no answer in time, an answer too long), it is killed and reports Gone(),
// and the connector opens a new one on its next call.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/process.h"
#include "pw/connector/onepassword/access.h"
#include "rpc/line.h"

namespace vn::pw::onepassword {

// The longest a call may wait for its answer when the caller's context has no earlier deadline.
inline constexpr std::chrono::minutes kBridgeCallLimit{5};
// GetItemBatches keeps at most this many requests sent and not yet answered, and at most
// kBridgeAheadBytes of them (but always one): enough for the bridge to go on writing answers
// while this side reads and takes in the ones before, through the pauses of a busy machine, and
// little enough that the requests always fit the pipe while the bridge, busy writing, does not
// read them.
inline constexpr size_t kBridgeAhead = 8;
inline constexpr size_t kBridgeAheadBytes = 32 * 1024;

// The bridge's process ended (or was ended) before it answered.
inline const Sentinel ErrBridgeExited{"1Password SDK bridge exited unexpectedly"};
// An answer that is not the answer to the request just sent.
inline const Sentinel ErrBridgeGarbage{"1Password SDK bridge answered something unreadable"};
// No answer before the call's deadline ran out without the caller's context ending.
inline const Sentinel ErrBridgeSilent{"1Password SDK bridge gave no answer in time"};
// An answer line longer than rpc::kMaxLine.
inline const Sentinel ErrBridgeTooLong{"1Password SDK bridge answered more than it may"};
// A call on a bridge that is gone.
inline const Sentinel ErrBridgeGone{"1Password SDK bridge is not running"};

// Where the bridge is and how it runs. The defaults are the installed bridge; tests name a
// stand-in for the SDK or for the bridge itself.
struct BridgeOptions {
  std::string node;        // the Node program; empty: FindNode with this process's PATH
  std::string script;      // bridge.js; empty: DefaultBridgeScript()
  std::string sdk_module;  // empty: the SDK installed beside the bridge
  // The environment the child's is chosen from (BridgeEnvironment); unset: this process's.
  std::optional<std::vector<std::string>> environment;
  std::vector<std::string> extra_env;  // "NAME=value" entries added as they are
  std::chrono::nanoseconds call_limit = kBridgeCallLimit;
};

// The first executable "node" in the folders of path_value, else the first of
// /opt/homebrew/bin, /usr/local/bin and /usr/bin that holds one.
std::optional<std::string> FindNode(std::string_view path_value);
// The installed bridge beside this program: <folder of the executable>/../lib/vantrel/op-bridge/
// bridge.js. Empty when the executable's folder is unknown.
std::string DefaultBridgeScript();
// The child's environment: the entries of `inherited` whose names are on a short list (HOME,
// PATH, USER, LOGNAME, LANG, LC_ALL, LC_CTYPE, TZ, TMPDIR, XDG_RUNTIME_DIR, SSL_CERT_FILE,
// SSL_CERT_DIR, NODE_EXTRA_CA_CERTS), in their order, then `extra`.
std::vector<std::string> BridgeEnvironment(const std::vector<std::string>& inherited,
                                           const std::vector<std::string>& extra);

class Bridge final : public API {
 public:
  // Starts the bridge's process. ErrSDKMissing when Node or the bridge can't be found or
  // started.
  static Result<std::shared_ptr<Bridge>> Start(const BridgeOptions& options);
  ~Bridge() override;
  Bridge(const Bridge&) = delete;
  Bridge& operator=(const Bridge&) = delete;

  // Opens the SDK client with ClientOptions(auth, account, token). The SDK's refusal comes back
  // as an error with its text (ErrSDKMissing when the bridge can't load the SDK).
  Error Open(const Context& ctx, std::string_view auth, std::string_view account, std::string_view token);
  // Lets the client go; later calls answer that no client is open until the next Open.
  Error Close(const Context& ctx);
  Error DeleteItem(const Context& ctx, std::string_view vault, std::string_view id);

  // ---- API
  Error ArchiveItem(const Context& ctx, std::string_view vault, std::string_view id) override;
  Result<sdk::Item> CreateItem(const Context& ctx, const sdk::ItemCreateParams& params) override;
  Result<std::vector<sdk::Item>> GetItems(const Context& ctx, std::string_view vault,
                                          const std::vector<std::string>& ids) override;
  // Sends the batches' requests ahead of their answers (kBridgeAhead), reads the answers in
  // the order of the requests (on a thread of the call's own, which decodes the next answer
  // while `to` takes in the last) and hands each over as it comes, on the calling thread. After an error answer, or a
  // refusal of `to`, nothing more is sent and the answers still due are read and dropped, so
  // the bridge stays in step. When the stream fails (the bridge ends, answers out of order or
  // something unreadable, or is silent past the call's limit), the bridge is killed, the call
  // answers that failure and no request is left waiting.
  Error GetItemBatches(const Context& ctx, std::string_view vault, std::span<const std::vector<std::string>> batches,
                       BatchReceiver& to) override;
  Result<std::vector<sdk::ItemOverview>> ListItems(const Context& ctx, std::string_view vault) override;
  Result<std::vector<sdk::VaultOverview>> ListVaults(const Context& ctx) override;
  Result<sdk::Item> PutItem(const Context& ctx, const sdk::Item& item) override;
  bool Gone() const override;

  pid_t pid() const { return pid_; }

 private:
  explicit Bridge(Process proc, std::chrono::nanoseconds call_limit);

  // Sends one request (params: its JSON text, wiped after writing) and reads the answer into
  // `result`: decode(answer line) does the reading. On any failure of the stream the process is
  // killed and the bridge is gone.
  template <class T>
  Result<T> Call(const Context& ctx, std::string_view method, std::string& params);
  // The request line of a call (its id the next one); params are wiped.
  std::string Request(std::string_view method, std::string& params, std::string& id);
  // Writes a request line (by `end` at the latest) and wipes it. A failure kills the bridge and
  // is answered as the call's error.
  Error Send(const Context& ctx, std::string& line, std::chrono::steady_clock::time_point end);
  // Reads the answer to request `id` into `result`, waiting until `end` at most: a failure of
  // the stream kills the bridge and is answered as the call's; an error answer is the SDK's (or
  // the bridge's) failure.
  template <class T>
  Error Receive(const Context& ctx, std::string_view id, T& result, std::chrono::steady_clock::time_point end);
  // What reading the answer to one request came to.
  enum class Read {
    kResult,        // `result` holds it
    kFault,         // an error answer: `err` is the SDK's (or the bridge's) failure
    kStreamFailed,  // `err` is the failure of the stream; the bridge is not killed yet
    kGarbage,       // an answer that is not the answer to this request
  };
  // Receive without its answer to a failure: it touches nothing but the bridge's output, so one
  // thread may read while another sends.
  template <class T>
  Read ReadAnswer(const Context& ctx, std::string_view id, T& result, Error& err,
                  std::chrono::steady_clock::time_point end);
  // What the call answers for a read that came to `read` (err: ReadAnswer's); a failed stream
  // or an unreadable answer kills the bridge.
  Error Answered(const Context& ctx, Read read, Error err);
  // The caller's context or the call's own limit, whichever ends first.
  std::chrono::steady_clock::time_point CallEnd(const Context& ctx) const;
  // The error a call answers for a failure of the stream, the bridge killed.
  Error StreamFailed(const Context& ctx, const Error& err);
  Result<std::optional<std::string_view>> NextLine(const Context& ctx, std::chrono::steady_clock::time_point end);
  void Kill();

  Process proc_;
  const pid_t pid_;
  const std::chrono::nanoseconds call_limit_;
  std::mutex mu_;  // one call at a time
  rpc::LineReader reader_;
  // What the reader's reads wait for, set by each call.
  const Context* read_ctx_ = nullptr;
  std::chrono::steady_clock::time_point read_end_;
  int64_t next_id_ = 1;
  std::atomic<bool> gone_{false};
};

// Starts a bridge and opens a client on it.
Result<std::shared_ptr<API>> NewBridgeClient(const Context& ctx, const BridgeOptions& options, std::string_view auth,
                                             std::string_view account, std::string_view token);
// A client factory for Connector::SetClientFactory that opens clients through bridges made
// with these options.
ClientFactory BridgeFactory(BridgeOptions options);

}  // namespace vn::pw::onepassword
