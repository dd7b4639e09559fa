// The restart budget both service links share: five exits the program was not told to make
// within 60 seconds refuse the next start, until the oldest of them is 60 seconds old.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "base/clock.h"
#include "coreclient/restart_budget.h"

namespace vn::app {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

// Moves the clock on by `after`, then records `exits` exits.
struct Step {
  milliseconds after;
  int exits;
};

struct Case {
  std::string name;
  std::vector<Step> steps;
  milliseconds then;  // how far the clock moves after the last step
  bool may_start;
  size_t exits;  // left in the window after the check
};

TEST(RestartBudget, Table) {
  const std::vector<Case> cases = {
      {"no exits", {}, milliseconds(0), true, 0},
      {"four exits at once", {{milliseconds(0), 4}}, milliseconds(0), true, 4},
      {"five exits at once", {{milliseconds(0), 5}}, milliseconds(0), false, 5},
      {"five exits, a moment short of the window", {{milliseconds(0), 5}}, seconds(60) - milliseconds(1), false, 5},
      {"five exits, the whole window later", {{milliseconds(0), 5}}, seconds(60), true, 0},
      {"five exits 10 s apart: the first is still inside",
       {{milliseconds(0), 1}, {seconds(10), 1}, {seconds(10), 1}, {seconds(10), 1}, {seconds(10), 1}},
       seconds(19),
       false,
       5},
      {"five exits 10 s apart: the first has left",
       {{milliseconds(0), 1}, {seconds(10), 1}, {seconds(10), 1}, {seconds(10), 1}, {seconds(10), 1}},
       seconds(20),
       true,
       4},
      {"exits spread over more than the window never fill it",
       {{milliseconds(0), 2}, {seconds(30), 2}, {seconds(31), 2}},
       milliseconds(0),
       true,
       4},
      {"a sixth exit is all that is left once the first five leave",
       {{milliseconds(0), 5}, {seconds(30), 1}},
       seconds(30),
       true,
       1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeMonotonicClock clock;
    RestartBudget budget(clock);
    for (const Step& s : c.steps) {
      clock.Advance(s.after);
      for (int i = 0; i < s.exits; i++) budget.Exited();
    }
    clock.Advance(c.then);
    EXPECT_EQ(budget.MayStart(), c.may_start);
    EXPECT_EQ(budget.exits(), c.exits);
  }
}

// A refusal changes nothing: the budget opens again at the same moment however often it was
// asked meanwhile.
TEST(RestartBudget, AskingDoesNotMoveTheWindow) {
  FakeMonotonicClock clock;
  RestartBudget budget(clock);
  for (int i = 0; i < 5; i++) budget.Exited();
  for (int i = 0; i < 59; i++) {
    clock.Advance(seconds(1));
    EXPECT_FALSE(budget.MayStart()) << "after " << i + 1 << " s";
  }
  clock.Advance(seconds(1));
  EXPECT_TRUE(budget.MayStart());
}

}  // namespace
}  // namespace vn::app
