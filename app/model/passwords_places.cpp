// The passwords model's places and settings: the vaults of each account (listed through the
// service and cached for the session), the names of accounts, vaults and rule endpoints, the
// delete actions a vault offers, the poll interval and the service's activity log.
#include <algorithm>

#include "model/passwords_model.h"

namespace vn::app {

namespace {

// Seconds, so five minutes. PollSeconds uses it when no interval is pending and the status gives
// none.
constexpr int64_t kDefaultPoll = 300;

// Takes an account out of the set of accounts being listed when the listing ends, however it
// ends.
class Listing {
 public:
  // Changes a copy and assigns it back whole, because the observed value is replaced rather than
  // edited in place.
  Listing(Observed<std::set<std::string>>& set, std::string id) : set_(set), id_(std::move(id)) {
    std::set<std::string> s = set_.get();
    s.insert(id_);
    set_ = std::move(s);
  }
  // The set holds an id once and does not count listings, so the first listing to end clears the
  // mark. ReloadContainers therefore skips an account that is already being listed.
  ~Listing() {
    std::set<std::string> s = set_.get();
    s.erase(id_);
    set_ = std::move(s);
  }
  // A copy would take the id out of the set when it was destroyed, while the listing was still
  // running.
  Listing(const Listing&) = delete;
  Listing& operator=(const Listing&) = delete;

