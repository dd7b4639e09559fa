// The "Old copier fields" section of an account's page: counts the items of each vault of the
// account that carry fields an old copying tool added, lists the vaults that have some, and
// removes the fields vault by vault after an inline confirmation, with the service's progress
// while it works and a summary, then a new count, afterwards.
//
// All its values are its own and start afresh with each section. The count and the cleanup run
// as tasks of their own that outlive the section; a poller beside the cleanup asks the service
// for its progress once a second (on the model's scheduler) and is ended only by the cleanup.
// Every write back into the section goes through its ViewGuard. Main thread only.
#pragma once

#include <QWidget>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "brand/brand.h"
#include "coreclient/executor.h"
#include "pwlink/records.h"
#include "runtime/scheduler.h"
#include "settings/lifetime.h"

class QLabel;
class QProgressBar;
class QPushButton;

namespace vn::app {

class FormSection;
class InlineConfirm;
class PasswordsModel;

class CopierFieldsSection final : public QWidget {
 public:
  CopierFieldsSection(ConnectorStatus connector, PasswordsModel& model, std::shared_ptr<Scheduler> scheduler,
                      Executor& exec, QWidget* parent = nullptr);
  ~CopierFieldsSection() override;

  // The account's latest snapshot (its label names it in the confirmation).
  void Set(const ConnectorStatus& connector);

  // The actions, as the buttons run them.
  void Check();
  void AskToClean(const std::string& vault_id);
  void CancelClean();
  void Clean(const ForeignContainer& vault);

  // Called at the end of every redraw (tests, drivers).
  std::function<void(CopierFieldsSection&)> redrawn;

  // The section's values.
  const std::optional<ForeignPreview>& preview() const { return preview_; }
  bool checking() const { return checking_; }
  const std::optional<std::string>& confirming() const { return confirming_; }
  const std::optional<std::string>& running() const { return running_; }
  const std::optional<RuleProgress>& progress() const { return progress_; }
  const std::optional<std::string>& notice() const { return notice_; }
  const std::optional<std::string>& problem() const { return problem_; }

  // One listed vault as drawn.
  struct VaultRow {
    std::string id;
    QWidget* row = nullptr;
    QLabel* name = nullptr;
    QLabel* counts = nullptr;          // null for a vault the service failed to count
    SymbolText* error = nullptr;       // null unless it failed
    QPushButton* remove = nullptr;     // null without "Remove…"
    InlineConfirm* confirm = nullptr;  // null unless its confirmation is open
  };

  // The parts (tests, drivers).
  FormSection* section() const { return section_; }
  QWidget* intro_row() const { return intro_row_; }
  QPushButton* check_button() const { return check_button_; }
  BusyLabel* check_face() const { return check_face_; }
  SymbolText* none_found() const { return none_found_; }
  const std::vector<VaultRow>& vault_rows() const { return vault_rows_; }
  QWidget* progress_row() const { return progress_row_; }
  QProgressBar* bar() const { return bar_; }
  QLabel* progress_line() const { return progress_line_; }
  QWidget* spinner_row() const { return spinner_row_; }
  Banner* notice_banner() const { return notice_banner_; }    // null without a notice
  Banner* problem_banner() const { return problem_banner_; }  // null without a problem
  // How many times the listed vaults were drawn anew.
  int vault_builds() const { return vault_builds_; }

 private:
  void Refresh();
  void RefreshLater();
  void BuildVaults();
  void RefreshVaults();
  void RefreshProgress();
  void RefreshBanners();
  // What the tasks write back.
  void CountEnded(Result<ForeignPreview> r);
  void CleanEnded(std::optional<std::string> summary, std::optional<std::string> stop, std::optional<Error> failure);
  void Recounted(std::optional<ForeignPreview> preview);
  void CleanupFinished();
  void ShowProgress(RuleProgress p);

  ConnectorStatus connector_;
  PasswordsModel& model_;
  std::shared_ptr<Scheduler> scheduler_;
  Executor& exec_;

  // The section's values.
  std::optional<ForeignPreview> preview_;
  int64_t preview_serial_ = 0;  // grows with each count stored
  bool checking_ = false;
  std::optional<std::string> confirming_;
  std::optional<std::string> running_;
  std::optional<RuleProgress> progress_;
  std::optional<std::string> notice_;
  std::optional<std::string> problem_;

  FormSection* section_;
  QWidget* body_;
  QWidget* intro_row_;
  BusyLabel* check_face_;
  QPushButton* check_button_;
  SymbolText* none_found_;
  QWidget* vaults_;
  std::vector<VaultRow> vault_rows_;
  int64_t drawn_serial_ = -1;
  int vault_builds_ = 0;
  QWidget* progress_row_;
  QProgressBar* bar_;
  QLabel* progress_line_;
  QWidget* spinner_row_;
  QWidget* banners_;
  Banner* notice_banner_ = nullptr;
  Banner* problem_banner_ = nullptr;
  std::optional<std::string> shown_notice_, shown_problem_;

  ViewGuard guard_;
};

}  // namespace vn::app
