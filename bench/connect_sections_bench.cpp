// One answer of the Connect sections' status poll handled, up to the next painted frame: the
// answer decoded, the step states worked out and the sections redrawn (server line, the three
// set-up steps, the token step), alternating between a start under way and a running server so
// that every answer changes what is shown. The anchor, in the same run: the bare decode of the
// same two answers. Goal: the answer handled within one frame (16.7 ms).
#include <benchmark/benchmark.h>

#include <QApplication>
#include <string>

#include "base/json/json.h"
#include "model/passwords_model.h"
#include "pwlink/wire.h"
#include "runtime/main_executor.h"
#include "settings/connect_sections.h"
#include "settings_window_fixture.h"

namespace {

using namespace vn;
using namespace vn::app;

StatusResult ConnectBenchStatus() {
  StatusResult s;
  s.stateReady = true;
  ConnectorStatus cn;
  cn.id = "cn";
  cn.kind = "1password-connect";
  cn.label = "Office";
  cn.status = "ok";
  cn.connectURL = "http://127.0.0.1:18080";
  cn.secrets = std::vector<std::string>{"token"};
  ConnectorStatus own;
  own.id = "own";
  own.kind = "vantrel";
  own.status = "ok";
  s.connectors = {cn, own};
  for (int i = 0; i < 20; ++i) {
    RuleStatus r;
    r.rule.id = "rule-" + std::to_string(i);
    r.rule.name = "Rule " + std::to_string(i);
    r.rule.mode = "copy";
    r.rule.enabled = true;
    r.rule.source = {"cn", "vault-" + std::to_string(i)};
    r.rule.target = {"own", "v"};
    s.rules.push_back(std::move(r));
  }
  return s;
}

const std::string kConnectStarting =
    R"({"docker":{"found":true,"path":"/usr/bin/docker","app":"Docker","running":true},"dir":"/c/connect",)"
    R"("credentials":true,"composeFile":true,"containersRunning":0,"containersTotal":2,)"
    R"("url":"http://127.0.0.1:18080","local":true,"reachable":false,)"
    R"("task":{"action":"start","phase":"running","step":"compose","started":"2026-03-10T11:59:40Z"}})";
const std::string kConnectRunning =
    R"({"docker":{"found":true,"path":"/usr/bin/docker","app":"Docker","running":true},"dir":"/c/connect",)"
    R"("credentials":true,"composeFile":true,"containersRunning":2,"containersTotal":2,)"
    R"("url":"http://127.0.0.1:18080","local":true,"reachable":true,)"
    R"("task":{"action":"start","phase":"done","step":"waiting","started":"2026-03-10T11:59:40Z",)"
    R"("finished":"2026-03-10T12:00:30Z","message":"Connect is answering."}})";

void ConnectPollAnswerHandled(benchmark::State& state) {
  vn::app::bench::SettingsWindow w("connect-sections-bench", ConnectBenchStatus(),
                                   SettingsPane{SettingsPane::Kind::kSources, {}}, nullptr, 2);
  w.content->hide();
  std::shared_ptr<PasswordsModel> model(std::shared_ptr<PasswordsModel>(), w.pw.get());
  ConnectSetupSections sections(*w.pw->connector("cn"), model, {}, [](std::optional<std::string>, Async<Error>) {});
  sections.resize(870, 1100);
  sections.show();
  vn::app::bench::Settle(2);
  bool flip = false;
  for (auto _ : state) {
    Result<ConnectStatus> r =
        json::Decode<ConnectStatus>((flip = !flip) ? kConnectStarting : kConnectRunning, kWireDecode);
    if (!r) {
      state.SkipWithError("the answer does not decode");
      return;
    }
    sections.TakeStatus(r);
    sections.repaint();
    vn::app::bench::Settle(1);
  }
  if (sections.start_step()->state() != StepState::kCurrent && sections.start_step()->state() != StepState::kDone)
    state.SkipWithError("the sections did not take the answers");
}
BENCHMARK(ConnectPollAnswerHandled)->Unit(benchmark::kMillisecond);

// The anchor: the same two answers decoded, nothing drawn.
void BareDecodeOfTheSameAnswer(benchmark::State& state) {
  bool flip = false;
  for (auto _ : state) {
    Result<ConnectStatus> r =
        json::Decode<ConnectStatus>((flip = !flip) ? kConnectStarting : kConnectRunning, kWireDecode);
    benchmark::DoNotOptimize(r);
  }
}
BENCHMARK(BareDecodeOfTheSameAnswer)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) { return vn::app::bench::RunWithQt(argc, argv); }
