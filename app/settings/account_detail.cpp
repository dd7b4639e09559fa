/*
 * Draws and runs the settings page of one password-manager account. The constructor builds the
 * widgets once, leaving out sections that the account's kind cannot use, and Refresh then sets
 * visibility, texts and enabled states from connector_, the model and a few page flags. The page's
 * buttons start their operations through Act, which lets one run at a time, keeps the outcome in
 * error_ or notice_, and refreshes before and after. The coroutines defined here hold their own
 * copies of ids and secrets, so they do not read the page. Typed secrets are wiped when the page
 * hides or dies.
 */
#include "settings/account_detail.h"

#include <QHBoxLayout>
#include <QShowEvent>
#include <QVBoxLayout>
#include <map>

#include "brand/brand.h"
#include "brand/icons.h"
#include "model/passwords_health.h"
#include "model/passwords_model.h"
#include "runtime/main_executor.h"
#include "settings/connect_sections.h"
#include "settings/copier_fields_section.h"
#include "settings/keepass_views.h"
#include "settings/outside.h"
#include "settings/prerequisite_note.h"
#include "settings/sign_in_guide.h"
#include "ui/passwords/looks.h"
#include "ui/passwords/run_views.h"
#include "ui/passwords/shared_views.h"
#include "ui/passwords/status_dot.h"

