/*
 * Checks that URLHost returns the host with its port but without user and password, and fails with
 * ErrBadAddress on the malformed or hostless addresses listed.
 */
#include "base/url.h"
#include "support/error_matchers.h"

#include <gtest/gtest.h>

namespace vn {
namespace {

using vn::testing::IsError;

TEST(URLHost, HostWithPort) {
  EXPECT_EQ(*URLHost("https://api.vantrel.app"), "api.vantrel.app");
  EXPECT_EQ(*URLHost("http://127.0.0.1:8443/base/"), "127.0.0.1:8443");
  EXPECT_EQ(*URLHost("https://user:pw@host.example:1/x?y#z"), "host.example:1");
  EXPECT_EQ(*URLHost("http://[::1]:80"), "[::1]:80");
  // The scheme may be left out but not the slashes: "bare" is refused below.
  EXPECT_EQ(*URLHost("//host.only"), "host.only");
  for (std::string_view bad : {"", "bare", "word", "/path", "https:opaque", "http://", "http://h:port", "http://[::1",
                               "http://a b", "http://x\n", "1http://x", ":x"}) {
    auto h = URLHost(bad);
    ASSERT_FALSE(h) << bad;
    EXPECT_THAT(h.error(), IsError(ErrBadAddress)) << bad;
  }
}

}  // namespace
}  // namespace vn
