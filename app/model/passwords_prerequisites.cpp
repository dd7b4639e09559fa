// Which tools the service finds (the Bitwarden command-line client, the 1Password app), and the
// test of everything again once the user installed one.
#include "model/passwords_model.h"

namespace vn::app {

Async<void> PasswordsModel::CheckPrerequisites() {
  if (!client_) {
    prerequisites = std::nullopt;
    co_return;
  }
  auto call =
      Call<Prerequisites>([](PasswordsService& s, Done<Prerequisites> done) { s.Prerequisites(std::move(done)); });
  Result<Prerequisites> r = co_await call;
  if (!r) {
    // A link that went away meanwhile changes nothing; every other failure leaves no answer.
    if (!Is(r.error(), ErrSuperseded)) prerequisites = std::nullopt;
    co_return;
  }
  prerequisites = *r;
}

Async<void> PasswordsModel::CheckAgain() {
  checking_again = true;
  auto tools = CheckPrerequisites();
  co_await tools;
  auto refresh = Refresh(Priority::kUser, true);
  co_await refresh;
  std::vector<std::string> ids;
  if (status.get())
    for (const ConnectorStatus& c : status.get()->connectors)
      if (c.status == "ok") ids.push_back(c.id);
  for (const std::string& id : ids) {
    // The cache is read afresh for each account: an earlier reload may have filled it.
    if (containers.get().contains(id)) continue;
    auto reload = ReloadContainers(id, true, Priority::kUser);
    co_await reload;
  }
  checking_again = false;
}

}  // namespace vn::app
