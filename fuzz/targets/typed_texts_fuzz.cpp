// Texts a user or the environment types for the password service: durations, server
// addresses, and pasted 1Password tokens. Each check answers without a crash; a duration it
// reads prints back to the same length of time, and an accepted token keeps its shape.
#include "base/error.h"
#include "cmd/vn-passwords/accounts.h"
#include "cmd/vn-passwords/demo.h"
#include "fuzz.h"

VN_FUZZ_TARGET(data) {
  vn::fuzz::Input in(data);
  uint8_t sel = in.Byte();
  std::string_view s = in.Rest();
  switch (sel % 4) {
    case 0: {
      auto d = vn::ParseDuration(s);
      if (!d) {
        VN_FUZZ_EXPECT(vn::Is(d.error(), vn::ErrBadDuration), d.error().Message());
        auto none = vn::pw::service::DemoLatency(s);
        VN_FUZZ_EXPECT(none.count() == 0, s);
        return;
      }
      auto back = vn::ParseDuration(vn::FormatDuration(*d));
      VN_FUZZ_EXPECT(back.has_value() && *back == *d, vn::FormatDuration(*d));
      auto latency = vn::pw::service::DemoLatency(s);
      VN_FUZZ_EXPECT(latency.count() >= 0 && latency <= vn::pw::service::kMaxDemoLatency, s);
      return;
    }
    case 1: {
      vn::Error err = vn::pw::service::ValidServer(s);
      VN_FUZZ_EXPECT(!err || !s.empty(), s);
      return;
    }
    case 2: {
      if (!vn::pw::service::CheckOPToken(s)) {
        VN_FUZZ_EXPECT(s.starts_with(vn::pw::service::kServiceAccountPrefix), s);
        VN_FUZZ_EXPECT(s.find_first_of(" \t\r\n") == std::string_view::npos, s);
      }
      return;
    }
    default: {
      if (!vn::pw::service::CheckConnectToken(s)) {
        size_t dots = 0;
        for (char c : s) dots += c == '.';
        VN_FUZZ_EXPECT(dots == 2, s);
      }
      int64_t n = vn::pw::service::DemoItems(s);
      VN_FUZZ_EXPECT(n >= 0 && n <= vn::pw::service::kMaxDemoItems, s);
      return;
    }
  }
}
