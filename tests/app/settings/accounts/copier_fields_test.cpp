// The old-copier-fields section on an account's page in the settings window, over a service
// answered step by step and the model's fake scheduler: the rows each count gives, the summary
// and stop banners, the buttons that wait for a confirmation or a cleanup, the progress polled
// once a second, the failures, the section outliving nothing it should not, hostile counts, and
// pictures of each state at 1366 × 768 and at the window's minimum size.
#include <gtest/gtest.h>

#include <QPointer>
#include <QProgressBar>
#include <QScrollArea>
#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "accounts_helpers.h"
#include "app/model/passwords_helpers.h"
#include "model/copier_fields.h"
#include "pwlink/wire.h"
#include "settings/account_detail.h"
#include "settings/copier_fields_section.h"
#include "settings/min_width_scroll.h"
#include "ui/passwords/shared_views.h"

namespace vn::app {
namespace {

using namespace vn::app::testing;
using Kind = SettingsPane::Kind;
using std::chrono::milliseconds;
using std::chrono::seconds;

// Three accounts; "bw" takes `bw_status`.
std::string CopierStatusJson(const std::string& bw_status = "ok") {
  // `bw_status` is put between the quotes unescaped, so it must be a plain word. "nameless" has an
  // empty label and stays "ok" whatever `bw_status` is; the tests use it both to see the id take
  // the label's place and as the other page to switch to.
  return R"({"version":"1","dir":"/p","demo":false,"stateReady":true,"pollSeconds":600,
  "connectors":[
    {"id":"own","kind":"vantrel","label":"","status":"ok"},
    {"id":"bw","kind":"bitwarden","label":"Work Bitwarden","status":")" +
         bw_status + R"(","canLock":true,"secrets":["clientId","clientSecret"]},
    {"id":"nameless","kind":"bitwarden","label":"","status":"ok","secrets":["clientId","clientSecret"]}
  ],
  "rules":[]})";
}

// A count of `bw` with the given containers.
std::string CopierCount(int64_t with, const std::string& containers) {
  // `with` is the account's total and is not added up from the containers, so a test can make the
  // two disagree.
  return R"({"connector":"bw","with":)" + std::to_string(with) + R"(,"containers":[)" + containers + "]}";
}

// The two "with" numbers add up to the 7 that the tests pass to CopierCount along with this.
constexpr const char* kCopierFamilyAndWork =
    R"({"id":"fam","name":"Family","items":10,"with":3},{"id":"work","name":"Work","items":4,"with":4})";

// A "ping" answer with the cleanup's progress.
std::string CopierProgressPing(int64_t done, int64_t total, int64_t failed = 0,
                               const std::string& id = "cleanup-copier-fields") {
  // The section tells its own cleanup from a rule run by this ruleId; another `id` stands for
  // progress that is not the cleanup's.
  return R"({"busy":{"method":"cleanForeignFields","progress":{"ruleId":")" + id +
         R"(","phase":"applying","started":"2026-03-10T12:00:00Z","updated":"2026-03-10T12:00:01Z","done":)" +
         std::to_string(done) + R"(,"total":)" + std::to_string(total) + R"(,"applied":0,"failed":)" +
         std::to_string(failed) + R"(,"blocked":0}},"cached":true})";
}

// A missing label becomes a text no label shows, so a comparison fails with a readable message
// instead of reading through a null pointer.
std::string CopierText(const QLabel* l) { return l == nullptr ? std::string("<none>") : l->text().toStdString(); }

