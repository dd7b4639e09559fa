// Reading the recovery secret from a picture into a text: the "Read from Photo…" button, and a
// drop target for picture files on a text editor.
#pragma once

#include <QLabel>
#include <QObject>
#include <QPointer>
#include <QWidget>
#include <functional>
#include <optional>
#include <string>

#include "base/error.h"
#include "setupui/setup_parts.h"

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
  static constexpr const char* kOrderUnsure =
      "Found 24 words in that picture, but couldn't read them or their order for certain. Type them in as the "
      "picture shows them.";

  // What a read gives the caller: the text to put in (none: leave the caller's text as it is) and
  // the message to show beside the button. 24 words that are not a recovery phrase (a misread
  // word, or the order lost) are never put in: shown in a wrong order they would look right.
  struct Outcome {
    std::optional<std::string> text;
    std::optional<std::string> problem;
  };
  static Outcome Judge(const Result<std::string>& read);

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
// dropped file is read when its extension names a picture, and the text ReadFromPhotoButton::Judge
// gives replaces the text. A drop of files never inserts their paths; anything else dropped is
// left to the target. With `button`, the picture is read by that button instead, so its messages
// show. The returned object belongs to the target. `reads` counts the pictures read (tests).
class DropReader final : public QObject {
 public:
  static DropReader* Install(QWidget* target, TextBinding text, ReadFromPhotoButton* button = nullptr);
  int reads() const { return reads_; }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  DropReader(QWidget* target, TextBinding text);
  TextBinding text_;
  QPointer<ReadFromPhotoButton> button_;
  int reads_ = 0;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);

 public:
  ~DropReader() override { *alive_ = false; }
};

}  // namespace vn::app
