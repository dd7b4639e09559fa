// The shared passwords views offscreen: the error banner, the inline confirmation, the detail
// header, the empty state, the working note, the run panel, the check result and the token
// state, over a passwords model at a fixed clock in en_US.
#include <gtest/gtest.h>

#include <QApplication>
#include <QKeyEvent>
#include <QScrollArea>
#include <QToolButton>
#include <QVBoxLayout>
#include <string>
#include <vector>

#include "app/model/passwords_helpers.h"
#include "app/screenshots.h"
#include "brand/brand.h"
#include "brand/icons.h"
#include "ui/passwords/run_views.h"
#include "ui/passwords/shared_views.h"
#include "ui/passwords/status_dot.h"

namespace vn::app {
namespace {

using namespace vn::app::testing;

// The colour `over` at `alpha` on `under`.
QColor Blend(const QColor& over, double alpha, const QColor& under) {
  // Rounds each channel by itself. Red (255, 59, 48) at 0.10 on white gives (255, 235, 234), since
  // 59 × 0.1 + 255 × 0.9 is 235.4 and 48 × 0.1 + 255 × 0.9 is 234.3.
  auto mix = [&](int a, int b) { return static_cast<int>(std::lround(a * alpha + b * (1 - alpha))); };
  return QColor(mix(over.red(), under.red()), mix(over.green(), under.green()), mix(over.blue(), under.blue()));
}

QColor WindowColour() { return QApplication::palette().color(QPalette::Window); }

// The vertical centre of the label's pixmap and the middle of the text's first line, both in
// the coordinates of `root`.
double SymbolCentre(const QLabel* symbol, const QWidget* root) {
  // A pixmap's height is in device pixels and the widget coordinates are not, hence the division:
  // 32 pixels at a ratio of 2 are 16 units, with the centre 8 below the top. The sum takes the
  // pixmap to sit at the top of the label's contents, so it suits a top-aligned symbol.
  const double px = symbol->pixmap().height() / symbol->pixmap().devicePixelRatio();
  return symbol->mapTo(root, QPoint(0, 0)).y() + symbol->contentsMargins().top() + px / 2.0;
}
double FirstLine(const QLabel* text, const QWidget* root) {
  return text->mapTo(root, QPoint(0, 0)).y() + FirstLineMiddle(text);
}

TEST(ErrorBannerTest, DismissOnlyWithAnActionAndOneCallPerClick) {
  QWidget sheet;
  auto* col = new QVBoxLayout(&sheet);
  // Without a callback there is nothing a button could do, so the banner is built without one.
  Banner* plain = ErrorBanner("Vantrel can't reach <server>", brand::Red(), "exclamationmark.triangle.fill");
  col->addWidget(plain);
  int dismissed = 0;
  Banner* closable =
      ErrorBanner("The rule was saved. _1p_ **x**", brand::Orange(), "info.circle.fill", [&] { ++dismissed; });
  col->addWidget(closable);
  EXPECT_EQ(plain->dismissButton(), nullptr);
  // Asked a second way: the accessor could be null while a stray button still sat in the widget
  // tree.
  EXPECT_EQ(plain->findChild<QToolButton*>("dismiss"), nullptr);
  ASSERT_NE(closable->dismissButton(), nullptr);
  EXPECT_EQ(closable->dismissButton()->toolTip(), "Dismiss");
  EXPECT_EQ(closable->dismissButton()->accessibleName(), "Dismiss");
  EXPECT_EQ(closable->objectName(), "errorBanner");
  // Clicking twice shows that the banner passes on a click each time and does not use up its
  // callback.
  closable->dismissButton()->click();
  EXPECT_EQ(dismissed, 1);
  closable->dismissButton()->click();
  EXPECT_EQ(dismissed, 2);
  // Plain, selectable, wrapping text in the callout style at regular weight.
  EXPECT_EQ(plain->messageLabel()->textFormat(), Qt::PlainText);
  EXPECT_EQ(plain->messageLabel()->text(), "Vantrel can't reach <server>");
  EXPECT_TRUE(plain->messageLabel()->textInteractionFlags() & Qt::TextSelectableByMouse);
  EXPECT_TRUE(plain->messageLabel()->wordWrap());
  EXPECT_EQ(plain->messageLabel()->font().weight(), QFont::Normal);
  EXPECT_EQ(plain->accessibleName(), "Vantrel can't reach <server>");
}

// The banner's tint shows at 10 % behind the message; the symbol sits on the message's first
// line, also when the message wraps onto several.
TEST(ErrorBannerTest, TintAndSymbolOnTheFirstLine) {
  QWidget sheet;
  // The narrow width forces the second message to wrap; the height check at the end proves that it
  // did, so the alignment is really measured on a message of several lines.
  sheet.setFixedWidth(360);
  auto* col = new QVBoxLayout(&sheet);
  Banner* one = ErrorBanner("Couldn't save the rule.", brand::Red(), "exclamationmark.triangle.fill", [] {});
  Banner* wrapped = ErrorBanner(std::string(6, ' ') +
                                    "Vantrel's passwords helper stopped (status 9). It starts again "
                                    "on its own; if this keeps happening, quit Vantrel and open it again.",
                                brand::Orange(), "exclamationmark.triangle.fill");
  col->addWidget(one);
  col->addWidget(wrapped);
  sheet.show();
  const QImage img = SaveScreenshot(sheet, "error-banners");
  EXPECT_GT(CountNear(img, Blend(brand::Red(), 0.10, WindowColour()), 6), 1000);
  EXPECT_GT(CountNear(img, Blend(brand::Orange(), 0.10, WindowColour()), 6), 1000);
  for (Banner* b : {one, wrapped}) {
    EXPECT_NEAR(SymbolCentre(b->symbolLabel(), &sheet), FirstLine(b->messageLabel(), &sheet), 1.0);
  }
  EXPECT_GT(wrapped->messageLabel()->height(), 2 * QFontMetrics(wrapped->messageLabel()->font()).height());
}

TEST(InlineConfirmTest, ButtonsAndEscape) {
  std::vector<std::string> calls;
  // The cancel callback comes before the confirm one. Both have the same shape, so swapping them
  // would compile and turn Cancel into the deletion.
  InlineConfirm confirm(
      "Delete \u201cFamily\u201d?", "Items already synced stay in both places.", "Delete Rule",
      [&] { calls.push_back("cancel"); }, [&] { calls.push_back("confirm"); });
  EXPECT_TRUE(calls.empty()) << "nothing happens until a click";
  EXPECT_EQ(confirm.titleRow()->textLabel()->text(), "Delete \u201cFamily\u201d?");
  EXPECT_EQ(confirm.titleRow()->symbol(), "exclamationmark.triangle.fill");
  EXPECT_EQ(confirm.titleRow()->textLabel()->palette().color(QPalette::WindowText), brand::Red());
  EXPECT_EQ(confirm.cancelButton()->text(), "Cancel");
  EXPECT_EQ(confirm.confirmButton()->text(), "Delete Rule");
  confirm.confirmButton()->click();
  confirm.cancelButton()->click();
  // Escape anywhere inside answers Cancel.
  QKeyEvent esc(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
  // Sent to a child, as when a button has the focus, so the confirmation has to catch the key from
  // inside itself. Qt passes an ignored key event on to the parent widget; accepting it ends the
  // journey here.
  QApplication::sendEvent(confirm.confirmButton(), &esc);
  EXPECT_TRUE(esc.isAccepted());
  QKeyEvent other(QEvent::KeyPress, Qt::Key_A, Qt::NoModifier);
  QApplication::sendEvent(confirm.confirmButton(), &other);
  // The two cancels are the click and Escape; the A key adds nothing.
  EXPECT_EQ(calls, (std::vector<std::string>{"confirm", "cancel", "cancel"}));
}

TEST(InlineConfirmTest, PictureShowsTheRedBorder) {
  QWidget sheet;
  sheet.setFixedWidth(420);
  auto* col = new QVBoxLayout(&sheet);
  col->setContentsMargins(0, 0, 0, 0);
  auto* confirm = new InlineConfirm(
      "Remove \u201c<b>Work</b>\u201d?",
      "Its rules stop. Nothing is deleted from the password manager itself, and you can "
      "add the account again at any time.",
      "Remove", [] {}, [] {});
  col->addWidget(confirm);
  sheet.show();
  const QImage img = SaveScreenshot(sheet, "inline-confirm");
  // The border is blended over the fill, not over the window, so the two steps nest. On a white
  // window the fill is (255, 241, 241) and the border on it (255, 196, 193).
  const QColor fill = Blend(brand::Red(), 0.07, WindowColour());
  EXPECT_GT(CountNear(img, fill, 6), 5000);
  // The 1-point border: red at 25 % over the fill, along the edges.
  EXPECT_GT(CountNear(img, Blend(brand::Red(), 0.25, fill), 12), confirm->width());
  EXPECT_NEAR(SymbolCentre(confirm->titleRow()->symbolLabel(), &sheet),
              FirstLine(confirm->titleRow()->textLabel(), &sheet), 1.0);
}

TEST(DetailHeaderTest, TileTitleAndTrailing) {
  // Created without a parent: the header adopts it, which the parentWidget() check confirms, and
  // so deletes it along with itself.
  auto* pill = new StatusPill(Health::kOk);
  DetailHeader header("key.fill", QColor::fromRgbF(0.1f, 0.36f, 0.86f), std::string(10000, 'W'),
                      "Keeps <server> and _1p_ the same, both ways", pill);
  EXPECT_EQ(header.trailing(), pill);
  EXPECT_EQ(pill->parentWidget(), &header);
  EXPECT_EQ(header.findChild<QWidget*>("detailTile")->size(), QSize(40, 40));
  // The whole title stays in full_text() and the tooltip; text() holds what is drawn, which the
  // check after show() expects to be under 200 characters.
  EXPECT_EQ(header.titleLabel()->full_text().size(), 10000);
  EXPECT_EQ(header.titleLabel()->toolTip().size(), 10000);
  EXPECT_EQ(header.subtitleLabel()->text(), "Keeps <server> and _1p_ the same, both ways");
  EXPECT_EQ(header.subtitleLabel()->textFormat(), Qt::PlainText);
  // Eliding depends on the width, so the header gets its 500 before it is shown and measured.
  header.resize(500, header.sizeHint().height());
  header.show();
  SaveScreenshot(header, "long-title");
  EXPECT_LE(header.titleLabel()->width(), 500);
  EXPECT_LT(header.titleLabel()->text().size(), 200) << "elided";
  DetailHeader none("lock.shield.fill", brand::Blue(), "Vantrel Vault", "");
  EXPECT_EQ(none.trailing(), nullptr);
}

TEST(EmptyStateTest, AButtonOnlyWithBothTitleAndAction) {
  int clicks = 0;
  struct Case {
    const char* name;
    std::optional<std::string> title;
    bool action;
    bool button;
  };
  const Case cases[] = {
      {"both", "Add Rule", true, true},
      {"title only", "Add Rule", false, false},
      {"action only", std::nullopt, true, false},
      {"neither", std::nullopt, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // nullptr becomes an empty std::function, which the view takes as having no action.
    EmptyStateView view("No rules yet", "A rule keeps two vaults in step.", c.title,
                        c.action ? std::function<void()>([&] { ++clicks; }) : nullptr);
    EXPECT_EQ(view.button() != nullptr, c.button);
    EXPECT_EQ(view.findChild<QPushButton*>("emptyAction") != nullptr, c.button);
    if (view.button() != nullptr) {
      EXPECT_EQ(view.button()->text(), "Add Rule");
      view.button()->click();
    }
  }
  EXPECT_EQ(clicks, 1);
}

TEST(EmptyStateTest, Picture) {
  EmptyStateView view("No rules yet",
                      "A rule keeps a vault of one password manager in step with a vault of another. Rules run in "
                      "the background and when you ask.",
                      "Add Rule", [] {});
  // The window is wider than the message's limit of 400, so the limit must come from the view and
  // not from a lack of room.
  view.resize(600, 460);
  view.show();
  SaveScreenshot(view, "empty-rules");
  EXPECT_LE(view.messageLabel()->width(), 400);
}

// Names of 10,000 characters without a space, empty names and markup-like names, in every view
// that shows a name: shown as plain text, within the window, with nothing clipped.
TEST(OddNamesTest, LongEmptyAndMarkupNames) {
  const std::string huge(10000, 'n');
  // The names are 10,000, 0 and 19 characters long; the different lengths also give each picture
  // its own file name.
  for (const std::string& name : {huge, std::string(), std::string("<b>x</b> _1p_ **x**")}) {
    SCOPED_TRACE(name.size());
    // In a scroll area, as the settings window's panes are: a 10,000-character name wraps onto
    // many lines.
    QScrollArea area;
    // The sheet follows the viewport's width but cannot go below its own minimum. A view that
    // refuses to shrink would push the sheet past 500, and with the scroll bar off the picture
    // would just cut it, hence the width check.
    area.setWidgetResizable(true);
    area.resize(500, 700);
    area.setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto* sheet = new QWidget;
    auto* col = new QVBoxLayout(sheet);
    col->addWidget(new DetailHeader("key.fill", brand::Blue(), name, "Keep " + name + " and Vantrel Vault the same",
                                    new StatusPill(Health::kFailed, name)));
    col->addWidget(ErrorBanner("Couldn't run \u201c" + name + "\u201d.", brand::Red(), "xmark.octagon.fill", [] {}));
    col->addWidget(new InlineConfirm(
        "Delete \u201c" + name + "\u201d?", name, "Delete Rule", [] {}, [] {}));
    col->addWidget(new EmptyStateView(name, name, "Add Rule", [] {}));
    area.setWidget(sheet);
    area.show();
    SaveScreenshot(area, QString("names-%1").arg(name.size()));
    EXPECT_LE(sheet->width(), 500);
  }
}

class WorkingNoteTest : public PasswordsTest {};

TEST_F(WorkingNoteTest, WaitingLineWhileTheSerialHolds) {
  // The third value is the serial that the note compares with its own 7. The waiting line is made
  // from the activity's title with its first letter lowered: "Checking accounts" becomes "Waiting
  // for checking accounts to finish…".
  model->core = PasswordsModel::Activity{"Checking accounts", true, 7, 1};
  WorkingNote note(model, "Making a preview\u2026", 7);
  EXPECT_EQ(note.textLabel()->text(), "Making a preview\u2026");
  // Read without running the executor first: a new note takes in the model's state as it is built.
  EXPECT_EQ(note.waitingLine(), "Waiting for checking accounts to finish\u2026");
  // Another request sent: the caller's own request is under way.
  model->core = PasswordsModel::Activity{"Checking accounts", true, 8, 0};
  ASSERT_TRUE(PumpUntil([&] { return !note.waitingLine(); }));
  // Back on the serial but idle: nothing.
  WorkingNote idle(model, "Saving\u2026", 8);
  // `idle` is on serial 8, which matches, so the missing title is what keeps it blank; `note` is
  // on 7 and stays blank for its serial.
  model->core = PasswordsModel::Activity{std::nullopt, false, 8, 0};
  MainExecutor::Shared()->RunPending();
  EXPECT_EQ(idle.waitingLine(), std::nullopt);
  EXPECT_EQ(note.waitingLine(), std::nullopt);
}

// Many changes in one turn: one redraw.
TEST_F(WorkingNoteTest, OneRedrawPerTurn) {
  WorkingNote note(model, "Saving\u2026", 3);
  // Taken with `note` alive, so the inner note should add exactly one.
  const size_t listeners = model->changes.listener_count();
  // The five assignments come to one redraw, run when the executor is pumped. What the constructor
  // draws is not counted in it.
  for (int i = 0; i < 5; i++) model->core = PasswordsModel::Activity{"Checking progress", false, 3, i};
  MainExecutor::Shared()->RunPending();
  EXPECT_EQ(note.redraws(), 1);
  EXPECT_EQ(note.waitingLine(), "Waiting for checking progress to finish\u2026");
  {
    WorkingNote gone(model, "x", 3);
    EXPECT_EQ(model->changes.listener_count(), listeners + 1);
  }
  EXPECT_EQ(model->changes.listener_count(), listeners) << "a view that goes away leaves no listener behind";
}

class RunViewsTest : public PasswordsTest {
 public:
  // The base class has to go first, as `model` comes from it; the status then gives the model the
  // rule r1 and the account bw that these tests name.
  void SetUp() override {
    PasswordsTest::SetUp();
    model->Preview(Read<StatusResult>(kStatus));
  }
  // The rule is fixed to r1; a caller that wants another changes ruleId, and the key in
  // live_progress with it.
  static RuleProgress Progress(std::string phase, int64_t done, int64_t total) {
    RuleProgress p;
    p.ruleId = "r1";
    p.phase = std::move(phase);
    p.started = At("2026-03-10T11:59:00Z");
    p.updated = p.started;  // no estimate of the time left
    p.done = done;
    p.total = total;
    p.kind = "create";
    p.connector = "bw";
    return p;
  }
};

TEST_F(RunViewsTest, RunPanelByState) {
  RuleRunPanel panel(model, "r1");
  EXPECT_EQ(panel.shows(), RuleRunPanel::Shows::kNothing);
  // Hidden, not just blank, because a Qt layout gives no room to a hidden widget.
  EXPECT_TRUE(panel.isHidden());

  model->rule_activity = {{"r1", RuleActivity::kQueued}};
  // The panel follows the model through the executor: assigning a field only schedules its redraw,
  // so each state below is an assignment followed by RunPending().
  MainExecutor::Shared()->RunPending();
  EXPECT_EQ(panel.shows(), RuleRunPanel::Shows::kQueued);
  EXPECT_EQ(panel.queuedRow()->symbol(), "hourglass");
  EXPECT_EQ(panel.queuedRow()->textLabel()->text().toStdString(), model->QueuedLine("r1"));
  EXPECT_TRUE(panel.bar()->isHidden());

  // Running while planning: an indeterminate bar.
  model->rule_activity = {{"r1", RuleActivity::kRunning}};
  model->live_progress = {{"r1", Progress("planning", 0, 0)}};
  MainExecutor::Shared()->RunPending();
  EXPECT_EQ(panel.shows(), RuleRunPanel::Shows::kRunning);
  EXPECT_TRUE(panel.queuedRow()->isHidden());
  // A QProgressBar whose minimum and maximum are both 0 draws a busy bar.
  EXPECT_EQ(panel.bar()->maximum(), 0) << "indeterminate";
  EXPECT_EQ(panel.progressLabel()->text(), "Reading both sides and comparing\u2026");
  EXPECT_TRUE(panel.recoveryRow()->isHidden());

  // Applying 11 of 40: determinate.
  model->live_progress = {{"r1", Progress("applying", 11, 40)}};
  MainExecutor::Shared()->RunPending();
  // A zero maximum would mean busy, and would spoil the division that follows. The ratio is
  // compared, 11 / 40 = 0.275, and not the raw values, so the panel may choose its own scale.
  EXPECT_GT(panel.bar()->maximum(), 0);
  EXPECT_NEAR(static_cast<double>(panel.bar()->value()) / panel.bar()->maximum(), 11.0 / 40, 0.001);
  EXPECT_EQ(panel.progressLabel()->text().toStdString(),
            "Creating items in Work Bitwarden\u2026 11 of 40 \u00b7 0 failed");
  // Digits of equal width keep the line from shifting as the count goes up.
  EXPECT_TRUE(brand::DigitsAlike(panel.progressLabel()->font()));

  // Applying with nothing to write: indeterminate again.
  model->live_progress = {{"r1", Progress("applying", 0, 0)}};
  MainExecutor::Shared()->RunPending();
  EXPECT_EQ(panel.bar()->maximum(), 0);

  // Recovered: the recovery line above the bar.
  RunTrack track;
  track.requested = At("2026-03-10T11:58:00Z");
  track.started = At("2026-03-10T11:59:00Z");
  track.was_failing = true;
  track.recovered = true;
  model->run_tracks = {{"r1", track}};
  model->live_progress = {{"r1", Progress("applying", 30, 40)}};
  MainExecutor::Shared()->RunPending();
  EXPECT_FALSE(panel.recoveryRow()->isHidden());
  // The 10 is what is left of the run, 40 − 30.
  EXPECT_EQ(panel.recoveryRow()->textLabel()->text().toStdString(), PasswordsModel::RecoveryText(track, 10));
  EXPECT_EQ(panel.recoveryRow()->symbol(), "checkmark.seal.fill");

  // Progress and track are still set; the empty activity map is enough to hide the panel.
  model->rule_activity = std::map<std::string, RuleActivity>{};
  MainExecutor::Shared()->RunPending();
  EXPECT_EQ(panel.shows(), RuleRunPanel::Shows::kNothing);
  EXPECT_TRUE(panel.isHidden());
}

// Many changes of the model in one turn: one redraw; a change the panel does not read still
// redraws it once (the model tells only that something changed).
TEST_F(RunViewsTest, RunPanelRedrawsOncePerTurn) {
  RuleRunPanel panel(model, "r1");
  model->rule_activity = {{"r1", RuleActivity::kRunning}};
  // The last of the forty assignments is 40 of 40, so a full bar afterwards shows that the one
  // redraw used the newest state and not the first.
  for (int i = 1; i <= 40; i++) model->live_progress = {{"r1", Progress("applying", i, 40)}};
  model->core = PasswordsModel::Activity{"Checking progress", false, 2, 0};
  MainExecutor::Shared()->RunPending();
  EXPECT_EQ(panel.redraws(), 1);
  EXPECT_EQ(panel.bar()->value(), panel.bar()->maximum());
}

TEST(CheckResultRowTest, SymbolAndColourByKind) {
  using K = CheckResult::Kind;
  struct Case {
    K kind;
    const char* symbol;
    QColor colour;
  };
  const Case cases[] = {
      {K::kFixed, "checkmark.seal.fill", brand::Green()},
      {K::kStillFailing, "exclamationmark.arrow.circlepath", brand::Red()},
      {K::kFailed, "xmark.octagon.fill", brand::Red()},
      {K::kUpToDate, "checkmark.circle.fill", brand::Green()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.symbol);
    // The text is the same for each kind, failures included, so symbol and colour can come from
    // the kind alone.
    CheckResultRow row(CheckResult{c.kind, "Fixed: 2 items written 11:59 AM"});
    EXPECT_EQ(row.row()->symbol(), c.symbol);
    EXPECT_EQ(row.row()->property("tint").value<QColor>(), c.colour);
    EXPECT_EQ(row.accessibleName(), "Fixed: 2 items written 11:59 AM");
    EXPECT_EQ(row.row()->textLabel()->font().weight(), QFont::DemiBold);
  }
}

TEST_F(RunViewsTest, TokenStateBothWays) {
  TokenStateLabel label(model, "bw");
  EXPECT_EQ(label.row()->textLabel()->text().toStdString(), "Token saved, encrypted on this Mac");
  EXPECT_EQ(label.row()->symbol(), "key.fill");
  const Time t = At("2026-03-10T11:30:00Z");
  // The key is account and vault, "bw/fam"; a write that worked in one vault is enough for the
  // account's label.
  model->write_worked = {{"bw/fam", t}};
  MainExecutor::Shared()->RunPending();
  EXPECT_EQ(label.row()->textLabel()->text().toStdString(), "Token working \u00b7 last write " + model->ShortTime(t));
  EXPECT_EQ(label.row()->symbol(), "checkmark.seal.fill");
  // A rule finds another vault of the account refusing writes: the token is not known to work.
  StatusResult s = Read<StatusResult>(kStatus);
  // Vault "shared" refuses while "fam" still has its successful write on record: the refusal
  // outweighs it.
  BlockedContainer b;
  b.connector = "bw";
  b.container = "shared";
  // rules[0] is r1, as the last step shows: marking r1 as running lifts this refusal.
  s.rules[0].blocked = {b};
  model->Preview(s);
  MainExecutor::Shared()->RunPending();
  EXPECT_TRUE(TokenStateLabel::Refused(*model, "bw"));
  EXPECT_EQ(label.row()->textLabel()->text().toStdString(), "Token saved, encrypted on this Mac");
  // While that rule runs again, it does not count.
  model->rule_activity = {{"r1", RuleActivity::kRunning}};
  MainExecutor::Shared()->RunPending();
  EXPECT_FALSE(TokenStateLabel::Refused(*model, "bw"));
}

// Every view in its variants, on one sheet for review.
TEST_F(RunViewsTest, PictureSheet) {
  QWidget sheet;
  sheet.setObjectName("passwordsViews");
  sheet.setFixedWidth(560);
  auto* col = new QVBoxLayout(&sheet);
  col->addWidget(new DetailHeader("arrow.triangle.2.circlepath", brand::Blue(), "Family",
                                  "Keep Work Bitwarden \u203a Family and Vantrel Vault the same, both ways",
                                  new StatusPill(Health::kChecking)));
  col->addWidget(ErrorBanner("Bitwarden is locked. Unlock it to continue.", brand::Orange(), "lock.fill", [] {}));
  // Both panels are built before the model has anything for them to show and fill in at
  // RunPending() below, which therefore has to come before the picture.
  auto* queued = new RuleRunPanel(model, "r1");
  col->addWidget(queued);
  auto* running = new RuleRunPanel(model, "r2");
  col->addWidget(running);
  RunTrack track;
  track.recovered = true;
  track.was_failing = true;
  model->run_tracks = {{"r2", track}};
  model->rule_activity = {{"r1", RuleActivity::kQueued}, {"r2", RuleActivity::kRunning}};
  RuleProgress p = Progress("applying", 11, 40);
  p.ruleId = "r2";
  model->live_progress = {{"r2", p}};
  MainExecutor::Shared()->RunPending();
  for (auto kind : {CheckResult::Kind::kFixed, CheckResult::Kind::kStillFailing, CheckResult::Kind::kFailed,
                    CheckResult::Kind::kUpToDate})
    col->addWidget(new CheckResultRow(CheckResult{kind, "Still not working 11:59 AM"}));
  col->addWidget(new TokenStateLabel(model, "bw"));
  model->core = PasswordsModel::Activity{"Checking accounts", true, 4, 0};
  // The note's 4 has to equal the serial set just above, or the waiting line would be missing from
  // the sheet.
  col->addWidget(new WorkingNote(model, "Making a preview\u2026", 4));
  col->addWidget(new InlineConfirm(
      "Delete \u201cFamily\u201d?", "Items already synced stay in both places.", "Delete Rule", [] {}, [] {}));
  sheet.show();
  SaveScreenshot(sheet, "passwords-views");
  // Tests and assistive tools find every view by its names.
  for (QObject* child : sheet.children()) {
    // children() also returns the layout, which is no widget; the cast gives null for it and the
    // loop moves on.
    auto* w = qobject_cast<QWidget*>(child);
    if (w == nullptr) continue;
    EXPECT_FALSE(w->objectName().isEmpty()) << WidgetClassName(w);
    EXPECT_FALSE(w->accessibleName().isEmpty()) << WidgetClassName(w) << " " << w->objectName().toStdString();
  }
  // Hidden panels would leave the picture without its queued and running samples, and the checks
  // on names would not notice.
  EXPECT_FALSE(queued->isHidden());
  EXPECT_FALSE(running->isHidden());
}

}  // namespace
}  // namespace vn::app
