/*
 * Draws the state of rule runs and account tokens from the passwords model. The two live widgets
 * each hold a ModelWatch whose callback is their own Refresh, which reads the model afresh and
 * sets the widgets from it, so what is shown does not depend on earlier refreshes. The watch
 * reports only changes, so both constructors also call Refresh once after the layout is built.
 * CheckResultRow is fixed at construction and follows nothing.
 */
#include "ui/passwords/run_views.h"

#include <QVBoxLayout>

#include "model/passwords_model.h"

namespace vn::app {

namespace {

// Scales the alpha the colour already has rather than replacing it: a colour at 0.2 given 0.5 ends
// at 0.1.
QColor WithAlpha(QColor c, double alpha) {
  c.setAlphaF(static_cast<float>(c.alphaF() * alpha));
  return c;
}

}  // namespace

// watch_ is the last member, so it is built after the widgets Refresh touches and destroyed before
// the other members.
RuleRunPanel::RuleRunPanel(std::shared_ptr<PasswordsModel> model, std::string rule_id, QWidget* parent)
    : Tile(WithAlpha(brand::Quaternary(), 0.5), 8, parent),
      rule_id_(std::move(rule_id)),
      queued_(new SymbolText("hourglass", brand::Secondary(), "", brand::TextStyle::kCallout, std::nullopt, this)),
      recovery_(
          new SymbolText("checkmark.seal.fill", brand::Green(), "", brand::TextStyle::kCallout, QFont::DemiBold, this)),
      bar_(new QProgressBar(this)),
      progress_(PlainLabel("", this)),
      watch_(std::move(model), [this] { Refresh(); }) {
  setObjectName("ruleRunPanel");
  queued_->setObjectName("queuedLine");
  recovery_->setObjectName("recoveryLine");
  QPalette p = recovery_->textLabel()->palette();
  p.setColor(QPalette::WindowText, brand::Green());
  recovery_->textLabel()->setPalette(p);
  bar_->setObjectName("runBar");
  bar_->setTextVisible(false);
  bar_->setAccessibleName("Progress");
  progress_->setObjectName("progressLine");
  progress_->setWordWrap(true);
  progress_->setFont(brand::MonospacedDigits(brand::Styled(font(), brand::TextStyle::kCallout)));
  p = progress_->palette();
  p.setColor(QPalette::WindowText, brand::Secondary());
  progress_->setPalette(p);
  auto* col = new QVBoxLayout(this);
  col->setContentsMargins(10, 10, 10, 10);
  col->setSpacing(6);
  col->addWidget(queued_);
  col->addWidget(recovery_);
  col->addWidget(bar_);
  col->addWidget(progress_);
  Refresh();
  // The first fill above is not counted: redraws() tells only the refreshes the model caused.
  redraws_ = 0;
}

void RuleRunPanel::Refresh() {
  ++redraws_;
  const PasswordsModel& m = watch_.model();
  auto act = m.rule_activity.get().find(rule_id_);
  shows_ = act == m.rule_activity.get().end()     ? Shows::kNothing
           : act->second == RuleActivity::kQueued ? Shows::kQueued
                                                  : Shows::kRunning;
  setVisible(shows_ != Shows::kNothing);
  queued_->setVisible(shows_ == Shows::kQueued);
  bar_->setVisible(shows_ == Shows::kRunning);
  progress_->setVisible(shows_ == Shows::kRunning);
  // Hidden on each refresh and shown again below only if the run has both live progress and a
  // recovered track.
  recovery_->setVisible(false);
  if (shows_ == Shows::kQueued) {
    const std::string line = m.QueuedLine(rule_id_);
    queued_->set("hourglass", brand::Secondary(), line);
    setAccessibleName(QString::fromStdString(line));
  } else if (shows_ == Shows::kRunning) {
    auto live = m.live_progress.get().find(rule_id_);
    const RuleProgress* p = live != m.live_progress.get().end() ? &live->second : nullptr;
    auto track = m.run_tracks.get().find(rule_id_);
    if (p != nullptr && track != m.run_tracks.get().end() && track->second.recovered) {
      // Passes what is left to do: with a total of 12 and 5 done, 7.
      recovery_->set("checkmark.seal.fill", brand::Green(),
                     PasswordsModel::RecoveryText(track->second, p->total - p->done));
      recovery_->show();
    }
    if (p != nullptr && p->phase == "applying" && p->total >= 1) {
      // A scale of thousandths: 3 of 8 gives 375. A count above the total is cut to it, and the
      // test for a total of at least 1 keeps the division from meeting zero.
      bar_->setRange(0, 1000);
      bar_->setValue(
          static_cast<int>(1000.0 * static_cast<double>(std::min(p->done, p->total)) / static_cast<double>(p->total)));
    } else {
      bar_->setRange(0, 0);  // indeterminate
    }
    const std::string line = m.ProgressLine(rule_id_);
    progress_->setText(Breakable(line));
    setAccessibleName(QString::fromStdString(line));
  } else {
    // Clears the name, or the hidden panel would keep the last run's line.
    setAccessibleName(QString());
  }
}

std::string CheckResultRow::KindSymbol(CheckResult::Kind kind) {
  switch (kind) {
    case CheckResult::Kind::kFixed:
      return "checkmark.seal.fill";
    case CheckResult::Kind::kStillFailing:
      return "exclamationmark.arrow.circlepath";
    case CheckResult::Kind::kFailed:
      return "xmark.octagon.fill";
    case CheckResult::Kind::kUpToDate:
      return "checkmark.circle.fill";
  }
  return "checkmark.circle.fill";
}

// The two failing kinds are red and any other green, in line with the check mark KindSymbol falls
// back to.
QColor CheckResultRow::KindColour(CheckResult::Kind kind) {
  return kind == CheckResult::Kind::kStillFailing || kind == CheckResult::Kind::kFailed ? brand::Red() : brand::Green();
}

CheckResultRow::CheckResultRow(const CheckResult& result, QWidget* parent)
    : QWidget(parent),
      row_(new SymbolText(KindSymbol(result.kind), KindColour(result.kind), result.text, brand::TextStyle::kCallout,
                          QFont::DemiBold, this)) {
  setObjectName("checkResult");
  setAccessibleName(QString::fromStdString(result.text));
  auto* l = new QVBoxLayout(this);
  l->setContentsMargins(0, 0, 0, 0);
  l->addWidget(row_);
}

// Stops at the first match. Without a status there are no rules to ask, and the answer is false.
bool TokenStateLabel::Refused(const PasswordsModel& model, const std::string& connector) {
  if (!model.status.get()) return false;
  for (const RuleStatus& r : model.status.get()->rules) {
    const std::string& id = r.rule.id;
    // rule_activity holds queued and running rules alike, so being in the map is enough to skip
    // one.
    if (model.rule_activity.get().contains(id)) continue;
    if (model.StaleWarning(id)) continue;
    for (const BlockedContainer& b : model.RawBlocked(id))
      if (b.connector == connector) return true;
  }
  return false;
}

TokenStateLabel::TokenStateLabel(std::shared_ptr<PasswordsModel> model, std::string connector, QWidget* parent)
    : QWidget(parent),
      connector_(std::move(connector)),
      row_(new SymbolText("key.fill", brand::Secondary(), "", brand::TextStyle::kBody, std::nullopt, this)),
      watch_(std::move(model), [this] { Refresh(); }) {
  setObjectName("tokenState");
  auto* l = new QVBoxLayout(this);
  l->setContentsMargins(0, 0, 0, 0);
  l->addWidget(row_);
  Refresh();
}

void TokenStateLabel::Refresh() {
  const PasswordsModel& m = watch_.model();
  std::optional<Time> last = m.LastWrite(connector_);
  std::string text;
  // Both are needed: a write on record and no refusal now. Without a write the rules are not
  // looked at.
  if (last && !Refused(m, connector_)) {
    text = "Token working \u00b7 last write " + m.ShortTime(*last);
    row_->set("checkmark.seal.fill", brand::Green(), text);
  } else {
    text = "Token saved, encrypted on this Mac";
    row_->set("key.fill", brand::Secondary(), text);
  }
  setAccessibleName(QString::fromStdString(text));
}

}  // namespace vn::app
