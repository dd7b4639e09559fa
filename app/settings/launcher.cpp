/*
 * Finds a desktop program for an application identifier and starts it as a detached process: table
 * row, then search by name, then launch, with failure at any step ending in false.
 */
#include "settings/launcher.h"

#include <QProcess>
#include <QStandardPaths>

namespace vn::app {

namespace {

struct AppPrograms {
  std::string_view id;
  std::vector<std::string_view> programs;
};

// The table is built on the first call and shared afterwards; its views point at string literals,
// so they stay valid for the whole run.
const std::vector<AppPrograms>& Table() {
  static const std::vector<AppPrograms> kTable = {
      {"com.1password.1password", {"1password"}},
  };
  return kTable;
}

}  // namespace

std::vector<std::string> DesktopLauncher::ProgramsOf(const std::string& id) {
  for (const AppPrograms& a : Table())
    if (a.id == id) return {a.programs.begin(), a.programs.end()};
  return {};
}

std::optional<std::string> DesktopLauncher::Locate(const std::string& id, const QStringList& paths) {
  // Table order is preference order, and an unknown identifier gives an empty list, so the loop
  // falls through to nullopt.
  for (const std::string& name : ProgramsOf(id)) {
    const QString found = QStandardPaths::findExecutable(QString::fromStdString(name), paths);
    if (!found.isEmpty()) return found.toStdString();
  }
  return std::nullopt;
}

bool DesktopLauncher::OpenApp(const std::string& id) {
  std::optional<std::string> program = Locate(id, paths_);
  if (!program) return false;
  // An argument vector, never a command line: nothing is read by a shell.
  return QProcess::startDetached(QString::fromStdString(*program), QStringList());
}

}  // namespace vn::app
