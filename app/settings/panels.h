// The open and save panels of the panes: choose a file, choose a folder, save a file. Each
// answers with a path, or nothing when the user cancels; the panes never check the path (the
// service does when it uses it).
//
// The application's panels are Qt's own (non-native) file dialogs, opened without waiting, so the
// answer comes through the event loop; the window they belong to is raised first. FakePanels
// answers from a script and records every request (tests, drivers).
#pragma once

#include <QFileDialog>
#include <QPointer>
#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace vn::app {

struct PanelRequest {
  enum class Kind { kChooseFile, kChooseFolder, kSaveFile };
  struct Filter {
    std::string name;                     // "KeePass database"
    std::vector<std::string> extensions;  // "kdbx", without the dot
    bool operator==(const Filter&) const = default;
  };
  Kind kind = Kind::kChooseFile;
  std::string title;
  std::string message;          // shown in the panel above its buttons
  std::string prompt;           // the accept button's title; empty: the panel's own
  std::vector<Filter> filters;  // empty: any file; otherwise these, then any file as the last choice
  std::string preset_name;      // the name already chosen (a file to save, a folder to select)
  std::optional<std::string> start_folder;
  bool can_create_folders = false;
  bool operator==(const PanelRequest&) const = default;
};

using PanelDone = std::move_only_function<void(std::optional<std::string>)>;

class Panels {
 public:
  virtual ~Panels() = default;
  // Opens the panel for `window` (may be null); `done` gets the path, or nothing.
  virtual void Open(QWidget* window, PanelRequest request, PanelDone done) = 0;
};

// The panels of the application. One at a time: a newer request ends the open one as cancelled.
class DialogPanels final : public Panels {
 public:
  DialogPanels() = default;
  ~DialogPanels() override;
  DialogPanels(const DialogPanels&) = delete;
  DialogPanels& operator=(const DialogPanels&) = delete;
  void Open(QWidget* window, PanelRequest request, PanelDone done) override;
  // The open dialog, if any (tests).
  QFileDialog* dialog() const { return dialog_.data(); }

  // The name filters a request gives the dialog.
  static QStringList NameFilters(const std::vector<PanelRequest::Filter>& filters);

 private:
  void Finish(std::optional<std::string> path);
  QPointer<QFileDialog> dialog_;
  PanelDone done_;
};

class FakePanels final : public Panels {
 public:
  void Open(QWidget*, PanelRequest request, PanelDone done) override {
    requests.push_back(std::move(request));
    std::optional<std::string> answer;
    if (!answers.empty()) {
      answer = std::move(answers.front());
      answers.pop_front();
    }
    done(std::move(answer));
  }
  std::deque<std::optional<std::string>> answers;  // the next panels' answers; none left: cancelled
  std::vector<PanelRequest> requests;
};

}  // namespace vn::app
