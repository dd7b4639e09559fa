/*
 * Builds the file-panel requests and the two widgets that point a KeePass account at its database
 * and key file. In both widgets a click opens a panel, and the answer comes back later in a
 * callback, where an empty answer is dropped. KeePassAddFields then writes the choice through its
 * bindings and redraws itself from them with Refresh. KeePassFileSection keeps a copy of the
 * account's status instead: it sends a changed configuration to its update function and shows the
 * result only when the host calls Set again. Refresh and Set are therefore the places where texts,
 * visibility and enabled states are decided.
 */
#include "settings/keepass_views.h"

#include <QAction>
#include <QHBoxLayout>
#include <QMenu>
#include <QVBoxLayout>

#include "brand/icons.h"
#include "model/add_account.h"
#include "settings/outside.h"
#include "settings/workspace.h"

namespace vn::app {

namespace keepass_panels {

namespace {
// Used for opening and for saving, so both panels work with the same file type.
const PanelRequest::Filter kDatabaseType{"KeePass database", {"kdbx"}};
}

PanelRequest ChooseDatabase() {
  PanelRequest r;
  r.kind = PanelRequest::Kind::kChooseFile;
  r.message = "Choose your KeePass database (a .kdbx file)";
  r.prompt = "Choose";
  r.filters = {kDatabaseType};
  return r;
}

// Sets no filters, unlike the database request: KeePass key files have no fixed extension, so a
// filter could hide the one the user needs.
PanelRequest ChooseKeyFile() {
  PanelRequest r;
  r.kind = PanelRequest::Kind::kChooseFile;
  r.message = "Choose the key file you open the database with";
  r.prompt = "Choose";
  return r;
}

PanelRequest NewDatabaseLocation() {
  PanelRequest r;
  r.kind = PanelRequest::Kind::kSaveFile;
  r.message = "Where should the new KeePass database go?";
  r.prompt = "Create";
  r.filters = {kDatabaseType};
  r.preset_name = "Passwords.kdbx";
  r.can_create_folders = true;
  return r;
}

}  // namespace keepass_panels

namespace {

// A row's trailing content: a label and a button, centred, 8 apart.
QWidget* Pair(QWidget* label, QWidget* button, QWidget* extra = nullptr) {
  // The label takes the spare width (stretch 1), while symbol, extra and button keep their own
  // size. Adding the widgets to this layout also makes them children of w, and ShowFile depends on
  // that: it goes from the label to its parent and finds the symbol there by the name
  // "fileSymbol". Renaming the symbol or nesting the label deeper would leave the row without its
  // icon.
  auto* w = new QWidget();
  auto* h = new QHBoxLayout(w);
  h->setContentsMargins(0, 0, 0, 0);
  h->setSpacing(8);
  auto* symbol = new QLabel(w);
  symbol->setObjectName("fileSymbol");
  symbol->setFixedSize(14, 14);
  h->addWidget(symbol, 0, Qt::AlignVCenter);
  h->addWidget(label, 1, Qt::AlignVCenter);
  if (extra != nullptr) h->addWidget(extra, 0, Qt::AlignVCenter);
  h->addWidget(button, 0, Qt::AlignVCenter);
  return w;
}

// A file's name with its symbol, the full path as its tool-tip; or the fallback, secondary.
void ShowFile(QLabel* label, const std::optional<std::string>& path, const std::string& symbol,
              const std::string& none) {
  // The cast is unchecked, so callers must pass a label that was created as an ElidedLabel, even
  // though the members holding it are typed QLabel.
  auto* elided = static_cast<ElidedLabel*>(label);
  if (path) {
    elided->SetFullText(FileName(*path));
    elided->setToolTip(QString::fromStdString(*path));
    // Clears the secondary colour that an earlier call without a path may have left on the label.
    elided->setStyleSheet("");
    // A label that has no parent, or no symbol beside it, still gets its text; just the icon is
    // skipped.
    if (auto* s = label->parentWidget() ? label->parentWidget()->findChild<QLabel*>("fileSymbol") : nullptr) {
      s->setPixmap(SymbolPixmap(symbol, 14, IconTone::kLight));
      s->show();
    }
  } else {
    elided->SetFullText(none);
    elided->setToolTip("");
    elided->setStyleSheet(QString("color: %1").arg(brand::Secondary().name(QColor::HexArgb)));
    if (auto* s = label->parentWidget() ? label->parentWidget()->findChild<QLabel*>("fileSymbol") : nullptr) s->hide();
  }
}

}  // namespace

// Keeps a reference to panels, which must outlive this widget. The child pointers have no initial
// values, so Refresh may run only after all of them are created; that is why it is the last call
// here.
KeePassAddFields::KeePassAddFields(Binding<std::optional<std::string>> file,
                                   Binding<std::optional<std::string>> key_file, Panels& panels,
                                   std::function<void(std::string)> create, QWidget* parent)
    : QWidget(parent),
      file_(std::move(file)),
      key_file_(std::move(key_file)),
      panels_(panels),
      create_(std::move(create)) {
  setObjectName("keepassFields");
  auto* col = new QVBoxLayout(this);
  col->setContentsMargins(0, 0, 0, 0);
  section_ = new FormSection("KeePass or KeePassXC", this);
  col->addWidget(section_);

  file_label_ = new ElidedLabel("", Qt::ElideMiddle);
  file_label_->setObjectName("database");
  file_label_->setMinimumWidth(60);
  file_button_ = new QPushButton("Choose File\u2026");
  file_button_->setObjectName("chooseDatabase");
  QObject::connect(file_button_, &QPushButton::clicked, this, [this] {
    // The answer may come after this click handler has returned, and the callback uses this, so it
    // is passed through guard_.
    panels_.Open(window(), keepass_panels::ChooseDatabase(), guard_.Bind([this](std::optional<std::string> path) {
      if (!path) return;
      // The binding is set before Refresh, because Refresh reads the path back from it. Passing
      // working_ keeps the busy state the host gave last.
      file_.set(std::move(path));
      Refresh(working_);
    }));
  });
  section_->AddRow(new LabeledRow("Database", std::nullopt, Pair(file_label_, file_button_)));

  password_ = new SecretField("The password you open it with");
  password_->setObjectName("masterPassword");
  password_->setMinimumWidth(160);
  section_->AddRow(new LabeledRow("Master password", std::nullopt, password_));

  key_label_ = new ElidedLabel("", Qt::ElideMiddle);
  key_label_->setObjectName("keyFile");
  key_label_->setMinimumWidth(60);
  key_button_ = new QPushButton("Choose\u2026");
  key_button_->setObjectName("chooseKeyFile");
  remove_key_ = new QPushButton("Remove");
  remove_key_->setObjectName("removeKeyFile");
  QObject::connect(key_button_, &QPushButton::clicked, this, [this] {
    panels_.Open(window(), keepass_panels::ChooseKeyFile(), guard_.Bind([this](std::optional<std::string> path) {
      if (!path) return;
      key_file_.set(std::move(path));
      Refresh(working_);
    }));
  });
  QObject::connect(remove_key_, &QPushButton::clicked, this, [this] {
    // Besides hiding the Remove button, this can disable the create button: with an empty
    // password, the key file was the one thing that enabled it.
    key_file_.set(std::nullopt);
    Refresh(working_);
  });
  section_->AddRow(new LabeledRow("Key file", std::nullopt, Pair(key_label_, key_button_, remove_key_)));

  auto* inside = new QWidget();
  auto* v = new QVBoxLayout(inside);
  v->setContentsMargins(0, 4, 0, 0);
  v->setSpacing(6);
  v->addWidget(new FootNote(
      "Vantrel can make a new, empty database protected by the master password above (and the key file, if you chose "
      "one). KeePassXC, KeePass, Strongbox and KeePassium open it.",
      inside));
  create_button_ = new QPushButton("Create New KeePass Database\u2026", inside);
  create_button_->setObjectName("createDatabase");
  QObject::connect(create_button_, &QPushButton::clicked, this, [this] {
    panels_.Open(window(), keepass_panels::NewDatabaseLocation(), guard_.Bind([this](std::optional<std::string> path) {
      // Hands over just the chosen path. An empty create function is allowed and makes the button
      // do nothing after the panel.
      if (path && create_) create_(std::move(*path));
    }));
  });
  v->addWidget(create_button_, 0, Qt::AlignLeft);
  new_database_ = new Disclosure("No KeePass database yet?", inside,
                                 {[this] { return new_database_open_; }, [this](bool o) { new_database_open_ = o; }});
  new_database_->setObjectName("newDatabase");
  auto* holder = new QWidget();
  auto* hv = new QVBoxLayout(holder);
  hv->setContentsMargins(12, 8, 12, 8);
  hv->addWidget(new_database_);
  section_->AddRow(holder);
  section_->SetFooter(new FootNote(
      "Vantrel opens the file only after you add it. It edits entries in place, keeps changes you make in KeePassXC at "
      "the same time, and never deletes: removed entries go to the database's recycle bin. The master password is "
      "kept encrypted on this Mac."));
  // Typing or clearing the password can change whether a new database may be created, so the
  // button's state is worked out again on each change.
  QObject::connect(password_, &QLineEdit::textChanged, this, [this] { Refresh(working_); });
  Refresh(false);
}

// Safe to call repeatedly, since it derives everything from the bindings, the password field and
// the argument. While working is true just the create button is blocked; the choose and remove
// buttons stay usable.
void KeePassAddFields::Refresh(bool working) {
  working_ = working;
  const std::optional<std::string> file = file_.get();
  const std::optional<std::string> key = key_file_.get();
  ShowFile(file_label_, file, "doc.fill", "None chosen");
  file_button_->setText(file ? "Change\u2026" : "Choose File\u2026");
  ShowFile(key_label_, key, "key.fill", "None (optional)");
  key_button_->setText(key ? "Change\u2026" : "Choose\u2026");
  remove_key_->setVisible(key.has_value());
  // A new database needs a password, a key file or both. For example, an empty password with a key
  // file chosen enables the button, and an empty password without one disables it. Whether an
  // existing database is chosen above plays no part.
  create_button_->setEnabled(!working && (!password_->empty() || key.has_value()));
}

// ---- the File section of an account --------------------------------------------------------

ConnectorConfig KeePassFileSection::WithDatabase(const ConnectorStatus& c, const std::string& path) {
  // Starts from an empty configuration and copies just the id, label and key file, so other fields
  // keep their defaults. A missing key file is sent as an empty string.
  ConnectorConfig out;
  out.id = c.id;
  out.label = c.label;
  out.kind = "keepass";
  out.keepassFile = path;
  out.keepassKeyFile = c.keepassKeyFile.value_or("");
  return out;
}

// The counterpart of WithDatabase: the database path is carried over and the key file replaced. An
// empty key_file is how the "Don't Use a Key File" action asks for removal.
ConnectorConfig KeePassFileSection::WithKeyFile(const ConnectorStatus& c, const std::string& key_file) {
  ConnectorConfig out;
  out.id = c.id;
  out.label = c.label;
  out.kind = "keepass";
  out.keepassFile = c.keepassFile.value_or("");
  out.keepassKeyFile = key_file;
  return out;
}

// References to panels and workspace are kept, so both must outlive the section, and update must
// hold a function because it is called without a check. The handlers read connector_ when they
// run, so they act on the status from the latest Set, not on the one passed here. Set comes last
// because it touches nearly all the widgets and gives the choose button its text.
KeePassFileSection::KeePassFileSection(const ConnectorStatus& connector, bool working, Panels& panels,
                                       Workspace& workspace, Update update, QWidget* parent)
    : QWidget(parent), panels_(panels), workspace_(workspace), update_(std::move(update)) {
  setObjectName("keepassFile");
  auto* col = new QVBoxLayout(this);
  col->setContentsMargins(0, 0, 0, 0);
  section_ = new FormSection("File", this);
  col->addWidget(section_);
  database_ = new ElidedLabel("", Qt::ElideMiddle);
  database_->setObjectName("databasePath");
  database_->setTextInteractionFlags(Qt::TextSelectableByMouse);
  database_->setMinimumWidth(60);
  section_->AddRow(new LabeledRow("Database", std::nullopt, database_));
  key_ = new ElidedLabel("", Qt::ElideMiddle);
  key_->setObjectName("keyFilePath");
  key_->setMinimumWidth(60);
  section_->AddRow(new LabeledRow("Key file", std::nullopt, key_));

  auto* buttons = new QWidget();
  auto* h = new QHBoxLayout(buttons);
  h->setContentsMargins(12, 8, 12, 8);
  reveal_ = new QPushButton(QString::fromStdString(ForThisDesktop("Show in Finder")), buttons);
  reveal_->setObjectName("reveal");
  reveal_->setIcon(SymbolIcon("folder"));
  QObject::connect(reveal_, &QPushButton::clicked, this,
                   [this] { workspace_.Reveal(connector_.keepassFile.value_or("")); });
  h->addWidget(reveal_);
  h->addStretch(1);
  choose_ = new QPushButton(buttons);
  choose_->setObjectName("chooseAgain");
  QObject::connect(choose_, &QPushButton::clicked, this, [this] {
    panels_.Open(window(), keepass_panels::ChooseDatabase(), guard_.Bind([this](std::optional<std::string> path) {
      if (!path) return;
      // The configuration is built when the panel answers, so a status that arrived through Set
      // while it was open is respected. The labels here stay as they are until the next Set.
      update_(WithDatabase(connector_, *path), "Now using " + FileName(*path) + ".");
    }));
  });
  h->addWidget(choose_);
  key_menu_button_ = new QToolButton(buttons);
  key_menu_button_->setObjectName("keyFileMenu");
  key_menu_button_->setText("Key File");
  key_menu_button_->setPopupMode(QToolButton::InstantPopup);
  // The button must be the menu's parent, because QToolButton::setMenu does not take ownership.
  key_menu_ = new QMenu(key_menu_button_);
  choose_key_ = key_menu_->addAction("Choose Key File\u2026");
  drop_key_ = key_menu_->addAction("Don't Use a Key File");
  key_menu_button_->setMenu(key_menu_);
  QObject::connect(choose_key_, &QAction::triggered, this, [this] {
    panels_.Open(window(), keepass_panels::ChooseKeyFile(), guard_.Bind([this](std::optional<std::string> path) {
      if (!path) return;
      update_(WithKeyFile(connector_, *path), "Key file set.");
    }));
  });
  QObject::connect(drop_key_, &QAction::triggered, this,
                   [this] { update_(WithKeyFile(connector_, ""), "Key file removed."); });
  h->addWidget(key_menu_button_);
  section_->AddRow(buttons);
  section_->SetFooter(new FootNote(
      "Vantrel saves changes as a new version of this file in one step (never half written), and keeps a few encrypted "
      "copies of the file as it was in its own folder on this Mac. If another app changes an entry Vantrel is "
      "changing, nothing is saved and the next sync starts again. KeePassXC reloads the file when it changes."));
  Set(connector, working);
}

void KeePassFileSection::Set(const ConnectorStatus& connector, bool working) {
  // Copied before anything else, as the rest of Set and the button handlers read this copy.
  connector_ = connector;
  working_ = working;
  const std::string file = connector_.keepassFile.value_or("");
  const bool has_file = !file.empty();
  // An account without an action compares unequal here, so it counts as not needing its file
  // chosen again.
  const bool refile = connector_.action == std::optional<std::string>("file");
  database_->SetFullText(file);
  // A missing key file and an empty path are treated alike: both show "None" and hide the remove
  // action.
  const bool has_key = connector_.keepassKeyFile && !connector_.keepassKeyFile->empty();
  if (has_key) {
    static_cast<ElidedLabel*>(key_)->SetFullText(*connector_.keepassKeyFile);
    key_->setToolTip(QString::fromStdString(*connector_.keepassKeyFile));
    key_->setStyleSheet("");
  } else {
    static_cast<ElidedLabel*>(key_)->SetFullText("None");
    key_->setToolTip("");
    key_->setStyleSheet(QString("color: %1").arg(brand::Secondary().name(QColor::HexArgb)));
  }
  // With a path known but the action "file", revealing is off and choosing again becomes the
  // default, accented button. With a path and no such action, revealing is on and the choose
  // button is secondary.
  reveal_->setEnabled(has_file && !refile);
  choose_->setText(refile ? "Choose the File Again\u2026" : "Choose Another File\u2026");
  choose_->setProperty("tint", refile ? "accent" : "secondary");
  choose_->setDefault(refile);
  // Unlike the key file menu, this stays enabled without a database path, since choosing a file is
  // the way out of that state.
  choose_->setEnabled(!working);
  // The other action stays visible, so the menu has at least one entry.
  drop_key_->setVisible(has_key);
  // Without a database path the service reads an empty one as "keep both": a key file change
  // would be reported as done while nothing changed.
  key_menu_button_->setEnabled(!working && has_file);
}

}  // namespace vn::app
