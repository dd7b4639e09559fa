// The Safari stand-in used by the tests: switching iCloud and the command-line tool.
#include "testing/fakesafari/fakesafari.h"

#include <gtest/gtest.h>

#include "safaribm/helpers.h"
#include "safaribm/safaribm.h"

namespace vn::fakesafari {
namespace {

using vn::testing::DataPath;
using vn::testing::ReadAll;
using vn::testing::TempDir;
using vn::testing::WriteAll;

TEST(FakeSafari, SwitchesICloud) {
  TempDir dir;
  std::string path = dir / "Bookmarks.plist";
  WriteAll(path, ReadAll(DataPath("rich.xml")));
  for (const char* state : {"ok", "busy", "off", "ok"}) {
    ASSERT_FALSE(SetICloud(path, state));
    auto f = safaribm::File::Load(path);
    ASSERT_TRUE(f) << f.error().Message();
    EXPECT_EQ(f->ICloudState(), state);
    EXPECT_EQ(f->Format(), plist::Format::XML) << "written back in its own form";
  }
  // The returned error tests true when set, so an unknown state name has to give true here.
  EXPECT_TRUE(SetICloud(path, "maybe"));
}

TEST(FakeSafari, ToolDumpsAndEdits) {
  TempDir dir;
  std::string path = dir / "Bookmarks.plist";
  WriteAll(path, ReadAll(DataPath("icloud-queue.bplist")));
  std::string tool = std::string(VN_BINDIR) + "/testing/fakesafari/fakesafari";
  // Standard error joins the output, so the empty string expected from rename also rules out a
  // printed message.
  auto run = [&](const std::string& args) {
    std::string out;
    FILE* p = popen((tool + " " + args + " 2>&1").c_str(), "r");
    if (!p) return out;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    pclose(p);
    return out;
  };
  std::string dump = run("dump " + path);
  EXPECT_TRUE(dump.starts_with(R"({"format":"binary","icloud":"ok","listed":[{"id":"BAR-UUID","type":"folder")"))
      << dump;
  EXPECT_NE(dump.find(R"("unlisted/RL-UUID":)"), std::string::npos);
  EXPECT_NE(dump.find(R"("queue":[{"Token":"TOKEN-1")"), std::string::npos);
  EXPECT_EQ(run("rename " + path + " APPLE-UUID Renamed --in-place"), "");
  EXPECT_EQ(run("drain " + path), "2\n");
  // Loaded after both commands, so one File shows the new title and the emptied queue.
  auto f = safaribm::File::Load(path);
  ASSERT_TRUE(f);
  EXPECT_EQ(f->PendingChanges(), 0);
  EXPECT_NE(Outline(f->Root()).find("APPLE-UUID\"Renamed\""), std::string::npos);
}

}  // namespace
}  // namespace vn::fakesafari
