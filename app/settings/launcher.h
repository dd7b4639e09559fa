// Opening another application by its identifier, as the panes' buttons ask ("Open 1Password").
// The desktop's launcher knows each identifier's program names, looks them up on the search
// path and starts the first one found on its own, with no arguments; an application it cannot
// find is not opened, and nothing is reported. FakeLauncher records the identifiers (tests).
#pragma once

#include <QStringList>
#include <optional>
#include <string>
#include <vector>

namespace vn::app {

class Launcher {
 public:
  virtual ~Launcher() = default;
  // False when the application is not there or did not start.
  virtual bool OpenApp(const std::string& id) = 0;
};

class DesktopLauncher final : public Launcher {
 public:
  // `paths`: the folders searched; empty: the process's PATH.
  explicit DesktopLauncher(QStringList paths = {}) : paths_(std::move(paths)) {}
  bool OpenApp(const std::string& id) override;
  // The program names of an application identifier (none for an identifier the table lacks).
  static std::vector<std::string> ProgramsOf(const std::string& id);
  // The first of them found in `paths` (empty: PATH).
  static std::optional<std::string> Locate(const std::string& id, const QStringList& paths);

 private:
  QStringList paths_;
};

class FakeLauncher final : public Launcher {
 public:
  bool OpenApp(const std::string& id) override {
    opened.push_back(id);
    return true;
  }
  std::vector<std::string> opened;
};

}  // namespace vn::app
