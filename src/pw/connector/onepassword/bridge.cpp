#include "pw/connector/onepassword/bridge.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <csignal>
#include <deque>
#include <system_error>
#include <thread>
#include <utility>

#include "base/context.h"
#include "base/crypto/crypto.h"
#include "base/fs.h"
#include "base/json/json.h"
#include "base/self.h"

extern char** environ;

namespace vn::pw::onepassword {
namespace {

using Steady = std::chrono::steady_clock;

// How often a wait for an answer looks at the caller's context.
constexpr std::chrono::milliseconds kReadSlice{20};
// The pipes' capacity asked for.
constexpr int kPipeSize = 1 << 20;

// The variables of this process that the bridge may see: what Node, the SDK's TLS and the
// 1Password app's integration need to find their way. Nothing that could change what Node runs
// (NODE_OPTIONS, NODE_PATH) and no credentials.
constexpr std::string_view kPassedOn[] = {"HOME",
                                          "PATH",
                                          "USER",
                                          "LOGNAME",
                                          "LANG",
                                          "LC_ALL",
                                          "LC_CTYPE",
                                          "TZ",
                                          "TMPDIR",
                                          "XDG_RUNTIME_DIR",
                                          "SSL_CERT_FILE",
                                          "SSL_CERT_DIR",
                                          "NODE_EXTRA_CA_CERTS"};

std::vector<std::string> ThisEnvironment() {
  std::vector<std::string> out;
  for (char** e = environ; e != nullptr && *e != nullptr; ++e) out.emplace_back(*e);
  return out;
}

std::string ValueOf(const std::vector<std::string>& env, std::string_view name) {
  std::string v;
  for (const std::string& e : env) {
    if (e.size() > name.size() && e.compare(0, name.size(), name) == 0 && e[name.size()] == '=') {
      v = e.substr(name.size() + 1);
    }
  }
  return v;
}

void Wipe(std::string& s) { crypto::SecureZero(s.data(), s.size()); }

// The members of an answer line.
struct FaultData {
  std::string kind;
  static constexpr auto kJsonFields = std::make_tuple(json::Field("kind", &FaultData::kind));
};
struct Fault {
  int64_t code = 0;
  std::string message;
  std::optional<FaultData> data;
  static constexpr auto kJsonFields = std::make_tuple(
      json::Field("code", &Fault::code), json::Field("message", &Fault::message), json::Field("data", &Fault::data));
};
template <class T>
struct Answer {
  json::Raw id;
  T result{};
  std::optional<Fault> error;
  static constexpr auto kJsonFields = std::make_tuple(
      json::Field("id", &Answer::id), json::Field("result", &Answer::result), json::Field("error", &Answer::error));
};

// What an error answer means here: the SDK's failure with its text (and its kind, where the
// connector tells kinds apart), or a refusal of the bridge's own.
Error FaultError(const Fault& f) {
  const std::string kind = f.data ? f.data->kind : std::string();
  if (kind == "SdkMissing") return ErrSDKMissing;
  if (kind == "RateLimitExceeded") return SDKError(ErrSDKRateLimit, f.message);
  if (kind == "DesktopSessionExpired") return SDKError(ErrSDKDesktopSessionExpired, f.message);
  if (kind == "Bridge" || f.code != -32000) return Errorf("1Password SDK bridge: %s", f.message);
  return Errorf("%s", f.message);
}

// The params of a request naming one vault, and maybe one item.
std::string VaultParams(std::string_view vault, std::optional<std::string_view> id = std::nullopt) {
  std::string p = R"({"vaultId":)";
  json::AppendQuoted(p, vault);
  if (id) {
    p += R"(,"itemId":)";
    json::AppendQuoted(p, *id);
  }
  p += '}';
  return p;
}

// The params of a getItems request.
std::string GetItemsParams(std::string_view vault, const std::vector<std::string>& ids) {
  std::string p = R"({"vaultId":)";
  json::AppendQuoted(p, vault);
  p += R"(,"itemIds":[)";
  for (size_t i = 0; i < ids.size(); i++) {
    if (i > 0) p += ',';
    json::AppendQuoted(p, ids[i]);
  }
  p += "]}";
  return p;
}

}  // namespace

std::optional<std::string> FindNode(std::string_view path_value) {
  if (auto found = FindProgram("node", path_value)) return found;
  for (std::string_view dir : {"/opt/homebrew/bin", "/usr/local/bin", "/usr/bin"}) {
    if (auto found = FindProgram(std::string(dir) + "/node", "")) return found;
  }
  return std::nullopt;
}

std::string DefaultBridgeScript() {
  std::string exe = ExecutableFolder();
  if (exe.empty()) return {};
  size_t slash = exe.rfind('/');
  std::string prefix = slash == std::string::npos || slash == 0 ? std::string() : exe.substr(0, slash);
  return prefix + "/lib/vantrel/op-bridge/bridge.js";
}

std::vector<std::string> BridgeEnvironment(const std::vector<std::string>& inherited,
                                           const std::vector<std::string>& extra) {
  std::vector<std::string> out;
  for (const std::string& e : inherited) {
    const size_t eq = e.find('=');
    if (eq == std::string::npos) continue;
    const std::string_view name(e.data(), eq);
    if (std::find(std::begin(kPassedOn), std::end(kPassedOn), name) != std::end(kPassedOn)) out.push_back(e);
  }
  out.insert(out.end(), extra.begin(), extra.end());
  return out;
}

Result<std::shared_ptr<Bridge>> Bridge::Start(const BridgeOptions& o) {
  const std::vector<std::string> inherited = o.environment ? *o.environment : ThisEnvironment();
  std::string node = o.node;
  if (node.empty()) node = FindNode(ValueOf(inherited, "PATH")).value_or("");
  std::string script = o.script.empty() ? DefaultBridgeScript() : o.script;
  if (node.empty() || script.empty() || !RealFS().Stat(script)) return Unexpected(ErrSDKMissing);

  ProcessOptions po;
  // A young generation of 1 MiB: nearly all the bridge makes (requests, the texts of answers) is
  // garbage at once, collected cheaply in memory that stays in use, where the default young
  // generation grows through a large listing, each step into memory new to the process.
  po.argv = {node, "--max-semi-space-size=1", script};
  if (!o.sdk_module.empty()) po.argv.insert(po.argv.end(), {"--sdk", o.sdk_module});
  po.env = BridgeEnvironment(inherited, o.extra_env);
  po.stdin_mode = StdioMode::Pipe;
  po.stdout_mode = StdioMode::Pipe;
  po.stderr_mode = StdioMode::Null;
  const size_t slash = script.rfind('/');
  if (slash != std::string::npos) po.dir = slash == 0 ? std::string("/") : script.substr(0, slash);
  Result<Process> p = Process::Start(po);
  if (!p) return Unexpected(ErrSDKMissing);
  // Room for a whole batch of items in the pipe, so the bridge writes an answer without waiting
  // for this side to read its start (where the system allows it; a smaller pipe only costs time).
  for (int fd : {p->stdout_fd(), p->stdin_fd()}) ::fcntl(fd, F_SETPIPE_SZ, kPipeSize);
  return std::shared_ptr<Bridge>(new Bridge(std::move(*p), o.call_limit));
}

Bridge::Bridge(Process proc, std::chrono::nanoseconds call_limit)
    : proc_(std::move(proc)),
      pid_(proc_.pid()),
      call_limit_(call_limit),
      reader_([this](std::span<char> out) -> Result<size_t> {
        const int fd = proc_.stdout_fd();
        for (;;) {
          if (Error e = read_ctx_->Err()) return Unexpected(e);
          const auto now = Steady::now();
          if (now >= read_end_) return Unexpected(ErrProcessTimeout);
          const auto left =
              std::chrono::duration_cast<std::chrono::milliseconds>(read_end_ - now) + std::chrono::milliseconds(1);
          pollfd p{fd, POLLIN, 0};
          const int n = ::poll(&p, 1, static_cast<int>(std::min(left, kReadSlice).count()));
          if (n < 0 && errno != EINTR) return Unexpected(OSErr("poll", "1Password SDK bridge", errno));
          if (n <= 0) continue;
          const ssize_t r = ::read(fd, out.data(), out.size());
          if (r >= 0) return static_cast<size_t>(r);
          if (errno != EINTR && errno != EAGAIN) return Unexpected(OSErr("read", "1Password SDK bridge", errno));
        }
      }) {}

Bridge::~Bridge() {
  // The end of its input lets the bridge go of its client and end; one that doesn't is killed
  // when the process handle goes.
  proc_.CloseStdin();
  if (!gone_.load()) IgnoreError(proc_.Wait(std::chrono::milliseconds(500)), "killed below when still running");
}

bool Bridge::Gone() const { return gone_.load() || !proc_.Running(); }

void Bridge::Kill() {
  gone_ = true;
  IgnoreError(proc_.Signal(SIGKILL), "it may have ended already");
}

Result<std::optional<std::string_view>> Bridge::NextLine(const Context& ctx, Steady::time_point end) {
  read_ctx_ = &ctx;
  read_end_ = end;
  auto line = reader_.Next();
  read_ctx_ = nullptr;
  return line;
}

Steady::time_point Bridge::CallEnd(const Context& ctx) const {
  const auto limit = std::min(ctx.Remaining(), call_limit_);
  return Steady::now() + std::chrono::duration_cast<Steady::duration>(limit);
}

Error Bridge::StreamFailed(const Context& ctx, const Error& err) {
  Kill();
  if (Error e = ctx.Err()) return e;
  if (Is(err, ErrProcessTimeout)) return ErrBridgeSilent;
  if (Is(err, rpc::ErrLineTooLong)) return ErrBridgeTooLong;
  return ErrBridgeExited;
}

std::string Bridge::Request(std::string_view method, std::string& params, std::string& id) {
  struct Wiped {
    std::string& s;
    ~Wiped() { Wipe(s); }
  } wipe_params{params};
  id = std::to_string(next_id_++);
  std::string line;
  line.reserve(params.size() + method.size() + 64);
  line += R"({"jsonrpc":"2.0","id":)";
  line += id;
  line += R"(,"method":)";
  json::AppendQuoted(line, method);
  line += R"(,"params":)";
  line += params;
  line += "}\n";
  return line;
}

Error Bridge::Send(const Context& ctx, std::string& line, Steady::time_point end) {
  struct Wiped {
    std::string& s;
    ~Wiped() { Wipe(s); }
  } wipe_line{line};
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(end - Steady::now());
  if (Error err = proc_.WriteAll(line, std::max(ms, std::chrono::milliseconds(1)))) return StreamFailed(ctx, err);
  return {};
}

template <class T>
Bridge::Read Bridge::ReadAnswer(const Context& ctx, std::string_view id, T& result, Error& err,
                                Steady::time_point end) {
  Result<std::optional<std::string_view>> got = NextLine(ctx, end);
  if (!got) {
    err = got.error();
    return Read::kStreamFailed;
  }
  if (!*got) {
    err = ErrBridgeExited;
    return Read::kStreamFailed;
  }
  Answer<T> answer;
  json::DecodeOptions opts;
  opts.wipe = true;
  Error bad = json::Decode(**got, answer, opts);
  reader_.ZeroLast();
  if (bad || answer.id.text != id) return Read::kGarbage;
  if (answer.error) {
    err = FaultError(*answer.error);
    return Read::kFault;
  }
  result = std::move(answer.result);
  return Read::kResult;
}

template <class T>
Error Bridge::Receive(const Context& ctx, std::string_view id, T& result, Steady::time_point end) {
  Error err;
  const Read read = ReadAnswer(ctx, id, result, err, end);
  return Answered(ctx, read, std::move(err));
}

Error Bridge::Answered(const Context& ctx, Read read, Error err) {
  switch (read) {
    case Read::kResult:
      return {};
    case Read::kFault:
      return err;
    case Read::kStreamFailed:
      return StreamFailed(ctx, err);
    case Read::kGarbage:
      break;
  }
  Kill();
  return ErrBridgeGarbage;
}

template <class T>
Result<T> Bridge::Call(const Context& ctx, std::string_view method, std::string& params) {
  std::lock_guard lock(mu_);
  if (Gone()) {
    Wipe(params);
    return Unexpected(ErrBridgeGone);
  }
  if (Error e = ctx.Err()) {
    Wipe(params);
    return Unexpected(e);
  }
  std::string id;
  std::string line = Request(method, params, id);
  const auto end = CallEnd(ctx);
  if (Error err = Send(ctx, line, end)) return Unexpected(std::move(err));
  T result{};
  if (Error err = Receive(ctx, id, result, end)) return Unexpected(std::move(err));
  return result;
}

Error Bridge::Open(const Context& ctx, std::string_view auth, std::string_view account, std::string_view token) {
  sdk::ClientConfiguration c = ClientOptions(auth, account, token);
  std::string params;
  // Room for the whole request up front, so no shorter copy of the token is left behind by the
  // string growing.
  params.reserve(256 + 6 * (auth.size() + account.size() + c.token.size() + c.integration_name.size()));
  json::Writer w(params);
  w.BeginObject();
  w.Key("auth");
  w.String(auth);
  w.Key("account");
  w.String(c.desktop ? std::string_view(c.desktop->account_name) : std::string_view());
  w.Key("token");
  w.String(c.token);
  w.Key("integrationName");
  w.String(c.integration_name);
  w.Key("integrationVersion");
  w.String(c.integration_version);
  w.EndObject();
  Wipe(c.token);
  Result<json::Raw> r = Call<json::Raw>(ctx, "open", params);
  return r ? Error() : r.error();
}

Error Bridge::Close(const Context& ctx) {
  std::string params = "{}";
  Result<json::Raw> r = Call<json::Raw>(ctx, "close", params);
  return r ? Error() : r.error();
}

Error Bridge::DeleteItem(const Context& ctx, std::string_view vault, std::string_view id) {
  std::string params = VaultParams(vault, id);
  Result<json::Raw> r = Call<json::Raw>(ctx, "deleteItem", params);
  return r ? Error() : r.error();
}

Error Bridge::ArchiveItem(const Context& ctx, std::string_view vault, std::string_view id) {
  std::string params = VaultParams(vault, id);
  Result<json::Raw> r = Call<json::Raw>(ctx, "archiveItem", params);
  return r ? Error() : r.error();
}

Result<sdk::Item> Bridge::CreateItem(const Context& ctx, const sdk::ItemCreateParams& p) {
  std::string params = R"({"params":)";
  VN_CHECK(json::EncodeTo(params, p));
  params += '}';
  return Call<sdk::Item>(ctx, "createItem", params);
}

Result<std::vector<sdk::Item>> Bridge::GetItems(const Context& ctx, std::string_view vault,
                                                const std::vector<std::string>& ids) {
  std::string params = GetItemsParams(vault, ids);
  VN_TRY(sdk::ItemsGetAllResponse answer, Call<sdk::ItemsGetAllResponse>(ctx, "getItems", params));
  return CollectItems(std::move(answer));
}

Error Bridge::GetItemBatches(const Context& ctx, std::string_view vault,
                             std::span<const std::vector<std::string>> batches, BatchReceiver& to) {
  std::unique_lock lock(mu_);
  if (Gone()) return ErrBridgeGone;
  if (Error e = ctx.Err()) return e;

  // The answers are read and decoded by a thread of their own, in the order of the requests,
  // while this one sends the next requests and hands the batches read over: reading batch N+1
  // goes on while batch N is taken in. Only that thread reads the bridge's output until it is
  // joined; it stops after a failure of the stream or an unreadable answer.
  struct Got {
    Read read;
    Error err;
    sdk::ItemsGetAllResponse answer;
  };
  std::mutex m;
  std::condition_variable cv;
  std::deque<std::string> expect;  // the ids of the requests sent and not yet read, oldest first
  std::deque<Got> got;             // answers read and not yet handed over, in order
  bool closing = false;            // no more requests will be sent
  auto read = [&] {
    for (;;) {
      std::string id;
      {
        std::unique_lock l(m);
        cv.wait(l, [&] { return !expect.empty() || closing; });
        if (expect.empty()) return;
        id = std::move(expect.front());
        expect.pop_front();
      }
      Got g;
      g.read = ReadAnswer(ctx, id, g.answer, g.err, CallEnd(ctx));
      const bool stop = g.read == Read::kStreamFailed || g.read == Read::kGarbage;
      {
        std::lock_guard l(m);
        got.push_back(std::move(g));
      }
      cv.notify_all();
      if (stop) return;
    }
  };
  std::thread reader;
  try {
    reader = std::thread(read);
  } catch (const std::system_error&) {
    // No thread to be had: one batch after another, each answer read on this thread.
    lock.unlock();
    return API::GetItemBatches(ctx, vault, batches, to);
  }
  // The reader ends at its next wait for a request, or at the failure of its read once the
  // bridge is killed.
  struct Joined {
    std::mutex& m;
    std::condition_variable& cv;
    bool& closing;
    std::thread& reader;
    ~Joined() {
      {
        std::lock_guard l(m);
        closing = true;
      }
      cv.notify_all();
      reader.join();
    }
  } joined{m, cv, closing, reader};

  std::deque<size_t> due;  // the sizes of the requests sent and not yet handed over
  size_t due_bytes = 0;
  size_t next = 0;  // the next batch to send
  Error first;      // the failure answered; once set, nothing more is sent
  std::string line, id;
  struct Wiped {
    std::string& s;
    ~Wiped() { Wipe(s); }
  } wipe_line{line};
  // Sends requests while the bounds allow; a failure of the stream kills the bridge.
  auto send_ahead = [&]() -> Error {
    while (!first && next < batches.size() && due.size() < kBridgeAhead) {
      if (line.empty()) {
        std::string params = GetItemsParams(vault, batches[next]);
        line = Request("getItems", params, id);
      }
      if (!due.empty() && due_bytes + line.size() > kBridgeAheadBytes) break;
      const size_t bytes = line.size();
      to.Sending();
      {
        std::lock_guard l(m);
        expect.push_back(id);
      }
      cv.notify_all();
      VN_CHECK(Send(ctx, line, CallEnd(ctx)));
      line.clear();
      due.push_back(bytes);
      due_bytes += bytes;
      next++;
    }
    return {};
  };

  Error failed = send_ahead();
  while (!failed && !due.empty()) {
    Got g;
    {
      std::unique_lock l(m);
      cv.wait(l, [&] { return !got.empty(); });
      g = std::move(got.front());
      got.pop_front();
    }
    due_bytes -= due.front();
    due.pop_front();
    if (g.read == Read::kStreamFailed || g.read == Read::kGarbage) {
      // A failed stream (the bridge killed) answers nothing more: the call ends here.
      failed = Answered(ctx, g.read, std::move(g.err));
      break;
    }
    // The next request goes out before this batch is taken in, so the bridge is busy with it
    // meanwhile.
    failed = send_ahead();
    if (failed) break;
    if (g.read == Read::kFault) {
      if (!first) first = std::move(g.err);
      continue;
    }
    if (first) continue;  // an answer still due after a failure: dropped
    Result<std::vector<sdk::Item>> items = CollectItems(std::move(g.answer));
    if (!items) {
      first = std::move(items.error());
    } else if (Error err = to.Take(std::move(*items))) {
      first = std::move(err);
    }
  }
  if (failed) return first ? first : failed;
  return first;
}

Result<std::vector<sdk::ItemOverview>> Bridge::ListItems(const Context& ctx, std::string_view vault) {
  std::string params = VaultParams(vault);
  return Call<std::vector<sdk::ItemOverview>>(ctx, "listItems", params);
}

Result<std::vector<sdk::VaultOverview>> Bridge::ListVaults(const Context& ctx) {
  std::string params = "{}";
  return Call<std::vector<sdk::VaultOverview>>(ctx, "listVaults", params);
}

Result<sdk::Item> Bridge::PutItem(const Context& ctx, const sdk::Item& item) {
  std::string params = R"({"item":)";
  VN_CHECK(json::EncodeTo(params, item));
  params += '}';
  return Call<sdk::Item>(ctx, "putItem", params);
}

Result<std::shared_ptr<API>> NewBridgeClient(const Context& ctx, const BridgeOptions& options, std::string_view auth,
                                             std::string_view account, std::string_view token) {
  VN_TRY(std::shared_ptr<Bridge> bridge, Bridge::Start(options));
  if (Error err = bridge->Open(ctx, auth, account, token)) return Unexpected(std::move(err));
  return std::shared_ptr<API>(std::move(bridge));
}

ClientFactory BridgeFactory(BridgeOptions options) {
  return [options = std::move(options)](const Context& ctx, std::string_view auth, std::string_view account,
                                        std::string_view token) {
    return NewBridgeClient(ctx, options, auth, account, token);
  };
}

}  // namespace vn::pw::onepassword
