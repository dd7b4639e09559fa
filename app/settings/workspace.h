// What the panes ask of the desktop: open a web address, show a file in the file manager, copy a
// text. The application's Workspace opens addresses through the app's UrlOpener, shows files
// through the file manager's D-Bus interface (org.freedesktop.FileManager1.ShowItems) and, with
// no bus or no file manager on it, opens the file's folder instead; copies are plain text.
// FakeWorkspace records each request (tests, drivers).
#pragma once

#include <QDBusConnection>
#include <memory>
#include <string>
#include <vector>

#include "model/url_opener.h"

namespace vn::app {

class Workspace {
 public:
  virtual ~Workspace() = default;
  // `url` is an encoded address. False when nothing could open it.
  virtual bool OpenUrl(const std::string& url) = 0;
  // Shows the file or folder selected in the file manager; returns at once.
  virtual void Reveal(const std::string& path) = 0;
  // Puts the text on the clipboard as plain text (never a secret: those go through the
  // concealed copy).
  virtual void CopyText(const std::string& text) = 0;
};

class DesktopWorkspace final : public Workspace {
 public:
  // `bus`: the session bus, or a connection that is not connected when there is none.
  DesktopWorkspace(std::shared_ptr<UrlOpener> opener, QDBusConnection bus);
  bool OpenUrl(const std::string& url) override;
  void Reveal(const std::string& path) override;
  void CopyText(const std::string& text) override;

  // The address of a local path ("file:///..."), percent-encoded.
  static std::string FileUrl(const std::string& path);

 private:
  void OpenParent(const std::string& path);
  std::shared_ptr<UrlOpener> opener_;
  QDBusConnection bus_;
};

class FakeWorkspace final : public Workspace {
 public:
  bool OpenUrl(const std::string& url) override {
    opened.push_back(url);
    return true;
  }
  void Reveal(const std::string& path) override { revealed.push_back(path); }
  void CopyText(const std::string& text) override { copied.push_back(text); }
  std::vector<std::string> opened, revealed, copied;
};

}  // namespace vn::app
