/*
 * Shows the rules as a clickable list, with buttons to sync and to start a new rule, or an empty
 * page when there is nothing to list. RulesPane::Refresh() is the hub: it asks the gate, picks the
 * page, sets the header and the run panel, and passes the model to RulesListModel, which turns the
 * status into plain row values. RuleRowDelegate paints a row from the roles of that list model.
 * Clicks go the other way: they write the selection or the draft in PasswordsModel, and the sync
 * button starts a coroutine.
 */
#include "settings/rules_pane.h"

#include <algorithm>

#include <QHBoxLayout>
#include <QPainter>
#include <QPixmapCache>
#include <QVBoxLayout>

#include "brand/icons.h"
#include "model/app_model.h"
#include "model/passwords_model.h"
#include "model/rule_choices.h"
#include "ui/passwords/looks.h"

namespace vn::app {

// ---- rows ------------------------------------------------------------------------------------

void RulesListModel::Refresh(const PasswordsModel& model) {
  // Built in full first and then compared with the rows shown, so that a view hears of real
  // changes and no more. Without a status it stays empty, which clears the rows.
  std::vector<RuleRow> next;
  if (const std::optional<StatusResult>& s = model.status.get()) {
    next.reserve(s->rules.size());
    for (const RuleStatus& r : s->rules) {
      RuleRow row;
      row.id = r.rule.id;
      row.title = RuleTitle(r.rule);
      row.enabled = r.rule.enabled;
      row.symbol = std::string(RuleModeSymbol(r.rule.mode));
      row.sentence = model.Sentence(r.rule);
      row.status_line = model.StatusLine(r);
      row.health = model.health(r);
      next.push_back(std::move(row));
    }
  }
  // Compares ids place by place, so an added, removed or moved rule counts as a different list and
  // resets the model. The size test comes first because std::equal() with three iterators would
  // read past the end of a shorter rows_.
  const bool same_ids =
      next.size() == rows_.size() && std::equal(next.begin(), next.end(), rows_.begin(),
                                                [](const RuleRow& a, const RuleRow& b) { return a.id == b.id; });
  if (!same_ids) {
    beginResetModel();
    rows_ = std::move(next);
    endResetModel();
    return;
  }
  // Announce each run of changed rows once.
  int first = -1;
  // Goes one step past the last row, where changed is false, to close a run that reaches the end.
  // With 5 rows of which 1, 2 and 4 changed, it reports 1 to 2 at i = 3 and 4 to 4 at i = 5.
  for (int i = 0; i <= static_cast<int>(next.size()); i++) {
    const bool changed = i < static_cast<int>(next.size()) && !(next[i] == rows_[i]);
    if (changed) {
      rows_[i] = std::move(next[i]);
      if (first < 0) first = i;
    } else if (first >= 0) {
      dataChanged(index(first), index(i - 1));
      first = -1;
    }
  }
}

int RulesListModel::rowCount(const QModelIndex& parent) const {
  // A flat list: a valid parent is a row, and rows have no children.
  return parent.isValid() ? 0 : static_cast<int>(rows_.size());
}

QVariant RulesListModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid() || index.row() >= static_cast<int>(rows_.size())) return {};
  const RuleRow& r = rows_[static_cast<size_t>(index.row())];
  switch (role) {
    case Qt::DisplayRole:
    case Qt::AccessibleTextRole:
      return QString::fromStdString(r.title);
    case Qt::AccessibleDescriptionRole:
    case Qt::ToolTipRole:
      return QString::fromStdString(r.sentence + "\n" + r.status_line);
    case kIdRole:
      return QString::fromStdString(r.id);
    case kEnabledRole:
      return r.enabled;
    case kSymbolRole:
      return QString::fromStdString(r.symbol);
    case kSentenceRole:
      return QString::fromStdString(r.sentence);
    case kStatusLineRole:
      return QString::fromStdString(r.status_line);
    case kHealthRole:
      return static_cast<int>(r.health);
    default:
      return {};
  }
}

