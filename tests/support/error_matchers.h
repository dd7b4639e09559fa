// gMock matchers for errors, so a failing check shows the whole error chain instead of
// "Actual: false":
//   EXPECT_THAT(err, IsError(ErrInvalidTree));
//   EXPECT_THAT(result, IsError(ErrNotFound));   // a Result<T> holding an error
//   EXPECT_THAT(err, IsOk());
#pragma once

#include <gmock/gmock.h>

#include <ostream>
#include <string>

#include "base/error.h"

namespace vn {

// Every node of err's chain, outermost first, one per line and indented by depth.
inline std::string DescribeErrorChain(const Error& err) {
  if (!err) return "no error";
  std::string out;
  struct Item {
    Error e;
    int depth;
  };
  std::vector<Item> stack{{err, 0}};
  while (!stack.empty()) {
    Item it = std::move(stack.back());
    stack.pop_back();
    out += std::string(size_t(it.depth) * 2, ' ') + it.e.Message() + "\n";
    std::vector<Error> causes = it.e.node()->Causes();
    for (auto c = causes.rbegin(); c != causes.rend(); ++c) {
      if (*c && c->node() != it.e.node()) stack.push_back({*c, it.depth + 1});
    }
  }
  return out;
}

inline void PrintTo(const Error& err, std::ostream* os) { *os << "\n" << DescribeErrorChain(err); }

namespace testing {

class IsErrorMatcher {
 public:
  using is_gtest_matcher = void;
  explicit IsErrorMatcher(const Sentinel& want) : want_(&want) {}

  bool MatchAndExplain(const Error& err, std::ostream* os) const {
    if (os) *os << "the error chain is:\n" << DescribeErrorChain(err);
    return Is(err, *want_);
  }
  template <class T>
  bool MatchAndExplain(const Result<T>& r, std::ostream* os) const {
    if (r.has_value()) {
      if (os) *os << "it holds a value, not an error";
      return false;
    }
    return MatchAndExplain(r.error(), os);
  }
  void DescribeTo(std::ostream* os) const { *os << "is or wraps the error \"" << want_->text() << "\""; }
  void DescribeNegationTo(std::ostream* os) const {
    *os << "neither is nor wraps the error \"" << want_->text() << "\"";
  }

 private:
  const Sentinel* want_;
};

class IsOkMatcher {
 public:
  using is_gtest_matcher = void;
  bool MatchAndExplain(const Error& err, std::ostream* os) const {
    if (err && os) *os << "the error chain is:\n" << DescribeErrorChain(err);
    return !err;
  }
  template <class T>
  bool MatchAndExplain(const Result<T>& r, std::ostream* os) const {
    return r.has_value() || MatchAndExplain(r.error(), os);
  }
  void DescribeTo(std::ostream* os) const { *os << "is no error"; }
  void DescribeNegationTo(std::ostream* os) const { *os << "is an error"; }
};

inline IsErrorMatcher IsError(const Sentinel& want) { return IsErrorMatcher(want); }
inline IsOkMatcher IsOk() { return IsOkMatcher(); }

}  // namespace testing
}  // namespace vn
