// The import folder pane in the settings window's content, offscreen: each state of the folder
// drawn from a status, the switch and the buttons with scripted panels over a service answered
// step by step, relative times on a fixed clock, an answer that arrives after the pane is gone,
// and bad input. Pictures are saved and checked at 1366 × 768 and at the window's minimum size.
#include <gtest/gtest.h>

#include <functional>

#include <QApplication>
#include <QLabel>
#include <QTest>

#include "app/model/passwords_helpers.h"
#include "app/screenshots.h"
#include "brand/tree_dump.h"
#include "model/passwords_model.h"
#include "settings/import_folder_view.h"
#include "settings/settings_content.h"

namespace vn::app {
namespace {

using namespace vn::app::testing;
using Kind = SettingsPane::Kind;

// This home is passed to the pane through its options, so the `~` in a shown path doesn't depend
// on the account that runs the tests.
constexpr const char* kHome = "/home/sam";

// An `error` makes the import a failed one, and its row then shows that text in place of the
// counts. Passing `{}` or `std::nullopt` as `source` leaves out the "from ..." part: 3 items with
// 3 added reads "Imported 3 of 3".
ImportEvent Event(std::string file, std::string_view time, int64_t items, int64_t added,
                  std::optional<std::string> source, int64_t duplicates = 0, int64_t near = 0,
                  std::optional<std::string> error = std::nullopt) {
  ImportEvent e;
  e.time = At(time);
  e.file = std::move(file);
  e.source = std::move(source);
  e.items = items;
  e.added = added;
  e.duplicates = duplicates;
  e.near = near;
  e.error = std::move(error);
  return e;
}

// Callers fill `ImportsInfo` by position: the folder, whether it is watched, the service that
// syncs it, the problem to show, then the recent imports. The two optional texts stand next to
// each other, so swapping them still compiles but draws a cloud warning in place of a problem.
StatusResult With(ImportsInfo imports) {
  StatusResult s;
  s.stateReady = true;
  s.imports = std::move(imports);
  return s;
}

// The two answers differ only in `imports`. Swapping the scripted one is how a test makes the
// service report that watching went on or off.
constexpr const char* kStatusOff = R"({"version":"1","dir":"/p","demo":false,"stateReady":true,"connectors":[],
  "rules":[],"imports":{"folder":"","on":false}})";
constexpr const char* kStatusOn = R"({"version":"1","dir":"/p","demo":false,"stateReady":true,"connectors":[],
  "rules":[],"imports":{"folder":"/home/sam/Exports","on":true}})";