namespace {

constexpr int kPad = 8;
constexpr int kSymbolWidth = 22;
constexpr int kGap = 10;
constexpr int kLineGap = 2;
constexpr int kDot = 11;  // the pill's dot: a StatusDot of size 7

// A symbol in a colour at a size, drawn once per process.
QPixmap Symbol(const std::string& name, int px, const QColor& ink, qreal dpr) {
  // The key holds what the picture depends on, the scale included, so a window on a screen with
  // another scale gets its own pixmap. QPixmapCache may drop entries, and a dropped one is drawn
  // again.
  const QString key = QString("rulerow:%1:%2:%3:%4").arg(QString::fromStdString(name)).arg(px).arg(ink.rgba()).arg(dpr);
  QPixmap pm;
  if (QPixmapCache::find(key, &pm)) return pm;
  // Drawn in device pixels and then marked with the scale: 12 px at 1.5 gives an 18 pixel picture
  // that still takes up 12 in the painter's coordinates.
  pm = SymbolPixmap(name, static_cast<int>(std::lround(px * dpr)), ink);
  pm.setDevicePixelRatio(dpr);
  QPixmapCache::insert(key, pm);
  return pm;
}

struct RowFonts {
  QFont title, sentence, line, pill;
};
RowFonts FontsFor(const QFont& base) {
  return {brand::Styled(base, brand::TextStyle::kBody), brand::Styled(base, brand::TextStyle::kCallout),
          brand::Styled(base, brand::TextStyle::kCaption),
          brand::Styled(base, brand::TextStyle::kCallout, QFont::Medium)};
}

}  // namespace

QSize RuleRowDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex&) const {
  const RowFonts f = FontsFor(option.font);
  // Three lines, two gaps and two pads, matching the steps y takes in paint(); change both
  // together. With line heights of 17, 15 and 13 this is 45 + 4 + 16 = 65.
  const int h = QFontMetrics(f.title).height() + QFontMetrics(f.sentence).height() + QFontMetrics(f.line).height() +
                2 * kLineGap + 2 * kPad;
  return {option.rect.width() > 0 ? option.rect.width() : 400, h};
}

void RuleRowDelegate::paint(QPainter* p, const QStyleOptionViewItem& option, const QModelIndex& index) const {
  p->save();
  const QRect r = option.rect;
  const QPalette& pal = option.palette;
  if (option.state & QStyle::State_MouseOver) p->fillRect(r, brand::Quaternary());
  // A thin line between rows.
  if (index.row() > 0) {
    QColor line = pal.color(QPalette::WindowText);
    line.setAlphaF(0.1);
    p->fillRect(QRect(r.left() + kPad, r.top(), r.width() - 2 * kPad, 1), line);
  }
  const qreal dpr = p->device() ? p->device()->devicePixelRatioF() : 1.0;
  const RowFonts f = FontsFor(option.font);
  const QColor primary = pal.color(QPalette::WindowText);
  const QColor secondary = brand::Secondary();
  QColor tertiary = primary;
  tertiary.setAlphaF(0.3);

  // left and right close in from both sides as parts are drawn, and the text gets what remains.
  // For a row 400 wide at x = 0 with a pill text of 50, right goes 391, 369, 314, 293 and left
  // goes 8, 40, which leaves 253.
  int left = r.left() + kPad;
  int right = r.right() - kPad;

  // Chevron, then the pill, from the right.
  const int chevron_px = 12;
  // QRect::right() is the last pixel inside, hence the + 1: with right at 391, the 12 pixels run
  // from 380 to 391.
  p->drawPixmap(QPoint(right - chevron_px + 1, r.center().y() - chevron_px / 2),
                Symbol("chevron.right", chevron_px, tertiary, dpr));
  right -= chevron_px + kGap;
  const Health health = static_cast<Health>(index.data(RulesListModel::kHealthRole).toInt());
  const QColor tint = ColourOf(health);
  const QString pill = QString::fromUtf8(HealthTitle(health).data(), static_cast<int>(HealthTitle(health).size()));
  const QFontMetrics pill_fm(f.pill);
  const int pill_text = pill_fm.horizontalAdvance(pill);
  p->setFont(f.pill);
  p->setPen(tint);
  p->drawText(QRect(right - pill_text, r.top(), pill_text, r.height()), Qt::AlignVCenter | Qt::AlignLeft, pill);
  right -= pill_text + 5;
  p->drawPixmap(QPoint(right - kDot, r.center().y() - kDot / 2),
                Symbol(std::string(HealthSymbol(health)), kDot, tint, dpr));
  right -= kDot + kGap;

  // The mode symbol, 22 wide, centred.
  const int mode_px = 16;
  const bool enabled = index.data(RulesListModel::kEnabledRole).toBool();
  p->drawPixmap(QPoint(left + (kSymbolWidth - mode_px) / 2, r.center().y() - mode_px / 2),
                Symbol(index.data(RulesListModel::kSymbolRole).toString().toStdString(), mode_px, primary, dpr));
  left += kSymbolWidth + kGap;

  // Three lines of text, each elided to the room left.
  const int width = std::max(0, right - left);
  int y = r.top() + kPad;
  // Captures by reference and moves y down after drawing, so the order of the calls below is the
  // order of the lines.
  auto line = [&](const QFont& font, const QColor& colour, const QString& text) {
    const QFontMetrics fm(font);
    p->setFont(font);
    p->setPen(colour);
    // Plain text: one line, newlines and tabs shown as spaces.
    QString flat = text;
    flat.replace(QChar('\n'), QChar(' ')).replace(QChar('\t'), QChar(' '));
    p->drawText(QRect(left, y, width, fm.height()), Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
                fm.elidedText(flat, Qt::ElideRight, width));
    y += fm.height() + kLineGap;
  };
  line(f.title, enabled ? primary : secondary, index.data(Qt::DisplayRole).toString());
  line(f.sentence, secondary, index.data(RulesListModel::kSentenceRole).toString());
  line(f.line, secondary, index.data(RulesListModel::kStatusLineRole).toString());
  p->restore();
}

