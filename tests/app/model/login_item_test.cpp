// "Open at login" as an autostart entry in a folder of the test's own: the entry the desktop-file
// validator accepts for awkward program paths and that names the same file, what counts as on,
// failures that leave the folder as it was, and the folder found from the environment.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QProcess>

#include "base/fs.h"
#include "model/login_item.h"
#include "support/error_matchers.h"
#include "support/temp_dir.h"

namespace vn::app {
namespace {

using vn::testing::IsError;
using vn::testing::IsOk;

// The program an Exec value's single quoted argument names, read back as the desktop reads it:
// the string escapes first (\\ to \), then the quoting (\x to x inside "…"), then %% to %.
std::optional<std::string> ExecProgram(std::string_view exec) {
  std::string unescaped;
  for (size_t i = 0; i < exec.size(); ++i) {
    if (exec[i] == '\\' && i + 1 < exec.size() && exec[i + 1] == '\\') ++i;
    unescaped += exec[i];
  }
  if (unescaped.size() < 2 || unescaped.front() != '"' || unescaped.back() != '"') return std::nullopt;
  std::string out;
  for (size_t i = 1; i + 1 < unescaped.size(); ++i) {
    char c = unescaped[i];
    if (c == '\\') {
      c = unescaped[++i];
    } else if (c == '"') {
      return std::nullopt;  // a second argument
    } else if (c == '%') {
      if (unescaped[++i] != '%') return std::nullopt;  // a field code
    }
    out += c;
  }
  return out;
}

std::string ExecLine(std::string_view entry) {
  const size_t at = entry.find("\nExec=");
  if (at == std::string_view::npos) return {};
  const size_t from = at + 6;
  return std::string(entry.substr(from, entry.find('\n', from) - from));
}

// desktop-file-validate's verdict on a file: empty when it accepts it, else what it said.
std::optional<std::string> Rejection(const std::string& path) {
  QProcess p;
  p.setProcessChannelMode(QProcess::MergedChannels);
  p.start("desktop-file-validate", {QString::fromStdString(path)});
  if (!p.waitForFinished(30000)) return "desktop-file-validate did not run";
  if (p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0) return std::nullopt;
  return p.readAll().toStdString();
}

std::string ReadLoginFile(const std::string& path) {
  Result<Bytes> b = RealFS().ReadFile(path, 1 << 20);
  return b ? std::string(AsChars(*b)) : std::string();
}

class LoginItemTest : public ::testing::Test {
 protected:
  vn::testing::TempDir tmp{"login-item"};
  std::string folder = tmp.path() + "/config/autostart";
  std::string entry = folder + "/vantrel.desktop";
};

TEST_F(LoginItemTest, OnWritesAnEntryTheValidatorAcceptsAndOffRemovesIt) {
  AutostartLoginItem item(folder, "/usr/bin/vantrel-app");
  EXPECT_FALSE(item.Enabled());
  ASSERT_THAT(item.Register(), IsOk());
  EXPECT_TRUE(item.Enabled());
  const std::string text = ReadLoginFile(entry);
  EXPECT_NE(text.find("\nType=Application\n"), std::string::npos) << text;
  EXPECT_NE(text.find("\nName=Vantrel\n"), std::string::npos) << text;
  EXPECT_EQ(ExecLine(text), "\"/usr/bin/vantrel-app\"");
  EXPECT_EQ(Rejection(entry), std::nullopt);
  // The folder made for it is the user's own.
  struct stat st {};
  ASSERT_EQ(::stat(folder.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  // Turning it on again keeps it on; off removes it, and off again is no failure.
  ASSERT_THAT(item.Register(), IsOk());
  ASSERT_THAT(item.Unregister(), IsOk());
  EXPECT_FALSE(item.Enabled());
  EXPECT_FALSE(RealFS().Stat(entry));
  EXPECT_THAT(item.Unregister(), IsOk());
}

TEST_F(LoginItemTest, AwkwardProgramPathsStayOneArgumentNamingTheSameFile) {
  const char* paths[] = {
      "/opt/My Apps/vantrel-app", "/opt/a$b/vantrel-app",  "/opt/50%/vantrel-app",       "/opt/a\\b/vantrel-app",
      "/opt/say \"hi\"/vantrel",  "/opt/it's/vantrel-app", "/opt/back`tick`/vantrel",    "/opt/a;b&c|d<e>f~g*h?#/x",
      "/opt/%f %u/vantrel-app",   "/opt/ünï cødé/vantrel", "/opt/a\\\\$$%%\"\"/vantrel",
  };
  for (const char* p : paths) {
    SCOPED_TRACE(p);
    AutostartLoginItem item(folder, p);
    ASSERT_THAT(item.Register(), IsOk());
    const std::string text = ReadLoginFile(entry);
    EXPECT_EQ(Rejection(entry), std::nullopt) << ExecLine(text);
    EXPECT_EQ(ExecProgram(ExecLine(text)), std::optional<std::string>(p)) << ExecLine(text);
  }
  // The quoting of the measured cases, as the file holds it.
  EXPECT_EQ(DesktopExecArgument("/opt/My Apps/vantrel-app").value(), "\"/opt/My Apps/vantrel-app\"");
  EXPECT_EQ(DesktopExecArgument("/opt/a$b/vantrel-app").value(), "\"/opt/a\\\\$b/vantrel-app\"");
  EXPECT_EQ(DesktopExecArgument("/opt/50%/vantrel-app").value(), "\"/opt/50%%/vantrel-app\"");
}

TEST_F(LoginItemTest, PathsThatCantBeWrittenFailAndLeaveTheEntryAsItWas) {
  AutostartLoginItem good(folder, "/usr/bin/vantrel-app");
  ASSERT_THAT(good.Register(), IsOk());
  const std::string before = ReadLoginFile(entry);
  const std::string bad[] = {
      "", "/opt/new\nline/vantrel-app", "/opt/cr\r/x", "/opt/tab\t/x", "/opt/\x7f/x", "/opt/\xff\xfe/x"};
  for (const std::string& p : bad) {
    AutostartLoginItem item(folder, p);
    EXPECT_THAT(item.Register(), IsError(ErrUnquotableExec)) << p;
    EXPECT_EQ(ReadLoginFile(entry), before);
  }
}

TEST_F(LoginItemTest, WhatCountsAsOn) {
  ASSERT_THAT(RealFS().MkdirAll(folder, 0700), IsOk());
  AutostartLoginItem item(folder, "/usr/bin/vantrel-app");
  const struct {
    const char* text;
    bool on;
  } cases[] = {
      {"[Desktop Entry]\nType=Application\nName=Vantrel\nExec=vantrel-app\n", true},
      {"[Desktop Entry]\nType=Application\nHidden=true\n", false},
      {"[Desktop Entry]\nHidden = true\r\n", false},
      {"[Desktop Entry]\nHidden=false\n", true},
      {"[Desktop Entry]\nX-Hidden=true\n", true},
      // A hidden flag of another group (an action) does not hide the entry.
      {"[Desktop Entry]\nType=Application\n[Desktop Action quit]\nHidden=true\n", true},
      {"", true},
  };
  for (const auto& c : cases) {
    ASSERT_THAT(WriteFileAtomic(RealFS(), entry, AsBytes(c.text)), IsOk());
    EXPECT_EQ(item.Enabled(), c.on) << c.text;
  }
  // A folder in the entry's place, and an entry too large to be one, count as off.
  ASSERT_THAT(RealFS().Remove(entry), IsOk());
  ASSERT_THAT(RealFS().MkdirAll(entry, 0700), IsOk());
  EXPECT_FALSE(item.Enabled());
  ASSERT_THAT(RealFS().RemoveDir(entry), IsOk());
  ASSERT_THAT(WriteFileAtomic(RealFS(), entry, AsBytes(std::string(AutostartLoginItem::kMaxEntry + 1, '#'))), IsOk());
  EXPECT_FALSE(item.Enabled());
}

TEST_F(LoginItemTest, AFileInPlaceOfTheFolderFailsAndTouchesNothingElse) {
  const std::string config = tmp.path() + "/config";
  ASSERT_THAT(RealFS().MkdirAll(config, 0700), IsOk());
  ASSERT_THAT(WriteFileAtomic(RealFS(), folder, AsBytes("not a folder")), IsOk());
  AutostartLoginItem item(folder, "/usr/bin/vantrel-app");
  EXPECT_THAT(item.Register(), ::testing::Not(IsOk()));
  EXPECT_FALSE(item.Enabled());
  EXPECT_THAT(item.Unregister(), ::testing::Not(IsOk()));
  EXPECT_EQ(ReadLoginFile(folder), "not a folder");
  EXPECT_EQ(RealFS().ListDir(config).value(), (std::vector<DirEntry>{{"autostart", FileType::Regular}}));

  // Other programs' entries beside ours are left alone both ways.
  ASSERT_THAT(RealFS().Remove(folder), IsOk());
  ASSERT_THAT(RealFS().MkdirAll(folder, 0700), IsOk());
  ASSERT_THAT(WriteFileAtomic(RealFS(), folder + "/other.desktop", AsBytes("[Desktop Entry]\n")), IsOk());
  ASSERT_THAT(item.Register(), IsOk());
  ASSERT_THAT(item.Unregister(), IsOk());
  EXPECT_EQ(RealFS().ListDir(folder).value(), (std::vector<DirEntry>{{"other.desktop", FileType::Regular}}));
  EXPECT_EQ(ReadLoginFile(folder + "/other.desktop"), "[Desktop Entry]\n");
}

TEST_F(LoginItemTest, TheFolderFromTheEnvironment) {
  using Folder = std::optional<std::string>;
  const struct {
    Environment env;
    Folder folder;
  } cases[] = {
      {{{"XDG_CONFIG_HOME", "/x/config"}, {"HOME", "/home/sam"}}, "/x/config/autostart"},
      {{{"HOME", "/home/sam"}}, "/home/sam/.config/autostart"},
      // A relative or empty XDG_CONFIG_HOME is ignored.
      {{{"XDG_CONFIG_HOME", "config"}, {"HOME", "/home/sam"}}, "/home/sam/.config/autostart"},
      {{{"XDG_CONFIG_HOME", ""}, {"HOME", "/home/sam"}}, "/home/sam/.config/autostart"},
      {{}, std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(AutostartLoginItem::UserFolder(c.env), c.folder);

  AutostartLoginItem none(std::nullopt, "/usr/bin/vantrel-app");
  EXPECT_FALSE(none.Enabled());
  EXPECT_THAT(none.Register(), IsError(ErrNoAutostartFolder));
  EXPECT_THAT(none.Unregister(), IsError(ErrNoAutostartFolder));
}

}  // namespace
}  // namespace vn::app
