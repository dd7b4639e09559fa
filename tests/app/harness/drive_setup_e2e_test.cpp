// `vantrel-app --drive-setup` run as a developer would run it: the built program, the real
// vantrel-core and the loopback account server, each run with a home and folders of its own.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <QColor>
#include <QImage>
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>

#include "base/context.h"
#include "base/process.h"
#include "harness/drive_setup.h"
#include "safaribm/safaribm.h"
#include "setupui/setup_view.h"
#include "support/children.h"
#include "support/temp_dir.h"
#include "vnmac/server.h"

namespace vn::app {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using DriveTempDir = vn::testing::TempDir;

const std::string kDriveBin = std::string(VN_BINDIR) + "/bin";
const std::string kDriveRichBookmarks = std::string(VN_TESTDATA) + "/safaribm/rich.bplist";
// The join tests depend on this file's single address: it has to be gone after a replacing join
// and kept after a merging one.
const std::string kDriveOneBookmark = std::string(VN_TESTDATA) + "/safaribm/minimal.bplist";
const std::string kDriveNoBookmarks = std::string(VN_TESTDATA) + "/app/harness/no-bookmarks.xml";

// What one run printed and how it ended. It stays default-built when the program could not be run;
// Drive has recorded a test failure by then.
struct DriveOutcome {
  std::string out;
  std::string err;
  ExitStatus status;
};

// A final newline adds no empty line, so "a\nb\n" gives two lines. Text without that newline gives
// the same two, which is why a test that cares about it checks the raw output as well.
std::vector<std::string> DriveLinesOf(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string l; std::getline(in, l);) lines.push_back(l);
  return lines;
}

// The names of the pictures in a folder, in order.
std::vector<std::string> DrivePicturesIn(const std::string& dir) {
  std::vector<std::string> names;
  std::error_code ec;
  // With the error code, a folder that is missing or is no folder gives an empty list instead of
  // an exception. Tests use this to show that no picture was written.
  for (const auto& e : fs::directory_iterator(dir, ec)) {
    if (e.path().extension() == ".png") names.push_back(e.path().filename().string());
  }
  // Directory order is unspecified. The two-digit prefix of the picture names makes sorting by
  // text the same as the order of the steps.
  std::sort(names.begin(), names.end());
  return names;
}

// Every picture in the folder decodes, is not one flat colour, and has its dump beside it with no
// finding of the layout check (no clipped or overlapping text, nothing cut off).
void ExpectCheckedDrivePictures(const std::string& dir) {
  // A folder without pictures passes, so a test that needs certain pictures compares the list of
  // names too.
  for (const std::string& name : DrivePicturesIn(dir)) {
    const std::string path = dir + "/" + name;
    QImage img(QString::fromStdString(path));
    // A fatal assertion leaves only this function: the remaining pictures go unchecked, but the
    // calling test runs on. It has to come before the first pixel is read, as a null image has
    // none.
    ASSERT_FALSE(img.isNull()) << path;
    const QRgb first = img.pixel(0, 0);
    bool varied = false;
    for (int y = 0; y < img.height() && !varied; ++y) {
      // Both loops stop at the first pixel that differs from the top left one, so only a flat
      // picture is read to its end.
      for (int x = 0; x < img.width() && !varied; ++x) varied = img.pixel(x, y) != first;
    }
    EXPECT_TRUE(varied) << path << " is blank";
    // The last 4 characters are ".png", so 01-welcome.png is paired with 01-welcome.txt.
    std::string dump_path = path.substr(0, path.size() - 4) + ".txt";
    std::ifstream dump(dump_path);
    ASSERT_TRUE(dump.good()) << "no dump beside " << path;
    std::stringstream text;
    text << dump.rdbuf();
    // The newlines on both sides make this match a whole line, so a longer line that merely
    // contains the words does not count.
    EXPECT_NE(text.str().find("\nlayout findings: none\n"), std::string::npos) << dump_path << ":\n" << text.str();
  }
}