// ---- the pane --------------------------------------------------------------------------------

RulesPane::RulesPane(SettingsContext& ctx, std::shared_ptr<PasswordsModel> model, QWidget* parent)
    : DetailPane(parent), ctx_(ctx), model_(std::move(model)) {
  setObjectName("rulesPane");
  stack_ = new QStackedWidget();

  empty_ = new EmptyStateView(RulesEmpty(std::nullopt).title, RulesEmptyState::kMessage,
                              RulesEmpty(std::nullopt).button, [this] {
                                // Follows the status at the moment of the click.
                                if (RulesEmpty(model_->status.get()).add_source) {
                                  model_->selection = SettingsPane{SettingsPane::Kind::kAddSource, {}};
                                } else {
                                  StartNewRule();
                                }
                              });
  stack_->addWidget(empty_);

  form_ = new QWidget();
  form_->setObjectName("rulesForm");
  auto* v = new QVBoxLayout(form_);
  v->setContentsMargins(20, 16, 20, 16);
  v->setSpacing(10);

  auto* buttons = new QWidget();
  auto* b = new QHBoxLayout(buttons);
  b->setContentsMargins(0, 0, 0, 0);
  sync_ = new QPushButton(buttons);
  sync_->setObjectName("syncNow");
  sync_label_ = new BusyLabel({"Sync Now", "Syncing…", std::nullopt, false}, sync_);
  // The button has no text of its own: its face is the label laid out inside it, so the minimum
  // size and the accessible name are set by hand.
  auto* in_button = new QHBoxLayout(sync_);
  in_button->setContentsMargins(12, 2, 12, 2);
  in_button->addWidget(sync_label_, 0, Qt::AlignCenter);
  {
    // Wide enough for either face, so the header does not move when it turns.
    sync_label_->setBusy(true);
    QSize busy = sync_label_->sizeHint();
    sync_label_->setBusy(false);
    sync_->setMinimumSize(busy.expandedTo(sync_label_->sizeHint()) + QSize(28, 8));
  }
  sync_->setAccessibleName("Sync Now");
  QObject::connect(sync_, &QPushButton::clicked, this, [this] { Spawn(ctx_.app.exec(), model_->SyncAll(true)); });
  new_rule_ = new QPushButton("New Rule", buttons);
  new_rule_->setObjectName("newRule");
  QObject::connect(new_rule_, &QPushButton::clicked, this, [this] { StartNewRule(); });
  b->addWidget(sync_, 0, Qt::AlignVCenter);
  b->addWidget(new_rule_, 0, Qt::AlignVCenter);
  header_ = new DetailHeader("arrow.left.arrow.right", brand::Blue(), "Rules", "", buttons);
  header_->setContentsMargins(0, 4, 0, 4);
  v->addWidget(header_);

  run_slot_ = new QWidget();
  run_slot_->setObjectName("runSlot");
  auto* slot = new QVBoxLayout(run_slot_);
  slot->setContentsMargins(0, 0, 0, 0);
  run_slot_->hide();
  v->addWidget(run_slot_);

  rows_ = new RulesListModel();
  // setModel() and setItemDelegate() take no ownership, so the model is given to the pane and the
  // delegate to the list.
  rows_->setParent(this);
  list_ = new QListView();
  list_->setObjectName("rules");
  list_->setModel(rows_);
  list_->setItemDelegate(new RuleRowDelegate(list_));
  // Row height depends on the fonts and not on the rule, so one size hint can serve the whole
  // list.
  list_->setUniformItemSizes(true);
  list_->setMouseTracking(true);
  list_->setSelectionMode(QAbstractItemView::NoSelection);
  list_->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
  list_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  list_->setFrameShape(QFrame::NoFrame);
  list_->setAccessibleName("Rules");
  QObject::connect(list_, &QListView::clicked, this, [this](const QModelIndex& i) { OpenRow(i.row()); });
  v->addWidget(list_, 1);

  foot_ = new FootNote(kFootNote);
  foot_->setObjectName("rulesFootNote");
  v->addWidget(foot_);
  stack_->addWidget(form_);

  gate_ = new PasswordsGate(ctx_, stack_);
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  outer->addWidget(gate_);
  // Last, because Refresh() uses the gate and the widgets made above.
  Refresh();
}

