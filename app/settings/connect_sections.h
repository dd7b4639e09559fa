// The Connect server sections of a 1Password Connect account's page, and the guide to giving a
// Connect token write access.
//
// ConnectSetupSections: where the server is and whether it answers, the three steps that set it
// up on this computer (Docker, the credentials file, the two containers) while it is a local one,
// and the access token with its connection test. A poll keeps its copy of the server's status
// current: at once, then every 2 s while a start runs or Docker is being started, else every
// 15 s; it runs while the sections are shown, for one account and address. The page's operations
// go through the page's `act`; the pasted credentials and the Docker watch run beside it, and the
// Docker watch goes on after the sections are gone (its writes then reach nothing).
//
// ConnectAccessGuide: the boxed guide shown when a Connect server refused writes: in the token
// section (compact, for the account) and in the rule editor (with the rule).
//
// DockerLauncher: starts a Docker application by name. Only Docker Desktop is known: its user
// unit is started with the fixed command `systemctl --user start docker-desktop`, `systemctl`
// looked up on the search path and run without a shell; any other name starts nothing.
#pragma once

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "model/connect_setup.h"
#include "runtime/async.h"
#include "runtime/scheduler.h"
#include "settings/add_account_view.h"
#include "settings/form.h"
#include "settings/lifetime.h"
#include "settings/rule_editor_view.h"
#include "ui/passwords/looks.h"

namespace vn::app {

class BusyLabel;
class FootNote;
class PasswordsModel;
class Spinner;
class SymbolText;
class TokenStateLabel;

// ---- Docker ------------------------------------------------------------------------------------

class DockerLauncher {
 public:
  virtual ~DockerLauncher() = default;
  // Runs `argv` (argv[0] looked up on the search path) on its own; false when it did not start.
  virtual bool Run(const std::vector<std::string>& argv) = 0;
};

class SystemDockerLauncher final : public DockerLauncher {
 public:
  bool Run(const std::vector<std::string>& argv) override;
};

// Starts the Docker application named `app` when it is one the launcher knows; false otherwise
// (nothing ran) or when it did not start.
bool StartDockerApp(DockerLauncher& launcher, std::string_view app);

// ---- the access guide --------------------------------------------------------------------------

// The account's web sign-in page, from its `opAccount`; the public sign-in page without one.
std::string OnePasswordWebURL(const PasswordsModel& model, std::string_view connector);
// "Open " + the address's host, or "Open " + the web interface's name without one.
std::string OpenWebTitle(const std::string& url);

class ConnectAccessGuide final : public Tile {
 public:
  // `open_url`: opens an address in the browser (unset: the desktop's).
  ConnectAccessGuide(std::shared_ptr<PasswordsModel> model, ConnectGuideInput input,
                     std::function<void(const std::string&)> open_url = nullptr, QWidget* parent = nullptr);
  void Refresh();

  SymbolText* title() const { return title_; }
  QLabel* detail() const { return detail_; }            // hidden without a detail line
  QLabel* explanation() const { return explanation_; }  // null when compact
  const std::vector<SymbolText*>& steps() const { return steps_; }
  QPushButton* open_button() const { return open_button_; }
  QPushButton* replace_button() const { return replace_button_; }
  QPushButton* check_button() const { return check_button_; }
  BusyLabel* check_face() const { return check_face_; }
  QLabel* terminal_hint() const { return terminal_; }

 private:
  std::shared_ptr<PasswordsModel> model_;
  ConnectGuideInput input_;
  std::function<void(const std::string&)> open_url_;
  SymbolText* title_;
  QLabel* detail_;
  QLabel* explanation_ = nullptr;
  std::vector<SymbolText*> steps_;
  QPushButton* open_button_;
  QPushButton* replace_button_;
  QPushButton* check_button_;
  BusyLabel* check_face_;
  QLabel* terminal_;
  ModelWatch watch_;
};

// ---- one set-up step ---------------------------------------------------------------------------

class SetupStep final : public QWidget {
 public:
  SetupStep(int number, const std::string& title, QWidget* parent = nullptr);
  void Set(int number, StepState state);
  StepState state() const { return state_; }
  QWidget* content() const { return content_; }
  QLabel* heading() const { return heading_; }
  QLabel* badge() const { return badge_; }

