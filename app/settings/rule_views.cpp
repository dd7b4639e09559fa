/*
 * Builds the editing controls for a rule as Qt widgets that keep no copy of the edited value. An
 * edit reads the value through its Binding, changes one part and writes it back, and Refresh()
 * redraws from the binding and, where there is one, the model. The endpoint row and the
 * removed-copies picker also give Refresh() to a ModelWatch. The endpoint row's Refresh() ends in
 * Follow(), which may start a listing of vaults as a coroutine; that coroutine comes back to
 * Refresh() if the row has not moved to another account meanwhile. Constructors call Refresh()
 * last, once the widgets it touches exist.
 */
#include "settings/rule_views.h"

#include <algorithm>

#include <QButtonGroup>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QStackedWidget>
#include <QVBoxLayout>

#include "brand/icons.h"
#include "model/passwords_model.h"

namespace vn::app {

namespace {

constexpr auto kUser = PasswordsRPC::Priority::kUser;

QLabel* SymbolLabel(const std::string& symbol, int px, const QColor& ink, QWidget* parent) {
  auto* l = new QLabel(parent);
  l->setPixmap(SymbolPixmap(symbol, px, ink));
  l->setFixedSize(px, px);
  return l;
}

QColor Tertiary(const QWidget* w) {
  QColor c = w->palette().color(QPalette::WindowText);
  c.setAlphaF(0.3);
  return c;
}

}  // namespace

// ---- endpoint row ----------------------------------------------------------------------------

EndpointRow::EndpointRow(std::shared_ptr<PasswordsModel> model, std::string title, Binding<Endpoint> endpoint,
                         QWidget* parent)
    : QWidget(parent), model_(model), endpoint_(std::move(endpoint)), watch_(model, [this] { Refresh(); }) {
  setObjectName("endpointRow");
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(12, 4, 12, 4);  // the inset of the form rows beside it
  row->setSpacing(12);
  auto* label = new QVBoxLayout();
  label->setSpacing(2);
  title_ = PlainLabel(title, this);
  title_->setObjectName("endpointTitle");
  error_ = SecondaryLabel("", this);
  error_->setObjectName("endpointError");
  error_->setText(QString());
  error_->hide();
  label->addWidget(title_);
  label->addWidget(error_);
  row->addLayout(label, 1);

  auto* content = new QHBoxLayout();
  content->setSpacing(6);
  accounts_ = new QComboBox(this);
  accounts_->setObjectName("account");
  accounts_->setAccessibleName("Account");
  accounts_->setSizeAdjustPolicy(QComboBox::AdjustToContents);
  accounts_->setMaximumWidth(260);
  // currentIndexChanged also fires when code fills the picker: the first addItem() on an empty one
  // moves the index to 0. Without filling_, a redraw would write that first account over the
  // stored one and call Refresh() from inside itself. Index -1 is a picker with nothing chosen and
  // writes nothing.
  QObject::connect(accounts_, &QComboBox::currentIndexChanged, this, [this](int i) {
    if (filling_ || i < 0) return;
    Endpoint e = endpoint_.get();
    e.connector = accounts_->itemData(i).toString().toStdString();
    endpoint_.set(std::move(e));  // the vault id stays as it was
    Refresh();
  });
  content->addWidget(accounts_, 0, Qt::AlignVCenter);
  content->addWidget(SymbolLabel("chevron.compact.right", 12, Tertiary(this), this), 0, Qt::AlignVCenter);

  vaults_ = new QComboBox(this);
  vaults_->setObjectName("vault");
  vaults_->setAccessibleName("Vault or collection");
  vaults_->setSizeAdjustPolicy(QComboBox::AdjustToContents);
  vaults_->setMaximumWidth(300);
  QObject::connect(vaults_, &QComboBox::currentIndexChanged, this, [this](int i) {
    if (filling_ || i < 0) return;
    Endpoint e = endpoint_.get();
    e.container = vaults_->itemData(i).toString().toStdString();
    endpoint_.set(std::move(e));
    Refresh();
  });
  field_ = new QLineEdit(this);
  field_->setObjectName("vaultId");
  field_->setAccessibleName("Vault or collection ID");
  field_->setPlaceholderText("Vault or collection ID");
  field_->setMaximumWidth(kFieldMaxWidth);
  // textEdited comes from typing and not from setText(), so no filling_ check is needed. The id is
  // written at each keystroke without a redraw, as the field already shows the text.
  QObject::connect(field_, &QLineEdit::textEdited, this, [this](const QString& text) {
    Endpoint e = endpoint_.get();
    e.container = text.toStdString();
    endpoint_.set(std::move(e));
  });
  content->addWidget(vaults_, 0, Qt::AlignVCenter);
  content->addWidget(field_, 0, Qt::AlignVCenter);

  reload_stack_ = new QStackedWidget(this);
  reload_stack_->setFixedSize(16, 16);
  reload_ = new QToolButton();
  reload_->setObjectName("reload");
  reload_->setAutoRaise(true);
  reload_->setIcon(SymbolIcon("arrow.clockwise"));
  reload_->setIconSize(QSize(14, 14));
  reload_->setFixedSize(16, 16);
  reload_->setToolTip(kReloadTip);
  reload_->setAccessibleName(kReloadTip);
  QObject::connect(reload_, &QToolButton::clicked, this, [this] {
    // The account as it is when the click lands.
    auto reload = [](std::shared_ptr<PasswordsModel> m, std::string connector) -> Async<void> {
      // The lambda captures nothing and takes the model and the id by value, so the coroutine's
      // frame owns both and stays valid after the lambda, and even the row, is gone.
      auto load = m->LoadContainers(std::move(connector), true, kUser);
      Result<std::vector<ContainerInfo>> r = co_await load;
      IgnoreError(r, "a failed listing shows from container_errors");
    };
    Spawn(*MainExecutor::Shared(), reload(model_, endpoint_.get().connector));
  });
  spinner_ = new Spinner();
  spinner_->setToolTip(kReloadTip);
  reload_stack_->addWidget(reload_);
  reload_stack_->addWidget(spinner_);
  content->addWidget(reload_stack_, 0, Qt::AlignVCenter);
  row->addLayout(content);
  Refresh();
}

// isHidden() reads the flag that Refresh() sets through setVisible(). isVisible() would also be
// false while the page around the row is not shown.
bool EndpointRow::listed() const { return !vaults_->isHidden(); }

void EndpointRow::Follow(const std::string& connector) {
  // Refresh() ends here on each redraw, so an account already followed must return at once.
  // following_ starts as nullopt, which differs even from an empty id, so the first call gets past
  // this test.
  if (following_ == connector) return;
  following_ = connector;
  // Counted up even when nothing is loaded below: moving to a cached account, or to none, must
  // still make the earlier account's listing stale.
  ++generation_;
  if (connector.empty() || model_->containers.get().contains(connector)) return;
  Spawn(*MainExecutor::Shared(), AutoLoad(connector, generation_));
}

Async<void> EndpointRow::AutoLoad(std::string connector, uint64_t generation) {
  // The local pointer keeps the model alive through the wait. The token tells afterwards whether
  // the row still exists, and has to be tested before a member is used again.
  std::shared_ptr<PasswordsModel> model = model_;
  ViewGuard::Token alive = guard_.token();
  auto load = model->LoadContainers(connector, false, kUser);
  Result<std::vector<ContainerInfo>> r = co_await load;
  IgnoreError(r, "a failed listing shows from container_errors");
  if (!alive) co_return;
  // Going from account A to B and back to A gives generations 1, 2 and 3. The first listing of A
  // then ends with 1 against 3 and is ignored, although A is shown again; comparing ids would let
  // it through.
  if (generation != generation_) {
    ++loads_ignored_;
    co_return;
  }
  ++loads_seen_;
  Refresh();
}

// Redraws the whole row from one copy of the endpoint. filling_ is up from the first change of a
// picker to the last, and Follow() runs after it is down again, when the row is complete.
void EndpointRow::Refresh() {
  const Endpoint e = endpoint_.get();
  const PasswordsModel& m = *model_;
  filling_ = true;

  std::vector<AccountChoice> choices = AccountChoices(m.status.get());
  if (choices != account_choices_) {
    account_choices_ = std::move(choices);
    accounts_->clear();
    for (const AccountChoice& c : account_choices_)
      accounts_->addItem(SymbolIcon(c.symbol), QString::fromStdString(c.title), QString::fromStdString(c.id));
  }
  // findData() gives -1 for an account that is not among the choices, which leaves the picker
  // blank and the stored id untouched.
  accounts_->setCurrentIndex(accounts_->findData(QString::fromStdString(e.connector)));

  std::optional<std::vector<VaultChoice>> vaults = VaultChoices(m.containers.get(), e);
  // No value and an empty list are different here: nullopt means the vaults are not listed and
  // brings up the text field, while an empty list brings up a picker without entries.
  if (vaults != vault_choices_) {
    vault_choices_ = std::move(vaults);
    vaults_->clear();
    if (vault_choices_) {
      for (const VaultChoice& c : *vault_choices_)
        vaults_->addItem(QString::fromStdString(c.title), QString::fromStdString(c.id));
    }
  }
  vaults_->setVisible(vault_choices_.has_value());
  field_->setVisible(!vault_choices_.has_value());
  if (vault_choices_) vaults_->setCurrentIndex(vaults_->findData(QString::fromStdString(e.container)));
  // setText() moves the cursor to the end, so the field is left alone while it matches. Typing
  // "ab" stores "ab", and the next redraw finds the two equal.
  if (field_->text().toStdString() != e.container) field_->setText(QString::fromStdString(e.container));

  std::optional<std::string> error = VaultListError(m.container_errors.get(), e);
  error_->setVisible(error.has_value());
  error_->setText(Breakable(error.value_or("")));

  const bool loading = !e.connector.empty() && m.loading_containers.get().contains(e.connector);
  reload_stack_->setCurrentWidget(loading ? static_cast<QWidget*>(spinner_) : reload_);
  reload_->setEnabled(!e.connector.empty() && !loading);
  filling_ = false;
  Follow(e.connector);
}

// ---- delete-action picker --------------------------------------------------------------------

DeleteActionPicker::DeleteActionPicker(std::shared_ptr<PasswordsModel> model, Binding<Rule> rule, QWidget* parent)
    : QWidget(parent), model_(model), rule_(std::move(rule)), watch_(model, [this] { Refresh(); }) {
  setObjectName("deleteActionPicker");
  auto* v = new QVBoxLayout(this);
  v->setContentsMargins(0, 0, 0, 0);
  v->setSpacing(8);

  auto* row = new QHBoxLayout();
  auto* title = PlainLabel("Removed copies", this);
  row->addWidget(title, 1);
  auto* segments = new QHBoxLayout();
  segments->setSpacing(0);
  archive_ = new QPushButton("Archive", this);
  archive_->setObjectName("archive");
  trash_ = new QPushButton("Move to trash", this);
  trash_->setObjectName("trash");
  for (QPushButton* b : {archive_, trash_}) {
    // A click on the button already chosen unchecks it before the handler runs. Refresh(), called
    // from Pick(), checks it again from the rule.
    b->setCheckable(true);
    b->setAccessibleDescription("Removed copies");
    segments->addWidget(b);
  }
  // What is checked comes from the rule only: a click writes the rule and redraws.
  QObject::connect(archive_, &QPushButton::clicked, this, [this] { Pick(DeleteActionChoice::kArchive); });
  QObject::connect(trash_, &QPushButton::clicked, this, [this] { Pick(DeleteActionChoice::kTrash); });
  row->addLayout(segments);
  v->addLayout(row);

  auto explain = [this, v](QLabel*& text, const char* markdown, const char* symbol) {
    auto* line = new QHBoxLayout();
    line->setSpacing(6);
    auto* icon = SymbolLabel(symbol, 14, brand::Secondary(), this);
    text = MarkdownLabel(markdown, this);
    brand::SetTextStyle(text, brand::TextStyle::kCallout);
    Secondary(text);
    line->addWidget(icon, 0, Qt::AlignTop);
    line->addWidget(text, 1);
    v->addLayout(line);
    AlignOnFirstLine(icon, 14, text);
  };
  explain(archive_text_, DeleteActionChoice::kArchiveText, "archivebox");
  explain(trash_text_, DeleteActionChoice::kTrashText, "trash");
  archive_text_->setObjectName("archiveText");
  trash_text_->setObjectName("trashText");

  notes_box_ = new QVBoxLayout();
  notes_box_->setSpacing(4);
  v->addLayout(notes_box_);
  auto* warning = new SymbolText("person.2.slash", brand::Orange(), DeleteActionChoice::kPerUserWarning,
                                 brand::TextStyle::kCallout, std::nullopt, this);
  warning->textLabel()->setStyleSheet(QString("color: %1").arg(brand::Orange().name()));
  warning_ = warning;
  warning_->setObjectName("perUserWarning");
  v->addWidget(warning_);
  Refresh();
}

// Changes one field in a copy of the whole rule and writes the copy back, so the rule's other
// fields stay as the binding last had them.
void DeleteActionPicker::Pick(const char* action) {
  Rule r = rule_.get();
  r.deleteAction = action;
  rule_.set(std::move(r));
  Refresh();
}

std::vector<std::string> DeleteActionPicker::notes() const {
  std::vector<std::string> out;
  for (const FootNote* n : notes_) out.push_back(n->text().toStdString());
  return out;
}

void DeleteActionPicker::Refresh() {
  const Rule rule = rule_.get();
  const DeleteActionChoice pick(*model_, rule);
  const std::string choice = pick.choice();
  archive_->setEnabled(pick.available(DeleteActionChoice::kArchive));
  trash_->setEnabled(pick.available(DeleteActionChoice::kTrash));
  archive_->setChecked(choice == DeleteActionChoice::kArchive);
  trash_->setChecked(choice == DeleteActionChoice::kTrash);
  const QString archive = QString::fromStdString(pick.archive_text());
  if (archive_text_->text() != archive) archive_text_->setText(archive);

  const std::vector<std::string> wanted = pick.notes();
  if (wanted != notes()) {
    // Deleting a label also takes it out of notes_box_. The list is cleared right after, as
    // notes() would otherwise read freed labels.
    for (FootNote* n : notes_) delete n;
    notes_.clear();
    for (const std::string& text : wanted) {
      auto* note = new FootNote(text, this);
      note->setText(Breakable(text));
      note->setObjectName("deleteNote");
      notes_box_->addWidget(note);
      notes_.push_back(note);
    }
  }
  warning_->setVisible(pick.warns());
}

// ---- item-type picker ------------------------------------------------------------------------

ItemTypePicker::ItemTypePicker(Binding<std::optional<RuleFilter>> filter, int columns, QWidget* parent)
    : QWidget(parent), filter_(std::move(filter)) {
  setObjectName("itemTypePicker");
  auto* v = new QVBoxLayout(this);
  v->setContentsMargins(0, 0, 0, 0);
  v->setSpacing(8);
  auto* top = new QHBoxLayout();
  top->setSpacing(12);
  all_ = new QCheckBox("All item types", this);
  all_->setObjectName("allTypes");
  // clicked, unlike toggled, does not fire for setChecked(), so Refresh() can set the boxes
  // without writing the filter. That is why this picker needs no filling_ flag.
  QObject::connect(all_, &QCheckBox::clicked, this,
                   [this](bool on) { Set(ItemTypeFilterEdit::SetAll(filter_.get(), on)); });
  select_all_ = new QPushButton("Select All", this);
  select_all_->setObjectName("selectAll");
  select_none_ = new QPushButton("Select None", this);
  select_none_->setObjectName("selectNone");
  QObject::connect(select_all_, &QPushButton::clicked, this,
                   [this] { Set(ItemTypeFilterEdit::SelectAll(filter_.get())); });
  QObject::connect(select_none_, &QPushButton::clicked, this,
                   [this] { Set(ItemTypeFilterEdit::SelectNone(filter_.get())); });
  top->addWidget(all_);
  top->addStretch(1);
  top->addWidget(select_all_);
  top->addWidget(select_none_);
  v->addLayout(top);

  grid_ = new QWidget(this);
  grid_->setObjectName("typeGrid");
  auto* g = new QGridLayout(grid_);
  g->setContentsMargins(0, 0, 0, 0);
  g->setVerticalSpacing(8);
  const int cols = std::max(1, columns);
  // boxes_ must keep the order of kAll, since Refresh() pairs the two by index.
  for (size_t i = 0; i < ItemTypes::kAll.size(); i++) {
    const ItemType& t = ItemTypes::kAll[i];
    auto* box = new QCheckBox(QString::fromUtf8(t.title.data(), static_cast<int>(t.title.size())), grid_);
    box->setObjectName(QString::fromUtf8(t.id.data(), static_cast<int>(t.id.size())));
    box->setIcon(SymbolIcon(t.symbol));
    const std::string id(t.id);
    QObject::connect(box, &QCheckBox::clicked, this,
                     [this, id](bool on) { Set(ItemTypeFilterEdit::SetType(filter_.get(), id, on)); });
    // Fills row by row: with 3 columns, the box at index 4 lands in row 1, column 1. The lower
    // bound of 1 on cols keeps this from dividing by zero.
    g->addWidget(box, static_cast<int>(i) / cols, static_cast<int>(i) % cols, Qt::AlignLeft);
    boxes_.push_back(box);
  }
  v->addWidget(grid_);
  auto* needs = new SymbolText("exclamationmark.triangle.fill", brand::Orange(), ItemTypeFilterEdit::kNeedsOne,
                               brand::TextStyle::kBody, std::nullopt, this);
  needs->textLabel()->setStyleSheet(QString("color: %1").arg(brand::Orange().name()));
  needs_one_ = needs;
  needs_one_->setObjectName("needsOne");
  v->addWidget(needs_one_);
  Refresh();
}

void ItemTypePicker::Set(std::optional<RuleFilter> f) {
  filter_.set(std::move(f));
  Refresh();
}

void ItemTypePicker::Refresh() {
  const std::optional<RuleFilter> f = filter_.get();
  const bool all = ItemTypeFilterEdit::AllTypes(f);
  all_->setChecked(all);
  // With all types on, the buttons and the grid are hidden, yet the boxes are still set below, so
  // they are right when the grid shows again.
  select_all_->setVisible(!all);
  select_none_->setVisible(!all);
  grid_->setVisible(!all);
  for (size_t i = 0; i < boxes_.size(); i++)
    boxes_[i]->setChecked(ItemTypeFilterEdit::TypeOn(f, ItemTypes::kAll[i].id));
  needs_one_->setVisible(!all && ItemTypeFilterEdit::NeedsOne(f));
}

}  // namespace vn::app
