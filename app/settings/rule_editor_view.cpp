/*
 * Shows one rule as an editable page, with its run status, a preview of the saved rule, the form
 * and a save bar. Edits go into the draft held by editor_ and then through Edited(), while a
 * change in the model arrives through watch_ and runs the full Refresh(). Saving, deleting and
 * unlocking are coroutines that check a guard token after waiting, since the page may be gone by
 * then. RulePreview has its own controller and redraws from the controller's state. Replaced
 * widgets pass through Discard(), because a refresh can start inside one of their own signals.
 */
#include "settings/rule_editor_view.h"

#include <algorithm>

#include <QApplication>
#include <QFontDatabase>
#include <QHBoxLayout>
#include <QKeySequence>
#include <QPainter>
#include <QShortcut>
#include <QVBoxLayout>

#include "brand/icons.h"
#include "model/passwords_model.h"
#include "runtime/main_executor.h"
#include "settings/connect_sections.h"

namespace vn::app {

namespace {

constexpr auto kUser = PasswordsRPC::Priority::kUser;

// A static inside a function is constructed on first use, so the factory can be set during
// start-up without depending on the order of initialisation between files.
ConnectGuideFactory& GuideFactory() {
  static ConnectGuideFactory factory;
  return factory;
}

// A QPushButton does not size itself by a layout placed in it, so the minimum size is set by hand.
// The 16 is the two side margins of 8: a face 60 wide gives a button at least 76 wide. The height
// is the face plus 6 or the button's own hint, whichever is larger.
QPushButton* SmallButton(QWidget* face, QWidget* parent) {
  auto* b = new QPushButton(parent);
  auto* l = new QHBoxLayout(b);
  l->setContentsMargins(8, 0, 8, 0);
  l->addWidget(face);
  b->setMinimumWidth(face->sizeHint().width() + 16);
  b->setMinimumHeight(std::max(face->sizeHint().height() + 6, b->sizeHint().height()));
  return b;
}

// A busy-label button, its label returned through `label`.
QPushButton* BusyButton(BusyLabel::Content c, BusyLabel** label, QWidget* parent) {
  auto* face = new BusyLabel(std::move(c));
  *label = face;
  return SmallButton(face, parent);
}

QLabel* Caption(const std::string& text, QWidget* parent = nullptr) {
  QLabel* l = PlainLabel(text, parent);
  brand::SetTextStyle(l, brand::TextStyle::kCaption);
  Secondary(l);
  return l;
}

// GCC 12 under the sanitizers takes the empty optional moved into the Observed value for maybe
// uninitialized once the move is inlined (a false positive of the optimiser).
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
[[gnu::noinline]] void ClearPendingRemoval(PasswordsModel& model) { model.pending_removal = std::nullopt; }
#pragma GCC diagnostic pop

// Takes a widget off the screen at once and deletes it once the event that may be running in it
// has returned. Until then it waits, hidden, in `discarded` (a hidden child of the view), so it
// never outlives the view and the model the view holds.
void Discard(QWidget* w, QWidget* discarded) {
  w->hide();
  w->setParent(discarded);
  w->deleteLater();
}

// Deleting a layout item does not delete its widget, so widgets go to Discard() first. A nested
// layout is itself the item, so it has to be emptied before the delete below destroys it. Spacers
// need nothing more than that delete.
void ClearLayout(QLayout* layout, QWidget* discarded) {
  while (QLayoutItem* item = layout->takeAt(0)) {
    if (QWidget* w = item->widget()) Discard(w, discarded);
    if (QLayout* l = item->layout()) ClearLayout(l, discarded);
    delete item;
  }
}

}  // namespace

void SetConnectGuideFactory(ConnectGuideFactory factory) { GuideFactory() = std::move(factory); }

// A factory that has been set replaces the built-in guide entirely; with none, the standard one is
// made. Either way the caller gets an unparented widget unless the factory parents it, and
// RefreshStatus() sets the parent itself.
QWidget* MakeConnectGuide(std::shared_ptr<PasswordsModel> model, const ConnectGuideInput& input) {
  if (GuideFactory()) return GuideFactory()(std::move(model), input);
  return new ConnectAccessGuide(std::move(model), input);
}

QColor ColourOf(PreviewTint tint) {
  switch (tint) {
    case PreviewTint::kPrimary:
      return QApplication::palette().color(QPalette::WindowText);
    case PreviewTint::kSecondary:
      return brand::Secondary();
    case PreviewTint::kGreen:
      return brand::Green();
    case PreviewTint::kBlue:
      return brand::Blue();
    case PreviewTint::kOrange:
      return brand::Orange();
    case PreviewTint::kRed:
      return brand::Red();
    case PreviewTint::kPurple:
      return brand::Purple();
  }
  // Reached only by a value outside the enum, which is possible because the delegate casts a plain
  // int from the list model back to a tint.
  return brand::Secondary();
}

// ---- action rows -------------------------------------------------------------------------------

void PlanActionsModel::SetRows(std::vector<PreviewRow> rows) {
  beginResetModel();
  rows_ = std::move(rows);
  // The number on screen is carried over and can only shrink here: with 40 showing, 12 new rows
  // leave 12, while 60 new rows leave 40. Growing it is left to SetOnScreen(). The clamp sits
  // inside the reset, so views never see a count beyond the stored rows.
  on_screen_ = std::min(on_screen_, rows_.size());
  endResetModel();
}

// Shows the first n stored rows by inserting or removing at the end, so the view keeps the rows
// that stay. Going from 5 to 12 inserts rows 5 to 11, and going back removes the same range. An
// unchanged count has to return early, as the range would otherwise end before it starts. A count
// beyond the stored rows is cut to their number.
void PlanActionsModel::SetOnScreen(size_t n) {
  n = std::min(n, rows_.size());
  if (n == on_screen_) return;
  if (n > on_screen_) {
    beginInsertRows({}, static_cast<int>(on_screen_), static_cast<int>(n) - 1);
    on_screen_ = n;
    endInsertRows();
  } else {
    beginRemoveRows({}, static_cast<int>(n), static_cast<int>(on_screen_) - 1);
    on_screen_ = n;
    endRemoveRows();
  }
}

// Rows have no children, so a valid parent has none; the top level reports the rows on screen, not
// the rows stored.
int PlanActionsModel::rowCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : static_cast<int>(on_screen_);
}

QVariant PlanActionsModel::data(const QModelIndex& index, int role) const {
  // The bound is the on-screen count, so a stored row that is still held back yields no data.
  if (!index.isValid() || index.row() >= rowCount()) return {};
  const PreviewRow& r = RowAt(index.row());
  switch (role) {
    case Qt::DisplayRole:
      return QString::fromStdString(r.title);
    case Qt::ToolTipRole:
      return QString::fromStdString(r.tip);
    case kSymbolRole:
      return QString::fromStdString(r.symbol);
    case kTintRole:
      return static_cast<int>(r.tint);
    case kKindRole:
      return QString::fromStdString(r.kind);
    case kSideRole:
      return QString::fromStdString(r.side);
    default:
      return {};
  }
}

