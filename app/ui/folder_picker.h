// The dialog in which the user chooses Safari's folder: the kit's folder panel (settings/panels.h),
// opened without waiting (the answer comes through the event loop). It opens beside the Safari folder
// the application expects with that folder selected, as its message says; when that folder does
// not exist, in the home folder.
#pragma once

#include <QFileDialog>
#include <memory>

#include "model/safari_bridge.h"
#include "settings/panels.h"

namespace vn::app {

class SafariFolderPicker final : public FolderPicker {
 public:
  static constexpr const char* kPrompt = "Allow Access";
  static constexpr const char* kTitle = "Safari's folder";
  static constexpr const char* kMessage =
      "Choose the “Safari” folder (it's already selected) and click Allow Access. This lets Vantrel read and update "
      "Safari's bookmarks. macOS remembers your choice.";

  // `expected`: the folder to select; unset: ExpectedSafariFolder().
  explicit SafariFolderPicker(std::optional<std::string> expected = std::nullopt);
  void Pick(std::move_only_function<void(std::optional<std::string>)> done) override;
  // The open dialog, if any (tests).
  QFileDialog* dialog() const { return panels_.dialog(); }

 private:
  std::optional<std::string> expected_;
  DialogPanels panels_;
};

}  // namespace vn::app
