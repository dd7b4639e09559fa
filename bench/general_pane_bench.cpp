// The General pane made, laid out and painted at 1100 × 720, as the settings window makes it when
// the user comes to General: its four parts with passwords on and ready (the interval picker
// shown), an updater with a controller, and a login item in a folder of the benchmark's own.
// Beside the anchor: a bare form of the same rows (section headers, title and detail labels, the
// same trailing controls) built, laid out and painted the same way. Goal: at most 2 × the anchor,
// for the pane made again and for the session's first pane (whose labels measure every text).
//
// The login item's change as the toggle makes it: the entry written atomically and read back, and
// removed and read back, in turn. Goal: under 5 ms each.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

#include "base/crypto/crypto.h"
#include "brand/brand.h"
#include "model/app_model.h"
#include "model/login_item.h"
#include "model/passwords_model.h"
#include "runtime/main_executor.h"
#include "settings/general_pane.h"
#include "settings_window_fixture.h"
#include "support/temp_dir.h"
#include "update/updater.h"

namespace {

using namespace vn;
using namespace vn::app;
using vn::app::bench::Settle;

StatusResult GeneralBenchStatus() {
  StatusResult s;
  s.stateReady = true;
  s.pollSeconds = 600;
  return s;
}

class NoDriver final : public UpdateUserDriver {
 public:
  void ShowUpdateFound(const FeedItem&, std::function<void(bool)> reply) override { reply(false); }
  void ShowUpToDate(const std::string&) override {}
  void ShowError(const std::string&) override {}
  void ShowCannotInstall(const std::string&, const std::string&) override {}
  void ShowInstalling(const std::string&) override {}
  void Dismiss() override {}
};

// The pane made again (its labels find the sizes measured before) and, with first set, the
// session's first pane: every label measures its text.
void BuildGeneralPane(benchmark::State& state, bool first) {
  vn::app::bench::SettingsWindow w("general-pane-bench", GeneralBenchStatus(), SettingsPane::General());
  w.pw->phase = PasswordsPhase::kReady;
  Updater::Deps d;
  d.exec = MainExecutor::Shared();
  d.scheduler = std::make_shared<FakeScheduler>(*MainExecutor::Shared());
  d.settings = std::make_shared<AppSettings>(w.dir.path());
  d.log = std::make_shared<MemoryLogSink>();
  d.info = {{std::string(info_key::kUpdateFeed), "https://127.0.0.1:1/feed.json"},
            {std::string(info_key::kSigningKey), Base64Encode(crypto::Ed25519Public(crypto::Ed25519Generate()))},
            {std::string(info_key::kShortVersion), "1.2"}};
  d.installDir = w.dir.path() + "/program";
  d.driver = std::make_shared<NoDriver>();
  Updater updater(std::move(d));
  updater.Start();
  SettingsContext ctx{*w.app, *w.pw, nullptr, nullptr, &updater, [] {}};
  GeneralPane::Options options;
  options.login = std::make_shared<AutostartLoginItem>(w.dir.path() + "/autostart", "/usr/bin/vantrel-app");
  QScrollArea area;
  area.setWidgetResizable(true);
  area.resize(1100, 720);
  area.show();
  for (auto _ : state) {
    if (first) {
      state.PauseTiming();
      delete area.takeWidget();
      SteadyLabel::ForgetMeasured();
      state.ResumeTiming();
    }
    auto* pane = new GeneralPane(ctx, options);
    area.setWidget(pane);  // the old pane goes
    Settle();
  }
  delete area.takeWidget();
}
void GeneralPaneBuilt(benchmark::State& state) { BuildGeneralPane(state, false); }
BENCHMARK(GeneralPaneBuilt)->Unit(benchmark::kMillisecond);
void GeneralPaneFirstBuilt(benchmark::State& state) { BuildGeneralPane(state, true); }
BENCHMARK(GeneralPaneFirstBuilt)->Unit(benchmark::kMillisecond);

QWidget* BareSection(QVBoxLayout* column, const char* header) {
  column->addWidget(new QLabel(header));
  auto* card = new QFrame();
  card->setFrameShape(QFrame::StyledPanel);
  new QVBoxLayout(card);
  column->addWidget(card);
  return card;
}

void BareRow(QWidget* card, const char* title, const char* detail, QWidget* trailing) {
  auto* row = new QWidget(card);
  auto* h = new QHBoxLayout(row);
  auto* texts = new QVBoxLayout();
  texts->addWidget(new QLabel(title, row));
  if (detail != nullptr) {
    auto* d = new QLabel(detail, row);
    d->setWordWrap(true);
    texts->addWidget(d);
  }
  h->addLayout(texts, 1);
  if (trailing != nullptr) h->addWidget(trailing);
  card->layout()->addWidget(row);
}

// The anchor: the same sections and rows of plain labels and controls.
void BareFormAnchor(benchmark::State& state) {
  QScrollArea area;
  area.setWidgetResizable(true);
  area.resize(1100, 720);
  area.show();
  for (auto _ : state) {
    auto* column = new QWidget();
    auto* v = new QVBoxLayout(column);
    QWidget* general = BareSection(v, "General");
    BareRow(general, "Open at login", "Vantrel syncs in the background from the menu bar.", new QCheckBox());
    BareRow(general, "Pause syncing", "While paused, Vantrel only syncs when you choose Sync Now.", new QCheckBox());
    auto* picker = new QComboBox();
    for (const char* t : {"1 minute", "5 minutes", "10 minutes", "15 minutes", "30 minutes", "1 hour", "4 hours"})
      picker->addItem(t);
    BareRow(general, "Check password rules every", "Safari's bookmarks sync as soon as they change.", picker);
    QWidget* privacy = BareSection(v, "What Vantrel does on this Mac");
    BareRow(privacy, "Safari Bookmarks", "On. Syncs Safari's bookmarks from the folder you chose.", new QLabel("On"));
    BareRow(privacy, "Passwords", "On. Opens only what you added.", new QLabel("On"));
    BareRow(privacy, "Import Folder", "Off. Vantrel doesn't look in any folder for password exports.",
            new QLabel("Off"));
    BareRow(privacy, "Turn off passwords", "Stops rules and removes Vantrel's password data from this Mac.",
            new QPushButton("Turn Passwords Off…"));
    v->addWidget(new QLabel("Nothing else: no analytics or tracking."));
    QWidget* updates = BareSection(v, "Updates");
    BareRow(updates, "Check for updates automatically", "Once a day.", new QCheckBox());
    BareRow(updates, "Get beta versions", "Try new versions before everyone else.", new QCheckBox());
    BareRow(updates, "Installed: 1.2", nullptr, new QPushButton("Check Now"));
    QWidget* about = BareSection(v, "About");
    BareRow(about, "Version", nullptr, new QLabel("1.2 (abc1234)"));
    BareRow(about, "Mode", nullptr, new QLabel("Demo (nothing is synced)"));
    v->addStretch(1);
    area.setWidget(column);  // the old column goes
    Settle();
  }
}
BENCHMARK(BareFormAnchor)->Unit(benchmark::kMillisecond);

// The toggle's change: on (written and read back), then off (removed and read back).
void LoginItemChange(benchmark::State& state) {
  vn::testing::TempDir dir("login-item-bench");
  AutostartLoginItem item(dir.path() + "/autostart", "/opt/My Apps/vantrel-app");
  bool on = false;
  for (auto _ : state) {
    on = !on;
    Error e = on ? item.Register() : item.Unregister();
    if (e || item.Enabled() != on) state.SkipWithError("the login item did not change");
  }
}
BENCHMARK(LoginItemChange)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) { return vn::app::bench::RunWithQt(argc, argv); }
