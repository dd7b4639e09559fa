/*
 * Exercises error values, results that carry either a value or an error, and the formatter that
 * builds their messages. Wrapping an error with %w links it into a chain, which Is() searches for
 * an identity and As() for a node type, while the message is built as plain text. The middle part
 * passes failures up through small helper functions, and the formatting tables then pin exact
 * output. The last test uses the same chains to check the gtest matchers and their failure text.
 */
#include "base/error.h"

#include <gtest/gtest.h>

#include <cerrno>

#include "support/error_matchers.h"

namespace vn {
namespace {

inline const Sentinel ErrReadOnlyT{"test: read-only"};
// The pointer gives this sentinel a second identity: Is() accepts it as ErrReadOnlyT too, but
// never the reverse.
inline const Sentinel ErrForbiddenT{"test: forbidden", &ErrReadOnlyT};
inline const Sentinel ErrOther{"test: other"};

struct CodeError final : ErrorNode {
  explicit CodeError(int c) : code(c) {}
  std::string Message() const override { return "code " + std::to_string(code); }
  int code;
};

TEST(Error, EmptyIsSuccess) {
  Error e;
  EXPECT_TRUE(e.ok());
  EXPECT_FALSE(e);
  EXPECT_FALSE(Is(e, ErrOther));
  EXPECT_EQ(e.Message(), "");
}

TEST(Error, IdentityThroughDeepWrapping) {
  Error e = ErrForbiddenT;
  // Each pass makes the previous error the wrapped link of a new one, so both identities must be
  // found beneath 1000 layers.
  for (int i = 0; i < 1000; i++) e = Errorf("entry %d: %w", i, e);
  EXPECT_TRUE(Is(e, ErrForbiddenT));
  EXPECT_TRUE(Is(e, ErrReadOnlyT)) << "second identity";
  EXPECT_FALSE(Is(e, ErrOther));
  EXPECT_FALSE(Is(Error(ErrReadOnlyT), ErrForbiddenT)) << "the second identity does not go backwards";
}

TEST(Error, WrapTexts) {
  EXPECT_EQ(Errorf("entry %d: %w", 3, ErrOther).Message(), "entry 3: test: other");
  EXPECT_EQ(Errorf("%w (got %d)", ErrOther, -7).Message(), "test: other (got -7)");
  EXPECT_EQ(Errorf("%w: node %q", ErrOther, "a\"b\n").Message(), "test: other: node \"a\\\"b\\n\"");
  // Text alone gives no identity.
  EXPECT_FALSE(Is(Errorf("%v", ErrOther), ErrOther));
  EXPECT_TRUE(Is(Errorf("%v and %w", ErrForbiddenT, ErrOther), ErrOther));
}

TEST(Error, TypedAndJoined) {
  Error typed = MakeError<CodeError>(409);
  // The empty error adds no line to the joined text; the other two are separated by a newline.
  // CodeError sits below the outer wrap, the join and the "x:" wrap, so As() has to search the
  // branches.
  Error e = Errorf("commit: %w", Join({Error(), ErrOther, Errorf("x: %w", typed)}));
  ASSERT_NE(As<CodeError>(e), nullptr);
  EXPECT_EQ(As<CodeError>(e)->code, 409);
  EXPECT_TRUE(Is(e, ErrOther));
  EXPECT_EQ(e.Message(), "commit: test: other\nx: code 409");
  EXPECT_EQ(As<OSError>(e), nullptr);
  Error os = Errorf("save: %w", OSErr("open", "/x", EACCES));
  ASSERT_NE(As<OSError>(os), nullptr);
  EXPECT_EQ(As<OSError>(os)->code, EACCES);
  EXPECT_EQ(os.Message(), "save: open /x: Permission denied");
}

Result<int> Half(int v) {
  // A negative odd number is refused too, since -7 % 2 is -1, which counts as true.
  if (v % 2) return Unexpected(Errorf("%w (got %d)", ErrOther, v));
  return v / 2;
}
Result<int> Quarter(int v) {
  // VN_TRY returns early on failure. Quarter(6) gets 3 from the first Half, and the second fails
  // on it, hence "got 3" and not "got 6".
  VN_TRY(int h, Half(v));
  VN_TRY(int q, Half(h));
  return q;
}
Error Check(int v) {
  // Here the enclosing function returns a plain Error rather than a Result, so VN_TRY must suit
  // both.
  VN_TRY(int q, Quarter(v));
  (void)q;
  return {};
}

TEST(Error, Propagation) {
  EXPECT_EQ(Quarter(8).value(), 2);
  EXPECT_TRUE(Is(Quarter(6).error(), ErrOther));
  EXPECT_EQ(Quarter(6).error().Message(), "test: other (got 3)");
  EXPECT_TRUE(Is(Check(5), ErrOther));
  EXPECT_TRUE(Check(4).ok());
}

TEST(Format, Verbs) {
  using namespace std::chrono_literals;
  // Widths count the sign, so %05d turns -12 into "-0012". A verb without an argument prints a
  // marker in its place.
  struct Case {
    std::string got, want;
  } cases[] = {
      {Sprintf("%d|%5d|%-4d|%05d|%+d", 42, 7, 3, -12, 5), "42|    7|3   |-0012|+5"},
      {Sprintf("%x %X %02x %x", 255u, 255, 5, std::string("\x01\xff")), "ff FF 05 01ff"},
      {Sprintf("%s %v %v", "text", true, 1.5), "text true 1.5"},
      {Sprintf("%c%c", 'A', 0x263A), "A\u263a"},
      {Sprintf("%q", std::string("tab\there \x01 \xff \u00e9 \u2028")), "\"tab\\there \\x01 \\xff \u00e9 \\u2028\""},
      {Sprintf("%q", 'x'), "'x'"},
      {Sprintf("100%% %d", 1), "100% 1"},
      {Sprintf("%d %d"), "%!d(MISSING) %!d(MISSING)"},
      {Sprintf("%.2f", 3.14159), "3.14"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.got, c.want);
}

TEST(Format, DurationsLikeGo) {
  using namespace std::chrono;
  // From one second up, lower units stay even when zero, so 3600s is "1h0m0s"; 62345ms splits into
  // 1m and 2.345s.
  struct Case {
    nanoseconds d;
    const char* want;
  } cases[] = {
      {0ns, "0s"},
      {500ns, "500ns"},
      {1500ns, "1.5\u00b5s"},
      {12ms, "12ms"},
      {1234567ns, "1.234567ms"},
      {1500ms, "1.5s"},
      {1234ms, "1.234s"},
      {62345ms, "1m2.345s"},
      {60s, "1m0s"},
      {3600s, "1h0m0s"},
      {3723s + 500ms, "1h2m3.5s"},
      {-12ms, "-12ms"},
  };
  for (const auto& c : cases) EXPECT_EQ(FormatDuration(c.d), c.want) << c.d.count();
  EXPECT_EQ(Sprintf("%s after %v", "sync", std::chrono::milliseconds(1234)), "sync after 1.234s");
}

// The matcher tests identity like Is() and, when it fails, shows every link of the chain.
TEST(ErrorMatchers, MatchIdentityAndExplainWithTheWholeChain) {
  Error err = Errorf("saving %s: %w", "state", Errorf("writing: %w", ErrForbiddenT));
  EXPECT_THAT(err, testing::IsError(ErrForbiddenT));
  EXPECT_THAT(err, testing::IsError(ErrReadOnlyT));
  EXPECT_THAT(err, ::testing::Not(testing::IsError(ErrOther)));
  EXPECT_THAT(Error(), testing::IsOk());
  Result<int> value = 3;
  EXPECT_THAT(value, testing::IsOk());
  EXPECT_THAT(value, ::testing::Not(testing::IsError(ErrOther)));
  Result<int> failed = Unexpected(err);
  EXPECT_THAT(failed, testing::IsError(ErrForbiddenT));

  ::testing::StringMatchResultListener why;
  EXPECT_FALSE(::testing::ExplainMatchResult(testing::IsError(ErrOther), err, &why));
  // Each link prints its whole message, two spaces deeper than the one wrapping it.
  EXPECT_EQ(why.str(),
            "the error chain is:\n"
            "saving state: writing: test: forbidden\n"
            "  writing: test: forbidden\n"
            "    test: forbidden\n");
}

}  // namespace
}  // namespace vn
