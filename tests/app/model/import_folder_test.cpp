// The import folder pane's logic without widgets: the summary of an import, the home folder
// written "~", data on one line, what the pane shows for a status, the advice table, and the
// pane's operations against a service answered step by step.
#include "model/import_folder.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "model/safari_bridge.h"
#include "passwords_helpers.h"

namespace vn::app {
namespace {

using namespace vn::app::testing;

// Builds an event with a fixed time and file name, so rows differ only in what the summary reads.
// The item count comes before the added count, the reverse of the wording: Event(15, 12, ...)
// reads "Imported 12 of 15". With no error given, the event counts as a success.
ImportEvent Event(int64_t items, int64_t added, std::optional<std::string> source, int64_t duplicates, int64_t near,
                  std::optional<std::string> error = std::nullopt) {
  ImportEvent e;
  e.time = At("2026-03-10T11:55:00Z");
  e.file = "export.csv";
  e.source = std::move(source);
  e.items = items;
  e.added = added;
  e.duplicates = duplicates;
  e.near = near;
  e.error = std::move(error);
  return e;
}

// In the well-formed rows added, duplicates and near sum to the items, as in 12 + 2 + 1 = 15. A
// piece for duplicates or near appears only for a count above zero, and only the duplicates piece
// changes its wording for one. The source piece depends on the optional having a value, not on its
// text: an empty source still gives "from " with nothing after it.
TEST(ImportSummaryTest, PiecesAndTheirPlurals) {
  struct Row {
    ImportEvent event;
    const char* want;
  };
  const Row rows[] = {
      {Event(15, 12, "Chrome", 2, 1),
       "Imported 12 of 15 from Chrome \u00b7 2 duplicates skipped \u00b7 1 with a different password kept with a note"},
      {Event(3, 3, std::nullopt, 0, 0), "Imported 3 of 3"},
      {Event(4, 3, "Firefox", 1, 0), "Imported 3 of 4 from Firefox \u00b7 1 duplicate skipped"},
      {Event(2, 0, "Chrome", 2, 0), "Imported 0 of 2 from Chrome \u00b7 2 duplicates skipped"},
      {Event(5, 3, std::nullopt, 0, 2), "Imported 3 of 5 \u00b7 2 with a different password kept with a note"},
      // Counts a service should never send are written as they are, without a piece for them.
      {Event(-1, -3, "", -2, -1), "Imported -3 of -1 from "},
  };
  for (const Row& r : rows) EXPECT_EQ(ImportSummary(r.event), r.want);
}

// Home is replaced only when the path ends right after it or goes on with a slash, so
// /home/samantha stays whole for the home /home/sam. A trailing slash on the home makes no
// difference. A home that is empty or just "/" abbreviates nothing; otherwise each absolute path
// would start with "~".
TEST(ImportFolderTextTest, HomeIsAbbreviatedOnlyAtAFolderBoundary) {
  struct Row {
    const char* path;
    const char* home;
    const char* want;
  };
  const Row rows[] = {
      {"/home/sam/Downloads", "/home/sam", "~/Downloads"},
      {"/home/sam", "/home/sam", "~"},
      {"/home/sam/", "/home/sam", "~/"},
      {"/", "/", "/"},
      {"/home/sam/Downloads", "/home/sam/", "~/Downloads"},
      {"/home/samantha/Downloads", "/home/sam", "/home/samantha/Downloads"},
      {"/home/sam-old", "/home/sam", "/home/sam-old"},
      {"/srv/home/sam/x", "/home/sam", "/srv/home/sam/x"},
      {"/home/sam/x", "", "/home/sam/x"},
      {"/x", "/", "/x"},
      {"", "/home/sam", ""},
  };
  for (const Row& r : rows) EXPECT_EQ(AbbreviateHome(r.path, r.home), r.want) << r.path << " in " << r.home;
}

TEST(ImportFolderTextTest, DataIsShownOnOneLine) {
  // Each line break or tab character becomes a space of its own and runs are not merged, so "\r\n"
  // leaves two spaces between b and c.
  EXPECT_EQ(OneLine("a\nb\r\nc\td"), "a b  c d");
  EXPECT_EQ(OneLine("<b>x</b>"), "<b>x</b>");
  // These separators take several bytes each in UTF-8 yet give one space, so the replacement has
  // to go by character, not by byte. The next check holds the other side: accented letters and the
  // ellipsis pass through.
  EXPECT_EQ(OneLine("a\u2028b\u2029c\u0085d"), "a b c d");
  EXPECT_EQ(OneLine("caf\u00e9 \u2026"), "caf\u00e9 \u2026");
  // The length is passed because a string built from the bare literal would stop at the NUL and
  // hold just "a".
  EXPECT_EQ(OneLine(std::string("a\0b", 3)), "a b");
}

// Leaves the rest of the status at its defaults, so the looks compared below differ only through
// the imports.
StatusResult WithImports(ImportsInfo imports) {
  StatusResult s;
  s.imports = std::move(imports);
  return s;
}

// The braces given to ImportsInfo hold, in order, the folder, whether it is watched, the service
// that syncs it, the problem and the recent imports. An absent status and one without imports must
// look the same, so the pane needs no separate state for a service that has not answered yet.
TEST(ImportFolderLookTest, WhatThePaneShowsForEachState) {
  // No status, and a status without imports: all off.
  for (const std::optional<StatusResult>& s : {std::optional<StatusResult>(), std::optional(StatusResult{})}) {
    const ImportFolderLook look = LookOfImportFolder(s, "/home/sam");
    EXPECT_EQ(look.pill, Health::kDisabled);
    EXPECT_EQ(look.pill_text, "Off");
    EXPECT_FALSE(look.watching);
    EXPECT_EQ(look.watch_detail, "Off: nothing is imported automatically.");
    EXPECT_EQ(look.folder_line, "None");
    EXPECT_EQ(look.folder_tip, "");
    EXPECT_EQ(look.folder_button, "Choose\u2026");
    EXPECT_FALSE(look.cloud_warning.has_value());
    EXPECT_FALSE(look.problem.has_value());
    EXPECT_EQ(look.recent_count(), 0u);
  }

  // A folder with watching off.
  ImportFolderLook look = LookOfImportFolder(WithImports({"/home/sam/Downloads", false, {}, {}, {}}), "/home/sam");
  // A folder that is set but not watched keeps its line, its tip and the "Change" button; only the
  // pill and the detail say off.
  EXPECT_FALSE(look.watching);
  EXPECT_EQ(look.pill_text, "Off");
  EXPECT_EQ(look.folder_line, "~/Downloads");
  EXPECT_EQ(look.folder_tip, "/home/sam/Downloads");
  EXPECT_EQ(look.folder_button, "Change\u2026");
  EXPECT_EQ(look.watch_detail, "Off: nothing is imported automatically.");

  // Watching on.
  look = LookOfImportFolder(WithImports({"/home/sam/Downloads", true, {}, {}, std::vector<ImportEvent>{}}), "/x");
  EXPECT_TRUE(look.watching);
  EXPECT_EQ(look.pill, Health::kOk);
  EXPECT_EQ(look.pill_text, "On");
  EXPECT_EQ(look.watch_detail, "Vantrel checks it every few seconds.");
  // The home passed here is /x, which is no prefix of the folder, so the line shows the full path.
  EXPECT_EQ(look.folder_line, "/home/sam/Downloads");

  // A folder Dropbox syncs: the warning, and the pill asks for set-up.
  look = LookOfImportFolder(WithImports({"/home/sam/Dropbox/In", true, "Dropbox", {}, {}}), "/home/sam");
  // Watching is on here and off in the problem case below, yet both give kSetup: a sync warning or
  // a problem outranks the on/off state when the pill is chosen.
  EXPECT_EQ(look.pill, Health::kSetup);
  EXPECT_EQ(look.cloud_warning,
            "Dropbox syncs this folder, so an export would be uploaded before Vantrel deletes it. "
            "Choose a folder on this Mac only, such as Downloads.");

  // A problem.
  look = LookOfImportFolder(WithImports({"/gone", false, {}, "The import folder can't be read. Choose it again.", {}}),
                            "/home/sam");
  EXPECT_EQ(look.pill, Health::kSetup);
  EXPECT_EQ(look.problem, "The import folder can't be read. Choose it again.");

  // A path of 64 KB with line breaks: one line, whole in the tool-tip.
  std::string huge = "/home/sam/" + std::string(64 * 1024, 'x') + "\nsecond";
  look = LookOfImportFolder(WithImports({huge, true, {}, {}, {}}), "/home/sam");
  EXPECT_EQ(look.folder_line.find('\n'), std::string::npos);
  EXPECT_EQ(look.folder_tip.size(), huge.size());
  // The line break turns into one space and keeps the length, while the nine characters of
  // /home/sam shrink to "~". The path has 10 + 65536 + 7 = 65553 characters, so the line has 65553
  // - 9 + 1 = 65545.
  EXPECT_EQ(look.folder_line.size(), huge.size() - std::string("/home/sam").size() + 1);
}

// An event's error decides the whole row: symbol, accessible text and detail. The failed row
// therefore shows the error text instead of "Imported 0 of 0". The file name goes on one line, but
// its markup stays as literal characters.
TEST(ImportFolderLookTest, RowsShowTheErrorOrTheSummary) {
  ImportEvent ok = Event(15, 12, "Chrome", 2, 1);
  ImportEvent bad = Event(0, 0, std::nullopt, 0, 0, "That file is too large to be a password export.");
  bad.file = "<b>big</b>\nexport.csv";
  const ImportRowLook a = LookOfImport(ok);
  EXPECT_FALSE(a.failed);
  EXPECT_EQ(a.symbol, "checkmark.circle.fill");
  EXPECT_EQ(a.accessible, "Imported");
  EXPECT_EQ(a.detail, ImportSummary(ok));
  const ImportRowLook b = LookOfImport(bad);
  EXPECT_TRUE(b.failed);
  EXPECT_EQ(b.symbol, "xmark.octagon.fill");
  EXPECT_EQ(b.accessible, "Failed");
  EXPECT_EQ(b.file, "<b>big</b> export.csv");
  EXPECT_EQ(b.detail, "That file is too large to be a password export.");
}

TEST(AfterImportTest, SourcesInOrderWithTheirSymbolsAndExactTexts) {
  const std::vector<HelpSource>& s = AfterImportSources();
  std::vector<std::string> names, symbols;
  std::vector<size_t> counts;
  for (const HelpSource& h : s) {
    names.push_back(h.name);
    symbols.push_back(h.symbol);
    counts.push_back(h.steps.size());
  }
  EXPECT_EQ(names, (std::vector<std::string>{"Chrome", "Edge", "Firefox", "Safari and Apple Passwords", "1Password",
                                             "Bitwarden"}));
  EXPECT_EQ(symbols, (std::vector<std::string>{"globe", "globe", "flame", "key.horizontal", "key.fill",
                                               "shield.lefthalf.filled"}));
  EXPECT_EQ(counts, (std::vector<size_t>{3, 3, 3, 3, 2, 2}));
  // The typographic characters, byte for byte.
  EXPECT_EQ(s[0].steps[1],
            "Settings: turn off \xe2\x80\x9cOffer to save passwords\xe2\x80\x9d and \xe2\x80\x9cSign in "
            "automatically\xe2\x80\x9d.");
  // A \x escape takes in every hex digit that follows it. When editing these texts, split the
  // literal if a digit or a letter from a to f comes straight after an escape.
  EXPECT_EQ(s[2].steps[2], "Click Saved Passwords, then \xe2\x8b\xaf \xe2\x80\xba Remove All Passwords.");
  EXPECT_EQ(s[4].steps[1],
            "To stop 1Password offering to save: 1Password \xe2\x80\xba Settings \xe2\x80\xba Autofill, "
            "turn off \xe2\x80\x9cOffer to save logins\xe2\x80\x9d in the browser extension.");
  // The argument is the step's index from zero, while the symbol's number counts from one.
  EXPECT_EQ(StepSymbol(0), "1.circle");
  EXPECT_EQ(StepSymbol(2), "3.circle");
}

// ---- the operations ----------------------------------------------------------------------------

constexpr const char* kImportFolderStatus = R"({"version":"1","dir":"/p","demo":false,"stateReady":true,"connectors":[],
  "rules":[],"imports":{"folder":"/in","on":true}})";