// Draws one row by hand in four columns: symbol, kind, title and side text. The kind has a fixed
// width of 96, the side text takes what it needs up to a third of the row, and the title gets the
// rest. save() and restore() keep the pen and font from leaking into the next row.
void PlanActionDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const {
  painter->save();
  const QRect r = option.rect.adjusted(8, 0, -8, 0);
  const int tint_role = index.data(PlanActionsModel::kTintRole).toInt();
  const std::string symbol_name = index.data(PlanActionsModel::kSymbolRole).toString().toStdString();
  // The tint belongs to the key because the colour is drawn into the pixmap. Each pair of symbol
  // and tint is thus rendered once and reused while scrolling.
  auto symbol = symbols_.find({symbol_name, tint_role});
  if (symbol == symbols_.end())
    symbol = symbols_
                 .emplace(std::pair{symbol_name, tint_role},
                          SymbolPixmap(symbol_name, 14, ColourOf(static_cast<PreviewTint>(tint_role))))
                 .first;
  // The pixmap is 14 high, so starting 7 above the centre line centres it.
  painter->drawPixmap(r.left() + 2, r.center().y() - 7, symbol->second);
  int x = r.left() + 18 + 10;
  QFont body = option.font;
  painter->setFont(body);
  painter->setPen(option.palette.color(QPalette::WindowText));
  painter->drawText(
      QRect(x, r.top(), 96, r.height()), Qt::AlignVCenter | Qt::AlignLeft,
      QFontMetrics(body).elidedText(index.data(PlanActionsModel::kKindRole).toString(), Qt::ElideRight, 96));
  x += 96 + 10;
  const QFont side_font = brand::Styled(option.font, brand::TextStyle::kCallout);
  const QString side = index.data(PlanActionsModel::kSideRole).toString();
  painter->setFont(side_font);
  const QFontMetrics side_metrics = painter->fontMetrics();
  // With r starting at 0 and 300 wide, a side text of 150 would need 152 and is cut to 100.
  const int side_w = std::min(side_metrics.horizontalAdvance(side) + 2, r.width() / 3);
  QFont mono = QFontDatabase::systemFont(QFontDatabase::FixedFont);
  mono.setPointSizeF(body.pointSizeF());
  painter->setFont(mono);
  // In that same row x has reached 134 and r.right() is 299, so the title gets 299 - 100 - 8 - 134
  // = 57. In a very narrow row the result would be negative, hence the floor at 0.
  const int title_w = std::max(0, r.right() - side_w - 8 - x);
  painter->drawText(QRect(x, r.top(), title_w, r.height()), Qt::AlignVCenter | Qt::AlignLeft,
                    QFontMetrics(mono).elidedText(index.data(Qt::DisplayRole).toString(), Qt::ElideRight, title_w));
  painter->setFont(side_font);
  painter->setPen(brand::Secondary());
  painter->drawText(QRect(r.right() - side_w, r.top(), side_w, r.height()), Qt::AlignVCenter | Qt::AlignRight,
                    side_metrics.elidedText(side, Qt::ElideRight, side_w));
  painter->restore();
}

// Rebuild() multiplies this same height by the number of rows to size the list, and the list
// assumes uniform items, so the height must stay constant.
QSize PlanActionDelegate::sizeHint(const QStyleOptionViewItem&, const QModelIndex&) const { return {200, kRowHeight}; }

// ---- the preview -------------------------------------------------------------------------------

RulePreview::RulePreview(std::shared_ptr<PasswordsModel> model, Rule rule, int64_t reload_token, int row_limit,
                         QWidget* parent)
    : QWidget(parent),
      model_(model),
      controller_(std::make_unique<PreviewController>(model, rule, row_limit)),
      watch_(model, [this] { Refresh(); }) {
  setObjectName("rulePreview");
  // Replaced widgets wait here until the event loop deletes them. As a child of the preview it
  // takes any that are left along when the preview goes.
  discarded_ = new QWidget(this);
  discarded_->hide();
  auto* v = new QVBoxLayout(this);
  v->setContentsMargins(0, 0, 0, 0);
  v->setSpacing(6);

  auto* head = new QHBoxLayout();
  head->setSpacing(8);
  QLabel* title = PlainLabel(PreviewTexts::kTitle, this);
  brand::SetTextStyle(title, brand::TextStyle::kCallout, QFont::DemiBold);
  Secondary(title);
  head->addWidget(title);
  head->addStretch(1);
  decline_ =
      BusyButton({PreviewTexts::kDecline, PreviewTexts::kDeclining, "hand.raised.slash", false}, &decline_label_, this);
  decline_->setObjectName("declineButton");
  decline_->setToolTip(PreviewTexts::kDeclineTip);
  refresh_ =
      BusyButton({PreviewTexts::kRefresh, PreviewTexts::kRefreshing, "arrow.clockwise", false}, &refresh_label_, this);
  refresh_->setObjectName("refreshPreview");
  apply_ = BusyButton({"Apply", PreviewTexts::kApplying, std::nullopt, false}, &apply_label_, this);
  apply_->setObjectName("applyButton");
  head->addWidget(refresh_);
  head->addWidget(decline_);
  head->addWidget(apply_);
  v->addLayout(head);

  auto* card = new Tile(brand::Quaternary(), 8, this);
  card->setObjectName("previewCard");
  auto* cv = new QVBoxLayout(card);
  cv->setContentsMargins(12, 10, 12, 10);
  cv->setSpacing(8);
  content_ = new QVBoxLayout();
  content_->setSpacing(8);
  cv->addLayout(content_);
  rows_model_ = new PlanActionsModel();
  // A view does not own its model, so the preview takes ownership.
  rows_model_->setParent(this);
  rows_ = new QListView(card);
  rows_->setObjectName("planActions");
  rows_->setModel(rows_model_);
  rows_->setItemDelegate(new PlanActionDelegate(rows_));
  rows_->setUniformItemSizes(true);
  rows_->setFrameShape(QFrame::NoFrame);
  rows_->setSelectionMode(QAbstractItemView::NoSelection);
  rows_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  rows_->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
  rows_->viewport()->setAutoFillBackground(false);
  rows_->setAutoFillBackground(false);
  cv->addWidget(rows_);
  show_all_ = new QPushButton(card);
  show_all_->setObjectName("showAll");
  show_all_->setFlat(true);
  show_all_->setCursor(Qt::PointingHandCursor);
  show_all_->setStyleSheet(
      QString("QPushButton { color: %1; border: none; text-align: left; }").arg(brand::Accent().name()));
  cv->addWidget(show_all_, 0, Qt::AlignLeft);
  v->addWidget(card);
  footer_ = PlainLabel("", this);
  footer_->setObjectName("previewFooter");
  brand::SetTextStyle(footer_, brand::TextStyle::kCaption);
  QPalette p = footer_->palette();
  QColor tertiary = p.color(QPalette::WindowText);
  tertiary.setAlphaF(0.3);
  p.setColor(QPalette::WindowText, tertiary);
  footer_->setPalette(p);
  footer_->setWordWrap(true);
  v->addWidget(footer_);

  QObject::connect(refresh_, &QPushButton::clicked, this,
                   [this] { Spawn(*MainExecutor::Shared(), controller_->Load()); });
  QObject::connect(decline_, &QPushButton::clicked, this, [this] {
    // The plan is read at the moment of the click, so the controller gets the one the preview
    // holds then. Without a plan the click does nothing.
    if (const auto& plan = controller_->state().plan) Spawn(*MainExecutor::Shared(), controller_->Decline(*plan));
  });
  QObject::connect(apply_, &QPushButton::clicked, this, [this] {
    if (const auto& plan = controller_->state().plan) Spawn(*MainExecutor::Shared(), controller_->Apply(*plan));
  });
  QObject::connect(show_all_, &QPushButton::clicked, this, [this] { controller_->ToggleShowAll(); });
  controller_->on_change = [this] { Refresh(); };
  // The first Refresh() gives the widgets a valid state before anything is loaded. SetRule() then
  // normally only stores the rule, as the widget is not visible while it is being constructed.
  Refresh();
  SetRule(std::move(rule), reload_token);
}

