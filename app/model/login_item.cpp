/*
 * Turns starting at login on and off by means of a desktop entry in the user's autostart folder.
 * Register quotes the executable's path into the entry's text and writes the file, Unregister
 * removes it, and Enabled reads it back and looks for a Hidden key. The file is the only record of
 * the setting, so changes made by other programs are seen at the next read. Without a folder,
 * Enabled answers false and the other two return ErrNoAutostartFolder.
 */
#include "model/login_item.h"

#include "base/utf8.h"

namespace vn::app {

// Escapes twice because the entry is unescaped twice: first as a string value, then as a quoted
// argument. The path /a$b becomes /a\$b in the first loop and "/a\\$b" in the result, and a single
// backslash ends up as four. A percent sign is doubled since it would otherwise start a field
// code.
Result<std::string> DesktopExecArgument(std::string_view path) {
  if (path.empty() || !utf8::ValidUTF8(path)) return Unexpected(ErrUnquotableExec);
  std::string quoted;
  for (char c : path) {
    // A line feed would end the Exec line and let the rest of the path be read as further keys.
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) return Unexpected(ErrUnquotableExec);
    if (c == '"' || c == '`' || c == '$' || c == '\\') quoted += '\\';
    quoted += c;
  }
  std::string out = "\"";
  for (char c : quoted) {
    if (c == '\\') {
      out += "\\\\";
    } else if (c == '%') {
      out += "%%";
    } else {
      out += c;
    }
  }
  out += '"';
  return out;
}

Result<std::string> AutostartEntry(std::string_view executable) {
  VN_TRY(std::string exec, DesktopExecArgument(executable));
  return "[Desktop Entry]\nType=Application\nName=Vantrel\nComment=Keeps your bookmarks and passwords in step\nExec=" +
         exec + "\nTerminal=false\nX-GNOME-Autostart-enabled=true\n";
}

namespace {

std::string_view Trimmed(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
  return s;
}

}  // namespace

// Only the [Desktop Entry] group counts, so Hidden=true under another group is ignored. "Hidden =
// true" matches, "Hidden=True" does not, and the first match decides.
bool AutostartEntryHidden(std::string_view text) {
  bool in_entry = false;
  while (!text.empty()) {
    const size_t end = text.find('\n');
    std::string_view line = Trimmed(text.substr(0, end));
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    if (line.starts_with('[')) {
      in_entry = line == "[Desktop Entry]";
      continue;
    }
    if (!in_entry) continue;
    const size_t eq = line.find('=');
    if (eq == std::string_view::npos) continue;
    if (Trimmed(line.substr(0, eq)) == "Hidden" && Trimmed(line.substr(eq + 1)) == "true") return true;
  }
  return false;
}

std::optional<std::string> AutostartLoginItem::UserFolder(const Environment& env) {
  std::optional<std::string_view> config = Setting(env, "XDG_CONFIG_HOME");
  // A relative value is ignored in favour of HOME: with XDG_CONFIG_HOME=conf and HOME=/home/u the
  // folder is /home/u/.config/autostart.
  if (config && config->starts_with('/')) return std::string(*config) + "/autostart";
  std::optional<std::string_view> home = Setting(env, "HOME");
  if (home && home->starts_with('/')) return std::string(*home) + "/.config/autostart";
  return std::nullopt;
}

AutostartLoginItem::AutostartLoginItem(std::optional<std::string> folder, std::string executable, FileSystem& fs)
    : folder_(std::move(folder)), executable_(std::move(executable)), fs_(fs) {}

std::optional<std::string> AutostartLoginItem::path() const {
  if (!folder_) return std::nullopt;
  return *folder_ + "/" + kFileName;
}

bool AutostartLoginItem::Enabled() {
  std::optional<std::string> p = path();
  if (!p) return false;
  Result<Bytes> text = fs_.ReadFile(*p, kMaxEntry);
  // A missing or unreadable file counts as off.
  if (!text) return false;
  return !AutostartEntryHidden(AsChars(*text));
}

Error AutostartLoginItem::Register() {
  std::optional<std::string> p = path();
  if (!p) return ErrNoAutostartFolder;
  // Built before the disk is touched, so a path that cannot be quoted leaves no folder behind. The
  // write replaces an existing entry, including one marked Hidden.
  VN_TRY(std::string entry, AutostartEntry(executable_));
  if (Error e = fs_.MkdirAll(*folder_, 0700)) return e;
  return WriteFileAtomic(fs_, *p, AsBytes(entry), 0644);
}

Error AutostartLoginItem::Unregister() {
  std::optional<std::string> p = path();
  if (!p) return ErrNoAutostartFolder;
  Error e = fs_.Remove(*p);
  // A file that is already gone counts as success, so turning the setting off twice is harmless.
  if (e && !IsNotExist(e)) return e;
  return {};
}

}  // namespace vn::app
