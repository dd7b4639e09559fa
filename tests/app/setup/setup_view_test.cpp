// The setup window's steps offscreen, over the model and the scripted core, with a picture of
// every step.
#include "setupui/setup_view.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QDropEvent>
#include <QFile>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMimeData>
#include <QPainter>
#include <QPlainTextEdit>
#include <QUrl>

#include "app/screenshots.h"
#include "setup/recovery_text.h"
#include "setup_fakes.h"
#include "setupui/photo_input.h"
#include "setupui/recovery_copy.h"
#include "setupui/setup_parts.h"

#include <set>

namespace vn::app::testing {
namespace {

using Step = SetupModel::Step;

// Collects the text of labels below root, not of root itself. Visibility is judged relative to
// root, so a label inside a hidden container is skipped, while the result doesn't depend on root
// itself being on screen.
std::vector<std::string> Texts(QWidget* root) {
  std::vector<std::string> out;
  for (QLabel* l : root->findChildren<QLabel*>()) {
    if (l->isVisibleTo(root) && !l->text().isEmpty()) out.push_back(l->text().toStdString());
  }
  return out;
}
// Types as the user would: one key event per character.
void TypeInto(QWidget* w, const QString& text) {
  // The key code is 0 and the character travels only in the event's text, which is what a line
  // edit inserts. The events go straight to the widget, so it needs no focus, and text already in
  // the field stays.
  for (QChar c : text) {
    QKeyEvent press(QEvent::KeyPress, 0, Qt::NoModifier, QString(c));
    QApplication::sendEvent(w, &press);
  }
}
// Our widgets have no meta-object of their own: found by name, then cast.
template <class T>
T* Named(QObject* root, const char* name) {
  // findChildren<T> goes by the meta-object, which a class without its own shares with its Qt
  // base, so only dynamic_cast tells the types apart. A namesake of another type is passed over,
  // and null means that no match was found.
  for (QObject* o : root->findChildren<QObject*>(name)) {
    if (T* t = dynamic_cast<T*>(o)) return t;
  }
  return nullptr;
}
// Matches a label's whole text, not a part of it: "1 of 24 words" isn't found by asking for "24
// words".
bool Shows(QWidget* root, const std::string& text) {
  for (const auto& t : Texts(root))
    if (t == text) return true;
  return false;
}

// Puts a real SetupView over the model that the base fixture provides. A test changes the model
// directly or works the widgets, lets the change through with Settle, then reads the current page
// and the model. Work that finishes later is awaited with PumpUntil first, and Settle follows so
// that the page catches up with the model. The hooks stand in for the world outside the view:
// fixes asked for are recorded in performed, and the file picker answers with picked.
class SetupViewTest : public SetupTest {
 protected:
  void SetUp() override {
    // The base goes first, because the view is built on *setup.
    SetupTest::SetUp();
    SetupView::Hooks hooks;
    hooks.perform = [this](Problem::Fix f) { performed.push_back(f); };
    // The answer comes back before the picker call returns, so picked has to be set before the
    // click that opens the picker.
    hooks.picker = [this](QWidget*, std::function<void(std::optional<std::string>)> done) { done(picked); };
    view = std::make_unique<SetupView>(*setup, std::move(hooks));
    view->show();
  }
  void TearDown() override {
    // The view goes before the base is torn down, because it was built on the base's model and its
    // hooks capture this fixture.
    view.reset();
    SetupTest::TearDown();
  }
  // Lets the model's changes reach the view.
  void Settle() {
    // Executor work can post Qt events, and handling those can queue more executor work, so the
    // two are drained in turn. The number of rounds is fixed: this doesn't wait for work still
    // running elsewhere, which is what PumpUntil is for.
    for (int i = 0; i < 5; i++) {
      MainExecutor::Shared()->RunPending();
      QApplication::processEvents();
    }
    // Brings the view up to date at once, then the last pass handles events that the refresh
    // itself posted, such as layout requests.
    view->Refresh();
    QApplication::processEvents();
  }
  // Searches the page showing at the time of the call, so look a widget up again after a step
  // change. A missing widget is recorded as a failure, but null is still returned, and a caller
  // that uses it directly will crash. Where absence is a valid result, the tests call findChild
  // themselves.
  template <class T = QPushButton>
  T* Find(const char* name) {
    T* w = view->page()->findChild<T*>(name);
    EXPECT_NE(w, nullptr) << name;
    return w;
  }
  QPushButton* Forward() { return view->page()->forward(); }
  // The view as the setup window sizes it: 560 wide, as high as its content needs at that width
  // (adjustSize would cap a window at two thirds of the screen and squeeze the content).
  void Shot(const QString& name) {
    Settle();
    // The minimum also covers a heightForWidth of -1, which Qt returns when the height doesn't
    // depend on the width.
    view->resize(SetupView::kWidth, std::max(SetupView::kMinHeight, view->heightForWidth(SetupView::kWidth)));
    // The sizes are written out here on purpose as numbers, so that a change to the view's
    // constants fails every picture instead of passing unnoticed.
    EXPECT_EQ(view->width(), 560) << name.toStdString();
    EXPECT_GE(view->height(), 440) << name.toStdString();
    SaveScreenshot(*view, name);
  }
  // Sends Return to the view itself, not to a field, so it exercises the view's own handling of
  // the key. If the step then waits on the core, the caller still has to pump.
  void PressReturn() {
    QKeyEvent press(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
    QApplication::sendEvent(view.get(), &press);
    Settle();
  }

  std::unique_ptr<SetupView> view;
  // Grows through the whole test and is never cleared, so compare either the full list or just its
  // last entry.
  std::vector<Problem::Fix> performed;
  // Empty stands for a panel the user cancelled.
  std::optional<std::string> picked;
};

TEST_F(SetupViewTest, TheCreateWalk) {
  Shot("1-welcome");
  ASSERT_EQ(view->page()->objectName(), "welcomeStep");
  Find<QAbstractButton>("startNew")->click();
  // The words arrive some time after the click. The model's step is awaited first, and only then
  // does Settle let the view swap its page.
  ASSERT_TRUE(PumpUntil([&] { return setup->step.get() == Step::kShowWords; }));
  Settle();
  ASSERT_EQ(view->page()->objectName(), "showWordsStep");
  // 24 words in six rows of four, in reading order, none selectable.
  QList<QLabel*> words = view->page()->findChildren<QLabel*>("word");
  ASSERT_EQ(words.size(), 24);
  // Collects the distinct pixel positions of the words. Six different y values and four different
  // x values for 24 labels prove that the columns line up from row to row, which comparing
  // neighbours alone would not.
  std::set<int> rows, cols;
  for (int i = 0; i < 24; i++) {
    EXPECT_EQ(words[i]->text().toStdString(), "w" + std::to_string(i + 1));
    EXPECT_EQ(words[i]->textInteractionFlags(), Qt::NoTextInteraction);
    // Positions are mapped to the view, so they stay comparable even if the labels have different
    // parents.
    const QPoint at = words[i]->mapTo(view.get(), QPoint(0, 0));
    rows.insert(at.y());
    cols.insert(at.x());
    // Only words with a left neighbour are compared with it. w6 (i = 5) has to be level with w5
    // and to its right, while w5 (i = 4) starts a new row and is left out.
    if (i % 4 > 0) {
      EXPECT_EQ(at.y(), words[i - 1]->mapTo(view.get(), QPoint(0, 0)).y()) << i;
      EXPECT_GT(at.x(), words[i - 1]->mapTo(view.get(), QPoint(0, 0)).x()) << i;
    }
  }
  EXPECT_EQ(rows.size(), 6u);
  EXPECT_EQ(cols.size(), 4u);
  EXPECT_TRUE(Shows(view->page(), "1."));
  EXPECT_NE(Named<RecoveryCopyRow>(view->page(), "recoveryCopyRow")->codeButton(), nullptr);
  Shot("2-words");
  EXPECT_FALSE(Forward()->isEnabled());
  PressReturn();
  EXPECT_EQ(setup->step.get(), Step::kShowWords) << "Return does nothing while Continue is disabled";
  Find<QCheckBox>("wroteDown")->setChecked(true);
  Settle();
  EXPECT_TRUE(setup->wroteDown);
  EXPECT_TRUE(Forward()->isEnabled());
  // Has to be set before Return, because the positions to ask for are already chosen when the
  // confirm step appears. The checks below read checkIndices back and don't assume that it equals
  // these draws.
  draws = {2, 9, 17};
  PressReturn();
  ASSERT_EQ(setup->step.get(), Step::kConfirmWords);
  ASSERT_EQ(view->page()->objectName(), "confirmWordsStep");

  // Each field edits its own entry; the labels name the 1-based positions.
  const std::vector<int> idx = setup->checkIndices;
  // checkIndices counts from 0: index 2 is asked for as "Word 3", and the matching scripted word
  // is "w3".
  for (int i : idx) EXPECT_TRUE(Shows(view->page(), "Word " + std::to_string(i + 1))) << i;
  EXPECT_FALSE(Forward()->isEnabled());
  EXPECT_EQ(Forward()->text(), "Create Account");
  for (int i = 0; i < 3; i++) {
    // The temporary string lives until the end of the whole statement, so its c_str() stays valid
    // during the lookup.
    auto* edit = Find<QLineEdit>(("entry" + std::to_string(i)).c_str());
    TypeInto(edit, QString::fromStdString("w" + std::to_string(idx[static_cast<size_t>(i)] + 1)));
    Settle();
    EXPECT_EQ(setup->checkEntries.get()[static_cast<size_t>(i)], "w" + std::to_string(idx[static_cast<size_t>(i)] + 1));
    // The button has to stay disabled after the first and second entry and come on with the third.
    EXPECT_EQ(Forward()->isEnabled(), i == 2) << i;
  }
  Find<QLineEdit>("entry1")->setText(" ,. ");
  // setText doesn't emit textEdited, which Qt keeps for edits by the user. It is emitted by hand
  // so that the model hears of the change.
  emit Find<QLineEdit>("entry1")->textEdited(" ,. ");
  Settle();
  EXPECT_FALSE(Forward()->isEnabled()) << "spaces and punctuation only";
  // Nothing clears the field first, so the word is typed next to the leftover spaces and
  // punctuation, and the account is still created from that entry below.
  TypeInto(Find<QLineEdit>("entry1"), QString::fromStdString("w" + std::to_string(idx[1] + 1)));
  Settle();
  Shot("3-confirm");

  // Makes the core keep the call open, so the page can be checked while the account is being
  // created. It has to be set before Return; Release then lets the call finish.
  core->hold = true;
  PressReturn();
  ASSERT_TRUE(PumpUntil([&] { return core->held.size() == 1; }));
  Settle();
  EXPECT_EQ(Forward()->text(), "Creating account…");
  EXPECT_FALSE(Forward()->isEnabled());
  Shot("4-creating");
  core->Release();
  ASSERT_TRUE(PumpUntil([&] { return setup->step.get() == Step::kFolder; }));
  Settle();
  EXPECT_EQ(view->page()->objectName(), "folderStep");
  // Only the flag is set and no call is running, which shows that the page disables its controls
  // from busy alone.
  setup->busy = true;
  Settle();
  EXPECT_FALSE(Forward()->isEnabled());
  EXPECT_FALSE(Find("skipSafari")->isEnabled());
  Shot("5-folder-busy");
}

TEST_F(SetupViewTest, ShowWordsAgainAndBack) {
  Do(setup->StartNew());
  // Stands in for ticking the checkbox, since this test goes to the confirm step without the
  // page's controls.
  setup->wroteDown = true;
  setup->ToConfirm();
  Settle();
  Find("showWordsAgain")->click();
  Settle();
  EXPECT_EQ(setup->step.get(), Step::kShowWords);
  EXPECT_EQ(view->page()->findChildren<QLabel*>("word").size(), 24);
  Find("back")->click();
  Settle();
  EXPECT_EQ(setup->step.get(), Step::kWelcome);
  // Going back to the start must not leave the recovery words behind in the model.
  EXPECT_TRUE(setup->words.get().empty());
}

TEST_F(SetupViewTest, JoinLabels) {
  setup->StartJoin();
  Settle();
  // One word is enough to enable the button, since the number of words is only judged when it is
  // pressed. List numbers don't count: the entry with "1. a" to "24. x" has 48 parts but 24 words.
  // The code's prefix is enough for the "Recovery code" label, even with nothing after it or with
  // other words around it.
  struct Case {
    const char* name;
    std::string text;
    std::string label;
    bool enabled;
  } cases[] = {
      {"empty", "", "0 of 24 words", false},
      {"one word", "abandon", "1 of 24 words", true},
      {"24 words",
       "1. a 2. b 3. c 4. d 5. e 6. f 7. g 8. h 9. i 10. j 11. k 12. l 13. m 14. n 15. o 16. p 17. q 18. r "
       "19. s 20. t 21. u 22. v 23. w 24. x",
       "24 words", true},
      {"a code alone", "vantrel:v1:", "Recovery code", true},
      {"a code among words", "here it is vantrel:v1:ABCD thanks", "Recovery code", true},
  };
  for (const auto& c : cases) {
    auto* editor = Find<QPlainTextEdit>("joinEditor");
    editor->setPlainText(QString::fromStdString(c.text));
    Settle();
    EXPECT_EQ(setup->joinText.get(), c.text) << c.name;
    EXPECT_TRUE(Shows(view->page(), c.label)) << c.name;
    EXPECT_EQ(Forward()->isEnabled(), c.enabled) << c.name;
    Shot(QString("join-") + QString(c.name).replace(' ', '-'));
  }
  Find<QPlainTextEdit>("joinEditor")->setPlainText("abandon");
  Settle();
  // Pressing the enabled button with a single word gives a message that names the count, in the
  // singular.
  Forward()->click();
  Settle();
  EXPECT_TRUE(Shows(view->page(), "That's 1 word. Your recovery words are 24 words."));
  Shot("join-count-message");
}

TEST_F(SetupViewTest, AMegabytePastedIntoTheJoinEditor) {
  setup->StartJoin();
  Settle();
  // Each line is 56 bytes, so the loop stops after 18,725 lines: 1,048,600 bytes holding 149,800
  // words.
  std::string big;
  while (big.size() < (1u << 20)) big += "abandon ability able about above absent absorb abstract\n";
  Find<QPlainTextEdit>("joinEditor")->setPlainText(QString::fromStdString(big));
  Settle();
  EXPECT_TRUE(Forward()->isEnabled());
  Forward()->click();
  Settle();
  ASSERT_TRUE(setup->error.get().has_value());
  // Searching backwards from position 0 can only match at the start, so this tests for a prefix.
  // The long text has to be turned down for its word count, like a short one, with the step
  // unchanged.
  EXPECT_EQ(setup->error.get()->rfind("That's ", 0), 0u);
  EXPECT_EQ(setup->step.get(), Step::kJoin);
}

TEST_F(SetupViewTest, ChoiceTitlesFollowTheCountAndTheButtonFollowsTheCard) {
  // 1 and 214 cover the singular and plural titles. The second pass also turns iCloud on, so the
  // note is seen both absent and present.
  for (int64_t n : {int64_t{1}, int64_t{214}}) {
    setup->Reset();
    setup->mode = SetupModel::Mode::kJoin;
    setup->safariBookmarks = n;
    setup->iCloud = n == 214;
    setup->step = Step::kJoinChoice;
    Settle();
    const std::string count = n == 1 ? "1 bookmark" : "214 bookmarks";
    EXPECT_TRUE(Shows(view->page(), "Safari already has " + count)) << n;
    EXPECT_TRUE(Shows(view->page(), "Keep Safari's " + count +
                                        " and add your Vantrel bookmarks. Safari's extra bookmarks go to your other "
                                        "browsers too."))
        << n;
    EXPECT_EQ(view->page()->findChild<QWidget*>("iCloudNote") != nullptr, n == 214);
    // Neither card has been clicked since Reset, so this is the label of the default choice,
    // replacing.
    EXPECT_EQ(Forward()->text(), "Join and Replace");
    Shot(QString("choice-%1").arg(n));
  }
  // Carries on from the state the loop's last pass left, with 214 bookmarks and iCloud on.
  Find<QAbstractButton>("mergeOption")->click();
  Settle();
  EXPECT_EQ(setup->joinChoice.get(), SetupModel::JoinChoice::kMerge);
  EXPECT_EQ(Forward()->text(), "Join and Merge");
  Shot("choice-merge");
  setup->busy = true;
  Settle();
  EXPECT_EQ(Forward()->text(), "Joining…");
  EXPECT_FALSE(Find<QAbstractButton>("replaceOption")->isEnabled());
  // Busy is cleared before Back is clicked, as the controls are held while it is set.
  setup->busy = false;
  Find("back")->click();
  Settle();
  EXPECT_EQ(setup->step.get(), Step::kJoin);
}

TEST_F(SetupViewTest, AllowBannerAndTryAgain) {
  setup->iCloud = true;
  setup->step = Step::kAllow;
  Settle();
  // This banner is on the page from the start and merely hidden, so its visibility is checked and
  // not whether it exists.
  EXPECT_FALSE(Find<QWidget>("deniedBanner")->isVisibleTo(view.get()));
  EXPECT_EQ(Forward()->text(), "Allow Vantrel to Update Safari");
  Shot("allow");
  // The scripted answer has to be in place before the click. A denial ends up in automation and
  // shows the banner, whereas the kFailed answer further down ends up in error and shows as a
  // message.
  safari->result = {TriggerResult::Case::kDenied, ""};
  Forward()->click();
  ASSERT_TRUE(PumpUntil([&] { return setup->automation.get().has_value(); }));
  Settle();
  EXPECT_TRUE(Find<QWidget>("deniedBanner")->isVisibleTo(view.get()));
  EXPECT_EQ(Forward()->text(), "Try Again");
  Shot("allow-denied");
  Named<Banner>(view->page(), "deniedBanner")->button()->click();
  EXPECT_EQ(performed, std::vector<Problem::Fix>{Problem::Fix::kOpenAutomationSettings});
  safari->result = {TriggerResult::Case::kFailed, "no answer"};
  Forward()->click();
  ASSERT_TRUE(PumpUntil([&] { return setup->error.get().has_value(); }));
  Settle();
  // A failure isn't a denial, so the button goes back from "Try Again" to its first label.
  EXPECT_EQ(Forward()->text(), "Allow Vantrel to Update Safari");
  EXPECT_TRUE(Shows(view->page(), "Safari didn't respond (no answer). Make sure Safari can open, then try again."));
  Shot("allow-failed");
  Find("skipForNow")->click();
  Settle();
  EXPECT_EQ(setup->step.get(), Step::kDone);
  // Safari never gave a good answer in this walk, so the iCloud line has the ending about the next
  // sync.
  EXPECT_TRUE(Shows(view->page(),
                    "Changes also reach Safari on your iPhone and iPad through iCloud, the next time Safari syncs."));
}

TEST_F(SetupViewTest, DoneSummariesAndICloudLines) {
  struct Case {
    const char* name;
    SetupModel::Mode mode;
    bool skipped, replaced, iCloud;
    std::optional<TriggerResult> automation;
    std::string summary;
    std::optional<std::string> note;
  };
  // The skipped case also has replaced set, yet expects the summary for skipping: skipped outranks
  // the choice between replace and merge. The iCloud line is short after kOk and gains "the next
  // time Safari syncs" after a denial.
  const std::vector<Case> cases = {
      {"skipped", SetupModel::Mode::kJoin, true, true, false, std::nullopt,
       "Vantrel is set up on this Mac without Safari's bookmarks. To keep passwords in step, open Vantrel from the "
       "menu "
       "bar and choose Add Source. You can turn Safari on there too.",
       std::nullopt},
      {"joined-replaced", SetupModel::Mode::kJoin, false, true, true, TriggerResult{TriggerResult::Case::kOk, ""},
       "This Mac's Safari is now part of your Vantrel account. Vantrel asks you once more, then Safari shows your "
       "Vantrel bookmarks.",
       "Changes also reach Safari on your iPhone and iPad through iCloud."},
      {"joined-merged", SetupModel::Mode::kJoin, false, false, true, TriggerResult{TriggerResult::Case::kDenied, ""},
       "This Mac's Safari is now part of your Vantrel account. Safari's bookmarks and your Vantrel bookmarks merge in "
       "the first sync.",
       "Changes also reach Safari on your iPhone and iPad through iCloud, the next time Safari syncs."},
      {"created", SetupModel::Mode::kCreate, false, false, false, std::nullopt,
       "Your Vantrel account is ready, with Safari's bookmarks in it. Add your other browsers with the same 24 words.",
       std::nullopt},
  };
  for (const auto& c : cases) {
    setup->Reset();
    // Passing through the welcome step makes each case enter the done step anew, instead of
    // staying on the page shown for the previous case.
    setup->step = Step::kWelcome;
    Settle();
    setup->mode = c.mode;
    setup->safariSkipped = c.skipped;
    setup->replaced = c.replaced;
    setup->iCloud = c.iCloud;
    setup->automation = c.automation;
    setup->step = Step::kDone;
    Settle();
    EXPECT_EQ(view->page()->findChild<QLabel*>("summary")->text().toStdString(), c.summary) << c.name;
    EXPECT_EQ(view->page()->findChild<QWidget*>("iCloudNote") != nullptr, c.note.has_value()) << c.name;
    if (c.note) {
      EXPECT_TRUE(Shows(view->page(), *c.note)) << c.name;
    }
    Shot(QString("done-") + c.name);
  }
  int finished = 0;
  setup->onFinish = [&] { finished++; };
  // Runs on the last case's done page. One Return has to finish exactly once, put setup back at
  // its first step and leave the app ready.
  PressReturn();
  EXPECT_EQ(finished, 1);
  EXPECT_EQ(setup->step.get(), Step::kWelcome);
  EXPECT_EQ(app->phase.get(), AppModel::Phase::kReady);
}

TEST_F(SetupViewTest, ErrorLineTable) {
  setup->step = Step::kFolder;
  Settle();
  EXPECT_EQ(Named<Banner>(view->page(), "banner"), nullptr) << "no error: no banner at all";
  const std::vector<std::pair<Problem::Fix, std::string>> fixes = {
      {Problem::Fix::kChooseFolder, "Choose Safari Folder…"},
      {Problem::Fix::kRetry, "Try Again"},
      {Problem::Fix::kSetUp, "Set Up Vantrel…"},
      {Problem::Fix::kSetUpAgain, "Set Up Again…"},
      {Problem::Fix::kOpenAutomationSettings, "Open Privacy Settings…"},
      {Problem::Fix::kReviewDeletes, "Review Deletions…"},
      {Problem::Fix::kContactSupport, "Email Support…"},
      {Problem::Fix::kRelaunch, "Restart Vantrel"},
      {Problem::Fix::kCheckForUpdates, "Check for Updates…"},
  };
  for (const auto& [fix, title] : fixes) {
    // The message is the same in every round, so from the second round on only errorFix differs,
    // and the button has to follow it.
    setup->error = std::string("Something went wrong.");
    setup->errorFix = fix;
    Settle();
    // Looked up again in each round, so that no pointer is kept across a refresh that may replace
    // the banner.
    auto* banner = Named<Banner>(view->page(), "banner");
    ASSERT_NE(banner, nullptr) << title;
    ASSERT_NE(banner->button(), nullptr) << title;
    EXPECT_EQ(banner->button()->text().toStdString(), title);
    banner->button()->click();
    EXPECT_EQ(performed.back(), fix) << title;
  }
  EXPECT_EQ(setup->step.get(), Step::kFolder) << "a fix goes to the app model, not the setup model";
  Shot("error-with-fix");
  // Without a fix the banner stays and keeps its message; only the button goes.
  setup->errorFix = std::nullopt;
  Settle();
  EXPECT_EQ(Named<Banner>(view->page(), "banner")->button(), nullptr);
  EXPECT_TRUE(Shows(view->page(), "Something went wrong."));
  Shot("error-plain");
  // errorFix is still empty here, so the button comes from wordsRefused. It is handled within
  // setup: it opens the join step, clears the error and keeps the text for editing.
  setup->joinText = std::string("keep these words");
  setup->wordsRefused = true;
  Settle();
  auto* edit = Named<Banner>(view->page(), "banner")->button();
  ASSERT_NE(edit, nullptr);
  EXPECT_EQ(edit->text(), "Edit Recovery Words");
  Shot("error-words-refused");
  edit->click();
  Settle();
  EXPECT_EQ(setup->step.get(), Step::kJoin);
  EXPECT_EQ(setup->error.get(), std::nullopt);
  EXPECT_EQ(Find<QPlainTextEdit>("joinEditor")->toPlainText(), "keep these words");
}

// The account was made but this computer's key not kept: the sentence and "Try Again", which
// keeps the key and goes on, with one account made.
TEST_F(SetupViewTest, AKeyNotKeptOffersTryAgain) {
  auto store = std::make_shared<RefusingStore>();
  // Only the first attempt to keep the key is refused, so the second one, made by "Try Again",
  // succeeds.
  store->refusals = 1;
  app->store = store;
  Do(setup->StartNew());
  // Fills in the confirm step by hand. Indices 0, 1 and 2 call for the scripted words "w1", "w2"
  // and "w3".
  setup->checkIndices = std::vector<int>{0, 1, 2};
  setup->checkEntries = std::vector<std::string>{"w1", "w2", "w3"};
  setup->step = Step::kConfirmWords;
  Settle();
  Forward()->click();
  // Waits for busy to clear as well as for the error, so that the retry isn't clicked while the
  // first attempt is still winding up.
  ASSERT_TRUE(PumpUntil([&] { return setup->error.get().has_value() && !setup->busy.get(); }));
  Settle();
  auto* banner = Named<Banner>(view->page(), "banner");
  ASSERT_NE(banner, nullptr);
  EXPECT_EQ(banner->messageLabel()->text().toStdString(), SetupModel::kNotStored);
  ASSERT_NE(banner->button(), nullptr);
  EXPECT_EQ(banner->button()->text(), "Try Again");
  Shot("key-not-kept");
  banner->button()->click();
  ASSERT_TRUE(PumpUntil([&] { return setup->step.get() == Step::kFolder; }));
  // Counts the create calls over both attempts. A second one would mean that the retry made
  // another account instead of keeping the key of the first.
  EXPECT_EQ(std::count_if(core->calls.begin(), core->calls.end(),
                          [](const std::string& c) { return c.starts_with("create"); }),
            1);
}

TEST_F(SetupViewTest, LeaveNotes) {
  app->leaveNotes = std::vector<std::string>{"KeePass file kept: ~/vault.kdbx"};
  Settle();
  EXPECT_TRUE(Shows(view->page(), "Vantrel Passwords was removed from this Mac, with one exception"));
  Shot("leave-one");
  app->leaveNotes = std::vector<std::string>{"one", "two", "three"};
  Settle();
  // The pointer is used again after the click below, so the test relies on the notes being hidden,
  // not destroyed, when they are dismissed.
  auto* notes = view->page()->findChild<QWidget*>("leaveNotes");
  EXPECT_TRUE(Shows(notes, "Vantrel Passwords was removed from this Mac, with some exceptions"));
  EXPECT_TRUE(Shows(notes, "one\n\ntwo\n\nthree"));
  Shot("leave-three");
  // Searched within the notes, so that an error banner elsewhere on the page can't be picked up by
  // the same name.
  Named<Banner>(notes, "banner")->button()->click();
  Settle();
  EXPECT_TRUE(app->leaveNotes.get().empty());
  EXPECT_FALSE(notes->isVisibleTo(view.get()));
}

TEST_F(SetupViewTest, WelcomeChoicesWaitWhileBusy) {
  setup->busy = true;
  Settle();
  EXPECT_FALSE(Find<QAbstractButton>("startNew")->isEnabled());
  EXPECT_FALSE(Find<QAbstractButton>("startJoin")->isEnabled());
  setup->busy = false;
  // Set before the click, so that fetching the new words fails. The user has to stay on the
  // welcome step and see the core's own message.
  core->secret = Unexpected(Fail(CoreError::Kind::Network, "The account server can't be reached."));
  Settle();
  Find<QAbstractButton>("startNew")->click();
  ASSERT_TRUE(PumpUntil([&] { return setup->error.get().has_value(); }));
  Settle();
  EXPECT_EQ(setup->step.get(), Step::kWelcome);
  EXPECT_TRUE(Shows(view->page(), "The account server can't be reached."));
  Shot("welcome-error");
}

// ---- reading pictures into the join editor ----------------------------------------------------

QImage WordsPicture(int count) {
  // Rounds up to whole rows of four: 12 words need three rows and a height of 370, and 13 would
  // need four rows and 440.
  QImage img(1300, 160 + 70 * ((count + 3) / 4), QImage::Format_RGB32);
  img.fill(Qt::white);
  QPainter p(&img);
  QFont f("DejaVu Sans");
  f.setPixelSize(34);
  p.setFont(f);
  const char* words[] = {"abandon", "ability",  "able",   "about", "above",  "absent",
                         "absorb",  "abstract", "absurd", "abuse", "access", "accident"};
  for (int i = 0; i < count; i++) {
    // Word i goes to column i % 4 and row i / 4. For i = 5 that is x = 360, y = 180 and the text
    // "6. absent". The list starts over after twelve words.
    p.drawText(50 + (i % 4) * 310, 110 + (i / 4) * 70, QString("%1. %2").arg(i + 1).arg(words[i % 12]));
  }
  return img;
}

// Adds what is needed to feed pictures to the join step: files in the temporary folder, and drops
// sent to the editor as Qt would deliver them.
class PhotoInputTest : public SetupViewTest {
 protected:
  std::string SavePicture(const QImage& img, const std::string& name) {
    const std::string path = tmp.path() + "/" + name;
    EXPECT_TRUE(img.save(QString::fromStdString(path)));
    return path;
  }
  void Drop(const QList<QUrl>& urls) {
    auto* editor = Find<QPlainTextEdit>("joinEditor");
    auto* md = new QMimeData();
    md->setUrls(urls);
    ASSERT_TRUE(md->hasText()) << "a URL-only drop reports text, which the editor would insert";
    // A drop reaches only the widget that took the drag when it entered.
    QDragEnterEvent enter(QPoint(10, 10), Qt::CopyAction, md, Qt::LeftButton, Qt::NoModifier);
    // A scroll area such as this editor receives drags through its viewport, so both events go
    // there.
    QApplication::sendEvent(editor->viewport(), &enter);
    ASSERT_TRUE(enter.isAccepted());
    QDropEvent drop(QPointF(10, 10), Qt::CopyAction, md, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(editor->viewport(), &drop);
    // Freed as soon as the drop has been delivered, although a read may still be running. Whatever
    // the reader needs has to be copied out of it during the event.
    delete md;
  }
};

TEST_F(PhotoInputTest, TheButtonReadsAPictureOfTwelveWords) {
  setup->StartJoin();
  Settle();
  picked = SavePicture(WordsPicture(12), "twelve.png");
  auto* button = Named<ReadFromPhotoButton>(view->page(), "readFromPhoto");
  ASSERT_NE(button, nullptr);
  EXPECT_EQ(button->button()->text(), "Read from Photo…");
  EXPECT_EQ(button->button()->toolTip(), ReadFromPhotoButton::kTooltip);
  button->button()->click();
  // The picker answers at once, so the read has already started when click returns, and the busy
  // look can be checked without pumping.
  EXPECT_TRUE(button->reading());
  EXPECT_FALSE(button->button()->isEnabled());
  EXPECT_EQ(button->button()->text(), "Reading…");
  ASSERT_TRUE(PumpUntil([&] { return !button->reading(); }));
  Settle();
  // The read that puts twelve words into joinText also leaves kNothingFound as the problem, so
  // that value doesn't mean the text is empty.
  EXPECT_EQ(button->problem(), std::optional<std::string>(ReadFromPhotoButton::kNothingFound));
  EXPECT_EQ(recovery::Words(setup->joinText.get()).size(), 12u) << setup->joinText.get();
  EXPECT_EQ(recovery::Words(setup->joinText.get())[0], "abandon");
  EXPECT_TRUE(Shows(view->page(), "12 of 24 words"));
  Shot("photo-twelve-words");

  // A failed read: the message, the text unchanged.
  const std::string before = setup->joinText.get();
  picked = tmp.path() + "/missing.png";
  button->button()->click();
  ASSERT_TRUE(PumpUntil([&] { return !button->reading(); }));
  Settle();
  EXPECT_EQ(button->problem(), std::optional<std::string>(ReadFromPhotoButton::kUnreadable));
  EXPECT_EQ(setup->joinText.get(), before);
  Shot("photo-unreadable");
  // A cancelled panel: nothing.
  picked = std::nullopt;
  button->button()->click();
  // No wait is needed: the empty answer arrives during the click, and no read may start from it.
  EXPECT_FALSE(button->reading());
}

TEST_F(PhotoInputTest, DropsReadOnlyTheFirstPictureAndNeverInsertAPath) {
  setup->StartJoin();
  setup->joinText = std::string("typed before");
  Settle();
  auto* reader = Named<DropReader>(Find<QPlainTextEdit>("joinEditor"), "dropReader");
  ASSERT_NE(reader, nullptr);

  const std::string txt = tmp.path() + "/words.txt";
  {
    // The inner scope closes the file, which writes it out before it is dropped. It holds recovery
    // words, so reading it by mistake could change the text.
    QFile f(QString::fromStdString(txt));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("1 abandon 2 ability");
  }
  Drop({QUrl::fromLocalFile(QString::fromStdString(txt))});
  Settle();
  EXPECT_EQ(reader->reads(), 0);
  EXPECT_EQ(setup->joinText.get(), "typed before");
  EXPECT_EQ(Find<QPlainTextEdit>("joinEditor")->toPlainText(), "typed before") << "no path inserted";

  const std::string first = SavePicture(WordsPicture(4), "first.png");
  QImage other(400, 200, QImage::Format_RGB32);
  other.fill(Qt::white);
  const std::string second = SavePicture(other, "second.png");
  Drop({QUrl::fromLocalFile(QString::fromStdString(first)), QUrl::fromLocalFile(QString::fromStdString(second))});
  // The count goes up when a read starts, so it is already 1 here. It is checked again after the
  // text has arrived, to show that the second picture wasn't read afterwards.
  EXPECT_EQ(reader->reads(), 1);
  ASSERT_TRUE(PumpUntil([&] { return setup->joinText.get() != "typed before"; }));
  Settle();
  EXPECT_EQ(reader->reads(), 1);
  EXPECT_EQ(recovery::Words(setup->joinText.get()), (std::vector<std::string>{"abandon", "ability", "able", "about"}));
  EXPECT_EQ(Find<QPlainTextEdit>("joinEditor")->toPlainText().toStdString(), setup->joinText.get());

  // A blank picture reads as nothing: the text stays.
  const std::string now = setup->joinText.get();
  Drop({QUrl::fromLocalFile(QString::fromStdString(second))});
  ASSERT_TRUE(PumpUntil([&] { return reader->reads() == 2; }));
  // The wait above can end while the read is still running, and a blank picture changes nothing
  // that could be awaited. The repeated passes give a late result the chance to arrive before the
  // text is compared.
  for (int i = 0; i < 50; i++) Settle();
  EXPECT_EQ(setup->joinText.get(), now);
}

}  // namespace
}  // namespace vn::app::testing