// Opens the settings window on one account and plays both the user and the service. The usual
// order is Open, CountWith, StartCleaning, then PollDue with AnswerPing as often as needed, and
// FinishCleaning. A request stays pending until the test answers it, which lets a test look at the
// state in between. The recorded calls are shared by all steps of a test, so Sent() covers
// everything since they were last cleared.
class CopierSectionTest : public PasswordsTest {
 public:
  void Open(const std::string& id = "bw") {
    // These three requests are answered by script, because the page makes them on its own. The
    // count, the cleanup and "ping" have no script, so they wait until a test answers them.
    on_make = [](FakeService& s) {
      s.Script("status", CopierStatusJson());
      s.Script("listContainers", std::string(R"([{"id":"fam","name":"Family","kind":"vault"}])"));
      s.Script("prerequisites", std::string(R"({"bitwardenCLI":true,"onePasswordApp":true})"));
    };
    ASSERT_TRUE(Run(model->Start(std::nullopt, false)));
    // Stops the model's own polling, so that advancing the scheduler in PollDue does not set it
    // off as well.
    model->CancelPollLoop();
    window = std::make_unique<SettingsWindow>(*app.model, *model, WindowCommands{}, SettingsWindow::Hooks{},
                                              QByteArray(), std::make_shared<AccountPanes>(desktop.Deps()));
    window->resize(1366, 768);
    window->show();
    Select(id);
    // Forgets the requests of the start and of the first page, so Sent() begins empty.
    svc().calls.clear();
  }
  // Going to another account destroys the page shown so far, and its section with it. References
  // taken before must not be used afterwards; call Section() again.
  void Select(const std::string& id) {
    model->selection = SettingsPane{Kind::kAccount, id};
    Turn(4);
  }
  // Asks the window each time, since the page is replaced when the selection changes. The result
  // is null if the pane shown is not an account's.
  AccountDetail* Page() { return dynamic_cast<AccountDetail*>(window->content()->detail()->pane()); }
  CopierFieldsSection& Section() {
    AccountDetail* page = Page();
    EXPECT_NE(page, nullptr);
    EXPECT_NE(page->copier_fields(), nullptr);
    return *page->copier_fields();
  }
  // The requests other than the page's own status, listings and tools.
  std::vector<std::string> Sent() {
    std::vector<std::string> out;
    // A call is recorded as its name, with its arguments in parentheses if it has some, hence the
    // prefixes for the first two. "ping" is not left out, so after a poll it appears among the
    // requests.
    for (const std::string& c : svc().calls)
      if (!c.starts_with("status") && !c.starts_with("listContainers") && c != "prerequisites") out.push_back(c);
    return out;
  }
  // Visibility is judged relative to the section, so a widget scrolled out of view still counts as
  // shown, and one hidden by the section itself does not.
  bool Shown(const QWidget* w) { return w != nullptr && w->isVisibleTo(&Section()); }

  // Presses the count button and answers the count.
  void CountWith(const Result<std::string>& answer) {
    CopierFieldsSection& s = Section();
    ASSERT_TRUE(Shown(s.check_button()));
    ASSERT_TRUE(s.check_button()->isEnabled());
    // The click itself must switch to checking and show the spinner; the request reaches the
    // service only once the event loop turns.
    s.check_button()->click();
    EXPECT_TRUE(s.checking());
    EXPECT_TRUE(s.check_face()->spinnerShown());
    ASSERT_TRUE(PumpUntil([&] { return svc().Waits("foreignFieldsPreview"); }));
    ASSERT_TRUE(svc().Answer<ForeignPreview>("foreignFieldsPreview", answer));
    ASSERT_TRUE(PumpUntil([&] { return !s.checking(); }));
    // The answer changes the state first; the rows are looked at after the loop has turned.
    Turn(2);
  }
  // "Remove…" of the listed vault at `row`, then "Remove Fields".
  void StartCleaning(size_t row) {
    CopierFieldsSection& s = Section();
    // Guards the indexing below, since the number of rows depends on the last count.
    ASSERT_LT(row, s.vault_rows().size());
    ASSERT_NE(s.vault_rows()[row].remove, nullptr);
    ASSERT_TRUE(s.vault_rows()[row].remove->isEnabled());
    s.vault_rows()[row].remove->click();
    ASSERT_NE(s.vault_rows()[row].confirm, nullptr);
    s.vault_rows()[row].confirm->confirmButton()->click();
    // The click closes the confirmation and marks the vault by its id at once, before the request
    // is out. That leaves no moment in which a second cleanup could begin.
    EXPECT_EQ(s.running(), std::optional<std::string>(s.vault_rows()[row].id));
    EXPECT_EQ(s.confirming(), std::nullopt);
    // Returns with the cleanup still unanswered; FinishCleaning gives the answer.
    ASSERT_TRUE(PumpUntil([&] { return svc().Waits("cleanForeignFields"); }));
    Turn(2);
  }
  // Answers the cleanup and, when it succeeded, the count after it.
  void FinishCleaning(const Result<std::string>& result, const Result<std::string>& recount) {
    ASSERT_TRUE(svc().Answer<CopierCleanupResult>("cleanForeignFields", result));
    // Only a cleanup that succeeded is followed by a count, so on an error `recount` is not used
    // and may be anything.
    if (result) {
      ASSERT_TRUE(PumpUntil([&] { return svc().Waits("foreignFieldsPreview"); }));
      EXPECT_TRUE(Section().running().has_value()) << "still running while it counts again";
      ASSERT_TRUE(svc().Answer<ForeignPreview>("foreignFieldsPreview", recount));
    }
    // `running` ends after the second answer, or right after the first when that was an error.
    ASSERT_TRUE(PumpUntil([&] { return !Section().running(); }));
    Turn(2);
  }
  // One second on the scheduler; true when the poller asked for progress then.
  bool PollDue() {
    // Polls are due a second apart, so one step brings at most one. A ping that still waits from
    // before also gives true, so answer it before asking again. The tests use a false result to
    // show that the poller has ended.
    scheduler->Advance(seconds(1));
    Turn(2);
    return svc().Waits("ping");
  }
  void AnswerPing(const Result<std::string>& answer) {
    ASSERT_TRUE(svc().Answer<PingResult>("ping", answer));
    Turn(2);
  }
  // The section in view, pictured at 1366 × 768 and at the window's smallest size.
  void Picture(const QString& name) {
    // The section never makes the pane wider than the detail area's own minimum.
    // (The classes carry no meta-object, so the scroll is found by its C++ type.)
    MinWidthScroll* column = nullptr;
    for (QWidget* w : window->findChildren<QWidget*>())
      if (column == nullptr) column = dynamic_cast<MinWidthScroll*>(w);
    ASSERT_NE(column, nullptr);
    // A wider section would force the pane beyond the column's minimum and cut it off in the small
    // window.
    EXPECT_LE(Section().minimumSizeHint().width(), column->minWidth()) << name.toStdString();
    window->resize(1366, 768);
    // Scrolling to the section needs its final position, so the layout has to settle after each
    // change of size.
    SettleLayout(*window);
    Page()->pane()->scroll()->ensureWidgetVisible(&Section(), 0, 0);
    SaveScreenshot(*window, name);
    window->resize(MinimumWindowSize(*window));
    SettleLayout(*window);
    Page()->pane()->scroll()->ensureWidgetVisible(&Section(), 0, 0);
    SaveScreenshot(*window, name + "-small");
    // Goes back to the large size, so that the steps after a picture do not run in the small
    // window.
    window->resize(1366, 768);
    SettleLayout(*window);
  }
  void TearDown() override {
    // The window refers to the model, so it has to go before the base class takes the model down;
    // the turns in between let deferred deletions finish.
    window.reset();
    Turn(4);
    PasswordsTest::TearDown();
  }