// The values are stored even while hidden, but reach the controller only when the preview is
// visible. showEvent() passes on the latest ones, so several changes made while hidden lead to a
// single call.
void RulePreview::SetRule(Rule rule, int64_t reload_token) {
  rule_ = std::move(rule);
  reload_token_ = reload_token;
  if (isVisible()) controller_->SetRule(rule_, reload_token_);
}

void RulePreview::showEvent(QShowEvent* e) {
  QWidget::showEvent(e);
  // The preview loads once it is on screen (not while a gate stands before the page).
  controller_->SetRule(rule_, reload_token_);
}

// Reads the counts back from the labels on screen, as pairs of label and value, in that order.
// Only direct children are searched, since each "stat" column holds its own two labels. Without a
// plan there is no counts row and the list is empty.
std::vector<std::pair<std::string, std::string>> RulePreview::shown_counts() const {
  std::vector<std::pair<std::string, std::string>> out;
  if (counts_ == nullptr) return out;
  for (QWidget* col : counts_->findChildren<QWidget*>("stat", Qt::FindDirectChildrenOnly)) {
    auto* value = col->findChild<QLabel*>("statValue");
    auto* label = col->findChild<QLabel*>("statLabel");
    out.emplace_back(label->text().toStdString(), value->text().toStdString());
  }
  return out;
}

// Updates the lasting buttons in place and leaves the changing content to Rebuild(). While the
// controller is working all three buttons are disabled, so no second action can be started from
// here.
void RulePreview::Refresh() {
  const PreviewController& c = *controller_;
  const PreviewState& s = c.state();
  refresh_->setEnabled(!s.working);
  refresh_label_->setBusy(c.refresh_busy());
  decline_->setVisible(c.shows_decline());
  decline_->setEnabled(!s.working);
  decline_label_->setBusy(s.declining);
  apply_->setVisible(c.shows_apply());
  apply_->setEnabled(!s.working);
  if (s.plan) {
    auto* fresh = new BusyLabel({PreviewTexts::ApplyTitle(*s.plan), PreviewTexts::kApplying, std::nullopt, s.applying});
    // The new face is built first to learn its text, then compared with the one on show. Only a
    // different title or spinner state replaces the label; otherwise the new one is thrown away
    // and the current label, with its running spinner, stays.
    if (fresh->text() != apply_label_->text() || s.applying != apply_label_->spinnerShown()) {
      // takeAt() hands over the layout item, which is deleted here, while the label itself goes
      // through Discard().
      delete apply_->layout()->takeAt(0);
      Discard(apply_label_, discarded_);
      apply_label_ = fresh;
      apply_->layout()->addWidget(fresh);
      // The 16 matches the side margins SmallButton() gave this button.
      apply_->setMinimumWidth(fresh->sizeHint().width() + 16);
    } else {
      delete fresh;
    }
    const QColor tint = s.plan->needsApproval ? brand::Orange() : brand::Accent();
    apply_->setStyleSheet(QString("QPushButton { background: %1; color: white; border-radius: 5px; padding: 2px 8px; }"
                                  "QPushButton:disabled { background: %2; }")
                              .arg(tint.name(), tint.lighter(140).name()));
    apply_label_->setStyleSheet("color: white;");
  }
  Rebuild();
}

