/*
 * Tests command-line parsing: accepted spellings, refused input with its exact message, integer
 * limits and the usage text. Each parse starts from a new Flags, whose constructor binds the flags
 * to its own fields. Parse() then writes through those bindings and leaves the unparsed arguments
 * in Args().
 */
#include "base/flags.h"
#include "support/error_matchers.h"

#include <gtest/gtest.h>

namespace vn {
namespace {

using vn::testing::IsError;
using vn::testing::IsOk;

// The set keeps pointers to the fields beside it, so a copy's set would still write into the
// original object.
struct Flags {
  FlagSet set{"prog"};
  std::string dir;
  // Differs from the registered default of 50, so a case without -n shows that the default really
  // is stored.
  int64_t n = 0;
  bool v = false;
  Flags() {
    set.String("dir", &dir, "/def", "state directory");
    set.Int("n", &n, 50, "a number");
    set.Bool("v", &v, false, "print the version");
  }
};

TEST(Flags, SpellingsOfFlagsAndValues) {
  struct Case {
    std::vector<std::string> args;
    std::string dir;
    int64_t n;
    bool v;
    std::vector<std::string> rest;
  };
  // Only the first "=" splits name from value, so "--dir=/a=b" yields "/a=b". A boolean never
  // takes the next argument, which is why "word" ends parsing and n stays 50. A "--" is dropped
  // from the rest.
  const Case cases[] = {
      {{}, "/def", 50, false, {}},
      {{"-dir", "/a"}, "/a", 50, false, {}},
      {{"--dir", "/a"}, "/a", 50, false, {}},
      {{"-dir=/a"}, "/a", 50, false, {}},
      {{"--dir=/a=b"}, "/a=b", 50, false, {}},
      {{"-dir", "-n"}, "-n", 50, false, {}},  // the next argument is the value, whatever it looks like
      {{"-n", "7", "-v"}, "/def", 7, true, {}},
      {{"-n=-3", "--v=false"}, "/def", -3, false, {}},
      {{"-n", "0x10"}, "/def", 16, false, {}},
      {{"-n", "010"}, "/def", 8, false, {}},
      {{"-v", "word", "-n", "1"}, "/def", 50, true, {"word", "-n", "1"}},  // stops at a non-flag
      {{"-v", "--", "-n"}, "/def", 50, true, {"-n"}},
      {{"-dir="}, "", 50, false, {}},
  };
  for (const auto& c : cases) {
    Flags f;
    Error err = f.set.Parse(c.args);
    ASSERT_THAT(err, IsOk()) << err.Message();
    EXPECT_EQ(f.dir, c.dir);
    EXPECT_EQ(f.n, c.n);
    EXPECT_EQ(f.v, c.v);
    EXPECT_EQ(f.set.Args(), c.rest);
  }
}

TEST(Flags, Refusals) {
  struct Case {
    std::vector<std::string> args;
    std::string text;
  };
  // 9223372036854775808 is one above INT64_MAX, and is reported as out of range rather than as a
  // parse error.
  const Case cases[] = {
      {{"-x"}, "flag provided but not defined: -x"},
      {{"-dir"}, "flag needs an argument: -dir"},
      {{"-n", "ten"}, "invalid value \"ten\" for flag -n: parse error"},
      {{"-n", "9223372036854775808"}, "invalid value \"9223372036854775808\" for flag -n: value out of range"},
      {{"-v=maybe"}, "invalid boolean value \"maybe\" for -v: parse error"},
      {{"---v"}, "bad flag syntax: ---v"},
      {{"-=x"}, "bad flag syntax: -=x"},
  };
  for (const auto& c : cases) {
    Flags f;
    Error err = f.set.Parse(c.args);
    ASSERT_TRUE(err) << c.text;
    EXPECT_THAT(err, IsError(ErrBadFlag)) << c.text;
    EXPECT_EQ(err.Message(), c.text);
  }
  Flags f;
  // Flags registers no help flag, yet these give ErrHelp instead of the "not defined" refusal.
  EXPECT_THAT(f.set.Parse({"-help"}), IsError(ErrHelp));
  EXPECT_THAT(f.set.Parse({"--h"}), IsError(ErrHelp));
}

TEST(Flags, IntegerLimits) {
  EXPECT_EQ(*ParseFlagInt("9223372036854775807"), INT64_MAX);
  // The magnitude is one more than INT64_MAX, so it can't be read as a positive int64_t and
  // negated afterwards.
  EXPECT_EQ(*ParseFlagInt("-9223372036854775808"), INT64_MIN);
  EXPECT_FALSE(ParseFlagInt("-9223372036854775809"));
  EXPECT_FALSE(ParseFlagInt("99999999999999999999999"));
  EXPECT_FALSE(ParseFlagInt(""));
  EXPECT_FALSE(ParseFlagInt("-"));
  EXPECT_FALSE(ParseFlagInt("0x"));
  // A leading 0 selects octal, where 8 is not a digit.
  EXPECT_FALSE(ParseFlagInt("08"));
  EXPECT_EQ(*ParseFlagInt("+0b101"), 5);
}

TEST(Flags, UsageListsEveryFlagWithItsDefault) {
  Flags f;
  // The boolean that defaults to false shows neither a type nor a default.
  EXPECT_EQ(f.set.Usage(),
            "Usage of prog:\n"
            "  -dir string\n    \tstate directory (default \"/def\")\n"
            "  -n int\n    \ta number (default 50)\n"
            "  -v\n    \tprint the version\n");
}

}  // namespace
}  // namespace vn