  ReadyApp app;
  Desktop desktop;
  // Declared after `app` and `desktop`, which it uses, so it is also destroyed before them.
  std::unique_ptr<SettingsWindow> window;
};

TEST_F(CopierSectionTest, EachCountListsItsVaults) {
  struct VaultSeen {
    std::string name;
    std::string line;  // the counts line, or the error line
    bool error;
    bool remove;
  };
  struct Case {
    const char* what;
    std::string count;
    bool none_found;
    std::vector<VaultSeen> vaults;
  };
  // A vault is listed if it has items with the fields or could not be counted, and it gets a
  // button only if some of those items can be edited: 3 with, 3 locked leaves none. "No fields
  // found" follows the total, so it shows at 0 even beside a vault that failed, and not at -7. A
  // locked count of -2 adds no text. 9007199254740993 is 2^53 + 1, which a double cannot hold, so
  // it proves that the number is read as an integer.
  const Case cases[] = {
      {"no fields anywhere",
       CopierCount(
           0, R"({"id":"fam","name":"Family","items":10,"with":0},{"id":"p","name":"Personal","items":2,"with":0})"),
       true,
       {}},
      {"no fields, one vault not counted",
       CopierCount(0, R"({"id":"fam","name":"Family","items":10,"with":0},
                         {"id":"p","name":"Personal","items":0,"with":0,"error":"vault is locked"})"),
       true,
       {{"Personal", "Couldn't check: vault is locked", true, false}}},
      {"every item with fields locked",
       CopierCount(3, R"({"id":"fam","name":"Family","items":10,"with":3,"locked":3})"),
       false,
       {{"Family", "3 of 10 items have them \u00B7 3 can't be edited (skipped)", false, false}}},
      {"a vault of one item, and one left out",
       CopierCount(1,
                   R"({"id":"one","name":"Solo","items":1,"with":1},{"id":"fam","name":"Family","items":9,"with":0})"),
       false,
       {{"Solo", "1 of 1 item have them", false, true}}},
      {"names and numbers as data",
       CopierCount(-7, R"({"id":"x","name":"<b>Family</b> &amp; _1p_","items":-1,"with":5,"locked":-2},
                          {"id":"y","name":"**Work**","items":2,"with":9007199254740993})"),
       false,
       {{"<b>Family</b> &amp; _1p_", "5 of -1 items have them", false, true},
        {"**Work**", "9007199254740993 of 2 items have them", false, true}}},
  };
  Open();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Each count starts from a section made anew.
    Select("nameless");
    // The detour over the other account destroys the old section, so this one has no count yet and
    // offers its button.
    Select("bw");
    CountWith(c.count);
    CopierFieldsSection& s = Section();
    EXPECT_FALSE(Shown(s.intro_row())) << "no button to count again";
    EXPECT_EQ(Shown(s.none_found()), c.none_found);
    ASSERT_EQ(s.vault_rows().size(), c.vaults.size());
    for (size_t i = 0; i < c.vaults.size(); i++) {
      const CopierFieldsSection::VaultRow& row = s.vault_rows()[i];
      EXPECT_EQ(CopierText(row.name), c.vaults[i].name);
      // Names come from the password manager; as plain text, "<b>" and "&amp;" appear as they are
      // written.
      EXPECT_EQ(row.name->textFormat(), Qt::PlainText);
      // A row has either the error or the counts, and the expected line is compared with the one
      // it should have.
      if (c.vaults[i].error) {
        ASSERT_NE(row.error, nullptr);
        EXPECT_EQ(CopierText(row.error->textLabel()), c.vaults[i].line);
        EXPECT_EQ(row.error->symbol(), "xmark.octagon.fill");
        // The sentence itself is drawn in red, not only its symbol.
        EXPECT_GT(CountNear(row.error->textLabel()->grab().toImage(), brand::Red(), 120), 0);
      } else {
        EXPECT_EQ(CopierText(row.counts), c.vaults[i].line);
      }
      EXPECT_EQ(row.remove != nullptr, c.vaults[i].remove);
    }
    // One click makes exactly one request, and listing the result makes no further one.
    EXPECT_EQ(Sent(), std::vector<std::string>{R"(foreignFieldsPreview({"connector":"bw"}))"});
    svc().calls.clear();
  }
}