 private:
  std::string title_;
  int number_ = 0;
  StepState state_ = StepState::kWaiting;
  bool drawn_ = false;
  QLabel* symbol_;
  QLabel* heading_;
  QLabel* badge_;
  QWidget* content_;
};

// ---- the sections ------------------------------------------------------------------------------

class ConnectSetupSections final : public QWidget {
 public:
  // Runs an operation the page's way: one at a time, `done` as the notice on success.
  using Act = std::function<void(std::optional<std::string> done, Async<Error> operation)>;
  struct Deps {
    std::shared_ptr<Workspace> workspace;
    std::shared_ptr<Panels> panels;
    std::shared_ptr<DockerLauncher> docker;  // unset: SystemDockerLauncher
    Executor* exec = nullptr;                // unset: the main executor
  };
  ConnectSetupSections(ConnectorStatus connector, std::shared_ptr<PasswordsModel> model, Deps deps, Act act,
                       QWidget* parent = nullptr);
  ~ConnectSetupSections() override;
  // The account's latest snapshot and the page's busy flag.
  void Set(const ConnectorStatus& connector, bool working);
  void Refresh();

  // The actions, as the buttons run them.
  void SaveAddress();
  void StartDocker();
  void SaveCredentials();
  void ChooseCredentials();
  void SaveToken();
  void TestConnection();

  // The view's values.
  const std::optional<ConnectStatus>& status() const { return status_; }
  const std::optional<std::string>& status_error() const { return status_error_; }
  bool waiting_for_docker() const { return waiting_for_docker_; }
  bool saving_creds() const { return saving_creds_; }
  bool replacing_creds() const { return replacing_creds_; }
  bool replacing_token() const { return replacing_token_; }
  bool testing() const { return testing_; }
  const std::optional<std::string>& tested() const { return tested_; }
  struct CredsResult {
    bool ok = false;
    std::string text;
  };
  const std::optional<CredsResult>& creds_result() const { return creds_result_; }
  const KeyedJob& poll() const { return poll_; }

  // The parts (tests, drivers).
  FormSection* server_section() const { return server_section_; }
  QLineEdit* address() const { return address_; }
  QPushButton* save_address() const { return save_address_; }
  SymbolText* server_line() const { return server_line_; }
  FootNote* server_foot_note() const { return server_foot_; }

  FormSection* setup_section() const { return setup_section_; }
  SetupStep* docker_step() const { return docker_step_; }
  Spinner* docker_spinner() const { return docker_spinner_; }
  QLabel* docker_running() const { return docker_running_; }
  QLabel* docker_stopped() const { return docker_stopped_; }
  QPushButton* start_docker() const { return start_docker_; }
  QLabel* docker_missing() const { return docker_missing_; }
  QPushButton* get_docker() const { return get_docker_; }
  QPushButton* check_again() const { return check_again_; }

  SetupStep* creds_step() const { return creds_step_; }
  QWidget* creds_installed() const { return creds_installed_; }
  QPushButton* replace_creds() const { return replace_creds_; }
  QWidget* creds_form() const { return creds_form_; }
  SecretField* creds() const { return creds_; }
  QPushButton* save_creds() const { return save_creds_; }
  QPushButton* choose_creds() const { return choose_creds_; }
  QPushButton* cancel_creds() const { return cancel_creds_; }
  SymbolText* creds_message() const { return creds_message_; }

  SetupStep* start_step() const { return start_step_; }
  QLabel* start_line() const { return start_line_; }
  QWidget* start_failure() const { return start_failure_; }  // null without one
  SymbolText* containers() const { return containers_; }
  QPushButton* start_connect() const { return start_connect_; }
  QPushButton* stop_connect() const { return stop_connect_; }
  QPushButton* restart_connect() const { return restart_connect_; }

  FormSection* token_section() const { return token_section_; }
  SetupStep* token_step() const { return token_step_; }
  QWidget* token_saved() const { return token_saved_; }
  QPushButton* replace_token() const { return replace_token_; }
  QWidget* token_entry() const { return token_entry_; }
  SecretField* token() const { return token_; }
  QPushButton* save_token() const { return save_token_; }
  QPushButton* cancel_token() const { return cancel_token_; }
  SymbolText* vault_hint() const { return vault_hint_; }
  ConnectAccessGuide* guide() const { return guide_; }  // null while not shown
  QPushButton* test_button() const { return test_button_; }
  QLabel* tested_label() const { return tested_label_; }

