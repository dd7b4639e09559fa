// fakebw: a stand-in for Bitwarden's command-line client `bw`, for tests and benchmarks. It
// answers the commands the Bitwarden connector runs, each with "--nointeraction --response",
// with the same JSON envelopes: {"success":true,"data":...} or {"success":false,"message":...}
// and exit status 1.
//
// Install it (or a symbolic link to it) as "bw" in a folder of its own. Beside it:
//   fakebw.json  the account on the "server" and the script, written by the test:
//                {"clientId", "clientSecret", "password", "email",
//                 "organizations": [...], "collections": [...], "items": [...],
//                 "rateLimit": n        the next n runs answer rate-limited,
//                 "fail": {"<command>": "<message>"}   that command fails with that message,
//                 "hang": "<command>"   that command never ends,
//                 "warning": true       a notice line on standard output before the JSON,
//                 "stderr": "<text>"    written to standard error by every run,
//                 "noPremium": true     archiving answers that premium is required,
//                 "announce": "<FIFO>"  each run writes "r" into this named pipe once it has
//                                       begun (after its log line) and "a" once it has
//                                       answered, when someone has the pipe open for reading}
//                (<command> is the first word, or the first two for "list", "config" and the
//                item commands: "unlock", "list items", "archive item"). Items changed by
//                create, edit, delete and archive are written back here.
//   fakebw.log   one JSON line per run: {"args": [...], "stdin": "...", "env": [keys...],
//                "path": "<PATH>", "dataDir": "<BITWARDENCLI_APPDATA_DIR>"}
// The client's own state (signed in or not, server address, session key, last sync) lives in
// $BITWARDENCLI_APPDATA_DIR/data.json, rewritten by every run; members it does not know are
// kept.
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "base/bytes.h"
#include "base/clock.h"
#include "base/crypto/crypto.h"
#include "base/fs.h"
#include "base/json/json.h"
#include "base/time.h"

extern char** environ;