TEST_F(CopierSectionTest, TheConfirmationCountsTheItemsItChangesAndNamesTheAccount) {
  Open();
  // 3 items have the fields and 2 of them are locked, so the confirmation must speak of 1 item.
  CountWith(CopierCount(3, R"({"id":"fam","name":"Family","items":10,"with":3,"locked":2})"));
  CopierFieldsSection& s = Section();
  s.vault_rows()[0].remove->click();
  ASSERT_NE(s.vault_rows()[0].confirm, nullptr);
  EXPECT_EQ(s.vault_rows()[0].confirm->titleRow()->textLabel()->text().toStdString(),
            "Remove old copier fields from Family?");
  EXPECT_EQ(s.vault_rows()[0].confirm->messageLabel()->text().toStdString(),
            "Vantrel removes only the fields named _1p_\u2026 from 1 item, one at a time. Nothing else in them "
            "changes. Each item is backed up on this Mac first. If Work Bitwarden limits requests, Vantrel stops and "
            "you can continue later.");
  EXPECT_EQ(s.vault_rows()[0].confirm->confirmButton()->text().toStdString(), "Remove Fields");

  // An account without a label is named by its id.
  Select("nameless");
  // Select does not clear the calls, and the count for "bw" would still be among them.
  svc().calls.clear();
  CountWith(CopierCount(4, R"({"id":"fam","name":"Family","items":4,"with":4})"));
  EXPECT_EQ(Sent(), std::vector<std::string>{R"(foreignFieldsPreview({"connector":"nameless"}))"});
  Section().vault_rows()[0].remove->click();
  ASSERT_NE(Section().vault_rows()[0].confirm, nullptr);
  // The rest of the sentence was compared above; what matters here is the name in it.
  EXPECT_NE(Section().vault_rows()[0].confirm->messageLabel()->text().toStdString().find("If nameless limits requests"),
            std::string::npos);
  Section().vault_rows()[0].confirm->cancelButton()->click();
  EXPECT_EQ(Section().confirming(), std::nullopt);
  // Cancelling clears the state at once, but the confirmation's widget goes only when the loop
  // turns.
  Turn(2);
  EXPECT_EQ(Section().vault_rows()[0].confirm, nullptr);
  EXPECT_EQ(Sent(), std::vector<std::string>{R"(foreignFieldsPreview({"connector":"nameless"}))"})
      << "cancelling sends nothing";
}

