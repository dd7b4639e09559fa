/*
 * Builds small widgets for the passwords screens. InlineConfirm, DetailHeader and EmptyStateView
 * are laid out once by their constructors and do not read the model; those with buttons report
 * clicks through the callbacks they were given. WorkingNote alone is live: its ModelWatch calls
 * Refresh, which compares the model's current request with the serial the caller passed in and
 * shows or hides the second line. The helpers at the top give labels their wrapping and colour, so
 * the constructors deal mostly with layout.
 */
#include "ui/passwords/shared_views.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QVBoxLayout>

#include "brand/icons.h"
#include "model/passwords_model.h"

namespace vn::app {

namespace {

// Sets the alpha outright, whatever the colour had: 0.07 means 0.07.
QColor WithAlpha(QColor c, double alpha) {
  c.setAlphaF(static_cast<float>(alpha));
  return c;
}

void SetColour(QWidget* w, const QColor& c) {
  QPalette p = w->palette();
  p.setColor(QPalette::WindowText, c);
  w->setPalette(p);
}

QLabel* Wrapping(const std::string& text, QWidget* parent) {
  QLabel* l = PlainLabel("", parent);
  l->setText(Breakable(text));
  l->setWordWrap(true);
  l->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
  return l;
}

}  // namespace

// Both callbacks must hold a function, because the clicks call them without a test.
InlineConfirm::InlineConfirm(const std::string& title, const std::string& message, const std::string& confirmTitle,
                             std::function<void()> onCancel, std::function<void()> onConfirm, QWidget* parent)
    : Tile(WithAlpha(brand::Red(), 0.07), 10, parent, WithAlpha(brand::Red(), 0.25), 1) {
  setObjectName("inlineConfirm");
  setAccessibleName(QString::fromStdString(title));
  auto* col = new QVBoxLayout(this);
  col->setContentsMargins(12, 12, 12, 12);
  col->setSpacing(8);
  title_ = new SymbolText("exclamationmark.triangle.fill", brand::Red(), title, brand::TextStyle::kHeadline,
                          std::nullopt, this);
  title_->setObjectName("confirmTitle");
  SetColour(title_->textLabel(), brand::Red());
  col->addWidget(title_);
  message_ = Wrapping(message, this);
  message_->setObjectName("confirmMessage");
  brand::SetTextStyle(message_, brand::TextStyle::kCallout);
  SetColour(message_, brand::Secondary());
  col->addWidget(message_);
  auto* buttons = new QHBoxLayout();
  buttons->setSpacing(8);
  buttons->addStretch(1);
  cancel_ = new QPushButton("Cancel", this);
  cancel_->setObjectName("cancel");
  // Not an auto-default button, so Return in a surrounding QDialog does not take it as the
  // default; the same goes for the confirm button.
  cancel_->setAutoDefault(false);
  confirm_ = new QPushButton(QString::fromStdString(confirmTitle), this);
  confirm_->setObjectName("confirm");
  confirm_->setAutoDefault(false);
  // Bordered-prominent in red: the destructive step.
  confirm_->setStyleSheet(
      QString("QPushButton { background: %1; color: white; border: none; border-radius: 5px; padding: 4px 12px; }"
              "QPushButton:pressed { background: %2; }")
          .arg(brand::Red().name(), brand::Red().darker(120).name()));
  QObject::connect(cancel_, &QPushButton::clicked, this, [fn = onCancel] { fn(); });
  QObject::connect(confirm_, &QPushButton::clicked, this, [fn = std::move(onConfirm)] { fn(); });
  buttons->addWidget(cancel_);
  buttons->addWidget(confirm_);
  col->addLayout(buttons);
}

// Escape clicks the Cancel button rather than calling onCancel itself, so key and mouse take one
// path. With a modifier held, or for another key, the event goes on to Tile. The box sees the key
// only while it, or a child that leaves the key unhandled, has the focus.
void InlineConfirm::keyPressEvent(QKeyEvent* e) {
  if (e->key() == Qt::Key_Escape && e->modifiers() == Qt::NoModifier) {
    e->accept();
    cancel_->click();
    return;
  }
  Tile::keyPressEvent(e);
}

DetailHeader::DetailHeader(const std::string& symbol, QColor tint, const std::string& title,
                           const std::string& subtitle, QWidget* trailing, QWidget* parent)
    : QWidget(parent), trailing_(trailing) {
  setObjectName("detailHeader");
  setAccessibleName(QString::fromStdString(title));
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(12);
  auto* tile = new SymbolTile(symbol, tint, 40, 9, 22, this);
  tile->setObjectName("detailTile");
  row->addWidget(tile, 0, Qt::AlignVCenter);
  auto* col = new QVBoxLayout();
  col->setSpacing(3);
  title_ = new ElidedLabel(title, Qt::ElideRight, this);
  title_->setObjectName("detailTitle");
  brand::SetTextStyle(title_, brand::TextStyle::kTitle2, QFont::DemiBold);
  col->addWidget(title_);
  subtitle_ = Wrapping(subtitle, this);
  subtitle_->setObjectName("detailSubtitle");
  brand::SetTextStyle(subtitle_, brand::TextStyle::kCallout);
  SetColour(subtitle_, brand::Secondary());
  col->addWidget(subtitle_);
  // The column takes the spare width, which pushes the trailing view to the far end.
  row->addLayout(col, 1);
  row->addSpacing(8);
  if (trailing_ != nullptr) {
    // The header becomes the parent and thereby the owner, so the view is deleted with it.
    trailing_->setParent(this);
    row->addWidget(trailing_, 0, Qt::AlignVCenter);
  }
}

EmptyStateView::EmptyStateView(const std::string& title, const std::string& message,
                               std::optional<std::string> buttonTitle, std::function<void()> action, QWidget* parent)
    : QWidget(parent) {
  setObjectName("emptyState");
  setAccessibleName(QString::fromStdString(title));
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(40, 40, 40, 40);
  // This stretch and its equal at the end share the spare height, which centres the column.
  outer->addStretch(1);
  auto* col = new QVBoxLayout();
  col->setSpacing(14);
  col->addWidget(new LogoView(72, this), 0, Qt::AlignHCenter);
  title_ = Wrapping(title, this);
  title_->setObjectName("emptyTitle");
  title_->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
  brand::SetTextStyle(title_, brand::TextStyle::kTitle2, QFont::DemiBold);
  col->addWidget(title_);
  message_ = Wrapping(message, this);
  message_->setObjectName("emptyMessage");
  message_->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
  message_->setMaximumWidth(400);
  SetColour(message_, brand::Secondary());
  // At most 400 wide, centred; a wrapping label given an alignment in its layout would be held
  // to its preferred width and lose lines.
  auto* centre = new QHBoxLayout();
  // In a row 600 wide the label takes 400 and the stretches 100 each.
  centre->addStretch(0);
  centre->addWidget(message_, 1);
  centre->addStretch(0);
  col->addLayout(centre);
  // An empty std::function counts as no action. Without the button, button_ stays null, so users
  // of button() must test it.
  if (buttonTitle && action) {
    col->addSpacing(4);
    button_ = new QPushButton(QString::fromStdString(*buttonTitle), this);
    button_->setObjectName("emptyAction");
    button_->setAutoDefault(false);
    button_->setMinimumHeight(button_->sizeHint().height() + 6);  // the large size
    QObject::connect(button_, &QPushButton::clicked, this, [fn = std::move(action)] { fn(); });
    col->addWidget(button_, 0, Qt::AlignHCenter);
  }
  outer->addLayout(col);
  outer->addStretch(1);
}

WorkingNote::WorkingNote(std::shared_ptr<PasswordsModel> model, const std::string& text, int64_t serial,
                         QWidget* parent)
    : QWidget(parent),
      text_(Wrapping(text, this)),
      waiting_(Wrapping("", this)),
      serial_(serial),
      watch_(std::move(model), [this] { Refresh(); }) {
  setObjectName("workingNote");
  setAccessibleName(QString::fromStdString(text));
  text_->setObjectName("workingText");
  waiting_->setObjectName("workingWaiting");
  brand::SetTextStyle(waiting_, brand::TextStyle::kCallout);
  SetColour(waiting_, brand::Secondary());
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(8);
  auto* spinner = new Spinner(this);
  spinner->setObjectName("workingSpinner");
  // The spinner sits on the first line as a glyph of it would.
  auto* holder = new QWidget(this);
  auto* hl = new QVBoxLayout(holder);
  // The margin moves the spinner's middle to that of the first line: a middle at 12 and a spinner
  // 16 high give 4. A spinner too tall for that starts at 0.
  const int top = std::max(0, static_cast<int>(std::lround(FirstLineMiddle(text_) - spinner->height() / 2.0)));
  hl->setContentsMargins(0, top, 0, 0);
  hl->addWidget(spinner);
  row->addWidget(holder, 0, Qt::AlignTop);
  auto* col = new QVBoxLayout();
  col->setSpacing(2);
  col->addWidget(text_);
  col->addWidget(waiting_);
  row->addLayout(col, 1);
  Refresh();
  redraws_ = 0;
}

// isHidden() looks at the label's own flag, not at whether its parents are on screen, so the
// answer holds before the note is shown.
std::optional<std::string> WorkingNote::waitingLine() const {
  if (waiting_->isHidden()) return std::nullopt;
  return waiting_->text().toStdString();
}

void WorkingNote::Refresh() {
  ++redraws_;
  const PasswordsModel::Activity& core = watch_.model().core.get();
  // A different serial means the service has moved on to another request. The label must not be
  // empty, since its first letter is indexed below: “Apply rules” becomes “Waiting for apply rules
  // to finish…”.
  if (core.serial == serial_ && core.label && !core.label->empty()) {
    QString label = QString::fromStdString(*core.label);
    label[0] = label[0].toLower();
    waiting_->setText("Waiting for " + label + " to finish\u2026");
    waiting_->show();
  } else {
    waiting_->hide();
    // Emptied as well, so that waitingLabel() does not keep the old text.
    waiting_->clear();
  }
}

}  // namespace vn::app
