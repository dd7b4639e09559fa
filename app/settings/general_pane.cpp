/*
 * Builds the General settings pane and its updates section from form rows, and keeps their
 * controls in step with the login item, the models and the updater. A press goes to the value's
 * owner, and the control is then set from what that owner reports. GeneralPane::Refresh re-reads
 * the models and passes on to the permissions and updates sections; the updates section also
 * redraws itself when the updater reports a change. The login state runs on a path of its own,
 * through SetLaunchAtLogin and ShowLoginState. Optional rows stay in the layout and are hidden
 * together with the line above them.
 */
#include "settings/general_pane.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QEvent>
#include <QFontMetrics>
#include <QHBoxLayout>
#include <QStyle>
#include <QStyleOptionComboBox>
#include <QVBoxLayout>
#include <QtMath>
#include <algorithm>

#include "brand/brand.h"
#include "coreclient/locate.h"
#include "model/app_model.h"
#include "model/general_choices.h"
#include "model/login_item.h"
#include "model/passwords_model.h"
#include "settings/form.h"
#include "settings/outside.h"
#include "settings/permissions_section.h"
#include "settings/workspace.h"
#include "update/updater.h"

namespace vn::app {

namespace {

// The thin line a section drew above `row`, which shows and hides with it.
QWidget* GeneralRowLine(FormSection* section, QWidget* row) {
  // The line is taken to be the layout item just before the row: for a row at index 2 it is item
  // 1. A first row (0) and a row that is not in this card (-1) have none and give null, which
  // ShowGeneralRow accepts.
  QLayout* rows = section->card()->layout();
  const int at = rows->indexOf(row);
  if (at <= 0) return nullptr;
  return rows->itemAt(at - 1)->widget();
}

// Showing a widget that is not hidden still lays it out at once, so only a change is passed on.
void ShowGeneralRow(QWidget* row, QWidget* line, bool shown) {
  // Equality means a change is due: hidden but wanted, or not hidden and unwanted. isHidden() is
  // asked rather than isVisible(), which is also false for each row while the window itself is not
  // on screen.
  if (row->isHidden() == shown) row->setVisible(shown);
  if (line != nullptr && line->isHidden() == shown) line->setVisible(shown);
}

// The interval picker: as wide as its longest row, whatever rows it is given, as a combo box that
// adjusts to its contents is. Such a combo box makes its popup list at once to watch it; this one
// measures its rows itself and leaves the list until it is first opened.
class IntervalPicker final : public QComboBox {
 public:
  QSize sizeHint() const override { return Hint(); }
  QSize minimumSizeHint() const override { return Hint(); }
  // After the rows changed.
  void RowsChanged() {
    // An invalid size marks the hint as not measured. Without this call after a change of rows,
    // the layout would keep the width of the old ones.
    hint_ = QSize();
    updateGeometry();
  }

 protected:
  void changeEvent(QEvent* e) override {
    // Font and style both enter the measurement. The cached size goes first, so a hint asked for
    // while the base class handles the event is already a new one.
    if (e->type() == QEvent::FontChange || e->type() == QEvent::StyleChange) hint_ = QSize();
    QComboBox::changeEvent(e);
  }