TEST_F(CopierSectionTest, ButtonsWaitForAnOpenConfirmationAndARunningCleanup) {
  Open();
  CountWith(CopierCount(7, kCopierFamilyAndWork));
  CopierFieldsSection& s = Section();
  ASSERT_EQ(s.vault_rows().size(), 2u);
  // Opens the second row's confirmation, so that the check on the first row means something.
  s.vault_rows()[1].remove->click();
  EXPECT_EQ(s.confirming(), std::optional<std::string>("work"));
  EXPECT_EQ(s.vault_rows()[0].confirm, nullptr) << "one confirmation at a time";
  // The row being confirmed is disabled too, so its own button cannot open the question twice.
  for (const auto& row : s.vault_rows()) EXPECT_FALSE(row.remove->isEnabled());
  s.vault_rows()[1].confirm->cancelButton()->click();
  for (const auto& row : s.vault_rows()) EXPECT_TRUE(row.remove->isEnabled());

  // Row 0 is "fam", and this is the container the request below has to name.
  StartCleaning(0);
  EXPECT_EQ(Sent(), (std::vector<std::string>{R"(foreignFieldsPreview({"connector":"bw"}))",
                                              R"(cleanForeignFields({"connector":"bw","container":"fam"}))"}));
  for (const auto& row : s.vault_rows()) EXPECT_FALSE(row.remove->isEnabled());
  EXPECT_FALSE(s.check_button()->isEnabled());
  // Neither a second cleanup nor a count starts meanwhile.
  s.Clean(s.preview()->containers[1]);
  // Check and the Clean before it are called directly, past the disabled buttons, so it is the
  // section's own guard that has to refuse them.
  s.Check();
  Turn(2);
  EXPECT_EQ(Sent().size(), 2u);
  // Until the first ping is answered there are no numbers to draw, so the spinner takes the place
  // of the bar.
  EXPECT_TRUE(Shown(s.spinner_row())) << "no progress yet";
  EXPECT_FALSE(Shown(s.progress_row()));

  FinishCleaning(
      std::string(R"({"cleaned":3,"skipped":0,"failed":0,"remaining":0})"),
      CopierCount(
          4, R"({"id":"fam","name":"Family","items":10,"with":0},{"id":"work","name":"Work","items":4,"with":4})"));
  // The recount finds nothing left in "fam", so its row goes and "work" moves up to be the only
  // one.
  ASSERT_EQ(s.vault_rows().size(), 1u);
  EXPECT_TRUE(s.vault_rows()[0].remove->isEnabled());
  EXPECT_FALSE(Shown(s.spinner_row()));
}

TEST_F(CopierSectionTest, SummaryAndStopBannersAfterEachCleanup) {
  struct Case {
    std::string result;
    std::string notice;
    std::optional<std::string> problem;
  };
  // Skipped and failed items add a sentence when they are not 0. A stop puts up a second banner
  // with the reason and the items left, while the summary still tells what was done. One item
  // takes the singular.
  const Case cases[] = {
      {R"({"cleaned":12,"skipped":1,"failed":2,"remaining":0})",
       "Removed old copier fields from 12 items in Family. 1 skipped (can't be edited). 2 failed (see Activity).",
       std::nullopt},
      {R"({"cleaned":5,"skipped":0,"failed":0,"remaining":40,"stopped":"rate limited"})",
       "Removed old copier fields from 5 items in Family.",
       "Stopped: rate limited. 40 items left; click Remove\u2026 again later to continue."},
      {R"({"cleaned":1,"skipped":0,"failed":0,"remaining":0})", "Removed old copier fields from 1 item in Family.",
       std::nullopt},
  };
  Open();
  // The same count is given after each cleanup, so row 0 stays "Family" with a working button for
  // the next case.
  CountWith(CopierCount(7, kCopierFamilyAndWork));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.result);
    StartCleaning(0);
    // The section is kept from case to case: the third one starts with the stop banner of the
    // second still up, and it has to go at the start.
    EXPECT_EQ(Section().notice(), std::nullopt) << "a new cleanup clears both banners";
    EXPECT_EQ(Section().problem(), std::nullopt);
    FinishCleaning(c.result, CopierCount(7, kCopierFamilyAndWork));
    CopierFieldsSection& s = Section();
    EXPECT_EQ(s.notice(), std::optional<std::string>(c.notice));
    EXPECT_EQ(s.problem(), c.problem);
    ASSERT_NE(s.notice_banner(), nullptr);
    EXPECT_EQ(CopierText(s.notice_banner()->messageLabel()), c.notice);
    EXPECT_EQ(s.problem_banner() != nullptr, c.problem.has_value());
    if (c.problem) {
      EXPECT_EQ(CopierText(s.problem_banner()->messageLabel()), *c.problem);
    }
  }
  // The banners go when dismissed.
  CopierFieldsSection& s = Section();
  ASSERT_NE(s.notice_banner(), nullptr);
  s.notice_banner()->dismissButton()->click();
  // Dismissing has to clear the text as well as the widget; with the text left, the banner would
  // come back at the next redraw.
  ASSERT_TRUE(PumpUntil([&] { return !s.notice() && s.notice_banner() == nullptr; }));
}

