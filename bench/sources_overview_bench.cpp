// The sources overview after a status change of the passwords side (one account locked and
// unlocked again, the vault's count changed) with 200 accounts, up to the next painted frame: the
// change batch, the detail area's redraw, the rows worked out from both models and the repaint of
// what changed, as the event loop runs them (Overview). The anchor (BareForm): a bare form of as
// many rows, each a symbol, two labels, a pill and a chevron on the kit's card, whose texts are set
// again from the status after each change. Goal: the overview at most 2 × the anchor.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

#include "model/app_model.h"
#include "model/passwords_health.h"
#include "model/passwords_model.h"
#include "runtime/main_executor.h"
#include "settings/form.h"
#include "settings/settings_content.h"
#include "settings/sources_views.h"
#include "settings_window_fixture.h"
#include "ui/passwords/status_dot.h"

namespace {

using namespace vn;
using namespace vn::app;

StatusResult SourcesStatus(int accounts, bool flip) {
  StatusResult s;
  s.stateReady = true;
  ConnectorStatus own;
  own.id = "vantrel";
  own.kind = "vantrel";
  own.label = "Vantrel";
  own.status = "ok";
  s.connectors.push_back(own);
  for (int i = 0; i < accounts; ++i) {
    ConnectorStatus c;
    c.id = "account-" + std::to_string(i);
    c.kind = i % 3 == 0 ? "1password" : i % 3 == 1 ? "bitwarden" : "keepass";
    c.label = "Account " + std::to_string(i);
    c.status = flip && i == accounts / 2 ? "locked" : "ok";
    s.connectors.push_back(std::move(c));
  }
  VaultInfo v;
  v.open = true;
  v.enabled = true;
  v.items = flip ? 41 : 42;
  s.vault = v;
  return s;
}

struct SourcesWindow : vn::app::bench::SettingsWindow {
  explicit SourcesWindow(int accounts)
      : SettingsWindow("sources-overview-bench", SourcesStatus(accounts, false),
                       SettingsPane{SettingsPane::Kind::kSources, {}}, nullptr, 2) {}
  static void Settle() { vn::app::bench::Settle(2); }
};

void Overview(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  SourcesWindow w(n);
  auto* pane = dynamic_cast<SourcesOverview*>(w.content->detail()->pane());
  if (pane == nullptr || pane->password_rows().size() != static_cast<size_t>(n + 2)) {
    state.SkipWithError("the sources overview is not showing");
    return;
  }
  const StatusResult a = SourcesStatus(n, false), b = SourcesStatus(n, true);
  bool flip = false;
  for (auto _ : state) {
    w.pw->Preview((flip = !flip) ? b : a);
    SourcesWindow::Settle();
  }
  if (pane->section_builds() != 1) state.SkipWithError("the rows were built again");
}
BENCHMARK(Overview)->Arg(200)->Unit(benchmark::kMillisecond);

// The anchor: the same rows as plain widgets on the kit's form, texts set in place after each
// change.
class BareSourcesForm {
 public:
  explicit BareSourcesForm(PasswordsModel& pw) : pw_(pw) {
    form_.resize(1100, 720);
    auto* section = new FormSection("Passwords");
    const StatusResult& s = *pw_.status.get();
    for (size_t i = 0; i < s.connectors.size(); ++i) {
      Row row;
      auto* w = new QWidget();
      auto* h = new QHBoxLayout(w);
      h->setContentsMargins(12, 8, 12, 8);
      row.symbol = new QLabel("*");
      row.symbol->setFixedWidth(22);
      auto* texts = new QVBoxLayout();
      row.title = new QLabel();
      row.detail = new QLabel();
      texts->addWidget(row.title);
      texts->addWidget(row.detail);
      row.pill = new StatusPill(Health::kOk);
      h->addWidget(row.symbol);
      h->addLayout(texts, 1);
      h->addWidget(row.pill);
      h->addWidget(new QLabel(">"));
      section->AddRow(w);
      rows_.push_back(row);
    }
    form_.AddSection(section);
    Update();
    form_.show();
    key_ = pw_.changes.OnChanged([this] { Update(); });
  }
  ~BareSourcesForm() { pw_.changes.RemoveListener(key_); }
  void Update() {
    const StatusResult& s = *pw_.status.get();
    for (size_t i = 0; i < rows_.size() && i < s.connectors.size(); i++) {
      const ConnectorStatus& c = s.connectors[i];
      rows_[i].title->setText(QString::fromStdString(c.label));
      rows_[i].detail->setText(QString::fromStdString(ConnectorKind::DisplayName(c.kind)));
      rows_[i].pill->set(pw_.health(c), StateText(c));
    }
  }

 private:
  struct Row {
    QLabel* symbol;
    QLabel* title;
    QLabel* detail;
    StatusPill* pill;
  };
  PasswordsModel& pw_;
  FormPane form_;
  std::vector<Row> rows_;
  uint64_t key_ = 0;
};

void BareForm(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  PasswordsModel pw(
      PasswordsModel::Deps{.exec = MainExecutor::Shared(), .paused = [] { return false; }, .locale = "en_US"});
  pw.Preview(SourcesStatus(n, false));
  BareSourcesForm form(pw);
  SourcesWindow::Settle();
  const StatusResult a = SourcesStatus(n, false), b = SourcesStatus(n, true);
  bool flip = false;
  for (auto _ : state) {
    pw.Preview((flip = !flip) ? b : a);
    SourcesWindow::Settle();
  }
}
BENCHMARK(BareForm)->Arg(200)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) { return vn::app::bench::RunWithQt(argc, argv); }