// Empties the content area and builds it again from the controller's state, which spares tracking
// which notes came or went. The action list is the exception: it stays in place and gets new rows
// only with a new plan.
void RulePreview::Rebuild() {
  const PreviewController& c = *controller_;
  const PreviewState& s = c.state();
  ClearLayout(content_, discarded_);
  // The old widgets are about to be deleted, so each pointer to them is cleared before any branch
  // below may set it again. A pointer that stays null means that part is not shown.
  working_note_ = nullptr;
  error_banner_ = nullptr;
  approval_banner_ = nullptr;
  declined_note_ = nullptr;
  hint_ = nullptr;
  nothing_ = nullptr;
  counts_ = nullptr;
  result_line_ = nullptr;
  result_errors_.clear();
  not_previewed_ = nullptr;
  auto* holder = content_->parentWidget();

  // With a plan on show, the note stands above it. Without one, the last branch of this function
  // makes the note instead, so there is never more than one.
  if (std::optional<std::string> note = c.working_note(); note && s.plan) {
    working_note_ = new WorkingNote(model_, *note, s.working_serial, holder);
    content_->addWidget(working_note_);
  }
  if (s.error) {
    error_banner_ = ErrorBanner(
        *s.error, brand::Orange(), "exclamationmark.triangle.fill", [this] { controller_->DismissError(); }, holder);
    error_banner_->setObjectName("previewError");
    content_->addWidget(error_banner_);
  }
  if (s.plan) {
    counts_ = new QWidget(holder);
    counts_->setObjectName("counts");
    auto* row = new QHBoxLayout(counts_);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    for (const PreviewStat& stat : PreviewTexts::Counts(*s.plan)) {
      if (stat.divider_before) {
        row->addSpacing(8);
        auto* line = new QFrame(counts_);
        line->setFrameShape(QFrame::VLine);
        line->setFixedHeight(30);
        line->setStyleSheet(QString("color: %1").arg(brand::Quaternary().name(QColor::HexArgb)));
        row->addWidget(line);
        row->addSpacing(8);
      }
      auto* col = new QWidget(counts_);
      col->setObjectName("stat");
      auto* cv = new QVBoxLayout(col);
      cv->setContentsMargins(0, 0, 0, 0);
      cv->setSpacing(2);
      QLabel* value = PlainLabel(std::to_string(stat.value), col);
      value->setObjectName("statValue");
      value->setFont(brand::MonospacedDigits(brand::Styled(value->font(), brand::TextStyle::kTitle3, QFont::DemiBold)));
      QPalette vp = value->palette();
      vp.setColor(QPalette::WindowText, ColourOf(stat.shown()));
      value->setPalette(vp);
      value->setAlignment(Qt::AlignHCenter);
      QLabel* label = Caption(stat.label, col);
      label->setObjectName("statLabel");
      label->setAlignment(Qt::AlignHCenter);
      cv->addWidget(value);
      cv->addWidget(label);
      row->addWidget(col, 1);
    }
    content_->addWidget(counts_);
    if (std::optional<std::string> h = c.hint()) {
      hint_ = new SymbolText("eye", brand::Secondary(), *h, brand::TextStyle::kCallout, std::nullopt, holder);
      hint_->setObjectName("previewHint");
      Secondary(hint_->textLabel());
      content_->addWidget(hint_);
    }
    // A plan that awaits approval and one that was declined are shown as alternatives, and the
    // approval banner wins.
    if (std::optional<std::string> a = c.approval_banner()) {
      approval_banner_ = ErrorBanner(*a, brand::Orange(), "hand.raised.fill", nullptr, holder);
      approval_banner_->setObjectName("approvalBanner");
      content_->addWidget(approval_banner_);
    } else if (std::optional<std::string> d = c.declined_note()) {
      declined_note_ = new SymbolText("hand.raised.slash.fill", brand::Secondary(), *d, brand::TextStyle::kCallout,
                                      std::nullopt, holder);
      declined_note_->setObjectName("declinedNote");
      Secondary(declined_note_->textLabel());
      content_->addWidget(declined_note_);
    }
    if (s.result) {
      // One failed action is enough to turn the whole result line red, even if others succeeded.
      const bool failed = s.result->failed != 0;
      result_line_ = new SymbolText(failed ? "xmark.octagon.fill" : "checkmark.circle.fill",
                                    failed ? brand::Red() : brand::Green(), PreviewTexts::ResultLine(*s.result),
                                    brand::TextStyle::kBody, std::nullopt, holder);
      result_line_->setObjectName("resultLine");
      content_->addWidget(result_line_);
      for (const std::string& e : PreviewTexts::ResultErrors(*s.result)) {
        QLabel* l = PlainLabel(e, holder);
        l->setWordWrap(true);
        brand::SetTextStyle(l, brand::TextStyle::kCallout);
        QPalette lp = l->palette();
        lp.setColor(QPalette::WindowText, brand::Red());
        l->setPalette(lp);
        result_errors_.push_back(l);
        content_->addWidget(l);
      }
    }
    // Refresh() runs for many reasons, such as a spinner starting. Comparing the plan's serial
    // avoids resetting the list each time for a plan it already holds.
    if (rows_key_ != s.plan_serial) {
      std::vector<PreviewRow> rows;
      for (const PlanAction& a : PreviewTexts::Shown(*s.plan)) rows.push_back(c.Row(a));
      rows_model_->SetRows(std::move(rows));
      rows_key_ = s.plan_serial;
    }
    const size_t listed = rows_model_->size();
    if (listed == 0) {
      nothing_ =
          new SymbolText("checkmark.seal.fill", brand::Secondary(), PreviewTexts::NothingText(s.result.has_value()),
                         brand::TextStyle::kBody, std::nullopt, holder);
      nothing_->setObjectName("nothingToDo");
      content_->addWidget(nothing_);
    }
    // With 30 rows and a limit of 5 this gives 5, or 30 once all are shown. A negative limit
    // counts as 0, since the cast to an unsigned type would otherwise turn it into a huge number.
    const size_t on_screen = s.show_all ? listed : std::min(listed, static_cast<size_t>(std::max(c.row_limit(), 0)));
    rows_model_->SetOnScreen(on_screen);
    rows_->setVisible(on_screen > 0);
    // The list is as high as its rows, up to kMaxListRows, and scrolls beyond that. Five rows come
    // to five row heights plus 2.
    rows_->setFixedHeight(static_cast<int>(std::min<size_t>(on_screen, kMaxListRows)) * PlanActionDelegate::kRowHeight +
                          2);
    // No title means there is nothing to expand or fold, and the button is hidden.
    const std::optional<std::string> more = PreviewTexts::ShowAllTitle(listed, c.row_limit(), s.show_all);
    show_all_->setVisible(more.has_value());
    if (more) show_all_->setText(QString::fromStdString(*more));
    footer_->setText(QString::fromStdString(PreviewTexts::Footer(s.plan->fingerprint)));
    footer_->show();
  } else {
    if (rows_model_->size() != 0) rows_model_->SetRows({});
    // Forgetting the key makes the next plan fill the rows again, even if its serial were the one
    // last shown; the rows have just been emptied.
    rows_key_ = -1;
    rows_->hide();
    show_all_->hide();
    footer_->hide();
    if (s.working) {
      // The note's text is taken without a check, so working_note() must hold one whenever the
      // state says it is working.
      working_note_ = new WorkingNote(model_, *c.working_note(), s.working_serial, holder);
      content_->addWidget(working_note_);
    } else if (!s.error) {
      not_previewed_ = PlainLabel(PreviewTexts::kNotPreviewed, holder);
      not_previewed_->setObjectName("notPreviewed");
      Secondary(not_previewed_);
      content_->addWidget(not_previewed_);
    }
  }
}

// ---- the page ----------------------------------------------------------------------------------

Binding<Endpoint> RuleDetail::EndpointBinding(Endpoint Rule::*side) {
  // The member pointer chooses the source or the target, so both endpoint rows share this code.
  // Reading goes to the live draft, and writing changes it and then refreshes what depends on it.
  return {[this, side] { return editor_.rule.*side; },
          [this, side](Endpoint e) {
            editor_.rule.*side = std::move(e);
            Edited();
          }};
}

