// The sources pages of the settings window: the sources overview (every source this Mac syncs,
// each a row that opens its pane), the browser extension rows inside it, the add-source chooser
// and the own vault pane behind its passwords gate. What they show comes from model/sources.h;
// Update() draws it again from the models, and nothing but the vault pane's Sync Now flag is kept.
#pragma once

#include <QAbstractButton>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "model/sources.h"
#include "settings/form.h"
#include "settings/lifetime.h"
#include "settings/settings_detail_view.h"
#include "ui/passwords/shared_views.h"
#include "ui/passwords/status_dot.h"

class QVBoxLayout;

namespace vn::app {

class Workspace;

// Plain text on at most `lines` lines, wrapping at words (anywhere in a word longer than a line),
// the last line elided at its end; the full text is the tool-tip.
class LinesLabel final : public QLabel {
 public:
  LinesLabel(const std::string& text, int lines, QWidget* parent = nullptr);
  void SetFullText(const std::string& text);
  QString full_text() const { return full_text_; }
  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;

 protected:
  void resizeEvent(QResizeEvent* e) override;
  void changeEvent(QEvent* e) override;

 private:
  void Wrap();
  QString full_text_;
  int lines_;
  int shown_lines_ = 1;
};

// A flat button made of the widgets laid out in it: it is as large as its layout asks, its whole
// rectangle takes the click (the widgets inside let the mouse through) and a faint fill shows
// under the pointer. `fill`: a rounded background of the faint fill at half strength at all times.
class RowButton : public QAbstractButton {
 public:
  explicit RowButton(bool fill, QWidget* parent = nullptr);
  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;
  bool hasHeightForWidth() const override;
  int heightForWidth(int w) const override;

 protected:
  void paintEvent(QPaintEvent*) override;
  void enterEvent(QEnterEvent*) override;
  void leaveEvent(QEvent*) override;
  // Lets the mouse through every widget placed in the button.
  void PassClicksThrough();

 private:
  bool fill_;
};

// One source: the symbol 22 wide, the title over the detail (two lines at most), the health pill
// when there is a health, and a chevron. A press selects the row's destination.
class SourceRow final : public RowButton {
 public:
  SourceRow(const SourceRowLook& look, PasswordsModel& model, QWidget* parent = nullptr);
  // Shows another look; a look equal to the one shown changes nothing.
  void set(const SourceRowLook& look);
  const SourceRowLook& look() const { return look_; }
  ElidedLabel* title_label() const { return title_; }
  LinesLabel* detail_label() const { return detail_; }
  StatusPill* pill() const { return pill_; }  // hidden without a health

 private:
  SourceRowLook look_;
  QLabel* symbol_;
  ElidedLabel* title_;
  LinesLabel* detail_;
  StatusPill* pill_;
};

// The browser extensions that carry the same bookmarks: one row each with a button that opens
// its store page. An address that is no web address opens nothing.
class BrowserExtensionRows final : public QWidget {
 public:
  struct Extension {
    std::string name;
    std::string detail;
    std::string button;
    std::string url;
  };
  // Chrome's and Firefox's, their addresses from the table of outside addresses.
  static std::vector<Extension> Extensions();
  // The web address the text names: http or https with a host, nothing else.
  static std::optional<std::string> StoreAddress(const std::string& text);

  BrowserExtensionRows(std::shared_ptr<Workspace> workspace, std::vector<Extension> extensions = Extensions(),
                       QWidget* parent = nullptr);
  const std::vector<QPushButton*>& buttons() const { return buttons_; }

 private:
  std::shared_ptr<Workspace> workspace_;
  std::vector<Extension> extensions_;
  std::vector<QPushButton*> buttons_;
};

class SourcesOverview final : public DetailPane {
 public:
  struct Options {
    std::shared_ptr<Workspace> workspace;  // null: the desktop's, through the app's opener
    std::vector<BrowserExtensionRows::Extension> extensions = BrowserExtensionRows::Extensions();
  };
  SourcesOverview(SettingsContext& ctx, Options options, QWidget* parent = nullptr);
  explicit SourcesOverview(SettingsContext& ctx, QWidget* parent = nullptr) : SourcesOverview(ctx, Options{}, parent) {}
  void Update(const PaneInput&) override;
  void Redraw();

  FormPane* form() const { return form_; }
  DetailHeader* header() const { return header_; }
  QPushButton* add_button() const { return add_; }
  SourceRow* safari_row() const { return safari_; }
  BrowserExtensionRows* extensions() const { return extensions_; }
  FormSection* bookmarks_section() const { return bookmarks_; }
  // The passwords section, null while passwords are off, and its rows.
  FormSection* passwords_section() const { return passwords_; }
  const std::vector<SourceRow*>& password_rows() const { return rows_; }
  // How many times the passwords section was built.
  int section_builds() const { return section_builds_; }

