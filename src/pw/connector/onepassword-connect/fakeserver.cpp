/*
 * Imitates a Connect server in memory, either by direct calls to Serve or over HTTP after Listen.
 * Each request is counted, checked for the down switch and the token, then routed by the number of
 * its path segments. POST and PUT go through Write, which edits the body as a server would, and
 * then Store, which PutItem also uses and which raises the vault's content version. `mu_` guards
 * the data, and the private helpers expect it to be held.
 */
#include "pw/connector/onepassword-connect/fakeserver.h"

#include <httplib.h>

#include <cstdio>
#include <cstdlib>
#include <thread>

#include "base/clock.h"
#include "base/json/json.h"

namespace vn::pw::opconnect {
namespace {

FakeResponse Fail(int status, std::string_view message) {
  json::Value body = json::Value::Object();
  body.Set("message", message);
  body.Set("status", status);
  return FakeResponse{status, "application/json", json::Encode(body).value_or("{}") + "\n"};
}

FakeResponse JSON(const json::Value& v) {
  return FakeResponse{200, "application/json", json::Encode(v).value_or("null") + "\n"};
}

// "/v1/vaults/" gives "v1" and "vaults". An empty path or "/" gives one empty part, so the result
// is never empty and Serve may call back() on it.
std::vector<std::string_view> SplitPath(std::string_view path) {
  while (!path.empty() && path.front() == '/') path.remove_prefix(1);
  while (!path.empty() && path.back() == '/') path.remove_suffix(1);
  std::vector<std::string_view> parts;
  for (;;) {
    size_t slash = path.find('/');
    parts.push_back(path.substr(0, slash));
    if (slash == std::string_view::npos) break;
    path.remove_prefix(slash + 1);
  }
  return parts;
}

std::string IDOf(std::string_view text) {
  auto v = json::Parse(text);
  if (!v) return {};
  const json::Value* id = v->Find("id", true);
  return id ? id->AsString() : std::string();
}

}  // namespace

struct FakeServer::Listener {
  httplib::Server http;
  std::thread thread;
};

FakeServer::FakeServer(std::string token, std::function<Time()> now) : token_(std::move(token)), now_(std::move(now)) {
  if (!now_) now_ = [] { return SystemClock().Now(); };
}

FakeServer::~FakeServer() { Stop(); }

void FakeServer::AddVault(std::string id, std::string name) {
  std::lock_guard lock(mu_);
  vaults_.push_back({std::move(id), std::move(name), 1});
}

// Keeps the text exactly as given, without the id, version and time that Write fills in. Text that
// isn't a JSON object ends the process at once.
void FakeServer::PutItem(std::string_view vault, std::string_view text) {
  auto v = json::Parse(text);
  if (!v || !v->is_object()) {
    std::fprintf(stderr, "FakeServer::PutItem: not a JSON object: %.*s\n", static_cast<int>(text.size()), text.data());
    std::abort();
  }
  std::lock_guard lock(mu_);
  Store(std::string(vault), IDOf(text), std::string(text));
}

void FakeServer::SetDown(bool down) {
  std::lock_guard lock(mu_);
  down_ = down;
}

std::map<std::string, int> FakeServer::Requests() const {
  std::lock_guard lock(mu_);
  return requests_;
}

// The pointer leads into the vault's list, so it holds only until the next Store that adds an
// item, and only under `mu_`.
const FakeServer::Stored* FakeServer::Find(const std::string& vault, const std::string& id) const {
  auto v = items_.find(vault);
  if (v == items_.end()) return nullptr;
  auto it = v->second.at.find(id);
  return it == v->second.at.end() ? nullptr : &v->second.list[it->second];
}

bool FakeServer::VaultExists(std::string_view id) const {
  for (const Vault& v : vaults_) {
    if (v.id == id) return true;
  }
  return false;
}

// `at` maps an id to its index in `list`. Replacing an item keeps its place in the listing, and a
// new one goes to the end. Either way the vault's content version rises by one, which tells a
// client that its cache is out of date.
void FakeServer::Store(const std::string& vault, const std::string& id, std::string text) {
  Items& items = items_[vault];
  if (auto it = items.at.find(id); it != items.at.end()) {
    items.list[it->second].text = std::move(text);
  } else {
    // The size is taken before the push: the third item gets index 2.
    items.at.emplace(id, items.list.size());
    items.list.push_back({id, std::move(text)});
  }
  for (Vault& v : vaults_) {
    if (v.id == vault) v.content_version++;
  }
}

// Stores a created or replaced item and answers with the stored form. The id and version come from
// the caller, so whatever the body says about them is overwritten.
FakeResponse FakeServer::Write(const std::string& vault, const std::string& id, int64_t version,
                               std::string_view body) {
  auto parsed = json::Parse(body);
  if (!parsed || !parsed->is_object()) return Fail(400, "bad JSON");
  json::Value item = std::move(*parsed);
  const json::Value* v = item.Find("vault", true);
  const json::Value* vid = v && v->is_object() ? v->Find("id", true) : nullptr;
  if (!vid || !vid->is_string() || vid->AsString() != vault) return Fail(400, "vault mismatch");
  item.Set("id", id);
  if (json::Value* fields = item.Find("fields", true); fields && fields->is_array()) {
    for (json::Value& f : fields->items()) {
      if (!f.is_object()) continue;
      const json::Value* type = f.Find("type", true);
      if (!type || !type->is_string() || type->AsString() != "OTP") continue;
      const json::Value* fid = f.Find("id", true);
      // An OTP field keeps its type only when its id starts with "TOTP_"; with the id "abc" it
      // comes back as CONCEALED.
      if (!fid || !fid->is_string() || !fid->AsString().starts_with("TOTP_")) f.Set("type", "CONCEALED");
    }
  }
  // A POST passes 0, so new items start at version 1; a PUT on version 4 stores 5.
  item.Set("version", version + 1);
  Time now = now_();
  // Makes the formatted time UTC whatever offset the clock carries.
  now.offset = 0;
  item.Set("updatedAt", FormatRFC3339(now));
  std::string text = json::Encode(item).value_or("{}");
  Store(vault, id, text);
  return FakeResponse{200, "application/json", text + "\n"};
}

FakeResponse FakeServer::Serve(const FakeRequest& r) {
  std::lock_guard lock(mu_);
  std::vector<std::string_view> parts = SplitPath(r.path);
  const size_t n = parts.size();
  // Keys look like "GET items", "PUT item", "GET vaults" or "GET heartbeat". Counting comes before
  // every check, so refused requests are included.
  std::string key = r.method;
  if (n == 4) {
    key += " items";
  } else if (n == 5) {
    key += " item";
  } else {
    key += " " + std::string(parts.back());
  }
  requests_[key]++;

  // The down switch beats everything, the heartbeat too. The heartbeat in turn is answered before
  // the token check, because clients send it without one.
  if (down_) return Fail(503, "not ready");
  if (r.path == "/heartbeat") return FakeResponse{200, "", "."};
  if (r.authorization != "Bearer " + token_) return Fail(401, "Invalid or missing token");
  if (n < 2 || parts[0] != "v1" || parts[1] != "vaults") return Fail(404, "not found");
  if (n == 2 && r.method == "GET") {
    json::Value list = json::Value::Array();
    for (const Vault& v : vaults_) {
      json::Value o = json::Value::Object();
      o.Set("id", v.id);
      o.Set("name", v.name);
      o.Set("contentVersion", v.content_version);
      o.Set("items", 0);
      list.Push(std::move(o));
    }
    return JSON(list);
  }
  if (n < 4 || parts[3] != "items" || !VaultExists(parts[2])) return Fail(404, "vault not found");
  const std::string vault(parts[2]);
  if (n == 4) {
    if (r.method == "GET") {
      json::Value list = json::Value::Array();
      for (const Stored& s : items_[vault].list) {
        auto v = json::Parse(s.text);
        if (!v) continue;
        // Summaries leave out these parts, so a client has to fetch each item to see its fields.
        v->Remove("fields");
        v->Remove("sections");
        v->Remove("files");
        list.Push(std::move(*v));
      }
      return JSON(list);
    }
    if (r.method == "POST") {
      ++seq_;
      char id[32];
      // The first id is "newitem" followed by 18 zeros and a 1, 26 characters in all.
      std::snprintf(id, sizeof id, "newitem%019lld", static_cast<long long>(seq_));
      return Write(vault, id, 0, r.body);
    }
    return Fail(405, "unsupported");
  }
  if (n == 5) {
    const std::string id(parts[4]);
    const Stored* found = nullptr;
    if (r.method == "GET" || r.method == "PUT") {
      found = Find(vault, id);
      if (!found) return Fail(404, "item not found");
    }
    if (r.method == "GET") return FakeResponse{200, "application/json", found->text};
    if (r.method == "PUT") {
      int64_t version = 0;
      if (auto v = json::Parse(found->text)) {
        // A stored item without a usable version counts as 0, so the write gives it version 1.
        if (const json::Value* ver = v->Find("version", true)) version = ver->AsInt64().value_or(0);
      }
      return Write(vault, id, version, r.body);
    }
    // Answers success without looking the item up, and the item stays stored; the request shows
    // only in the counts.
    if (r.method == "DELETE") return FakeResponse{204, "", ""};
    return Fail(405, "unsupported");
  }
  return Fail(405, "unsupported");
}

// Can be called again: a running listener is stopped first. Returns the port in use, which matters
// when `port` is 0 and the system picks one.
Result<int> FakeServer::Listen(const std::string& host, int port) {
  Stop();
  auto l = std::make_unique<Listener>();
  l->http.set_tcp_nodelay(true);
  // Stop waits for idle kept-alive connections to time out: keep that wait short.
  l->http.set_keep_alive_timeout(1);
  auto handler = [this](const httplib::Request& req, httplib::Response& res) {
    FakeRequest r{req.method, req.path, req.get_header_value("Authorization"), req.body};
    FakeResponse out = Serve(r);
    res.status = out.status;
    // A 204 reply carries no body, so no content is set for it.
    if (out.status != 204) res.set_content(out.body, out.content_type.empty() ? "text/plain" : out.content_type);
  };
  const char* any = R"(.*)";
  l->http.Get(any, handler);
  l->http.Post(any, handler);
  l->http.Put(any, handler);
  l->http.Delete(any, handler);
  l->http.Patch(any, handler);
  l->http.Options(any, handler);
  int bound = port == 0 ? l->http.bind_to_any_port(host) : (l->http.bind_to_port(host, port) ? port : -1);
  if (bound < 0) return Unexpected(Errorf("fake Connect server: can't listen on %s:%d", host, port));
  // Binding is done before the thread starts, so a failure can still be returned to the caller.
  // The raw pointer stays valid when `l` is moved, because the Listener itself stays where it is
  // on the heap.
  l->thread = std::thread([srv = &l->http] { srv->listen_after_bind(); });
  listener_ = std::move(l);
  return bound;
}

// Order matters: stop makes the thread's listening call return, join waits for it, and only then
// is the server it uses destroyed. Does nothing when not listening. It doesn't take `mu_`, so
// requests still being served can finish.
void FakeServer::Stop() {
  if (!listener_) return;
  listener_->http.stop();
  if (listener_->thread.joinable()) listener_->thread.join();
  listener_.reset();
}

}  // namespace vn::pw::opconnect
