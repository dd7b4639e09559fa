// The activity pane offscreen over the passwords model and its fake link, every load answered by
// the test: what shows before the first answer, the placeholders, the filters and the count, this
// session's lines, the reloads by rule and sync generation, a replaced load that still lands, a
// failed reload that keeps the entries, Reload after the pane is gone, copying a row, and pictures
// with 0, 1 and 30 runs.
#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QTest>
#include <cstdio>

#include "app/model/model_helpers.h"
#include "app/model/passwords_helpers.h"
#include "app/screenshots.h"
#include "settings/activity_view.h"

namespace vn::app {
namespace {

using namespace vn::app::testing;

// One entry of the log as the service writes it.
std::string ActivityJson(const std::string& rule, const std::string& action, const std::string& time, bool ok,
                         const std::string& more = "") {
  // All arguments are pasted in unescaped, so they must already be valid inside JSON. `more`
  // carries further fields and has to begin with its own comma, as in `,"title":"Mail"`; left
  // empty, the object ends after "ok".
  return R"({"time":")" + time + R"(","rule":")" + rule + R"(","action":")" + action + R"(","ok":)" +
         (ok ? "true" : "false") + more + "}";
}

// Keeps the given order, which the tests use to put the newest entry first where order matters; no
// entries give "[]", the answer of an empty log.
std::string ActivityArray(const std::vector<std::string>& entries) {
  std::string out = "[";
  for (size_t i = 0; i < entries.size(); ++i) out += (i ? "," : "") + entries[i];
  return out + "]";
}

// SetUp scripts no answer for getActivity, so each load waits in the fake service until a test
// answers it. A test first calls MakeView, which starts the first load, and then AnswerLoad.
class ActivityPaneTest : public PasswordsTest {
 protected:
  void SetUp() override {
    PasswordsTest::SetUp();
    // Set before Start, so that the service already has its status and syncVault answers when the
    // model begins to use it.
    on_make = [](FakeService& f) {
      f.Script("status", std::string(kStatus));
      f.Script("syncVault", std::string(R"({"open":true,"enabled":true,"items":0,"pending":false})"));
    };
    ASSERT_TRUE(Run(model->Start(std::nullopt, false)));
    model->CancelPollLoop();
    // Drops the calls made while starting, so that what is recorded from here on comes from the
    // test and its pane.
    svc().calls.clear();
  }
  void TearDown() override {
    // The pane goes first: the answers given below then land without it, and it never outlives the
    // model it was built over.
    view.reset();
    // Loads still waiting end, so nothing of theirs is left behind.
    if (!services.empty())
      while (svc().Answer<std::vector<ActivityEntry>>("getActivity", std::string("[]"))) Turn();
    // TearDown also runs when SetUp failed early or no load was waiting; this turn still handles
    // what destroying the pane left queued.
    Turn();
    PasswordsTest::TearDown();
  }
  // The reference is to the object that `view` owns, so it is dead after view.reset() or another
  // MakeView. The zone is fixed to UTC to keep the expected times the same on every machine, and
  // the closing Turn lets the pane send its first load before the test looks.
  ActivityView& MakeView(size_t session_limit = activity_text::kSessionLimit) {
    view = std::make_unique<ActivityView>(model, session_limit, ActivityView::Options{.zone = "UTC"});
    view->resize(760, 560);
    view->show();
    Turn();
    return *view;
  }
  // Two rounds, because Qt events handled in the first can post work to the executor, and that
  // work can post events again. Anything that takes more hops than this has to be awaited with
  // PumpUntil.
  void Turn() {
    for (int i = 0; i < 2; i++) {
      MainExecutor::Shared()->RunPending();
      QCoreApplication::processEvents();
    }
  }
  // Answers the oldest waiting load and runs until the pane has it.
  void AnswerLoad(Result<std::string> answer) {
    ASSERT_TRUE(PumpUntil([&] { return svc().Waits("getActivity"); }));
    // Read before the answer is given, since the wait below looks for a higher count. Failed loads
    // raise loads() too, so this helper serves errors as well as entries. It needs a living pane.
    const int before = view->loads();
    ASSERT_TRUE(svc().Answer<std::vector<ActivityEntry>>("getActivity", std::move(answer)));
    ASSERT_TRUE(PumpUntil([&] { return view->loads() > before; }));
  }
  // Holds loads as they were asked for, answered or not, with their arguments: "getActivity(1000)"
  // for all rules, "getActivity(1000,r1)" for one.
  std::vector<std::string> Loads() const {
    std::vector<std::string> out;
    for (const std::string& c : services.at(0)->calls)
      if (c.starts_with("getActivity")) out.push_back(c);
    return out;
  }
  // The list as text: one line per group header and per row (their copied texts, joined by " | ").
  std::vector<std::string> Shown() const {
    std::vector<std::string> out;
    const ActivityListModel& m = *view->ListModel();
    for (int g = 0; g < m.rowCount(); ++g) {
      const QModelIndex header = m.index(g, 0);
      auto flat = [&m](const QModelIndex& i) {
        std::string s = m.CopyText(i);
        // Each search starts from the front again; it ends because the replacement itself contains
        // no line break.
        for (size_t at = s.find('\n'); at != std::string::npos; at = s.find('\n')) s.replace(at, 1, " | ");
        return s;
      };
      out.push_back("# " + flat(header));
      for (int r = 0; r < m.rowCount(header); ++r) out.push_back(flat(m.index(r, 0, header)));
    }
    return out;
  }
  void AddEvents(int n, const std::function<std::optional<std::string>(int)>& rule_of = nullptr) {
    for (int i = 0; i < n; ++i)
      model->Log("line " + std::to_string(i), AppEvent::Kind::kInfo, rule_of ? rule_of(i) : std::nullopt);
  }

