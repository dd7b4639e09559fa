// The activity log as vantrel-passwords reads it: each input is an audit.log. Every line goes
// through the sealing of old readable lines, and the whole file through getActivity's reading.
//
// A line is either kept as it is or replaced by one line of JSON without readable texts; the
// log is always read (rows never carry sealed members, and a rule's rows only that rule's), and
// a damaged or hand-edited line is skipped or shown with what can be opened, never a crash.
#include <memory>
#include <string>

#include "base/json/json.h"
#include "cmd/vn-passwords/app.h"
#include "fuzz.h"
#include "temp_dir.h"

namespace {

std::unique_ptr<vn::pw::service::App> MakeApp(const std::string& dir) {
  using namespace vn::pw;
  auto made = service::NewApp(dir, false, service::Log([](std::string_view) {}));
  if (!made) return nullptr;
  std::unique_ptr<service::App> app = std::move(made->app);
  if (app->settings.UseKey(vn::Bytes(32, 7))) return nullptr;
  model::ConnectorConfig a{.id = "a", .kind = "test", .label = "A"};
  model::ConnectorConfig b{.id = "b", .kind = "test"};
  model::Rule r;
  r.id = "r1";
  r.name = "R";
  r.source = {"a", "c1"};
  r.target = {"b", "c2"};
  r.mode = "mirror";
  r.enabled = true;
  app->settings.ReplaceConfig({a, b}, {r}, 0);
  return app;
}

}  // namespace

VN_FUZZ_TARGET(data) {
  using namespace vn::pw::service;
  static const vn::fuzz::TempDir dir("vn-fuzz-pwaudit");
  static std::unique_ptr<App> app = MakeApp(dir.path());
  VN_FUZZ_EXPECT(app != nullptr, "the service could not be made");

  std::string_view rest = data;
  while (!rest.empty()) {
    size_t nl = rest.find('\n');
    std::string_view line = rest.substr(0, nl);
    rest = nl == std::string_view::npos ? std::string_view() : rest.substr(nl + 1);
    std::string sealed = app->settings.SealOldAudit(line);
    if (sealed == line) continue;
    VN_FUZZ_EXPECT(sealed.find('\n') == std::string::npos, sealed);
    auto rec = vn::json::Decode<AuditRecord>(sealed);
    VN_FUZZ_EXPECT(rec.has_value(), sealed);
    VN_FUZZ_EXPECT(rec->entry.title.empty() && rec->entry.reason.empty() && rec->entry.error.empty(), sealed);
  }

  vn::fuzz::WriteFile(app->settings.store()->AuditPath(0), data);
  const vn::Context ctx = vn::Context::Background();
  auto all = app->runs.Activity(ctx, 1000, "");
  VN_FUZZ_EXPECT(all.has_value(), all.error().Message());
  for (const auto& row : *all)
    VN_FUZZ_EXPECT(row.entry.title_enc.empty() && row.entry.detail_enc.empty(), row.entry.rule);
  auto one = app->runs.Activity(ctx, 0, "r1");
  VN_FUZZ_EXPECT(one.has_value(), one.error().Message());
  for (const auto& row : *one) VN_FUZZ_EXPECT(row.entry.rule == "r1", row.entry.rule);
}