// How the fake service records the status refresh. It follows each successful operation in the
// table below, after the operation's own request.
constexpr const char* kImportFolderStatusCall = "status(cached,user)";

// Runs the pane's operations on a started model over a fake service. A scripted method is answered
// each time it is called, until it is unscripted; a method without a script waits until the test
// calls Answer. Tests choose between the two to look at the state while a request is still open.
class ImportActionsTest : public PasswordsTest {
 public:
  void SetUp() override {
    PasswordsTest::SetUp();
    // Set before Start, so the scripts are in place when the service is made and the start does
    // not hang on an open request.
    on_make = [](FakeService& s) {
      s.Script("status", std::string(kImportFolderStatus));
      s.Script("ping", std::string("{}"));
    };
    ASSERT_TRUE(Run(model->Start(std::nullopt, false)));
    // Drops the requests made by the start, so a test sees only those of its own operations.
    svc().calls.clear();
    actions = std::make_unique<ImportFolderActions>(*model, *MainExecutor::Shared(), [this] { ++changes; });
  }
  void TearDown() override {
    // The actions refer to the model, so they must go before the base class tears it down.
    actions.reset();
    PasswordsTest::TearDown();
  }
  // Runs the loop until no operation is working. It holds at once when none was started, as after
  // a cancelled panel.
  bool Settled() {
    return PumpUntil([&] { return !actions->state().working; });
  }
  std::unique_ptr<ImportFolderActions> actions;
  int changes = 0;
};

