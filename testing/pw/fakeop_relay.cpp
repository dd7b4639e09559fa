/*
 * Answers SDK calls sent over HTTP on loopback from an in-memory account. One POST endpoint takes
 * a JSON envelope, picks the operation by name, decodes the arguments into that operation's struct
 * and encodes the account's answer as a result or an error object. The constructor returns once
 * the listening thread runs, and the destructor cancels the context shared by the calls before it
 * stops the server. The factory starts a bridge for each open and remembers it without owning it.
 */
#include "testing/pw/fakeop_relay.h"

#include <httplib.h>

#include <cstdlib>

#include "base/json/json.h"

namespace vn::pw::testing {
namespace {

// One relayed SDK call: the operation and its arguments.
struct RelayCall {
  std::string op;
  // Kept as raw JSON because the struct it decodes into depends on op, which has to be read first.
  json::Raw args;
  static constexpr auto kJsonFields =
      std::make_tuple(json::Field("op", &RelayCall::op), json::Field("args", &RelayCall::args));
};
struct OpenArgs {
  std::optional<std::string> token;
  // Its presence, not its text, makes Handle choose desktop authentication.
  std::optional<std::string> account_name;
  std::string integration_name;
  std::string integration_version;
  static constexpr auto kJsonFields =
      std::make_tuple(json::Field("token", &OpenArgs::token), json::Field("accountName", &OpenArgs::account_name),
                      json::Field("integrationName", &OpenArgs::integration_name),
                      json::Field("integrationVersion", &OpenArgs::integration_version));
};
// Shared by the operations that address a vault. Each reads just its own part: ListItems the
// filters, GetItems item_ids, ArchiveItem and DeleteItem item_id.
struct ItemArgs {
  std::string vault_id;
  std::string item_id;
  std::vector<std::string> item_ids;
  std::vector<op::sdk::ItemListFilter> filters;
  static constexpr auto kJsonFields =
      std::make_tuple(json::Field("vaultId", &ItemArgs::vault_id), json::Field("itemId", &ItemArgs::item_id),
                      json::Field("itemIds", &ItemArgs::item_ids), json::Field("filters", &ItemArgs::filters));
};
struct CreateArgs {
  op::sdk::ItemCreateParams params;
  static constexpr auto kJsonFields = std::make_tuple(json::Field("params", &CreateArgs::params));
};
struct PutArgs {
  op::sdk::Item item;
  static constexpr auto kJsonFields = std::make_tuple(json::Field("item", &PutArgs::item));
};

// The kind stays empty for errors other than the two the SDK names. A rate-limit error with the
// message "slow" gives {"error":{"message":"slow","kind":"RateLimitExceeded"}}.
std::string Failure(const Error& err) {
  std::string kind;
  if (Is(err, op::ErrSDKRateLimit)) kind = "RateLimitExceeded";
  if (Is(err, op::ErrSDKDesktopSessionExpired)) kind = "DesktopSessionExpired";
  std::string out = R"({"error":{"message":)";
  json::AppendQuoted(out, err.Message());
  out += R"(,"kind":)";
  json::AppendQuoted(out, kind);
  out += "}}";
  return out;
}

template <class T>
std::string Success(const Result<T>& r) {
  if (!r) return Failure(r.error());
  std::string out = R"({"result":)";
  // The encoder writes straight into out, so a failure may leave half a value there; that text is
  // dropped and a fresh error object returned.
  if (Error err = json::EncodeTo(out, *r)) return Failure(err);
  out += '}';
  return out;
}

std::string Done(const Error& err) { return err ? Failure(err) : std::string(R"({"result":null})"); }

}  // namespace

std::string BuiltBridgeScript() { return VN_OP_BRIDGE_SCRIPT; }
std::string FakeSDKModule() { return VN_FAKE_OP_SDK; }

FakeOnePasswordRelay::FakeOnePasswordRelay(std::shared_ptr<FakeOnePassword> fake)
    : fake_(std::move(fake)), ctx_(WithCancel(Context::Background())), server_(std::make_unique<httplib::Server>()) {
  server_->set_tcp_nodelay(true);
  // Failures travel in the body as an error object; no HTTP status is set for them.
  server_->Post("/call", [this](const httplib::Request& req, httplib::Response& res) {
    res.set_content(Handle(req.body), "application/json");
  });
  // The system picks a free port, so several relays can run side by side. Binding before the
  // thread starts makes the port known for url_.
  const int port = server_->bind_to_any_port("127.0.0.1");
  if (port <= 0) std::abort();
  url_ = "http://127.0.0.1:" + std::to_string(port);
  thread_ = std::thread([srv = server_.get()] { srv->listen_after_bind(); });
  // stop() does nothing to a server whose loop has not started yet: wait for the loop.
  while (!server_->is_running()) std::this_thread::yield();
}

FakeOnePasswordRelay::~FakeOnePasswordRelay() {
  // Calls still held or waiting for an approval end with the relay's context.
  ctx_.cancel();
  // Stopping makes listen_after_bind return, so the join can finish. The join must come before the
  // members go, since the thread uses the server and its handlers use fake_.
  server_->stop();
  thread_.join();
}

op::BridgeOptions FakeOnePasswordRelay::Options() const {
  op::BridgeOptions o;
  o.script = BuiltBridgeScript();
  o.sdk_module = FakeSDKModule();
  o.extra_env = {"VN_FAKE_OP_RELAY=" + url_};
  return o;
}

op::ClientFactory FakeOnePasswordRelay::Factory() {
  // The lambda holds this, so the relay must outlive the factory and be there for each open. The
  // options are copied once, when Factory is called.
  return [this, options = Options()](const Context& ctx, std::string_view auth, std::string_view account,
                                     std::string_view token) -> Result<std::shared_ptr<op::API>> {
    VN_TRY(std::shared_ptr<op::Bridge> bridge, op::Bridge::Start(options));
    {
      std::lock_guard lock(mu_);
      // Recorded before Open, so a test can reach a bridge whose open is still waiting. The entry
      // is weak: the returned API pointer owns the bridge.
      bridges_.push_back(bridge);
    }
    VN_CHECK(bridge->Open(ctx, auth, account, token));
    return std::shared_ptr<op::API>(std::move(bridge));
  };
}

std::vector<std::shared_ptr<op::Bridge>> FakeOnePasswordRelay::Bridges() const {
  std::lock_guard lock(mu_);
  std::vector<std::shared_ptr<op::Bridge>> out;
  for (const auto& w : bridges_) {
    // Bridges nobody holds any more are skipped, so the list can be shorter than the number of
    // opens.
    if (auto b = w.lock()) out.push_back(std::move(b));
  }
  return out;
}

std::string FakeOnePasswordRelay::Handle(const std::string& body) {
  const Context& ctx = ctx_;
  Result<RelayCall> call = json::Decode<RelayCall>(body);
  if (!call) return Failure(call.error());
  // A call without arguments is read as an empty object, so the decoders below always get JSON
  // text.
  const std::string args = call->args.text.empty() ? std::string("{}") : call->args.text;
  const std::string& op = call->op;
  if (op == "Open") {
    Result<OpenArgs> a = json::Decode<OpenArgs>(args);
    if (!a) return Failure(a.error());
    op::sdk::ClientConfiguration c;
    c.integration_name = a->integration_name;
    c.integration_version = a->integration_version;
    // An account name wins over a token when both are sent; an absent token becomes an empty one.
    if (a->account_name) {
      c.desktop = op::sdk::DesktopAuth{*a->account_name};
    } else {
      c.token = a->token.value_or("");
    }
    return Done(fake_->Open(ctx, c));
  }
  if (op == "ListVaults") return Success(fake_->ListVaults(ctx));
  if (op == "CreateItem") {
    Result<CreateArgs> a = json::Decode<CreateArgs>(args);
    if (!a) return Failure(a.error());
    return Success(fake_->CreateItem(ctx, a->params));
  }
  if (op == "PutItem") {
    Result<PutArgs> a = json::Decode<PutArgs>(args);
    if (!a) return Failure(a.error());
    return Success(fake_->PutItem(ctx, a->item));
  }
  // The remaining operations share ItemArgs. An unknown operation is decoded here too, so
  // malformed arguments are reported before the unknown name.
  Result<ItemArgs> a = json::Decode<ItemArgs>(args);
  if (!a) return Failure(a.error());
  if (op == "ListItems") {
    // The one listing the connector makes: active items only.
    if (a->filters.size() != 1 || a->filters[0] != op::sdk::ActiveItemsOnly()) {
      return Failure(Errorf("fake 1Password: unexpected item filter"));
    }
    return Success(fake_->ListItems(ctx, a->vault_id));
  }
  // GetAll keeps one entry per id, so the reply can carry an error for one item beside the others'
  // contents.
  if (op == "GetItems") return Success(fake_->GetAll(ctx, a->vault_id, a->item_ids));
  if (op == "ArchiveItem") return Done(fake_->ArchiveItem(ctx, a->vault_id, a->item_id));
  if (op == "DeleteItem") return Done(fake_->DeleteItem(ctx, a->vault_id, a->item_id));
  return Failure(Errorf("fake 1Password: no operation %q", op));
}

}  // namespace vn::pw::testing