  // Takes a status answer as the poll does: a status replaces the last one and clears the error;
  // a failure (other than a superseded request) becomes the error and keeps the status.
  void TakeStatus(const Result<ConnectStatus>& r);
  // Called after each status the sections take (drivers, tests).
  std::function<void()> status_taken;

 protected:
  void showEvent(QShowEvent* e) override;
  void hideEvent(QHideEvent* e) override;

 private:
  friend struct ConnectSectionsTasks;
  void Build();
  void BuildServer();
  void BuildSetup();
  void BuildToken();
  void RefreshServer();
  void RefreshDocker();
  void RefreshCreds();
  void RefreshStart();
  void RefreshToken();
  void RefreshStartLine();
  void StartPoll();
  void OpenAddress(const std::string& url);

  ConnectorStatus connector_;
  std::shared_ptr<PasswordsModel> model_;
  Deps deps_;
  Act act_;
  Executor& exec_;
  bool working_ = false;

  // The view's own values.
  std::optional<ConnectStatus> status_;
  std::optional<std::string> status_error_;
  bool waiting_for_docker_ = false;
  bool replacing_token_ = false;
  std::optional<std::string> tested_;
  bool testing_ = false;
  bool replacing_creds_ = false;
  std::optional<CredsResult> creds_result_;
  bool saving_creds_ = false;

  FormSection* server_section_ = nullptr;
  QLineEdit* address_ = nullptr;
  QPushButton* save_address_ = nullptr;
  QWidget* server_line_row_ = nullptr;
  SymbolText* server_line_ = nullptr;
  std::optional<ServerLine> shown_line_;
  FootNote* server_foot_ = nullptr;

  FormSection* setup_section_ = nullptr;
  SetupStep* docker_step_ = nullptr;
  Spinner* docker_spinner_ = nullptr;
  QLabel* docker_running_ = nullptr;
  QWidget* docker_stopped_row_ = nullptr;
  QLabel* docker_stopped_ = nullptr;
  Spinner* docker_waiting_ = nullptr;
  QPushButton* start_docker_ = nullptr;
  QWidget* docker_missing_box_ = nullptr;
  QLabel* docker_missing_ = nullptr;
  QPushButton* get_docker_ = nullptr;
  QPushButton* check_again_ = nullptr;

  SetupStep* creds_step_ = nullptr;
  QWidget* creds_installed_ = nullptr;
  QPushButton* replace_creds_ = nullptr;
  QWidget* creds_form_ = nullptr;
  SecretField* creds_ = nullptr;
  QPushButton* save_creds_ = nullptr;
  QPushButton* choose_creds_ = nullptr;
  QPushButton* cancel_creds_ = nullptr;
  QWidget* creds_checking_ = nullptr;
  SymbolText* creds_message_ = nullptr;
  std::optional<CredsResult> shown_creds_;

  SetupStep* start_step_ = nullptr;
  QWidget* start_line_row_ = nullptr;
  QLabel* start_line_ = nullptr;
  QWidget* start_failure_holder_ = nullptr;
  QWidget* start_failure_ = nullptr;
  std::optional<std::string> shown_failure_;
  SymbolText* containers_ = nullptr;
  QPushButton* start_connect_ = nullptr;
  QPushButton* stop_connect_ = nullptr;
  QPushButton* restart_connect_ = nullptr;
  std::optional<Scheduler::TimerId> ticker_;

  FormSection* token_section_ = nullptr;
  SetupStep* token_step_ = nullptr;
  QWidget* token_saved_ = nullptr;
  TokenStateLabel* token_state_ = nullptr;
  QPushButton* replace_token_ = nullptr;
  QWidget* token_entry_ = nullptr;
  SecretField* token_ = nullptr;
  QPushButton* save_token_ = nullptr;
  QPushButton* cancel_token_ = nullptr;
  QWidget* vault_hint_row_ = nullptr;
  SymbolText* vault_hint_ = nullptr;
  QWidget* guide_holder_ = nullptr;
  ConnectAccessGuide* guide_ = nullptr;
  std::optional<std::vector<std::string>> shown_guide_;
  QPushButton* test_button_ = nullptr;
  BusyLabel* test_face_ = nullptr;
  QLabel* tested_label_ = nullptr;

  std::shared_ptr<Scheduler> scheduler_;
  ModelWatch watch_;
  ViewGuard guard_;
  KeyedJob poll_;
};

}  // namespace vn::app
