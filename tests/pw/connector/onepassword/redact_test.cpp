/*
 * Runs Redact over a table of texts and secrets and compares the whole result. It covers two kinds
 * of hiding: the secrets passed in, and patterns found without being listed, namely
 * service-account tokens, JSON web tokens and otpauth addresses. Other cases hold words that must
 * stay readable, and the cut that keeps long messages short.
 */
#include "pw/connector/onepassword/redact.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vn::pw::onepassword {
namespace {

TEST(Redact, Table) {
  struct Case {
    const char* name;
    std::string text;
    std::vector<std::string_view> secrets;
    std::string want;
  };
  // 40 bytes past the limit of 160, so the cut has to show.
  const std::string long_text(200, 'x');
  // In the last case 155 x's, a space and "[red" make up the 160 bytes. Cutting first would leave
  // "hunt" in the text, which no longer matches the secret. With "aaa" listed twice, the first
  // takes three letters of "aaaa" and the second finds nothing in the one left.
  const Case cases[] = {
      {"password, token and a capitalised otpauth address in one text",
       "bad value hunter2! for ops_eyAbC-12_x.= near OTPAUTH://TOTP/x?secret=ABC rest",
       {"hunter2"},
       "bad value [redacted]! for [redacted] near [redacted]"},
      {"a two-character secret is kept", "pin 42 refused", {"42"}, "pin 42 refused"},
      {"three characters are enough", "pin 423 refused", {"423"}, "pin [redacted] refused"},
      {"every occurrence", "abc-abc-abc", {"abc"}, "[redacted]-[redacted]-[redacted]"},
      {"a JSON web token", "jwt eyJhbGciOi.eyJzdWIi.sig-_= end", {}, "jwt [redacted] end"},
      {"a token prefix with nothing after it stays", "see ops_ here", {}, "see ops_ here"},
      // Only the service-account prefix starts a token: words that merely look alike stay.
      {"a snake_case word", "invalid_request: field value is bad", {}, "invalid_request: field value is bad"},
      {"three letters and an underscore", "bad_value in abc_def", {}, "bad_value in abc_def"},
      {"a token inside a sentence", "token ops_AbC-12.x= rejected", {}, "token [redacted] rejected"},
      {"a capitalised prefix is no token", "OPS_AbC rejected", {}, "OPS_AbC rejected"},
      // The longer secret goes first: a title inside a concealed value must not leave the rest
      // of the value readable.
      {"a short secret inside a longer one", "value abc123xyz is bad", {"abc", "abc123xyz"}, "value [redacted] is bad"},
      {"equal lengths keep list order", "aaaa", {"aaa", "aaa"}, "[redacted]a"},
      {"secrets that don't overlap", "user bob pass s3cret", {"bob", "s3cret"}, "user [redacted] pass [redacted]"},
      {"otpauth in lower case", "x otpauth://totp/y", {}, "x [redacted]"},
      {"160 bytes are kept whole", std::string(160, 'x'), {}, std::string(160, 'x')},
      {"longer texts are cut after 160 bytes", long_text, {}, std::string(160, 'x') + "..."},
      {"the cut comes after redaction",
       std::string(155, 'x') + " hunter2",
       {"hunter2"},
       std::string(155, 'x') + " [red..."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Redact(c.text, c.secrets), c.want);
  }
}

}  // namespace
}  // namespace vn::pw::onepassword