// The web addresses of the bookmarks in a Safari folder, read with the project's own reader.
std::multiset<std::string> DriveAddressesIn(const std::string& safari) {
  // A multiset ignores order but keeps duplicates: an address saved twice is in it twice, so
  // comparing two Safaris also notices a lost or doubled copy.
  std::multiset<std::string> urls;
  Result<safaribm::File> file = safaribm::File::Load(safari + "/Bookmarks.plist");
  // A file that does not load fails the test here, and the empty set returned next is only there
  // to let the test go on.
  EXPECT_TRUE(file.has_value()) << (file ? "" : file.error().Message());
  if (!file) return urls;
  for (const safaribm::BrowserNode& n : file->Nodes()) {
    if (!n.URL.empty()) urls.insert(n.URL);
  }
  return urls;
}

// Works on a copy, because a run may rewrite the bookmarks and the test data must stay as it is.
// The copy throws if the folder already holds Bookmarks.plist, so a folder can be filled only
// once. The folder is returned for use in the environment.
std::string DriveSafariWith(const std::string& folder, const std::string& bookmarks) {
  fs::create_directories(folder);
  fs::copy_file(bookmarks, folder + "/Bookmarks.plist");
  return folder;
}

// The temporary stream is closed at the end of the statement, so the file is complete before a
// test makes it executable or hands it to a run. Binary mode keeps the bytes as given, including
// those that are not UTF-8.
void WriteDriveFile(const std::string& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

// Each test gets a new temporary folder and a new server. Runs within one test share that server,
// which is how a second computer can join the account the first one made; the name passed to EnvOf
// is what keeps the computers apart.
class DriveSetupE2eTest : public ::testing::Test {
 protected:
  DriveTempDir t{"vn-drive-setup"};
  vn::mac::testing::TestServer server;

  // The environment of one run (one computer): nothing of this process's, no display and no
  // session bus, a home, folders and a state folder of its own, vantrel-core beside the
  // application's build, the loopback server, pictures with their dumps. `extra` entries replace
  // these by name; an entry without "=" removes that variable.
  std::vector<std::string> EnvOf(const std::string& mac, const std::vector<std::string>& extra = {}) {
    const std::string root = t / mac;
    std::vector<std::string> env = {"HOME=" + root + "/home",
                                    "XDG_CONFIG_HOME=" + root + "/config",
                                    "XDG_DATA_HOME=" + root + "/data",
                                    "XDG_CACHE_HOME=" + root + "/cache",
                                    "XDG_RUNTIME_DIR=" + root + "/run",
                                    "TMPDIR=" + root + "/tmp",
                                    "PATH=/usr/bin:/bin",
                                    "VANTREL_CORE_BIN=" + std::string(VN_CORE_BIN),
                                    "VANTREL_API=" + server.url,
                                    "VANTREL_POW=" + std::to_string(vn::mac::testing::kTestPoW),
                                    "VANTREL_DIR=" + root + "/state",
                                    "VANTREL_SNAPSHOT_DUMP=1"};
    // The environment is built from nothing, so the sanitizer settings of the test process have to
    // be handed on by name. Those that are not set are left out.
    for (const char* v : {"ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS"}) {
      if (const char* x = std::getenv(v)) env.push_back(std::string(v) + "=" + x);
    }
    // Folders that exist already are kept, so calling this again with the same name gives the same
    // computer with what earlier runs left. The state folder is not made here; it is left to the
    // program.
    for (const char* d : {"home", "config", "data", "cache", "run", "tmp"}) fs::create_directories(root + "/" + d);
    // The XDG rules want the runtime folder to be open to its owner only, and Qt complains about
    // one that is not.
    fs::permissions(root + "/run", fs::perms::owner_all);
    for (const std::string& e : extra) {
      // Without an "=" the find gives npos and the whole entry is the name. "VANTREL_API"
      // therefore only removes the variable, while "VANTREL_API=x" removes the old entry and then
      // adds the new one.
      const std::string name = e.substr(0, e.find('='));
      // The "=" is part of the comparison, so a name that is just the beginning of a longer one
      // does not remove the longer one. Removing first also keeps a variable from being listed
      // twice.
      std::erase_if(env, [&](const std::string& have) { return have.starts_with(name + "="); });
      if (e.find('=') != std::string::npos) env.push_back(e);
    }
    return env;
  }

  // One run of the driver; afterwards no vantrel-core of it is left running.
  DriveOutcome Drive(const std::string& out_dir, std::vector<std::string> env, std::string app = "") {
    RunSpec spec;
    spec.argv = {app.empty() ? kDriveBin + "/vantrel-app" : app, "--drive-setup", out_dir};
    spec.env = std::move(env);
    // The time limit is there for a run that hangs, for example on a words file that never ends;
    // without it the whole test program would wait.
    auto [ctx, cancel] = WithTimeout(Context::Background(), 240s);
    Result<RunResult> ran = RunProgram(ctx, spec);
    // The message is evaluated only when the expectation fails, so error() is not called on a
    // result that holds a value.
    EXPECT_TRUE(ran.has_value()) << ran.error().Message();
    // Checked before the early return, so a run that failed is held to it too.
    EXPECT_EQ(vn::testing::ChildrenLeftRunning(), std::vector<std::string>{});
    if (!ran) return {};
    return {std::move(ran->out), std::move(ran->err), ran->status};
  }

  // The first computer makes the account: its output folder holds words.txt.
  DriveOutcome CreateAccount(const std::string& mac = "a") {
    // The Safari folder and the output folder sit beside each other under the computer's name.
    // Tests that join later rely on finding a/Safari and a/out/words.txt there.
    const std::string safari = DriveSafariWith(t / (mac + "/Safari"), kDriveRichBookmarks);
    DriveOutcome r = Drive(t / (mac + "/out"), EnvOf(mac, {"VANTREL_DRIVE_SAFARI=" + safari}));
    EXPECT_EQ(r.status.code, 0) << r.out << r.err;
    return r;
  }
};

TEST_F(DriveSetupE2eTest, CreateRunMakesTheAccountWithAPicturePerStep) {
  DriveOutcome r = CreateAccount();
  ASSERT_EQ(r.status.code, 0) << r.out << r.err;
  const std::string out = t / "a/out";
  EXPECT_EQ(DrivePicturesIn(out),
            (std::vector<std::string>{"01-welcome.png", "02-words.png", "03-confirm.png", "04-after-create.png",
                                      "05-after-folder.png", "06-done.png", "07-settings.png"}));
  ExpectCheckedDrivePictures(out);
  // The settings picture has one fixed size. Of the setup steps only the width is checked, against
  // the view's own constant.
  EXPECT_EQ(QImage(QString::fromStdString(out + "/07-settings.png")).size(), QSize(560, 900));
  EXPECT_EQ(QImage(QString::fromStdString(out + "/01-welcome.png")).width(), SetupView::kWidth);

  struct stat st {};
  ASSERT_EQ(::stat((out + "/words.txt").c_str(), &st), 0);
  // The mask keeps the set-id and sticky bits as well, so the mode must be exactly 0600: the file
  // holds the recovery words and is for its owner alone. The folder around it must be 0700 for the
  // same reason.
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  std::ifstream words_file(out + "/words.txt", std::ios::binary);
  std::stringstream words;
  words << words_file.rdbuf();
  // 23 words each followed by a space, then one more and a newline: 24 lower-case words on a
  // single line. The match covers the whole file, so anything before or after them fails.
  EXPECT_TRUE(std::regex_match(words.str(), std::regex("([a-z]+ ){23}[a-z]+\n"))) << words.str();
  EXPECT_EQ(::stat(out.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0700u);

  std::vector<std::string> lines = DriveLinesOf(r.out);
  // Six lines for the setup steps and one summary. The seventh picture, of the settings, has no
  // line of its own.
  ASSERT_EQ(lines.size(), 7u) << r.out;
  EXPECT_EQ(std::vector<std::string>(lines.begin(), lines.begin() + 6),
            (std::vector<std::string>{"  welcome -> 01-welcome.png", "  showWords -> 02-words.png",
                                      "  confirmWords -> 03-confirm.png", "  folder -> 04-after-create.png",
                                      "  done -> 05-after-folder.png", "  done -> 06-done.png"}));
  // The cloud count must not start with 0, since a new account has to receive the bookmarks; the
  // Safari count may be 0. The device list must hold exactly one name.
  EXPECT_TRUE(std::regex_match(lines[6], std::regex(R"(  after sync: Synced .+; bookmarks \d+; last result ok )"
                                                    R"(safari\+\d+ cloud\+[1-9]\d* replace false; devices )"
                                                    R"(\["[^"]+"\]; problem none)")))
      << lines[6];
  // Splitting into lines hides whether the last one was ended, so that is checked on the raw text.
  EXPECT_TRUE(r.out.ends_with("\n"));
  // The account is on the loopback server.
  EXPECT_EQ(server.Count("/v1/account"), 1);
}

// With iCloud Bookmarks on, the folder step asks for Safari's automation next; the driver never
// asks and goes on to the done step.
TEST_F(DriveSetupE2eTest, WithICloudOnTheDriverGoesPastAllowToDone) {
  const std::string safari = DriveSafariWith(t / "a/Safari", std::string(VN_TESTDATA) + "/safaribm/icloud-ok.bplist");
  DriveOutcome r = Drive(t / "a/out", EnvOf("a", {"VANTREL_DRIVE_SAFARI=" + safari}));
  EXPECT_EQ(r.status.code, 0) << r.out << r.err;
  // The match runs over three whole lines, so nothing can have been printed between the allow
  // step, the done step and the summary.
  EXPECT_NE(r.out.find("\n  allow -> 05-after-folder.png\n  done -> 06-done.png\n  after sync: Synced "),
            std::string::npos)
      << r.out;
  std::ifstream done(t / "a/out/06-done.txt");
  std::stringstream dump;
  dump << done.rdbuf();
  EXPECT_NE(dump.str().find("DonePage#doneStep"), std::string::npos) << dump.str();
  ExpectCheckedDrivePictures(t / "a/out");
}

// The second computer has its own home and state but the same server, and takes the words from the
// file the first run wrote.
TEST_F(DriveSetupE2eTest, JoinRunAsksBeforeReplacingSafarisBookmarksAndReplacesThem) {
  CreateAccount();
  const std::string second = DriveSafariWith(t / "b/Safari", kDriveOneBookmark);
  DriveOutcome r = Drive(
      t / "b/out", EnvOf("b", {"VANTREL_DRIVE_SAFARI=" + second, "VANTREL_DRIVE_WORDS=" + t / "a/out/words.txt"}));
  ASSERT_EQ(r.status.code, 0) << r.out << r.err;
  const std::string out = t / "b/out";
  EXPECT_EQ(DrivePicturesIn(out), (std::vector<std::string>{"01-welcome.png", "02-join-words.png", "03-folder.png",
                                                            "04-after-folder.png", "05-choice.png", "06-after-join.png",
                                                            "07-done.png", "08-confirm-alert.png", "09-settings.png"}));
  ExpectCheckedDrivePictures(out);
  // The words file belongs to the run that makes an account; a joining run must not write the
  // words out again.
  EXPECT_FALSE(fs::exists(out + "/words.txt"));
  std::vector<std::string> lines = DriveLinesOf(r.out);
  // Nine lines and nine pictures, but not one for one: seven lines name a picture, the last two
  // are the question about deletions and the summary. The pictures of the alert and of the
  // settings have no line.
  ASSERT_EQ(lines.size(), 9u) << r.out;
  EXPECT_EQ(std::vector<std::string>(lines.begin(), lines.begin() + 7),
            (std::vector<std::string>{"  welcome -> 01-welcome.png", "  join -> 02-join-words.png",
                                      "  folder -> 03-folder.png", "  joinChoice -> 04-after-folder.png",
                                      "  joinChoice -> 05-choice.png", "  done -> 06-after-join.png",
                                      "  done -> 07-done.png"}));
  // At least one deletion must be announced, because the bookmark this Safari began with is about
  // to go.
  EXPECT_TRUE(std::regex_match(lines[7], std::regex(R"(  confirm asked: [1-9]\d* deletions, replace true)")))
      << lines[7];
  EXPECT_TRUE(std::regex_match(lines[8], std::regex(R"(  after sync: Synced .+; last result ok .* replace true; )"
                                                    R"(devices \["[^"]+", "[^"]+"\]; problem none)")))
      << lines[8];
  // Safari on the second computer now shows the first one's bookmarks, and only those.
  EXPECT_EQ(DriveAddressesIn(second), DriveAddressesIn(t / "a/Safari"));
  // Two equal sets would also pass if both Safaris held this address, so its absence is checked by
  // itself.
  EXPECT_EQ(DriveAddressesIn(second).count("https://start.example/"), 0u);
}

// The same join as in the replacing test except for VANTREL_DRIVE_MERGE, so the differences below
// come from that choice.
TEST_F(DriveSetupE2eTest, JoinRunWithMergeKeepsSafarisOwnBookmarks) {
  CreateAccount();
  const std::string second = DriveSafariWith(t / "b/Safari", kDriveOneBookmark);
  DriveOutcome r =
      Drive(t / "b/out", EnvOf("b", {"VANTREL_DRIVE_SAFARI=" + second, "VANTREL_DRIVE_WORDS=" + t / "a/out/words.txt",
                                     "VANTREL_DRIVE_MERGE=1"}));
  ASSERT_EQ(r.status.code, 0) << r.out << r.err;
  const std::string out = t / "b/out";
  ExpectCheckedDrivePictures(out);
  std::ifstream choice(out + "/05-choice.txt");
  std::stringstream dump;
  dump << choice.rdbuf();
  EXPECT_NE(dump.str().find("\"Join and Merge\""), std::string::npos) << dump.str();
  EXPECT_NE(r.out.find("  joinChoice -> 05-choice.png\n  done -> 06-after-join.png\n"), std::string::npos) << r.out;
  // A merge deletes nothing here, so the question about deletions must not come up.
  EXPECT_EQ(r.out.find("confirm asked"), std::string::npos) << r.out;
  // The expected result is the first computer's addresses plus the one the second began with,
  // duplicates counted.
  std::multiset<std::string> both = DriveAddressesIn(t / "a/Safari");
  both.insert("https://start.example/");
  EXPECT_EQ(DriveAddressesIn(second), both);
}

// Anything but plain HTTP to this machine is refused before vantrel-core starts.
TEST_F(DriveSetupE2eTest, ServersElsewhereGetTheUsageLine) {
  const std::string marker = t / "core-started";
  const std::string core = t / "vantrel-core";
  WriteDriveFile(core, "#!/bin/sh\ntouch '" + marker + "'\nexit 3\n");
  fs::permissions(core, fs::perms::owner_all);
  const std::string safari = DriveSafariWith(t / "Safari", kDriveRichBookmarks);
  struct RefusalCase {
    const char* name;
    std::vector<std::string> env;
  };
  const RefusalCase cases[] = {
      {"no address", {"VANTREL_API"}},
      {"no Safari folder", {}},
      {"https", {"VANTREL_API=https://127.0.0.1"}},
      {"a local-looking host elsewhere", {"VANTREL_API=http://localhost.example.org"}},
      {"a loopback address as user information", {"VANTREL_API=http://127.0.0.1@evil.example"}},
      {"a loopback address as a subdomain", {"VANTREL_API=http://127.0.0.1.example.org:8080/"}},
  };
  int n = 0;
  for (const RefusalCase& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> extra = c.env;
    extra.push_back("VANTREL_CORE_BIN=" + core);
    // The other cases get a good Safari folder, so that only their address can be the reason for
    // the refusal.
    if (std::string(c.name) != "no Safari folder") extra.push_back("VANTREL_DRIVE_SAFARI=" + safari);
    // Neither the numbered folder nor the one inside it exists before the run. The driver makes
    // both, even when it then refuses.
    const std::string out = t / ("out" + std::to_string(++n) + "/drive");
    DriveOutcome r = Drive(out, EnvOf("mac", extra));
    EXPECT_EQ(r.out, std::string(DriveSetup::kUsage) + "\n") << r.err;
    // Status 2 goes with the usage line; runs that begin and then stop end with 1.
    EXPECT_EQ(r.status.code, 2);
    EXPECT_TRUE(fs::is_directory(out));
    EXPECT_FALSE(fs::exists(marker));
  }
  // A port and a path pass the check: the core is started (and here fails at once).
  DriveOutcome r = Drive(t / "passes", EnvOf("mac", {"VANTREL_CORE_BIN=" + core, "VANTREL_DRIVE_SAFARI=" + safari,
                                                     "VANTREL_API=http://127.0.0.1:8080/x"}));
  EXPECT_TRUE(fs::exists(marker));
  EXPECT_TRUE(r.out.starts_with("drive-setup: expected setup, got ready (problem: ")) << r.out;
  EXPECT_EQ(r.status.code, 1);
}

// Running as "a" again finds the state folder of the first run, with its account. The output goes
// to a new folder, so an empty picture list speaks for this run and not for the first.
TEST_F(DriveSetupE2eTest, AStateFolderWithAnAccountEndsBeforeAnyPicture) {
  CreateAccount();
  DriveOutcome r = Drive(t / "again", EnvOf("a", {"VANTREL_DRIVE_SAFARI=" + t / "a/Safari"}));
  EXPECT_EQ(r.out, "drive-setup: expected setup, got ready (problem: This Mac needs to join again)\n") << r.err;
  EXPECT_EQ(r.status.code, 1);
  EXPECT_EQ(DrivePicturesIn(t / "again"), std::vector<std::string>{});
}

// Words files that give no recovery text end the run right after the first picture.
TEST_F(DriveSetupE2eTest, AWordsFileThatCannotBeReadEndsAfterWelcome) {
  const std::string safari = DriveSafariWith(t / "Safari", kDriveOneBookmark);
  // The bytes ff and fe occur nowhere in valid UTF-8. The space after the second one also ends the
  // hex escape; without it the following letters would be read as more digits.
  WriteDriveFile(t / "not-utf8.txt", "abandon ability \xff\xfe able\n");
  // Plain letters are valid UTF-8, so this case differs from a readable file in its size, not its
  // encoding.
  WriteDriveFile(t / "ten-megabytes.txt", std::string(10 * 1024 * 1024, 'a'));
  fs::create_directories(t / "a-folder.txt");
  // Opening a pipe for reading normally blocks until someone opens it for writing, so a driver
  // that simply opened this path would hang until the time limit.
  ASSERT_EQ(::mkfifo((t / "a-pipe.txt").c_str(), 0600), 0);  // nobody ever writes it
  struct WordsCase {
    const char* name;
    std::string file;
  };
  const WordsCase cases[] = {
      {"missing", t / "missing.txt"},   {"not UTF-8", t / "not-utf8.txt"},  {"10 MB", t / "ten-megabytes.txt"},
      {"a folder", t / "a-folder.txt"}, {"a named pipe", t / "a-pipe.txt"},
  };
  int n = 0;
  for (const WordsCase& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string out = t / ("out" + std::to_string(++n));
    // Every case runs as the same computer. That works because none gets as far as an account,
    // which would stop the next run before its first picture.
    DriveOutcome r = Drive(out, EnvOf("b", {"VANTREL_DRIVE_SAFARI=" + safari, "VANTREL_DRIVE_WORDS=" + c.file}));
    EXPECT_EQ(r.out, "  welcome -> 01-welcome.png\n") << r.err;
    EXPECT_EQ(r.status.code, 1);
    EXPECT_EQ(DrivePicturesIn(out), std::vector<std::string>{"01-welcome.png"});
    ExpectCheckedDrivePictures(out);
  }
  EXPECT_EQ(server.Count("/v1/log/append"), 0);  // nobody joined
}

TEST_F(DriveSetupE2eTest, TwentyThreeWordsAndAnEmptySafariStopAtJoin) {
  DriveSafariWith(t / "Safari", kDriveNoBookmarks);
  WriteDriveFile(t / "words.txt",
                 "abandon ability able about above absent absorb abstract absurd abuse access accident account "
                 "accuse achieve acid acoustic acquire across act action actor actress\n");
  DriveOutcome r =
      Drive(t / "out", EnvOf("b", {"VANTREL_DRIVE_SAFARI=" + t / "Safari", "VANTREL_DRIVE_WORDS=" + t / "words.txt"}));
  // The name before the arrow is the step the setup is really in; the picture is named after the
  // step the driver was heading for. With one word too few the setup stays at join while the
  // driver goes on to its folder pictures. The error is printed with the first of them only.
  EXPECT_EQ(r.out,
            "  welcome -> 01-welcome.png\n"
            "  join -> 02-join-words.png\n"
            "  join -> 03-folder.png error: That's 23 words. Your recovery words are 24 words.\n"
            "  join -> 04-after-folder.png\n"
            "drive-setup: stopped at join\n")
      << r.err;
  EXPECT_EQ(r.status.code, 1);
  ExpectCheckedDrivePictures(t / "out");
}

// A Safari folder vantrel-core cannot read stops the run after the folder step (the account is
// made by then).
TEST_F(DriveSetupE2eTest, AnUnreadableSafariFolderStopsAtFolder) {
  // Each link points to the other, so following either never reaches a folder and the system gives
  // up with an error. A link may be made before its target exists, which the first line needs.
  fs::create_symlink(t / "loop-b", t / "loop-a");
  fs::create_symlink(t / "loop-a", t / "loop-b");
  struct FolderCase {
    const char* name;
    std::string folder;
  };
  const FolderCase cases[] = {
      {"missing", t / "no-such-folder"},
      {"a symbolic-link loop", t / "loop-a"},
  };
  int n = 0;
  for (const FolderCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case needs a computer of its own: the account is made before the folder step, and a
    // state folder with an account would end the next run at once.
    const std::string mac = "mac" + std::to_string(++n);
    DriveOutcome r = Drive(t / (mac + "/out"), EnvOf(mac, {"VANTREL_DRIVE_SAFARI=" + c.folder}));
    std::vector<std::string> lines = DriveLinesOf(r.out);
    // Five picture lines and the closing line, so index 4 is the picture taken after the folder
    // step. The assertion guards the indexing below.
    ASSERT_EQ(lines.size(), 6u) << r.out << r.err;
    EXPECT_EQ(lines[4], std::string("  folder -> 05-after-folder.png error: ") + SetupModel::kUnreadableFolder);
    EXPECT_EQ(lines[5], "drive-setup: stopped at folder");
    EXPECT_EQ(r.status.code, 1);
    ExpectCheckedDrivePictures(t / (mac + "/out"));
  }
}

TEST_F(DriveSetupE2eTest, TheApplicationAloneSaysWhatIsMissing) {
  fs::create_directories(t / "Vantrel");
  // Only the application is copied, so no vantrel-core lies beside it, and the bare
  // VANTREL_CORE_BIN entry below removes the variable that would point to one. The copy keeps the
  // permission bits and so can be run.
  fs::copy_file(kDriveBin + "/vantrel-app", t / "Vantrel/vantrel-app");
  const std::string safari = DriveSafariWith(t / "Safari", kDriveRichBookmarks);
  DriveOutcome r =
      Drive(t / "out", EnvOf("a", {"VANTREL_CORE_BIN", "VANTREL_DRIVE_SAFARI=" + safari}), t / "Vantrel/vantrel-app");
  EXPECT_EQ(r.out, "drive-setup: Vantrel is missing a part (vantrel-core). Reinstall Vantrel.\n") << r.err;
  EXPECT_EQ(r.status.code, 1);
  EXPECT_EQ(DrivePicturesIn(t / "out"), std::vector<std::string>{});
}

// Device names are written as JSON strings: quotes and backslashes escaped. A stand-in core
// (the fake line peer) names this device so; everything else it answers as vantrel-core would.
TEST_F(DriveSetupE2eTest, TheSummaryQuotesDeviceNamesAsJsonStrings) {
  const std::string core = t / "vantrel-core";
  WriteDriveFile(core,
                 "#!/bin/sh\nexec '" + std::string(VN_FAKECORE_BIN) +
                     "' --method 'status=result={\"account\":false,\"unlocked\":false,\"safari\":{\"path\":\"\","
                     "\"readable\":true,\"iCloud\":false,\"bookmarks\":0},\"lastSync\":\"2026-01-05T15:04:05Z\"}' "
                     "--method 'devices=result={\"devices\":[{\"name\":\"a\\\"b\\\\c\",\"thisDevice\":true}]}' "
                     "answer\n");
  fs::permissions(core, fs::perms::owner_all);
  const std::string safari = DriveSafariWith(t / "Safari", kDriveRichBookmarks);
  DriveOutcome r = Drive(t / "out", EnvOf("a", {"VANTREL_CORE_BIN=" + core, "VANTREL_DRIVE_SAFARI=" + safari}));
  EXPECT_EQ(r.status.code, 0) << r.out << r.err;
  std::vector<std::string> lines = DriveLinesOf(r.out);
  ASSERT_FALSE(lines.empty()) << r.err;
  // The summary must escape the name again, so the expected text looks like the JSON that was
  // sent.
  EXPECT_TRUE(lines.back().ends_with(R"(; devices ["a\"b\\c"]; problem none)")) << lines.back();
}

// An output folder that is a file: no pictures and no words file, the run itself the same.
TEST_F(DriveSetupE2eTest, AnOutputFolderThatIsAFileGetsNothingWritten) {
  WriteDriveFile(t / "taken", "a file\n");
  const std::string safari = DriveSafariWith(t / "Safari", kDriveRichBookmarks);
  DriveOutcome r = Drive(t / "taken", EnvOf("a", {"VANTREL_DRIVE_SAFARI=" + safari}));
  EXPECT_EQ(r.status.code, 0) << r.out << r.err;
  // The lines name the pictures as usual although none can be saved here, so a picture's name in
  // the output does not prove that its file exists.
  EXPECT_TRUE(r.out.starts_with("  welcome -> 01-welcome.png\n  showWords -> 02-words.png\n")) << r.out;
  EXPECT_NE(r.out.find("\n  done -> 06-done.png\n  after sync: Synced "), std::string::npos) << r.out;
  // Reading the old text back and checking the file type shows that the driver neither wrote into
  // the file nor put a folder in its place.
  std::ifstream f(t / "taken");
  std::string text;
  std::getline(f, text);
  EXPECT_EQ(text, "a file");
  EXPECT_TRUE(fs::is_regular_file(t / "taken"));
}

}  // namespace
}  // namespace vn::app
