// Reading the recovery secret from a picture into a text: the "Read from Photo…" button, and a
// drop target for picture files on a text editor.
#pragma once

#include <QLabel>
#include <QObject>
#include <QWidget>
#include <functional>
#include <optional>
#include <string>

#include "setup/ui/setup_parts.h"

namespace vn::app {

// Where the read text goes: what the caller's text is, and how it is replaced.
struct TextBinding {
  std::function<std::string()> get;
  std::function<void(std::string)> set;
};

// Asks the user for a picture; `done` runs once with its path, or nothing when cancelled. The
// default opens the image file dialog without waiting.
using PicturePicker = std::function<void(QWidget* parent, std::function<void(std::optional<std::string>)> done)>;
PicturePicker DefaultPicturePicker();

// Whether a file name's extension names a picture format this application reads.
bool IsPictureFileName(const std::string& name);

class ReadFromPhotoButton final : public QWidget {
 public:
  static constexpr const char* kTitle = "Read from Photo…";
  static constexpr const char* kBusyTitle = "Reading…";
  static constexpr const char* kTooltip =
      "Reads the words, or the QR code, from a photo or screenshot. Nothing is saved.";
  static constexpr const char* kPanelMessage = "Choose a photo or screenshot of your recovery words or QR code";
  static constexpr const char* kUnreadable = "Couldn't read that picture.";
  static constexpr const char* kNothingFound = "Couldn't find 24 words or a recovery QR code in that picture.";

  ReadFromPhotoButton(TextBinding text, bool disabled, QWidget* parent = nullptr,
                      PicturePicker picker = DefaultPicturePicker());
  void setDisabledByCaller(bool disabled);
  // Reads the picture as if the user had chosen it.
  void ReadPicture(const std::string& path);

  bool reading() const { return reading_; }
  std::optional<std::string> problem() const { return problem_; }
  setupui::BusyButton* button() const { return button_; }
  QLabel* problemLabel() const { return problem_label_; }

 private:
  void Refresh();

  TextBinding text_;
  bool disabled_;
  PicturePicker picker_;
  bool reading_ = false;
  std::optional<std::string> problem_;
  setupui::BusyButton* button_;
  QLabel* problem_icon_;
  QLabel* problem_label_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);

 public:
  ~ReadFromPhotoButton() override { *alive_ = false; }
};

// Makes `target` (and its viewport, for a scroll area) take dropped picture files: the first
// dropped file is read when its extension names a picture, and a non-empty result replaces the
// text. A drop of files never inserts their paths; anything else dropped is left to the target.
// The returned object belongs to the target. `reads` counts the pictures read (tests).
class DropReader final : public QObject {
 public:
  static DropReader* Install(QWidget* target, TextBinding text);
  int reads() const { return reads_; }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  DropReader(QWidget* target, TextBinding text);
  TextBinding text_;
  int reads_ = 0;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);

 public:
  ~DropReader() override { *alive_ = false; }
};

}  // namespace vn::app