// Builds the model over a fake service but doesn't start it. Tests that only draw hand a status to
// `Preview`; tests that send requests call `Started` first and then script or answer the service
// through `svc`.
class ImportPaneTest : public ModelTest {
 protected:
  void SetUp() override {
    app = Make();
    app->phase = AppModel::Phase::kReady;
    CoreStatus core = StatusOf(true, true);
    core.passwords = true;
    app->status = core;
    PasswordsModel::Deps d;
    d.exec = MainExecutor::Shared();
    d.scheduler = scheduler;
    d.clock = &clock;
    d.log = sink;
    // The service is kept in `services` as well as handed to the model, so a test can script it
    // and read its calls. "status" and "ping" are scripted before the model sees it, which lets a
    // start run to its end with watching off.
    d.make_service = [this](bool) -> Result<std::shared_ptr<PasswordsService>> {
      services.push_back(std::make_shared<FakeService>());
      services.back()->Script("status", std::string(kStatusOff));
      services.back()->Script("ping", std::string("{}"));
      return std::static_pointer_cast<PasswordsService>(services.back());
    };
    // The lambda holds its own share of the notifier, so the reference it returns stays valid for
    // as long as the model keeps the lambda.
    d.notifier = [n = notifier]() -> Notifier& { return *n; };
    d.paused = [] { return false; };
    d.locale = "en_US";
    pw = std::make_shared<PasswordsModel>(std::move(d));
  }
  // The order matters: the content was built over `*app` and `*pw`, so it goes first. The model is
  // then stopped and released before the base fixture tears down.
  void TearDown() override {
    content.reset();
    pw->Stop();
    pw.reset();
    ModelTest::TearDown();
  }
  // The content of the settings window showing the import folder, at 1366 × 768.
  ImportFolderPane& Open() {
    // `panels` is shared with the panes: a test queues answers in it before a click and reads
    // afterwards which panels were asked for.
    content = std::make_unique<SettingsContent>(SettingsContext{*app, *pw, nullptr, nullptr},
                                                std::make_shared<PlaceholderPanes>(panels));
    // The selection is set before the content is shown, and `Turn` then lets the detail side build
    // the pane. The returned reference holds only while this pane stays selected; a test that
    // moves to another pane must look it up anew.
    pw->selection = SettingsPane{Kind::kImportFolder, {}};
    content->resize(1366, 768);
    content->show();
    Turn();
    auto* pane = dynamic_cast<ImportFolderPane*>(content->detail()->pane());
    EXPECT_NE(pane, nullptr);
    return *pane;
  }
  // Looks the pane up at the moment of the call, and requires that the import folder is the pane
  // shown.
  ImportFolderPane& Pane() { return *dynamic_cast<ImportFolderPane*>(content->detail()->pane()); }
  void Started() {
    ASSERT_TRUE(RunToEnd(pw->Start(std::nullopt, false)));
    // The calls made by the start are dropped, so later comparisons of the whole list see just
    // what the pane caused.
    svc().calls.clear();
  }
  // A task on the executor can post Qt events and an event can queue a task, so both queues are
  // run in turn, three times. Nothing here waits for time to pass; a result that takes longer to
  // arrive needs `PumpUntil`.
  void Turn() {
    for (int i = 0; i < 3; i++) {
      MainExecutor::Shared()->RunPending();
      QCoreApplication::processEvents();
    }
  }
  // `at` throws until the model has asked `make_service` for a service, so a test calls `Started`
  // before it uses this.
  FakeService& svc() { return *services.at(0); }
  std::string Dump() { return DumpTree(&Pane()); }

  std::unique_ptr<AppModel> app;
  std::shared_ptr<RecordingNotifier> notifier = std::make_shared<RecordingNotifier>();
  std::vector<std::shared_ptr<FakeService>> services;
  std::shared_ptr<PasswordsModel> pw;
  std::shared_ptr<FakePanels> panels = std::make_shared<FakePanels>();
  std::unique_ptr<SettingsContent> content;
};