bool RulesPane::shows_empty_state() const { return stack_->currentWidget() == empty_; }

void RulesPane::Update(const PaneInput&) { Refresh(); }

void RulesPane::StartNewRule() {
  // The draft goes in before the selection, so whatever acts on the new selection finds it ready.
  model_->draft_rule = model_->NewRuleDraft();
  model_->selection = SettingsPane{SettingsPane::Kind::kNewRule, {}};
}

void RulesPane::OpenRow(int i) {
  if (i < 0 || i >= rows_->rowCount()) return;
  // Selects by id and not by row, since a later refresh may move the rule to another row.
  model_->selection = SettingsPane::Rule(rows_->row(i).id);
}

void RulesPane::Refresh() {
  gate_->Refresh();
  // Behind a closed gate nothing shows; the rows wait until it opens.
  if (gate_->state() != GateState::kOpen) return;
  const PasswordsModel& m = *model_;
  const std::optional<StatusResult>& s = m.status.get();
  if (!s || s->rules.empty()) {
    const RulesEmptyState st = RulesEmpty(s);
    empty_->titleLabel()->setText(QString::fromStdString(st.title));
    empty_->setAccessibleName(QString::fromStdString(st.title));
    if (empty_->button() != nullptr) empty_->button()->setText(QString::fromStdString(st.button));
    stack_->setCurrentWidget(empty_);
    // With no rules in the status this empties the list, so old rows are gone before the form
    // shows again.
    rows_->Refresh(m);
    return;
  }
  stack_->setCurrentWidget(form_);
  header_->subtitleLabel()->setText(Breakable(m.OverallLine()));

  // The first running rule met in the map.
  std::optional<std::string> running;
  for (const auto& [id, activity] : m.rule_activity.get()) {
    if (activity == RuleActivity::kRunning) {
      running = id;
      break;
    }
  }
  const bool busy = m.runner_active.get() || running.has_value();
  sync_label_->setBusy(busy);
  sync_->setEnabled(!busy);
  sync_->setAccessibleName(busy ? "Syncing…" : "Sync Now");

  // Compares the running rule with the one the panel was built for; no panel counts as no rule.
  // The panel thus lives through refreshes while the same rule runs, and a change from one rule to
  // another deletes it and builds a new one.
  if (running != (run_panel_ ? std::optional<std::string>(run_rule_) : std::nullopt)) {
    delete run_panel_;
    run_panel_ = nullptr;
    run_rule_.clear();
    if (running) {
      run_rule_ = *running;
      run_panel_ = new RuleRunPanel(model_, run_rule_, run_slot_);
      run_slot_->layout()->addWidget(run_panel_);
    }
    run_slot_->setVisible(run_panel_ != nullptr);
  }
  rows_->Refresh(m);
}

}  // namespace vn::app
