// What the user pastes as the local Connect server's credentials, and what `docker` prints. Parts
// of the input, separated by a line "--": the pasted text, then docker's output.
//
// Credentials are either refused with one of the fixed sentences, or accepted as at most 1 MiB of
// one JSON object that has the four members the server needs. The container count never counts
// more running containers than containers; the last line is one line of at most 200 bytes and
// "...".
#include <array>
#include <string>

#include "base/json/json.h"
#include "cmd/vn-passwords/connect.h"
#include "fuzz.h"

namespace svc = vn::pw::service;

VN_FUZZ_TARGET(data) {
  vn::fuzz::Input in(data);
  std::string_view pasted = in.Part();
  std::string_view output = in.Rest();

  auto accepted = svc::AcceptCredentials(vn::AsBytes(pasted));
  if (accepted) {
    std::string_view text = vn::AsChars(*accepted);
    VN_FUZZ_EXPECT(!text.empty() && text.size() <= svc::kMaxCredentials && text[0] == '{', std::string(text));
    auto v = vn::json::Parse(text);
    VN_FUZZ_EXPECT(v && v->is_object(), std::string(text));
    for (std::string_view m : {"verifier", "encCredentials", "deviceUuid", "uniqueKey"})
      VN_FUZZ_EXPECT(v->Find(m) != nullptr, std::string(m));
  } else {
    static const std::array<std::string_view, 5> kSentences = {
        "paste the Connect server credentials (JSON, or the long base64 text)",
        "that's a Connect access token, not the credentials: paste it in step 4 (Access token)",
        "that's a service-account token, not Connect server credentials",
        "that isn't 1Password Connect credentials (expected JSON or its base64 text)",
        "that JSON isn't 1Password Connect credentials (no ",
    };
    const std::string msg = accepted.error().Message();
    bool known = false;
    for (std::string_view s : kSentences) known |= msg.starts_with(s);
    VN_FUZZ_EXPECT(known, msg);
  }

  svc::ContainerCount n = svc::CountContainers(output);
  VN_FUZZ_EXPECT(n.running <= n.total && n.total <= static_cast<int64_t>(output.size()), "container count");
  std::string last = svc::LastLine(output);
  VN_FUZZ_EXPECT(last.size() <= 203 && last.find('\n') == std::string::npos, last);
  if (last.size() > 200) VN_FUZZ_EXPECT(last.ends_with("..."), last);
}
