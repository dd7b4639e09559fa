/*
 * Checks the registry that maps a connector kind to the factory building it, first on local
 * Registry objects, then on the process-wide one behind the free functions. Open looks up the
 * kind, calls its factory with the configuration and the secrets, and puts the connector's id in
 * front of any error. The default registry is state shared by the tests of this program, so those
 * that touch it hold a ScopedKinds, which removes the kinds it names when it ends.
 */
#include "pw/registry/registry.h"

#include <gtest/gtest.h>

#include "support/error_matchers.h"
#include "testing/pw/testconn.h"

namespace vn::pw::registry {
namespace {

using vn::testing::IsError;

using model::ConnectorConfig;

// Builds a connector that echoes the id and kind of its configuration, so a test can see that Open
// passed both on. The secrets are ignored, which lets callers give nullptr.
Factory TestFactory() {
  return [](const ConnectorConfig& cfg, std::shared_ptr<model::Secrets>) -> Result<std::shared_ptr<model::Connector>> {
    return testing::NewTestConnector({.id = cfg.id, .kind = cfg.kind});
  };
}

// Registers "b" before "a" so that the expected list shows sorting, not insertion order.
TEST(Registry, KindsSorted) {
  Registry r;
  EXPECT_TRUE(r.Kinds().empty());
  r.Register("b", TestFactory());
  r.Register("a", TestFactory());
  EXPECT_EQ(r.Kinds(), (std::vector<std::string>{"a", "b"}));
  EXPECT_TRUE(r.Registered("a"));
  EXPECT_FALSE(r.Registered("c"));
  EXPECT_FALSE(r.Registered(""));
}

TEST(Registry, OpenBuildsTheKind) {
  Registry r;
  r.Register("fake", TestFactory());
  auto c = r.Open({.id = "acct", .kind = "fake"}, std::make_shared<model::MemSecrets>());
  // The message is printed only on failure, when an error exists to read.
  ASSERT_TRUE(c) << c.error().Message();
  EXPECT_EQ((*c)->ID(), "acct");
  EXPECT_EQ((*c)->Kind(), "fake");
}

// Covers a kind that is not registered and a factory that fails. Both errors come back with the
// connector id in front and still match their sentinel, so callers can test the cause without
// parsing text.
TEST(Registry, OpenErrors) {
  Registry r;
  r.Register(
      "needs-secret",
      [](const ConnectorConfig& cfg, std::shared_ptr<model::Secrets> s) -> Result<std::shared_ptr<model::Connector>> {
        // VN_TRY returns from the factory with the error of Get, so without a stored token no
        // connector is built.
        VN_TRY(std::string token, s->Get(cfg.id, "token"));
        return testing::NewTestConnector({.id = cfg.id});
      });
  auto secrets = std::make_shared<model::MemSecrets>();

  struct Case {
    ConnectorConfig cfg;
    // A pointer, so that rows can name sentinels from two namespaces and IsError compares with the
    // sentinel itself.
    const Sentinel* want;
    const char* text;
  } cases[] = {
      {{.id = "x", .kind = ""}, &ErrUnknownKind, "connector \"x\": unknown connector kind \"\""},
      {{.id = "x", .kind = "nope"}, &ErrUnknownKind, "connector \"x\": unknown connector kind \"nope\""},
      {{.id = "a\"b", .kind = "needs-secret"}, &model::ErrNoSecret, "connector \"a\\\"b\": secret not set"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto got = r.Open(c.cfg, secrets);
    ASSERT_FALSE(got);
    EXPECT_THAT(got.error(), IsError(*c.want));
    // The id is quoted and escaped in the message: a"b appears as "a\"b".
    EXPECT_EQ(got.error().Message(), c.text);
  }
  // With the token stored, the configuration that failed above opens, so the failure came from the
  // secret alone and left nothing behind in the registry.
  ASSERT_FALSE(secrets->Set("a\"b", "token", "t"));
  EXPECT_TRUE(r.Open({.id = "a\"b", .kind = "needs-secret"}, secrets));
}

// Factories run outside the lock: one that registers a further kind must not deadlock.
TEST(Registry, FactoryMayUseTheRegistry) {
  Registry r;
  r.Register(
      "outer",
      [&r](const ConnectorConfig& cfg, std::shared_ptr<model::Secrets>) -> Result<std::shared_ptr<model::Connector>> {
        // Calls back into the registry twice, a read and a write. The check before Register
        // matters because registering a kind twice ends the program, and a second Open of "outer"
        // would otherwise do so.
        if (!r.Registered("inner")) r.Register("inner", TestFactory());
        return testing::NewTestConnector({.id = cfg.id});
      });
  ASSERT_TRUE(r.Open({.id = "o", .kind = "outer"}, nullptr));
  EXPECT_EQ(r.Kinds(), (std::vector<std::string>{"inner", "outer"}));
}

using RegistryDeathTest = ::testing::Test;

// GoogleTest runs suites whose names end in DeathTest before the others. Each EXPECT_DEATH
// statement runs in a child process, so the registries it spoils do not reach this one.
TEST_F(RegistryDeathTest, ProgrammingErrorsStopTheProgram) {
  EXPECT_DEATH(Registry().Register("", TestFactory()), "registry: Register with empty kind or nil factory");
  EXPECT_DEATH(Registry().Register("k", nullptr), "registry: Register with empty kind or nil factory");
  EXPECT_DEATH(
      {
        Registry r;
        r.Register("k", TestFactory());
        r.Register("k", TestFactory());
      },
      "registry: kind registered twice: k");
}

TEST(Registry, DefaultIsSharedByTheFreeFunctions) {
  // Without the scope a second run in the same process, as with --gtest_repeat, would register
  // "test-default" twice and die.
  ScopedKinds scope({"test-default"});
  Register("test-default", TestFactory());
  EXPECT_TRUE(Registered("test-default"));
  EXPECT_TRUE(Default().Registered("test-default"));
  auto c = Open({.id = "d", .kind = "test-default"}, nullptr);
  ASSERT_TRUE(c);
  EXPECT_EQ((*c)->ID(), "d");
}

// A scope removes the kinds it names, registered or not, and nothing else; a connector built
// from a removed kind lives on.
TEST(Registry, ScopedKindsRemoveTheirKinds) {
  ScopedKinds outer({"kept"});
  Register("kept", TestFactory());
  std::shared_ptr<model::Connector> built;
  {
    ScopedKinds inner({"a", "b", "never-registered"});
    Register("a", TestFactory());
    Register("b", TestFactory());
    // Compares the whole list, so it holds only while no other test leaves a kind behind in the
    // default registry.
    EXPECT_EQ(Kinds(), (std::vector<std::string>{"a", "b", "kept"}));
    auto c = Open({.id = "x", .kind = "a"}, nullptr);
    ASSERT_TRUE(c);
    // Keeps a shared reference beyond the inner scope, to show below that removing the kind does
    // not touch what its factory built.
    built = *c;
  }
  EXPECT_EQ(Kinds(), std::vector<std::string>{"kept"});
  EXPECT_EQ(built->ID(), "x");
  auto gone = Open({.id = "x", .kind = "a"}, nullptr);
  ASSERT_FALSE(gone);
  EXPECT_THAT(gone.error(), IsError(ErrUnknownKind));
  // The name is free again.
  Register("a", TestFactory());
  // Removed by hand, since the inner scope that named "a" has already ended and `outer` covers
  // only "kept".
  Default().Unregister("a");
  EXPECT_EQ(Kinds(), std::vector<std::string>{"kept"});
}

}  // namespace
}  // namespace vn::pw::registry
