/*
 * Builds the row of copy buttons for recovery words and the popup that shows the recovery code.
 * The row keeps its own copy of the words and of the optional code; its second button exists only
 * when there is a code, and a click on it builds a fresh popup placed under that button. Both copy
 * buttons send their text through the shared ConcealedCopy and then switch their label to tell the
 * user it happened.
 */
#include "setup/ui/recovery_copy.h"

#include <QFontDatabase>
#include <QHBoxLayout>
#include <QVBoxLayout>

#include "setup/ui/concealed_copy.h"
#include "setup/ui/recovery_qr.h"
#include "setup/ui/setup_parts.h"

namespace vn::app {

namespace {

// The title also chooses the icon: exactly "Copied" gets the tick, any other title the copy
// symbol.
void ShowCopied(QPushButton* b, const char* title) {
  b->setText(title);
  b->setIcon(QIcon(SymbolPixmap(std::string(title) == "Copied" ? "checkmark" : "doc.on.doc", 12,
                                        b->palette().color(QPalette::ButtonText))));
}

}  // namespace

RecoveryCodePopover::RecoveryCodePopover(const std::string& kit, QWidget* parent) : QFrame(parent, Qt::Popup) {
  setObjectName("recoveryCodePopover");
  // Closing destroys the popup, so each showing needs a new object.
  setAttribute(Qt::WA_DeleteOnClose);
  setFrameShape(QFrame::StyledPanel);
  setFixedWidth(340);
  auto* col = new QVBoxLayout(this);
  col->setContentsMargins(18, 18, 18, 18);
  col->setSpacing(12);
  QLabel* title = setupui::PlainLabel(kTitle, this);
  setupui::SetPointSize(title, title->font().pointSizeF(), true);
  col->addWidget(title, 0, Qt::AlignHCenter);
  QLabel* explain = setupui::SecondaryLabel(kExplanation, this);
  explain->setAlignment(Qt::AlignHCenter);
  col->addWidget(explain);
  auto* qr = new RecoveryQRCode(kit, this);
  if (qr->hasImage()) col->addWidget(qr, 0, Qt::AlignHCenter);
  code_ = setupui::PlainLabel(kit, this);
  code_->setObjectName("recoveryCode");
  code_->setWordWrap(true);
  code_->setAlignment(Qt::AlignHCenter);
  // Selectable text lets the user copy the code by hand as well as with the button.
  code_->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
  QFont mono = QFontDatabase::systemFont(QFontDatabase::FixedFont);
  mono.setPointSizeF(font().pointSizeF() * 0.85);
  code_->setFont(mono);
  col->addWidget(code_);
  copy_ = setupui::Button("Copy Code", this);
  copy_->setObjectName("copyCode");
  ShowCopied(copy_, "Copy Code");
  // The code is captured by value because `kit` is a reference parameter that may be gone by the
  // time of the click.
  connect(copy_, &QPushButton::clicked, this, [this, kit] {
    ConcealedCopy::Shared().Copy(kit);
    ShowCopied(copy_, "Copied");
  });
  col->addWidget(copy_, 0, Qt::AlignHCenter);
  auto* warn = new QHBoxLayout();
  auto* lock = new QLabel(this);
  lock->setPixmap(SymbolPixmap("lock.fill", 12, setupui::Secondary()));
  warn->addWidget(lock);
  QLabel* warning = setupui::SecondaryLabel(kWarning, this);
  setupui::SetPointSize(warning, font().pointSizeF() * 0.85);
  warn->addWidget(warning, 1);
  col->addLayout(warn);
}

RecoveryCopyRow::RecoveryCopyRow(std::vector<std::string> words, std::optional<std::string> kit, QWidget* parent)
    : QWidget(parent), words_(std::move(words)), kit_(std::move(kit)) {
  setObjectName("recoveryCopyRow");
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(10);
  copy_ = setupui::Button("Copy Words", this);
  copy_->setObjectName("copyWords");
  copy_->setToolTip(kCopyTooltip);
  ShowCopied(copy_, "Copy Words");
  connect(copy_, &QPushButton::clicked, this, [this] {
    std::string joined;
    // The separator goes in front of a word once something has been joined, so there is no space
    // at either end.
    for (const std::string& w : words_) joined += (joined.empty() ? "" : " ") + w;
    ConcealedCopy::Shared().Copy(joined);
    ShowCopied(copy_, "Copied");
  });
  row->addWidget(copy_);
  if (kit_) {
    show_ = setupui::Button("Show Recovery Code…", this);
    show_->setObjectName("showRecoveryCode");
    show_->setIcon(QIcon(SymbolPixmap("qrcode", 12, palette().color(QPalette::ButtonText))));
    connect(show_, &QPushButton::clicked, this, [this] { ShowPopover(); });
    row->addWidget(show_);
  }
  row->addStretch(1);
}

void RecoveryCopyRow::ShowPopover() {
  // Without a code the constructor makes no second button, and there would be nothing to show or
  // to place the popup under.
  if (!kit_ || !show_) return;
  if (popover_) popover_->close();
  // Built afresh each time, so its button starts as "Copy Code".
  popover_ = new RecoveryCodePopover(*kit_, this);
  // Sized before it is moved, because the position below is worked out from the popup's width.
  popover_->adjustSize();
  // A popup is a window of its own and is moved in screen coordinates, hence the mapping. The
  // point is the middle of the button's bottom edge; at x = 500 the 340 wide popup starts at 330,
  // centred under the button with a gap of 4.
  const QPoint below = show_->mapToGlobal(QPoint(show_->width() / 2, show_->height()));
  popover_->move(below.x() - popover_->width() / 2, below.y() + 4);
  popover_->show();
}

}  // namespace vn::app
