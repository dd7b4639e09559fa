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
#include "rpc_check.h"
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
  std::string answers;
  auto in = vn::fuzz::ReadFrom(rest);
  auto out = vn::fuzz::WriteTo(answers);
  vn::Error e = Serve(vn::Context::Background(), **core, in, out, log);
  VN_FUZZ_EXPECT(e.ok(), e.Message());

  if (vn::fuzz::Verbose()) std::fprintf(stderr, "%s", answers.c_str());

  vn::fuzz::CheckAnswers(data, answers);
}
