// The import folder pane of the settings window, behind its own passwords gate: the header with
// the folder's pill and the banners, the folder switch and row, importing one file by hand, the
// recent imports and the advice after importing. What it shows comes from the passwords model's
// last status (model/import_folder.h); Update() draws it again.
#pragma once

#include <QCheckBox>
#include <QLabel>
#include <QPushButton>
#include <QWidget>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "coreclient/date_texts.h"
#include "model/import_folder.h"
#include "settings/form.h"
#include "settings/lifetime.h"
#include "settings/panels.h"
#include "settings/settings_detail_view.h"
#include "ui/passwords/status_dot.h"

class QVBoxLayout;

namespace vn::app {

// One line of the recent imports: the red or green symbol, the file name (elided in the middle)
// over the error or the summary, and the time relative to now with the date in its tool-tip.
class ImportRowView final : public QWidget {
 public:
  ImportRowView(const ImportRowLook& look, const std::string& when, const std::string& when_tip, const QPixmap& symbol,
                QWidget* parent = nullptr);
  // Shows another import in the same row.
  void Set(const ImportRowLook& look, const std::string& when, const std::string& when_tip, const QPixmap& symbol);
  QLabel* SymbolLabel() const { return symbol_; }
  ElidedLabel* FileLabel() const { return file_; }
  QLabel* DetailLabel() const { return detail_; }
  QLabel* TimeLabel() const { return time_; }

 private:
  QLabel* symbol_;
  ElidedLabel* file_;
  QLabel* detail_;
  QLabel* time_;
};

// The advice per source: one closed disclosure per source with its numbered steps.
class AfterImportHelp final : public QWidget {
 public:
  explicit AfterImportHelp(QWidget* parent = nullptr);
  const std::vector<Disclosure*>& groups() const { return groups_; }

 private:
  std::vector<Disclosure*> groups_;
  std::vector<std::unique_ptr<bool>> open_;
};

class ImportFolderPane final : public DetailPane {
 public:
  struct Options {
    std::shared_ptr<Panels> panels;   // null: the application's dialogs
    std::optional<std::string> home;  // the home folder shown as "~"; none: the user's
    std::string zone;                 // of the dates in tool-tips; empty: the user's
  };
  ImportFolderPane(SettingsContext& ctx, Options options, QWidget* parent = nullptr);
  ~ImportFolderPane() override;
  void Update(const PaneInput& input) override;
  // Draws the pane from the model's status and its own state.
  void Redraw();

  // What the tests look at.
  PasswordsGate* gate() const { return gate_; }
  FormPane* form() const { return form_; }
  QWidget* header() const { return header_; }
  StatusPill* pill() const { return pill_; }
  QCheckBox* WatchSwitch() const { return watch_; }
  LabeledRow* WatchRow() const { return watch_row_; }
  ElidedLabel* FolderLabel() const { return folder_; }
  QPushButton* FolderButton() const { return folder_button_; }
  SymbolText* CloudWarning() const { return cloud_; }
  QCheckBox* DeleteSwitch() const { return delete_; }
  QPushButton* ImportButton() const { return import_button_; }
  BusyLabel* ImportLabel() const { return import_label_; }
  Banner* ProblemShown() const { return problem_; }
  Banner* ErrorShown() const { return error_; }
  Banner* NoticeShown() const { return notice_; }
  QLabel* NothingYet() const { return nothing_; }
  const std::vector<ImportRowView*>& rows() const { return rows_; }
  AfterImportHelp* help() const { return help_; }
  const ImportPaneState& state() const { return actions_.state(); }
  // How many times the recent list was drawn for other imports.
  int ListBuilds() const { return list_builds_; }

 private:
  void ChooseFolder();
  void ImportFile();
  void ShowBanner(Banner*& banner, std::optional<std::string>& shown, const std::optional<std::string>& text,
                  QColor tint, const std::string& symbol, std::function<void()> dismiss);
  void ShowRecent(const ImportFolderLook& look);
  const QPixmap& RowSymbol(bool failed);

  SettingsContext& ctx_;
  std::shared_ptr<Panels> panels_;
  std::string home_;
  DateTexts dates_;
  ViewGuard guard_;
  ImportFolderActions actions_;

  PasswordsGate* gate_ = nullptr;
  FormPane* form_ = nullptr;
  QWidget* header_ = nullptr;
  StatusPill* pill_ = nullptr;
  QVBoxLayout* banners_ = nullptr;
  Banner* problem_ = nullptr;
  Banner* error_ = nullptr;
  Banner* notice_ = nullptr;
  // The texts the banners show now.
  std::optional<std::string> problem_text_, error_text_, notice_text_;
  LabeledRow* watch_row_ = nullptr;
  QCheckBox* watch_ = nullptr;
  ElidedLabel* folder_ = nullptr;
  QPushButton* folder_button_ = nullptr;
  SymbolText* cloud_ = nullptr;
  QWidget* cloud_line_ = nullptr;
  QCheckBox* delete_ = nullptr;
  QPushButton* import_button_ = nullptr;
  BusyLabel* import_label_ = nullptr;
  QVBoxLayout* recent_ = nullptr;
  QLabel* nothing_ = nullptr;
  QWidget* rows_box_ = nullptr;  // the rows' column
  QVBoxLayout* rows_col_ = nullptr;
  std::vector<ImportRowView*> rows_;
  std::optional<std::vector<ImportEvent>> shown_;  // the events the rows show
  AfterImportHelp* help_ = nullptr;
  QPixmap failed_symbol_, imported_symbol_;
  int list_builds_ = 0;
  bool watching_ = false;
};

}  // namespace vn::app