// Builds the lasting widgets once and leaves their content to the final Refresh(). For a new rule
// the enabled switch, the preview and the delete button are not made, so code that uses them has
// to allow for null. The page keeps the model alive through its shared pointer.
RuleDetail::RuleDetail(std::shared_ptr<PasswordsModel> model, Rule original, bool is_new, QWidget* parent)
    : DetailPane(parent), model_(model), editor_(std::move(original), is_new), watch_(model, [this] { Refresh(); }) {
  setObjectName(is_new ? "newRulePage" : "rulePage");
  discarded_ = new QWidget(this);
  discarded_->hide();
  pane_ = new FormPane();
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  outer->addWidget(pane_);

  // 1. The header section.
  auto* head = new QWidget();
  head->setObjectName("ruleHeader");
  head_ = new QVBoxLayout(head);
  head_->setContentsMargins(4, 4, 4, 4);
  head_->setSpacing(10);
  pane_->AddWidget(head);
  if (!is_new) {
    switch_ = new QCheckBox();
    switch_->setObjectName("enabledSwitch");
    switch_->setAccessibleName("Enabled");
    // clicked comes only from the user, unlike toggled, so setChecked() in RefreshHeader() does
    // not start another save.
    QObject::connect(switch_, &QCheckBox::clicked, this, [this](bool on) { SetEnabled(on); });
  }
  header_ = new DetailHeader(editor_.header_symbol(), brand::Secondary(), editor_.title(), "", switch_);
  head_->addWidget(header_);
  status_box_ = new QWidget();
  status_box_->setObjectName("runStatus");
  auto* sb = new QVBoxLayout(status_box_);
  sb->setContentsMargins(0, 0, 0, 0);
  sb->setSpacing(10);
  head_->addWidget(status_box_);
  notices_ = new QWidget();
  auto* nv = new QVBoxLayout(notices_);
  nv->setContentsMargins(0, 0, 0, 0);
  nv->setSpacing(10);
  head_->addWidget(notices_);

  // 2. The preview of the saved rule.
  if (!is_new) {
    preview_ = new RulePreview(model_, editor_.original, preview_token_, kPreviewRows);
    preview_->setContentsMargins(4, 0, 4, 0);
    pane_->AddWidget(preview_);
  }

  // 3. Rule.
  auto* sides = pane_->AddSection(new FormSection("Rule"));
  name_ = new QLineEdit();
  name_->setObjectName("ruleName");
  name_->setAccessibleName("Name");
  name_->setPlaceholderText("e.g. Shared passwords");
  name_->setMaximumWidth(EndpointRow::kFieldMaxWidth + 80);
  // textEdited is not emitted by setText(), so filling the field in RefreshForm() does not count
  // as an edit.
  QObject::connect(name_, &QLineEdit::textEdited, this, [this](const QString& text) {
    editor_.rule.name = text.toStdString();
    Edited();
  });
  sides->AddRow(new LabeledRow("Name", std::nullopt, name_));
  from_ = new EndpointRow(model_, "From", EndpointBinding(&Rule::source));
  from_->setObjectName("from");
  to_ = new EndpointRow(model_, "To", EndpointBinding(&Rule::target));
  to_->setObjectName("to");
  sides->AddRow(from_);
  sides->AddRow(to_);

  // 4. How.
  auto* how = pane_->AddSection(new FormSection("How"));
  auto* modes = new QWidget();
  auto* mr = new QHBoxLayout(modes);
  mr->setContentsMargins(12, 8, 12, 4);
  mr->setSpacing(0);
  modes_ = new QButtonGroup(this);
  modes_->setExclusive(true);
  for (RuleMode m : kAllRuleModes) {
    const std::string text(RuleModeText(m));
    std::string title = text;
    // Shifts the first letter to upper case by its ASCII distance: 'm' is 109, and 109 - 97 + 65 =
    // 77, which is 'M'. This holds only while each mode's text starts with a lower-case ASCII
    // letter.
    title[0] = static_cast<char>(title[0] - 'a' + 'A');
    auto* b = new QPushButton(SymbolIcon(RuleModeSymbol(text)), QString::fromStdString(title), modes);
    b->setCheckable(true);
    b->setObjectName(QString::fromStdString("mode-" + text));
    // RefreshForm() compares this untouched text with the draft's mode; the button's title can't
    // serve, as it is capitalised.
    b->setProperty("mode", QString::fromStdString(text));
    modes_->addButton(b);
    mode_buttons_.push_back(b);
    mr->addWidget(b, 1);
    QObject::connect(b, &QPushButton::clicked, this, [this, text] {
      // RefreshForm() raises this flag while it sets the buttons, so its own changes are not taken
      // for the user's.
      if (filling_) return;
      editor_.rule.mode = text;
      Edited();
    });
  }
  modes->setAccessibleName("Mode");
  how->AddRow(modes);
  mode_note_ = new FootNote("");
  mode_note_->setObjectName("modeNote");
  mode_note_->setContentsMargins(12, 0, 12, 8);
  how->AddRow(mode_note_);
  propagate_row_ = new QWidget();
  auto* pr = new QVBoxLayout(propagate_row_);
  pr->setContentsMargins(12, 6, 12, 6);
  pr->setSpacing(2);
  propagate_ = new QCheckBox("Propagate deletions");
  propagate_->setObjectName("propagate");
  QObject::connect(propagate_, &QCheckBox::clicked, this, [this](bool on) {
    editor_.SetDeletePropagation(on);
    Edited();
  });
  propagate_detail_ = PlainLabel("", propagate_row_);
  propagate_detail_->setWordWrap(true);
  Secondary(propagate_detail_);
  pr->addWidget(propagate_);
  pr->addWidget(propagate_detail_);
  how->AddRow(propagate_row_);
  // The picker gets the whole rule rather than one field, and a change replaces the entire draft
  // before the page is refreshed.
  delete_ = new DeleteActionPicker(model_, Binding<Rule>{[this] { return editor_.rule; },
                                                         [this](Rule r) {
                                                           editor_.rule = std::move(r);
                                                           Edited();
                                                         }});
  delete_->setContentsMargins(12, 6, 12, 4);
  how->AddRow(delete_);
  deletions_warning_ =
      new SymbolText("exclamationmark.triangle.fill", brand::Orange(), kDeletionsReachText, brand::TextStyle::kCallout);
  deletions_warning_->setObjectName("deletionsWarning");
  deletions_warning_->textLabel()->setStyleSheet(QString("color: %1").arg(brand::Orange().name()));
  deletions_warning_->setContentsMargins(12, 0, 12, 8);
  how->AddRow(deletions_warning_);

  // 5. Item types, with Delete Rule… under them for a saved rule.
  auto* types = pane_->AddSection(new FormSection("Item types"));
  types_ = new ItemTypePicker(Binding<std::optional<RuleFilter>>{[this] { return editor_.rule.filter; },
                                                                 [this](std::optional<RuleFilter> f) {
                                                                   editor_.rule.filter = std::move(f);
                                                                   Edited();
                                                                 }},
                              3);
  types_->setContentsMargins(12, 6, 12, 8);
  types->AddRow(types_);
  if (!is_new) {
    auto* foot = new QWidget();
    auto* fr = new QHBoxLayout(foot);
    fr->setContentsMargins(0, 4, 0, 0);
    fr->addStretch(1);
    delete_button_ = new QPushButton("Delete Rule\u2026", foot);
    delete_button_->setObjectName("deleteRule");
    delete_button_->setStyleSheet(QString("QPushButton { color: %1; }").arg(brand::Red().name()));
    // The button deletes nothing. It only marks the rule in the model as pending removal;
    // RefreshStatus() then shows the confirmation, and DeleteRule() runs once that is accepted.
    QObject::connect(delete_button_, &QPushButton::clicked, this,
                     [this] { model_->pending_removal = SettingsPane::Rule(editor_.original.id); });
    fr->addWidget(delete_button_);
    types->SetFooter(foot);
  }

  // The save bar.
  auto* bar = new QWidget();
  bar->setObjectName("saveBar");
  auto* br = new QHBoxLayout(bar);
  br->setContentsMargins(0, 0, 0, 0);
  br->setSpacing(10);
  bar_symbol_ = new QLabel(bar);
  bar_symbol_->setFixedSize(16, 16);
  br->addWidget(bar_symbol_);
  bar_text_ = PlainLabel("", bar);
  bar_text_->setObjectName("barText");
  brand::SetTextStyle(bar_text_, brand::TextStyle::kCallout);
  Secondary(bar_text_);
  br->addWidget(bar_text_);
  bar_warning_ = PlainLabel(RuleEditorState::kEndpointsWarning, bar);
  bar_warning_->setObjectName("barWarning");
  brand::SetTextStyle(bar_warning_, brand::TextStyle::kCallout);
  bar_warning_->setStyleSheet(QString("color: %1").arg(brand::Orange().name()));
  br->addWidget(bar_warning_);
  br->addStretch(1);
  bar_spinner_ = new Spinner(bar);
  br->addWidget(bar_spinner_);
  cancel_ = new QPushButton(QString::fromStdString(editor_.cancel_title()), bar);
  cancel_->setObjectName("cancelButton");
  save_ = new QPushButton(QString::fromStdString(editor_.save_title()), bar);
  save_->setObjectName("saveButton");
  save_->setDefault(true);
  br->addWidget(cancel_);
  br->addWidget(save_);
  QObject::connect(cancel_, &QPushButton::clicked, this, [this] { Cancel(); });
  QObject::connect(save_, &QPushButton::clicked, this, [this] { Save(); });
  pane_->SetBar(bar);
  // bar_ is what the pane returns, not the widget handed in, and RefreshBar() shows and hides that
  // one.
  bar_ = pane_->bar();

  auto* escape = new QShortcut(QKeySequence(Qt::Key_Escape), this);
  // The shortcut acts only while the focus is on this page or inside it, so Escape elsewhere in
  // the window is left alone.
  escape->setContext(Qt::WidgetWithChildrenShortcut);
  QObject::connect(escape, &QShortcut::activated, this, [this] {
    // A shortcut bypasses the button, so the button's visibility and enabled state are checked
    // here. Otherwise Escape would act while the bar is hidden.
    if (bar_->isVisible() && cancel_->isEnabled()) Cancel();
  });
  auto* save_key = new QShortcut(QKeySequence::Save, this);
  save_key->setContext(Qt::WidgetWithChildrenShortcut);
  QObject::connect(save_key, &QShortcut::activated, this, [this] {
    // The same check keeps the save key from saving an unchanged or incomplete draft whose button
    // is hidden or disabled.
    if (bar_->isVisible() && save_->isEnabled()) Save();
  });

  // This has to come last, as it touches widgets from all the sections above.
  Refresh();
}

