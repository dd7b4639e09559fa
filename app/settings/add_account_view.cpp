/*
 * Builds the add-account form, keeps its values in form_, and turns a submit into a coroutine run
 * on the passwords model. Edits flow one way: a field's signal writes form_ and calls Refresh,
 * which derives visibility, titles, the note, the banners and the primary button from form_ and
 * the model. Typed secrets stay in their fields, and form_ learns only whether each is empty. Add
 * and CreateDatabase set working_, redraw and spawn a run that may outlive the pane, reporting
 * back through a callback bound to guard_. AccountPanes at the end decides when this pane is made
 * and hands other selections on.
 */
#include "settings/add_account_view.h"

#include <QHBoxLayout>
#include <QKeySequence>
#include <QShowEvent>
#include <QVBoxLayout>

#include "brand/icons.h"
#include "model/passwords_model.h"
#include "runtime/main_executor.h"
#include "settings/account_detail.h"
#include "settings/launcher.h"
#include "settings/prerequisite_note.h"
#include "settings/sign_in_guide.h"
#include "settings/workspace.h"

namespace vn::app {

namespace {

using Kind = SettingsPane::Kind;

// The page's header: the symbol on a tile of the tint, the title over the wrapping subtitle.
QWidget* Header(const std::string& symbol, QColor tint, const std::string& title, const std::string& subtitle) {
  auto* w = new QWidget();
  w->setObjectName("header");
  auto* h = new QHBoxLayout(w);
  h->setContentsMargins(0, 4, 0, 4);
  h->setSpacing(12);
  h->addWidget(new SymbolTile(symbol, tint, 40, 9, 22, w), 0, Qt::AlignTop);
  auto* texts = new QVBoxLayout();
  texts->setSpacing(2);
  auto* t = new ElidedLabel(title, Qt::ElideRight, w);
  t->setObjectName("title");
  brand::SetTextStyle(t, brand::TextStyle::kTitle2, QFont::DemiBold);
  QLabel* s = PlainLabel(subtitle, w);
  s->setObjectName("subtitle");
  s->setWordWrap(true);
  Secondary(s);
  texts->addWidget(t);
  texts->addWidget(s);
  h->addLayout(texts, 1);
  return w;
}

// A row for a text field: the title, the field at the far end.
LabeledRow* FieldRow(const std::string& title, QLineEdit* field) {
  field->setMinimumWidth(180);
  return new LabeledRow(title, std::nullopt, field);
}

// Shows or hides a row of a section's card with the line above it.
void ShowRow(QWidget* row, bool shown) {
  // The row is found by its place in the parent's layout, and the item just before it is toggled
  // too. A row at index 4 takes the line at index 3 with it; a row at index 0 has nothing above,
  // and an index of -1, for a row the layout doesn't hold, changes no neighbour.
  row->setVisible(shown);
  QLayout* rows = row->parentWidget() != nullptr ? row->parentWidget()->layout() : nullptr;
  if (rows == nullptr) return;
  const int at = rows->indexOf(row);
  if (at > 0 && rows->itemAt(at - 1)->widget() != nullptr) rows->itemAt(at - 1)->widget()->setVisible(shown);
}

}  // namespace

// Copies of the secrets one submit took from the fields. An unset member means that secret wasn't
// part of the request, so Restore leaves its field alone.
struct AddAccountView::Kept {
  std::optional<SecretText> token, client_id, client_secret, password;
};

// initial_kind_ copies the kind because the parameter is moved into form_ in the body. The
// initialisers rely on the order of declaration in the class: deps_ is filled before exec_ reads
// it, and exec_ is bound before check_ is given it. A null deps_.exec selects the shared main
// executor.
AddAccountView::AddAccountView(std::string kind, SettingsContext& ctx, AccountScreensDeps deps, QWidget* parent)
    : DetailPane(parent),
      initial_kind_(kind),
      ctx_(ctx),
      deps_(std::move(deps)),
      exec_(deps_.exec != nullptr ? *deps_.exec : static_cast<Executor&>(*MainExecutor::Shared())),
      check_(exec_) {
  setObjectName("addAccount");
  form_.kind = std::move(kind);
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  pane_ = new FormPane(this);
  outer->addWidget(pane_);

  pane_->AddWidget(Header("person.badge.key.fill", brand::Accent(), "Add a Password Manager",
                          "Connect a password manager on this Mac. Credentials stay on this Mac, encrypted."));
  banners_ = new QWidget();
  banners_->setObjectName("banners");
  auto* bv = new QVBoxLayout(banners_);
  bv->setContentsMargins(0, 0, 0, 0);
  bv->setSpacing(6);
  pane_->AddWidget(banners_);

  // The kind.
  auto* kinds = new FormSection();
  kinds->setObjectName("kindSection");
  kind_picker_ = new QComboBox();
  kind_picker_->setObjectName("kind");
  kind_picker_->setMinimumWidth(160);
  // QComboBox::activated comes only from the user's choice, so the clear and setCurrentIndex calls
  // in Refresh can't write back into form_.kind. Switching to another signal such as
  // currentIndexChanged would lose that.
  QObject::connect(kind_picker_, &QComboBox::activated, this, [this](int i) {
    if (i < 0 || i >= kind_picker_->count()) return;
    form_.kind = kind_picker_->itemData(i).toString().toStdString();
    Refresh();
  });
  kinds->AddRow(new LabeledRow("Password manager", std::nullopt, kind_picker_));
  name_ = new QLineEdit();
  name_->setObjectName("name");
  QObject::connect(name_, &QLineEdit::textEdited, this, [this](const QString& t) {
    form_.label = t.toStdString();
    Refresh();
  });
  kinds->AddRow(FieldRow("Name", name_));
  note_holder_ = new QWidget();
  note_holder_->setObjectName("noteHolder");
  auto* nh = new QVBoxLayout(note_holder_);
  nh->setContentsMargins(12, 8, 12, 8);
  kinds->AddRow(note_holder_);
  pane_->AddSection(kinds);

  BuildOnePassword();
  // Each pair is a getter and a setter over form_, so the chosen database and key file live in the
  // form and the fields view only reads and reports them.
  keepass_ = new KeePassAddFields({[this] { return form_.keepass_file; },
                                   [this](std::optional<std::string> v) {
                                     form_.keepass_file = std::move(v);
                                     Refresh();
                                   }},
                                  {[this] { return form_.key_file; },
                                   [this](std::optional<std::string> v) {
                                     form_.key_file = std::move(v);
                                     Refresh();
                                   }},
                                  *deps_.panels, [this](std::string path) { CreateDatabase(std::move(path)); });
  // Secret fields listen to textChanged rather than textEdited, so text set by code, as in
  // Restore, also updates the flags and the primary button.
  QObject::connect(keepass_->password(), &QLineEdit::textChanged, this, [this] { Refresh(); });
  pane_->AddWidget(keepass_);
  BuildBitwarden();

  // The bar.
  auto* bar = new QWidget();
  bar->setObjectName("bar");
  auto* row = new QHBoxLayout(bar);
  row->setContentsMargins(20, 10, 20, 10);
  spinner_ = new Spinner(bar);
  row->addWidget(spinner_);
  row->addStretch(1);
  cancel_ = new QPushButton("Cancel", bar);
  cancel_->setObjectName("cancel");
  QObject::connect(cancel_, &QPushButton::clicked, this, [this] { Cancel(); });
  row->addWidget(cancel_);
  primary_ = new QPushButton(bar);
  primary_->setObjectName("primary");
  primary_->setDefault(true);
  QObject::connect(primary_, &QPushButton::clicked, this, [this] { Add(); });
  row->addWidget(primary_);
  pane_->SetBar(bar);
  // Refresh keeps this shortcut enabled exactly when the primary button is. The slot still tests
  // the button, as Add can also be reached from other paths.
  return_key_ = new QShortcut(QKeySequence(Qt::Key_Return), this);
  return_key_->setContext(Qt::WidgetWithChildrenShortcut);
  QObject::connect(return_key_, &QShortcut::activated, this, [this] {
    if (primary_->isEnabled()) Add();
  });
  // Qt reports the keypad's key as Key_Enter, apart from Key_Return, so it needs a shortcut of its
  // own. Refresh doesn't disable this one, which makes the test in its slot the thing that holds
  // it back.
  auto* enter = new QShortcut(QKeySequence(Qt::Key_Enter), this);
  enter->setContext(Qt::WidgetWithChildrenShortcut);
  QObject::connect(enter, &QShortcut::activated, this, [this] {
    if (primary_->isEnabled()) Add();
  });
  escape_key_ = new QShortcut(QKeySequence(Qt::Key_Escape), this);
  escape_key_->setContext(Qt::WidgetWithChildrenShortcut);
  QObject::connect(escape_key_, &QShortcut::activated, this, [this] { Cancel(); });
  // This must come last: Refresh reads the secret fields, all three kind sections, the spinner and
  // the buttons without null checks.
  Refresh();
}

// The fields are children of the pane and are deleted by the QWidget base destructor, which runs
// after this body, so they can still be emptied here.
AddAccountView::~AddAccountView() { ClearSecrets(); }

// Builds the rows of every sign-in method once; Refresh then shows those that fit form_.op_auth.
// The chooser and the comparison only get holders here, because Refresh makes them anew when their
// content changes.
void AddAccountView::BuildOnePassword() {
  op_section_ = new FormSection("1Password");
  op_section_->setObjectName("onePassword");
  chooser_holder_ = new QWidget();
  auto* ch = new QVBoxLayout(chooser_holder_);
  ch->setContentsMargins(12, 8, 12, 8);
  op_section_->AddRow(chooser_holder_);

  advanced_holder_ = new QWidget();
  auto* ah = new QVBoxLayout(advanced_holder_);
  ah->setContentsMargins(12, 8, 12, 8);
  advanced_ = new Disclosure(
      "Advanced",
      new FootNote("A Connect server is a self-hosted cache of your shared vaults: no daily request limit and no Touch "
                   "ID, but it needs Docker running on this Mac or a server."),
      {[this] { return form_.show_advanced; },
       [this](bool open) {
         form_.show_advanced = open;
         // Redrawn on the next turn: the chooser that lists Connect is made anew.
         QMetaObject::invokeMethod(
             this, [this] { Refresh(); }, Qt::QueuedConnection);
       }});
  advanced_->setObjectName("advanced");
  ah->addWidget(advanced_);
  op_section_->AddRow(advanced_holder_);

  account_ = new QLineEdit();
  account_->setObjectName("account");
  account_->setPlaceholderText("my.1password.com or account name");
  QObject::connect(account_, &QLineEdit::textEdited, this, [this](const QString& t) {
    form_.op_account = t.toStdString();
    Refresh();
  });
  account_row_ = FieldRow("Account", account_);
  op_section_->AddRow(account_row_);

  connect_row_ = new QWidget();
  auto* cr = new QVBoxLayout(connect_row_);
  cr->setContentsMargins(12, 8, 12, 8);
  cr->setSpacing(6);
  connect_local_ = new QCheckBox("Run Connect on this Mac with Docker");
  connect_local_->setObjectName("connectLocal");
  // toggled also fires when Refresh calls setChecked with a new value, which runs one nested
  // Refresh. That one finds the box already equal to form_.connect_local, so no further signal
  // follows and the recursion ends.
  QObject::connect(connect_local_, &QCheckBox::toggled, this, [this](bool on) {
    form_.connect_local = on;
    Refresh();
  });
  cr->addWidget(connect_local_);
  steps_ = new QWidget();
  steps_->setObjectName("connectSteps");
  auto* sv = new QVBoxLayout(steps_);
  sv->setContentsMargins(0, 0, 0, 0);
  sv->setSpacing(6);
  const std::pair<const char*, const char*> steps[] = {
      {"1.circle", "Checks Docker is installed and running"},
      {"2.circle", "You paste the server credentials (or pick the file)"},
      {"3.circle", "Vantrel starts the two Connect containers"},
      {"4.circle", "You paste the access token and test it"},
  };
  for (const auto& [symbol, text] : steps) {
    auto* step = new SymbolText(symbol, brand::Secondary(), text, brand::TextStyle::kCallout, std::nullopt, steps_);
    Secondary(step->textLabel());
    sv->addWidget(step);
  }
  cr->addWidget(steps_);
  op_section_->AddRow(connect_row_);

  // The field starts with the form's own default, since Refresh never writes the text of this
  // field; without this the form could hold an address the user doesn't see.
  server_address_ = new QLineEdit(QString::fromStdString(form_.connect_url));
  server_address_->setObjectName("serverAddress");
  server_address_->setPlaceholderText("https://connect.example.com");
  QObject::connect(server_address_, &QLineEdit::textEdited, this, [this](const QString& t) {
    form_.connect_url = t.toStdString();
    Refresh();
  });
  server_row_ = FieldRow("Server address", server_address_);
  op_section_->AddRow(server_row_);

  // One field serves both tokens, as one value does.
  token_ = new SecretField("ops_\u2026");
  token_->setObjectName("token");
  QObject::connect(token_, &QLineEdit::textChanged, this, [this] { Refresh(); });
  token_row_ = FieldRow("Service account token", token_);
  op_section_->AddRow(token_row_);

  comparison_holder_ = new QWidget();
  auto* cv = new QVBoxLayout(comparison_holder_);
  cv->setContentsMargins(0, 4, 0, 0);
  // Whether it stands open is worked out by CompareOpen from the form and the model's status on
  // each read. A click is stored in show_compare, and nothing else on the form is redrawn for it.
  compare_ = new Disclosure("Compare methods", comparison_holder_,
                            {[this] { return CompareOpen(form_, ctx_.passwords.status.get()); },
                             [this](bool open) { form_.show_compare = open; }});
  compare_->setObjectName("compare");
  auto* holder = new QWidget();
  auto* hv = new QVBoxLayout(holder);
  hv->setContentsMargins(12, 8, 12, 8);
  hv->addWidget(compare_);
  op_section_->AddRow(holder);
  op_footer_ = new FootNote("");
  op_footer_->setObjectName("footer");
  op_section_->SetFooter(op_footer_);
  pane_->AddSection(op_section_);
}

// Only the server is copied into form_. The two API key parts stay in their secret fields until
// Add takes them.
void AddAccountView::BuildBitwarden() {
  bw_section_ = new FormSection("Bitwarden or Vaultwarden");
  bw_section_->setObjectName("bitwarden");
  bw_server_ = new QLineEdit();
  bw_server_->setObjectName("bwServer");
  bw_server_->setPlaceholderText("https://vault.example.com");
  QObject::connect(bw_server_, &QLineEdit::textEdited, this, [this](const QString& t) {
    form_.bw_server = t.toStdString();
    Refresh();
  });
  bw_section_->AddRow(FieldRow("Server", bw_server_));
  client_id_ = new SecretField("user.xxxxxxxx-xxxx-\u2026");
  client_id_->setObjectName("clientId");
  QObject::connect(client_id_, &QLineEdit::textChanged, this, [this] { Refresh(); });
  bw_section_->AddRow(FieldRow("client_id", client_id_));
  client_secret_ = new SecretField();
  client_secret_->setObjectName("clientSecret");
  QObject::connect(client_secret_, &QLineEdit::textChanged, this, [this] { Refresh(); });
  bw_section_->AddRow(FieldRow("client_secret", client_secret_));
  auto* footer = new QWidget();
  auto* fv = new QVBoxLayout(footer);
  fv->setContentsMargins(0, 0, 0, 0);
  fv->setSpacing(8);
  fv->addWidget(new BitwardenGuideList(footer));
  fv->addWidget(new FootNote(
      "Your personal API key is in the web vault under Account settings \u203A Security \u203A Keys. You'll unlock "
      "with your master password next.",
      footer));
  bw_section_->SetFooter(footer);
  pane_->AddSection(bw_section_);
}

// Must run before Valid or PrimaryTitle looks at the form, because the flags are plain copies that
// go stale as soon as a secret field changes.
void AddAccountView::SyncSecretFlags() {
  form_.has_token = !token_->empty();
  form_.has_client_id = !client_id_->empty();
  form_.has_client_secret = !client_secret_->empty();
  form_.has_master_password = !keepass_->password()->empty();
}

// Called from inside the chooser's own callback. The redraw is queued because Refresh may hide and
// replace that very chooser, and a queued call bound to this is dropped if the pane is destroyed
// first.
void AddAccountView::SetOpAuth(std::string raw) {
  form_.op_auth = std::move(raw);
  QMetaObject::invokeMethod(
      this, [this] { Refresh(); }, Qt::QueuedConnection);
}

// Can be called at any time and repeatedly: widgets are replaced only when what they show has
// changed, so an ordinary keystroke keeps them as they are. The secret flags come first because
// the button's state at the end depends on them.
void AddAccountView::Refresh() {
  SyncSecretFlags();
  PasswordsModel& model = ctx_.passwords;

  // The picker: one option per kind; none marked for a kind it lacks.
  const std::vector<std::string> kinds = AddableKinds(model.status.get());
  // Refilled only when the list differs, so a keystroke doesn't rebuild the picker. Clearing it
  // drops the current index, which the findData call below sets again from form_.kind.
  if (kinds != shown_kinds_) {
    shown_kinds_ = kinds;
    kind_picker_->clear();
    for (const std::string& k : kinds)
      kind_picker_->addItem(SymbolIcon(ConnectorKind::Symbol(k)), QString::fromStdString(ConnectorKind::DisplayName(k)),
                            QString::fromStdString(k));
  }
  kind_picker_->setCurrentIndex(kind_picker_->findData(QString::fromStdString(form_.kind)));
  name_->setPlaceholderText(QString::fromStdString(NamePlaceholder(form_.kind)));

  // The missing-tool note, made anew when the tool changes.
  const std::optional<Prerequisite> missing = MissingTool(form_, model.prerequisites.get());
  // A note for another tool is dropped here and its successor made just below, in the same pass.
  // It is hidden at once because deleteLater leaves it alive until control returns to the event
  // loop.
  if (note_ != nullptr && (!missing || note_->item() != *missing)) {
    note_->hide();
    note_->deleteLater();
    note_ = nullptr;
  }
  if (missing && note_ == nullptr) {
    note_ = new PrerequisiteNote(*missing, model, *deps_.workspace, exec_, note_holder_);
    note_holder_->layout()->addWidget(note_);
  }
  if (note_ != nullptr) note_->Refresh();
  ShowRow(note_holder_, note_ != nullptr);

  const bool op = form_.kind == "1password";
  const bool keepass = form_.kind == "keepass";
  const bool bw = form_.kind == "bitwarden";
  // Sections are hidden, not destroyed, so what was typed for one kind is still there after
  // switching to another and back. A kind that is none of the three shows no section.
  op_section_->setVisible(op);
  keepass_->setVisible(keepass);
  bw_section_->setVisible(bw);

  // 1Password.
  const std::vector<SignInMethod> offered = OfferedMethods(form_.show_advanced, form_.op_auth);
  // The offered list depends on both the Advanced flag and the current method, so either can call
  // for a new chooser. The null test comes first because no chooser exists on the first pass.
  if (chooser_ == nullptr || chooser_->methods() != offered) {
    if (chooser_ != nullptr) {
      chooser_->hide();
      chooser_->deleteLater();
    }
    chooser_ =
        new SignInMethodChooser({[this] { return form_.op_auth; }, [this](std::string v) { SetOpAuth(std::move(v)); }},
                                offered, true, chooser_holder_);
    chooser_holder_->layout()->addWidget(chooser_);
  }
  chooser_->Refresh();
  const bool connect = form_.op_auth == "connect";
  const bool desktop = form_.op_auth == "desktop";
  ShowRow(advanced_holder_, !connect);
  advanced_->Refresh();
  ShowRow(account_row_, desktop);
  ShowRow(connect_row_, connect);
  connect_local_->setChecked(form_.connect_local);
  steps_->setVisible(connect && form_.connect_local);
  // For connect with connect_local set, the steps show while the address and token rows are
  // hidden. For connect without it, the address and token rows show. For desktop only the account
  // row shows, and any other method shows only the token row.
  ShowRow(server_row_, connect && !form_.connect_local);
  ShowRow(token_row_, connect ? !form_.connect_local : !desktop);
  // The one token field changes its title and placeholder with the method, but its text stays, so
  // a token typed for one method is still in the field after a switch to the other.
  token_row_->title()->setText(connect ? "Access token" : "Service account token");
  token_->setPlaceholderText(connect ? "eyJhbGciOiJFUzI1NiIs\u2026" : "ops_\u2026");
  op_footer_->setText(QString::fromStdString(OnePasswordFooter(form_)));
  const std::optional<SignInMethod> highlight = SignInMethodFromRaw(form_.op_auth);
  // comparison_drawn_ forces the first drawing and, by short-circuit, keeps the null comparison_
  // from being read. Comparing highlights alone wouldn't do, since an unknown method gives an
  // empty highlight that is also a valid state to draw.
  if (!comparison_drawn_ || comparison_->highlighted() != highlight) {
    comparison_drawn_ = true;
    if (comparison_ != nullptr) {
      comparison_->hide();
      comparison_->deleteLater();
    }
    comparison_ = new SignInComparison(highlight, "Chosen", comparison_holder_);
    comparison_holder_->layout()->addWidget(comparison_);
  }
  compare_->Refresh();

  keepass_->Refresh(working_);
  RefreshBanners();

  spinner_->setVisible(working_);
  primary_->setText(QString::fromStdString(PrimaryTitle(form_)));
  // The button is off while a run is under way, whatever the form says, which also turns off both
  // keyboard routes to Add.
  primary_->setEnabled(!working_ && Valid(form_));
  return_key_->setEnabled(primary_->isEnabled());
}

void AddAccountView::RefreshBanners() {
  // Without banners_drawn_ the first call would return here, as the shown and current texts all
  // start empty, and the empty holder would never be hidden.
  if (banners_drawn_ && shown_error_ == error_ && shown_notice_ == notice_) return;
  banners_drawn_ = true;
  shown_error_ = error_;
  shown_notice_ = notice_;
  // Only direct children are banners; their labels and buttons go with them when each is deleted.
  for (QWidget* w : banners_->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
    w->hide();
    w->deleteLater();
  }
  if (error_) {
    // Closing a banner runs from inside that banner, and the redraw deletes it, so the redraw is
    // queued until the click has been handled. The same holds for the notice below.
    Banner* b = ErrorBanner(*error_, brand::Orange(), "exclamationmark.triangle.fill", [this] {
      error_.reset();
      QMetaObject::invokeMethod(
          this, [this] { Refresh(); }, Qt::QueuedConnection);
    });
    b->setObjectName("error");
    banners_->layout()->addWidget(b);
  }
  if (notice_) {
    Banner* b = ErrorBanner(*notice_, brand::Green(), "checkmark.circle.fill", [this] {
      notice_.reset();
      QMetaObject::invokeMethod(
          this, [this] { Refresh(); }, Qt::QueuedConnection);
    });
    b->setObjectName("notice");
    banners_->layout()->addWidget(b);
  }
  banners_->setVisible(error_ || notice_);
}

void AddAccountView::ClearSecrets() {
  // The null tests cover a pane whose fields haven't all been built. Each text is moved out of its
  // field into a string that is then wiped, so emptying the field doesn't leave the taken copy in
  // memory as it was.
  for (SecretField* f : {token_, client_id_, client_secret_, keepass_ ? keepass_->password() : nullptr}) {
    if (f == nullptr) continue;
    std::string gone = f->Take();
    crypto::Wipe(gone);
  }
}

void AddAccountView::Restore(Kept& kept) {
  auto put = [](SecretField* f, std::optional<SecretText>& s) {
    // A secret goes back only into an empty field, so anything the user typed while the add was
    // running wins. The kept copy is dropped in both cases. The explicit size means the text
    // needn't end in a null byte.
    if (s && f->empty()) f->setText(QString::fromUtf8(s->view().data(), static_cast<qsizetype>(s->size())));
    s.reset();
  };
  put(token_, kept.token);
  put(client_id_, kept.client_id);
  put(client_secret_, kept.client_secret);
  put(keepass_->password(), kept.password);
}

namespace {

SecretText Taken(SecretField* f) { return SecretText(f->Take()); }

// An add, to its end, whether or not the form still lives: the model's part (the selection of
// the new account) runs either way; the form's part only through `view`.
struct AddDone {
  bool ok = false;
  bool created = false;
  std::string message;
};
// The parameters are taken by value so that they live in the coroutine's frame after the pane is
// gone. The model is a plain pointer and must outlive the run.
Async<void> RunAdd(PasswordsModel* model, AddRequest request, std::function<void(AddDone)> view) {
  // The id and the keepass flag are read first, because the request's members are moved into the
  // model's call and the id is needed again after the wait.
  const std::string id = request.config.id;
  const bool keepass = request.keepass;
  Error err;
  if (keepass) {
    auto add = model->KeepassAdd(std::move(request.config), std::move(request.password));
    err = co_await add;
  } else {
    auto add = model->AddConnector(std::move(request.config), std::move(request.secrets));
    err = co_await add;
  }
  AddDone done;
  done.ok = !err;
  // done keeps ok and created false and its message empty. The pane reads that as a failure
  // without words: it restores the secrets and shows no error.
  if (err && Is(err, ErrSuperseded)) {
    // The passwords side went away meanwhile: nothing of it is shown.
    view(done);
    co_return;
  }
  if (err) {
    // The add shows the error's own words; the KeePass add and creation the model's wording.
    done.message = keepass ? PasswordsModel::Friendly(err) : err.Message();
    // An add can fail after the model already holds the connector. In that case the account counts
    // as created: it gets selected, and the pane clears the secrets instead of offering the same
    // add again. For KeePass a failure is never treated as created.
    done.created = !keepass && model->connector(id) != nullptr;
  }
  // Done here and not in the callback, so that the new account is selected even when the pane no
  // longer exists.
  if (done.ok || done.created) model->selection = SettingsPane{Kind::kAccount, id};
  view(std::move(done));
}

// Nothing here touches the selection: a created database isn't an account yet, so the outcome
// matters only to the form that asked for it.
Async<void> RunCreate(PasswordsModel* model, std::string path, SecretText password, std::optional<std::string> key_file,
                      std::function<void(Error)> view) {
  auto create = model->KeepassCreate(std::move(path), std::move(password), std::move(key_file));
  Error err = co_await create;
  view(std::move(err));
}

}  // namespace

void AddAccountView::Add() {
  SyncSecretFlags();
  // Checked again here because Add is public and may be called without the button, and because the
  // flags were refreshed only on the line before. A second call during a run ends here.
  if (working_ || !Valid(form_)) return;
  // The secrets the request needs leave their fields now; copies wait to be put back should the
  // add fail before the account exists.
  TypedSecrets typed;
  auto kept = std::make_shared<Kept>();
  // Every 1Password method except desktop takes the token field, Connect's access token included.
  // Fields of the other kinds aren't touched, even if something was typed in them before a switch.
  const bool op_token = form_.kind == "1password" && form_.op_auth != "desktop";
  if (op_token) {
    typed.token = Taken(token_);
    // The copy is made from the taken text, since the field is empty by now. It must also come
    // before the request is built from typed.
    kept->token.emplace(typed.token.view());
  } else if (form_.kind == "bitwarden") {
    typed.client_id = Taken(client_id_);
    typed.client_secret = Taken(client_secret_);
    kept->client_id.emplace(typed.client_id.view());
    kept->client_secret.emplace(typed.client_secret.view());
  } else if (form_.kind == "keepass") {
    typed.master_password = Taken(keepass_->password());
    kept->password.emplace(typed.master_password.view());
  }
  AddRequest request = BuildAddRequest(form_, TakenIDs(ctx_.passwords.status.get()), typed);
  // Set before Refresh and Spawn, so the button is already disabled, and a further Add refused, by
  // the time the run can start.
  working_ = true;
  error_.reset();
  // A notice comes only from creating a KeePass database and tells the user to add it, so it has
  // done its work once such an add begins.
  if (request.keepass) notice_.reset();
  Refresh();
  // The callback is stored in a std::function, which needs a copyable callable, so the kept
  // secrets are shared through a pointer instead of being moved into the lambda.
  Spawn(exec_, RunAdd(&ctx_.passwords, std::move(request), guard_.Bind([this, kept](AddDone done) {
          working_ = false;
          if (!done.ok && !done.message.empty()) error_ = done.message;
          // Once the account exists all four secret fields are emptied, including those of kinds
          // that weren't submitted. Otherwise the user gets the typed text back for another try.
          if (done.ok || done.created) {
            ClearSecrets();
          } else {
            Restore(*kept);
          }
          Refresh();
          // Called last, so the listener sees working_, the error and the fields in their final
          // state.
          if (settled) settled(*this);
        })));
}

void AddAccountView::CreateDatabase(std::string path) {
  // The password stays typed for "Test and Add": taken for the request, and put back at once.
  SecretText password = Taken(keepass_->password());
  keepass_->password()->setText(QString::fromUtf8(password.view().data(), static_cast<qsizetype>(password.size())));
  // Copied, not moved: the add that follows needs the same key file from form_.
  std::optional<std::string> key_file = form_.key_file;
  working_ = true;
  error_.reset();
  notice_.reset();
  Refresh();
  const std::string name = FileName(path);
  // path is copied into the run because the callback keeps its own copy too, and the order in
  // which the two arguments are evaluated isn't fixed. Moving it here could leave the callback
  // with an empty path.
  Spawn(exec_, RunCreate(&ctx_.passwords, path, std::move(password), std::move(key_file),
                         guard_.Bind([this, path, name](Error err) {
                           working_ = false;
                           if (err) {
                             if (!Is(err, ErrSuperseded)) error_ = PasswordsModel::Friendly(err);
                           } else {
                             // The new file becomes the chosen database only on success, so a
                             // failed creation leaves the earlier choice in place.
                             form_.keepass_file = path;
                             notice_ = "Created " + name + ". Click Test and Add to use it.";
                           }
                           Refresh();
                           if (settled) settled(*this);
                         })));
}

// Changes only the form and the selection. An add already running isn't stopped, and when it
// succeeds RunAdd moves the selection to the new account.
void AddAccountView::Cancel() {
  ClearSecrets();
  ctx_.passwords.selection = SettingsPane{Kind::kAddSource, {}};
}

void AddAccountView::showEvent(QShowEvent* e) {
  DetailPane::showEvent(e);
  // Spontaneous events come from the window system, for example when a minimised window is
  // restored. The tool check runs only when the application itself shows the pane.
  if (e->spontaneous()) return;
  PasswordsModel* model = &ctx_.passwords;
  check_.Run("appear", model->CheckPrerequisites());
}

void AddAccountView::hideEvent(QHideEvent* e) {
  DetailPane::hideEvent(e);
  // Minimising the window is spontaneous too, so it keeps the typed secrets and the running check.
  // Hiding the pane from within the application ends the check and empties the fields.
  if (e->spontaneous()) return;
  check_.Cancel();
  ClearSecrets();
}

// ---- panes ---------------------------------------------------------------------------------

AccountPanes::AccountPanes(AccountScreensDeps deps, std::shared_ptr<PaneFactory> fallback)
    : deps_(std::move(deps)), fallback_(fallback ? std::move(fallback) : std::make_shared<PlaceholderPanes>()) {}

// input.selection.value carries the kind to preselect for a new account. An account selection
// whose account is missing from the input falls through to the fallback, so AccountDetail is never
// built from an empty optional. Each pane gets its own copy of deps_, sharing the objects it
// points to.
DetailPane* AccountPanes::Make(const DetailPlan& plan, const PaneInput& input, SettingsContext& ctx) {
  if (plan.pane == Kind::kNewAccount) return new AddAccountView(input.selection.value, ctx, deps_);
  if (plan.pane == Kind::kAccount && input.account) return new AccountDetail(*input.account, ctx, deps_);
  return fallback_->Make(plan, input, ctx);
}

}  // namespace vn::app
