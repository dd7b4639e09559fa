/*
 * Covers the real and fake clocks and the random sources. The real clocks can only be checked
 * against bounds, while the fake clocks move by exact steps. The deterministic random source
 * yields one byte stream per seed, and the tests rely on that to compare a stream read in one call
 * with the same stream read in pieces or through a buffer.
 */
#include "base/clock.h"

#include <gtest/gtest.h>

#include <time.h>

#include "base/random.h"

namespace vn {
namespace {

using namespace std::chrono_literals;

TEST(Clock, SystemClockIsNowInTheLocalZone) {
  // Readings on both sides bracket the clock under test; its nanoseconds are cut to whole seconds
  // to compare with time().
  time_t before = time(nullptr);
  Time t = SystemClock().Now();
  time_t after = time(nullptr);
  EXPECT_GE(t.unix_nanos / 1000000000, before);
  EXPECT_LE(t.unix_nanos / 1000000000, after);
  struct tm local;
  localtime_r(&before, &local);
  EXPECT_EQ(t.offset, local.tm_gmtoff);
}

TEST(Clock, FixedClock) {
  FixedClock c(Time{1700000000LL * 1000000000, 3600});
  EXPECT_EQ(c.Now().unix_nanos, 1700000000LL * 1000000000);
  c.Advance(1500ms);
  EXPECT_EQ(c.Now().unix_nanos, 1700000001500000000LL);
  EXPECT_EQ(c.Now().offset, 3600);
  c.Set(Time{5, 0});
  EXPECT_EQ(c.Now(), (Time{5, 0}));
}

TEST(Clock, MonotonicClocks) {
  for (const MonotonicClock* c : {&SteadyClock(), &BootClock()}) {
    // Two readings in a row may be equal, so the check allows that and only rules out going
    // backwards.
    MonoTime a = c->Now();
    MonoTime b = c->Now();
    EXPECT_LE(a, b);
  }
  FakeMonotonicClock f;
  MonoTime start = f.Now();
  f.Advance(3s);
  EXPECT_EQ(f.Now() - start, 3s);
}

TEST(Random, DeterministicStreamIgnoresHowReadsAreSplit) {
  DeterministicRandom a("seed"), b("seed"), other("seed2");
  Bytes whole(1000);
  a.Fill(whole);
  Bytes pieces(1000);
  std::span<uint8_t> p(pieces);
  // The pieces grow as 1, 3, 7, 15 and so on, which puts the splits at uneven offsets. The ninth
  // would be 511 bytes, but min cuts it to the 498 that remain.
  for (size_t i = 0, n = 1; i < p.size(); i += n, n = n * 2 + 1) {
    n = std::min(n, p.size() - i);
    b.Fill(p.subspan(i, n));
  }
  EXPECT_EQ(whole, pieces);
  EXPECT_NE(RandomBytes(other, 1000), whole);
  // The first block is SHAKE256("seed" || 0 as 8 bytes).
  DeterministicRandom c(AsBytes("seed"));
  EXPECT_EQ(HexEncode(RandomArray<4>(c)), HexEncode(ByteView(whole).first(4)));
}

// A source that counts its reads.
class CountingRandom : public RandomSource {
 public:
  explicit CountingRandom(std::string_view seed) : inner(seed) {}
  // Counts calls, not bytes, so the test can tell how often the buffer goes back to its source.
  void Fill(std::span<uint8_t> out) override {
    reads++;
    inner.Fill(out);
  }
  DeterministicRandom inner;
  int reads = 0;
};

TEST(Random, BufferedHandsOutTheSourceStreamInOrderABlockPerRead) {
  CountingRandom src("seed");
  DeterministicRandom direct("seed");
  Bytes got;
  {
    BufferedRandom buf(src);
    // 100 identifiers of 15 bytes: three blocks of 512, not 100 reads.
    for (int i = 0; i < 100; i++) {
      auto id = RandomArray<15>(buf);
      got.insert(got.end(), id.begin(), id.end());
    }
    // 100 times 15 is 1500 bytes, and three blocks hold 1536, so 36 bytes are still buffered here.
    // Some identifiers straddle two blocks.
    EXPECT_EQ(src.reads, 3);
    // A large draw takes what the block has left, then the source; small ones go on after it.
    for (size_t n : {size_t{2000}, size_t{7}, size_t{512}, size_t{1}}) {
      // The draw of 2000 bytes uses up those 36 and needs 1964 more from the source.
      Bytes b = RandomBytes(buf, n);
      got.insert(got.end(), b.begin(), b.end());
    }
  }
  // One direct read of the same length must match, which shows that the buffer neither dropped,
  // repeated nor reordered bytes.
  EXPECT_EQ(got, RandomBytes(direct, got.size()));
}

TEST(Random, FixedAndSystem) {
  FixedRandom f(Bytes{1, 2, 3, 4, 5});
  EXPECT_EQ(RandomArray<2>(f), (std::array<uint8_t, 2>{1, 2}));
  EXPECT_EQ(RandomBytes(f, 3), (Bytes{3, 4, 5}));
  EXPECT_EQ(f.Remaining(), 0u);
  // The source is used up, so one more byte must end the process with a message naming
  // FixedRandom. EXPECT_DEATH runs the call in a child process, so this test goes on.
  EXPECT_DEATH(RandomBytes(f, 1), "FixedRandom");

  auto x = RandomArray<32>(SystemRandom());
  auto y = RandomArray<32>(SystemRandom());
  EXPECT_NE(x, y);
}

}  // namespace
}  // namespace vn
