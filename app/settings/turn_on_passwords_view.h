// Turning passwords on for this computer: the prompt the passwords gate shows while passwords are
// off, and the sheet in which the user gives the recovery secret once (typed, pasted, dropped as
// a picture or read from a photo). The sheet empties its field before the call is made and
// whenever it closes; the secret lives only in the task that awaits the app model, and is never
// logged.
#pragma once

#include <QDialog>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QWidget>
#include <optional>
#include <string>

#include "settings/lifetime.h"
#include "setup/turn_on_entry.h"
#include "setupui/photo_input.h"

namespace vn::app {

class AppModel;
class Banner;
class FootNote;
class PasswordsModel;
class SymbolText;
namespace setupui {
class BusyButton;
}

// The badge, the title and the line under it that open both passwords sheets.
QWidget* SheetHeader(const std::string& symbol, const QColor& tint, const std::string& title, const std::string& line,
                     QWidget* parent, QLabel** line_label = nullptr);
// Lays a sheet out at its width and the height its content needs there.
void FitSheet(QDialog* sheet);

// What the gate shows while passwords are off: what turning them on does, and one button that
// only raises the model's flag for the sheet.
class TurnOnPrompt final : public QWidget {
 public:
  explicit TurnOnPrompt(PasswordsModel& pw, QWidget* parent = nullptr);
  QPushButton* button() const { return button_; }
  QLabel* title() const { return title_; }

 private:
  QPushButton* button_;
  QLabel* title_;
};

class TurnOnPasswordsSheet final : public QDialog {
 public:
  static constexpr int kWidth = 520;
  static constexpr const char* kAgainText =
      "Passwords were turned off on this Mac. Type or paste your 24 words (or your recovery code) to turn them on "
      "again. Vantrel forgets them straight after.";
  static constexpr const char* kFirstText =
      "When this Mac joined, Vantrel kept only the key to your bookmarks and forgot your recovery words, so nothing "
      "on this Mac can open passwords yet. Type or paste your 24 words (or your recovery code) once more to add the "
      "passwords key. Vantrel forgets them again straight after.";
  static constexpr const char* kAgainNote =
      "Then add your password manager accounts and rules again. Your bookmarks keep syncing as before.";
  static constexpr const char* kFirstNote =
      "This Mac is added to your account again as a device that holds passwords, and its old entry is removed. Your "
      "bookmarks keep syncing as before.";

  // `picker`: how "Read from Photo…" asks for a picture.
  TurnOnPasswordsSheet(AppModel& app, PasswordsModel& pw, QWidget* parent = nullptr,
                       PicturePicker picker = DefaultPicturePicker());
  ~TurnOnPasswordsSheet() override;

  // Turns passwords on with what the field holds; does nothing unless ready and idle.
  void TurnOn();

  bool busy() const { return busy_; }
  bool again() const { return again_; }
  const std::optional<std::string>& error() const { return error_; }
  const recovery::EntryStatus& status() const { return status_; }
  QPlainTextEdit* editor() const { return editor_; }
  SymbolText* status_label() const { return status_label_; }
  QLabel* explanation() const { return explanation_; }
  FootNote* note() const { return note_; }
  Banner* banner() const { return banner_; }
  QPushButton* cancel() const { return cancel_; }
  setupui::BusyButton* turn_on() const { return turn_on_; }
  ReadFromPhotoButton* photo() const { return photo_; }
  DropReader* drop() const { return drop_; }

 protected:
  void showEvent(QShowEvent* e) override;
  void keyPressEvent(QKeyEvent* e) override;
  void done(int result) override;
  // Return in the field turns passwords on once the text is ready; until then it breaks the line.
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void TextChanged();
  void Refresh();
  void ClearText();
  void SetAgain(bool again);

  AppModel& app_;
  PasswordsModel& pw_;
  bool busy_ = false;
  bool again_ = false;
  std::optional<std::string> error_;
  std::optional<std::string> shown_error_;  // what the banner shows
  recovery::EntryStatus status_;
  QLabel* explanation_ = nullptr;
  QPlainTextEdit* editor_;
  SymbolText* status_label_;
  ReadFromPhotoButton* photo_;
  DropReader* drop_;
  FootNote* note_;
  QWidget* banner_slot_;
  Banner* banner_ = nullptr;
  QPushButton* cancel_;
  setupui::BusyButton* turn_on_;
  ViewGuard guard_;
};

}  // namespace vn::app
