// Reply lines from vantrel-passwords read as the replies the passwords model lives on: status
// (accounts, rules and their state, the own vault, imports), apply (the run's outcome, or a
// refusal that carries the held plan), getActivity and ping.
//
// Every line gives a record, a PasswordsError, or the reader's error; a reader's error about a
// member of a reply object names that member's path. Never a crash. The lookups the screens make
// on a record that reads run without trouble.
#include <string>
#include <string_view>

#include "base/json/json.h"
#include "base/time.h"
#include "fuzz.h"
#include "pwlink/records.h"
#include "pwlink/wire.h"

namespace {

using namespace vn::app;

bool ReaderError(const vn::Error& e) {
  using namespace vn::json;
  return vn::Is(e, ErrSyntax) || vn::Is(e, ErrType) || vn::Is(e, ErrMissing) || vn::Is(e, ErrTooLarge) ||
         vn::Is(e, vn::ErrBadTime);
}

void Touch(const StatusResult& s) {
  for (const ConnectorStatus& c : s.connectors) {
    (void)c.NeedsSetup();
    (void)ConnectorKind::Symbol(c.kind);
    (void)ConnectorKind::DisplayName(c.kind);
    (void)c.Hash();
  }
  for (const RuleStatus& r : s.rules) {
    (void)r.rule.Normalized();
    (void)RuleModeFrom(r.rule.mode);
    for (const BlockedContainer& b : r.blocked) (void)b.Hash();
  }
  if (s.imports) (void)s.imports->Hash();
}

void Touch(const std::vector<ActivityEntry>& rows) {
  for (const ActivityEntry& e : rows) {
    (void)ActivityEntry::Place(e.fromAccount, e.fromKind, e.fromContainer);
    (void)ActivityEntry::Place(e.toAccount, e.toKind, e.toContainer);
    (void)(e == e);
  }
}

void Touch(const ApplyResponse& a) {
  if (a.plan) (void)a.plan->ChangeCount();
}

void Touch(const PingResult& p) {
  if (p.busy && p.busy->progress) (void)(*p.busy->progress == *p.busy->progress);
}

template <class R>
void Check(std::string_view data, std::string_view method, bool object) {
  vn::Result<R> r = ReadReply<R>(data, method);
  if (r) {
    Touch(*r);
    return;
  }
  if (const PasswordsError* e = vn::As<PasswordsError>(r.error())) {
    if (e->plan) (void)e->plan->ChangeCount();
    return;
  }
  VN_FUZZ_EXPECT(ReaderError(r.error()), r.error().Message());
  if (object && (vn::Is(r.error(), vn::json::ErrMissing) || vn::Is(r.error(), vn::ErrBadTime))) {
    VN_FUZZ_EXPECT(r.error().Message().find(" at ") != std::string::npos, r.error().Message());
  }
  if (const auto* d = vn::As<vn::json::DecodeError>(r.error());
      d && object && !vn::Is(r.error(), vn::json::ErrSyntax)) {
    VN_FUZZ_EXPECT(!d->path.empty(), r.error().Message());
  }
}

}  // namespace

VN_FUZZ_TARGET(data) {
  auto doc = vn::json::Parse(data);
  const bool object = doc && doc->is_object();
  Check<StatusResult>(data, "status", object);
  Check<ApplyResponse>(data, "apply", object);
  Check<std::vector<ActivityEntry>>(data, "getActivity", object);
  Check<PingResult>(data, "ping", object);
}