 private:
  QSize Hint() const {
    if (hint_.isValid()) return hint_;
    const QFontMetrics fm = fontMetrics();
    // An empty picker gets the width of seven x's; otherwise -1 lets the first row's width win,
    // and the loop keeps the largest.
    QSize text(count() == 0 ? 7 * fm.horizontalAdvance(u'x') : -1, -1);
    for (int i = 0; i < count(); ++i) text.setWidth(std::max(text.width(), fm.boundingRect(itemText(i)).width()));
    // Text counts as at least 14 pixels high, plus 2: a font height of 17.2 gives 18 + 2 = 20, one
    // of 12 gives 14 + 2 = 16.
    text.setHeight(std::max(qCeil(QFontMetricsF(fm).height()), 14) + 2);
    QStyleOptionComboBox option;
    initStyleOption(&option);
    // So far the size covers the text alone; the style adds its frame and arrow.
    hint_ = style()->sizeFromContents(QStyle::CT_ComboBox, &option, text, this);
    return hint_;
  }
  // Mutable because the size hints that fill it are const.
  mutable QSize hint_;
};

// The box carries no text, since its row shows the title; the accessible name tells assistive
// technology what it switches.
QCheckBox* GeneralSwitch(const char* name, const char* title) {
  auto* box = new QCheckBox();
  box->setObjectName(name);
  box->setAccessibleName(title);
  return box;
}

}  // namespace

// ---- updates -----------------------------------------------------------------------------------

UpdatesSection::UpdatesSection(Updater* updater, const InfoDictionary& info, std::function<void()> check_now,
                               QWidget* parent)
    : QWidget(parent), updater_(updater), info_(info), check_now_fn_(std::move(check_now)) {
  setObjectName("updatesSection");
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  section_ = new FormSection(kHeader, this);
  column->addWidget(section_);
  // On this path automatic_ stays null, and that null is what the destructor and Refresh() test
  // before they touch the updater, which may itself be null here.
  if (updater_ == nullptr || updater_->controller() == nullptr) {
    note_ = new SymbolText("hammer", brand::Secondary(), kNote, brand::TextStyle::kBody);
    note_->setObjectName("developmentNote");
    Secondary(note_->textLabel());
    note_->setContentsMargins(12, 8, 12, 8);
    section_->AddRow(note_);
    return;
  }
  automatic_ = GeneralSwitch("automaticSwitch", kAutomatic);
  // When this runs the box has already flipped. It is put back to the stored value, the wish in
  // `on` is passed to the updater, and Refresh() shows what the updater then holds; a change that
  // is not stored leaves the box as it was.
  QObject::connect(automatic_, &QCheckBox::clicked, this, [this](bool on) {
    {
      const QSignalBlocker block(automatic_);
      automatic_->setChecked(updater_->automaticChecks.get());
    }
    updater_->SetAutomaticChecks(on);
    Refresh();
  });
  section_->AddRow(new LabeledRow(kAutomatic, std::string(kAutomaticDetail), automatic_));
  beta_ = GeneralSwitch("betaSwitch", kBeta);
  QObject::connect(beta_, &QCheckBox::clicked, this, [this](bool on) {
    {
      const QSignalBlocker block(beta_);
      beta_->setChecked(updater_->betaUpdates.get());
    }
    updater_->SetBetaUpdates(on);
    Refresh();
  });
  section_->AddRow(new LabeledRow(kBeta, std::string(kBetaDetail), beta_));

  auto* row = new QWidget();
  row->setObjectName("checkNowRow");
  auto* h = new QHBoxLayout(row);
  h->setContentsMargins(12, 8, 12, 8);
  h->setSpacing(12);
  version_ = new SymbolText("", brand::Secondary(), "", brand::TextStyle::kBody, std::nullopt, row);
  version_->setObjectName("updateVersion");
  h->addWidget(version_, 1, Qt::AlignVCenter);
  check_now_ = new QPushButton(kCheckNow, row);
  check_now_->setObjectName("checkNow");
  h->addWidget(check_now_, 0, Qt::AlignVCenter);
  QObject::connect(check_now_, &QPushButton::clicked, this, [this] {
    if (check_now_fn_) {
      check_now_fn_();
      return;
    }
    // Asked for again on each press, so a controller that is gone by then ends the press quietly.
    // The makeRegular hook is optional and has to run before the check.
    UpdateController* controller = updater_->controller();
    if (controller == nullptr) return;
    if (updater_->deps().makeRegular) updater_->deps().makeRegular();
    controller->CheckByUser();
  });
  section_->AddRow(row);
  // Registered only once the switches and the version label exist, because Refresh() writes to all
  // of them. The id is kept for the destructor.
  listener_ = updater_->changes.OnChanged([this] { Refresh(); });
  Refresh();
}

UpdatesSection::~UpdatesSection() {
  // The listener exists only when the switches were built. It captures this section, so it must be
  // removed here, and the updater has to outlive the section.
  if (automatic_ != nullptr) updater_->changes.RemoveListener(listener_);
}

std::string UpdatesSection::VersionText(const std::optional<std::string>& pending, const InfoDictionary& info) {
  if (pending) return "Vantrel " + *pending + " is available";
  return "Installed: " + AppInfoOf(info).Short();
}

void UpdatesSection::Refresh() {
  if (automatic_ == nullptr) return;
  {
    const QSignalBlocker a(automatic_), b(beta_);
    automatic_->setChecked(updater_->automaticChecks.get());
    beta_->setChecked(updater_->betaUpdates.get());
  }
  const std::optional<std::string>& pending = updater_->pendingVersion.get();
  version_->set(pending ? kAvailableSymbol : "", pending ? brand::Accent() : brand::Secondary(),
                VersionText(pending, info_));
  // Without a pending version the symbol is empty, so its label is hidden too.
  version_->symbolLabel()->setVisible(pending.has_value());
}

// ---- the pane ----------------------------------------------------------------------------------

GeneralPane::GeneralPane(SettingsContext& ctx) : GeneralPane(ctx, Options{}) {}

// info_ is a reference, and the updates section keeps it as well: a dictionary passed in the
// options must outlive the pane.
GeneralPane::GeneralPane(SettingsContext& ctx, Options options, QWidget* parent)
    : DetailPane(parent),
      ctx_(ctx),
      login_item_(options.login),
      info_(options.info != nullptr ? *options.info : BuildInfo()) {
  setObjectName("generalPane");
  if (!login_item_) {
    login_item_ = std::make_shared<AutostartLoginItem>(AutostartLoginItem::UserFolder(ProcessEnvironment()),
                                                       QCoreApplication::applicationFilePath().toStdString());
  }
  std::shared_ptr<Workspace> workspace = options.workspace;
  if (!workspace) {
    workspace = std::make_shared<DesktopWorkspace>(ctx_.app.urlOpener, QDBusConnection::sessionBus());
  }
  // Read before the switch exists; ShowLoginState() at the end of the constructor puts it on the
  // switch.
  launch_at_login_ = login_item_->Enabled();

  form_ = new FormPane();
  form_->setObjectName("general");

  // General.
  auto* general = form_->AddSection(new FormSection(kHeader));
  login_ = GeneralSwitch("loginSwitch", kOpenAtLogin);
  QObject::connect(login_, &QCheckBox::clicked, this, [this](bool want) {
    // The switch shows what the login item says: put it back, then ask for the change.
    {
      const QSignalBlocker block(login_);
      login_->setChecked(launch_at_login_);
    }
    SetLaunchAtLogin(want);
  });
  general->AddRow(new LabeledRow(kOpenAtLogin, std::string(kOpenAtLoginDetail), login_));
  pause_ = GeneralSwitch("pauseSwitch", kPause);
  // Pausing only stores the flag. Resuming also starts a sync right away instead of leaving it to
  // the next occasion.
  QObject::connect(pause_, &QCheckBox::clicked, this, [this](bool paused) {
    ctx_.app.paused = paused;
    if (!paused) Spawn(ctx_.app.exec(), ctx_.app.Sync(false, false));
    Refresh();
  });
  general->AddRow(new LabeledRow(kPause, std::string(kPauseDetail), pause_));
  interval_ = new IntervalPicker();
  interval_->setObjectName("intervalPicker");
  interval_->setAccessibleName(kInterval);
  QObject::connect(interval_, &QComboBox::currentIndexChanged, this, [this](int i) {
    // The signal gives -1 when no row is current. The index is valid for rows_ because
    // ShowIntervals() fills the picker from that list in the same order.
    if (i < 0 || static_cast<size_t>(i) >= rows_.size()) return;
    Spawn(ctx_.app.exec(), ctx_.passwords.SetPollSeconds(rows_[static_cast<size_t>(i)]));
  });
  interval_row_ = new LabeledRow(kInterval, std::string(kIntervalDetail), interval_);
  interval_row_->setObjectName("intervalRow");
  general->AddRow(interval_row_);
  // Looked up after AddRow, since the row must already be in the card's layout to be found.
  interval_line_ = GeneralRowLine(general, interval_row_);
  // Added empty to hold the banner's place under the interval row; ShowLoginState() hides it until
  // there is an error.
  banner_row_ = new QWidget();
  banner_row_->setObjectName("loginBannerRow");
  auto* banner_box = new QVBoxLayout(banner_row_);
  banner_box->setContentsMargins(12, 8, 12, 8);
  general->AddRow(banner_row_);
  banner_line_ = GeneralRowLine(general, banner_row_);

  // Privacy and updates.
  permissions_ = new PermissionsSection(ctx_.app, ctx_.passwords, std::move(workspace));
  form_->AddWidget(permissions_);
  updates_ = new UpdatesSection(ctx_.updater, info_, ctx_.check_for_updates);
  form_->AddWidget(updates_);

  // About.
  auto* about = form_->AddSection(new FormSection(kAbout));
  version_ = PlainLabel(VersionLine(info_));
  version_->setObjectName("version");
  version_->setTextInteractionFlags(Qt::TextSelectableByMouse);
  Secondary(version_);
  about->AddRow(new LabeledRow(kVersion, std::nullopt, version_));
  QLabel* mode = PlainLabel(kDemoMode);
  mode->setObjectName("mode");
  Secondary(mode);
  mode_row_ = new LabeledRow(kMode, std::nullopt, mode);
  mode_row_->setObjectName("modeRow");
  about->AddRow(mode_row_);
  mode_line_ = GeneralRowLine(about, mode_row_);

  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  outer->addWidget(form_);
  // Needed besides Refresh(), which leaves the login switch and the banner row alone.
  ShowLoginState();
  Refresh();
}

bool GeneralPane::IntervalShown() const {
  return ctx_.app.PasswordsOn() && ctx_.passwords.phase.get() == PasswordsPhase::kReady;
}

void GeneralPane::SetLaunchAtLogin(bool on) {
  Error e = on ? login_item_->Register() : login_item_->Unregister();
  if (e) {
    login_error_ = ForThisDesktop(kLoginFailure);
  } else {
    login_error_.reset();
  }
  // Read back after a failure too: if Register() fails and the item still reports off, the switch
  // stays off and the banner explains why.
  launch_at_login_ = login_item_->Enabled();
  ShowLoginState();
}

void GeneralPane::ShowLoginState() {
  {
    const QSignalBlocker block(login_);
    login_->setChecked(launch_at_login_);
  }
  // The banner is made the first time it is needed: most panes never show it.
  if (login_error_ && banner_ == nullptr) {
    // The message is set once and never updated, as SetLaunchAtLogin() uses the same text for each
    // failure. Later changes only show or hide the row around the banner.
    Banner::Content c;
    c.message = *login_error_;
    c.symbol = "exclamationmark.triangle.fill";
    c.tint = brand::Orange();
    banner_ = new Banner(std::move(c), banner_row_);
    banner_->setObjectName("loginBanner");
    banner_row_->layout()->addWidget(banner_);
  }
  ShowGeneralRow(banner_row_, banner_line_, login_error_.has_value());
}

void GeneralPane::ShowIntervals() {
  const bool shown = IntervalShown();
  ShowGeneralRow(interval_row_, interval_line_, shown);
  // While hidden, the picker keeps its old rows; they are compared again the next time it shows.
  if (!shown) return;
  const int64_t current = ctx_.passwords.PollSeconds();
  std::vector<int64_t> rows = PollIntervalRows(current);
  // clear(), addItem() and setCurrentIndex() all emit currentIndexChanged. Unblocked, refilling
  // the picker would write an interval that nobody chose.
  const QSignalBlocker block(interval_);
  // Rows are rebuilt only when the list differs. rows_ is replaced together with the items, so
  // that index i means the same interval in both.
  if (rows != rows_) {
    rows_ = std::move(rows);
    interval_->clear();
    for (int64_t s : rows_) interval_->addItem(QString::fromStdString(DescribePollInterval(s)));
    static_cast<IntervalPicker*>(interval_)->RowsChanged();
  }
  // Selects the row equal to the current interval: with rows of 300, 900 and 3600 seconds and 900
  // current, index 1.
  for (size_t i = 0; i < rows_.size(); ++i) {
    if (rows_[i] == current) interval_->setCurrentIndex(static_cast<int>(i));
  }
}

// Writes to widgets from all over the pane, so the constructor may call it only after the last of
// them is made.
void GeneralPane::Refresh() {
  {
    const QSignalBlocker block(pause_);
    pause_->setChecked(ctx_.app.paused.get());
  }
  ShowIntervals();
  permissions_->Refresh();
  updates_->Refresh();
  ShowGeneralRow(mode_row_, mode_line_, ctx_.app.isDemo.get());
}

}  // namespace vn::app