TEST_F(ImportPaneTest, EachStateOfTheFolderFromItsStatus) {
  ImportFolderPane& pane = Open();
  // No status yet (the gate opened all the same, to look at the pane).
  pw->Preview(std::nullopt);
  // The model was never started in this test, so its phase is set by hand; the gate shows the
  // pane's content in this phase.
  pw->phase = PasswordsPhase::kReady;
  Turn();
  EXPECT_EQ(pane.gate()->current(), pane.gate()->content());
  EXPECT_EQ(pane.pill()->label()->full_text(), "Off");
  EXPECT_EQ(pane.pill()->health(), Health::kDisabled);
  EXPECT_FALSE(pane.WatchSwitch()->isChecked());
  EXPECT_EQ(pane.FolderLabel()->full_text(), "None");
  EXPECT_EQ(pane.FolderButton()->text(), "Choose\u2026");
  EXPECT_TRUE(pane.NothingYet()->isVisibleTo(&pane));
  EXPECT_EQ(pane.NothingYet()->text(), "Nothing imported yet");
  EXPECT_EQ(pane.ProblemShown(), nullptr);
  EXPECT_FALSE(pane.CloudWarning()->isVisibleTo(&pane));
  EXPECT_NE(DumpTree(pane.header()).find(R"("Import Folder")"), std::string::npos) << DumpTree(pane.header());
  // The advice starts out closed in all six groups. The third one is opened at the end of this
  // test.
  ASSERT_EQ(pane.help()->groups().size(), 6u);
  for (Disclosure* d : pane.help()->groups()) EXPECT_FALSE(d->open());
  SaveScreenshot(*content, "no-status");

  // A folder, watching off.
  pw->Preview(With({"/home/sam/Downloads", false, {}, {}, {}}));
  Turn();
  EXPECT_FALSE(pane.WatchSwitch()->isChecked());
  EXPECT_EQ(pane.WatchRow()->detail()->text(), "Off: nothing is imported automatically.");
  // The button says "Change" as soon as a folder is known, even with watching off; "Choose" is for
  // no folder at all.
  EXPECT_EQ(pane.FolderButton()->text(), "Change\u2026");
  SaveScreenshot(*content, "folder-off");

  // Dropbox syncs the folder.
  pw->Preview(With({"/home/sam/Dropbox/Exports", true, "Dropbox", {}, {}}));
  Turn();
  EXPECT_TRUE(pane.WatchSwitch()->isChecked());
  EXPECT_EQ(pane.WatchRow()->detail()->text(), "Vantrel checks it every few seconds.");
  // A synced folder is still watched, so the pill keeps the word "On" and only its health changes
  // from what a plain local folder gets.
  EXPECT_EQ(pane.pill()->health(), Health::kSetup);
  EXPECT_EQ(pane.pill()->label()->full_text(), "On");
  ASSERT_TRUE(pane.CloudWarning()->isVisibleTo(&pane));
  EXPECT_EQ(pane.CloudWarning()->textLabel()->text().toStdString(),
            "Dropbox syncs this folder, so an export would be uploaded before Vantrel deletes it. Choose a folder on "
            "this Mac only, such as Downloads.");
  EXPECT_EQ(pane.CloudWarning()->symbol(), "icloud.slash");
  const QImage shot = SaveScreenshot(*content, "cloud");
  // The warning is drawn in orange, its words as well as its symbol.
  const QRect words(pane.CloudWarning()->textLabel()->mapTo(content.get(), QPoint(0, 0)),
                    pane.CloudWarning()->textLabel()->size());
  // The label's corner is mapped to the content's coordinates, which are those of the picture, and
  // the picture is cut to the label alone. Orange from the symbol beside the words therefore can't
  // make up the count of more than 100 pixels.
  EXPECT_GT(CountNear(shot.copy(words), brand::Orange(), 60), 100);

  // A problem: a banner that cannot be dismissed.
  pw->Preview(With({"/gone", false, {}, "The import folder can't be read. Choose it again.", {}}));
  Turn();
  ASSERT_NE(pane.ProblemShown(), nullptr);
  EXPECT_EQ(pane.ProblemShown()->messageLabel()->text(), "The import folder can't be read. Choose it again.");
  // The problem comes from the status and lasts as long as the status reports it, unlike the error
  // of a single operation, which does get a dismiss button.
  EXPECT_EQ(pane.ProblemShown()->dismissButton(), nullptr);
  SaveScreenshot(*content, "problem");

  // Recent imports, one failed.
  pw->Preview(With({"/home/sam/Downloads",
                    true,
                    {},
                    {},
                    std::vector<ImportEvent>{
                        Event("Chrome Passwords.csv", "2026-03-10T11:55:00Z", 15, 12, "Chrome", 2, 1),
                        Event("broken.zip", "2026-03-09T12:00:00Z", 0, 0, std::nullopt, 0, 0,
                              "That export is damaged and can't be read."),
                    }}));
  Turn();
  EXPECT_FALSE(pane.NothingYet()->isVisibleTo(&pane));
  ASSERT_EQ(pane.rows().size(), 2u);
  const std::string dump = Dump();
  for (const char* want :
       {R"(a11y="Imported" symbol="checkmark.circle.fill")", R"(a11y="Failed" symbol="xmark.octagon.fill")",
        "\"Imported 12 of 15 from Chrome \u00b7 2 duplicates skipped \u00b7 1 with a different password kept with a "
        "note\"",
        R"("That export is damaged and can't be read.")", R"(ElidedLabel#importFile "broken.zip")"})
    EXPECT_NE(dump.find(want), std::string::npos) << want << "\n" << dump;
  // The fixed clock stands at 12:00 UTC on 10 March 2026: 11:55 that day is 5 minutes back, and
  // noon on the 9th is "yesterday".
  EXPECT_EQ(pane.rows()[0]->TimeLabel()->text(), "5 minutes ago");
  EXPECT_EQ(pane.rows()[1]->TimeLabel()->text(), "yesterday");
  SaveScreenshot(*content, "recent");

  // Advice opened: the numbered steps.
  pane.help()->groups()[2]->button()->click();
  Turn();
  EXPECT_TRUE(pane.help()->groups()[2]->open());
  EXPECT_NE(Dump().find(R"(symbol="3.circle")"), std::string::npos);
  EXPECT_NE(Dump().find("Click Saved Passwords, then \u22ef \u203a Remove All Passwords."), std::string::npos);
  SaveScreenshot(*content, "advice-open");
}

TEST_F(ImportPaneTest, TimesOnAFixedClock) {
  ImportFolderPane::Options o;
  o.zone = "UTC";
  PaneInput in;
  SettingsContext ctx{*app, *pw, nullptr, nullptr};
  pw->Preview(With({"/in",
                    true,
                    {},
                    {},
                    std::vector<ImportEvent>{Event("a.csv", "2026-03-10T11:55:00Z", 1, 1, {}),
                                             Event("b.csv", "2026-03-09T11:00:00Z", 1, 1, {}),
                                             Event("c.csv", "2026-01-05T15:04:05Z", 1, 1, {})}}));
  ImportFolderPane pane(ctx, o);
  ASSERT_EQ(pane.rows().size(), 3u);
  EXPECT_EQ(pane.rows()[0]->TimeLabel()->text(), "5 minutes ago");
  EXPECT_EQ(pane.rows()[1]->TimeLabel()->text(), "yesterday");
  EXPECT_EQ(pane.rows()[2]->TimeLabel()->toolTip().toStdString(), "Jan 5, 2026, 3:04\u202fPM");
  // A minute later only the times move; the rows stay.
  clock.Advance(std::chrono::minutes(1));
  // `ListBuilds` counts how often the list was built. The update brings the same imports at 12:01,
  // so the count must stay while 11:55 turns from 5 into 6 minutes ago.
  const int builds = pane.ListBuilds();
  pane.Update(in);
  EXPECT_EQ(pane.ListBuilds(), builds);
  EXPECT_EQ(pane.rows()[0]->TimeLabel()->text(), "6 minutes ago");
}

TEST_F(ImportPaneTest, HomeIsWrittenAsATildeAndLongPathsAreShortenedInTheMiddle) {
  ImportFolderPane::Options o;
  o.home = kHome;
  SettingsContext ctx{*app, *pw, nullptr, nullptr};
  struct Row {
    std::string folder;
    std::string shown;
  };
  // The second folder begins with the same letters as the home but lies outside it. A plain prefix
  // test would wrongly write it as `~antha/Downloads`. The tooltip keeps the path as the status
  // gave it.
  const Row rows[] = {{"/home/sam/Downloads", "~/Downloads"}, {"/home/samantha/Downloads", "/home/samantha/Downloads"}};
  for (const Row& r : rows) {
    pw->Preview(With({r.folder, true, {}, {}, {}}));
    ImportFolderPane pane(ctx, o);
    EXPECT_EQ(pane.FolderLabel()->full_text().toStdString(), r.shown);
    EXPECT_EQ(pane.FolderLabel()->toolTip().toStdString(), r.folder);
  }
  const std::string deep = "/home/sam/" + std::string(300, 'a') + "/Exports";
  pw->Preview(With({deep, true, {}, {}, {}}));
  ImportFolderPane pane(ctx, o);
  pane.resize(700, 900);
  pane.show();
  // How much of a path fits depends on the label's width, so the layout has to settle before
  // `text()` is read. It returns the shortened words, while `full_text()` returns them whole: here
  // `~/`, 300 letters and `/Exports`, 310 characters in all.
  SettleLayout(pane);
  const QString shown = pane.FolderLabel()->text();
  EXPECT_LT(shown.size(), 200);
  EXPECT_TRUE(shown.startsWith("~/aaa")) << shown.toStdString();
  EXPECT_TRUE(shown.endsWith("a/Exports")) << shown.toStdString();
  EXPECT_TRUE(shown.contains(QChar(0x2026)));
}

TEST_F(ImportPaneTest, TheSwitchFollowsTheStatusAndTheButtonsSendTheirRequests) {
  Started();
  ImportFolderPane& pane = Open();
  QCheckBox* sw = pane.WatchSwitch();

  // Turning on opens the folder panel; a cancel leaves the switch off and sends nothing.
  sw->click();
  Turn();
  ASSERT_EQ(panels->requests.size(), 1u);
  const PanelRequest& folder = panels->requests[0];
  EXPECT_EQ(folder.kind, PanelRequest::Kind::kChooseFolder);
  EXPECT_EQ(folder.message,
            "Choose the folder you save password exports to. Vantrel imports them and deletes the "
            "files.");
  EXPECT_EQ(folder.prompt, "Use This Folder");
  EXPECT_TRUE(folder.can_create_folders);
  EXPECT_TRUE(folder.filters.empty());
  EXPECT_FALSE(sw->isChecked());
  EXPECT_TRUE(svc().calls.empty());

  // A refusal first, so there is a banner for the next operation to clear.
  svc().Script("importFile", Unexpected(MakePasswordsError(-32602, "That isn't a password export Vantrel can read.")));
  panels->answers.push_back("/tmp/notes.txt");
  pane.ImportButton()->click();
  ASSERT_TRUE(PumpUntil([&] { return pane.ErrorShown() != nullptr; }));
  EXPECT_EQ(pane.ErrorShown()->messageLabel()->text(), "That isn't a password export Vantrel can read.");
  EXPECT_NE(pane.ErrorShown()->dismissButton(), nullptr);
  EXPECT_EQ(panels->requests.back().kind, PanelRequest::Kind::kChooseFile);
  EXPECT_EQ(panels->requests.back().message, "Choose a password export (CSV, JSON, 1PUX or ZIP).");
  EXPECT_EQ(panels->requests.back().prompt, "Import");
  EXPECT_TRUE(panels->requests.back().filters.empty());

  // A chosen folder is sent; while it runs the controls are off and the banners gone.
  panels->answers.push_back("/home/sam/Exports");
  svc().calls.clear();
  // With "status" no longer scripted, the model's next request for it stays open until the test
  // answers. That holds the pane in its working state, so the checks below can look at it.
  svc().Unscript("status");
  sw->click();
  Turn();
  EXPECT_FALSE(sw->isChecked());  // until the status says otherwise
  EXPECT_EQ(svc().calls, std::vector<std::string>{R"(setImportFolder({"path":"/home/sam/Exports"}))"});
  EXPECT_FALSE(sw->isEnabled());
  EXPECT_FALSE(pane.FolderButton()->isEnabled());
  EXPECT_FALSE(pane.ImportButton()->isEnabled());
  // The pane has one working state for all its operations, so the import button shows its spinner
  // and "Importing…" during a change of folder too. The delete switch stays usable because it only
  // affects later imports.
  EXPECT_TRUE(pane.ImportLabel()->spinnerShown());
  EXPECT_EQ(pane.ImportLabel()->text(), "Importing\u2026");
  EXPECT_TRUE(pane.DeleteSwitch()->isEnabled());
  EXPECT_EQ(pane.ErrorShown(), nullptr);
  EXPECT_EQ(pane.NoticeShown(), nullptr);
  ASSERT_TRUE(svc().Answer<SetImportFolderResult>("setImportFolder", std::string(R"({"ok":true})")));
  // The service's "ok" alone doesn't move the switch. The model asks for the status next, and the
  // switch turns on and is enabled again once that answer says `on`.
  ASSERT_TRUE(PumpUntil([&] { return svc().Waits("status"); }));
  ASSERT_TRUE(svc().Answer<StatusResult>("status", std::string(kStatusOn)));
  ASSERT_TRUE(PumpUntil([&] { return sw->isChecked() && sw->isEnabled(); }));
  EXPECT_EQ(pane.pill()->label()->full_text(), "On");
  EXPECT_TRUE(pane.ImportButton()->isEnabled());

  // Turning off sends "" and opens no panel.
  svc().Script("status", std::string(kStatusOff));
  svc().Script("setImportFolder", std::string(R"({"ok":true})"));
  svc().calls.clear();
  const size_t opened = panels->requests.size();
  sw->click();
  ASSERT_TRUE(PumpUntil([&] { return !sw->isChecked() && sw->isEnabled(); }));
  EXPECT_EQ(svc().calls, (std::vector<std::string>{R"(setImportFolder({"path":""}))", "status(cached,user)"}));
  EXPECT_EQ(panels->requests.size(), opened);

  // "Delete the file…" flipped during a slow import leaves that import as it was chosen.
  svc().Unscript("importFile");
  // The refusal scripted earlier would answer this import immediately; without it the request
  // stays open while the delete switch is flipped.
  svc().calls.clear();
  panels->answers.push_back("/tmp/slow.csv");
  pane.ImportButton()->click();
  ASSERT_TRUE(PumpUntil([&] { return svc().Waits("importFile"); }));
  pane.DeleteSwitch()->click();
  EXPECT_FALSE(pane.state().delete_after);
  // The request was sent with `delete` true before the flip, and no second request follows it. The
  // flip shows in `delete_after` and on the switch, which stays off after the import ends.
  EXPECT_EQ(svc().calls, std::vector<std::string>{R"(importFile({"path":"/tmp/slow.csv","delete":true}))"});
  ASSERT_TRUE(svc().Answer<ImportEvent>("importFile", std::string(R"({"time":"2026-03-10T12:00:00Z","file":"slow.csv",
    "source":"Chrome","items":2,"added":2,"duplicates":0,"near":0})")));
  ASSERT_TRUE(PumpUntil([&] { return pane.NoticeShown() != nullptr; }));
  EXPECT_EQ(pane.NoticeShown()->messageLabel()->text(), "Imported 2 of 2 from Chrome");
  EXPECT_FALSE(pane.DeleteSwitch()->isChecked());
  SaveScreenshot(*content, "after-import");
  pane.NoticeShown()->dismissButton()->click();
  Turn();
  EXPECT_EQ(pane.NoticeShown(), nullptr);
}

TEST_F(ImportPaneTest, AnAnswerAfterThePaneIsGone) {
  Started();
  Open();
  panels->answers.push_back("/tmp/slow.csv");
  Pane().ImportButton()->click();
  ASSERT_TRUE(PumpUntil([&] { return svc().Waits("importFile"); }));
  // The user moves on while the import runs.
  pw->selection = SettingsPane::General();
  Turn();
  ASSERT_EQ(dynamic_cast<ImportFolderPane*>(content->detail()->pane()), nullptr);
  // Scripted before the import is answered, since that answer makes the model fetch the status. It
  // differs from the "off" the model started with, so `on` turning true proves that the refresh
  // ran without the pane.
  svc().Script("status", std::string(kStatusOn));
  ASSERT_TRUE(svc().Answer<ImportEvent>("importFile", std::string(R"({"time":"2026-03-10T12:00:00Z","file":"slow.csv",
    "items":2,"added":2,"duplicates":0,"near":0})")));
  ASSERT_TRUE(PumpUntil([&] { return pw->status.get() && pw->status.get()->imports->on; }));
  Turn();
  EXPECT_EQ(svc().calls.back(), "status(cached,user)");
}

// A row's detail remembers the heights it measured; each change that moves the wrapping is
// measured anew, as a fresh label with the same text, font and margins measures it.
TEST_F(ImportPaneTest, TheDetailsHeightFollowsItsTextFontAndMargins) {
  ImportFolderPane& pane = Open();
  pw->Preview(With(
      {"/in", true, {}, {}, std::vector<ImportEvent>{Event("a.csv", "2026-03-10T11:55:00Z", 15, 12, "Chrome", 2, 1)}}));
  Turn();
  ASSERT_EQ(pane.rows().size(), 1u);
  QLabel* detail = pane.rows()[0]->DetailLabel();
  struct Change {
    const char* what;
    std::function<void(QLabel*)> apply;
  };
  // The changes add up on one label: the doubled font is still set when the margins grow. "As
  // built" comes first so that heights are already remembered when the first real change arrives.
  const Change changes[] = {
      {"as built", [](QLabel*) {}},
      {"a longer text", [](QLabel* l) { l->setText(l->text().repeated(4)); }},
      {"a shorter text", [](QLabel* l) { l->setText("Imported 3 of 3"); }},
      {"the summary again", [](QLabel* l) { l->setText("Imported 12 of 15 from Chrome \u00b7 2 duplicates skipped"); }},
      {"a larger font",
       [](QLabel* l) {
         QFont f = l->font();
         f.setPointSizeF(f.pointSizeF() * 2);
         l->setFont(f);
       }},
      {"wider margins", [](QLabel* l) { l->setContentsMargins(40, 10, 40, 10); }},
      {"a margin", [](QLabel* l) { l->setMargin(12); }},
  };
  for (const Change& c : changes) {
    c.apply(detail);
    // The fresh label has never measured anything, so it gives the right height for the current
    // text, font and margins.
    QLabel fresh;
    fresh.setTextFormat(Qt::PlainText);
    fresh.setWordWrap(true);
    fresh.setFont(detail->font());
    fresh.setContentsMargins(detail->contentsMargins());
    fresh.setMargin(detail->margin());
    fresh.setText(detail->text());
    // 120 and 260 come twice with other widths between them, so the second reading can come from
    // the remembered heights and must still agree.
    for (int w : {120, 260, 120, 600, 260})
      EXPECT_EQ(detail->heightForWidth(w), fresh.heightForWidth(w)) << c.what << " at " << w;
  }
}

// The rows stay when the list moves on and show the imports they now hold: a list that grows,
// shrinks, swaps failed for imported and empties shows no row left over from an earlier one.
TEST_F(ImportPaneTest, EachRowShowsTheImportItNowHolds) {
  ImportFolderPane& pane = Open();
  const ImportEvent ok = Event("a.csv", "2026-03-10T11:55:00Z", 3, 3, {});
  const ImportEvent bad =
      Event("b.zip", "2026-03-09T12:00:00Z", 0, 0, std::nullopt, 0, 0, "That export is damaged and can't be read.");
  struct Shown {
    const char* file;
    const char* a11y;
    const char* symbol;
    const char* detail;
    const char* when;
  };
  const Shown shown_ok{"a.csv", "Imported", "checkmark.circle.fill", "Imported 3 of 3", "5 minutes ago"};
  const Shown shown_bad{"b.zip", "Failed", "xmark.octagon.fill", "That export is damaged and can't be read.",
                        "yesterday"};
  struct Step {
    std::vector<ImportEvent> events;
    std::vector<Shown> rows;
  };
  // The first row goes from imported to failed, back to imported, away, and then to failed. The
  // step after the empty list checks that a row is shown again and "Nothing imported yet" is
  // hidden.
  const Step steps[] = {
      {{ok, bad}, {shown_ok, shown_bad}},
      {{bad, ok, ok}, {shown_bad, shown_ok, shown_ok}},
      {{ok}, {shown_ok}},
      {{}, {}},
      {{bad}, {shown_bad}},
  };
  int at = 0;
  for (const Step& step : steps) {
    SCOPED_TRACE(at++);
    pw->Preview(With({"/in", true, {}, {}, step.events}));
    Turn();
    ASSERT_EQ(pane.rows().size(), step.rows.size());
    EXPECT_EQ(pane.NothingYet()->isVisibleTo(&pane), step.rows.empty());
    // One tooltip is kept for each kind of import. The two times are a day apart, so equal
    // tooltips would mean that a row kept the time of an import it held before.
    QString ok_tip, bad_tip;
    for (size_t i = 0; i < step.rows.size(); ++i) {
      const ImportRowView* row = pane.rows()[i];
      const Shown& want = step.rows[i];
      EXPECT_TRUE(row->isVisibleTo(&pane)) << i;
      EXPECT_EQ(row->FileLabel()->full_text(), want.file) << i;
      EXPECT_EQ(row->FileLabel()->toolTip(), want.file) << i;
      EXPECT_EQ(row->SymbolLabel()->accessibleName(), want.a11y) << i;
      EXPECT_EQ(row->SymbolLabel()->property("symbol").toString(), want.symbol) << i;
      EXPECT_EQ(row->DetailLabel()->text(), want.detail) << i;
      EXPECT_EQ(row->TimeLabel()->text(), want.when) << i;
      (std::string_view(want.a11y) == "Imported" ? ok_tip : bad_tip) = row->TimeLabel()->toolTip();
    }
    if (!ok_tip.isEmpty() && !bad_tip.isEmpty()) {
      EXPECT_NE(ok_tip, bad_tip);
    }
    // The first two rows hold one import of each kind: their pictures differ as well.
    if (step.rows.size() > 1) {
      EXPECT_NE(pane.rows()[0]->SymbolLabel()->pixmap().toImage(), pane.rows()[1]->SymbolLabel()->pixmap().toImage());
    }
  }
}

TEST_F(ImportPaneTest, BadInputIsShownAsData) {
  ImportFolderPane& pane = Open();
  std::vector<ImportEvent> many;
  many.reserve(10000);
  // Markup, a line break, negative counts and 10,000 rows at once: the break becomes a space in
  // the file name, the tags stay visible as plain text, and the counts are written as they came.
  for (int i = 0; i < 10000; i++)
    many.push_back(
        Event("<b>bold</b>\nline " + std::to_string(i) + ".csv", "2026-03-10T11:00:00Z", -5, -1, "<i>x</i>"));
  const std::string huge = "/home/sam/" + std::string(64 * 1024, 'p');
  pw->Preview(With({huge, true, {}, {}, many}));
  Turn();
  ASSERT_EQ(pane.rows().size(), 10000u);
  const ImportRowView* row = pane.rows()[9999];
  EXPECT_EQ(row->FileLabel()->full_text(), "<b>bold</b> line 9999.csv");
  EXPECT_EQ(row->FileLabel()->textFormat(), Qt::PlainText);
  EXPECT_EQ(row->DetailLabel()->textFormat(), Qt::PlainText);
  EXPECT_EQ(row->DetailLabel()->text(), "Imported -1 of -5 from <i>x</i>");
  // The label must not take in the whole path of 65,546 characters, but the tooltip still has all
  // of it.
  EXPECT_LT(pane.FolderLabel()->text().size(), 1000);
  EXPECT_EQ(pane.FolderLabel()->toolTip().size(), static_cast<qsizetype>(huge.size()));

  // A failed operation leaves what the status says.
  Started();
  svc().Script("setImportFolder", Unexpected(MakePasswordsError(-32602, "Choose a folder on this computer.")));
  // The preview comes after the start, whose own status says "off" with no folder. The scripted
  // service would still say so, so a status taken over after the failure would clear the switch,
  // the folder and the row checked below.
  pw->Preview(With({"/home/sam/Exports", true, {}, {}, std::vector<ImportEvent>{many.front()}}));
  Turn();
  panels->answers.push_back("/nowhere");
  pane.FolderButton()->click();
  ASSERT_TRUE(PumpUntil([&] { return pane.ErrorShown() != nullptr; }));
  EXPECT_TRUE(pane.WatchSwitch()->isChecked());
  EXPECT_EQ(pane.FolderLabel()->toolTip(), "/home/sam/Exports");
  EXPECT_EQ(pane.rows().size(), 1u);
}

}  // namespace
}  // namespace vn::app
