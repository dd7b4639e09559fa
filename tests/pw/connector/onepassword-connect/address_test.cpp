#include "pw/connector/onepassword-connect/address.h"

#include <gtest/gtest.h>

namespace vn::pw::opconnect {
namespace {

TEST(ConnectAddress, ValidateURL) {
  const std::string required = "1password-connect: connectURL is required, e.g. http://127.0.0.1:18080";
  const std::string plain = "1password-connect: connectURL must be a plain http(s) URL, e.g. http://127.0.0.1:18080";
  const std::string https =
      "1password-connect: use https for a Connect server on another machine (plain http is only allowed on "
      "127.0.0.1/localhost)";
  const std::string scheme = "1password-connect: connectURL must start with http:// or https://";
  struct Case {
    std::string in, want, err;
  };
  const Case cases[] = {
      {"", "", required},
      {" \t ", "", required},
      {"http://192.168.1.5:8080", "", https},
      {"http://localhost.example.com", "", https},
      {"http://LOCALHOST:18080", "http://LOCALHOST:18080", ""},
      {"  http://localhost:18080/  ", "http://localhost:18080", ""},
      {"http://[::1]:18080", "http://[::1]:18080", ""},
      {"http://[::ffff:127.0.0.1]", "http://[::ffff:127.0.0.1]", ""},
      {"http://[::ffff:10.0.0.1]", "", https},
      {"http://127.0.0.2:80", "http://127.0.0.2:80", ""},
      {"http://127.0.0.1:18080///", "http://127.0.0.1:18080", ""},
      {"HTTPS://connect.example.com/base/", "https://connect.example.com/base", ""},
      {"https://user:pw@connect.example.com", "", plain},
      {"https://@connect.example.com", "", plain},
      {"https://connect.example.com/?x=1", "", plain},
      {"https://connect.example.com/?", "", plain},
      {"https://connect.example.com/#top", "", plain},
      {"https:///path", "", plain},
      {"connect.example.com", "", plain},
      {"http://127.0.0.1:port", "", plain},
      {"ftp://127.0.0.1", "", scheme},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    auto got = ValidateURL(c.in);
    if (c.err.empty()) {
      ASSERT_TRUE(got) << got.error().Message();
      EXPECT_EQ(*got, c.want);
    } else {
      ASSERT_FALSE(got) << *got;
      EXPECT_EQ(got.error().Message(), c.err);
    }
  }
}

TEST(ConnectAddress, IsLoopback) {
  struct Case {
    const char* in;
    bool want;
  };
  const Case cases[] = {
      {"http://127.0.0.2:80", true},
      {"http://localhost", true},
      {"https://LocalHost:1", true},
      {"http://[::1]:18080", true},
      {"http://[::ffff:127.0.0.1]", true},
      {"http://128.0.0.1", false},
      {"http://0x7f000001", false},
      {"http://127.1", false},
      {"http://[::2]", false},
      {"http://example.com", false},
      {"%zz", false},
      {"", false},
  };
  for (const Case& c : cases) EXPECT_EQ(IsLoopback(c.in), c.want) << c.in;
}

}  // namespace
}  // namespace vn::pw::opconnect
