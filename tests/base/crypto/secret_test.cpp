// Wiping secrets: the whole allocation, not only the current size; the owning SecretBytes; the
// scope guard.
#include "base/crypto/secret.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <stdexcept>
#include <string>

namespace vn::crypto {
namespace {

bool AllZero(const void* p, size_t n) {
  const auto* b = static_cast<const uint8_t*>(p);
  return std::all_of(b, b + n, [](uint8_t c) { return c == 0; });
}

// A shortened text, and a short text whose characters were moved out, keep their old bytes past
// the size; Wipe zeroes those too, and keeps the buffer for reuse.
TEST(Wipe, StringsToTheirCapacity) {
  std::string shortened(200, 'k');
  shortened.resize(3);
  std::string moved_from = "a short secret";
  std::string taker = std::move(moved_from);
  for (std::string* s : {&shortened, &moved_from}) {
    const char* buffer = s->data();
    const size_t capacity = s->capacity();
    ASSERT_FALSE(AllZero(buffer, capacity)) << "the case must leave old bytes behind";
    Wipe(*s);
    EXPECT_TRUE(s->empty());
    EXPECT_EQ(s->data(), buffer);
    EXPECT_EQ(s->capacity(), capacity);
    EXPECT_TRUE(AllZero(buffer, capacity));
  }
  EXPECT_EQ(taker, "a short secret");
}

TEST(Wipe, BytesToTheirCapacityAndFixedBuffers) {
  Bytes b(64, 0xAB);
  b.resize(5);
  const uint8_t* buffer = b.data();
  Wipe(b);
  EXPECT_TRUE(b.empty());
  EXPECT_EQ(b.capacity(), 64u);
  EXPECT_TRUE(AllZero(buffer, 64));

  std::array<uint8_t, 32> key;
  key.fill(7);
  Wipe(key);
  EXPECT_TRUE(AllZero(key.data(), key.size()));
}

TEST(Wipe, NamesAndValuesOfPairs) {
  std::vector<std::pair<std::string, std::string>> headers = {{"Authorization", "Bearer a-long-token-of-the-caller"},
                                                              {"Accept", "application/json"}};
  const char* token = headers[0].second.data();
  const size_t capacity = headers[0].second.capacity();
  Wipe(headers);
  ASSERT_EQ(headers.size(), 2u);
  for (const auto& [name, value] : headers) EXPECT_TRUE(name.empty() && value.empty());
  EXPECT_TRUE(AllZero(token, capacity));
}

// Empty strings and buffers (no allocation at all) are wiped without harm.
TEST(Wipe, EmptyOnes) {
  std::string s;
  Bytes b;
  Wipe(s);
  Wipe(b);
  Wipe(std::span<uint8_t>());
  EXPECT_TRUE(s.empty());
  EXPECT_TRUE(b.empty());
}

TEST(WipeOnExit, WipesWhenTheScopeEndsAlsoByAnException) {
  std::string body(100, 'b'), auth(100, 'a');
  Bytes key(40, 1);
  const char* body_buffer = body.data();
  {
    WipeOnExit wipe{body, auth, key};
    EXPECT_EQ(body.size(), 100u);  // nothing happens before then
  }
  EXPECT_TRUE(body.empty());
  EXPECT_TRUE(auth.empty());
  EXPECT_TRUE(key.empty());
  EXPECT_TRUE(AllZero(body_buffer, 100));

  std::string thrown(100, 't');
  EXPECT_THROW(
      {
        WipeOnExit wipe{thrown};
        throw std::runtime_error("x");
      },
      std::runtime_error);
  EXPECT_TRUE(thrown.empty());
}

TEST(SecretBytes, TakesBuffersOverAndLeavesNoneBehindWhenMoved) {
  Bytes plain(48, 9);
  const uint8_t* buffer = plain.data();
  SecretBytes s(std::move(plain));
  EXPECT_EQ(s.data(), buffer);  // taken over, not copied
  EXPECT_EQ(s.size(), 48u);

  SecretBytes t(std::move(s));
  EXPECT_TRUE(s.empty());
  EXPECT_EQ(t.data(), buffer);

  SecretBytes u(ByteView(t.value()).first(4));
  EXPECT_EQ(u.value(), Bytes(4, 9));
  u = std::move(t);
  EXPECT_TRUE(t.empty());
  EXPECT_EQ(u.data(), buffer);

  u = Bytes(3, 5);
  EXPECT_EQ(u.value(), Bytes(3, 5));
}

TEST(SecretBytes, WipeZeroesTheWholeBuffer) {
  SecretBytes s(size_t{32});
  EXPECT_TRUE(AllZero(s.data(), 32));
  std::fill(s.value().begin(), s.value().end(), 0xCC);
  s.value().resize(8);
  const uint8_t* buffer = s.data();
  s.Wipe();
  EXPECT_TRUE(s.empty());
  EXPECT_TRUE(AllZero(buffer, 32));
}

// A short text lives inside the string object, where a move copies it and leaves it behind.
TEST(SecretText, AMovedFromShortTextIsWiped) {
  SecretText a(std::string("a short pin"));
  const char* inside = a.data();
  const size_t capacity = a.value().capacity();
  SecretText b(std::move(a));
  EXPECT_EQ(b.view(), "a short pin");
  EXPECT_TRUE(a.empty());
  EXPECT_TRUE(AllZero(inside, capacity));
}

}  // namespace
}  // namespace vn::crypto