TEST_F(CopierSectionTest, AFailedRecountShowsTheFirstRowAgainWithTheSummary) {
  Open();
  CountWith(CopierCount(4, R"({"id":"work","name":"Work","items":4,"with":4})"));
  StartCleaning(0);
  // The cleanup itself succeeds and the count after it times out.
  FinishCleaning(std::string(R"({"cleaned":4,"skipped":0,"failed":0,"remaining":0})"),
                 Unexpected(Code(-2, "foreignFieldsPreview timed out.")));
  CopierFieldsSection& s = Section();
  // The count from before the cleanup still says 4 items, which is no longer true, so it is
  // dropped and not shown again.
  EXPECT_EQ(s.preview().has_value(), false);
  EXPECT_TRUE(Shown(s.intro_row()));
  EXPECT_TRUE(s.check_button()->isEnabled());
  EXPECT_TRUE(s.vault_rows().empty());
  EXPECT_EQ(s.notice(), std::optional<std::string>("Removed old copier fields from 4 items in Work."));
  EXPECT_EQ(s.problem(), std::nullopt) << "the recount's error is dropped";
}

TEST_F(CopierSectionTest, FailuresShowTheModelsWordingAndKeepTheCounts) {
  Open();
  // A count that does not decode: the reply's reader names what is missing.
  Result<ForeignPreview> unread = ReadReply<ForeignPreview>(
      R"({"jsonrpc":"2.0","id":1,"result":{"connector":"bw","containers":[]}})", "foreignFieldsPreview");
  // The reply lacks the required "with" and is therefore an error instead of a count of 0.
  ASSERT_FALSE(unread.has_value());
  CountWith(Unexpected(unread.error()));
  CopierFieldsSection& s = Section();
  EXPECT_EQ(s.problem(), std::optional<std::string>(PasswordsModel::Friendly(unread.error())));
  // The friendly wording must still contain the name of the missing field.
  EXPECT_NE(s.problem()->find("with"), std::string::npos) << *s.problem();
  EXPECT_FALSE(s.preview().has_value());
  EXPECT_TRUE(Shown(s.intro_row()));

  // A count that works clears the banner; a cleanup the service refuses keeps the counts.
  CountWith(CopierCount(7, kCopierFamilyAndWork));
  EXPECT_EQ(s.problem(), std::nullopt);
  // Comparing the number of builds shows that the rows were left alone, which equal texts alone
  // would not.
  const int builds = s.vault_builds();
  StartCleaning(1);
  // The code chooses the sentence shown, not the text sent with it. The empty recount is not used.
  FinishCleaning(Unexpected(Code(-32003, "account locked")), std::string());
  EXPECT_EQ(s.problem(), std::optional<std::string>("An account this needs is locked. Unlock it, then try again."));
  EXPECT_EQ(s.notice(), std::nullopt);
  EXPECT_EQ(s.vault_builds(), builds) << "the old counts stay";
  ASSERT_EQ(s.vault_rows().size(), 2u);
  EXPECT_EQ(CopierText(s.vault_rows()[1].counts), "4 of 4 items have them");
  EXPECT_TRUE(s.vault_rows()[1].remove->isEnabled());
  // A refused cleanup changed nothing, so the old counts still hold and no new request follows.
  EXPECT_EQ(Sent().back(), R"(cleanForeignFields({"connector":"bw","container":"work"}))") << "no recount";
  ASSERT_FALSE(PollDue()) << "the poller ended with the cleanup";
}