RuleDetail::~RuleDetail() {
  // Leaving the page drops the rule's check result.
  const std::string& id = editor_.original.id;
  // The map is replaced as a whole, not edited in place, so the change goes through the model's
  // assignment. The test first avoids an assignment when this rule has no result.
  if (model_->check_results.get().contains(id)) {
    std::map<std::string, CheckResult> results = model_->check_results.get();
    results.erase(id);
    model_->check_results = std::move(results);
  }
}

// Takes over a newer saved version only if it belongs to this rule and really differs; a new rule
// has no saved version to follow. The refresh runs in any case, since other parts of the model may
// have changed.
void RuleDetail::Update(const PaneInput& input) {
  if (!editor_.is_new && input.rule && input.rule->id == editor_.original.id && !(*input.rule == editor_.original))
    editor_.OriginalChanged(*input.rule);
  Refresh();
}

// Brings the editor up to date when the saved rule has changed in the model. If the model no
// longer knows the rule, the editor keeps the last version it had.
void RuleDetail::FollowOriginal() {
  if (editor_.is_new) return;
  const RuleStatus* r = model_->rule(editor_.original.id);
  if (r != nullptr && !(r->rule == editor_.original)) editor_.OriginalChanged(r->rule);
}

// Refreshes only what follows the draft. The status rows and notices are not rebuilt, and the
// preview stays on the saved rule, so typing in a field stays cheap and starts no new preview.
void RuleDetail::Edited() {
  RefreshHeader();
  RefreshForm();
  RefreshBar();
}

// Following the saved rule comes first, because every later step reads the editor. The preview is
// handed the saved rule, not the draft, together with the current reload token.
void RuleDetail::Refresh() {
  FollowOriginal();
  RefreshHeader();
  RefreshStatus();
  RefreshForm();
  RefreshBar();
  if (preview_ != nullptr) preview_->SetRule(editor_.original, preview_token_);
}

void RuleDetail::RefreshHeader() {
  const Rule& r = editor_.rule;
  const std::string symbol = editor_.header_symbol();
  const QColor tint = r.enabled ? brand::Accent() : brand::Secondary();
  if (symbol != header_symbol_ || tint != header_tint_) {
    // The tile is drawn once; a new symbol or tint makes the header anew (the switch moves over).
    auto* fresh = new DetailHeader(symbol, tint, editor_.title(), model_->Sentence(r), switch_);
    fresh->setObjectName("ruleDetailHeader");
    // The new header was given the switch when it was made, so the switch no longer belongs to the
    // old header when that is discarded. replaceWidget() returns the old layout item, which the
    // caller has to delete; the old header itself goes through Discard().
    delete head_->replaceWidget(header_, fresh);
    Discard(header_, discarded_);
    header_ = fresh;
    header_symbol_ = symbol;
    header_tint_ = tint;
  } else {
    header_->titleLabel()->SetFullText(editor_.title());
    header_->subtitleLabel()->setText(QString::fromStdString(model_->Sentence(r)));
  }
  if (switch_ != nullptr) {
    // Shows the draft's value, which also puts the switch back if the draft was reverted.
    switch_->setChecked(r.enabled);
    switch_->setToolTip(QString::fromStdString(editor_.switch_tip()));
  }
}

