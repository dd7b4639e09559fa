/*
 * Widgets that copy a list of words or a code to the clipboard and show the code in a popup with
 * its QR image. The row owns both texts, and a click either joins the words or builds a popup from
 * the code; both copies go through the shared ConcealedCopy. The popup deletes itself when closed,
 * so the row holds it through a QPointer that may turn null. Its height depends on its width, so
 * WrappedCode measures its wrapped text and the row sizes the popup from that before placing it.
 */
#include "setupui/recovery_copy.h"

#include <QFontDatabase>
#include <QHBoxLayout>
#include <QScreen>
#include <QTextDocument>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>
#include <memory>

#include "setupui/concealed_copy.h"
#include "setupui/recovery_qr.h"
#include "setupui/setup_parts.h"

namespace vn::app {

namespace {

// The icon follows the title's text: exactly "Copied" gives the checkmark, any other title the
// copy symbol, so rewording that title at a call changes the icon too.
void ShowCopied(QPushButton* b, const char* title) {
  b->setText(title);
  b->setIcon(QIcon(SymbolPixmap(std::string(title) == "Copied" ? "checkmark" : "doc.on.doc", 12,
                                b->palette().color(QPalette::ButtonText))));
}

}  // namespace

WrappedCode::WrappedCode(const std::string& text, QWidget* parent) : QTextEdit(parent) {
  setObjectName("recoveryCode");
  setReadOnly(true);
  setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
  setFrameShape(QFrame::NoFrame);
  setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  setLineWrapMode(QTextEdit::WidgetWidth);
  setWordWrapMode(QTextOption::WrapAnywhere);
  setAutoFillBackground(false);
  viewport()->setAutoFillBackground(false);
  document()->setDocumentMargin(0);
  setPlainText(QString::fromStdString(text));
  // The document's own option carries alignment and wrapping into the clone that heightForWidth
  // measures, so both break lines alike.
  QTextOption o = document()->defaultTextOption();
  o.setAlignment(Qt::AlignHCenter);
  o.setWrapMode(QTextOption::WrapAnywhere);
  document()->setDefaultTextOption(o);
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

int WrappedCode::heightForWidth(int width) const {
  // Measured on a clone, so that asking for another width leaves the shown layout alone. The
  // widget's font is set on it because the popover changes the font after construction. A text
  // width below zero would mean no wrapping, hence the floor of 1; a height of 33.2 rounds up to
  // 34, so the last line is not cut.
  std::unique_ptr<QTextDocument> doc(document()->clone());
  doc->setDefaultFont(font());
  doc->setTextWidth(std::max(1, width - 2 * frameWidth()));
  return static_cast<int>(std::ceil(doc->size().height())) + 2 * frameWidth();
}

QSize WrappedCode::sizeHint() const {
  const int w = width() > 0 ? width() : 200;
  return {w, heightForWidth(w)};
}

// The minimum height is the full text height: with the scroll bars off, a layout that squeezed
// this widget would hide lines.
QSize WrappedCode::minimumSizeHint() const { return {40, heightForWidth(width() > 0 ? width() : 200)}; }

RecoveryCodePopover::RecoveryCodePopover(const std::string& kit, QWidget* parent) : QFrame(parent, Qt::Popup) {
  setObjectName("recoveryCodePopover");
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
  code_ = new WrappedCode(kit, this);
  QFont mono = QFontDatabase::systemFont(QFontDatabase::FixedFont);
  mono.setPointSizeF(font().pointSizeF() * 0.85);
  code_->setFont(mono);
  col->addWidget(code_);
  copy_ = setupui::Button("Copy Code", this);
  copy_->setObjectName("copyCode");
  ShowCopied(copy_, "Copy Code");
  // The code is captured by value, since the constructor's reference may be gone by the time of a
  // click.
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
    // A space goes in only once something is joined: "a", "b", "c" gives "a b c", with none at
    // either end.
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
  if (!kit_ || !show_) return;
  if (popover_) popover_->close();
  // Built afresh each time, so its button starts as "Copy Code".
  popover_ = new RecoveryCodePopover(*kit_, this);
  // Style and layout must be settled before measuring, as fonts and margins decide where the texts
  // wrap.
  popover_->ensurePolished();
  popover_->layout()->activate();
  // Its height follows its width (the texts wrap): the size it will have once shown.
  const int width = popover_->width();
  const QSize size(width,
                   std::max(popover_->minimumSizeHint().height(), popover_->layout()->totalHeightForWidth(width)));
  popover_->resize(size);
  const QPoint below = show_->mapToGlobal(QPoint(show_->width() / 2, show_->height()));
  // Centred under the button with a gap of 4: a button centre at x 500 and a width of 340 put the
  // left edge at 330.
  QPoint at(below.x() - size.width() / 2, below.y() + 4);
  if (QScreen* screen = show_->screen()) {
    const QRect avail = screen->availableGeometry();
    // Where the screen ends below the button, the popover opens above it.
    if (at.y() + size.height() > avail.y() + avail.height()) {
      at.setY(show_->mapToGlobal(QPoint(0, 0)).y() - 4 - size.height());
    }
    // The inner max keeps the upper bound from falling below the lower one, which std::clamp
    // requires; a popover larger than the screen then starts at its left or top edge. On a screen
    // from 0 to 1440, a left edge of 1200 with width 340 moves to 1100.
    at.setX(std::clamp(at.x(), avail.x(), std::max(avail.x(), avail.x() + avail.width() - size.width())));
    at.setY(std::clamp(at.y(), avail.y(), std::max(avail.y(), avail.y() + avail.height() - size.height())));
  }
  popover_->move(at);
  popover_->show();
}

}  // namespace vn::app
