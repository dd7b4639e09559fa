// Request lines on vantrel-passwords' standard input, through its reader, worker and method
// table. Each input is a fresh service over a data folder holding a plain configuration with two
// accounts of a test kind (so "lock", "unlock" and "listContainers" reach a connector) and a rule;
// "open" in the input gives it a key, after which "setRules" writes the sealed configuration.
//
// Every answer is one line of JSON-RPC 2.0 with an id and either a result or an error, and no
// more answers come than lines went in.
#include <cstdio>
#include <cstring>
#include <memory>

#include "base/json/json.h"
#include "cmd/vn-passwords/app.h"
#include "cmd/vn-passwords/rpc.h"
#include "fuzz.h"
#include "pw/registry/registry.h"
#include "rpc_check.h"
#include "temp_dir.h"
#include "testing/pw/testconn.h"

namespace {

void RegisterTestKind() {
  static const bool done = [] {
    vn::pw::registry::Register(
        "test",
        [](const vn::pw::model::ConnectorConfig& cfg,
           std::shared_ptr<vn::pw::model::Secrets>) -> vn::Result<std::shared_ptr<vn::pw::model::Connector>> {
          vn::pw::testing::TestOptions o;
          o.id = cfg.id;
          auto c = vn::pw::testing::NewTestConnector(o);
          c->AddContainer("c1", "One");
          c->AddContainer("c2", "Two");
          return std::shared_ptr<vn::pw::model::Connector>(c);
        });
    return true;
  }();
  (void)done;
}

constexpr std::string_view kConfig =
    R"({"connectors":[{"id":"a","kind":"test","label":"A"},{"id":"b","kind":"test","label":""}],)"
    R"("rules":[{"id":"r1","name":"R","source":{"connector":"a","container":"c1"},)"
    R"("target":{"connector":"b","container":"c2"},"mode":"mirror","enabled":true}]})";

}  // namespace

VN_FUZZ_TARGET(data) {
  using namespace vn::pw::service;
  static const vn::fuzz::TempDir dir("vn-fuzz-pwrpc");
  RegisterTestKind();
  dir.Clear();
  vn::fuzz::WriteFile(dir / "config.json", kConfig);

  auto made = NewApp(dir.path(), false, Log([](std::string_view) {}));
  VN_FUZZ_EXPECT(made.has_value(), made.error().Message());

  std::string_view rest = data;
  std::string answers;
  auto in = vn::fuzz::ReadFrom(rest);
  auto out = vn::fuzz::WriteTo(answers);
  vn::Error e = ServeRPC(vn::Context::Background(), *made->app, in, out);
  VN_FUZZ_EXPECT(e.ok() || vn::Is(e, vn::rpc::ErrLineTooLong), e.Message());

  if (vn::fuzz::Verbose()) std::fprintf(stderr, "%s", answers.c_str());

  vn::fuzz::CheckAnswers(data, answers);
}