namespace {

using vn::json::Value;

std::string ReadText(const std::string& path, bool* found = nullptr) {
  std::ifstream f(path, std::ios::binary);
  if (found) *found = static_cast<bool>(f);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

void WriteText(const std::string& path, const std::string& text) {
  if (vn::Error e = vn::WriteFileAtomic(vn::RealFS(), path, vn::AsBytes(text), 0600, false)) {
    std::cerr << "fakebw: write " << path << ": " << e.Message() << "\n";
    std::exit(3);
  }
}

std::string Encode(const Value& v) {
  auto s = vn::json::Encode(v);
  return s ? *s : "null";
}

Value ParseOr(const std::string& text, Value fallback) {
  if (text.empty()) return fallback;
  auto v = vn::json::Parse(text);
  if (!v || !v->is_object()) {
    std::cerr << "fakebw: unreadable JSON\n";
    std::exit(3);
  }
  return *v;
}

std::string Str(const Value* v) { return v ? v->AsString() : std::string(); }

std::string Now() { return vn::FormatRFC3339(vn::SystemClock().Now()); }

std::string NewID() {
  uint8_t r[16];
  vn::crypto::RandomBytes(r);
  std::string h = vn::HexEncode(vn::ByteView(r, sizeof r));
  return h.substr(0, 8) + "-" + h.substr(8, 4) + "-" + h.substr(12, 4) + "-" + h.substr(16, 4) + "-" + h.substr(20);
}

struct Run {
  std::string server_path;
  Value server;
  bool server_changed = false;
  std::string data_path;
  Value data;
};

// Tells whoever reads the script's "announce" pipe how far this run has come.
void Announce(const Value* script, char event) {
  const std::string fifo = script ? Str(script->Find("announce")) : "";
  if (fifo.empty()) return;
  int fd = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return;  // nobody listens
  (void)!::write(fd, &event, 1);
  ::close(fd);
}

[[noreturn]] void Answer(Run& run, bool ok, const Value& payload, const Value* script) {
  if (run.server_changed) WriteText(run.server_path, Encode(run.server));
  // Like bw, its data file is rewritten in place.
  if (!run.data_path.empty()) std::ofstream(run.data_path, std::ios::binary | std::ios::trunc) << Encode(run.data);
  if (script && script->Find("warning") && script->Find("warning")->AsBool())
    std::cout << "A new version of the Bitwarden CLI is available.\n";
  if (script) std::cerr << Str(script->Find("stderr"));
  Value env = Value::Object();
  env.Set("success", ok);
  if (ok)
    env.Set("data", payload);
  else
    env.Set("message", payload);
  std::cout << Encode(env) << std::flush;
  Announce(script, 'a');
  std::exit(ok ? 0 : 1);
}

Value Message(std::string title, std::string raw = {}) {
  Value v = Value::Object();
  v.Set("noColor", false);
  v.Set("object", "message");
  v.Set("title", std::move(title));
  v.Set("message", nullptr);
  if (!raw.empty()) v.Set("raw", std::move(raw));
  return v;
}

Value List(const Value* items) {
  Value v = Value::Object();
  v.Set("object", "list");
  v.Set("data", items && items->is_array() ? *items : Value::Array());
  return v;
}

Value* FindItem(Value& server, const std::string& id) {
  Value* items = server.Find("items");
  if (!items) return nullptr;
  for (Value& it : items->items()) {
    if (Str(it.Find("id")) == id) return &it;
  }
  return nullptr;
}

}  // namespace

int main(int argc, char** argv) {
  std::string self = argv[0];
  std::string dir = self.find('/') == std::string::npos ? "." : self.substr(0, self.rfind('/'));
  std::vector<std::string> args(argv + 1, argv + argc);
  std::string input;
  if (!isatty(0)) {
    std::stringstream ss;
    ss << std::cin.rdbuf();
    input = ss.str();
  }

  // The log line.
  {
    Value line = Value::Object();
    Value a = Value::Array(), keys = Value::Array();
    for (const auto& s : args) a.Push(s);
    for (char** e = environ; *e; e++) {
      std::string kv = *e;
      keys.Push(kv.substr(0, kv.find('=')));
    }
    line.Set("args", a);
    line.Set("stdin", input);
    line.Set("env", keys);
    line.Set("path", getenv("PATH") ? getenv("PATH") : "");
    line.Set("dataDir", getenv("BITWARDENCLI_APPDATA_DIR") ? getenv("BITWARDENCLI_APPDATA_DIR") : "");
    std::ofstream(dir + "/fakebw.log", std::ios::app) << Encode(line) << "\n";
  }

  Run run;
  run.server_path = dir + "/fakebw.json";
  run.server = ParseOr(ReadText(run.server_path), Value::Object());
  const Value script = run.server;
  Announce(&script, 'r');

  if (args.size() < 3 || args[args.size() - 2] != "--nointeraction" || args.back() != "--response") {
    std::cerr << "fakebw: every command ends with --nointeraction --response\n";
    return 2;
  }
  args.resize(args.size() - 2);
  const char* appdata = getenv("BITWARDENCLI_APPDATA_DIR");
  if (appdata && *appdata) {
    run.data_path = std::string(appdata) + "/data.json";
    run.data = ParseOr(ReadText(run.data_path), Value::Object());
  }
  Value& data = run.data;

  const std::string cmd = args[0];
  std::string key = cmd;
  if ((cmd == "list" || cmd == "config" || cmd == "get" || cmd == "create" || cmd == "edit" || cmd == "delete" ||
       cmd == "archive") &&
      args.size() > 1)
    key += " " + args[1];
  const std::string arg2 = args.size() > 2 ? args[2] : "";

  if (Str(script.Find("hang")) == key) std::this_thread::sleep_for(std::chrono::minutes(10));
  if (const Value* n = script.Find("rateLimit"); n && n->AsInt64().value_or(0) > 0) {
    run.server.Set("rateLimit", *n->AsInt64() - 1);
    run.server_changed = true;
    Answer(run, false, "Rate limit exceeded. Try again later.", &script);
  }
  if (const Value* f = script.Find("fail"); f && f->Find(key, true))
    Answer(run, false, f->Find(key, true)->AsString(), &script);

  const bool logged_in = data.Find("userId") && !Str(data.Find("userId")).empty();
  const std::string stored = Str(data.Find("session"));
  const char* env_session = getenv("BW_SESSION");
  const bool unlocked = logged_in && !stored.empty() && env_session && stored == env_session;

  if (cmd == "status") {
    Value t = Value::Object();
    t.Set("serverUrl", data.Find("serverUrl") ? *data.Find("serverUrl") : Value());
    t.Set("lastSync", data.Find("lastSync") ? *data.Find("lastSync") : Value());
    if (logged_in) t.Set("userEmail", Str(script.Find("email")));
    t.Set("status", !logged_in ? "unauthenticated" : unlocked ? "unlocked" : "locked");
    Value d = Value::Object();
    d.Set("object", "template");
    d.Set("template", t);
    Answer(run, true, d, &script);
  }
  if (cmd == "config" && args.size() == 3 && args[1] == "server") {
    if (logged_in) Answer(run, false, "Logout required before server config update.", &script);
    data.Set("serverUrl", args[2]);
    Answer(run, true, Message("Saved setting `config`."), &script);
  }
  if (cmd == "logout") {
    if (!logged_in) Answer(run, false, "You are not logged in.", &script);
    data.Remove("userId");
    data.Remove("session");
    data.Remove("lastSync");
    Answer(run, true, Message("You have logged out."), &script);
  }
  if (cmd == "login" && args.size() == 2 && args[1] == "--apikey") {
    if (logged_in) Answer(run, false, "You are already logged in as " + Str(script.Find("email")) + ".", &script);
    const char* id = getenv("BW_CLIENTID");
    const char* secret = getenv("BW_CLIENTSECRET");
    if (!id || !secret || Str(script.Find("clientId")) != id || Str(script.Find("clientSecret")) != secret)
      Answer(run, false, "client_id or client_secret is incorrect. Try again.", &script);
    data.Set("userId", NewID());
    Answer(run, true, Message("You are logged in!"), &script);
  }
  if (cmd == "unlock" && args.size() == 3 && args[1] == "--passwordenv") {
    if (!logged_in) Answer(run, false, "You are not logged in.", &script);
    const char* pw = getenv(args[2].c_str());
    if (!pw || Str(script.Find("password")) != pw) Answer(run, false, "Invalid master password.", &script);
    uint8_t r[32];
    vn::crypto::RandomBytes(r);
    std::string s = vn::Base64Encode(vn::ByteView(r, sizeof r));
    data.Set("session", s);
    Answer(run, true, Message("Your vault is now unlocked!", s), &script);
  }
  if (cmd == "lock") {
    data.Remove("session");
    Answer(run, true, Message("Your vault is locked."), &script);
  }

  // Vault commands need a signed-in account and its session.
  if (!logged_in) Answer(run, false, "You are not logged in.", &script);
  if (!unlocked) Answer(run, false, "Vault is locked.", &script);
  if (key == "sync") {
    data.Set("lastSync", Now());
    Answer(run, true, Message("Syncing complete."), &script);
  }
  if (key == "list organizations") Answer(run, true, List(script.Find("organizations")), &script);
  if (key == "list collections") Answer(run, true, List(script.Find("collections")), &script);
  if (key == "list items") Answer(run, true, List(script.Find("items")), &script);
  if (key == "get item") {
    Value* it = FindItem(run.server, arg2);
    if (!it) Answer(run, false, "Not found.", &script);
    Answer(run, true, *it, &script);
  }
  if (key == "create item" || key == "edit item") {
    auto raw = vn::Base64Decode(input);
    if (!raw) Answer(run, false, "Error parsing the encoded request data.", &script);
    Value obj = ParseOr(std::string(raw->begin(), raw->end()), Value::Object());
    Value* existing = nullptr;
    if (key == "edit item") {
      existing = FindItem(run.server, arg2);
      if (!existing) Answer(run, false, "Not found.", &script);
      obj.Set("id", arg2);
    } else {
      obj.Set("id", NewID());
      obj.Set("object", "item");
      obj.Set("creationDate", Now());
    }
    obj.Set("revisionDate", Now());
    if (existing)
      *existing = obj;
    else
      run.server.Find("items") ? run.server.Find("items")->Push(obj) : run.server.Set("items", Value::Array({obj}));
    run.server_changed = true;
    Answer(run, true, obj, &script);
  }
  if (key == "delete item" || key == "archive item") {
    Value* it = FindItem(run.server, arg2);
    if (!it) Answer(run, false, "Not found.", &script);
    if (key == "archive item") {
      if (script.Find("noPremium") && script.Find("noPremium")->AsBool())
        Answer(run, false, "Premium status is required to use this feature.", &script);
      if (!Str(it->Find("archivedDate")).empty()) Answer(run, false, "Item is already archived.", &script);
      if (!Str(it->Find("deletedDate")).empty())
        Answer(run, false, "Item is in the trash, the item must be restored before archiving.", &script);
      it->Set("archivedDate", Now());
    } else {
      it->Set("deletedDate", Now());
    }
    it->Set("revisionDate", Now());
    run.server_changed = true;
    Answer(run, true, Value(), &script);
  }
  Answer(run, false, "Invalid command: " + key, &script);
}
