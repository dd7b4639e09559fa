#include "cmd/vn-passwords/demo.h"

#include <algorithm>
#include <cstdlib>
#include <string>
#include <thread>

#include "cmd/vn-passwords/app.h"
#include "pw/connector/fake/fake.h"
#include "pw/registry/registry.h"

namespace vn::pw::service {

namespace {

constexpr std::string_view kFakeKind = "fake";
constexpr int kSharedItems = 40;

std::string_view Env(const char* name) {
  const char* v = std::getenv(name);
  return v ? std::string_view(v) : std::string_view();
}

model::ConnectorConfig DemoAccount(std::string id, std::string label) {
  model::ConnectorConfig c;
  c.id = std::move(id);
  c.kind = std::string(kFakeKind);
  c.label = std::move(label);
  return c;
}

model::Rule DemoRule(std::string id, std::string name, const std::string& container, std::string mode, bool enabled) {
  model::Rule r;
  r.id = std::move(id);
  r.name = std::move(name);
  r.source = {"demo-bw", container};
  r.target = {"demo-1p", container};
  r.mode = std::move(mode);
  r.enabled = enabled;
  return r;
}

model::Item DemoLogin(const std::string& host, std::string password) {
  model::Item it;
  it.type = std::string(model::kTypeLogin);
  it.title = "Demo " + host;
  it.username = "demo@" + host;
  it.password = std::move(password);
  it.urls = {"https://" + host};
  return it;
}

// Logins every demo account holds alike, and for "demo-bw" count more of its own.
void SeedDemoItems(fake::Connector& c, std::string_view id, int64_t count) {
  for (int i = 0; i < kSharedItems; i++)
    c.Put("family", DemoLogin("shared" + std::to_string(i) + ".example", "Shared-" + std::to_string(i) + "-pw"));
  if (id != "demo-bw") return;
  for (int64_t i = 0; i < count; i++)
    c.Put("family", DemoLogin("extra" + std::to_string(i) + ".example", "Extra-" + std::to_string(i) + "-pw"));
}

// Fields another copying tool left behind, for the clean-up to find.
void AddDemoCopierFields(fake::Connector& c, std::string_view container) {
  auto items = c.Items(container);
  for (size_t i = 0; i < items.size(); i++) {
    c.Edit(container, items[i].ref.id, [i](model::Item& it) {
      it.fields.push_back(model::Field{"_1p_item_id", "demo-" + std::to_string(i), false, ""});
      it.fields.push_back(model::Field{"_1p_vault", "demo-vault", false, ""});
      it.fields.push_back(model::Field{"_1p_updated", "2020-01-01", false, ""});
    });
  }
}

}  // namespace

model::Config DemoConfig() {
  model::Config c;
  c.connectors = {DemoAccount("demo-1p", "Demo 1Password"), DemoAccount("demo-bw", "Demo Bitwarden")};
  c.rules = {DemoRule("family", "Family mirror", "family", "mirror", true),
             DemoRule("inbox", "Personal copy (preview)", "personal", "copy", false)};
  return c;
}

int64_t DemoItems(std::string_view text) {
  std::string_view digits = text;
  if (!digits.empty() && (digits[0] == '+' || digits[0] == '-')) digits.remove_prefix(1);
  if (digits.empty() || digits.find_first_not_of("0123456789") != std::string_view::npos) return 0;
  if (text[0] == '-') return 0;
  // Only whether the number passes the cap matters, so digits beyond it need no arithmetic.
  int64_t n = 0;
  for (char ch : digits) {
    n = n * 10 + (ch - '0');
    if (n > kMaxDemoItems) return kMaxDemoItems;
  }
  return n;
}

std::chrono::nanoseconds DemoLatency(std::string_view text) {
  auto d = ParseDuration(text);
  if (!d || d->count() < 0) return std::chrono::nanoseconds(0);
  return std::min<std::chrono::nanoseconds>(*d, kMaxDemoLatency);
}

Result<std::shared_ptr<model::Connector>> DemoFactory(const model::ConnectorConfig& cfg,
                                                      std::shared_ptr<model::Secrets>) {
  auto c = fake::Demo(cfg.id);
  if (cfg.id == "demo-1p") c->SetRemovals(model::kRemovalArchive);
  if (cfg.id == "demo-bw") {
    c->SetContainerRemovals("family", model::kRemovalTrash | model::kRemovalArchive | model::kRemovalPerUserArchive);
    AddDemoCopierFields(*c, "family");
  }
  if (int64_t n = DemoItems(Env(kDemoItemsEnv)); n > 0) SeedDemoItems(*c, cfg.id, n);
  const std::chrono::nanoseconds delay = DemoLatency(Env(kDemoLatencyEnv));
  const std::chrono::nanoseconds list_delay = DemoLatency(Env(kDemoListLatencyEnv));
  if (delay.count() > 0 || list_delay.count() > 0) {
    // Runs under the connector's lock, so the account serves one operation at a time. Each
    // wait is announced on standard error, so that whoever watches the demo (a test, say)
    // knows the operation has begun.
    c->SetFail([delay, list_delay, id = cfg.id](std::string_view op, std::string_view, std::string_view) {
      const bool listing = op == fake::kOpContainers && list_delay.count() > 0;
      const std::chrono::nanoseconds wait = listing ? list_delay : delay;
      if (wait.count() <= 0) return Error();
      Log().Printf("demo account %s: %s waits %s", id, op, Env(listing ? kDemoListLatencyEnv : kDemoLatencyEnv));
      std::this_thread::sleep_for(wait);
      return Error();
    });
  }
  return std::shared_ptr<model::Connector>(std::move(c));
}

void RegisterDemo() {
  if (!registry::Registered(kFakeKind)) registry::Register(kFakeKind, DemoFactory);
}

}  // namespace vn::pw::service
