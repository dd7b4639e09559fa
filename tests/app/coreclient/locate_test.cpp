// Finding vantrel-core and its arguments: the environment counts only in development builds,
// the named program must be an executable regular file, and the arguments follow the table.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

#include "appinfo/app_info.h"
#include "coreclient/rpc_client.h"
#include "helpers.h"
#include "support/error_matchers.h"
#include "support/temp_dir.h"

namespace vn::app {
namespace {

using vn::testing::IsError;

using Launch = RPCClient::Launch;
using Args = std::vector<std::string>;

// Builds a small tree in a temporary folder: an executable beside the supposed app, another for
// development, a file without the execute bit, a plain folder and an empty one. The tests only
// look these files up and never run them.
class LocateTest : public ::testing::Test {
 protected:
  LocateTest() {
    ::mkdir((tmp / "app").c_str(), 0755);
    ::mkdir((tmp / "empty").c_str(), 0755);
    ::mkdir((tmp / "folder").c_str(), 0755);
    // The app folder has to exist by now, because opening a stream for writing creates a file but
    // no folders.
    File(beside, 0755);
    File(dev, 0755);
    File(plain, 0644);
  }
  // The stream is a temporary that closes at the end of its statement, so the file is complete
  // before its mode changes. Using chmod gives the exact mode, whatever the process's umask is.
  static void File(const std::string& path, mode_t mode) {
    std::ofstream(path) << "#!/bin/sh\n";
    ::chmod(path.c_str(), mode);
  }

  // Declared first because the paths below are built from it, and members are initialized in order
  // of declaration. The constructor's body runs after all of them.
  vn::testing::TempDir tmp{"locate"};
  const std::string app = tmp / "app";
  const std::string beside = tmp / "app/vantrel-core";
  const std::string dev = tmp / "dev-core";
  const std::string plain = tmp / "not-executable";
};

TEST_F(LocateTest, Table) {
  const std::string empty_dir = tmp / "empty";
  struct Case {
    const char* name;
    Environment env;
    bool distributed;
    std::string exe_dir;
    std::optional<Launch> want;  // nothing: the no-program error
  };
  // Flags come out in the fixed order --dir, --api, --pow, --safari, whatever order the variables
  // are listed in. A value that looks like a flag is passed on as it is, so VANTREL_DIR set to
  // "--dir" gives "--dir", "--dir". An empty variable drops its flag as well as its value.
  const Case cases[] = {
      {"nothing set: the program beside the executable, no arguments", {}, false, app, Launch{beside, {}}},
      {"a development build takes VANTREL_CORE_BIN and the arguments",
       {{"VANTREL_CORE_BIN", dev}, {"VANTREL_DIR", "/tmp/vn"}},
       false,
       app,
       Launch{dev, {"--dir", "/tmp/vn"}}},
      {"a distributed build ignores every variable",
       {{"VANTREL_CORE_BIN", dev}, {"VANTREL_DIR", "/tmp/vn"}, {"VANTREL_POW", "8"}},
       true,
       app,
       Launch{beside, {}}},
      {"a distributed build without the program beside the executable finds none",
       {{"VANTREL_CORE_BIN", dev}},
       true,
       empty_dir,
       std::nullopt},
      {"a named file that is not executable is passed over",
       {{"VANTREL_CORE_BIN", plain}},
       false,
       app,
       Launch{beside, {}}},
      {"... and with nothing beside the executable there is no program",
       {{"VANTREL_CORE_BIN", plain}},
       false,
       empty_dir,
       std::nullopt},
      {"a folder has the execute bit but is no program",
       {{"VANTREL_CORE_BIN", tmp / "folder"}},
       false,
       app,
       Launch{beside, {}}},
      {"a missing file is passed over", {{"VANTREL_CORE_BIN", tmp / "missing"}}, false, app, Launch{beside, {}}},
      {"an empty VANTREL_CORE_BIN counts as unset", {{"VANTREL_CORE_BIN", ""}}, false, app, Launch{beside, {}}},
      {"no executable folder known: only the variable", {{"VANTREL_CORE_BIN", dev}}, false, "", Launch{dev, {}}},
      {"no executable folder and no variable", {}, false, "", std::nullopt},
      {"an empty variable adds no argument",
       {{"VANTREL_API", ""}, {"VANTREL_POW", "8"}},
       false,
       app,
       Launch{beside, {"--pow", "8"}}},
      {"arguments in table order, values unchanged",
       {{"VANTREL_SAFARI", "/Users/a b/Library/Safari"},
        {"VANTREL_POW", "8"},
        {"VANTREL_API", "http://127.0.0.1:18080"},
        {"VANTREL_DIR", "--dir"},
        {"VANTREL_OTHER", "x"}},
       false,
       app,
       Launch{beside,
              {"--dir", "--dir", "--api", "http://127.0.0.1:18080", "--pow", "8", "--safari",
               "/Users/a b/Library/Safari"}}},
      {"a trailing slash on the folder", {}, false, app + "/", Launch{beside, {}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Result<Launch> got = RPCClient::Locate(c.env, c.distributed, c.exe_dir);
    // Without a program there is no Launch to compare, so the case checks the error's identity and
    // its exact text and then moves on.
    if (!c.want) {
      ASSERT_FALSE(got);
      EXPECT_THAT(got.error(), IsError(ErrCoreTransport));
      EXPECT_EQ(got.error().Message(), "Vantrel is missing a part (vantrel-core). Reinstall Vantrel.");
      continue;
    }
    ASSERT_TRUE(got) << got.error().Message();
    // Paths are compared as text, so the folder with a trailing slash must still give one slash
    // before the program's name.
    EXPECT_EQ(got->executable, c.want->executable);
    EXPECT_EQ(got->arguments, c.want->arguments);
  }
}

// The real call: this process's environment and executable folder. The test build names no
// update feed, so it is a development build.
TEST_F(LocateTest, ThisProcess) {
  // A precondition for the rest: a distributed build would ignore the two variables set below.
  EXPECT_FALSE(AppInfo::IsDistributed());
  EXPECT_FALSE(ExecutableFolder().empty());
  // The running test program serves as a known executable file, so renaming its build target means
  // changing this name too.
  EXPECT_TRUE(IsExecutableFile(ExecutableFolder() + "/test_app_coreclient"));
  ::setenv("VANTREL_CORE_BIN", dev.c_str(), 1);
  ::setenv("VANTREL_POW", "8", 1);
  Result<Launch> got = RPCClient::Locate();
  ::unsetenv("VANTREL_CORE_BIN");
  ::unsetenv("VANTREL_POW");
  // Both variables are already unset here, so an assertion that returns early leaves nothing
  // behind for later tests in the same process.
  ASSERT_TRUE(got) << got.error().Message();
  EXPECT_EQ(got->executable, dev);
  // Variables the test's own environment may hold come first.
  ASSERT_GE(got->arguments.size(), 2u);
  // Looks for the flag and takes the element after it, because its index depends on which other
  // variables were set.
  EXPECT_EQ(std::find(got->arguments.begin(), got->arguments.end(), "--pow")[1], "8");
}

}  // namespace
}  // namespace vn::app
