/*
 * Builds the link's own error values: ReplyError unpacks an error reply and EmptyReply words a
 * missing one, both ending in MakePasswordsError.
 */
#include "pwlink/wire.h"

namespace vn::app {

Error MakePasswordsError(int64_t code, std::string message, std::optional<RunPlan> plan, bool declined) {
  return MakeError<PasswordsError>(code, std::move(message), std::move(plan), declined);
}

Error ReplyError(PasswordsErrorObject e) {
  std::optional<RunPlan> plan;
  bool declined = false;
  // An error without data still converts, keeping its code and message with no plan.
  if (e.data) {
    plan = std::move(e.data->plan);
    declined = e.data->declined.value_or(false);
  }
  return MakePasswordsError(e.code, std::move(e.message), std::move(plan), declined);
}

Error EmptyReply(std::string_view method) {
  return MakePasswordsError(-1, "Empty response to " + std::string(method) + ".");
}

}  // namespace vn::app
