/*
 * Checks the proof-of-work solver and its verifier against recorded answers, then checks how the
 * search ends. PoWZeroBits gives a nonce's score, PoWValid compares it with a demand, and SolvePoW
 * looks for a nonce that meets it. The later tests set demands too high to be met in practice, so
 * only the context can end the search.
 */
#include "client/pow.h"

#include <gtest/gtest.h>

#include <climits>
#include <thread>

#include "base/context.h"
#include "support/error_matchers.h"
#include "support/fixture.h"

namespace vn::client {
namespace {

using vn::testing::IsError;

TEST(PoW, MatchesIndependentHashes) {
  auto d = vn::testing::ReadDataJSON("client/pow_known_answer.json");
  std::string account = d["account"].GetString();
  const auto& zeros = d["zero_bits_of_nonces_0_to_63"];
  for (uint64_t n = 0; n < zeros.Size(); n++) {
    int z = zeros[static_cast<rapidjson::SizeType>(n)].GetInt();
    EXPECT_EQ(PoWZeroBits(account, n), z) << n;
    // The range starts at -1 so that both a negative demand and 0 are seen to hold whatever the
    // score is.
    for (int bits = -1; bits <= 12; bits++) EXPECT_EQ(PoWValid(account, n, bits), bits <= 0 || z >= bits) << n;
  }
  for (const auto& f : d["first"].GetArray()) {
    int bits = f["bits"].GetInt();
    auto nonce = SolvePoW(Context::Background(), account, bits);
    ASSERT_TRUE(nonce.has_value());
    EXPECT_EQ(*nonce, f["nonce"].GetUint64()) << bits;
  }
  EXPECT_EQ(*SolvePoW(Context::Background(), account, 0), 0u);
}

TEST(PoW, RefusesBitsOutOfRangeAtOnce) {
  // 257 is the first refused value: 256 is still accepted, as the deadline test below relies on.
  for (int bits : {257, 1000, INT_MAX}) {
    auto r = SolvePoW(Context::Background(), "x", bits);
    ASSERT_FALSE(r.has_value());
    EXPECT_THAT(r.error(), IsError(ErrPoWBits)) << bits;
  }
  EXPECT_FALSE(PoWValid("x", 0, 257));
}

// Bits of 0 or less always hold: nonce 0 at once, even when the caller has given up waiting.
TEST(PoW, NoBitsAreMetAtOnce) {
  const Context background = Context::Background();
  auto [done, cancel] = WithCancel(background);
  cancel();
  for (int bits : {0, -1, -256, INT_MIN}) {
    // The cast gives both list elements one pointer type, without which the braced list does not
    // compile.
    for (const Context* ctx : {&background, static_cast<const Context*>(&done)}) {
      auto r = SolvePoW(*ctx, "x", bits);
      ASSERT_TRUE(r.has_value()) << bits << ": " << r.error().Message();
      EXPECT_EQ(*r, 0u) << bits;
    }
    EXPECT_TRUE(PoWValid("x", 0, bits)) << bits;
  }
}

TEST(PoW, StopsAtTheDeadline) {
  auto [ctx, cancel] = WithTimeout(Context::Background(), std::chrono::milliseconds(50));
  auto r = SolvePoW(ctx, "x", 256);
  cancel();
  ASSERT_FALSE(r.has_value());
  EXPECT_THAT(r.error(), IsError(ErrDeadlineExceeded));
}

TEST(PoW, StopsWhenCancelled) {
  auto [ctx, cancel] = WithCancel(Context::Background());
  std::thread t([c = cancel] {
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    c();
  });
  auto r = SolvePoW(ctx, "x", 200);
  // Join before any ASSERT: a failing one returns from the test, and destroying a joinable
  // std::thread terminates the process.
  t.join();
  ASSERT_FALSE(r.has_value());
  EXPECT_THAT(r.error(), IsError(ErrCanceled));

  auto [done, cancel2] = WithCancel(Context::Background());
  cancel2();
  // One bit is met within a few nonces, so this shows that a cancelled context wins over an easy
  // answer.
  EXPECT_THAT(SolvePoW(done, "x", 1).error(), IsError(ErrCanceled));
}

}  // namespace
}  // namespace vn::client
