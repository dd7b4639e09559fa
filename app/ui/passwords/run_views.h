// What the screens show of a rule run: the queued or running panel of one rule, the result line
// of a check the user asked for, and whether an account's stored token works.
#pragma once

#include <QLabel>
#include <QProgressBar>
#include <QWidget>
#include <memory>
#include <string>

#include "brand/brand.h"
#include "model/passwords_records.h"
#include "ui/passwords/looks.h"

namespace vn::app {

class PasswordsModel;

// Queued: the hourglass and the rule's queued line across the full width. Running: the recovery
// line (once the run has recovered and progress is known), a bar (determinate while applying
// with a total of at least 1, else indeterminate) and the progress line in digits of one width.
// Otherwise hidden. Follows the model once per turn.
class RuleRunPanel final : public Tile {
 public:
  RuleRunPanel(std::shared_ptr<PasswordsModel> model, std::string rule_id, QWidget* parent = nullptr);
  enum class Shows { kNothing, kQueued, kRunning };
  Shows shows() const { return shows_; }
  SymbolText* queuedRow() const { return queued_; }
  SymbolText* recoveryRow() const { return recovery_; }
  QProgressBar* bar() const { return bar_; }
  QLabel* progressLabel() const { return progress_; }
  int redraws() const { return redraws_; }

 private:
  void Refresh();
  std::string rule_id_;
  SymbolText* queued_;
  SymbolText* recovery_;
  QProgressBar* bar_;
  QLabel* progress_;
  Shows shows_ = Shows::kNothing;
  int redraws_ = 0;
  ModelWatch watch_;
};

// The result line of a check: the symbol of its kind in its colour beside the text (callout,
// semibold).
class CheckResultRow final : public QWidget {
 public:
  explicit CheckResultRow(const CheckResult& result, QWidget* parent = nullptr);
  SymbolText* row() const { return row_; }
  static std::string KindSymbol(CheckResult::Kind kind);
  static QColor KindColour(CheckResult::Kind kind);

 private:
  SymbolText* row_;
};

// "Token working · last write " + the time of the account's last write, unless a rule finds one
// of its vaults refusing writes; else "Token saved, encrypted on this Mac". Follows the model.
class TokenStateLabel final : public QWidget {
 public:
  TokenStateLabel(std::shared_ptr<PasswordsModel> model, std::string connector, QWidget* parent = nullptr);
  SymbolText* row() const { return row_; }
  // Whether a rule not queued or running, without a stale warning, has a vault of this account
  // refusing its writes.
  static bool Refused(const PasswordsModel& model, const std::string& connector);

 private:
  void Refresh();
  std::string connector_;
  SymbolText* row_;
  ModelWatch watch_;
};

}  // namespace vn::app
