// Taking the new secret away besides writing it down: "Copy Words" and "Show Recovery Code…"
// under the word grid, and the popover with the code, its QR image and "Copy Code".
#pragma once

#include <QFrame>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QTextEdit>
#include <QWidget>
#include <optional>
#include <string>
#include <vector>

namespace vn::app {

// Text shown verbatim and selectable, its lines broken anywhere: a recovery code has no spaces to
// break at, and a label would cut it off. As high as its lines need at its width.
class WrappedCode final : public QTextEdit {
 public:
  explicit WrappedCode(const std::string& text, QWidget* parent = nullptr);
  bool hasHeightForWidth() const override { return true; }
  int heightForWidth(int width) const override;
  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;
  QString text() const { return toPlainText(); }
};

class RecoveryCodePopover final : public QFrame {
 public:
  static constexpr const char* kTitle = "Your recovery code";
  static constexpr const char* kExplanation =
      "The same key as the 24 words, in one line. When you add another Mac or browser, paste it instead of the words. "
      "On a Mac you can also take a photo of this QR code and use Read from Photo….";
  static constexpr const char* kWarning = "Anyone with this code can read your bookmarks, like the words.";

  explicit RecoveryCodePopover(const std::string& kit, QWidget* parent = nullptr);
  QPushButton* copyButton() const { return copy_; }
  WrappedCode* codeLabel() const { return code_; }

 private:
  QPushButton* copy_;
  WrappedCode* code_;
};

class RecoveryCopyRow final : public QWidget {
 public:
  static constexpr const char* kCopyTooltip =
      "Copies the 24 words in order, without numbers. The clipboard is cleared after a minute.";

  RecoveryCopyRow(std::vector<std::string> words, std::optional<std::string> kit, QWidget* parent = nullptr);
  QPushButton* copyButton() const { return copy_; }
  QPushButton* codeButton() const { return show_; }  // null without a code
  // The open popover (a popup window under the code button, or above it where the screen ends
  // below; always inside the screen), if any.
  RecoveryCodePopover* popover() const { return popover_; }
  void ShowPopover();

 private:
  std::vector<std::string> words_;
  std::optional<std::string> kit_;
  QPushButton* copy_;
  QPushButton* show_ = nullptr;
  QPointer<RecoveryCodePopover> popover_;
};

}  // namespace vn::app
