// The page of one password-manager account: its header and state, the access section (unlock,
// lock, forget, or what set-up still needs), the KeePass file, the sign-in method of a 1Password
// account, the Bitwarden API key, the service-account token, the vaults its rules use, the
// details with the rules that use it, and its removal after an inline confirmation. Two empty
// places wait for the Connect set-up sections and the copier-fields section.
//
// Every operation goes through Act(): one at a time per page, a working note meanwhile, and the
// outcome in the green or orange banner. An operation runs to its end even after the page is
// gone; only its write-back to the page goes through the page's guard. What the page decides
// comes from model/account_page.h; the typed secrets live in their fields and leave them by
// Take() only, before anything is sent, and when the page hides.
#pragma once

#include <QLineEdit>
#include <QPushButton>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "model/account_page.h"
#include "settings/add_account_view.h"
#include "settings/form.h"
#include "settings/lifetime.h"
#include "settings/settings_detail_view.h"

namespace vn::app {

class BusyLabel;
class CopierFieldsSection;
class DetailHeader;
class InlineConfirm;
class KeePassFileSection;
class PrerequisiteNote;
class SignInComparison;
class SignInMethodChooser;
class StatusPill;
class SymbolText;
class TokenStateLabel;
class WorkingNote;

class AccountDetail final : public DetailPane {
 public:
  AccountDetail(ConnectorStatus connector, SettingsContext& ctx, AccountScreensDeps deps, QWidget* parent = nullptr);
  ~AccountDetail() override;
  // Takes the account's latest snapshot and redraws.
  void Update(const PaneInput& in) override;
  // Reads the model and the page's values again and redraws what changed.
  void Refresh();

  // Runs `operation` unless one runs already (then it is dropped unstarted): the working note
  // with `busy` meanwhile, then `done` as the notice (none: no banner) or the failure's wording.
  void Act(std::optional<std::string> done, std::string busy, Async<Error> operation);

  // The actions, as the buttons run them.
  void UnlockWithPassword();
  void SwitchAuth(const std::string& target);
  void SaveKeyAndLogIn();
  void SaveToken();
  void AskRemoval();
  void ConfirmRemoval();
  void CancelRemoval();

  // Called each time an operation has ended and the page shows its outcome (drivers, tests).
  std::function<void(AccountDetail&)> settled;

  // The page's values.
  const ConnectorStatus& connector() const { return connector_; }
  const std::vector<Rule>& used_by() const { return used_by_; }
  const AccountSections& sections() const { return sections_; }
  bool working() const { return working_; }
  const std::string& working_text() const { return working_text_; }
  int64_t working_serial() const { return working_serial_; }
  const std::optional<std::string>& error() const { return error_; }
  const std::optional<std::string>& notice() const { return notice_; }
  bool ask_account() const { return ask_account_; }
  bool replacing_key() const { return replacing_key_; }
  bool replacing_token() const { return replacing_token_; }
  bool show_advanced() const { return show_advanced_; }
  bool show_compare() const { return show_compare_; }

  // The parts (tests, drivers).
  FormPane* pane() const { return pane_; }
  DetailHeader* header() const { return header_; }
  StatusPill* pill() const { return pill_; }
  InlineConfirm* remove_confirm() const { return remove_confirm_; }  // null while no removal is pending
  PrerequisiteNote* note() const { return note_; }                   // null without a missing tool
  QWidget* account_error() const { return account_error_; }          // the red banner; null without
  WorkingNote* working_note() const { return working_note_; }        // null while idle
  QWidget* error_banner() const { return error_banner_; }
  QWidget* notice_banner() const { return notice_banner_; }

  FormSection* access_section() const { return access_section_; }
  AccessRow access_row() const { return access_row_; }
  SecretField* password() const { return password_; }
  QPushButton* unlock_button() const { return unlock_button_; }
  FootNote* password_note() const { return password_note_; }
  QPushButton* touch_id_button() const { return touch_id_button_; }
  SymbolText* unlocked_label() const { return unlocked_label_; }
  QPushButton* lock_button() const { return lock_button_; }
  SymbolText* access_hint() const { return access_hint_; }
  QLabel* access_state() const { return access_state_; }

  KeePassFileSection* keepass_file() const { return keepass_file_; }  // null but for KeePass

