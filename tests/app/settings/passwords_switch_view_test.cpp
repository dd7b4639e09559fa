// Turning passwords on and off, and the privacy section, over the real models with a scripted
// core and a fake passwords side, offscreen: the turn-on prompt, the recovery-secret sheet (its
// status line, what it sends, its busy and failure states, pictures dropped on it), the turn-off
// row and sheet, the privacy rows, and the layout of each.
#include <gtest/gtest.h>

#include <QApplication>
#include <QBuffer>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFile>
#include <QMimeData>
#include <QRegularExpression>
#include <QScreen>
#include <QTest>

#include "app/model/model_helpers.h"
#include "app/png_fixtures.h"
#include "app/screenshots.h"
#include "app/setup/pictures.h"
#include "brand/brand.h"
#include "model/passwords_model.h"
#include "settings/permissions_section.h"
#include "settings/settings_content.h"
#include "settings/turn_off_passwords_view.h"
#include "settings/turn_on_passwords_view.h"
#include "settings/workspace.h"
#include "setup/recovery_text.h"
#include "setupui/setup_parts.h"
#include "shell/windows.h"

namespace vn::app {
namespace {

using Kind = SettingsPane::Kind;
using Phase = AppModel::Phase;
using testing::PumpUntil;

// The scripted core fails with this sentence, and the banner has to show it word for word.
constexpr const char* kRefused = "Those aren't valid Vantrel recovery words. Check each word and try again.";

// The usual test status with only the passwords field replaced. The field has three states: on,
// off, and empty when the core says nothing about passwords.
CoreStatus Core(std::optional<bool> passwords) {
  CoreStatus s = testing::StatusOf(true, true);
  s.passwords = passwords;
  return s;
}

// An identity as the store keeps it. Whether "vault" is among its collections decides if the
// turn-on sheet shows its first-time texts or the ones for turning on again.
JSONValue Identity(bool vault) {
  std::vector<JSONValue> collections = {JSONValue::String("bookmarks")};
  if (vault) collections.push_back(JSONValue::String("vault"));
  return JSONValue::Object({{"DeviceID", JSONValue::String("d1")}, {"Collections", JSONValue::Array(collections)}});
}

// Gives "worda wordb … wordx", 24 distinct words parted by single spaces. They are made up: the
// sheet enables its button by the count and leaves judging the words to the core.
std::string TwentyFour() {
  std::string out;
  for (int i = 0; i < 24; ++i) out += (i ? " " : "") + std::string("word") + static_cast<char>('a' + i);
  return out;
}

// Holds the models and at most one of each sheet or window, all run on the shared main executor.
// The core is scripted: tests set the answers it will give, then read back the calls and secrets
// it received.
class SwitchViewTest : public testing::ModelTest {
 protected:
  // Every test starts ready, with passwords off both in the app's status and in what the core
  // reports next. Deleting the passwords key is replaced by a stub, so turning off touches no real
  // key.
  void SetUp() override {
    app = Make();
    app->phase = Phase::kReady;
    app->status = Core(false);
    app->core = core;
    app->deletePasswordsKey = [] { return Error(); };
    core->statuses = {Core(false)};
  }
  // The sheets and windows refer to the models, so they go first, before the base class tears down
  // what it shares with them. Leaving them to the member destructors would be too late, since
  // those run after TearDown. Any top-level widget still left is hidden so that it can't show in
  // the next test.
  void TearDown() override {
    on.reset();
    off.reset();
    content.reset();
    window.reset();
    for (QWidget* w : QApplication::topLevelWidgets()) w->hide();
    ModelTest::TearDown();
  }
  // Executor work can post Qt events, and handling those can queue more executor work. The second
  // round picks up what the first one queued. Longer chains need PumpUntil.
  void Turn() {
    for (int i = 0; i < 2; i++) {
      MainExecutor::Shared()->RunPending();
      QCoreApplication::processEvents();
    }
  }
  // Replaces any earlier sheet, so a reference returned by a previous call is dead once this runs
  // again. The same holds for OpenOff.
  TurnOnPasswordsSheet& OpenOn() {
    on = std::make_unique<TurnOnPasswordsSheet>(*app, pw);
    on->show();
    Turn();
    return *on;
  }
  TurnOffPasswordsSheet& OpenOff() {
    off = std::make_unique<TurnOffPasswordsSheet>(*app);
    off->show();
    Turn();
    return *off;
  }
  static QString Label(TurnOnPasswordsSheet& s) { return s.status_label()->textLabel()->text(); }
  // Plays a file drag by hand: the enter event comes first, as in a real drag, then the drop.
  // sendEvent returns after the handlers have run and the events don't own the mime data, so it is
  // deleted here. A handler that reads the file later must have taken the path by then.
  void Drop(QWidget* target, const std::string& path) {
    auto* md = new QMimeData();
    md->setUrls({QUrl::fromLocalFile(QString::fromStdString(path))});
    QDragEnterEvent enter(QPoint(10, 10), Qt::CopyAction, md, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(target, &enter);
    QDropEvent drop(QPointF(10, 10), Qt::CopyAction, md, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(target, &drop);
    delete md;
  }

  // Shared with the app model, so a test can change the script or read the calls while an
  // operation is under way.
  std::shared_ptr<testing::ScriptedCore> core = std::make_shared<testing::ScriptedCore>();
  std::unique_ptr<AppModel> app;
  // A fixed locale keeps texts the same on every machine, and the log goes to the fixture's sink
  // so that tests can search it for secrets.
  PasswordsModel pw{PasswordsModel::Deps{
      .exec = MainExecutor::Shared(), .log = sink, .paused = [] { return false; }, .locale = "en_US"}};
  std::unique_ptr<TurnOnPasswordsSheet> on;
  std::unique_ptr<TurnOffPasswordsSheet> off;
  std::unique_ptr<SettingsContent> content;
  std::unique_ptr<SettingsWindow> window;
};

// The prompt knows only the passwords model. Its click sets show_turn_on and goes no further:
// opening the sheet is left to whoever watches the flag, and the core sees no call.
TEST_F(SwitchViewTest, ThePromptOnlyRaisesTheFlag) {
  TurnOnPrompt prompt(pw);
  EXPECT_EQ(prompt.title()->text(), "Passwords are off on this Mac");
  EXPECT_EQ(prompt.button()->text(), "Turn On Passwords…");
  prompt.button()->click();
  Turn();
  EXPECT_TRUE(pw.show_turn_on.get());
  EXPECT_TRUE(core->calls.empty());
}

// The button is enabled by exactly 24 words or by a recovery code, so 23 and 25 both leave it off.
// The bare prefix in capitals already counts as a code, although nothing follows it.
TEST_F(SwitchViewTest, TheStatusLineFollowsTheText) {
  TurnOnPasswordsSheet& s = OpenOn();
  struct Case {
    std::string text;
    const char* label;
    const char* symbol;
    bool enabled;
  };
  // Cutting at the last space drops "wordx" and leaves 23 words with no trailing space.
  std::string t23 = TwentyFour().substr(0, TwentyFour().rfind(' '));
  const std::vector<Case> cases = {
      {"", "0 of 24 words", "circle.dashed", false},
      {t23, "23 of 24 words", "circle.dashed", false},
      {TwentyFour() + " extra", "25 of 24 words", "circle.dashed", false},
      {TwentyFour(), "24 words", "checkmark.circle", true},
      {"VANTREL:V1:", "Recovery code", "qrcode", true},
  };
  for (const Case& c : cases) {
    s.editor()->setPlainText(QString::fromStdString(c.text));
    EXPECT_EQ(Label(s), c.label) << c.text;
    EXPECT_EQ(s.status_label()->symbol(), c.symbol) << c.text;
    EXPECT_EQ(s.turn_on()->isEnabled(), c.enabled) << c.text;
  }
  // A megabyte pasted: the line keeps up.
  std::string big;
  while (big.size() < (1u << 20)) big += "abandon ability able about ";
  // The piece is 27 bytes long, so it takes 38,837 copies to pass 1,048,576 bytes, which makes
  // 155,348 words. The expected number comes from recovery::Words itself, so the label has to
  // agree with the parser even at this size.
  s.editor()->setPlainText(QString::fromStdString(big));
  EXPECT_EQ(Label(s).toStdString(), std::to_string(recovery::Words(big).size()) + " of 24 words");
  EXPECT_FALSE(s.turn_on()->isEnabled());
}

// What the core receives: the code recovery::Kit finds, or the words joined by single spaces.
TEST_F(SwitchViewTest, WhatIsSentAndWhatFollowsSuccess) {
  struct Case {
    const char* name;
    std::string text;
    std::string sent;
  };
  std::string list, words;
  // Counts down on purpose: the text starts "24. wx", breaks the line, then goes on "23. ww, 22.
  // wv, 21. wu, 20. wt" and breaks again after each multiple of four. To pass, the sheet must drop
  // the numbers and put the words in their numbered order.
  for (int i = 24; i >= 1; --i)
    list += std::to_string(i) + ". w" + static_cast<char>('a' + i - 1) + (i % 4 ? ", " : "\n");
  // The expected phrase, "wa wb … wx": the same words in rising order, joined by single spaces.
  for (int i = 1; i <= 24; ++i) words += (i > 1 ? " w" : "w") + std::string(1, static_cast<char>('a' + i - 1));
  const std::vector<Case> cases = {
      {"the code prefix alone", "VANTREL:V1:", *recovery::Kit("VANTREL:V1:")},
      {"a numbered list over lines and commas", list, words},
  };
  // A successful turn-on needs both answers: the identity that now includes the vault, and a
  // status that says passwords are on.
  core->turnOn = Result<JSONValue>(Identity(true));
  core->statuses = {Core(true)};
  for (const Case& c : cases) {
    // Set back to another pane in each round, so that finding the vault pane selected afterwards
    // is the work of this round's success.
    pw.selection = SettingsPane{Kind::kRules, {}};
    TurnOnPasswordsSheet& s = OpenOn();
    s.editor()->setPlainText(QString::fromStdString(c.text));
    ASSERT_TRUE(s.turn_on()->isEnabled()) << c.name;
    s.turn_on()->click();
    // Emptied at once, with nothing left to undo.
    EXPECT_TRUE(s.editor()->toPlainText().isEmpty()) << c.name;
    EXPECT_FALSE(s.editor()->document()->isUndoAvailable()) << c.name;
    // Checked before the executor gets a turn: the press itself must make the sheet busy, or a
    // second press could slip in.
    EXPECT_TRUE(s.busy());
    EXPECT_EQ(s.turn_on()->text(), "Turning on…");
    ASSERT_TRUE(PumpUntil([&] { return !s.isVisible(); })) << c.name;
    EXPECT_EQ(s.result(), QDialog::Accepted);
    ASSERT_FALSE(core->secrets.empty());
    EXPECT_EQ(core->secrets.back(), c.sent) << c.name;
    EXPECT_EQ(pw.selection.get(), (SettingsPane{Kind::kVault, {}})) << c.name;
    EXPECT_TRUE(app->PasswordsOn());
  }
  // The secret is never logged.
  for (const LogEntry& l : sink->Entries()) {
    EXPECT_EQ(l.text.find("vantrel:v1:"), std::string::npos) << l.text;
    // The opening words of the list as it was sent. An entry that quoted the phrase from its start
    // would contain them.
    EXPECT_EQ(l.text.find("wa wb wc"), std::string::npos) << l.text;
  }
}

// The store begins with an identity that lacks the vault. After the refusal it must hold the same
// one with no save made, and passwords must still be off.
TEST_F(SwitchViewTest, ARefusedSecretShowsTheServiceSentenceAndChangesNothing) {
  auto store = std::make_shared<testing::ScriptedStore>(std::optional<JSONValue>(Identity(false)));
  app->store = store;
  core->turnOn = Result<JSONValue>(Unexpected(testing::Fail(CoreError::Kind::Unknown, kRefused)));
  TurnOnPasswordsSheet& s = OpenOn();
  s.editor()->setPlainText("vantrel:v1:");
  s.turn_on()->click();
  ASSERT_TRUE(PumpUntil([&] { return !s.busy(); }));
  Turn();
  ASSERT_NE(s.banner(), nullptr);
  EXPECT_EQ(s.banner()->messageLabel()->text(), kRefused);
  // The core's sentence is the whole message here, so there is no detail line. The turn-off sheet
  // differs: it has a fixed message and puts the core's reason in the detail.
  EXPECT_EQ(s.banner()->detailLabel(), nullptr);
  EXPECT_TRUE(s.isVisible());
  // The field was emptied at the press and a failure doesn't bring the text back, so the count
  // returns to 0 and the button is disabled until the secret is entered again.
  EXPECT_TRUE(s.editor()->toPlainText().isEmpty());
  EXPECT_EQ(Label(s), "0 of 24 words");
  EXPECT_FALSE(s.turn_on()->isEnabled());
  EXPECT_FALSE(app->PasswordsOn());
  EXPECT_EQ(store->saves, 0);
  EXPECT_EQ(store->Current()->value(), Identity(false));
  testing::SaveScreenshot(s, "turn-on-banner");

  // The next press clears the banner first.
  core->hold_switch = true;
  // The core is holding its answer from here on, so the banner's absence after the click is due to
  // the press and not to a new result.
  s.editor()->setPlainText(QString::fromStdString(TwentyFour()));
  s.turn_on()->click();
  EXPECT_EQ(s.banner(), nullptr);
  core->ReleaseSwitch();
  // The held call is let go and waited for, so that no operation is still running when the test
  // ends.
  ASSERT_TRUE(PumpUntil([&] { return !s.busy(); }));
}

// The core holds the call, which freezes the sheet in its busy state for as long as the checks
// take. Escape and the title bar are treated differently: the first is ignored, the second closes
// the sheet without stopping the operation.
TEST_F(SwitchViewTest, WhileBusyEscapeDoesNothingButTheSheetMayClose) {
  core->turnOn = Result<JSONValue>(Identity(true));
  core->statuses = {Core(true)};
  core->hold_switch = true;
  TurnOnPasswordsSheet& s = OpenOn();
  s.editor()->setPlainText(QString::fromStdString(TwentyFour()));
  QTest::keyClick(&s, Qt::Key_Return);  // the default button
  // Waits for the call to reach the core, so the checks below see an operation that is really
  // under way.
  ASSERT_TRUE(PumpUntil([&] { return !core->held_switch.empty(); }));
  EXPECT_TRUE(s.busy());
  EXPECT_FALSE(s.editor()->isEnabled());
  EXPECT_FALSE(s.cancel()->isEnabled());
  EXPECT_FALSE(s.turn_on()->isEnabled());
  EXPECT_FALSE(s.photo()->button()->isEnabled());
  EXPECT_TRUE(s.turn_on()->busy());
  testing::SaveScreenshot(s, "turn-on-busy");
  QTest::keyClick(&s, Qt::Key_Escape);
  Turn();
  EXPECT_TRUE(s.isVisible());
  // The title bar's close is allowed; the answer that comes after writes nothing into the sheet.
  EXPECT_TRUE(s.close());
  // Destroys the sheet while its call is held, so the reference s must not be used after this. The
  // answer must still reach the models: the vault pane is selected and passwords are on.
  on.reset();
  core->ReleaseSwitch();
  ASSERT_TRUE(PumpUntil([&] { return pw.selection.get() == SettingsPane{Kind::kVault, {}}; }));
  EXPECT_TRUE(app->PasswordsOn());
}

TEST_F(SwitchViewTest, TheTextsFollowTheStoredIdentity) {
  auto store = std::make_shared<testing::ScriptedStore>(std::optional<JSONValue>(Identity(true)));
  app->store = store;
  // Built without OpenOn, which would show the sheet and turn the loop. This way the first-time
  // texts can be checked before the stored identity has been read.
  on = std::make_unique<TurnOnPasswordsSheet>(*app, pw);
  EXPECT_EQ(on->explanation()->text(), TurnOnPasswordsSheet::kFirstText);
  EXPECT_EQ(on->note()->text(), TurnOnPasswordsSheet::kFirstNote);
  testing::SaveScreenshot(*on, "turn-on-first");
  on->show();
  // The read of the store answers later, so the texts change while the sheet is already open.
  ASSERT_TRUE(PumpUntil([&] { return on->again(); }));
  EXPECT_EQ(on->explanation()->text(), TurnOnPasswordsSheet::kAgainText);
  EXPECT_EQ(on->note()->text(), TurnOnPasswordsSheet::kAgainNote);
  testing::SaveScreenshot(*on, "turn-on-again");
  // In demo mode the answer is false, whatever is stored.
  app->isDemo = true;
  TurnOnPasswordsSheet& demo = OpenOn();
  // One more turn gives a late answer the chance to arrive, as the next check expects that nothing
  // changed.
  Turn();
  EXPECT_FALSE(demo.again());
  EXPECT_EQ(demo.explanation()->text(), TurnOnPasswordsSheet::kFirstText);
}

// Goes through the settings content, which opens the sheet when show_turn_on is raised. Both ways
// of closing must lower the flag again, or raising it a second time would be no change.
TEST_F(SwitchViewTest, CancelAndReopenGiveAnEmptyFieldAndAskAgain) {
  content = std::make_unique<SettingsContent>(SettingsContext{*app, pw, nullptr, nullptr});
  content->resize(900, 640);
  content->show();
  pw.show_turn_on = true;
  Turn();
  auto* s = dynamic_cast<TurnOnPasswordsSheet*>(content->turnOnSheet());
  ASSERT_NE(s, nullptr);
  s->editor()->setPlainText("some words typed");
  s->cancel()->click();
  Turn();
  EXPECT_FALSE(pw.show_turn_on.get());
  pw.show_turn_on = true;
  Turn();
  // The sheet is asked for again after reopening, as the earlier pointer may belong to one that is
  // gone.
  s = dynamic_cast<TurnOnPasswordsSheet*>(content->turnOnSheet());
  ASSERT_NE(s, nullptr);
  EXPECT_TRUE(s->editor()->toPlainText().isEmpty());
  // One question to the store for each opening: an answer kept from the first time could be out of
  // date by the second.
  EXPECT_EQ(std::count(app->calls().begin(), app->calls().end(), "storedIdentityHoldsVault"), 2);
  // Closing by the title bar empties the field as well.
  s->editor()->setPlainText("more words");
  QPlainTextEdit* editor = s->editor();
  s->close();
  // The field is read straight after close, before Turn runs any queued work that could dispose of
  // the sheet.
  EXPECT_TRUE(editor->toPlainText().isEmpty());
  Turn();
  EXPECT_FALSE(pw.show_turn_on.get());
  // Text was typed twice and dropped twice, and none of it reached the core.
  EXPECT_TRUE(core->secrets.empty());
}

TEST_F(SwitchViewTest, PicturesDroppedOnTheField) {
  TurnOnPasswordsSheet& s = OpenOn();
  // A scrolling text edit receives its drags on the viewport, so events sent to the editor itself
  // would miss the usual path.
  QWidget* target = s.editor()->viewport();
  const std::string qr = tmp.path() + "/code.png";
  ASSERT_TRUE(testing::QRPicture("vantrel:v1:" + std::string(52, 'A')).save(QString::fromStdString(qr)));
  Drop(target, qr);
  // The picture is read in the background, so the text appears some time after the drop event has
  // returned.
  ASSERT_TRUE(PumpUntil([&] { return !s.editor()->toPlainText().isEmpty(); }));
  EXPECT_EQ(Label(s), "Recovery code");
  EXPECT_TRUE(s.turn_on()->isEnabled());

  // A text file changes nothing and inserts no path.
  const std::string txt = tmp.path() + "/words.txt";
  {
    QFile f(QString::fromStdString(txt));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("1 abandon 2 ability");
  }
  s.editor()->setPlainText("typed");
  Drop(target, txt);
  Turn();
  EXPECT_EQ(s.editor()->toPlainText(), "typed");
  // Still 1, from the QR picture: the text file was turned away before any reading began.
  EXPECT_EQ(s.drop()->reads(), 1);

  // A picture that claims 30,000 × 30,000 pixels is refused by the reader's size guard.
  const QByteArray png = testing::PngClaimingSize(30000, 30000);
  const std::string huge = tmp.path() + "/huge.png";
  {
    QFile f(QString::fromStdString(huge));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(png);
  }
  Drop(target, huge);
  // The count alone doesn't tell that the reading is over, so the button must also have stopped
  // reading before the problem is checked.
  ASSERT_TRUE(PumpUntil([&] { return s.drop()->reads() == 2 && !s.photo()->reading(); }));
  Turn();
  EXPECT_EQ(s.editor()->toPlainText(), "typed");
  EXPECT_EQ(s.photo()->problem(), std::optional<std::string>(ReadFromPhotoButton::kUnreadable));
  // Still usable.
  s.editor()->setPlainText(QString::fromStdString(TwentyFour()));
  EXPECT_TRUE(s.turn_on()->isEnabled());
}

// The title is given by the caller and holds markup here. A QLabel left to guess the format would
// show it in bold, so plain text has to be set explicitly. As with the prompt, the click raises a
// flag and calls nothing.
TEST_F(SwitchViewTest, TheRowOnlyRaisesTheFlag) {
  TurnOffPasswordsRow row(pw, "Turn <b>off</b> passwords", "lock.slash");
  EXPECT_EQ(row.title()->text(), "Turn <b>off</b> passwords");
  EXPECT_EQ(row.title()->textFormat(), Qt::PlainText);
  EXPECT_EQ(row.line()->text(), TurnOffPasswordsRow::kLine);
  EXPECT_EQ(row.button()->text(), "Turn Passwords Off…");
  row.button()->click();
  EXPECT_TRUE(pw.show_turn_off.get());
  EXPECT_TRUE(core->calls.empty());
}

TEST_F(SwitchViewTest, TurningOffFailsThenSucceeds) {
  // The app believes passwords are on, while the core will report them off the next time it is
  // asked. After the failed attempt the app must still say on, and only the successful one may
  // change that.
  app->status = Core(true);
  core->statuses = {Core(false)};
  passwords->link = true;
  passwords->phase = PasswordsPhase::kReady;
  pw.selection = SettingsPane{Kind::kRules, {}};

  // Cancel calls nothing.
  TurnOffPasswordsSheet& first = OpenOff();
  first.cancel()->click();
  Turn();
  EXPECT_FALSE(first.isVisible());
  EXPECT_TRUE(core->calls.empty());
  EXPECT_TRUE(passwords->calls.empty());

  core->turnOff = Result<void>(Unexpected(testing::Fail(CoreError::Kind::Unknown, "The server refused.")));
  TurnOffPasswordsSheet& s = OpenOff();
  // Return must not press this button, so it is neither the default nor able to become it by
  // focus. On the turn-on sheet Return does start the operation.
  EXPECT_EQ(s.turn_off()->isDefault() || s.turn_off()->autoDefault(), false);
  s.turn_off()->click();
  ASSERT_TRUE(PumpUntil([&] { return !s.busy(); }));
  Turn();
  ASSERT_NE(s.banner(), nullptr);
  // The message tells which state passwords are in, and the core's own reason goes in the detail
  // line below it.
  EXPECT_EQ(s.banner()->messageLabel()->text(), "Passwords are still on");
  ASSERT_NE(s.banner()->detailLabel(), nullptr);
  EXPECT_EQ(s.banner()->detailLabel()->text(), "The server refused.");
  EXPECT_TRUE(s.isVisible());
  EXPECT_TRUE(app->PasswordsOn());
  testing::SaveScreenshot(s, "turn-off-banner");

  // The second press removes the banner before the call; while it runs nothing closes the sheet.
  core->turnOff = Result<void>();
  core->hold_switch = true;
  s.turn_off()->click();
  EXPECT_EQ(s.banner(), nullptr);
  ASSERT_TRUE(PumpUntil([&] { return !core->held_switch.empty(); }));
  EXPECT_FALSE(s.cancel()->isEnabled());
  EXPECT_FALSE(s.turn_off()->isEnabled());
  EXPECT_EQ(s.turn_off()->text(), "Turning off…");
  testing::SaveScreenshot(s, "turn-off-busy");
  QTest::keyClick(&s, Qt::Key_Escape);
  // The close is refused while the call runs, unlike on the turn-on sheet, so the user stays to
  // see whether passwords went off.
  EXPECT_FALSE(s.close());
  Turn();
  EXPECT_TRUE(s.isVisible());
  core->ReleaseSwitch();
  ASSERT_TRUE(PumpUntil([&] { return !s.isVisible(); }));
  EXPECT_FALSE(app->PasswordsOn());
  // Success leaves the selected pane alone, whereas turning on moves to the vault.
  EXPECT_EQ(pw.selection.get(), (SettingsPane{Kind::kRules, {}}));
}

// Opens both sheets over the window at its smallest and at the full 1366 × 768. Each must have the
// common width and lie, frame included, inside the available screen area.
TEST_F(SwitchViewTest, TheSheetsFitTheScreen) {
  window = std::make_unique<SettingsWindow>(*app, pw, WindowCommands{}, SettingsWindow::Hooks{}, QByteArray());
  const QRect avail = QGuiApplication::primaryScreen()->availableGeometry();
  for (QSize size : {window->content()->minimumSize(), QSize(1366, 768)}) {
    window->resize(size);
    window->show();
    Turn();
    for (bool turn_on : {true, false}) {
      // The status is the opposite of the action: off before the turn-on sheet is opened, on
      // before the turn-off sheet.
      app->status = Core(!turn_on);
      (turn_on ? pw.show_turn_on : pw.show_turn_off) = true;
      Turn();
      QDialog* sheet = turn_on ? window->content()->turnOnSheet() : window->content()->turnOffSheet();
      ASSERT_NE(sheet, nullptr);
      ASSERT_TRUE(PumpUntil([&] { return sheet->isVisible(); }));
      EXPECT_EQ(sheet->width(), TurnOnPasswordsSheet::kWidth);
      EXPECT_TRUE(avail.contains(sheet->frameGeometry())) << size.width();
      testing::SaveScreenshot(*sheet, QString("%1-%2").arg(turn_on ? "on" : "off").arg(size.width()));
      // Closing and turning the loop ends this sheet before the next one is asked for.
      sheet->reject();
      Turn();
    }
  }
}

// Two states, two panes and two window sizes give eight pictures. State, pane and width all go
// into the name, so that one picture doesn't overwrite another.
TEST_F(SwitchViewTest, ThePromptAndTheSectionLayOut) {
  window = std::make_unique<SettingsWindow>(*app, pw, WindowCommands{}, SettingsWindow::Hooks{}, QByteArray());
  StatusResult st;
  st.stateReady = true;
  pw.Preview(st);
  for (bool passwords : {false, true}) {
    app->status = Core(passwords);
    for (SettingsPane p : {SettingsPane{Kind::kVault, {}}, SettingsPane::General()}) {
      pw.selection = p;
      for (QSize size : {window->content()->minimumSize(), QSize(1366, 768)}) {
        window->resize(size);
        window->show();
        Turn();
        testing::SaveScreenshot(*window, QString("%1-%2-%3")
                                             .arg(passwords ? "on" : "off")
                                             .arg(QString::fromStdString(p.restoreKey()))
                                             .arg(size.width()));
      }
    }
  }
}

// Three connectors but two accounts: the one of kind "vantrel" is the app's own vault and must not
// be counted. One rule is made for each flag, named r0, r1 and so on, so {true, false, true} gives
// three rules of which two are on.
StatusResult TwoAccountsRules(std::vector<bool> enabled) {
  StatusResult s;
  s.stateReady = true;
  for (const char* id : {"vault", "op", "bw"}) {
    ConnectorStatus c;
    c.id = id;
    c.kind = std::string(id) == "vault" ? "vantrel" : "1password";
    c.status = "ok";
    s.connectors.push_back(c);
  }
  for (size_t i = 0; i < enabled.size(); ++i) {
    RuleStatus r;
    r.rule.id = "r" + std::to_string(i);
    r.rule.enabled = enabled[i];
    s.rules.push_back(r);
  }
  return s;
}

// Walks one section through a series of model states, calling Refresh after each change. The rows
// depend on the status: Safari alone while passwords are off or unknown, and three rows plus the
// turn-off row once they are on.
TEST_F(SwitchViewTest, ThePrivacySectionFollowsTheModels) {
  auto ws = std::make_shared<FakeWorkspace>();
  app->status = std::nullopt;
  PermissionsSection section(*app, pw, ws);
  section.resize(560, 400);
  section.show();
  // Puts each row into one line, "title | state | detail", and asks the section for its buttons on
  // every call, so no button is kept across a Refresh.
  auto texts = [&] {
    std::vector<std::string> out;
    for (PermissionRowButton* b : section.buttons())
      out.push_back(b->title()->text().toStdString() + " | " + b->state()->text().toStdString() + " | " +
                    b->detail()->text().toStdString());
    return out;
  };
  EXPECT_EQ(
      texts(),
      (std::vector<std::string>{"Safari Bookmarks | Off | Off until you set up Vantrel and choose Safari's folder."}));
  EXPECT_EQ(section.turn_off(), nullptr);

  app->status = Core(false);
  app->paused = true;
  section.Refresh();
  // Pausing changes the sentence but not the state: the row still says On and keeps its check
  // mark.
  EXPECT_EQ(texts(), (std::vector<std::string>{
                         "Safari Bookmarks | On | On, paused. Syncs Safari's bookmarks from the folder you chose."}));
  EXPECT_EQ(section.buttons()[0]->state_symbol(), "checkmark.circle.fill");
  app->paused = false;

  app->status = Core(true);
  section.Refresh();
  ASSERT_EQ(section.buttons().size(), 3u);
  EXPECT_EQ(texts()[1], "Passwords | On | On. Opens only what you added: no password manager accounts, no rules on.");
  EXPECT_EQ(texts()[2], "Import Folder | Off | Off. Vantrel doesn't look in any folder for password exports.");
  EXPECT_EQ(section.buttons()[2]->state_symbol(), "minus.circle");
  ASSERT_NE(section.turn_off(), nullptr);
  EXPECT_EQ(section.turn_off()->title()->text(), "Turn off passwords");

  pw.Preview(TwoAccountsRules({true}));
  section.Refresh();
  // One account kind or rule changes the wording too: "1 rule on" here, "2 rules on" below, and
  // "no … accounts, no rules on" when nothing was added.
  EXPECT_EQ(texts()[1], "Passwords | On | On. Opens only what you added: 2 password manager accounts, 1 rule on.");
  pw.Preview(TwoAccountsRules({true, false, true}));
  section.Refresh();
  EXPECT_EQ(texts()[1], "Passwords | On | On. Opens only what you added: 2 password manager accounts, 2 rules on.");

  // A click anywhere in a row, the spacer included, opens its pane.
  Turn();
  // The click point below is worked out from the labels' geometry, which is only right once the
  // layout has settled.
  testing::SettleLayout(section);
  const std::vector<SettingsPane> opens = {{Kind::kSafari, {}}, {Kind::kVault, {}}, {Kind::kImportFolder, {}}};
  for (size_t i = 0; i < opens.size(); ++i) {
    // Back to the general pane before each click, so that every row has to make its own selection.
    pw.selection = SettingsPane::General();
    PermissionRowButton* b = section.buttons()[i];
    ASSERT_TRUE(b->isVisible());
    // Takes a point 20 pixels left of the state label at half the row's height, so the click lands
    // between the labels and not on the state text.
    const QPoint spacer(b->state()->geometry().left() - 20, b->height() / 2);
    ASSERT_GT(spacer.x(), b->detail()->geometry().left()) << "a point past the texts";
    QTest::mouseClick(b, Qt::LeftButton, {}, spacer);
    EXPECT_EQ(pw.selection.get(), opens[i]) << i;
  }

  // The footer's link opens the privacy policy through the workspace.
  const QString html = section.footer()->text();
  EXPECT_TRUE(html.contains("Nothing else: no analytics or tracking.")) << html.toStdString();
  // Takes the address out of the footer's own text, so the test follows the link a user would get.
  // Emitting linkActivated stands for the click, which would otherwise need the position of the
  // words on screen.
  QRegularExpressionMatch m = QRegularExpression("href=\"([^\"]+)\">Privacy policy</a>").match(html);
  ASSERT_TRUE(m.hasMatch()) << html.toStdString();
  emit section.footer()->linkActivated(m.captured(1));
  EXPECT_EQ(ws->opened, (std::vector<std::string>{"https://vantrel.app/privacy"}));

  // Passwords off again: the Safari row alone.
  app->status = Core(std::nullopt);
  // An empty passwords field must remove the two extra rows and the turn-off row again, not just
  // leave them out at the start.
  section.Refresh();
  EXPECT_EQ(section.buttons().size(), 1u);
  EXPECT_EQ(section.turn_off(), nullptr);
}

TEST_F(SwitchViewTest, ThePermissionsSummarySaysThePromise) {
  setupui::PermissionsSummary summary;
  std::vector<std::string> texts;
  // Labels without text are passed over. The rest are compared as a whole list, so a changed word,
  // an extra sentence or a different order fails the test.
  for (QLabel* l : summary.findChildren<QLabel*>())
    if (!l->text().isEmpty()) texts.push_back(l->text().toStdString());
  EXPECT_EQ(texts, (std::vector<std::string>{
                       "Vantrel only does what you allow:",
                       "Bookmarks: only after you choose Safari's folder.",
                       "Passwords: off unless you turn them on, and only for accounts you add.",
                       "Nothing else. No analytics or tracking, and anything sent to Vantrel is encrypted on this Mac "
                       "first. We can't read it.",
                   }));
}

}  // namespace
}  // namespace vn::app