TEST_F(CopierSectionTest, ProgressIsPolledOnceASecondAndTheLastOneStays) {
  Open();
  CountWith(CopierCount(4, R"({"id":"work","name":"Work","items":4,"with":4})"));
  StartCleaning(0);
  CopierFieldsSection& s = Section();
  // Stopping one millisecond short and then adding it pins the first poll to exactly one second.
  scheduler->Advance(milliseconds(999));
  Turn(2);
  EXPECT_FALSE(svc().Waits("ping")) << "the first poll comes a second after the start";
  scheduler->Advance(milliseconds(1));
  Turn(2);
  ASSERT_TRUE(svc().Waits("ping"));
  // Five more seconds pass with the ping unanswered; a poller that did not wait would have sent
  // more and piled them up at a slow service.
  scheduler->Advance(seconds(5));
  Turn(2);
  int pings = 0;
  for (const std::string& c : svc().calls) pings += c == "ping";
  EXPECT_EQ(pings, 1) << "the next poll waits for the answer";
  AnswerPing(CopierProgressPing(1, 4, 2));
  EXPECT_TRUE(Shown(s.progress_row()));
  EXPECT_FALSE(Shown(s.spinner_row()));
  // The bar runs from 0 to 1000, so 1 of 4 is 250. The failed items stand in the line and do not
  // move the bar.
  EXPECT_EQ(s.bar()->value(), 250);
  EXPECT_EQ(s.bar()->maximum(), 1000);
  EXPECT_EQ(CopierText(s.progress_line()), "1 of 4 items \u00B7 2 failed");

  // A failing poll, a poll about a rule run and a service at rest leave the last progress shown.
  const Result<std::string> quiet[] = {Unexpected(Code(-2, "ping timed out.")), CopierProgressPing(3, 9, 0, "family"),
                                       std::string("{}")};
  // The second answer reports 3 of 9 for another ruleId and would replace the line if the id were
  // ignored. That the next poll still comes shows that an error does not end the polling.
  for (const Result<std::string>& answer : quiet) {
    ASSERT_TRUE(PollDue());
    AnswerPing(answer);
    EXPECT_EQ(CopierText(s.progress_line()), "1 of 4 items \u00B7 2 failed");
  }

  // The bar's ends.
  struct Bar {
    int64_t done, total;
    int value;
  };
  // 0 of 0 gives an empty bar and must not divide by zero; 9 of 4 stops at the full 1000 and -3 of
  // 4 at 0.
  for (const Bar& b : {Bar{0, 0, 0}, Bar{9, 4, 1000}, Bar{-3, 4, 0}, Bar{4, 4, 1000}}) {
    ASSERT_TRUE(PollDue());
    AnswerPing(CopierProgressPing(b.done, b.total));
    EXPECT_EQ(s.bar()->value(), b.value) << b.done << " of " << b.total;
  }

  // A poll in flight when the cleanup ends draws nothing afterwards, and no poll follows.
  ASSERT_TRUE(PollDue());
  // The cleanup ends while the ping is still waiting, so the end does not depend on its answer.
  FinishCleaning(std::string(R"({"cleaned":4,"skipped":0,"failed":0,"remaining":0})"), CopierCount(0, ""));
  // The late answer carries progress that would look valid, but there is no cleanup left to show
  // it for.
  AnswerPing(CopierProgressPing(2, 4));
  EXPECT_EQ(s.progress(), std::nullopt);
  EXPECT_FALSE(Shown(s.progress_row()));
  EXPECT_FALSE(PollDue());
  EXPECT_FALSE(PollDue());
  EXPECT_TRUE(Shown(s.none_found()));
}

TEST_F(CopierSectionTest, TheCleanupOutlivesItsPageAndANewPageStartsAfresh) {
  Open();
  CountWith(CopierCount(4, R"({"id":"work","name":"Work","items":4,"with":4})"));
  StartCleaning(0);
  // The pointer turns null when the section is destroyed, so the test can ask for it without
  // touching a dead object.
  QPointer<CopierFieldsSection> gone(&Section());
  Select("nameless");
  ASSERT_TRUE(gone.isNull()) << "the page went with the selection";
  // The poller and the cleanup go on without it.
  ASSERT_TRUE(PollDue());
  // This answer arrives with no section left to draw it, so the poller must not hold on to one.
  AnswerPing(CopierProgressPing(1, 4));
  ASSERT_TRUE(svc().Answer<CopierCleanupResult>("cleanForeignFields",
                                                std::string(R"({"cleaned":4,"skipped":0,"failed":0,"remaining":0})")));
  // The count after the cleanup is requested even though nobody will show it.
  ASSERT_TRUE(PumpUntil([&] { return svc().Waits("foreignFieldsPreview"); }));
  ASSERT_TRUE(svc().Answer<ForeignPreview>("foreignFieldsPreview", CopierCount(0, "")));
  Turn(4);
  EXPECT_FALSE(PollDue()) << "the cleanup ended its poller";

  Select("bw");
  CopierFieldsSection& fresh = Section();
  // The summary and the count went with the old section; coming back to the account does not
  // restore them.
  EXPECT_FALSE(fresh.preview().has_value());
  EXPECT_FALSE(fresh.running().has_value());
  EXPECT_EQ(fresh.notice(), std::nullopt);
  EXPECT_TRUE(Shown(fresh.intro_row()));
}

