/*
 * Turns the state of the app model and the passwords model into a list of clickable rows with an
 * optional turn-off row and a footer. Refresh() does all the building: it takes a snapshot of both
 * models, derives the rows from it, and replaces the whole form section only when the result
 * differs from what is on screen. A click on a row writes that row's pane into the passwords
 * model's selection, and the footer's link goes out through the workspace. The section does not
 * watch the models, so its owner has to call Refresh() after a change.
 */
#include "settings/permissions_section.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QVBoxLayout>

#include "brand/brand.h"
#include "brand/icons.h"
#include "model/app_model.h"
#include "model/passwords_model.h"
#include "settings/form.h"
#include "settings/outside.h"
#include "settings/turn_off_passwords_view.h"
#include "settings/workspace.h"

namespace vn::app {

namespace {

// The label lets mouse events through, so a click on the symbol reaches the row button under it.
QLabel* Symbol(const std::string& name, int px, const QColor& ink, QWidget* parent) {
  auto* l = new QLabel(parent);
  l->setPixmap(SymbolPixmap(name, px, ink));
  l->setAttribute(Qt::WA_TransparentForMouseEvents);
  return l;
}

}  // namespace

PermissionRowButton::PermissionRowButton(const PermissionRow& row, std::function<void()> open, QWidget* parent)
    : QAbstractButton(parent) {
  setObjectName("permissionRow");
  setCursor(Qt::PointingHandCursor);
  setAccessibleName(QString::fromStdString(row.title));
  auto* h = new QHBoxLayout(this);
  h->setContentsMargins(12, 8, 12, 8);
  h->setSpacing(10);
  QLabel* symbol = Symbol(row.symbol, 16, palette().color(QPalette::WindowText), this);
  symbol->setFixedWidth(22);
  symbol->setAlignment(Qt::AlignCenter);
  h->addWidget(symbol, 0, Qt::AlignVCenter);
  auto* texts = new QVBoxLayout();
  texts->setSpacing(2);
  title_ = PlainLabel(row.title, this);
  title_->setObjectName("title");
  title_->setWordWrap(true);
  title_->setAttribute(Qt::WA_TransparentForMouseEvents);
  detail_ = SecondaryLabel(row.detail, this);
  detail_->setObjectName("detail");
  brand::SetTextStyle(detail_, brand::TextStyle::kCaption);
  detail_->setAttribute(Qt::WA_TransparentForMouseEvents);
  texts->addWidget(title_);
  texts->addWidget(detail_);
  h->addLayout(texts, 1);
  h->addSpacing(8);
  // The state symbol's name is kept beside the pixmap because a drawn label can't be asked which
  // symbol it shows.
  state_symbol_ = row.on ? "checkmark.circle.fill" : "minus.circle";
  const QColor tone = row.on ? brand::Green() : brand::Secondary();
  QLabel* state_icon = Symbol(state_symbol_, 14, tone, this);
  state_icon->setObjectName("stateSymbol");
  h->addWidget(state_icon, 0, Qt::AlignVCenter);
  state_ = PlainLabel(row.on ? "On" : "Off", this);
  state_->setObjectName("state");
  state_->setAttribute(Qt::WA_TransparentForMouseEvents);
  QPalette p = state_->palette();
  p.setColor(QPalette::WindowText, tone);
  state_->setPalette(p);
  h->addWidget(state_, 0, Qt::AlignVCenter);
  QLabel* chevron = Symbol("chevron.right", 10, brand::Secondary(), this);
  chevron->setObjectName("chevron");
  h->addWidget(chevron, 0, Qt::AlignVCenter);
  // The action moves into the handler, and an empty one makes the row do nothing on a click.
  QObject::connect(this, &QAbstractButton::clicked, this, [open = std::move(open)] {
    if (open) open();
  });
}

// Only the pressed or focused background is drawn here; the child labels paint themselves on top
// of it.
void PermissionRowButton::paintEvent(QPaintEvent*) {
  if (!isDown() && !hasFocus()) return;
  QPainter p(this);
  QColor c = brand::Quaternary();
  p.fillRect(rect(), c);
}

PermissionsSection::PermissionsSection(AppModel& app, PasswordsModel& pw, std::shared_ptr<Workspace> workspace,
                                       QWidget* parent)
    : QWidget(parent), app_(app), pw_(pw), workspace_(std::move(workspace)) {
  setObjectName("permissionsSection");
  layout_ = new QVBoxLayout(this);
  layout_->setContentsMargins(0, 0, 0, 0);
  Refresh();
}

// The address is escaped too, so a quote or an ampersand in it can't end the href early.
QString PermissionsSection::FooterHtml(const std::string& address) {
  return EscapedRichText(kFooter) + " <a href=\"" + EscapedRichText(address) + "\">" + EscapedRichText(kLink) + "</a>";
}

void PermissionsSection::Refresh() {
  PermissionsInput in{app_.status.get(), app_.paused.get(), pw_.accounts(), pw_.status.get()};
  std::vector<PermissionRow> rows = PermissionRows(in);
  const bool turn_off = ShowsTurnOffRow(in);
  // Without built_, a first pass that yields no rows and no turn-off row would equal the initial
  // members and leave the section without its footer.
  if (built_ && rows == rows_ && turn_off == turn_off_shown_) return;
  built_ = true;
  rows_ = std::move(rows);
  turn_off_shown_ = turn_off;
  if (section_ != nullptr) {
    layout_->removeWidget(section_);
    delete section_;
  }
  // These pointers lead into the section just deleted, so they are dropped before the new rows are
  // made.
  buttons_.clear();
  turn_off_ = nullptr;
  section_ = new FormSection(kHeader, this);
  PasswordsModel* pw = &pw_;
  for (const PermissionRow& r : rows_) {
    auto* b = new PermissionRowButton(r, [pw, pane = r.opens] { pw->selection = pane; });
    section_->AddRow(b);
    buttons_.push_back(b);
  }
  if (turn_off_shown_) {
    turn_off_ = new TurnOffPasswordsRow(pw_, "Turn off passwords", "lock.slash");
    section_->AddRow(turn_off_);
  }
  footer_ = new SteadyLabel();
  footer_->setObjectName("footer");
  footer_->setTextFormat(Qt::RichText);
  footer_->setWordWrap(true);
  // With this off, QLabel emits linkActivated instead of opening the browser itself, which leaves
  // the opening to the workspace.
  footer_->setOpenExternalLinks(false);
  footer_->setTextInteractionFlags(Qt::LinksAccessibleByMouse | Qt::LinksAccessibleByKeyboard);
  footer_->setText(FooterHtml(OutsideAddressOf("vantrel.privacy")));
  footer_->setForegroundRole(QPalette::PlaceholderText);
  brand::SetTextStyle(footer_, brand::TextStyle::kCaption);
  // The handler holds its own reference, so the workspace lives at least as long as the footer.
  std::shared_ptr<Workspace> ws = workspace_;
  QObject::connect(footer_, &QLabel::linkActivated, footer_, [ws](const QString& url) {
    if (ws) ws->OpenUrl(url.toStdString());
  });
  section_->SetFooter(footer_);
  layout_->addWidget(section_);
}

}  // namespace vn::app