// A cancelled panel sends nothing, and turning off is the folder request with an empty path. Paths
// with spaces or shell characters must arrive unchanged, since they travel as JSON strings.
TEST_F(ImportActionsTest, EachAnswerOfThePanelsSendsItsRequest) {
  struct Row {
    const char* name;
    std::function<void(ImportFolderActions&)> act;
    std::vector<std::string> calls;
  };
  const Row rows[] = {
      {"folder panel cancelled", [](ImportFolderActions& a) { a.FolderChosen(std::nullopt); }, {}},
      {"a folder chosen",
       [](ImportFolderActions& a) { a.FolderChosen("/home/sam/Down loads"); },
       {R"(setImportFolder({"path":"/home/sam/Down loads"}))", kImportFolderStatusCall}},
      {"turned off",
       [](ImportFolderActions& a) { a.TurnOff(); },
       {R"(setImportFolder({"path":""}))", kImportFolderStatusCall}},
      {"file panel cancelled", [](ImportFolderActions& a) { a.FileChosen(std::nullopt); }, {}},
      {"a file chosen, delete on",
       [](ImportFolderActions& a) { a.FileChosen("/tmp/$(rm -rf ~)/a.csv"); },
       {R"(importFile({"path":"/tmp/$(rm -rf ~)/a.csv","delete":true}))", kImportFolderStatusCall}},
      {"a file chosen, delete off",
       [](ImportFolderActions& a) {
         // The rows share one actions object, so the flag is put back to true for any later row.
         // Doing so right after FileChosen is harmless, because the request has already taken its
         // value.
         a.SetDeleteAfter(false);
         a.FileChosen("/tmp/b.csv");
         a.SetDeleteAfter(true);
       },
       {R"(importFile({"path":"/tmp/b.csv","delete":false}))", kImportFolderStatusCall}},
  };
  svc().Script("setImportFolder", std::string(R"({"ok":true})"));
  svc().Script("importFile", std::string(R"({"time":"2026-03-10T12:00:00Z","file":"a.csv","items":2,"added":2,
    "duplicates":0,"near":0})"));
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    svc().calls.clear();
    r.act(*actions);
    ASSERT_TRUE(Settled());
    EXPECT_EQ(svc().calls, r.calls);
    // The streamed error is evaluated only when the expectation fails, which is exactly when the
    // optional has a value to dereference.
    EXPECT_FALSE(actions->state().error.has_value()) << *actions->state().error;
  }
  // Left by the last row: two items, two added, no source and no duplicates, so the sentence has
  // no further pieces.
  EXPECT_EQ(actions->state().notice, "Imported 2 of 2");
}

