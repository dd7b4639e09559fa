// "Open at login" on this desktop: a freedesktop autostart entry, "vantrel.desktop" in the user's
// autostart folder ($XDG_CONFIG_HOME/autostart, else ~/.config/autostart), that starts the
// running program. Turning it on writes the entry atomically; turning it off removes it. The item
// counts as on while the entry exists and does not hide itself ("Hidden=true"); an entry that
// can't be read counts as off. Nothing else in the folder is read or touched.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/fs.h"
#include "coreclient/locate.h"

namespace vn::app {

inline const Sentinel ErrNoAutostartFolder{"login item: no autostart folder (neither XDG_CONFIG_HOME nor HOME is set)"};
inline const Sentinel ErrUnquotableExec{"login item: the program's path can't be written in an autostart entry"};

// The program's path as one argument of a desktop entry's Exec value, as the file holds it:
// always in double quotes; inside them '"', '`', '$' and '\' escaped with a backslash, then
// every backslash doubled (the string escape of the file), and '%' doubled (field codes).
// ErrUnquotableExec for a path that is empty, not valid UTF-8, or holds a control character
// (a newline would end the line).
Result<std::string> DesktopExecArgument(std::string_view path);

// The whole entry that starts `executable` at login.
Result<std::string> AutostartEntry(std::string_view executable);

// Whether an entry's text hides it: "Hidden=true" in its [Desktop Entry] group (blanks around
// the '=' are ignored).
bool AutostartEntryHidden(std::string_view text);

class LoginItem {
 public:
  virtual ~LoginItem() = default;
  // Whether the program opens at login now.
  virtual bool Enabled() = 0;
  virtual Error Register() = 0;
  virtual Error Unregister() = 0;
};

class AutostartLoginItem final : public LoginItem {
 public:
  static constexpr const char* kFileName = "vantrel.desktop";
  static constexpr size_t kMaxEntry = 64 * 1024;

  // The user's autostart folder: $XDG_CONFIG_HOME/autostart when that is an absolute path, else
  // $HOME/.config/autostart; nothing without either.
  static std::optional<std::string> UserFolder(const Environment& env);

  // `folder`: the autostart folder (nothing: the item can't be changed and shows off);
  // `executable`: the program the entry starts.
  AutostartLoginItem(std::optional<std::string> folder, std::string executable, FileSystem& fs = RealFS());

  bool Enabled() override;
  Error Register() override;
  Error Unregister() override;

  // The entry's path, when there is a folder.
  std::optional<std::string> path() const;

 private:
  std::optional<std::string> folder_;
  std::string executable_;
  FileSystem& fs_;
};

}  // namespace vn::app