// Rebuilds the status rows and the notices from scratch out of the model's current status. As in
// the preview, the pointers are cleared first, so null means the row is not shown. The rows are
// cheap to make, and this way none can be left over from an earlier state.
void RuleDetail::RefreshStatus() {
  auto* box = static_cast<QVBoxLayout*>(status_box_->layout());
  ClearLayout(box, discarded_);
  pill_ = nullptr;
  status_line_ = nullptr;
  run_button_ = nullptr;
  run_label_ = nullptr;
  run_panel_ = nullptr;
  check_row_ = nullptr;
  recent_row_ = nullptr;
  unlock_buttons_.clear();
  unlock_labels_.clear();
  stale_row_ = nullptr;
  failure_banner_ = nullptr;
  blocked_banner_ = nullptr;
  connect_guide_ = nullptr;
  new_note_ = nullptr;

  const RuleStatus* status = model_->rule(editor_.original.id);
  // The model has no status for a rule that was never saved, so the page shows a note instead of a
  // run state.
  if (status == nullptr) {
    new_note_ = PlainLabel(RuleEditorState::kNewRuleNote, status_box_);
    new_note_->setObjectName("newRuleNote");
    new_note_->setWordWrap(true);
    brand::SetTextStyle(new_note_, brand::TextStyle::kCallout);
    Secondary(new_note_);
    box->addWidget(new_note_);
  } else {
    // The look is worked out once from the status, the draft and the unlock in progress. The code
    // below only turns it into widgets.
    const RunStatusModel s = RunStatusModel::Of(*model_, *status, editor_.rule, unlocking_);
    const std::string id = status->rule.id;
    // The button can stand in the first row or in the unlock row, so this makes it for whichever
    // parent asks. It refers to s and id on the stack and must be called only within this block,
    // whereas the click handler it connects takes copies and lives on.
    auto run_button = [this, &s, &id](QWidget* parent) {
      QPushButton* b;
      // Running next is offered as a plain button with no busy face, so there is no label to keep.
      if (s.run_button.run_next) {
        b = new QPushButton(SymbolIcon(s.run_button.symbol), QString::fromStdString(s.run_button.title), parent);
        run_label_ = nullptr;
      } else {
        b = BusyButton({s.run_button.title, s.run_button.busy_title, s.run_button.symbol, s.run_button.busy},
                       &run_label_, parent);
      }
      b->setObjectName("runButton");
      b->setEnabled(s.run_button.enabled);
      b->setToolTip(QString::fromStdString(s.run_button.tip));
      QObject::connect(b, &QPushButton::clicked, this,
                       [model = model_, id] { Spawn(*MainExecutor::Shared(), model->Check(id)); });
      run_button_ = b;
      return b;
    };

    auto* row = new QWidget(status_box_);
    auto* rl = new QHBoxLayout(row);
    rl->setContentsMargins(0, 0, 0, 0);
    rl->setSpacing(8);
    pill_ = new StatusPill(s.health, std::nullopt, row);
    rl->addWidget(pill_);
    status_line_ = PlainLabel(s.line, row);
    status_line_->setObjectName("statusLine");
    status_line_->setWordWrap(true);
    brand::SetTextStyle(status_line_, brand::TextStyle::kCallout);
    Secondary(status_line_);
    rl->addWidget(status_line_, 1);
    rl->addSpacing(8);
    if (s.shows_run_button) rl->addWidget(run_button(row));
    box->addWidget(row);

    // While the rule runs, the live panel takes the place of the last result, the unlock row and
    // the stale or failure notes.
    if (s.active) {
      run_panel_ = new RuleRunPanel(model_, id, status_box_);
      box->addWidget(run_panel_);
    } else {
      // A fresh check result takes precedence over the recent event, so at most one of the two
      // rows appears.
      if (s.check_result) {
        check_row_ = new CheckResultRow(*s.check_result, status_box_);
        box->addWidget(check_row_);
      } else if (s.recent_text) {
        recent_row_ = new SymbolText(s.recent_symbol, brand::Secondary(), *s.recent_text, brand::TextStyle::kCallout,
                                     std::nullopt, status_box_);
        recent_row_->setObjectName("recentEvent");
        Secondary(recent_row_->textLabel());
        box->addWidget(recent_row_);
      }
      if (s.shows_unlock_row) {
        auto* unlock = new QWidget(status_box_);
        unlock->setObjectName("unlockRow");
        auto* ul = new QHBoxLayout(unlock);
        ul->setContentsMargins(0, 0, 0, 0);
        ul->setSpacing(8);
        for (const UnlockButtonLook& u : s.unlock_buttons) {
          QPushButton* b;
          if (u.opens_page) {
            b = new QPushButton(SymbolIcon("lock.open"), QString::fromStdString(u.title), unlock);
            // A null entry keeps this list in step with unlock_buttons_, so the same index means
            // the same connector in both.
            unlock_labels_.push_back(nullptr);
            QObject::connect(b, &QPushButton::clicked, this, [this, c = u.connector] {
              model_->selection = SettingsPane{SettingsPane::Kind::kAccount, c};
            });
          } else {
            BusyLabel* label = nullptr;
            b = BusyButton({u.title, UnlockButtonLook::kBusyTitle, "touchid", u.busy}, &label, unlock);
            unlock_labels_.push_back(label);
            b->setEnabled(u.enabled);
            QObject::connect(b, &QPushButton::clicked, this, [this, c = u.connector] {
              // One unlock runs at a time: a second click is ignored until RunUnlock() clears
              // unlocking_. The flag is set before the coroutine starts, and the Refresh() below
              // shows it as a busy button. That refresh replaces the very button that was clicked,
              // which works because Discard() deletes it later.
              if (unlocking_) return;
              unlocking_ = c;
              error_.reset();
              Spawn(*MainExecutor::Shared(), RunUnlock(c));
              Refresh();
            });
          }
          b->setObjectName(QString::fromStdString("unlock-" + u.connector));
          unlock_buttons_.push_back(b);
          ul->addWidget(b);
        }
        // With no account to unlock from here, the row offers the run button instead.
        if (s.unlock_buttons.empty()) ul->addWidget(run_button(unlock));
        ul->addStretch(1);
        box->addWidget(unlock);
      }
      // A stale status hides the failure banner, as the two are alternatives here.
      if (s.stale) {
        stale_row_ = new SymbolText("clock.arrow.circlepath", brand::Secondary(), *s.stale, brand::TextStyle::kCallout,
                                    std::nullopt, status_box_);
        stale_row_->setObjectName("staleWarning");
        Secondary(stale_row_->textLabel());
        box->addWidget(stale_row_);
      } else if (s.failure) {
        failure_banner_ = ErrorBanner(*s.failure, brand::Red(), "xmark.octagon.fill", nullptr, status_box_);
        failure_banner_->setObjectName("failureBanner");
        box->addWidget(failure_banner_);
      }
    }
    // Row 4 stands also while the rule runs (the guide's button follows the run).
    if (s.guide_connector) {
      connect_guide_ = MakeConnectGuide(model_, {*s.guide_connector, {s.guide_vault}, false, id});
      connect_guide_->setParent(status_box_);
      box->addWidget(connect_guide_);
    } else if (s.blocked && !s.active) {
      blocked_banner_ = ErrorBanner(*s.blocked, brand::Orange(), "nosign", nullptr, status_box_);
      blocked_banner_->setObjectName("blockedBanner");
      box->addWidget(blocked_banner_);
    }
  }

  // The confirmation and the page's error.
  ClearLayout(notices_->layout(), discarded_);
  confirm_ = nullptr;
  error_banner_ = nullptr;
  // The confirmation follows the model's pending removal rather than a flag of the page, so it
  // shows whenever this rule is the one marked, wherever that was done.
  if (!editor_.is_new && model_->pending_removal.get() == SettingsPane::Rule(editor_.original.id)) {
    confirm_ = new InlineConfirm(
        kDeleteTitle, kDeleteMessage, "Delete Rule", [this] { ClearPendingRemoval(*model_); }, [this] { DeleteRule(); },
        notices_);
    notices_->layout()->addWidget(confirm_);
  }
  if (error_) {
    error_banner_ = ErrorBanner(
        *error_, brand::Orange(), "exclamationmark.triangle.fill",
        [this] {
          error_.reset();
          // The refresh removes the banner whose button is calling, so it waits for the event
          // loop. With the page as its context, the call is dropped if the page is deleted first.
          QMetaObject::invokeMethod(
              this, [this] { Refresh(); }, Qt::QueuedConnection);
        },
        notices_);
    error_banner_->setObjectName("ruleError");
    notices_->layout()->addWidget(error_banner_);
  }
}

