// Reply lines from vantrel-passwords, as the application's passwords link meets them: matched
// by id, then read as the reply of `plan` (a RunPlan result, or an error that may carry a held
// RunPlan).
//
// Every line gives either the reader's error (the JSON layer's errors, or a refused date) or a
// result or a PasswordsError; never both, never a crash. The derived values of a plan that
// reads are computed without trouble.
#include <string>

#include "base/time.h"
#include "coreclient/messages.h"
#include "fuzz.h"
#include "pwlink/wire.h"

namespace {

using namespace vn::app;

bool ReaderError(const vn::Error& e) {
  using namespace vn::json;
  return vn::Is(e, ErrSyntax) || vn::Is(e, ErrType) || vn::Is(e, ErrMissing) || vn::Is(e, ErrTooLarge) ||
         vn::Is(e, vn::ErrBadTime);
}

void Touch(const RunPlan& plan) {
  (void)plan.ChangeCount();
  for (const PlanAction& a : plan.VisibleActions()) (void)a.Symbol();
  if (plan.actions) {
    for (const PlanAction& a : *plan.actions) (void)std::hash<PlanAction>{}(a);
  }
}

}  // namespace

VN_FUZZ_TARGET(data) {
  (void)AnswerID(data);
  vn::Result<RunPlan> r = ReadReply<RunPlan>(data, "plan");
  if (r) {
    Touch(*r);
    return;
  }
  const PasswordsError* e = vn::As<PasswordsError>(r.error());
  if (e == nullptr) {
    VN_FUZZ_EXPECT(ReaderError(r.error()), r.error().Message());
    VN_FUZZ_EXPECT(!vn::Is(r.error(), ErrPasswords), r.error().Message());
    return;
  }
  VN_FUZZ_EXPECT(e->Message() == e->message, e->message);
  if (e->code == -1 && e->message == "Empty response to plan.") VN_FUZZ_EXPECT(!e->plan && !e->declined, "empty");
  if (e->plan) Touch(*e->plan);
}
