/*
 * Builds the note shown when a required tool is missing, and the hint for a sign-in prompt that
 * does not appear. The free functions choose heading, explanation and link by the kind of
 * prerequisite, and the note's constructor lays them out with its buttons. "Check Again" starts a
 * run on the model and keeps no handle to it; its progress comes back through the model's
 * checking_again flag, which Refresh() copies onto the button. The buttons keep plain pointers to
 * the workspace, executor, model and launcher, so those must outlive the widgets.
 */
#include "settings/prerequisite_note.h"

#include <QHBoxLayout>
#include <QVBoxLayout>

#include "model/passwords_model.h"
#include "runtime/async.h"
#include "settings/form.h"
#include "settings/launcher.h"
#include "settings/outside.h"
#include "settings/workspace.h"

namespace vn::app {

namespace {

QColor WithAlpha(QColor c, double alpha) {
  c.setAlphaF(static_cast<float>(alpha));
  return c;
}

}  // namespace

// The switch names each kind without a default, so the compiler can warn about a new one; a value
// outside the enum gets an empty title and address.
PrerequisiteLink LinkOf(Prerequisite item) {
  switch (item) {
    case Prerequisite::kBitwardenCLI:
      return {"Download Page", OutsideAddressOf("bitwarden.cli")};
    case Prerequisite::kOnePasswordApp:
      return {"Get 1Password", OutsideAddressOf("1password.download")};
  }
  return {};
}

std::string HeadingOf(Prerequisite item) {
  return item == Prerequisite::kBitwardenCLI ? "Bitwarden CLI not found" : "1Password app not found";
}

// The address is joined in first, so ForThisDesktop() sees the finished text.
std::string ExplanationOf(Prerequisite item) {
  if (item == Prerequisite::kBitwardenCLI)
    return ForThisDesktop(
        "Vantrel talks to Bitwarden and Vaultwarden through Bitwarden's official command-line tool, `bw`. Install it "
        "with Homebrew: `brew install bitwarden-cli`, or download it from " +
        OutsideAddressOf("bitwarden.site") + " and put `bw` in /usr/local/bin or ~/.local/bin.");
  return ForThisDesktop(
      "Signing in with the 1Password app needs 1Password for Mac in your Applications folder. Install it, sign in, "
      "then turn on **Settings \u203A Developer \u203A Integrate with other apps**. Or choose a service account as the "
      "sign-in method instead.");
}

std::string InstallCommand() { return ForThisDesktop("brew install bitwarden-cli"); }

QPushButton* BusyButton(BusyLabel* face, QWidget* parent) {
  auto* b = new QPushButton(parent);
  auto* l = new QHBoxLayout(b);
  l->setContentsMargins(12, 2, 12, 2);
  l->addWidget(face, 0, Qt::AlignCenter);
  FitBusyButton(b, face);
  return b;
}

// The 24 and the 4 are the margins BusyButton() sets: 12 on either side, 2 above and below. A face
// of 90 by 18 gives a minimum width of 114; with a plain button 26 high the height is max(26, 22)
// = 26, so the button is no lower than its neighbours. The probe is never shown and only lends its
// height.
void FitBusyButton(QPushButton* button, BusyLabel* face) {
  QSize face_size = face->sizeHint();
  QPushButton probe;
  probe.setText("X");
  const int height = std::max(probe.sizeHint().height(), face_size.height() + 4);
  button->setMinimumSize(face_size.width() + 24, height);
}

PrerequisiteNote::PrerequisiteNote(Prerequisite item, PasswordsModel& model, Workspace& workspace, Executor& exec,
                                   QWidget* parent)
    : Tile(WithAlpha(brand::Orange(), 0.08), 10, parent, WithAlpha(brand::Orange(), 0.25), 1),
      item_(item),
      model_(model) {
  setObjectName("prerequisiteNote");
  auto* col = new QVBoxLayout(this);
  col->setContentsMargins(12, 12, 12, 12);
  col->setSpacing(8);
  auto* heading = new SymbolText("wrench.adjustable.fill", brand::Orange(), HeadingOf(item),
                                 brand::TextStyle::kHeadline, std::nullopt, this);
  heading->setObjectName("heading");
  heading->textLabel()->setStyleSheet(QString("color: %1").arg(brand::Orange().name()));
  col->addWidget(heading);
  explanation_ = MarkdownLabel(ExplanationOf(item), this);
  explanation_->setObjectName("explanation");
  brand::SetTextStyle(explanation_, brand::TextStyle::kCallout);
  col->addWidget(explanation_);

  auto* row = new QHBoxLayout();
  row->setSpacing(8);
  // Only the command-line client has an install command; otherwise copy_ stays null.
  if (item == Prerequisite::kBitwardenCLI) {
    copy_ = new QPushButton("Copy Command", this);
    copy_->setObjectName("copyCommand");
    Workspace* ws = &workspace;
    QObject::connect(copy_, &QPushButton::clicked, this, [this, ws] {
      ws->CopyText(InstallCommand());
      // Nothing sets this back, so the button reads "Copied" for the rest of the note's life.
      copied_ = true;
      copy_->setText("Copied");
    });
    row->addWidget(copy_);
  }
  const PrerequisiteLink link = LinkOf(item);
  link_ = new QPushButton(QString::fromStdString(link.title), this);
  link_->setObjectName("link");
  QObject::connect(link_, &QPushButton::clicked, this,
                   [ws = &workspace, address = link.address] { ws->OpenUrl(address); });
  row->addWidget(link_);
  row->addStretch(1);
  check_label_ = new BusyLabel({.title = "Check Again", .busyTitle = "Checking\u2026"});
  check_ = BusyButton(check_label_, this);
  check_->setObjectName("checkAgain");
  check_->setDefault(true);
  // The handler captures the executor and the model rather than the note, as the run may still be
  // going when the note is deleted.
  Executor* ex = &exec;
  PasswordsModel* m = &model;
  QObject::connect(check_, &QPushButton::clicked, this, [ex, m] {
    // Not awaited: the run outlives the note, and every note follows the model's flag.
    Spawn(*ex, m->CheckAgain());
  });
  row->addWidget(check_);
  col->addLayout(row);
  Refresh();
}

// The face changes first and is measured afterwards, so the button fits what it now shows. The
// button is disabled during a run, which keeps a second click from starting another from here.
void PrerequisiteNote::Refresh() {
  const bool busy = model_.checking_again.get();
  check_label_->setBusy(busy);
  FitBusyButton(check_, check_label_);
  check_->setEnabled(!busy);
}

// The app is opened by its fixed identifier, and the hint keeps no state about whether that
// worked.
OnePasswordIntegrationHint::OnePasswordIntegrationHint(Launcher& launcher, QWidget* parent) : QWidget(parent) {
  setObjectName("onePasswordHint");
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(0, 0, 0, 0);
  auto* note = new FootNote(
      "No prompt from 1Password? Open the 1Password app, unlock it, and make sure Settings \u203A Developer \u203A "
      "Integrate with other apps is on, then try again.",
      this);
  row->addWidget(note, 1, Qt::AlignTop);
  open_ = new QPushButton("Open 1Password", this);
  open_->setObjectName("open1Password");
  QObject::connect(open_, &QPushButton::clicked, this, [l = &launcher] { l->OpenApp(kAppID); });
  row->addWidget(open_, 0, Qt::AlignTop);
}

}  // namespace vn::app
