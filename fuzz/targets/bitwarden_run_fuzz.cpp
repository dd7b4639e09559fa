// What `bw` prints, through the runner's reading of it. Parts of the input, separated by a line
// "--": standard output, standard error, and the operation's label.
//
// The envelope reads or doesn't, never fails otherwise; the classified error is always one of the
// fixed sentences and carries bw's text only when it is one of the harmless messages; the status
// reading never fails.
#include <algorithm>
#include <string>

#include "fuzz.h"
#include "pw/connector/bitwarden/runner.h"

namespace bw = vn::pw::bitwarden;

VN_FUZZ_TARGET(data) {
  vn::fuzz::Input in(data);
  std::string_view out = in.Part();
  std::string_view err = in.Part();
  std::string op(in.Rest().substr(0, 32));
  auto env = bw::ReadEnvelope(out);
  std::string message = env ? env->message : std::string();
  if (env) (void)bw::StatusOf(env->data);
  (void)bw::StatusOf(out);
  vn::Error e = bw::Classify(op, message, err);
  VN_FUZZ_EXPECT(e, "a failed run classified as success");
  const std::string text = e.Message();
  const std::string prefix = "bitwarden " + op;
  VN_FUZZ_EXPECT(text.starts_with(prefix), text);
  std::string rest = text.substr(prefix.size());
  bool echoed = std::any_of(bw::kEchoedMessages.begin(), bw::kEchoedMessages.end(),
                            [&](std::string_view m) { return rest == ": " + std::string(m); });
  bool fixed = rest == " failed (bw output withheld: may contain vault data)" || rest == ": already logged in" ||
               vn::Is(e, vn::pw::model::ErrRateLimited) || vn::Is(e, vn::pw::model::ErrLocked) ||
               vn::Is(e, vn::pw::model::ErrNotFound) || vn::Is(e, bw::ErrWrongPassword) ||
               vn::Is(e, bw::ErrAlreadyArchived) || vn::Is(e, bw::ErrNeedsPremium);
  VN_FUZZ_EXPECT(echoed || fixed, "bw's own text reached the error: " + text);
}
