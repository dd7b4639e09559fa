// The pane in which the user adds a password-manager account: the kind, the name, the kind's own
// fields (1Password with its sign-in method, Bitwarden or Vaultwarden with its API key, a KeePass
// database chosen or made here), the missing-tool note, and a bar pinned below with Cancel
// (Escape) and the primary button (Return). The form's values live here and start afresh with
// each pane; what it decides comes from model/add_account.h. A submit takes the typed secrets out
// of their fields before anything is sent; they come back only when the add failed before the
// account existed, for another try. An add outlives the pane: a successful one selects the new
// account even after Cancel.
#pragma once

#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QShortcut>
#include <memory>
#include <optional>
#include <string>

#include "model/add_account.h"
#include "settings/form.h"
#include "settings/keepass_views.h"
#include "settings/lifetime.h"
#include "settings/settings_detail_view.h"

namespace vn::app {

class Workspace;
class Launcher;
class PrerequisiteNote;
class SignInMethodChooser;
class SignInComparison;
class Spinner;

// What the account screens use of the desktop.
struct AccountScreensDeps {
  std::shared_ptr<Workspace> workspace;
  std::shared_ptr<Panels> panels;
  std::shared_ptr<Launcher> launcher;
  Executor* exec = nullptr;  // unset: the main executor
};

class AddAccountView final : public DetailPane {
 public:
  AddAccountView(std::string kind, SettingsContext& ctx, AccountScreensDeps deps, QWidget* parent = nullptr);
  ~AddAccountView() override;
  void Update(const PaneInput&) override { Refresh(); }
  // Reads the model and the form again and redraws.
  void Refresh();

  // The actions, as the buttons run them.
  void Add();
  void Cancel();
  void CreateDatabase(std::string path);
  void ClearSecrets();

  // Called once an add or a creation has ended and the form shows its outcome (drivers, tests).
  std::function<void(AddAccountView&)> settled;

  const AddAccountForm& form() const { return form_; }
  bool working() const { return working_; }
  const std::optional<std::string>& error() const { return error_; }
  const std::optional<std::string>& notice() const { return notice_; }

  // The parts (tests, drivers).
  FormPane* pane() const { return pane_; }
  QComboBox* kind_picker() const { return kind_picker_; }
  QLineEdit* name_field() const { return name_; }
  PrerequisiteNote* note() const { return note_; }
  FormSection* one_password_section() const { return op_section_; }
  SignInMethodChooser* chooser() const { return chooser_; }
  Disclosure* advanced() const { return advanced_; }
  QLineEdit* account_field() const { return account_; }
  QCheckBox* connect_local() const { return connect_local_; }
  QWidget* connect_steps() const { return steps_; }
  QLineEdit* server_address() const { return server_address_; }
  SecretField* token() const { return token_; }
  LabeledRow* token_row() const { return token_row_; }
  Disclosure* compare() const { return compare_; }
  SignInComparison* comparison() const { return comparison_; }
  FootNote* one_password_footer() const { return op_footer_; }
  KeePassAddFields* keepass() const { return keepass_; }
  FormSection* bitwarden_section() const { return bw_section_; }
  QLineEdit* bw_server() const { return bw_server_; }
  SecretField* client_id() const { return client_id_; }
  SecretField* client_secret() const { return client_secret_; }
  QPushButton* cancel_button() const { return cancel_; }
  QPushButton* primary_button() const { return primary_; }
  Spinner* spinner() const { return spinner_; }
  QWidget* banners() const { return banners_; }
  QShortcut* return_key() const { return return_key_; }
  QShortcut* escape_key() const { return escape_key_; }

 protected:
  void showEvent(QShowEvent* e) override;
  void hideEvent(QHideEvent* e) override;

 private:
  void BuildOnePassword();
  void BuildBitwarden();
  void RefreshBanners();
  void SyncSecretFlags();
  void SetOpAuth(std::string raw);
  // Puts typed secrets back after an add that failed before the account existed.
  struct Kept;
  void Restore(Kept& kept);

  std::string initial_kind_;
  SettingsContext& ctx_;
  AccountScreensDeps deps_;
  Executor& exec_;
  AddAccountForm form_;
  std::optional<std::string> error_;
  std::optional<std::string> notice_;
  bool working_ = false;

  FormPane* pane_;
  QWidget* banners_;
  std::optional<std::string> shown_error_, shown_notice_;
  bool banners_drawn_ = false;
  QComboBox* kind_picker_;
  std::vector<std::string> shown_kinds_;
  QLineEdit* name_;
  QWidget* note_holder_;
  PrerequisiteNote* note_ = nullptr;
  FormSection* op_section_ = nullptr;
  QWidget* chooser_holder_ = nullptr;
  SignInMethodChooser* chooser_ = nullptr;
  QWidget* advanced_holder_ = nullptr;
  Disclosure* advanced_ = nullptr;
  LabeledRow* account_row_ = nullptr;
  QLineEdit* account_ = nullptr;
  QWidget* connect_row_ = nullptr;
  QCheckBox* connect_local_ = nullptr;
  QWidget* steps_ = nullptr;
  LabeledRow* server_row_ = nullptr;
  QLineEdit* server_address_ = nullptr;
  LabeledRow* token_row_ = nullptr;
  SecretField* token_ = nullptr;
  Disclosure* compare_ = nullptr;
  QWidget* comparison_holder_ = nullptr;
  SignInComparison* comparison_ = nullptr;
  bool comparison_drawn_ = false;
  FootNote* op_footer_ = nullptr;
  KeePassAddFields* keepass_ = nullptr;
  FormSection* bw_section_ = nullptr;
  QLineEdit* bw_server_ = nullptr;
  SecretField* client_id_ = nullptr;
  SecretField* client_secret_ = nullptr;
  QPushButton* cancel_;
  QPushButton* primary_;
  Spinner* spinner_;
  QShortcut* return_key_;
  QShortcut* escape_key_;
  KeyedJob check_;
  ViewGuard guard_;
};

// The detail area's panes with the account screens: the add form for a new account, the
// fallback's panes for everything else.
class AccountPanes final : public PaneFactory {
 public:
  AccountPanes(AccountScreensDeps deps, std::shared_ptr<PaneFactory> fallback = nullptr);
  DetailPane* Make(const DetailPlan& plan, const PaneInput& input, SettingsContext& ctx) override;
  const AccountScreensDeps& deps() const { return deps_; }

 private:
  AccountScreensDeps deps_;
  std::shared_ptr<PaneFactory> fallback_;
};

}  // namespace vn::app