TEST_F(CopierSectionTest, TheSectionShowsOnlyWhileTheAccountIsUsable) {
  Open();
  CountWith(CopierCount(4, R"({"id":"work","name":"Work","items":4,"with":4})"));
  // From here on the service reports the account as locked, and the model learns of it with the
  // next refresh.
  svc().Script("status", CopierStatusJson("locked"));
  ASSERT_TRUE(Run(model->Refresh(PasswordsRPC::Priority::kUser, false)));
  Turn(4);
  ASSERT_NE(Page(), nullptr);
  // The page itself stays; the section is destroyed and its empty slot hidden, so no gap remains.
  EXPECT_EQ(Page()->copier_fields(), nullptr);
  EXPECT_FALSE(Page()->copier_slot()->isVisibleTo(Page()));
  svc().Script("status", CopierStatusJson("ok"));
  ASSERT_TRUE(Run(model->Refresh(PasswordsRPC::Priority::kUser, false)));
  Turn(4);
  // The count taken before the lock is gone, because the section was built again and not merely
  // shown again.
  EXPECT_FALSE(Section().preview().has_value()) << "made anew";
  EXPECT_TRUE(Shown(Section().intro_row()));
}

TEST_F(CopierSectionTest, TenThousandVaultsAreListed) {
  Open();
  std::string containers;
  // Each vault has one item with the fields, which gives the total of 10000 passed below.
  for (int i = 0; i < 10000; i++) {
    if (i > 0) containers += ",";
    containers +=
        R"({"id":"v)" + std::to_string(i) + R"(","name":"Vault )" + std::to_string(i) + R"(","items":3,"with":1})";
  }
  CountWith(CopierCount(10000, containers));
  CopierFieldsSection& s = Section();
  // There is no upper limit on the rows, and the last one shows that the order of the count is
  // kept.
  ASSERT_EQ(s.vault_rows().size(), 10000u);
  EXPECT_EQ(CopierText(s.vault_rows().back().name), "Vault 9999");
  EXPECT_EQ(CopierText(s.vault_rows().back().counts), "1 of 3 items have them");
}

TEST_F(CopierSectionTest, EachStateLaysOutAtBothSizes) {
  Open();
  Picture("idle");
  // The raw string needs its own delimiter because the error text ends in a parenthesis followed
  // by a quote, which would close a plain one.
  CountWith(CopierCount(7, R"j({"id":"fam","name":"Family vault with a long name that wraps onto a second line",
                                 "items":10,"with":3,"locked":1},
                                {"id":"work","name":"Work","items":4,"with":4},
                                {"id":"gone","name":"Old shared vault","items":0,"with":0,
                                 "error":"the password manager refused to list this vault (HTTP 403)"})j"));
  Picture("counted");
  // Row 1 is "Work", which has no locked items.
  Section().vault_rows()[1].remove->click();
  Turn(2);
  Picture("confirming");
  // The confirmation is already open for the picture, so this presses its button directly;
  // StartCleaning would try to open it again.
  Section().vault_rows()[1].confirm->confirmButton()->click();
  ASSERT_TRUE(PumpUntil([&] { return svc().Waits("cleanForeignFields"); }));
  Turn(2);
  // Taken before the first poll is due, while the spinner still shows; the next picture has the
  // bar.
  Picture("cleaning-spinner");
  ASSERT_TRUE(PollDue());
  AnswerPing(CopierProgressPing(1, 4));
  Picture("cleaning");
  // A stop with one failed item brings up the summary and the problem banner together, the tallest
  // state to lay out here.
  FinishCleaning(std::string(R"({"cleaned":3,"skipped":0,"failed":1,"remaining":1,"stopped":"rate limited"})"),
                 CopierCount(3, R"({"id":"fam","name":"Family vault with a long name that wraps onto a second line",
                                    "items":10,"with":3,"locked":1},{"id":"work","name":"Work","items":4,"with":1})"));
  Picture("done");
}

}  // namespace
}  // namespace vn::app
