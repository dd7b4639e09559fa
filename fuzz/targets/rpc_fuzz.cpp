// Request lines on vantrel-core's standard input, through its line server and dispatcher. Each
// input is a fresh service over an empty state folder; behind it is the test account server on
// a loopback port (kept across inputs, so accounts made by one input exist for the next).
//
// Every answer is one line of JSON-RPC 2.0 with an id and either a result or an error, and no
// more answers come than lines went in.
#include <cstdio>
#include <cstring>

#include "account-server/server.h"
#include "base/clock.h"
#include "base/context.h"
#include "base/json/json.h"
#include "base/random.h"
#include "cmd/vn-mac/core.h"
#include "cmd/vn-mac/rpc.h"
#include "fuzz.h"
#include "temp_dir.h"

VN_FUZZ_TARGET(data) {
  using namespace vn::mac;
  static const vn::fuzz::TempDir dir("vn-fuzz-rpc");
  static const vn::FixedClock clock(vn::Time::FromUnix(1767225600));
  static const Logger log([](std::string_view) {}, clock);
  dir.Clear();

  vn::DeterministicRandom random(std::string_view("rpc fuzz"));
  Deps deps;
  deps.random = &random;
  deps.clock = &clock;
  deps.device_name = [] { return std::string("Safari on Fuzz"); };
  static vn::testing::AccountServer* server = [] {
    vn::testing::ServerOptions opts;
    opts.pow_bits = 1;
    opts.host = "vantrel.test";
    auto* s = new vn::testing::AccountServer(opts);
    if (vn::Error e = s->Start()) vn::fuzz::Fail(__FILE__, __LINE__, "server start", e.Message());
    return s;
  }();
  server->ClearRequests();  // the server keeps every request it was sent
  Config cfg{server->BaseURL(), "vantrel.test", 1};
  auto core = Core::New(dir / "state", cfg, dir / "Safari", log, deps);
  VN_FUZZ_EXPECT(core.has_value(), core.error().Message());

  std::string_view rest = data;
  ReadFn in = [&rest](std::span<char> out) -> vn::Result<size_t> {
    size_t n = std::min(out.size(), rest.size());
    if (n) std::memcpy(out.data(), rest.data(), n);
    rest.remove_prefix(n);
    return n;
  };
  std::string answers;
  WriteFn out = [&answers](std::string_view bytes) -> vn::Error {
    answers.append(bytes);
    return vn::Error();
  };
  vn::Error e = Serve(vn::Context::Background(), **core, in, out, log);
  VN_FUZZ_EXPECT(e.ok(), e.Message());

  if (vn::fuzz::Verbose()) std::fprintf(stderr, "%s", answers.c_str());

  size_t lines_in = 0;
  for (char c : data) lines_in += c == '\n';
  size_t lines_out = 0;
  std::string_view a = answers;
  while (!a.empty()) {
    size_t nl = a.find('\n');
    VN_FUZZ_EXPECT(nl != std::string_view::npos, "answer without a line feed");
    std::string_view line = a.substr(0, nl);
    a.remove_prefix(nl + 1);
    lines_out++;
    auto v = vn::json::Parse(line);
    VN_FUZZ_EXPECT(v.has_value() && v->is_object(), line);
    const vn::json::Value* ver = v->Find("jsonrpc", true);
    VN_FUZZ_EXPECT(ver && ver->AsString() == "2.0", line);
    VN_FUZZ_EXPECT(v->Find("id", true) != nullptr, line);
    bool has_result = v->Find("result", true) != nullptr;
    const vn::json::Value* err = v->Find("error", true);
    VN_FUZZ_EXPECT(has_result != (err != nullptr), line);
    if (err) {
      VN_FUZZ_EXPECT(err->Find("code", true) && err->Find("code", true)->AsInt64(), line);
      VN_FUZZ_EXPECT(err->Find("message", true) && err->Find("message", true)->is_string(), line);
    }
  }
  VN_FUZZ_EXPECT(lines_out <= lines_in + 1, answers);
}
