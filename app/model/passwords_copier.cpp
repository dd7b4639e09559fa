// Old copier fields: counting them in an account's vaults, removing them from one vault, and the
// removal's progress as the service reports it while it works.
#include "model/passwords_model.h"

namespace vn::app {

namespace {
// The busy id under which the service reports and audits the cleanup.
constexpr std::string_view kCopierCleanupID = "cleanup-copier-fields";
}  // namespace

Async<Result<ForeignPreview>> PasswordsModel::ForeignFieldsPreview(std::string connector) {
  auto call = Call<ForeignPreview>([&connector](PasswordsService& s, Done<ForeignPreview> done) {
    s.ForeignFieldsPreview(connector, std::move(done));
  });
  Result<ForeignPreview> r = co_await call;
  co_return r;
}

Async<Result<CopierCleanupResult>> PasswordsModel::CleanForeignFields(std::string connector, std::string container) {
  auto call = Call<CopierCleanupResult>([&connector, &container](PasswordsService& s, Done<CopierCleanupResult> done) {
    s.CleanForeignFields(connector, container, std::move(done));
  });
  Result<CopierCleanupResult> r = co_await call;
  co_return r;
}

Async<std::optional<RuleProgress>> PasswordsModel::CopierCleanupProgress() {
  if (!client_) co_return std::nullopt;
  auto call = Call<PingResult>([](PasswordsService& s, Done<PingResult> done) { s.Ping(std::move(done)); });
  Result<PingResult> r = co_await call;
  if (!r || !r->busy || !r->busy->progress || r->busy->progress->ruleId != kCopierCleanupID) co_return std::nullopt;
  co_return std::move(*r->busy->progress);
}

}  // namespace vn::app