 private:
  Observed<std::set<std::string>>& set_;
  std::string id_;
};

}  // namespace

// Lists an account's vaults and updates three caches: the lists, the known names and the errors.
// On failure the previous list stays, so an account can have both an old list and an error. The
// Listing guard lives in the coroutine frame and so covers the whole wait.
Async<Result<std::vector<ContainerInfo>>> PasswordsModel::LoadContainers(std::string connector, bool refresh,
                                                                         Priority priority) {
  Listing listing(loading_containers, connector);
  const std::string name = label(connector);
  auto call = Call<std::vector<ContainerInfo>>(
      [&connector, &name, refresh, priority](PasswordsService& s, Done<std::vector<ContainerInfo>> done) {
        s.ListContainers(connector, refresh, name, priority, std::move(done));
      });
  Result<std::vector<ContainerInfo>> r = co_await call;
  if (!r) {
    // A superseded listing says nothing about the account, so it does not replace the error kept
    // for it.
    if (!Is(r.error(), ErrSuperseded)) {
      std::map<std::string, std::string> errors = container_errors.get();
      errors[connector] = Friendly(r.error());
      container_errors = std::move(errors);
    }
    co_return Unexpected(r.error());
  }
  std::map<std::string, std::vector<ContainerInfo>> lists = containers.get();
  // Copied, not moved, because r is read again for the names and returned at the end.
  lists[connector] = *r;
  containers = std::move(lists);
  // Names are added or overwritten but not removed here. A vault that drops out of a later list
  // keeps its last known name for ContainerName.
  std::map<std::string, std::map<std::string, std::string>> names = known_container_names.get();
  std::map<std::string, std::string>& known = names[connector];
  for (const ContainerInfo& c : *r) known[c.id] = c.name;
  known_container_names = std::move(names);
  if (container_errors.get().contains(connector)) {
    std::map<std::string, std::string> errors = container_errors.get();
    errors.erase(connector);
    container_errors = std::move(errors);
  }
  co_return r;
}

// Lists the vaults only when the account is known, is "ok" and is not being listed already.
// Otherwise it returns quietly, even when refresh is true.
Async<void> PasswordsModel::ReloadContainers(std::string connector, bool refresh, Priority priority) {
  // The parameter hides the method of the same name, hence this->. The pointer is used only before
  // the co_await, as the status may be replaced during the wait.
  const ConnectorStatus* account = this->connector(connector);
  if (account == nullptr || account->status != "ok") co_return;
  if (loading_containers.get().contains(connector)) co_return;
  auto load = LoadContainers(std::move(connector), refresh, priority);
  Result<std::vector<ContainerInfo>> r = co_await load;
  IgnoreError(r, "the listing keeps its error in container_errors");
}

// Tries the current list, then the names remembered from earlier lists, and finally gives back the
// id itself.
std::string PasswordsModel::ContainerName(const Endpoint& endpoint) const {
  auto listed = containers.get().find(endpoint.connector);
  if (listed != containers.get().end()) {
    for (const ContainerInfo& c : listed->second)
      if (c.id == endpoint.container) return c.name;
  }
  auto known = known_container_names.get().find(endpoint.connector);
  if (known != known_container_names.get().end()) {
    auto name = known->second.find(endpoint.container);
    if (name != known->second.end()) return name->second;
  }
  return endpoint.container;
}

// An account labelled Work with a vault named Shared gives "Work › Shared"; with no vault chosen
// yet it gives "Work › …".
std::string PasswordsModel::EndpointName(const Endpoint& endpoint) const {
  return label(endpoint.connector) + " \u203a " +
         (endpoint.container.empty() ? std::string("\u2026") : ContainerName(endpoint));
}

// A vault's own delete actions win over the account's, even when its list is present but empty. A
// vault that is not listed, or has no actions of its own, gets the account's; an unknown account
// gives nullopt.
std::optional<std::vector<std::string>> PasswordsModel::DeleteActions(const Endpoint& endpoint) const {
  auto listed = containers.get().find(endpoint.connector);
  if (listed != containers.get().end()) {
    for (const ContainerInfo& c : listed->second) {
      if (c.id != endpoint.container) continue;
      if (c.deleteActions) return c.deleteActions;
      break;
    }
  }
  const ConnectorStatus* account = connector(endpoint.connector);
  if (account == nullptr) return std::nullopt;
  return account->deleteActions;
}

// Falls back from the label to the id, so an account missing from the status can still be named in
// messages.
std::string PasswordsModel::label(std::string_view id) const {
  const ConnectorStatus* account = connector(id);
  if (account == nullptr) return std::string(id);
  return account->label.empty() ? account->id : account->label;
}

// Leaves out the "vantrel" connector, which VaultConnector returns instead. Without a status the
// list is empty.
std::vector<ConnectorStatus> PasswordsModel::accounts() const {
  std::vector<ConnectorStatus> out;
  if (!status.get()) return out;
  for (const ConnectorStatus& c : status.get()->connectors)
    if (c.kind != "vantrel") out.push_back(c);
  return out;
}

std::optional<ConnectorStatus> PasswordsModel::VaultConnector() const {
  if (!status.get()) return std::nullopt;
  for (const ConnectorStatus& c : status.get()->connectors)
    if (c.kind == "vantrel") return c;
  return std::nullopt;
}

// A pending interval comes first, so a new choice shows at once while the service still reports
// the old one.
int64_t PasswordsModel::PollSeconds() const {
  if (pending_poll_seconds.get()) return *pending_poll_seconds.get();
  if (status.get() && status.get()->pollSeconds) return *status.get()->pollSeconds;
  return kDefaultPoll;
}

// Sets the pending value before sending. On failure it is taken back only if it is still this
// call's: when 60 fails after 120 was chosen, 120 stays.
Async<Error> PasswordsModel::SetPollSeconds(int64_t seconds) {
  pending_poll_seconds = seconds;
  // Kept to compare with client_ after the waits; a different pointer means the side was stopped
  // or restarted.
  const std::shared_ptr<PasswordsService> link = client_;
  auto call = Call<OKResponse>(
      [seconds](PasswordsService& s, Done<OKResponse> done) { s.SetPollSeconds(seconds, std::move(done)); });
  Result<OKResponse> r = co_await call;
  if (!r) {
    // Also when the side was stopped meanwhile: the interval never reached the service.
    if (pending_poll_seconds.get() == std::optional<int64_t>(seconds)) pending_poll_seconds = std::nullopt;
    co_return r.error();
  }
  auto refresh = Refresh(Priority::kUser, false);
  co_await refresh;
  // Stopped or restarted while the status was read: no loop for a side that is not running.
  if (client_ != link) co_return Error();
  // The pending value is dropped only once the status agrees. If 60 was sent and the status still
  // says 300, 60 stays pending and PollSeconds keeps returning it.
  if (status.get() && status.get()->pollSeconds == std::optional<int64_t>(seconds) &&
      pending_poll_seconds.get() == std::optional<int64_t>(seconds))
    pending_poll_seconds = std::nullopt;
  SchedulePolling();
  co_return Error();
}

// Passes the limit and the optional rule id on and returns the entries without caching them.
Async<Result<std::vector<ActivityEntry>>> PasswordsModel::ActivityLog(int64_t limit,
                                                                      std::optional<std::string> rule_id) {
  auto call =
      Call<std::vector<ActivityEntry>>([limit, &rule_id](PasswordsService& s, Done<std::vector<ActivityEntry>> done) {
        s.GetActivity(limit, rule_id, std::move(done));
      });
  Result<std::vector<ActivityEntry>> r = co_await call;
  co_return r;
}

}  // namespace vn::app