 private:
  SettingsContext& ctx_;
  FormPane* form_;
  DetailHeader* header_;
  QPushButton* add_;
  SourceRow* safari_;
  BrowserExtensionRows* extensions_;
  FormSection* bookmarks_;
  FormSection* passwords_ = nullptr;
  std::vector<SourceRow*> rows_;
  std::vector<SettingsPane> row_destinations_;
  int section_builds_ = 0;
};

// One choice of the chooser: the symbol 32 wide, the title over the wrapping detail, a chevron;
// a rounded faint background.
class AddSourceChoiceButton final : public RowButton {
 public:
  AddSourceChoiceButton(const AddSourceChoice& choice, PasswordsModel& model, QWidget* parent = nullptr);
  const AddSourceChoice& choice() const { return choice_; }
  QLabel* detail_label() const { return detail_; }

 private:
  AddSourceChoice choice_;
  QLabel* detail_;
};

class AddSourceView final : public DetailPane {
 public:
  static constexpr int kMaxColumn = 620;
  explicit AddSourceView(SettingsContext& ctx, QWidget* parent = nullptr);
  void Update(const PaneInput&) override;

  QScrollArea* scroll() const { return scroll_; }
  QWidget* column() const { return column_; }
  DetailHeader* header() const { return header_; }
  const std::vector<AddSourceChoiceButton*>& choices() const { return buttons_; }

 private:
  SettingsContext& ctx_;
  QScrollArea* scroll_;
  QWidget* column_;
  QVBoxLayout* list_;
  DetailHeader* header_;
  std::vector<AddSourceChoice> shown_;
  std::vector<AddSourceChoiceButton*> buttons_;
};

// The own vault behind its passwords gate: the header with the vault's state, the banner of a
// failed sync, the vault's numbers and Sync Now, its folders (loaded each time the content comes
// on screen, the load cancelled when it leaves) and the rules that use it.
class VaultPane final : public DetailPane {
 public:
  // `model`: the context's passwords model, shared, kept alive by a running Sync Now; null: the
  // context's, not owned.
  VaultPane(SettingsContext& ctx, std::shared_ptr<PasswordsModel> model = nullptr, QWidget* parent = nullptr);
  void Update(const PaneInput&) override;
  void Redraw();

  PasswordsGate* gate() const { return gate_; }
  FormPane* form() const { return form_; }
  DetailHeader* header() const { return header_; }
  StatusPill* pill() const { return pill_; }
  Banner* banner() const { return banner_; }  // null without an error
  QLabel* items_label() const { return items_; }
  QLabel* last_synced_label() const { return last_synced_; }
  SymbolText* pending_label() const { return pending_; }
  QPushButton* sync_button() const { return sync_; }
  BusyLabel* sync_label() const { return sync_label_; }
  bool syncing() const { return syncing_; }
  // The Folders section's content: the folder rows, the error, or the spinner.
  const std::vector<SymbolText*>& folder_rows() const { return folder_rows_; }
  SymbolText* folders_error() const { return folders_error_; }
  Spinner* folders_spinner() const { return folders_spinner_; }
  // The Used by section's content: "No rules yet", or one link per rule.
  QLabel* no_rules() const { return no_rules_; }
  const std::vector<RowButton*>& rule_links() const { return rule_links_; }
  const KeyedJob& folder_load() const { return load_; }

 protected:
  void showEvent(QShowEvent* e) override;
  void hideEvent(QHideEvent* e) override;

 private:
  void FollowScreen();
  void SyncNow();
  void ShowFolders(const VaultLook& look);
  void ShowRules(const VaultLook& look);

  SettingsContext& ctx_;
  std::shared_ptr<PasswordsModel> model_;
  ViewGuard guard_;
  KeyedJob load_;
  bool syncing_ = false;
  std::optional<VaultLook> shown_;

  PasswordsGate* gate_;
  FormPane* form_;
  DetailHeader* header_;
  StatusPill* pill_;
  QVBoxLayout* top_;
  Banner* banner_ = nullptr;
  QLabel* items_;
  QLabel* last_synced_;
  SymbolText* pending_;
  QWidget* pending_line_ = nullptr;
  QPushButton* sync_;
  BusyLabel* sync_label_;
  QVBoxLayout* folders_;
  QWidget* folders_box_ = nullptr;
  std::vector<SymbolText*> folder_rows_;
  SymbolText* folders_error_ = nullptr;
  Spinner* folders_spinner_ = nullptr;
  QVBoxLayout* rules_;
  QWidget* rules_box_ = nullptr;
  QLabel* no_rules_ = nullptr;
  std::vector<RowButton*> rule_links_;
};

}  // namespace vn::app