  FormSection* sign_in_section() const { return sign_in_section_; }  // null but for 1Password
  SignInMethodChooser* chooser() const { return chooser_; }
  Disclosure* advanced() const { return advanced_; }
  Disclosure* compare() const { return compare_; }
  SignInComparison* comparison() const { return comparison_; }
  QWidget* account_name_row() const { return account_name_row_; }
  QLineEdit* account_name() const { return account_name_; }
  QPushButton* switch_button() const { return switch_button_; }
  QPushButton* switch_cancel_button() const { return switch_cancel_button_; }
  QWidget* poll_warning_row() const { return poll_warning_row_; }
  SymbolText* poll_warning() const { return poll_warning_; }
  QPushButton* use_ten_minutes() const { return use_ten_minutes_; }
  FootNote* sign_in_foot_note() const { return sign_in_foot_note_; }
  FormSection* about_section() const { return about_section_; }  // null while not shown

  FormSection* key_section() const { return key_section_; }  // null but for Bitwarden
  // The two masked rows of a saved key, and the two entry rows.
  const std::vector<QWidget*>& key_masks() const { return key_masks_; }
  QWidget* key_not_set() const { return key_not_set_; }
  SecretField* client_id() const { return client_id_; }
  SecretField* client_secret() const { return client_secret_; }
  const std::vector<QWidget*>& key_fields() const { return key_fields_; }
  Disclosure* bitwarden_guide() const { return bitwarden_guide_; }
  QPushButton* log_in_again() const { return log_in_again_; }
  QPushButton* replace_key() const { return replace_key_; }
  QPushButton* key_cancel() const { return key_cancel_; }
  QPushButton* save_and_log_in() const { return save_and_log_in_; }

  QWidget* connect_slot() const { return connect_slot_; }

  FormSection* token_section() const { return token_section_; }  // null but for 1Password
  QWidget* token_saved_row() const { return token_saved_row_; }
  TokenStateLabel* token_state() const { return token_state_; }
  QPushButton* replace_token() const { return replace_token_; }
  QWidget* token_entry_row() const { return token_entry_row_; }
  SecretField* token() const { return token_; }
  QPushButton* save_token() const { return save_token_; }
  QPushButton* token_cancel() const { return token_cancel_; }

  FormSection* vault_section() const { return vault_section_; }
  // The lines as shown: each one's plain text; and the labels that draw them.
  const std::vector<VaultLine>& vault_lines() const { return vault_lines_; }
  const std::vector<QLabel*>& vault_labels() const { return vault_labels_; }
  QLabel* vault_error() const { return vault_error_; }  // null without one
  bool vault_loading() const { return vault_loading_; }

  QWidget* copier_slot() const { return copier_slot_; }
  CopierFieldsSection* copier_fields() const { return copier_fields_; }  // null unless the account is usable

  FormSection* details_section() const { return details_section_; }
  const std::vector<DetailRow>& detail_rows() const { return detail_rows_; }
  // The value label of the details row titled `label`; null without one.
  QLabel* detail_value(const std::string& label) const;
  QPushButton* remove_button() const { return remove_button_; }

 protected:
  void showEvent(QShowEvent* e) override;
  void hideEvent(QHideEvent* e) override;

 private:
  void BuildAccess();
  void BuildSignIn();
  void BuildKey();
  void BuildToken();
  void RefreshHeader();
  void RefreshBanners();
  void RefreshAccess();
  void RefreshSignIn();
  void RefreshKey();
  void RefreshToken();
  void RefreshVaults();
  void RefreshDetails();
  void LoadOnArrival();
  void DropTypedSecrets();
  void RefreshLater();

  ConnectorStatus connector_;
  SettingsContext& ctx_;
  AccountScreensDeps deps_;
  Executor& exec_;
  std::vector<Rule> used_by_;
  AccountSections sections_;

  // The page's own values.
  std::optional<std::string> error_;
  std::optional<std::string> notice_;
  bool working_ = false;
  std::string working_text_;
  int64_t working_serial_ = 0;
  bool ask_account_ = false;
  bool replacing_token_ = false;
  bool replacing_key_ = false;
  bool show_advanced_ = false;
  bool show_compare_ = false;
  bool bw_guide_open_ = false;

