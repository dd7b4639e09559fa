// An account's page after a status change of the account (unlocked, then locked, and back) while
// 1,000 rules use it, up to the next painted frame: the change batch, the page worked out from the
// model (the rules that use it, the sections, the rows) and the paint of what changed, as the
// event loop runs them. The anchor, in the same run: a bare column of the same labels (title,
// subtitle, state, the access line and the details rows with the 1,000 rule names) whose texts are
// set again after each change. Both stand beside the same hidden settings window, so both pay the
// same for the rest of the window. Goal: the page at most 2 × the anchor.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QLabel>
#include <QScrollArea>
#include <QVBoxLayout>

#include "model/account_page.h"
#include "model/app_model.h"
#include "model/passwords_health.h"
#include "model/passwords_model.h"
#include "runtime/main_executor.h"
#include "settings/account_detail.h"
#include "settings/settings_content.h"
#include "settings_window_fixture.h"

namespace {

using namespace vn;
using namespace vn::app;

constexpr int kAccountBenchRules = 1000;

StatusResult AccountBenchStatus(bool unlocked) {
  StatusResult s;
  s.stateReady = true;
  ConnectorStatus bw;
  bw.id = "bw";
  bw.kind = "bitwarden";
  bw.label = "Work Bitwarden";
  bw.status = unlocked ? "ok" : "locked";
  if (!unlocked) bw.action = "password";
  bw.canLock = true;
  bw.secrets = std::vector<std::string>{"clientId", "clientSecret"};
  ConnectorStatus own;
  own.id = "own";
  own.kind = "vantrel";
  own.status = "ok";
  s.connectors = {bw, own};
  for (int i = 0; i < kAccountBenchRules; ++i) {
    RuleStatus r;
    r.rule.id = "rule-" + std::to_string(i);
    r.rule.name = "Rule " + std::to_string(i);
    r.rule.mode = "copy";
    r.rule.enabled = true;
    r.rule.source = {"bw", "v" + std::to_string(i)};
    r.rule.target = {"own", "t"};
    s.rules.push_back(std::move(r));
  }
  return s;
}

// The page on its own, given the account's latest snapshot after each change, as the detail area
// gives it.
class AccountPageAlone {
 public:
  explicit AccountPageAlone(vn::app::bench::SettingsWindow& w)
      : pw_(*w.pw), ctx_{*w.app, *w.pw, nullptr, nullptr}, page_(*w.pw->connector("bw"), ctx_, AccountScreensDeps{}) {
    page_.resize(870, 720);
    page_.show();
    key_ = pw_.changes.OnChanged([this] { Update(); });
  }
  ~AccountPageAlone() { pw_.changes.RemoveListener(key_); }
  void Update() {
    PaneInput in;
    in.selection = SettingsPane{SettingsPane::Kind::kAccount, "bw"};
    if (const ConnectorStatus* c = pw_.connector("bw")) in.account = *c;
    page_.Update(in);
  }
  const AccountDetail& page() const { return page_; }

 private:
  PasswordsModel& pw_;
  SettingsContext ctx_;
  AccountDetail page_;
  uint64_t key_;
};

void AccountPage(benchmark::State& state) {
  vn::app::bench::SettingsWindow w("account-detail-bench", AccountBenchStatus(true),
                                   SettingsPane{SettingsPane::Kind::kSources, {}}, nullptr, 2);
  w.content->hide();
  AccountPageAlone page(w);
  if (page.page().used_by().size() != static_cast<size_t>(kAccountBenchRules)) {
    state.SkipWithError("the account page does not list the rules");
    return;
  }
  const StatusResult a = AccountBenchStatus(true), b = AccountBenchStatus(false);
  bool flip = false;
  for (auto _ : state) {
    w.pw->Preview((flip = !flip) ? b : a);
    vn::app::bench::Settle(2);
  }
}
BENCHMARK(AccountPage)->Unit(benchmark::kMillisecond);

// The anchor: the same texts in a bare column of labels, set again from the model after each change.
class AccountBareColumn {
 public:
  explicit AccountBareColumn(PasswordsModel& pw) : pw_(pw) {
    scroll_.resize(1100, 720);
    auto* column = new QWidget();
    auto* v = new QVBoxLayout(column);
    for (int i = 0; i < 12; ++i) {
      auto* l = new QLabel();
      l->setTextFormat(Qt::PlainText);
      l->setWordWrap(true);
      v->addWidget(l);
      labels_.push_back(l);
    }
    v->addStretch(1);
    scroll_.setWidget(column);
    scroll_.setWidgetResizable(true);
    Update();
    scroll_.show();
    key_ = pw_.changes.OnChanged([this] { Update(); });
  }
  ~AccountBareColumn() { pw_.changes.RemoveListener(key_); }
  void Update() {
    const ConnectorStatus* c = pw_.connector("bw");
    if (c == nullptr) return;
    const std::vector<Rule> used = UsedBy(pw_.status.get(), "bw");
    std::vector<std::string> texts = {AccountTitle(*c), AccountSubtitle(*c, "vault.bitwarden.com"), StateText(*c),
                                      AccessOf(*c).text};
    for (const DetailRow& r : DetailRows(*c, std::nullopt, used, "vault.bitwarden.com"))
      texts.push_back(r.label + " " + r.value);
    for (size_t i = 0; i < labels_.size(); ++i)
      labels_[i]->setText(i < texts.size() ? QString::fromStdString(texts[i]) : QString());
  }

 private:
  PasswordsModel& pw_;
  QScrollArea scroll_;
  std::vector<QLabel*> labels_;
  uint64_t key_;
};

void BareColumnOfTheSameLabels(benchmark::State& state) {
  vn::app::bench::SettingsWindow w("account-detail-bench-anchor", AccountBenchStatus(true),
                                   SettingsPane{SettingsPane::Kind::kSources, {}}, nullptr, 2);
  w.content->hide();
  AccountBareColumn column(*w.pw);
  const StatusResult a = AccountBenchStatus(true), b = AccountBenchStatus(false);
  bool flip = false;
  for (auto _ : state) {
    w.pw->Preview((flip = !flip) ? b : a);
    vn::app::bench::Settle(2);
  }
}
BENCHMARK(BareColumnOfTheSameLabels)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) { return vn::app::bench::RunWithQt(argc, argv); }