void RuleDetail::RefreshForm() {
  const Rule& r = editor_.rule;
  filling_ = true;
  // Setting the same text again would move the cursor to the end while the user is typing, so the
  // field is written only when it differs.
  if (name_->text().toStdString() != r.name) name_->setText(QString::fromStdString(r.name));
  for (QPushButton* b : mode_buttons_) b->setChecked(b->property("mode").toString().toStdString() == r.mode);
  if (std::none_of(mode_buttons_.begin(), mode_buttons_.end(), [](QPushButton* b) { return b->isChecked(); })) {
    modes_->setExclusive(false);
    for (QPushButton* b : mode_buttons_) b->setChecked(false);
    modes_->setExclusive(true);
  }
  filling_ = false;
  const std::optional<std::string> note = ModeFootNote(r.mode);
  mode_note_->setVisible(note.has_value());
  if (note) mode_note_->setText(QString::fromStdString(*note));
  const bool move = r.mode == "move";
  // An unset value counts as off.
  const bool propagates = r.deletePropagation.value_or(false);
  propagate_row_->setVisible(!move);
  propagate_->setChecked(propagates);
  propagate_detail_->setText(QString::fromStdString(PropagateDetail(r.mode)));
  // The delete action and its warning matter only when deletions are propagated. In "move" mode
  // both stay hidden even if the draft still has propagation on, and so does the checkbox.
  delete_->setVisible(!move && propagates);
  deletions_warning_->setVisible(!move && propagates);
  // The pickers and endpoint rows read the draft through their bindings and do not notice a change
  // by themselves, so they are told to read it again.
  delete_->Refresh();
  types_->Refresh();
  from_->Refresh();
  to_->Refresh();
}

// What the bar says and whether it shows is decided by the editor; the page adds only whether a
// save is under way, which shows the spinner and goes into the decision on the save button.
void RuleDetail::RefreshBar() {
  bar_->setVisible(editor_.bar_shown());
  bar_symbol_->setPixmap(SymbolPixmap(editor_.bar_symbol(), 16, brand::Secondary()));
  bar_text_->setText(QString::fromStdString(editor_.bar_text()));
  bar_warning_->setVisible(editor_.bar_warns());
  bar_spinner_->setVisible(working_);
  save_->setEnabled(editor_.save_enabled(working_));
}

void RuleDetail::Save() {
  // The editor gets a way to look up container names without knowing the model. It returns nothing
  // when the draft can't be saved, and the click then has no effect.
  std::optional<Rule> r = editor_.ToSave([this](const Endpoint& e) { return model_->ContainerName(e); });
  if (!r) return;
  Spawn(*MainExecutor::Shared(), Persist(std::move(*r), true));
}

// For a new rule there is nothing to go back to, so the page is left for the rules list and the
// draft is not touched. For a saved rule the draft returns to the saved version and the page
// stays.
void RuleDetail::Cancel() {
  if (editor_.is_new) {
    model_->selection = SettingsPane{SettingsPane::Kind::kRules, {}};
    return;
  }
  editor_.Revert();
  Edited();
}

// The switch saves at once and does not wait for the save bar. What gets saved is the rule
// Switch() returns, and the page does not select anything afterwards.
void RuleDetail::SetEnabled(bool on) {
  Rule r = editor_.Switch(on);
  Edited();
  Spawn(*MainExecutor::Shared(), Persist(std::move(r), false));
}

void RuleDetail::DeleteRule() {
  // The mark is cleared first, so the confirmation does not stay up while the deletion runs and
  // can't be accepted twice.
  ClearPendingRemoval(*model_);
  Spawn(*MainExecutor::Shared(), RunDelete(editor_.original.id));
}

// Saves a rule and reports the outcome on the page; with select set, the saved rule's page is
// selected afterwards. The rule is taken by value because the coroutine outlives the call that
// started it. The busy state and the cleared error are shown before the wait begins.
Async<void> RuleDetail::Persist(Rule rule, bool select) {
  ViewGuard::Token alive = guard_.token();
  // The local reference keeps the model alive across the wait, even if the page and its own
  // reference are gone.
  std::shared_ptr<PasswordsModel> model = model_;
  working_ = true;
  error_.reset();
  Refresh();
  // The id is copied before the rule is moved into the save.
  const std::string id = rule.id;
  auto save = model->SaveRule(std::move(rule));
  Error e = co_await save;
  // From here on the members may be gone, so nothing of the page is touched before this check.
  if (!alive) co_return;
  if (!e) {
    if (select) model->selection = SettingsPane::Rule(id);
    // Changing the selection can replace this page at once, so the token is checked a second time.
    if (!alive) co_return;
    // The new token reaches the preview through the Refresh() below, so it learns of the save even
    // when the rule itself compares equal.
    preview_token_++;
  } else if (!Is(e, ErrSuperseded)) {
    error_ = PasswordsModel::Friendly(e);
  }
  working_ = false;
  Refresh();
}

// Deletes the rule and, on success, moves to the rules list. It returns right after that without
// another look at its members, as the page may already have been replaced. A superseded call ends
// quietly, and any other failure leaves the page up with an error banner.
Async<void> RuleDetail::RunDelete(std::string id) {
  ViewGuard::Token alive = guard_.token();
  std::shared_ptr<PasswordsModel> model = model_;
  auto del = model->DeleteRule(id);
  Error e = co_await del;
  if (!alive) co_return;
  if (!e) {
    model->selection = SettingsPane{SettingsPane::Kind::kRules, {}};
    co_return;
  }
  if (Is(e, ErrSuperseded)) co_return;
  error_ = e.Message();
  Refresh();
}

// Unlocks one connector. The click handler has already set unlocking_, so this only has to end it.
Async<void> RuleDetail::RunUnlock(std::string connector) {
  ViewGuard::Token alive = guard_.token();
  std::shared_ptr<PasswordsModel> model = model_;
  auto unlock = model->Unlock(connector, std::nullopt);
  Error e = co_await unlock;
  if (!alive) co_return;
  if (e && !Is(e, ErrSuperseded)) error_ = PasswordsModel::Friendly(e);
  // Cleared after a failure or a superseded call as well; otherwise the click handler would go on
  // ignoring every unlock button on this page.
  unlocking_.reset();
  Refresh();
}

}  // namespace vn::app
