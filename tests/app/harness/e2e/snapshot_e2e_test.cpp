// vantrel-app --snapshot as a new user would run it: the built application with a fresh home, the
// real vantrel-passwords in its demo mode, and the pictures read back and checked (their sizes,
// not blank, no layout finding in their dumps, six dumps against their goldens).
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QImage>
#include <QRegularExpression>
#include <QString>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "app/goldens.h"
#include "base/process.h"
#include "support/temp_dir.h"

namespace vn::app::testing {
namespace {

namespace fs = std::filesystem;
using std::chrono::seconds;

const char* const kSnapshotStatusLines =
    "  updating: menu bar arrow.triangle.2.circlepath, line “Updating Safari… (150 left)”\n"
    "  waiting: menu bar arrow.triangle.2.circlepath, line “Updating Safari… (100 left)”\n"
    "  icloud-busy: menu bar hourglass.circle, line “Waiting for iCloud Bookmarks”\n";
const char* const kSnapshotMenuLine = "  passwords: menu line “Passwords: 1 item needs attention”\n";
const char* const kSnapshotNoHelperLine =
    "  passwords: helper didn't start (Vantrel is missing a part (vantrel-passwords). Reinstall Vantrel.); set "
    "VANTREL_PASSWORDS_BIN\n";

// The size of each picture in points (ratio 1); 0 × 0: the view's own size (checked apart).
struct SnapshotPicture {
  const char* name;
  int width, height;
};
const std::vector<SnapshotPicture> kSnapshotFirstPart = {
    {"setup-1-welcome", 0, 0},       {"setup-2-words", 0, 0},         {"setup-3-confirm", 0, 0},
    {"setup-4-join", 0, 0},          {"setup-5-folder", 0, 0},        {"setup-6-join-choice", 0, 0},
    {"setup-7-allow", 0, 0},         {"setup-8-done", 0, 0},          {"setup-6b-join-choice-merge", 0, 0},
    {"alert-replace", 0, 0},         {"alert-deletes", 0, 0},         {"settings-replace", 560, 700},
    {"settings-removed", 560, 520},  {"settings-rejected", 560, 520}, {"settings-no-access", 560, 520},
    {"settings-updating", 560, 600}, {"settings-waiting", 560, 600},  {"settings-icloud-busy", 560, 600},
};
const std::vector<SnapshotPicture> kSnapshotPasswordsOff = {
    {"pw-persona-bookmarks-sources", 980, 700},
    {"pw-persona-bookmarks-general", 980, 760},
    {"pw-persona-bookmarks-add", 980, 700},
    {"pw-sources-off", 980, 700},
    {"pw-general-off", 980, 760},
    {"pw-vault-off", 980, 700},
    {"pw-add-source-off", 980, 700},
    {"pw-turn-on-sheet", 0, 0},
};
const std::vector<SnapshotPicture> kSnapshotPasswordsOn = {
    {"pw-sources", 980, 700},
    {"pw-persona-passwords-sources", 980, 700},
    {"pw-persona-passwords-safari", 980, 700},
    {"pw-persona-passwords-general", 980, 760},
    {"pw-general", 980, 760},
    {"pw-membership", 980, 700},
    {"pw-turn-off-sheet", 0, 0},
    {"pw-account", 980, 900},
    {"pw-vault", 980, 820},
    {"pw-rules", 980, 700},
    {"pw-rule", 980, 1100},
    {"pw-rule-off-preview", 980, 1100},
    {"pw-add-source", 980, 700},
    {"pw-new-account-1password", 980, 900},
    {"pw-new-account-keepass", 980, 900},
    {"pw-activity", 980, 700},
    {"pw-narrow-rule", 640, 1100},
    {"pw-narrow-sources", 640, 700},
    {"pw-import-folder", 980, 1000},
};
const char* const kSnapshotGoldens[] = {"setup-1-welcome", "settings-rejected", "pw-sources-off",
                                        "pw-sources",      "pw-account",        "pw-import-folder"};

std::string ReadSnapshotFile(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// The pids of this process's children, from every thread's list.
std::vector<pid_t> SnapshotChildren() {
  std::vector<pid_t> out;
  std::error_code ec;
  for (const auto& task : fs::directory_iterator("/proc/self/task", ec)) {
    std::ifstream in(task.path() / "children");
    for (pid_t pid; in >> pid;) out.push_back(pid);
  }
  return out;
}

class SnapshotRun : public ::testing::Test {
 protected:
  struct Outcome {
    ExitStatus status;
    std::string out;
    bool children_ended = false;  // everything the run left behind ended within a minute
  };

  // `program` --snapshot `folder` with a fresh home; `passwords`: VANTREL_PASSWORDS_BIN's value
  // (none: unset); `extra`: more variables.
  Outcome RunSnapshot(const std::string& program, const std::string& folder, const fs::path& scratch,
                      std::optional<std::string> passwords = std::string(VN_PASSWORDS_BIN),
                      std::vector<std::string> extra = {}) {
    const fs::path home = tmp.path() + "/home";
    fs::create_directories(home / ".config");
    fs::create_directories(home / "run");
    ::chmod((home / "run").c_str(), 0700);
    fs::create_directories(scratch);
    std::vector<std::string> env = {"PATH=/usr/bin:/bin",
                                    "HOME=" + home.string(),
                                    "XDG_CONFIG_HOME=" + (home / ".config").string(),
                                    "XDG_RUNTIME_DIR=" + (home / "run").string(),
                                    "TMPDIR=" + scratch.string(),
                                    "TZ=UTC",
                                    "LANG=C.UTF-8",
                                    "VANTREL_SNAPSHOT_DUMP=1",
                                    "DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent/vantrel-test-bus"};
    if (passwords) env.push_back("VANTREL_PASSWORDS_BIN=" + *passwords);
    for (const char* pass : {"ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS"})
      if (const char* v = std::getenv(pass)) env.push_back(std::string(pass) + "=" + v);
    env.insert(env.end(), extra.begin(), extra.end());

    ProcessOptions o;
    o.argv = {program, "--snapshot", folder};
    o.env = env;
    o.stdout_mode = StdioMode::Pipe;
    o.stderr_mode = StdioMode::Inherit;
    Outcome got;
    Result<Process> p = Process::Start(o);
    if (!p) {
      ADD_FAILURE() << p.error().Message();
      return got;
    }
    Result<std::string> out = p->ReadAllStdout(std::chrono::minutes(10));
    EXPECT_TRUE(out.has_value()) << (out ? "" : out.error().Message());
    if (out) got.out = *out;
    Result<ExitStatus> st = p->Wait(std::chrono::minutes(1));
    EXPECT_TRUE(st.has_value());
    if (st) got.status = *st;
    got.children_ended = ReapLeftovers();
    return got;
  }

  // Waits (a minute at most) until every process the run left behind has ended and is reaped;
  // false when one had to be killed.
  static bool ReapLeftovers() {
    auto reaped = std::async(std::launch::async, [] {
      for (;;) {
        int ws = 0;
        if (::waitpid(-1, &ws, 0) < 0 && errno != EINTR) return errno == ECHILD;
      }
    });
    if (reaped.wait_for(std::chrono::minutes(1)) == std::future_status::ready) return reaped.get();
    for (pid_t pid : SnapshotChildren()) ::kill(pid, SIGKILL);
    reaped.wait();
    return false;
  }

  // The names in `folder`, sorted.
  static std::set<std::string> Names(const fs::path& folder) {
    std::set<std::string> out;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(folder, ec)) out.insert(e.path().filename().string());
    return out;
  }

  // The pictures and their dumps of `pictures`, checked: the size, not blank, no layout finding.
  static void ExpectPictures(const fs::path& folder, const std::vector<SnapshotPicture>& pictures) {
    for (const SnapshotPicture& pic : pictures) {
      SCOPED_TRACE(pic.name);
      const fs::path png = folder / (std::string(pic.name) + ".png");
      QImage img;
      ASSERT_TRUE(img.load(QString::fromStdString(png.string()))) << png;
      if (pic.width > 0) {
        EXPECT_EQ(img.width(), pic.width);
        EXPECT_EQ(img.height(), pic.height);
      } else if (std::string_view(pic.name).starts_with("setup-")) {
        EXPECT_EQ(img.width(), 560);  // the setup window's width, its height its content's
        EXPECT_GE(img.height(), 440);
      } else if (std::string_view(pic.name).ends_with("-sheet")) {
        EXPECT_EQ(img.width(), 520);
        EXPECT_GT(img.height(), 200);
      } else {
        EXPECT_GT(img.width(), 200);
        EXPECT_GT(img.height(), 100);
      }
      bool blank = true;
      const QRgb first = img.pixel(0, 0);
      for (int y = 0; y < img.height() && blank; y++)
        for (int x = 0; x < img.width() && blank; x++) blank = img.pixel(x, y) == first;
      EXPECT_FALSE(blank);
      const std::string dump = ReadSnapshotFile(folder / (std::string(pic.name) + ".txt"));
      EXPECT_NE(dump.find("\nlayout findings: none\n"), std::string::npos) << dump;
    }
  }

  // Every expected picture with its dump, and nothing else but `more`.
  static std::set<std::string> FileSet(const std::vector<std::vector<SnapshotPicture>>& parts,
                                       std::set<std::string> more = {}) {
    for (const auto& part : parts) {
      for (const SnapshotPicture& pic : part) {
        more.insert(std::string(pic.name) + ".png");
        more.insert(std::string(pic.name) + ".txt");
      }
    }
    return more;
  }

  static std::vector<std::string> DemoFolders(const fs::path& scratch) {
    std::vector<std::string> out;
    for (const std::string& n : Names(scratch))
      if (n.starts_with("vn-passwords-demo-")) out.push_back(n);
    return out;
  }

  vn::testing::TempDir tmp{"vn-snapshot-e2e"};
};

TEST_F(SnapshotRun, ANewUsersRunPicturesEveryScreen) {
  const fs::path out = tmp.path() + "/out";
  const fs::path scratch = out / "scratch";
  Outcome got = RunSnapshot(VN_APP_BIN, out.string(), scratch);
  EXPECT_TRUE(got.status.Success()) << got.status.code << " " << got.status.signal;
  EXPECT_EQ(got.out,
            std::string(kSnapshotStatusLines) + kSnapshotMenuLine + "wrote snapshots to " + out.string() + "\n");
  EXPECT_TRUE(got.children_ended);
  EXPECT_EQ(DemoFolders(scratch), std::vector<std::string>{});

  // The pictures, the import folder the run made (the sample export imported and deleted), and
  // the scratch folder of this test.
  EXPECT_EQ(Names(out),
            FileSet({kSnapshotFirstPart, kSnapshotPasswordsOff, kSnapshotPasswordsOn}, {"import-demo", "scratch"}));
  ExpectPictures(out, kSnapshotFirstPart);
  ExpectPictures(out, kSnapshotPasswordsOff);
  ExpectPictures(out, kSnapshotPasswordsOn);

  for (const char* name : kSnapshotGoldens) {
    QString dump = QString::fromStdString(ReadSnapshotFile(out / (std::string(name) + ".txt")));
    dump.replace(QString::fromStdString(out.string()), "$OUT");
    dump.replace(QRegularExpression(R"(tip="[A-Z][a-z]{2} \d{1,2}, \d{4}, \d{1,2}:\d{2}.?[AP]M")"), "tip=\"<time>\"");
    // An import made a moment before its picture: "now", or a second or two ago on a busy machine.
    dump.replace(QRegularExpression(R"re((#importTime )"[^"]*")re"), "\\1\"<when>\"");
    ExpectTextGolden(dump.toStdString(), QString("app/harness/snapshot/%1.txt").arg(name));
  }
}

// Without a service program to start: the pictures of passwords off, the reason, no menu line.
TEST_F(SnapshotRun, ALoneCopyStopsAfterThePicturesOfPasswordsOff) {
  const fs::path lone = tmp.path() + "/lone";
  fs::create_directories(lone);
  fs::copy_file(VN_APP_BIN, lone / "vantrel-app");
  const fs::path out = tmp.path() + "/out";
  Outcome got = RunSnapshot((lone / "vantrel-app").string(), out.string(), tmp.path() + "/scratch", std::nullopt);
  EXPECT_TRUE(got.status.Success()) << got.status.code << " " << got.status.signal;
  EXPECT_EQ(got.out,
            std::string(kSnapshotStatusLines) + kSnapshotNoHelperLine + "wrote snapshots to " + out.string() + "\n");
  EXPECT_TRUE(got.children_ended);
  EXPECT_EQ(Names(out), FileSet({kSnapshotFirstPart, kSnapshotPasswordsOff}));
  ExpectPictures(out, kSnapshotPasswordsOff);
}

// A folder that cannot be made: no files, the same lines, exit 0, and nothing written elsewhere.
TEST_F(SnapshotRun, AFolderThatCannotBeMadeGetsNoFiles) {
  struct Case {
    const char* what;
    std::string folder;
    bool regular_file;
  };
  const std::vector<Case> cases = {
      {"a regular file", tmp.path() + "/not-a-folder", true},
      {"a name of 4 KB", tmp.path() + "/" + std::string(4096, 'n'), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.regular_file) std::ofstream(c.folder) << "kept as it is\n";
    const fs::path scratch = tmp.path() + "/scratch";
    fs::create_directories(scratch);
    fs::create_directories(tmp.path() + "/home");
    const std::set<std::string> before = Names(tmp.path());
    Outcome got = RunSnapshot(VN_APP_BIN, c.folder, scratch);
    EXPECT_TRUE(got.status.Success()) << got.status.code << " " << got.status.signal;
    EXPECT_EQ(got.out, std::string(kSnapshotStatusLines) + kSnapshotMenuLine + "wrote snapshots to " + c.folder + "\n");
    EXPECT_TRUE(got.children_ended);
    EXPECT_EQ(Names(tmp.path()), before);
    if (c.regular_file) {
      EXPECT_EQ(ReadSnapshotFile(c.folder), "kept as it is\n");
    }
    EXPECT_EQ(DemoFolders(scratch), std::vector<std::string>{});
  }
}

// What an earlier run left in "import-demo" goes; a link in it is removed as a link, and the
// folder it points to stays as it was. The folder's name holds a space and a line feed.
TEST_F(SnapshotRun, ALeftOverImportFolderIsMadeAfresh) {
  const fs::path out = tmp.path() + "/left over\nrun";
  const fs::path outside = tmp.path() + "/outside";
  fs::create_directories(out / "import-demo");
  fs::create_directories(outside);
  std::ofstream(outside / "keep.csv") << "name,url,username,password,note\n";
  std::ofstream(out / "import-demo" / "stale.csv") << "name,url,username,password,note\n";
  fs::create_directory_symlink(outside, out / "import-demo" / "elsewhere");
  const fs::path scratch = tmp.path() + "/scratch";
  Outcome got = RunSnapshot(VN_APP_BIN, out.string(), scratch);
  EXPECT_TRUE(got.status.Success()) << got.status.code << " " << got.status.signal;
  EXPECT_EQ(got.out,
            std::string(kSnapshotStatusLines) + kSnapshotMenuLine + "wrote snapshots to " + out.string() + "\n");
  EXPECT_TRUE(got.children_ended);
  EXPECT_EQ(Names(out / "import-demo"), std::set<std::string>{});
  EXPECT_EQ(Names(outside), std::set<std::string>{"keep.csv"});
  EXPECT_EQ(ReadSnapshotFile(outside / "keep.csv"), "name,url,username,password,note\n");
  EXPECT_EQ(Names(out), FileSet({kSnapshotFirstPart, kSnapshotPasswordsOff, kSnapshotPasswordsOn}, {"import-demo"}));
  EXPECT_EQ(DemoFolders(scratch), std::vector<std::string>{});
}

// A service whose every account operation waits a second: the run takes longer, and still ends
// with every picture and the same lines.
TEST_F(SnapshotRun, ASlowServiceStillEndsWithEveryPicture) {
  const fs::path out = tmp.path() + "/out";
  const fs::path scratch = tmp.path() + "/scratch";
  Outcome got =
      RunSnapshot(VN_APP_BIN, out.string(), scratch, std::string(VN_PASSWORDS_BIN), {"VANTREL_PW_DEMO_LATENCY=1s"});
  EXPECT_TRUE(got.status.Success()) << got.status.code << " " << got.status.signal;
  EXPECT_EQ(got.out,
            std::string(kSnapshotStatusLines) + kSnapshotMenuLine + "wrote snapshots to " + out.string() + "\n");
  EXPECT_TRUE(got.children_ended);
  EXPECT_EQ(Names(out), FileSet({kSnapshotFirstPart, kSnapshotPasswordsOff, kSnapshotPasswordsOn}, {"import-demo"}));
  EXPECT_EQ(DemoFolders(scratch), std::vector<std::string>{});
}

}  // namespace
}  // namespace vn::app::testing