namespace vn::app {

namespace {

using Kind = SettingsPane::Kind;
using Priority = PasswordsModel::Priority;

// The context's model as the views that keep it hold it; the model outlives every window, so this
// pointer owns nothing.
std::shared_ptr<PasswordsModel> PageModel(SettingsContext& ctx) {
  // The aliasing constructor with an empty owner yields a pointer that has an address but no
  // reference count, so destroying the last copy does not delete the model.
  return std::shared_ptr<PasswordsModel>(std::shared_ptr<PasswordsModel>(), &ctx.passwords);
}

// The address of Bitwarden's own cloud, handed to the subtitle and the detail rows so that both
// judge an account against the same value.
std::string BitwardenCloud() { return OutsideAddressOf("bitwarden.cloud"); }

// A widget holding one column, no margins; `margins` around its content when asked.
QWidget* PageColumn(const char* name, int margins = 0) {
  // The vertical padding depends on the horizontal one: margins of 12 give 12, 8, 12, 8, while 0
  // gives no padding at all. Callers cast this widget's layout to QVBoxLayout, so the layout type
  // has to stay.
  auto* w = new QWidget();
  w->setObjectName(name);
  auto* v = new QVBoxLayout(w);
  v->setContentsMargins(margins, margins > 0 ? 8 : 0, margins, margins > 0 ? 8 : 0);
  v->setSpacing(6);
  return w;
}

// Removes every child widget of `holder`.
void ClearPageHolder(QWidget* holder) {
  // Only direct children are taken, because deleting a child deletes its own descendants with it.
  // Deletion waits for the event loop, since the caller may be running inside a signal of one of
  // these widgets. Hiding them first keeps the old content from showing beside its replacement
  // until then. Pointers the page holds to the removed widgets must be reset by the caller.
  for (QWidget* w : holder->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
    w->hide();
    w->deleteLater();
  }
}

// Shows or hides a row of a section's card with the line above it.
void ShowPageRow(QWidget* row, bool shown) {
  row->setVisible(shown);
  QLayout* rows = row->parentWidget() != nullptr ? row->parentWidget()->layout() : nullptr;
  if (rows == nullptr) return;
  // This relies on the card keeping a row's line directly above it in the layout. For a row at
  // index 2, item 1 is switched together with it. A row at index 0, or one the layout does not
  // know (-1), has no line to switch.
  const int at = rows->indexOf(row);
  if (at > 0 && rows->itemAt(at - 1)->widget() != nullptr) rows->itemAt(at - 1)->widget()->setVisible(shown);
}

// Auto-default is turned off so that Enter in a dialog does not press whichever of these buttons
// has the focus. The few that should answer Enter call setDefault themselves.
QPushButton* PageButton(const char* title, const char* name, QWidget* parent) {
  auto* b = new QPushButton(QString::fromUtf8(title), parent);
  b->setObjectName(name);
  b->setAutoDefault(false);
  return b;
}

// No removal pending any more; only when one is (GCC 12 sees an unset optional read otherwise).
void EndPendingRemoval(PasswordsModel& model) {
  if (model.pending_removal.get().has_value()) model.pending_removal.set(std::optional<SettingsPane>());
}

// Moves the typed text straight into a SecretText, so callers pass the secret on without keeping a
// plain string of their own.
SecretText TakenSecret(SecretField* f) { return SecretText(f->Take()); }

// The taken string is overwritten before it goes out of scope, because a std::string's destructor
// frees its memory without clearing it. Null is accepted, as the key and token fields are built
// only for some kinds of account.
void WipeField(SecretField* f) {
  if (f == nullptr) return;
  std::string gone = f->Take();
  crypto::Wipe(gone);
}

// ---- the operations, each to its end whether or not the page still lives ----------------------

Async<void> RunPageOperation(Async<Error> operation, std::function<void(Error)> view) {
  // The operation lives in this coroutine's frame until it ends, so it does not depend on the
  // page. The view runs once afterwards, with an empty Error on success.
  Error err = co_await operation;
  view(std::move(err));
}

// The login starts only after the key has been stored; a failed save returns its own error and no
// login is tried. The id and the secrets are taken by value because the coroutine can outlive the
// page, and a reference into it could dangle after the first suspension.
Async<Error> SaveKeyThenLogIn(PasswordsModel* model, std::string id, std::map<std::string, SecretText> secrets) {
  auto save = model->SetSecrets(id, std::move(secrets));
  Error err = co_await save;
  if (err) co_return err;
  auto login = model->BwLogin(id);
  co_return co_await login;
}

// A failed save ends here, before any listing. Once the token is stored the result is success even
// if the listing fails, and TokenChanged is called in both cases. It comes after the listing has
// finished, so whatever it sets going finds the outcome of that listing in place.
Async<Error> SaveTokenThenRerun(PasswordsModel* model, std::string id, std::map<std::string, SecretText> secrets) {
  auto save = model->SetSecrets(id, std::move(secrets));
  Error err = co_await save;
  if (err) co_return err;
  auto list = model->LoadContainers(id, true, Priority::kUser);
  Result<std::vector<ContainerInfo>> listed = co_await list;
  IgnoreError(listed, "a listing error shows in the vaults section; the token is saved");
  model->TokenChanged(id);
  co_return Error();
}

// The selection moves to the sources page only after a successful removal. On failure the account
// stays selected, so its page can show the error. The id is a copy, since the page holding the
// original may go away as a result of this very operation.
Async<Error> RemoveThenLeave(PasswordsModel* model, std::string id) {
  auto remove = model->RemoveConnector(id);
  Error err = co_await remove;
  if (!err) model->selection = SettingsPane{Kind::kSources, {}};
  co_return err;
}

// The account as it is when the switch runs: the model's latest, else the page's snapshot.
Async<Error> SwitchMethod(PasswordsModel* model, ConnectorStatus snapshot, std::string target) {
  // The lookup happens when the coroutine runs, not when the button is pressed, so an edit made in
  // between is kept in the new configuration. The pointer may be null when the model no longer has
  // the account, and it is used only before the first suspension, after which the model's list may
  // have changed.
  const ConnectorStatus* now = model->connector(snapshot.id);
  ConnectorConfig config = SwitchedConfig(now != nullptr ? *now : snapshot, target);
  auto update = model->UpdateConnector(std::move(config));
  co_return co_await update;
}

// Lists the containers only for an account whose status is "ok" and which has no list yet, so
// showing the page again does not list again. The status is the one passed in at the call, not
// read afresh from the model.
Async<void> ListOnArrival(PasswordsModel* model, std::string id, std::string status) {
  if (status != "ok" || model->containers.get().contains(id)) co_return;
  auto load = model->LoadContainers(id, false, Priority::kUser);
  Result<std::vector<ContainerInfo>> listed = co_await load;
  IgnoreError(listed, "the page shows no count without a list");
}

}  // namespace

// exec_ reads deps_ and containers_ takes exec_, so the class must declare them in that order:
// members are initialised in declaration order, whatever the order written here. Without an
// executor in deps_ the shared main one is used.
AccountDetail::AccountDetail(ConnectorStatus connector, SettingsContext& ctx, AccountScreensDeps deps, QWidget* parent)
    : DetailPane(parent),
      connector_(std::move(connector)),
      ctx_(ctx),
      deps_(std::move(deps)),
      exec_(deps_.exec != nullptr ? *deps_.exec : static_cast<Executor&>(*MainExecutor::Shared())),
      containers_(exec_) {
  setObjectName("accountDetail");
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  pane_ = new FormPane(this);
  outer->addWidget(pane_);

  // The header section: the header, the removal's confirmation, the note or the account's error,
  // the working note and the outcome banners.
  header_holder_ = pane_->AddWidget(PageColumn("headerHolder"));
  confirm_holder_ = pane_->AddWidget(PageColumn("confirmHolder"));
  note_holder_ = pane_->AddWidget(PageColumn("noteHolder"));
  working_holder_ = pane_->AddWidget(PageColumn("workingHolder"));
  banners_ = pane_->AddWidget(PageColumn("banners"));

  // The order of the building calls is the order of the sections on the page. A builder that
  // returns early for a kind leaves its section pointer null, and the matching refresh method
  // tests for that first.
  BuildAccess();
  if (connector_.kind == "keepass") {
    // Both deps_.panels and deps_.workspace are dereferenced here, so a keepass account needs them
    // set. The section only proposes a configuration; the update runs through Act like every other
    // operation of the page, with its sentence as the notice on success.
    keepass_file_ = new KeePassFileSection(
        connector_, working_, *deps_.panels, *deps_.workspace, [this](ConnectorConfig config, std::string sentence) {
          Act(std::move(sentence), "Opening the file\u2026", ctx_.passwords.UpdateConnector(std::move(config)));
        });
    pane_->AddWidget(keepass_file_);
  }
  BuildSignIn();
  BuildKey();
  // The slot is added for every kind and keeps this place on the page; only a Connect account gets
  // content in it. Refresh finds that content again through its object name.
  connect_slot_ = pane_->AddWidget(PageColumn("connectSetupSlot"));
  if (connector_.kind == "1password-connect") {
    connect_slot_->layout()->addWidget(
        new ConnectSetupSections(connector_, PageModel(ctx_), {deps_.workspace, deps_.panels, nullptr, deps_.exec},
                                 [this](std::optional<std::string> done, Async<Error> operation) {
                                   Act(std::move(done), "Working\u2026", std::move(operation));
                                 }));
  }
  BuildToken();

  vault_section_ = pane_->AddSection(new FormSection("Vaults used by rules"));
  vault_section_->setObjectName("vaultsUsedByRules");
  vault_lines_holder_ = vault_section_->AddRow(PageColumn("vaultLines", 12));

  // Only the place is reserved here, between the vaults and the details. Refresh fills the slot
  // when the account becomes usable and empties it when it stops being so.
  copier_slot_ = pane_->AddWidget(PageColumn("copierFieldsSlot"));

  details_section_ = pane_->AddSection(new FormSection("Details"));
  details_section_->setObjectName("details");
  rows_holder_ = details_section_->AddRow(PageColumn("detailRows"));
  auto* foot = new QWidget();
  auto* fh = new QHBoxLayout(foot);
  fh->setContentsMargins(0, 4, 0, 0);
  fh->addStretch(1);
  remove_button_ = PageButton("Remove This Account\u2026", "removeAccount", foot);
  remove_button_->setStyleSheet("QPushButton { color: " + brand::Red().name() + "; }");
  QObject::connect(remove_button_, &QPushButton::clicked, this, [this] { AskRemoval(); });
  fh->addWidget(remove_button_);
  details_section_->SetFooter(foot);

  // This has to come last: the first refresh uses widgets from all the sections above, among them
  // the vault section, the copier slot and the removal button, without testing them for null.
  Refresh();
}

// Runs while the child fields still exist, since a QWidget deletes its children only in its base
// destructor, after this body. That leaves time to wipe what was typed.
AccountDetail::~AccountDetail() { DropTypedSecrets(); }

// ---- building ----------------------------------------------------------------------------------

void AccountDetail::BuildAccess() {
  // Five alternative rows share this card and are all built at once. RefreshAccess then shows the
  // one that AccessOf names for the account's current state, so a change of state makes no new
  // widgets and leaves the password field in place.
  access_section_ = pane_->AddSection(new FormSection("Access"));
  access_section_->setObjectName("access");

  password_row_ = PageColumn("passwordRow", 12);
  auto* ph = new QHBoxLayout();
  ph->setSpacing(8);
  password_ = new SecretField("Master password", password_row_);
  password_->setObjectName("password");
  password_->setAccessibleName("Master password");
  // Return and the button lead to the same method. Return does not pass through the button's
  // enabled state, which is why UnlockWithPassword repeats the tests for an empty field and a
  // running operation.
  QObject::connect(password_, &QLineEdit::returnPressed, this, [this] { UnlockWithPassword(); });
  QObject::connect(password_, &QLineEdit::textChanged, this, [this] { RefreshAccess(); });
  ph->addWidget(password_, 1);
  unlock_face_ = new BusyLabel({"Unlock", "Unlocking\u2026", std::nullopt, false});
  unlock_button_ = BusyButton(unlock_face_, password_row_);
  unlock_button_->setObjectName("unlock");
  unlock_button_->setDefault(true);
  QObject::connect(unlock_button_, &QPushButton::clicked, this, [this] { UnlockWithPassword(); });
  ph->addWidget(unlock_button_);
  static_cast<QVBoxLayout*>(password_row_->layout())->addLayout(ph);
  password_note_ = new FootNote(PasswordFootNote(connector_.kind), password_row_);
  password_row_->layout()->addWidget(password_note_);
  access_section_->AddRow(password_row_);

  touch_id_row_ = PageColumn("touchIdRow", 12);
  auto* th = new QHBoxLayout();
  QLabel* ask = PlainLabel("1Password asks you to approve access with Touch ID.", touch_id_row_);
  ask->setWordWrap(true);
  th->addWidget(ask, 1);
  touch_id_face_ = new BusyLabel({"Unlock with Touch ID", "Unlocking\u2026", std::nullopt, false});
  touch_id_button_ = BusyButton(touch_id_face_, touch_id_row_);
  touch_id_button_->setObjectName("touchId");
  // Unlock gets no password here (std::nullopt), as the approval happens in the 1Password app. The
  // busy sentence tells the user where to look while the operation waits.
  QObject::connect(touch_id_button_, &QPushButton::clicked, this, [this] {
    Act("Unlocked.", "Waiting for Touch ID in 1Password\u2026", ctx_.passwords.Unlock(connector_.id, std::nullopt));
  });
  th->addWidget(touch_id_button_);
  static_cast<QVBoxLayout*>(touch_id_row_->layout())->addLayout(th);
  if (deps_.launcher)
    touch_id_row_->layout()->addWidget(new OnePasswordIntegrationHint(*deps_.launcher, touch_id_row_));
  access_section_->AddRow(touch_id_row_);

  unlocked_row_ = new QWidget();
  unlocked_row_->setObjectName("unlockedRow");
  auto* uh = new QHBoxLayout(unlocked_row_);
  uh->setContentsMargins(12, 8, 12, 8);
  unlocked_label_ = new SymbolText("lock.open.fill", brand::Green(), "Unlocked and ready to sync",
                                   brand::TextStyle::kBody, std::nullopt, unlocked_row_);
  uh->addWidget(unlocked_label_, 1);
  lock_button_ = PageButton("Lock", "lock", unlocked_row_);
  QObject::connect(lock_button_, &QPushButton::clicked, this, [this] {
    // For keepass, locking means that the stored password is forgotten, so the wording says it
    // must be typed again. The model call is the same for both branches.
    if (connector_.kind == "keepass") {
      Act("Password forgotten on this Mac. Enter it again to sync.", "Forgetting\u2026",
          ctx_.passwords.Lock(connector_.id));
    } else {
      Act("Locked.", "Locking\u2026", ctx_.passwords.Lock(connector_.id));
    }
  });
  uh->addWidget(lock_button_);
  access_section_->AddRow(unlocked_row_);

  hint_row_ = PageColumn("hintRow", 12);
  access_hint_ = new SymbolText("key.fill", brand::Orange(), "", brand::TextStyle::kBody, std::nullopt, hint_row_);
  hint_row_->layout()->addWidget(access_hint_);
  access_section_->AddRow(hint_row_);

  state_row_ = PageColumn("stateRow", 12);
  access_state_ = SecondaryLabel("", state_row_);
  access_state_->setObjectName("state");
  state_row_->layout()->addWidget(access_state_);
  access_section_->AddRow(state_row_);
}

void AccountDetail::BuildSignIn() {
  // For other kinds sign_in_section_ stays null, and RefreshSignIn returns at once because of it.
  if (connector_.kind != "1password" && connector_.kind != "1password-connect") return;
  sign_in_section_ = pane_->AddSection(new FormSection("Sign-in method"));
  sign_in_section_->setObjectName("signIn");
  chooser_holder_ = sign_in_section_->AddRow(PageColumn("chooserHolder", 12));

  advanced_holder_ = sign_in_section_->AddRow(PageColumn("advancedHolder", 12));
  auto* explain = new FootNote(
      "A Connect server is a self-hosted cache of your shared vaults: no daily request limit and no Touch ID, but it "
      "needs Docker running on this Mac or a server.");
  // The disclosure keeps no state of its own here: it reads show_advanced_ and writes it back
  // through the two callbacks. Opening it also changes which methods the chooser offers, so a
  // refresh is needed. That refresh is queued, letting the disclosure finish its own handler
  // first.
  advanced_ = new Disclosure("Advanced", explain,
                             {[this] { return show_advanced_; },
                              [this](bool open) {
                                show_advanced_ = open;
                                RefreshLater();
                              }});
  advanced_->setObjectName("advanced");
  advanced_holder_->layout()->addWidget(advanced_);

  auto* compare_holder = sign_in_section_->AddRow(PageColumn("compareHolder", 12));
  comparison_holder_ = new QWidget();
  auto* cv = new QVBoxLayout(comparison_holder_);
  cv->setContentsMargins(0, 4, 0, 0);
  // Unlike the Advanced disclosure, this one changes nothing outside its own body, so storing the
  // flag is enough and no refresh follows.
  compare_ = new Disclosure("Compare methods", comparison_holder_,
                            {[this] { return show_compare_; }, [this](bool open) { show_compare_ = open; }});
  compare_->setObjectName("compare");
  compare_holder->layout()->addWidget(compare_);

  account_name_row_ = new QWidget();
  account_name_row_->setObjectName("accountNameRow");
  auto* ah = new QHBoxLayout(account_name_row_);
  ah->setContentsMargins(12, 8, 12, 8);
  ah->setSpacing(8);
  QLabel* title = PlainLabel("1Password account", account_name_row_);
  ah->addWidget(title);
  account_name_ = new QLineEdit(account_name_row_);
  account_name_->setObjectName("accountName");
  account_name_->setAccessibleName("1Password account");
  account_name_->setPlaceholderText(QString::fromStdString(OutsideAddressOf("1password.web") + " or your email"));
  account_name_->setMinimumWidth(160);
  QObject::connect(account_name_, &QLineEdit::textChanged, this, [this] { RefreshSignIn(); });
  ah->addWidget(account_name_, 1);
  switch_button_ = PageButton("Switch", "switch", account_name_row_);
  switch_button_->setDefault(true);
  QObject::connect(switch_button_, &QPushButton::clicked, this, [this] {
    // The account name is copied and ask_account_ cleared before Act, because Act refreshes at
    // once and that refresh is what hides this row. DesktopConfig builds the new configuration
    // from connector_ as the page holds it at the click.
    if (account_name_->text().isEmpty() || working_) return;
    std::string name = account_name_->text().toStdString();
    ask_account_ = false;
    Act("Now using the 1Password app.", "Working\u2026",
        ctx_.passwords.UpdateConnector(DesktopConfig(connector_, std::move(name))));
  });
  ah->addWidget(switch_button_);
  switch_cancel_button_ = PageButton("Cancel", "switchCancel", account_name_row_);
  QObject::connect(switch_cancel_button_, &QPushButton::clicked, this, [this] {
    ask_account_ = false;
    Refresh();
  });
  ah->addWidget(switch_cancel_button_);
  sign_in_section_->AddRow(account_name_row_);

  poll_warning_row_ = new QWidget();
  poll_warning_row_->setObjectName("pollWarningRow");
  auto* wh = new QHBoxLayout(poll_warning_row_);
  wh->setContentsMargins(12, 8, 12, 8);
  poll_warning_ = new SymbolText("gauge.with.dots.needle.67percent", brand::Secondary(), "", brand::TextStyle::kBody,
                                 std::nullopt, poll_warning_row_);
  wh->addWidget(poll_warning_, 1);
  use_ten_minutes_ = PageButton("Use 10 minutes", "useTenMinutes", poll_warning_row_);
  QObject::connect(use_ten_minutes_, &QPushButton::clicked, this, [this] {
    // The model takes seconds: 600 is the 10 minutes named on the button.
    Act("Now checking every 10 minutes.", "Working\u2026", ctx_.passwords.SetPollSeconds(600));
  });
  wh->addWidget(use_ten_minutes_);
  sign_in_section_->AddRow(poll_warning_row_);

  sign_in_foot_note_ = new FootNote("");
  sign_in_foot_note_->setObjectName("signInFootNote");
  sign_in_section_->SetFooter(sign_in_foot_note_);
  about_holder_ = pane_->AddWidget(PageColumn("aboutHolder"));
}

void AccountDetail::BuildKey() {
  // Only Bitwarden accounts have an API key. For the others key_section_, client_id_ and
  // client_secret_ stay unbuilt, which RefreshKey and WipeField allow for.
  if (connector_.kind != "bitwarden") return;
  key_section_ = pane_->AddSection(new FormSection("API key"));
  key_section_->setObjectName("apiKey");
  // Each row straight on the card: the masks, "Not set", the two fields.
  for (const char* name : {"client_id", "client_secret"}) {
    auto* stored = new QWidget();
    auto* sh = new QHBoxLayout(stored);
    sh->setContentsMargins(0, 0, 0, 0);
    // The dots are a fixed text, not derived from the stored value, so they give away neither its
    // content nor its length. key_masks_ collects the two rows so that RefreshKey can switch them
    // together.
    QLabel* dots = SecondaryLabel(
        "\u2022\u2022\u2022\u2022\u2022\u2022\u2022\u2022\u2022\u2022\u2022\u2022\u2022\u2022"
        "\u2022\u2022",
        stored);
    dots->setWordWrap(false);
    sh->addWidget(dots);
    sh->addWidget(new SymbolText("checkmark.circle", brand::Secondary(), "Stored", brand::TextStyle::kBody,
                                 std::nullopt, stored));
    auto* row = new LabeledRow(name, std::nullopt, stored);
    row->setObjectName(std::string(name) == "client_id" ? "maskedClientId" : "maskedClientSecret");
    key_masks_.push_back(key_section_->AddRow(row));
  }
  key_not_set_ = key_section_->AddRow(PageColumn("keyNotSet", 12));
  key_not_set_->layout()->addWidget(new SymbolText("exclamationmark.circle", brand::Orange(), "Not set",
                                                   brand::TextStyle::kBody, std::nullopt, key_not_set_));
  client_id_ = new SecretField("user.xxxxxxxx-xxxx-\u2026");
  client_id_->setObjectName("clientId");
  client_id_->setMinimumWidth(180);
  // Each edit runs RefreshKey alone, enough to enable or disable the save button. It uses
  // sections_ as the last full Refresh left it.
  QObject::connect(client_id_, &QLineEdit::textChanged, this, [this] { RefreshKey(); });
  key_fields_.push_back(key_section_->AddRow(new LabeledRow("client_id", std::nullopt, client_id_)));
  client_secret_ = new SecretField();
  client_secret_->setObjectName("clientSecret");
  client_secret_->setMinimumWidth(180);
  QObject::connect(client_secret_, &QLineEdit::textChanged, this, [this] { RefreshKey(); });
  key_fields_.push_back(key_section_->AddRow(new LabeledRow("client_secret", std::nullopt, client_secret_)));

  auto* guide_holder = key_section_->AddRow(PageColumn("guideHolder", 12));
  // Always as tall as the disclosure asks (closed or open), never squeezed by the card.
  guide_holder->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
  auto* guide = new QWidget();
  auto* gv = new QVBoxLayout(guide);
  gv->setContentsMargins(0, 4, 0, 0);
  gv->addWidget(new BitwardenGuideList(guide));
  bitwarden_guide_ = new Disclosure("How Bitwarden sign-in works", guide,
                                    {[this] { return bw_guide_open_; }, [this](bool open) { bw_guide_open_ = open; }});
  bitwarden_guide_->setObjectName("bitwardenGuide");
  guide_holder->layout()->addWidget(bitwarden_guide_);

  auto* buttons = new QWidget();
  buttons->setObjectName("keyButtons");
  auto* bh = new QHBoxLayout(buttons);
  bh->setContentsMargins(12, 8, 12, 8);
  log_in_again_ = PageButton("Log In Again", "logInAgain", buttons);
  QObject::connect(log_in_again_, &QPushButton::clicked, this,
                   [this] { Act("Logged in.", "Logging in\u2026", ctx_.passwords.BwLogin(connector_.id)); });
  bh->addWidget(log_in_again_);
  bh->addStretch(1);
  replace_key_ = PageButton("Replace API Key\u2026", "replaceKey", buttons);
  QObject::connect(replace_key_, &QPushButton::clicked, this, [this] {
    // The flag alone switches the card from masks to entry fields; the stored key is untouched
    // until a new one is saved, so cancelling needs only to reset the flag and wipe the fields.
    replacing_key_ = true;
    Refresh();
  });
  bh->addWidget(replace_key_);
  key_cancel_ = PageButton("Cancel", "keyCancel", buttons);
  QObject::connect(key_cancel_, &QPushButton::clicked, this, [this] {
    replacing_key_ = false;
    DropTypedSecrets();
    Refresh();
  });
  bh->addWidget(key_cancel_);
  save_and_log_in_ = PageButton("Save & Log In", "saveKey", buttons);
  QObject::connect(save_and_log_in_, &QPushButton::clicked, this, [this] { SaveKeyAndLogIn(); });
  bh->addWidget(save_and_log_in_);
  key_section_->AddRow(buttons);

  auto* footer = new FootNote(
      "In the web vault: Account settings \u203A Security \u203A Keys \u203A View API key. Vantrel keeps it encrypted "
      "on "
      "this Mac and never shows it again.");
  key_section_->SetFooter(footer);
}

void AccountDetail::BuildToken() {
  // Only a 1Password account can move to a service account.
  if (connector_.kind != "1password" && connector_.kind != "1password-connect") return;
  token_section_ = pane_->AddSection(new FormSection("Service account token"));
  token_section_->setObjectName("serviceAccountToken");
  token_saved_row_ = new QWidget();
  token_saved_row_->setObjectName("tokenSaved");
  auto* sh = new QHBoxLayout(token_saved_row_);
  sh->setContentsMargins(12, 8, 12, 8);
  // The label gets the model and the account's id rather than a copy of the token's state. The
  // token itself is not handed to the page; HasSavedToken is all that RefreshToken asks about.
  token_state_ = new TokenStateLabel(PageModel(ctx_), connector_.id, token_saved_row_);
  sh->addWidget(token_state_, 1);
  replace_token_ = PageButton("Replace\u2026", "replaceToken", token_saved_row_);
  QObject::connect(replace_token_, &QPushButton::clicked, this, [this] {
    replacing_token_ = true;
    Refresh();
  });
  sh->addWidget(replace_token_);
  token_section_->AddRow(token_saved_row_);

  token_entry_row_ = PageColumn("tokenEntry", 12);
  auto* eh = new QHBoxLayout();
  token_ = new SecretField("ops_\u2026", token_entry_row_);
  token_->setObjectName("token");
  token_->setAccessibleName("Service account token");
  token_->setMinimumWidth(160);
  QObject::connect(token_, &QLineEdit::textChanged, this, [this] { RefreshToken(); });
  eh->addWidget(token_, 1);
  save_token_ = PageButton("Save", "saveToken", token_entry_row_);
  save_token_->setDefault(true);
  QObject::connect(save_token_, &QPushButton::clicked, this, [this] { SaveToken(); });
  eh->addWidget(save_token_);
  token_cancel_ = PageButton("Cancel", "tokenCancel", token_entry_row_);
  QObject::connect(token_cancel_, &QPushButton::clicked, this, [this] {
    replacing_token_ = false;
    // Cancelling wipes this field only. Leaving the page or saving goes through DropTypedSecrets,
    // which wipes all the secret fields.
    WipeField(token_);
    Refresh();
  });
  eh->addWidget(token_cancel_);
  static_cast<QVBoxLayout*>(token_entry_row_->layout())->addLayout(eh);
  token_entry_row_->layout()->addWidget(new FootNote("Create one at " + OutsideAddressOf("1password.web") +
                                                         " \u203A Developer \u203A Service Accounts. Vantrel keeps it "
                                                         "encrypted on this Mac and never shows it again.",
                                                     token_entry_row_));
  token_section_->AddRow(token_entry_row_);
}

// ---- drawing -----------------------------------------------------------------------------------

void AccountDetail::Update(const PaneInput& in) {
  // The old status is compared before connector_ is overwritten, or the change would go unseen. A
  // hidden page does not load here: showEvent does so when it appears. An input without an account
  // still refreshes, since the model's other data may have changed.
  if (in.account) {
    const bool status_changed = in.account->status != connector_.status;
    connector_ = *in.account;
    if (status_changed && isVisible()) LoadOnArrival();
  }
  Refresh();
}

// Runs Refresh on the next turn of the event loop, for callers inside a widget's own callback.
// With the page as context object, Qt drops the queued call if the page is destroyed first.
void AccountDetail::RefreshLater() {
  QMetaObject::invokeMethod(
      this, [this] { Refresh(); }, Qt::QueuedConnection);
}

// used_by_ and sections_ are worked out first because the methods called below read them. Every
// part compares with what it last drew or just sets properties, so calling this often keeps the
// existing widgets, their focus and typed text.
void AccountDetail::Refresh() {
  used_by_ = UsedBy(ctx_.passwords.status.get(), connector_.id);
  sections_ = SectionsOf(connector_, !used_by_.empty());
  RefreshHeader();
  RefreshBanners();
  RefreshAccess();
  if (keepass_file_ != nullptr) keepass_file_->Set(connector_, working_);
  RefreshSignIn();
  RefreshKey();
  connect_slot_->setVisible(sections_.connect_setup);
  // The cast holds because the constructor puts nothing but a ConnectSetupSections into this slot.
  // For other kinds the slot is empty, the search finds nothing and the step is skipped.
  if (auto* sections = connect_slot_->findChild<QWidget*>("connectSections", Qt::FindDirectChildrenOnly))
    static_cast<ConnectSetupSections*>(sections)->Set(connector_, working_);
  RefreshToken();
  RefreshVaults();
  // The copier-fields section starts afresh each time the account becomes usable again.
  if (sections_.copier_fields && copier_fields_ == nullptr) {
    copier_fields_ =
        new CopierFieldsSection(connector_, ctx_.passwords, ctx_.passwords.scheduler(), exec_, copier_slot_);
    copier_slot_->layout()->addWidget(copier_fields_);
  } else if (!sections_.copier_fields && copier_fields_ != nullptr) {
    // The pointer is reset along with the clearing. It would otherwise dangle once the deferred
    // deletion runs, and the next usable state would not build a new section.
    ClearPageHolder(copier_slot_);
    copier_fields_ = nullptr;
  }
  if (copier_fields_ != nullptr) copier_fields_->Set(connector_);
  copier_slot_->setVisible(sections_.copier_fields);
  RefreshDetails();
}

void AccountDetail::RefreshHeader() {
  PasswordsModel& model = ctx_.passwords;
  const std::string title = AccountTitle(connector_);
  const std::string subtitle = AccountSubtitle(connector_, BitwardenCloud());
  const Health health = model.health(connector_);
  const std::string state = StateText(connector_);
  // Made anew only when the kind changes (its symbol and tint); otherwise its texts are set.
  if (header_ == nullptr || connector_.kind != shown_header_) {
    shown_header_ = connector_.kind;
    ClearPageHolder(header_holder_);
    pill_ = new StatusPill(health, state);
    pill_->setObjectName("statePill");
    header_ = new DetailHeader(std::string(ConnectorKind::Symbol(connector_.kind)), ColourOf(TintOf(connector_)), title,
                               subtitle, pill_, header_holder_);
    header_->setObjectName("header");
    header_holder_->layout()->setContentsMargins(0, 4, 0, 4);
    header_holder_->layout()->addWidget(header_);
  } else {
    if (header_->titleLabel()->full_text().toStdString() != title) header_->titleLabel()->SetFullText(title);
    if (header_->subtitleLabel()->text().toStdString() != subtitle)
      header_->subtitleLabel()->setText(QString::fromStdString(subtitle));
    if (pill_->health() != health || pill_->label()->full_text().toStdString() != state) pill_->set(health, state);
  }

  // The removal's confirmation.
  const bool pending = model.pending_removal.get() == SettingsPane{Kind::kAccount, connector_.id};
  // The key joins title and message, so the confirmation is rebuilt when either changes, for
  // example when another rule starts using the account while the question is open. An empty key
  // stands for no pending removal. An unchanged key keeps the widget and the focus in it.
  std::string confirm_key = pending ? RemoveTitle(connector_) + '\n' + RemoveMessage(used_by_) : std::string();
  if (confirm_key != shown_confirm_) {
    shown_confirm_ = confirm_key;
    ClearPageHolder(confirm_holder_);
    remove_confirm_ = nullptr;
    if (pending) {
      remove_confirm_ = new InlineConfirm(
          RemoveTitle(connector_), RemoveMessage(used_by_), "Remove", [this] { CancelRemoval(); },
          [this] { ConfirmRemoval(); }, confirm_holder_);
      remove_confirm_->setObjectName("removeConfirm");
      confirm_holder_->layout()->addWidget(remove_confirm_);
    }
  }
  confirm_holder_->setVisible(remove_confirm_ != nullptr);

  // The missing tool's note, or else the account's own error.
  const std::optional<Prerequisite> missing = MissingFor(connector_);
  // The note is replaced when nothing is missing any more or when a different tool is. For the
  // same missing tool the widget stays and is only refreshed.
  if (note_ != nullptr && (!missing || note_->item() != *missing)) {
    note_->hide();
    note_->deleteLater();
    note_ = nullptr;
  }
  if (missing && note_ == nullptr && deps_.workspace) {
    note_ = new PrerequisiteNote(*missing, model, *deps_.workspace, exec_, note_holder_);
    note_holder_->layout()->addWidget(note_);
  }
  if (note_ != nullptr) note_->Refresh();
  std::optional<std::string> account_error;
  // A missing tool takes precedence, so its note and the error do not appear together. A status of
  // "error" without any text shows no banner.
  if (!missing && connector_.status == "error" && connector_.error && !connector_.error->empty())
    account_error = connector_.error;
  if (account_error != shown_account_error_) {
    shown_account_error_ = account_error;
    if (account_error_ != nullptr) {
      account_error_->hide();
      account_error_->deleteLater();
      account_error_ = nullptr;
    }
    if (account_error) {
      account_error_ = ErrorBanner(*account_error, brand::Red(), "xmark.octagon.fill", nullptr, note_holder_);
      account_error_->setObjectName("accountError");
      note_holder_->layout()->addWidget(account_error_);
    }
  }
  note_holder_->setVisible(note_ != nullptr || account_error_ != nullptr);

  // The working note, made for each operation.
  if (!working_ && working_note_ != nullptr) {
    working_note_->hide();
    working_note_->deleteLater();
    working_note_ = nullptr;
  }
  if (working_ && working_note_ == nullptr) {
    working_note_ = new WorkingNote(PageModel(ctx_), working_text_, working_serial_, working_holder_);
    working_note_->setObjectName("workingNote");
    working_holder_->layout()->addWidget(working_note_);
  }
  working_holder_->setVisible(working_note_ != nullptr);
}

void AccountDetail::RefreshBanners() {
  // Returns when the texts and the presence of both banners already match, so refreshes during
  // typing or from model updates do not recreate them. Otherwise both are rebuilt, which keeps the
  // error above the notice.
  if (shown_error_ == error_ && shown_notice_ == notice_ && (error_banner_ != nullptr) == error_.has_value() &&
      (notice_banner_ != nullptr) == notice_.has_value())
    return;
  shown_error_ = error_;
  shown_notice_ = notice_;
  ClearPageHolder(banners_);
  error_banner_ = notice_banner_ = nullptr;
  if (error_) {
    // Dismissing clears the state, not the widget. The refresh is queued because this callback
    // belongs to the banner that the refresh will remove.
    error_banner_ = ErrorBanner(*error_, brand::Orange(), "exclamationmark.triangle.fill", [this] {
      error_.reset();
      RefreshLater();
    });
    error_banner_->setObjectName("error");
    banners_->layout()->addWidget(error_banner_);
  }
  if (notice_) {
    notice_banner_ = ErrorBanner(*notice_, brand::Green(), "checkmark.circle.fill", [this] {
      notice_.reset();
      RefreshLater();
    });
    notice_banner_->setObjectName("notice");
    banners_->layout()->addWidget(notice_banner_);
  }
  banners_->setVisible(error_ || notice_);
}

void AccountDetail::RefreshAccess() {
  const AccessContent content = AccessOf(connector_);
  access_row_ = content.row;
  ShowPageRow(password_row_, content.row == AccessRow::kPassword);
  ShowPageRow(touch_id_row_, content.row == AccessRow::kTouchID);
  ShowPageRow(unlocked_row_, content.row == AccessRow::kUnlocked);
  ShowPageRow(hint_row_, content.row == AccessRow::kHint);
  ShowPageRow(state_row_, content.row == AccessRow::kState);
  // The first row shown has no line above it.
  for (QWidget* row : {password_row_, touch_id_row_, unlocked_row_, hint_row_, state_row_}) {
    // isVisibleTo asks whether the row would show if the card did, so this works before the page
    // is on screen, where isVisible would be false for every row. Everything above the first such
    // row is hidden, including the line that ShowPageRow has just shown with it.
    if (!row->isVisibleTo(access_section_)) continue;
    QLayout* rows = row->parentWidget()->layout();
    const int at = rows->indexOf(row);
    for (int i = 0; i < at; ++i)
      if (rows->itemAt(i)->widget() != nullptr) rows->itemAt(i)->widget()->setVisible(false);
    break;
  }

  password_note_->setText(QString::fromStdString(PasswordFootNote(connector_.kind)));
  unlock_face_->setBusy(working_);
  unlock_button_->setEnabled(!password_->empty() && !working_);
  touch_id_face_->setBusy(working_);
  touch_id_button_->setEnabled(!working_);
  // A status that does not report canLock is treated as one that cannot be locked, and the button
  // is hidden.
  const bool can_lock = connector_.canLock.value_or(false);
  lock_button_->setVisible(can_lock);
  lock_button_->setEnabled(!working_);
  if (connector_.kind == "keepass") {
    lock_button_->setText("Forget Password");
    // The size is passed explicitly because a string view need not end in a null character.
    lock_button_->setToolTip(QString::fromUtf8(kForgetHelp.data(), static_cast<qsizetype>(kForgetHelp.size())));
  } else {
    lock_button_->setText("Lock");
    lock_button_->setToolTip({});
  }
  if (content.row == AccessRow::kHint) access_hint_->set(content.symbol, brand::Orange(), content.text);
  if (content.row == AccessRow::kState) access_state_->setText(QString::fromStdString(content.text));
}

void AccountDetail::RefreshSignIn() {
  if (sign_in_section_ == nullptr) return;
  sign_in_section_->setVisible(sections_.sign_in);
  const std::string current = AccountAuth(connector_);
  const std::vector<SignInMethod> offered = OfferedMethods(show_advanced_, current);
  // The chooser is remade only when the set of offered methods differs, as when Advanced is opened
  // or closed. A change of the method in use alone is picked up by the Refresh below, through the
  // callback that reads connector_.
  if (chooser_ == nullptr || chooser_->methods() != offered) {
    if (chooser_ != nullptr) {
      chooser_->hide();
      chooser_->deleteLater();
    }
    chooser_ =
        new SignInMethodChooser({[this] { return AccountAuth(connector_); }, [this](std::string v) { SwitchAuth(v); }},
                                offered, false, chooser_holder_);
    chooser_->setObjectName("chooser");
    chooser_holder_->layout()->addWidget(chooser_);
  }
  chooser_->Refresh();
  chooser_->setEnabled(!working_);
  // While Connect is the method in use, the Advanced row is not shown.
  ShowPageRow(advanced_holder_, current != "connect");
  advanced_->Refresh();

  const std::optional<SignInMethod> highlight = SignInMethodFromRaw(current);
  // The flag is tested first because comparison_ is null until the first drawing. The highlight
  // cannot serve instead, as it may be empty for a method that SignInMethodFromRaw does not know.
  if (!comparison_drawn_ || comparison_->highlighted() != highlight) {
    comparison_drawn_ = true;
    if (comparison_ != nullptr) {
      comparison_->hide();
      comparison_->deleteLater();
    }
    comparison_ = new SignInComparison(highlight, "Current", comparison_holder_);
    comparison_holder_->layout()->addWidget(comparison_);
  }
  compare_->Refresh();

  ShowPageRow(account_name_row_, ask_account_);
  // The button follows both the text and working_; the handler repeats the same two tests.
  switch_button_->setEnabled(!account_name_->text().isEmpty() && !working_);

  const std::optional<std::string> warning = PollWarning(connector_, ctx_.passwords.PollSeconds());
  ShowPageRow(poll_warning_row_, warning.has_value());
  if (warning) poll_warning_->set("gauge.with.dots.needle.67percent", brand::Secondary(), *warning);
  use_ten_minutes_->setEnabled(!working_);
  sign_in_foot_note_->setText(QString::fromStdString(SignInFootNote(current)));

  // "About this sign-in method", made anew for each method.
  std::optional<std::string> about;
  // An empty value means that the section is not wanted. Comparing it with the last one shown
  // keeps the section through refreshes and rebuilds it when the method changes.
  if (sections_.about_sign_in) about = current;
  if (about != shown_about_) {
    shown_about_ = about;
    ClearPageHolder(about_holder_);
    about_section_ = nullptr;
    if (about) {
      about_section_ = new FormSection("About this sign-in method", about_holder_);
      about_section_->setObjectName("aboutSignIn");
      AddSignInSummary(*about_section_, *SignInMethodFromRaw(*about));
      about_holder_->layout()->addWidget(about_section_);
    }
  }
  about_holder_->setVisible(about_section_ != nullptr);
}

void AccountDetail::RefreshKey() {
  if (key_section_ == nullptr) return;
  key_section_->setVisible(sections_.bitwarden_key);
  const bool saved = HasSavedKey(connector_);
  // With a saved key and no replacement under way, the masks show. Pressing Replace makes masked
  // false: the two fields, Save and Cancel appear, but "Not set" stays hidden because saved is
  // still true. Without a saved key, "Not set" and the fields show, and there is no Cancel unless
  // replacing_key_ is set.
  const bool masked = saved && !replacing_key_;
  for (QWidget* row : key_masks_) ShowPageRow(row, masked);
  ShowPageRow(key_not_set_, !masked && !saved);
  for (QWidget* row : key_fields_) ShowPageRow(row, !masked);
  bitwarden_guide_->Refresh();
  log_in_again_->setEnabled(saved && !working_);
  replace_key_->setVisible(masked);
  replace_key_->setEnabled(!working_);
  key_cancel_->setVisible(!masked && replacing_key_);
  save_and_log_in_->setVisible(!masked);
  save_and_log_in_->setEnabled(!client_id_->empty() && !client_secret_->empty() && !working_);
}

void AccountDetail::RefreshToken() {
  if (token_section_ == nullptr) return;
  token_section_->setVisible(sections_.token);
  // The entry row shows when no token is saved or one is being replaced. Cancel appears only in
  // the second case, as there is nothing to go back to in the first.
  const bool masked = HasSavedToken(connector_) && !replacing_token_;
  ShowPageRow(token_saved_row_, masked);
  ShowPageRow(token_entry_row_, !masked);
  replace_token_->setEnabled(!working_);
  save_token_->setEnabled(!token_->empty() && !working_);
  token_cancel_->setVisible(replacing_token_);
}

void AccountDetail::RefreshVaults() {
  vault_section_->setVisible(sections_.vault_access);
  if (!sections_.vault_access) return;
  const PasswordsModel& model = ctx_.passwords;
  const std::string auth = AccountAuth(connector_);
  const auto& lists = model.containers.get();
  const auto list = lists.find(connector_.id);
  std::vector<VaultLine> lines;
  std::optional<std::string> error;
  bool loading = false;
  // A list wins over an error, so a listing that is still held is shown even if a later attempt
  // failed. With neither, the section shows the spinner.
  if (list != lists.end()) {
    for (const Endpoint& e : RuleVaults(used_by_, connector_.id)) {
      bool visible = false;
      // A vault named by a rule counts as visible when its id is in the account's list. If the
      // rules use A and B and the list holds only A, A gets the check mark and B the orange
      // triangle.
      for (const ContainerInfo& c : list->second) visible = visible || c.id == e.container;
      lines.push_back(VaultLineOf(model.ContainerName(e), visible, auth));
    }
  } else if (const auto err = model.container_errors.get().find(connector_.id);
             err != model.container_errors.get().end()) {
    error = err->second;
  } else {
    loading = true;
  }
  // vaults_drawn_ covers the first pass: an empty list of lines with no error and no loading can
  // equal the initial values, and the method would return without having drawn anything.
  if (vaults_drawn_ && lines == vault_lines_ && error == shown_vault_error_ && loading == vault_loading_) return;
  vaults_drawn_ = true;
  vault_lines_ = lines;
  shown_vault_error_ = error;
  vault_loading_ = loading;
  ClearPageHolder(vault_lines_holder_);
  vault_labels_.clear();
  vault_error_ = nullptr;
  if (loading) {
    auto* spinner = new Spinner(vault_lines_holder_);
    spinner->setObjectName("vaultsLoading");
    vault_lines_holder_->layout()->addWidget(spinner);
    return;
  }
  if (error) {
    auto* row = new SymbolText("xmark.octagon.fill", brand::Red(), "Couldn't list vaults: " + *error,
                               brand::TextStyle::kBody, std::nullopt, vault_lines_holder_);
    vault_error_ = row->textLabel();
    vault_error_->setStyleSheet("color: " + brand::Red().name() + ";");
    vault_lines_holder_->layout()->addWidget(row);
    return;
  }
  for (const VaultLine& line : lines) {
    const char* symbol = line.visible ? "checkmark.circle.fill" : "exclamationmark.triangle.fill";
    auto* row = new SymbolText(symbol, line.visible ? palette().color(QPalette::WindowText) : brand::Orange(),
                               line.text, brand::TextStyle::kBody, std::nullopt, vault_lines_holder_);
    QLabel* label = row->textLabel();
    if (!line.command.empty()) {
      // The command as code: rich text built here, every piece of data escaped.
      const VaultLineParts parts = SplitVaultLine(line);
      // Names come from outside the program, so they are escaped before the label reads them as
      // markup: a vault called "<b>x</b>" appears as typed. Only lines with a command become rich
      // text.
      label->setTextFormat(Qt::RichText);
      label->setText(EscapedRichText(parts.before) + "<code>" + EscapedRichText(parts.command) + "</code>" +
                     EscapedRichText(parts.after));
      label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    }
    if (!line.visible) label->setStyleSheet("color: " + brand::Orange().name() + ";");
    vault_labels_.push_back(label);
    vault_lines_holder_->layout()->addWidget(row);
  }
}

void AccountDetail::RefreshDetails() {
  const auto& lists = ctx_.passwords.containers.get();
  const auto list = lists.find(connector_.id);
  std::optional<size_t> count;
  // An unset count means that no list is held, which differs from a count of 0 for an account with
  // a list but no containers.
  if (list != lists.end()) count = list->second.size();
  std::vector<DetailRow> rows = DetailRows(connector_, count, used_by_, BitwardenCloud());
  // Set before the early return below, because working_ is not part of the compared rows and the
  // button would otherwise keep its old state.
  remove_button_->setEnabled(!working_);
  if (rows_drawn_ && rows == detail_rows_) return;
  // Rows whose labels stay the same only take their new values.
  bool same_labels = rows_drawn_ && rows.size() == detail_rows_.size();
  // The secondary flag is compared along with the label because its styling is applied only when a
  // row is built. Both vectors must have the same size before this loop indexes them. A changed
  // value alone, such as one more rule under "Used by", keeps the widgets and sets one text.
  for (size_t i = 0; same_labels && i < rows.size(); ++i)
    same_labels = rows[i].label == detail_rows_[i].label && rows[i].secondary == detail_rows_[i].secondary;
  if (same_labels) {
    for (size_t i = 0; i < rows.size(); ++i) {
      if (rows[i].value != detail_rows_[i].value) row_values_[i]->setText(QString::fromStdString(rows[i].value));
      row_values_[i]->setToolTip(QString::fromStdString(rows[i].help));
    }
    detail_rows_ = std::move(rows);
    return;
  }
  rows_drawn_ = true;
  // From here detail_rows_ and row_values_ must run in parallel: the shortcut above and
  // detail_value both use an index of one in the other.
  detail_rows_ = std::move(rows);
  ClearPageHolder(rows_holder_);
  row_values_.clear();
  for (const DetailRow& r : detail_rows_) {
    // A long list of rule names is laid out again only when it or the width changes.
    auto* value = new SteadyLabel(QString::fromStdString(r.value));
    value->setTextFormat(Qt::PlainText);
    value->setObjectName("detailValue");
    value->setWordWrap(true);
    value->setAlignment(Qt::AlignRight | Qt::AlignTop);
    // Values can be selected and copied, except the list of rules: it can run to a thousand
    // names, and a selectable label lays its whole text out again as a document on every paint.
    // The names are in the rules list anyway.
    if (r.label != "Used by") value->setTextInteractionFlags(Qt::TextSelectableByMouse);
    value->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    if (!r.help.empty()) value->setToolTip(QString::fromStdString(r.help));
    if (r.secondary) Secondary(value);
    // The label keeps its one line; the value takes the rest of the row, so a long list of rule
    // names wraps across the row's width.
    auto* row = new QWidget(rows_holder_);
    row->setObjectName("detailRow");
    auto* h = new QHBoxLayout(row);
    h->setContentsMargins(12, 8, 12, 8);
    h->setSpacing(12);
    QLabel* title = PlainLabel(r.label, row);
    title->setObjectName("rowTitle");
    h->addWidget(title, 0, Qt::AlignTop);
    value->setParent(row);
    h->addWidget(value, 1);
    rows_holder_->layout()->addWidget(row);
    row_values_.push_back(value);
  }
}

QLabel* AccountDetail::detail_value(const std::string& label) const {
  // Returns the first row with this exact label, or null when there is none. Both sizes bound the
  // loop, as the rows are stored before their labels have been made.
  for (size_t i = 0; i < detail_rows_.size() && i < row_values_.size(); ++i)
    if (detail_rows_[i].label == label) return row_values_[i];
  return nullptr;
}

// ---- operations --------------------------------------------------------------------------------

void AccountDetail::Act(std::optional<std::string> done, std::string busy, Async<Error> operation) {
  // One operation runs at a time. The argument has already been created by the caller, but a
  // coroutine dropped here has not begun, so nothing is changed in the model.
  if (working_) return;  // dropped unstarted
  working_ = true;
  working_text_ = std::move(busy);
  // The core's serial is noted at the start and handed to the working note along with the text. It
  // has to be taken before the Refresh below, which creates that note.
  working_serial_ = ctx_.passwords.core.get().serial;
  error_.reset();
  notice_.reset();
  Refresh();
  // The operation is spawned apart from the page and runs to its end even if the page goes; guard_
  // ties only the callback to the page's life. working_ is cleared before the refresh so that the
  // buttons come back. A superseded operation leaves neither notice nor error. settled comes last,
  // so its listener sees the finished page.
  Spawn(exec_, RunPageOperation(std::move(operation), guard_.Bind([this, done = std::move(done)](Error err) {
          working_ = false;
          if (!err) {
            notice_ = done;
          } else if (!Is(err, ErrSuperseded)) {
            error_ = PasswordsModel::Friendly(err);
          }
          Refresh();
          if (settled) settled(*this);
        })));
}

void AccountDetail::UnlockWithPassword() {
  // Tested before the password is taken: Act would drop the operation while another runs, and the
  // typed text would be lost with it.
  if (password_->empty() || working_) return;
  SecretText typed = TakenSecret(password_);
  Act("Unlocked.", "Unlocking\u2026", ctx_.passwords.Unlock(connector_.id, std::move(typed)));
}

// The plan decides between doing nothing, asking for the account name first, and saving at once.
// When a name is needed, no operation starts here; the row's Switch button starts it. connector_
// is passed as the snapshot that SwitchMethod falls back on.
void AccountDetail::SwitchAuth(const std::string& target) {
  const AuthSwitch plan = PlanAuthSwitch(connector_, target);
  switch (plan.step) {
    case AuthSwitch::Step::kNothing:
      return;
    case AuthSwitch::Step::kAskAccount:
      ask_account_ = true;
      RefreshLater();
      return;
    case AuthSwitch::Step::kSave:
      break;
  }
  ask_account_ = false;
  Act(plan.done, "Working\u2026", SwitchMethod(&ctx_.passwords, connector_, target));
}

void AccountDetail::SaveKeyAndLogIn() {
  if (client_id_->empty() || client_secret_->empty() || working_) return;
  std::map<std::string, SecretText> secrets;
  // Both values are moved out of the fields before DropTypedSecrets clears what is left on the
  // page. replacing_key_ is reset before Act so that its first refresh already draws the card
  // without the entry mode. If the save fails, the key has to be typed again.
  secrets.emplace("clientId", TakenSecret(client_id_));
  secrets.emplace("clientSecret", TakenSecret(client_secret_));
  DropTypedSecrets();
  replacing_key_ = false;
  Act("API key saved and logged in.", "Saving the API key and logging in\u2026",
      SaveKeyThenLogIn(&ctx_.passwords, connector_.id, std::move(secrets)));
}

void AccountDetail::SaveToken() {
  if (token_->empty() || working_) return;
  std::map<std::string, SecretText> secrets;
  secrets.emplace("token", TakenSecret(token_));
  DropTypedSecrets();
  replacing_token_ = false;
  // The order is the same as for the API key: take the token, wipe the other fields, leave the
  // entry mode, then act. The notice says only that the token was saved, which stays true when the
  // listing after it fails.
  Act("Token saved.", "Saving the token\u2026", SaveTokenThenRerun(&ctx_.passwords, connector_.id, std::move(secrets)));
}

void AccountDetail::AskRemoval() {
  // The question is kept in the model, not in the page, and names the account. RefreshHeader shows
  // it only where the pending pane matches this account's id.
  ctx_.passwords.pending_removal = SettingsPane{Kind::kAccount, connector_.id};
  Refresh();
}

void AccountDetail::CancelRemoval() {
  EndPendingRemoval(ctx_.passwords);
  RefreshLater();
}

void AccountDetail::ConfirmRemoval() {
  // The pending removal ends before anything else, so the question closes whether or not the
  // operation can start. Act gets no sentence for success, because RemoveThenLeave then moves the
  // selection away from this page.
  EndPendingRemoval(ctx_.passwords);
  // The confirmation that called this goes on the next turn.
  if (working_) {
    RefreshLater();
    return;
  }
  Act(std::nullopt, "Working\u2026", RemoveThenLeave(&ctx_.passwords, connector_.id));
}

// ---- appearing and leaving -------------------------------------------------------------------

void AccountDetail::LoadOnArrival() {
  // Id and status are copied into the coroutine here. The status is also given to containers_, so
  // each run is tied to the status it was started for.
  containers_.Run(connector_.status, ListOnArrival(&ctx_.passwords, connector_.id, connector_.status));
}

void AccountDetail::DropTypedSecrets() {
  // Fields that this kind of account did not build are null, and WipeField skips them.
  for (SecretField* f : {password_, token_, client_id_, client_secret_}) WipeField(f);
}

void AccountDetail::showEvent(QShowEvent* e) {
  DetailPane::showEvent(e);
  // Spontaneous events come from the window system, as when a minimised window is restored. They
  // are not an arrival at the page, so the guide stays as it was and no listing starts.
  if (e->spontaneous()) return;
  bw_guide_open_ = false;
  if (bitwarden_guide_ != nullptr) bitwarden_guide_->Refresh();
  LoadOnArrival();
}

void AccountDetail::hideEvent(QHideEvent* e) {
  DetailPane::hideEvent(e);
  // Minimising the window also arrives as a spontaneous event, and a half-typed password should
  // survive it. Only a real departure from the page cancels the listing and wipes the fields. An
  // operation started through Act is not cancelled here.
  if (e->spontaneous()) return;
  containers_.Cancel();
  DropTypedSecrets();
}

}  // namespace vn::app