TEST_F(ImportActionsTest, AnOperationClearsBothBannersAndEndsInOne) {
  // An import answered with an error in its event: the orange banner with that text, no notice.
  actions->FileChosen("/tmp/a.csv");
  // The working flag is set before FileChosen returns, while the request reaches the service only
  // as the loop runs; hence the pump before answering.
  EXPECT_TRUE(actions->state().working);
  ASSERT_TRUE(PumpUntil([&] { return svc().Waits("importFile"); }));
  // The call itself succeeds and the failure is a field of the event, unlike the refusals below,
  // which come back as errors of the call. Both must end in the same banner.
  ASSERT_TRUE(svc().Answer<ImportEvent>("importFile", std::string(R"({"time":"2026-03-10T12:00:00Z","file":"a.csv",
    "items":0,"added":0,"duplicates":0,"near":0,"error":"That file is too large to be a password export."})")));
  ASSERT_TRUE(Settled());
  EXPECT_EQ(actions->state().error, "That file is too large to be a password export.");
  EXPECT_FALSE(actions->state().notice.has_value());

  // The next operation clears the error at once; a refusal ends in its friendly text.
  actions->FolderChosen("/nope");
  EXPECT_TRUE(actions->state().working);
  EXPECT_FALSE(actions->state().error.has_value());
  ASSERT_TRUE(PumpUntil([&] { return svc().Waits("setImportFolder"); }));
  ASSERT_TRUE(svc().Answer<SetImportFolderResult>(
      "setImportFolder", Unexpected(MakePasswordsError(-32602, "Choose a folder on this computer."))));
  ASSERT_TRUE(Settled());
  EXPECT_EQ(actions->state().error, "Choose a folder on this computer.");
  // Nothing follows a failure: no status refresh.
  EXPECT_EQ(svc().calls.back(), R"(setImportFolder({"path":"/nope"}))");

  // A time-out reads as the model words it.
  actions->TurnOff();
  ASSERT_TRUE(PumpUntil([&] { return svc().Waits("setImportFolder"); }));
  ASSERT_TRUE(svc().Answer<SetImportFolderResult>("setImportFolder",
                                                  Unexpected(MakePasswordsError(-2, "setImportFolder timed out."))));
  ASSERT_TRUE(Settled());
  // The expected text is built from another message with the same code, so the wording must come
  // from the code and not from what the service wrote.
  EXPECT_EQ(actions->state().error, PasswordsModel::Friendly(MakePasswordsError(-2, "x")));

  // A successful import: the notice; dismissing it clears it.
  svc().Script("importFile", std::string(R"({"time":"2026-03-10T12:00:00Z","file":"a.csv","source":"Chrome",
    "items":15,"added":12,"duplicates":2,"near":1})"));
  actions->FileChosen("/tmp/a.csv");
  ASSERT_TRUE(Settled());
  EXPECT_FALSE(actions->state().error.has_value());
  EXPECT_EQ(actions->state().notice,
            "Imported 12 of 15 from Chrome \u00b7 2 duplicates skipped \u00b7 1 with a "
            "different password kept with a note");
  actions->DismissNotice();
  EXPECT_FALSE(actions->state().notice.has_value());
}

TEST_F(ImportActionsTest, DeleteIsReadWhenTheFileIsChosen) {
  actions->FileChosen("/tmp/slow.csv");
  ASSERT_TRUE(PumpUntil([&] { return svc().Waits("importFile"); }));
  actions->SetDeleteAfter(false);  // flipped while the import runs
  // The request keeps the value the flag had when the file was chosen; flipping it later affects
  // only the next import.
  EXPECT_EQ(svc().calls.back(), R"(importFile({"path":"/tmp/slow.csv","delete":true}))");
  ASSERT_TRUE(svc().Answer<ImportEvent>("importFile", std::string(R"({"time":"2026-03-10T12:00:00Z","file":"s.csv",
    "items":1,"added":1,"duplicates":0,"near":0})")));
  ASSERT_TRUE(Settled());
  // Finishing the import must not put back the value it started with.
  EXPECT_FALSE(actions->state().delete_after);
}

TEST_F(ImportActionsTest, AnAnswerAfterThePaneIsGoneUpdatesTheModelOnly) {
  actions->FileChosen("/tmp/slow.csv");
  ASSERT_TRUE(PumpUntil([&] { return svc().Waits("importFile"); }));
  // Destroys the pane's object while its request is open. The answer must then reach the model
  // without touching the freed object or its change callback.
  actions.reset();
  ASSERT_TRUE(svc().Answer<ImportEvent>("importFile", std::string(R"({"time":"2026-03-10T12:00:00Z","file":"s.csv",
    "items":1,"added":1,"duplicates":0,"near":0})")));
  // Must come before the loop runs again. Otherwise the refresh after the import would get the
  // scripted status, which has no recent imports, and the wait below would not end.
  svc().Unscript("status");
  ASSERT_TRUE(PumpUntil([&] { return svc().Waits("status"); }));
  ASSERT_TRUE(svc().Answer<StatusResult>("status", std::string(R"({"version":"1","dir":"/p","demo":false,
    "stateReady":true,"connectors":[],"rules":[],"imports":{"folder":"/in","on":true,"recent":[{"time":
    "2026-03-10T12:00:00Z","file":"s.csv","items":1,"added":1,"duplicates":0,"near":0}]}})")));
  // The status from the start already has imports but no recent list, so dereferencing is valid
  // from the first check, and the list appearing shows that the new status has arrived.
  ASSERT_TRUE(PumpUntil([&] { return model->status.get()->imports->recent.has_value(); }));
  EXPECT_EQ(model->status.get()->imports->recent->size(), 1u);
}

}  // namespace
}  // namespace vn::app