  std::unique_ptr<ActivityView> view;
};

TEST_F(ActivityPaneTest, BeforeTheFirstAnswerThenNoActivityYet) {
  ActivityView& v = MakeView();
  EXPECT_EQ(Loads(), std::vector<std::string>{"getActivity(1000)"});
  EXPECT_FALSE(v.loaded());
  EXPECT_EQ(v.CountLabel()->text(), "");
  // Until an answer arrives the pane shows an empty list and no count, rather than claiming that
  // there is no activity.
  EXPECT_EQ(v.current(), v.list());
  EXPECT_EQ(v.ListModel()->rowCount(), 0);

  AnswerLoad(std::string("[]"));
  EXPECT_EQ(v.CountLabel()->text(), "0 changes");
  ASSERT_EQ(v.current(), v.placeholder());
  EXPECT_EQ(v.placeholder()->titleLabel()->text(), "No activity yet");
  EXPECT_EQ(v.placeholder()->messageLabel()->text(), "Changes Vantrel makes to your vaults are listed here.");
  EXPECT_EQ(v.placeholder()->button(), nullptr);
  SaveScreenshot(v, "no-activity");
}

TEST_F(ActivityPaneTest, FiltersCountAndNothingMatches) {
  ActivityView& v = MakeView();
  AnswerLoad(ActivityArray({
      ActivityJson("r1", "link", "2026-03-10T11:00:05Z", true, R"(,"title":"Mail")"),
      ActivityJson("r1", "create", "2026-03-10T11:00:04Z", true, R"(,"title":"GitHub")"),
      ActivityJson("r1", "create", "2026-03-10T11:00:03Z", true, R"(,"title":"gitlab")"),
  }));
  // The link record is left out by default, so three entries count as two, and the run's header
  // below sums up only the two creates.
  EXPECT_EQ(v.CountLabel()->text(), "2 changes");
  // The fixture's clock stands at 12:00:00, so 11:00:04 is 59 minutes 56 seconds ago and rounds
  // down to 59 minutes.
  EXPECT_EQ(Shown(), (std::vector<std::string>{"# Family \u00b7 2 created \u00b7 11:00\u202fAM",
                                               "Created GitHub | 59 minutes ago", "Created gitlab | 59 minutes ago"}));

  v.LinksBox()->click();
  EXPECT_EQ(v.CountLabel()->text(), "3 changes");
  // Leading blanks and case don't matter: the search finds GitHub and gitlab but not Mail.
  QTest::keyClicks(v.SearchField(), "  GIT\t");
  EXPECT_EQ(v.CountLabel()->text(), "2 changes");
  // A match may lie anywhere in the title, so "hub" leaves GitHub alone.
  v.SearchField()->setText("hub");
  EXPECT_EQ(v.CountLabel()->text(), "1 change");
  // Typing never reloads: it only refilters.
  EXPECT_EQ(Loads().size(), 1u);

  v.SearchField()->setText("nothing like it");
  EXPECT_EQ(v.CountLabel()->text(), "0 changes");
  ASSERT_EQ(v.current(), v.placeholder());
  EXPECT_EQ(v.placeholder()->titleLabel()->text(), "Nothing matches");
  EXPECT_EQ(v.placeholder()->messageLabel()->text(), "Try another rule or search, or show link records.");
  SaveScreenshot(v, "nothing-matches");

  // With lines of this session, no placeholder: the list holds only the session's section.
  AddEvents(1);
  v.Redraw();
  ASSERT_EQ(v.current(), v.list());
  // One header and one line: the search text still hides every log entry, but it does not apply to
  // the lines of this session.
  ASSERT_EQ(Shown().size(), 2u);
  EXPECT_EQ(Shown()[0], "# This session");
}

TEST_F(ActivityPaneTest, SessionLinesByRuleAndLimit) {
  AddEvents(30, [](int i) -> std::optional<std::string> {
    if (i % 3 == 1) return "r1";
    if (i % 3 == 2) return "r2";
    return std::nullopt;
  });
  ActivityView& v = MakeView();
  AnswerLoad(std::string("[]"));
  // The newest 12 of 30, newest first.
  std::vector<std::string> shown = Shown();
  // One header and twelve lines.
  ASSERT_EQ(shown.size(), 13u);
  // The time of day with seconds, no date.
  EXPECT_EQ(shown[1], "line 29 | 12:00:00\u202fPM");

  // Rule r1: its own lines and those of no rule; a load for the rule alone.
  const int r1 = v.RuleMenu()->findData(QString("r1"));
  ASSERT_GE(r1, 0);
  v.RuleMenu()->setCurrentIndex(r1);
  // QComboBox emits activated only for a choice made by the user, not for setCurrentIndex, so the
  // test emits it itself.
  emit v.RuleMenu()->activated(r1);
  ASSERT_TRUE(PumpUntil([&] { return Loads().back() == "getActivity(1000,r1)"; }));
  shown = Shown();
  // The limit applies after the rule filter. Of the newest twelve lines, 18 to 29, four are r2's
  // (20, 23, 26, 29); cutting first would leave eight. The new load is still unanswered here, so
  // the session's lines don't wait for it.
  ASSERT_EQ(shown.size(), 13u);
  for (size_t i = 1; i < shown.size(); ++i) {
    // Skips "line "; stoi then stops at the blank after the number.
    const int n = std::stoi(shown[i].substr(5));
    EXPECT_NE(n % 3, 2) << shown[i];
  }
}

TEST_F(ActivityPaneTest, RuleMenuListsTheStatusRules) {
  ActivityView& v = MakeView();
  QComboBox* menu = v.RuleMenu();
  // "All rules" and the three rules of the scripted status. No load has been answered yet, so the
  // menu does not depend on the log.
  ASSERT_EQ(menu->count(), 4);
  EXPECT_EQ(menu->itemText(0), "All rules");
  EXPECT_EQ(menu->itemData(0).toString(), "");
  EXPECT_EQ(menu->itemText(2), "Family");
  // A rule without a name shows its id.
  EXPECT_EQ(menu->itemText(3), "r2");
  EXPECT_EQ(menu->itemData(3).toString(), "r2");
  EXPECT_EQ(v.SearchField()->maximumWidth(), 220);
  EXPECT_EQ(v.SearchField()->placeholderText(), "Search titles");
  EXPECT_EQ(v.LinksBox()->toolTip(),
            "Link records note that two existing items were paired; a create already implies one.");
  EXPECT_EQ(v.ReloadButton()->toolTip(), "Reload");
}

TEST_F(ActivityPaneTest, ReloadsByGenerationAndReplacedLoadsStillLand) {
  ActivityView& v = MakeView();
  ASSERT_TRUE(PumpUntil([&] { return svc().Waits("getActivity"); }));
  // A pass ends while the first load runs: a second load starts; the first still lands.
  model->sync_generation = model->sync_generation.get() + 1;
  // The changed generation makes a new load due although the first is still waiting; the pane does
  // not hold it back until that one ends.
  v.Update({});
  Turn();
  ASSERT_EQ(Loads().size(), 2u);
  v.Update({});
  Turn();
  EXPECT_EQ(Loads().size(), 2u) << "the same key loads once";

  // Answers go to the oldest load first, so "Old" comes from the replaced load and is shown until
  // the newer one lands.
  AnswerLoad(ActivityArray({ActivityJson("r1", "create", "2026-03-10T11:00:00Z", true, R"(,"title":"Old")")}));
  EXPECT_EQ(v.CountLabel()->text(), "1 change");
  AnswerLoad(ActivityArray({}));
  EXPECT_EQ(v.CountLabel()->text(), "0 changes");
  EXPECT_EQ(v.loads(), 2);
}

TEST_F(ActivityPaneTest, FailedReloadKeepsEntriesUntilALoadWorks) {
  ActivityView& v = MakeView();
  AnswerLoad(ActivityArray({ActivityJson("r1", "create", "2026-03-10T11:00:00Z", true, R"(,"title":"Kept")")}));
  ASSERT_EQ(v.current(), v.list());

  v.ReloadButton()->click();
  // A failure puts the error page in front, but the entries of the last good load stay in the pane
  // behind it.
  AnswerLoad(Unexpected(Code(-32000, "the log is unreadable")));
  ASSERT_EQ(v.current(), v.ErrorShown()->parentWidget());
  EXPECT_EQ(v.ErrorShown()->messageLabel()->text().toStdString(),
            PasswordsModel::Friendly(Code(-32000, "the log is unreadable")));
  EXPECT_EQ(v.entries().size(), 1u);
  EXPECT_TRUE(v.loaded());
  SaveScreenshot(v, "error");

  v.ReloadButton()->click();
  AnswerLoad(ActivityArray({ActivityJson("r1", "create", "2026-03-10T11:00:00Z", true, R"(,"title":"Kept")")}));
  EXPECT_EQ(v.current(), v.list());
  EXPECT_FALSE(v.error().has_value());
}

TEST_F(ActivityPaneTest, ReloadAnsweredAfterThePaneIsGone) {
  ActivityView& v = MakeView();
  AnswerLoad(std::string("[]"));
  v.ReloadButton()->click();
  ASSERT_TRUE(PumpUntil([&] { return svc().Waits("getActivity"); }));
  // From here `v` is dangling. The answer is given directly because AnswerLoad reads the pane's
  // count of loads.
  view.reset();
  ASSERT_TRUE(svc().Answer<std::vector<ActivityEntry>>("getActivity", std::string("[]")));
  // Runs what was waiting for the answer, which must not touch the destroyed pane.
  Turn();
  EXPECT_FALSE(svc().Waits("getActivity"));
}

TEST_F(ActivityPaneTest, CopiesARow) {
  ActivityView& v = MakeView();
  AnswerLoad(ActivityArray({ActivityJson(
      "r1", "create", "2026-03-10T11:00:00Z", false,
      R"(,"title":"Bank","error":"vault is locked","toAccount":"Work","toKind":"bitwarden","toContainer":"Family")")}));
  const QModelIndex header = v.ListModel()->index(0, 0);
  const QModelIndex row = v.ListModel()->index(0, 0, header);
  v.list()->setCurrentIndex(row);
  // The key sequence is handled by the list, which needs the focus and a current row to know what
  // to copy.
  v.list()->setFocus();
  QTest::keySequence(v.list(), QKeySequence::Copy);
  EXPECT_EQ(QApplication::clipboard()->text().toStdString(),
            "Created Bank\nin Work (Bitwarden) \u00b7 Family\nvault is locked\n1 hour ago");
  // The same text on one line, with "failed," in front because the entry's "ok" is false.
  EXPECT_EQ(v.ListModel()->data(row, Qt::AccessibleTextRole).toString().toStdString(),
            "failed, Created Bank in Work (Bitwarden) \u00b7 Family vault is locked 1 hour ago");
  // The complete date as the tool-tip of the run's time and of the row's time.
  EXPECT_EQ(v.ListModel()->data(header, Qt::ToolTipRole).toString().toStdString(),
            "Tuesday, March 10, 2026 at 11:00:00\u202fAM");
  EXPECT_EQ(v.ListModel()->data(row, Qt::ToolTipRole).toString().toStdString(),
            "Tuesday, March 10, 2026 at 11:00:00\u202fAM");
}

TEST_F(ActivityPaneTest, AThousandEqualFailuresWithLongTitlesAreOneRow) {
  ActivityView& v = MakeView();
  const std::string title(10 * 1024, 'x');
  std::vector<std::string> entries;
  for (int i = 0; i < 1000; ++i) {
    // Runs from 9000 down to 9, newest first: entry 1 gives 8991, written as 08.991, and the last
    // one 00.009. The whole span is 8.991 s.
    const int ms = 9000 - 9 * i;  // all within 10 s of the newest
    char time[32];
    std::snprintf(time, sizeof time, "2026-03-10T11:00:%02d.%03dZ", ms / 1000, ms % 1000);
    // The count is negative and too large for 32 bits; the totals expected below come from the
    // number of entries instead.
    entries.push_back(
        ActivityJson("", "create", time, false, R"(,"title":")" + title + R"(","error":"locked","count":-9000000000)"));
  }
  AnswerLoad(ActivityArray(entries));
  // Counts entries, not rows: the single row below stands for the first failure and 999 more.
  EXPECT_EQ(v.CountLabel()->text(), "1000 changes");
  ASSERT_EQ(v.ListModel()->rowCount(), 1);
  const QModelIndex header = v.ListModel()->index(0, 0);
  ASSERT_EQ(v.ListModel()->rowCount(header), 1);
  EXPECT_EQ(v.ListModel()->groups()[0].header.summary, "1000 failed");
  EXPECT_TRUE(v.ListModel()->groups()[0].rows[0].text.ends_with(" and 999 more, same error"));
  SettleLayout(v);
  // Grabbing paints the list, so the row with the 10 KiB title is really laid out and drawn.
  EXPECT_FALSE(v.list()->grab().isNull());
}

TEST_F(ActivityPaneTest, PicturesWithOneAndThirtyRuns) {
  struct Case {
    const char* name;
    int runs;
  };
  for (const Case& c : {Case{"one-run", 1}, Case{"thirty-runs", 30}}) {
    SCOPED_TRACE(c.name);
    ActivityView& v = MakeView();
    std::vector<std::string> entries;
    for (int i = 0; i < c.runs; ++i) {
      // Neighbouring entries alternate between two rules, so none joins the run before it and the
      // list has as many runs as entries.
      const std::string rule = i % 2 ? "r2" : "r1";
      const std::string time =
          "2026-03-10T" + std::to_string(10 + i / 10) + ":" + std::to_string(10 + i % 10 * 4) + ":00Z";
      // Every third entry, from entry 2 on, is a failure, so the picture of thirty runs shows both
      // outcomes while that of one run shows a success.
      entries.push_back(ActivityJson(
          rule, "update", time, i % 3 != 2,
          R"(,"title":"A rather long item title that needs to wrap onto a second line in a narrow window )" +
              std::to_string(i) +
              R"(","error":"the vault refused the write","reason":"the password changed on the source",)"
              R"("fromAccount":"Home","fromKind":"bitwarden","fromContainer":"Family","toAccount":"Work",)"
              R"("toKind":"1password-connect","toContainer":"Shared")"));
    }
    AnswerLoad(ActivityArray(entries));
    ASSERT_EQ(v.ListModel()->rowCount(), c.runs);
    // At the window's narrowest (560 wide) the count and Reload stay on screen.
    v.resize(560, 480);
    SettleLayout(v);
    EXPECT_TRUE(v.CountLabel()->isVisible());
    EXPECT_LE(v.ReloadButton()->geometry().right(), v.width());
    SaveScreenshot(v, QString(c.name) + "-560");
    v.resize(1366 - 220, 768);
    SaveScreenshot(v, QString(c.name) + "-wide");
    // Ends this case's pane before the next one is made, so that only one pane at a time asks the
    // service for loads.
    view.reset();
  }
}

}  // namespace
}  // namespace vn::app
