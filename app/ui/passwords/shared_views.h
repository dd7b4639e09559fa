// The small views every passwords screen shares: the inline confirmation of a destructive step,
// the header of a detail page, the placeholder of an empty list and the note shown while an
// operation waits for the passwords service. The error banner is the brand's Banner
// (ErrorBanner, brand/brand.h). Texts are always plain text.
#pragma once

#include <QLabel>
#include <QPushButton>
#include <QWidget>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "brand/brand.h"
#include "ui/passwords/looks.h"

namespace vn::app {

class PasswordsModel;

// A red box that asks before a destructive step: the title with a warning symbol, the message,
// and Cancel (also Escape) beside the red confirm button. Nothing happens until one is clicked.
class InlineConfirm final : public Tile {
 public:
  InlineConfirm(const std::string& title, const std::string& message, const std::string& confirmTitle,
                std::function<void()> onCancel, std::function<void()> onConfirm, QWidget* parent = nullptr);
  QPushButton* cancelButton() const { return cancel_; }
  QPushButton* confirmButton() const { return confirm_; }
  SymbolText* titleRow() const { return title_; }
  QLabel* messageLabel() const { return message_; }

 protected:
  void keyPressEvent(QKeyEvent* e) override;

 private:
  SymbolText* title_;
  QLabel* message_;
  QPushButton* cancel_;
  QPushButton* confirm_;
};

// The header of a detail page: the symbol on a 40 × 40 tile of the tint, the title (one line,
// elided) over the subtitle (wrapping), and a trailing view of any kind at the far end.
class DetailHeader final : public QWidget {
 public:
  DetailHeader(const std::string& symbol, QColor tint, const std::string& title, const std::string& subtitle,
               QWidget* trailing = nullptr, QWidget* parent = nullptr);
  ElidedLabel* titleLabel() const { return title_; }
  QLabel* subtitleLabel() const { return subtitle_; }
  QWidget* trailing() const { return trailing_; }

 private:
  ElidedLabel* title_;
  QLabel* subtitle_;
  QWidget* trailing_;
};

// The placeholder of an empty list, centred in all the room it gets: the logo, the title, the
// message and, only with both a button title and an action, a button that calls it.
class EmptyStateView final : public QWidget {
 public:
  EmptyStateView(const std::string& title, const std::string& message, std::optional<std::string> buttonTitle,
                 std::function<void()> action, QWidget* parent = nullptr);
  QLabel* titleLabel() const { return title_; }
  QLabel* messageLabel() const { return message_; }
  QPushButton* button() const { return button_; }  // null without one

 private:
  QLabel* title_;
  QLabel* message_;
  QPushButton* button_ = nullptr;
};

// A spinner beside `text` and, while the service is still busy with the request that was in
// flight when the caller began (the model's `core.serial` still equals `serial` and the request
// has a label), "Waiting for " + that label with its first letter lowered + " to finish…".
class WorkingNote final : public QWidget {
 public:
  WorkingNote(std::shared_ptr<PasswordsModel> model, const std::string& text, int64_t serial,
              QWidget* parent = nullptr);
  QLabel* textLabel() const { return text_; }
  QLabel* waitingLabel() const { return waiting_; }
  // The second line as it stands; none while hidden.
  std::optional<std::string> waitingLine() const;
  int redraws() const { return redraws_; }

 private:
  void Refresh();
  QLabel* text_;
  QLabel* waiting_;
  int64_t serial_;
  int redraws_ = 0;
  ModelWatch watch_;
};

}  // namespace vn::app