  FormPane* pane_;
  QWidget* header_holder_;
  DetailHeader* header_ = nullptr;
  StatusPill* pill_ = nullptr;
  std::string shown_header_;
  QWidget* confirm_holder_;
  InlineConfirm* remove_confirm_ = nullptr;
  std::string shown_confirm_;
  QWidget* note_holder_;
  PrerequisiteNote* note_ = nullptr;
  QWidget* account_error_ = nullptr;
  std::optional<std::string> shown_account_error_;
  QWidget* working_holder_;
  WorkingNote* working_note_ = nullptr;
  QWidget* banners_;
  QWidget* error_banner_ = nullptr;
  QWidget* notice_banner_ = nullptr;
  std::optional<std::string> shown_error_, shown_notice_;

  FormSection* access_section_;
  AccessRow access_row_ = AccessRow::kState;
  QWidget* password_row_ = nullptr;
  SecretField* password_ = nullptr;
  BusyLabel* unlock_face_ = nullptr;
  QPushButton* unlock_button_ = nullptr;
  FootNote* password_note_ = nullptr;
  QWidget* touch_id_row_ = nullptr;
  BusyLabel* touch_id_face_ = nullptr;
  QPushButton* touch_id_button_ = nullptr;
  QWidget* unlocked_row_ = nullptr;
  SymbolText* unlocked_label_ = nullptr;
  QPushButton* lock_button_ = nullptr;
  QWidget* hint_row_ = nullptr;
  SymbolText* access_hint_ = nullptr;
  QWidget* state_row_ = nullptr;
  QLabel* access_state_ = nullptr;

  KeePassFileSection* keepass_file_ = nullptr;

  FormSection* sign_in_section_ = nullptr;
  QWidget* chooser_holder_ = nullptr;
  SignInMethodChooser* chooser_ = nullptr;
  QWidget* advanced_holder_ = nullptr;
  Disclosure* advanced_ = nullptr;
  Disclosure* compare_ = nullptr;
  QWidget* comparison_holder_ = nullptr;
  SignInComparison* comparison_ = nullptr;
  bool comparison_drawn_ = false;
  QWidget* account_name_row_ = nullptr;
  QLineEdit* account_name_ = nullptr;
  QPushButton* switch_button_ = nullptr;
  QPushButton* switch_cancel_button_ = nullptr;
  QWidget* poll_warning_row_ = nullptr;
  SymbolText* poll_warning_ = nullptr;
  QPushButton* use_ten_minutes_ = nullptr;
  FootNote* sign_in_foot_note_ = nullptr;
  QWidget* about_holder_ = nullptr;
  FormSection* about_section_ = nullptr;
  std::optional<std::string> shown_about_;

  FormSection* key_section_ = nullptr;
  std::vector<QWidget*> key_masks_;
  QWidget* key_not_set_ = nullptr;
  std::vector<QWidget*> key_fields_;
  SecretField* client_id_ = nullptr;
  SecretField* client_secret_ = nullptr;
  Disclosure* bitwarden_guide_ = nullptr;
  QPushButton* log_in_again_ = nullptr;
  QPushButton* replace_key_ = nullptr;
  QPushButton* key_cancel_ = nullptr;
  QPushButton* save_and_log_in_ = nullptr;

  QWidget* connect_slot_;

  FormSection* token_section_ = nullptr;
  QWidget* token_saved_row_ = nullptr;
  TokenStateLabel* token_state_ = nullptr;
  QPushButton* replace_token_ = nullptr;
  QWidget* token_entry_row_ = nullptr;
  SecretField* token_ = nullptr;
  QPushButton* save_token_ = nullptr;
  QPushButton* token_cancel_ = nullptr;

  FormSection* vault_section_;
  QWidget* vault_lines_holder_;
  std::vector<VaultLine> vault_lines_;
  std::vector<QLabel*> vault_labels_;
  QLabel* vault_error_ = nullptr;
  std::optional<std::string> shown_vault_error_;
  bool vault_loading_ = false;
  bool vaults_drawn_ = false;

  QWidget* copier_slot_;
  CopierFieldsSection* copier_fields_ = nullptr;

  FormSection* details_section_;
  QWidget* rows_holder_;
  std::vector<DetailRow> detail_rows_;
  std::vector<QLabel*> row_values_;
  bool rows_drawn_ = false;
  QPushButton* remove_button_;

  KeyedJob containers_;
  ViewGuard guard_;
};

}  // namespace vn::app
