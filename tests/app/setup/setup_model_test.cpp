/*
 * Drives the setup model against the scripted core, through creating an account and through
 * joining one. Creating goes from the words to the confirmation, the core's create, the saved
 * identity and then Safari's folder; joining takes the text first and sends the join after the
 * folder. Many tests set the step and its fields directly to start in the middle of that path.
 * They then check three things together: the step reached, the error shown and the exact calls the
 * core received. The latter part covers identities that could not be stored, where the account
 * exists but the flow must neither go on nor make a second one.
 */
#include "setup/setup_model.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <set>

#include "keys/words.h"
#include "model/keychain.h"
#include "setup/recovery_text.h"
#include "setup_fakes.h"
#include "support/error_matchers.h"

namespace vn::app::testing {
namespace {

using Step = SetupModel::Step;
using Mode = SetupModel::Mode;

// The default prefix gives the same words as SetupCore::Secret24, joined with single spaces as the
// core receives them; another prefix tells typed words from the core's own.
std::string Words24(const char* prefix = "w") {
  std::string s;
  for (int i = 1; i <= 24; i++) s += std::string(i > 1 ? " " : "") + prefix + std::to_string(i);
  return s;
}

class SetupModelTest : public SetupTest {
 protected:
  void Type(std::vector<std::string> entries) { setup->checkEntries = std::move(entries); }
};

TEST_F(SetupModelTest, CreateSendsTheWordsAndStoresTheIdentity) {
  Do(setup->StartNew());
  EXPECT_EQ(setup->step.get(), Step::kShowWords);
  EXPECT_EQ(setup->words.get().size(), 24u);
  EXPECT_EQ(setup->kit.get(), SetupCore::Secret24().kit);
  setup->wroteDown = true;
  setup->ToConfirm();
  ASSERT_EQ(setup->step.get(), Step::kConfirmWords);
  // A copy, since it is compared at the end with what the model still holds.
  const std::vector<int> idx = setup->checkIndices;
  ASSERT_EQ(idx.size(), 3u);
  EXPECT_TRUE(idx[0] < idx[1] && idx[1] < idx[2]);
  EXPECT_FALSE(setup->ConfirmReady());
  std::vector<std::string> typed;
  // Indices count from 0 and the words from 1, so index 2 is typed as "  W3,", which has to be
  // read as "w3".
  for (int i : idx) typed.push_back("  W" + std::to_string(i + 1) + ",");  // spaces, capital, comma
  Type(typed);
  EXPECT_TRUE(setup->ConfirmReady());
  Do(setup->ConfirmAndCreate());
  EXPECT_EQ(setup->error.get(), std::nullopt);
  EXPECT_EQ(setup->step.get(), Step::kFolder);
  ASSERT_GE(core->calls.size(), 3u);
  // calls[0] is the "newSecret" from StartNew. Create gets the whole phrase, not just the three
  // words typed.
  EXPECT_EQ(core->calls[1], "create(" + Words24() + ")");
  EXPECT_EQ(core->calls[2], "unlock");
  auto stored = app->store->Load();
  ASSERT_TRUE(stored.has_value() && stored->has_value());
  // What is stored is the JSON that create answered with, unchanged.
  EXPECT_EQ((*stored)->Encode().value(), R"({"device":"d1"})");
  EXPECT_TRUE(settings->Bool(AppSettings::kPasswordsNewsSeen));
  // Once the identity is stored the secret has no more use, so the words, the code and the typed
  // entries are emptied.
  EXPECT_TRUE(setup->words.get().empty());
  EXPECT_EQ(setup->kit.get(), std::nullopt);
  EXPECT_EQ(setup->checkEntries.get(), std::vector<std::string>(3));
  EXPECT_EQ(setup->checkIndices.get(), idx) << "kept";
  EXPECT_FALSE(setup->busy);
}

TEST_F(SetupModelTest, ToConfirmDrawsThroughTheRandomSourceAndSorts) {
  Do(setup->StartNew());
  // Each draw is the index swapped into the last place: 17, then 9, then 2 end up last-but.
  draws = {2, 9, 17};
  setup->ToConfirm();
  const std::vector<int> first = setup->checkIndices;
  ASSERT_EQ(first.size(), 3u);
  EXPECT_TRUE(std::is_sorted(first.begin(), first.end()));
  EXPECT_EQ(std::set<int>(first.begin(), first.end()).size(), 3u);
  draws = {5, 1, 20, 3};
  // Begins the new list at its first draw, however many the first call used.
  next = 0;
  setup->ToConfirm();
  EXPECT_NE(setup->checkIndices.get(), first) << "a new choice each time";

  // With three words there is nothing to choose, so the positions are simply 0, 1 and 2, and each
  // gets an empty entry.
  setup->words = std::vector<std::string>{"a", "b", "c"};
  setup->ToConfirm();
  EXPECT_EQ(setup->checkIndices.get(), (std::vector<int>{0, 1, 2})) << "fewer than four: every position";
  EXPECT_EQ(setup->checkEntries.get(), std::vector<std::string>(3));
}

TEST_F(SetupModelTest, TypedWordsAreTrimmedAtTheEndsOnly) {
  struct Case {
    std::string typed;
    std::string want;
  } cases[] = {
      {" Kayak,", "kayak"}, {"\t\"kayak\".\n", "kayak"}, {"kay ak", "kay ak"},
      {" .,;! ", ""},       {"ÉCLAIR", "éclair"},        {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(SetupModel::NormalizeTyped(c.typed), c.want) << c.typed;
  // " .," is not empty as typed but is once normalized, so it doesn't count as an entry.
  setup->checkEntries = std::vector<std::string>{"a", " .,", "c"};
  EXPECT_FALSE(setup->ConfirmReady());
  // ConfirmReady looks at the entries there are, so an empty list is ready. ConfirmAndCreate
  // therefore has to cope with fewer entries than positions.
  setup->checkEntries = std::vector<std::string>{};
  EXPECT_TRUE(setup->ConfirmReady());
}

TEST_F(SetupModelTest, MismatchNamesTheSmallestPositionAndSendsNothing) {
  Do(setup->StartNew());
  // Index 2 wants "w3" and matches; 9 and 17 are both wrong. The smaller is named, counted from 1:
  // word 10.
  setup->checkIndices = std::vector<int>{2, 9, 17};
  setup->checkEntries = std::vector<std::string>{"w3", "wrong", "wrong"};
  setup->step = Step::kConfirmWords;
  Do(setup->ConfirmAndCreate());
  EXPECT_EQ(setup->error.get(),
            std::optional<std::string>(
                "Word 10 doesn't match. Check what you wrote down (or go back to see the words again)."));
  EXPECT_EQ(setup->step.get(), Step::kConfirmWords);
  // "newSecret" came from StartNew; the mismatch is found before anything goes to the core.
  EXPECT_EQ(core->calls, std::vector<std::string>{"newSecret"});
  // A word with a space inside does not match.
  setup->checkEntries = std::vector<std::string>{"w 3", "w10", "w18"};
  Do(setup->ConfirmAndCreate());
  // The space after the number is part of the comparison, so "Word 30" would not pass for "Word
  // 3".
  EXPECT_EQ(setup->error.get()->substr(0, 7), "Word 3 ");
}

// Positions outside the words or the entries (the preview's fixed positions over three words,
// the positions kept after the words were cleared) are a mismatch, never a read out of range.
TEST_F(SetupModelTest, PositionsOutsideTheListsAreAMismatch) {
  // SetPreview sets the positions 2, 9 and 17 whatever the number of words. Index 2 finds "kayak"
  // and matches, then index 9 lies beyond the three words, which gives word 10.
  setup->SetPreview({"a", "b", "kayak"});
  setup->checkEntries = std::vector<std::string>{"kayak", "x", "y"};
  Do(setup->ConfirmAndCreate());
  EXPECT_EQ(setup->error.get()->substr(0, 8), "Word 10 ");
  setup->words = std::vector<std::string>(24, "kayak");
  // All 24 words are there now, but the second position has no entry to compare, so word 10 is
  // named again.
  setup->checkEntries = std::vector<std::string>{"kayak"};  // fewer entries than positions
  Do(setup->ConfirmAndCreate());
  EXPECT_EQ(setup->error.get()->substr(0, 8), "Word 10 ");
  // Without words even index 2 is out of range, so the first position fails and word 3 is named,
  // although the entries are filled.
  setup->words.set(std::vector<std::string>{});
  setup->checkEntries = std::vector<std::string>(3, "kayak");
  Do(setup->ConfirmAndCreate());
  EXPECT_EQ(setup->error.get()->substr(0, 7), "Word 3 ");
  EXPECT_TRUE(core->calls.empty());
}

TEST_F(SetupModelTest, TwoQuickPressesSendOneCreate) {
  Do(setup->StartNew());
  setup->checkIndices = std::vector<int>{0, 1, 2};
  setup->checkEntries = std::vector<std::string>{"w1", "w2", "w3"};
  // Keeps the first create unanswered, so that the model is still busy when the other operations
  // arrive.
  core->hold = true;
  Spawn(app->exec(), setup->ConfirmAndCreate());
  Spawn(app->exec(), setup->ConfirmAndCreate());
  ASSERT_TRUE(PumpUntil([&] { return core->held.size() == 1; }));
  EXPECT_TRUE(setup->busy);
  // Both end at once without a call to the core, because the model is busy. If they waited for the
  // held answer, Do would not come to its end before Release.
  Do(setup->Join());  // nothing else talks to the core meanwhile
  Do(setup->UseFolder("/x"));
  core->Release();
  ASSERT_TRUE(PumpUntil([&] { return setup->step.get() == Step::kFolder; }));
  int creates = 0;
  for (const auto& c : core->calls) creates += c.rfind("create", 0) == 0 ? 1 : 0;
  EXPECT_EQ(creates, 1);
  EXPECT_EQ(std::count(core->calls.begin(), core->calls.end(), "setSafariPath(/x)"), 0);
}

TEST_F(SetupModelTest, WordsEnteredCountsTheWords) {
  struct Case {
    const char* name;
    std::string text;
    std::optional<std::string> error;
  } cases[] = {
      {"empty", "", "That's 0 words. Your recovery words are 24 words."},
      {"one", "abandon", "That's 1 word. Your recovery words are 24 words."},
      {"25", Words24() + " extra", "That's 25 words. Your recovery words are 24 words."},
      {"24", Words24(), std::nullopt},
      {"a code and stray words", "my code vantrel:v1:ABCD ok", std::nullopt},
      {"the prefix alone", "vantrel:v1:", std::nullopt},
  };
  for (const auto& c : cases) {
    // Takes the model back to the join step and clears the last error, so a case doesn't inherit
    // the result of the one before.
    setup->StartJoin();
    setup->joinText = c.text;
    setup->WordsEntered();
    EXPECT_EQ(setup->error.get(), c.error) << c.name;
    EXPECT_EQ(setup->step.get(), c.error ? Step::kJoin : Step::kFolder) << c.name;
  }
  // The words are counted in the model alone; nothing has been sent by the time the folder step
  // shows.
  EXPECT_TRUE(core->calls.empty());
}

struct JoinCase {
  const char* name;
  // 0 and -1 both skip the choice step: without bookmarks, or without a count, there is nothing to
  // ask about.
  int64_t bookmarks;  // as the core counts them; -1: status fails
  bool merge;         // the user picks merge on the choice step
  bool iCloud;
  std::vector<std::string> calls;
  Step end;
  bool replaced;
};

TEST_F(SetupModelTest, JoinThroughTheFolder) {
  const std::string code = "vantrel:v1:" + std::string(52, 'B');
  // Each case lists the exact calls in order: the folder, the status for the bookmark count, the
  // join and the unlock. Where a choice is needed, UseFolder stops after the status and the later
  // Join sends the rest. The end is kAllow with iCloud and kDone without.
  const std::vector<JoinCase> cases = {
      {"empty Safari joins at once",
       0,
       false,
       false,
       {"setSafariPath(/s)", "status", "join(" + code + ")", "unlock"},
       Step::kDone,
       false},
      {"no count joins at once",
       -1,
       false,
       false,
       {"setSafariPath(/s)", "status", "join(" + code + ")", "unlock"},
       Step::kDone,
       false},
      {"214 replaced",
       214,
       false,
       true,
       {"setSafariPath(/s)", "status", "join(" + code + ",replace)", "unlock"},
       Step::kAllow,
       true},
      {"214 merged",
       214,
       true,
       false,
       {"setSafariPath(/s)", "status", "join(" + code + ")", "unlock"},
       Step::kDone,
       false},
  };
  for (const auto& c : cases) {
    setup->Reset();
    // The log belongs to the core and not to the model, so Reset doesn't empty it.
    core->calls.clear();
    core->safariPath = SafariPathResult{true, true, c.iCloud};
    if (c.bookmarks < 0) {
      core->status = Unexpected(Fail(CoreError::Kind::Network));
    } else {
      CoreStatus s = StatusOf(true, true);
      s.safari.bookmarks = c.bookmarks;
      core->status = s;
    }
    setup->StartJoin();
    // The code has its full 52 characters, so reading ends there. After a shorter one the space
    // would be skipped and "more" taken as code letters. The join below gets the code alone,
    // without the stray words.
    setup->joinText = "stray words " + code + " more";
    setup->WordsEntered();
    Do(setup->UseFolder("/s"));
    // In the other cases UseFolder has already sent the join, and a second Join here would add to
    // the calls.
    if (c.bookmarks > 0) {
      ASSERT_EQ(setup->step.get(), Step::kJoinChoice) << c.name;
      // Replacing is the choice made beforehand, so a case that merges has to change it.
      EXPECT_EQ(setup->joinChoice.get(), SetupModel::JoinChoice::kReplace) << c.name;
      EXPECT_EQ(setup->safariBookmarks.get(), c.bookmarks) << c.name;
      if (c.merge) setup->joinChoice = SetupModel::JoinChoice::kMerge;
      Do(setup->Join());
    }
    EXPECT_EQ(core->calls, c.calls) << c.name;
    EXPECT_EQ(setup->step.get(), c.end) << c.name;
    EXPECT_EQ(setup->replaced.get(), c.replaced) << c.name;
    EXPECT_EQ(setup->joinText.get(), "") << c.name;
  }
}

TEST_F(SetupModelTest, SkippingSafariWhileJoiningJoinsAtOnce) {
  setup->StartJoin();
  setup->joinText = Words24("x");
  setup->WordsEntered();
  Do(setup->SkipSafari());
  // No status is asked for: with Safari skipped there are no bookmarks to merge or replace. The
  // join goes out without "replace".
  EXPECT_EQ(core->calls, (std::vector<std::string>{"setSafariOff", "join(" + Words24("x") + ")", "unlock"}));
  EXPECT_EQ(setup->step.get(), Step::kDone);
  EXPECT_TRUE(setup->safariSkipped);
  EXPECT_FALSE(setup->iCloud);
}

TEST_F(SetupModelTest, CreateEndsOnAllowWithICloudAndOnDoneWithout) {
  for (bool iCloud : {true, false}) {
    setup->Reset();
    core->safariPath = SafariPathResult{true, true, iCloud};
    // After Reset the mode is create, so a folder that is accepted ends the flow without a join.
    Do(setup->UseFolder("/s"));
    EXPECT_EQ(setup->step.get(), iCloud ? Step::kAllow : Step::kDone);
  }
  setup->Reset();
  // With the second flag false the folder is refused: the step stays and a fixed sentence explains
  // it.
  core->safariPath = SafariPathResult{true, false, false};
  // Reset went back to the welcome step, so the folder step is set again to show that the failure
  // leaves it in place.
  setup->step = Step::kFolder;
  Do(setup->UseFolder("/s"));
  EXPECT_EQ(setup->error.get(), std::optional<std::string>(SetupModel::kUnreadableFolder));
  EXPECT_EQ(setup->step.get(), Step::kFolder);
  EXPECT_EQ(setup->errorFix.get(), std::nullopt);
}

TEST_F(SetupModelTest, FailuresBecomeTheErrorLine) {
  // rejected: the update fix.
  core->secret = Unexpected(Fail(CoreError::Kind::Rejected, "Update Vantrel to continue."));
  Do(setup->StartNew());
  EXPECT_EQ(setup->error.get(), std::optional<std::string>("Update Vantrel to continue."));
  EXPECT_EQ(setup->errorFix.get(), std::optional<Problem::Fix>(Problem::Fix::kCheckForUpdates));
  // A failed StartNew leaves the step where it was and clears busy, so the button can be pressed
  // again.
  EXPECT_EQ(setup->step.get(), Step::kWelcome);
  EXPECT_FALSE(setup->busy);

  // unknown on the choice step: the words were refused.
  core->joined = Unexpected(Fail(CoreError::Kind::Unknown, "Those words don't open an account."));
  setup->StartJoin();
  setup->joinText = Words24();
  setup->step = Step::kJoinChoice;
  Do(setup->Join());
  EXPECT_TRUE(setup->wordsRefused);
  EXPECT_EQ(setup->errorFix.get(), std::nullopt);
  EXPECT_EQ(setup->joinText.get(), Words24()) << "kept for another try";
  // ... but not while the join step itself shows.
  setup->step = Step::kJoin;
  Do(setup->Join());
  EXPECT_FALSE(setup->wordsRefused);
  // Another kind on the choice step: no fix, not refused.
  core->joined = Unexpected(Fail(CoreError::Kind::Network, "offline"));
  setup->step = Step::kJoinChoice;
  Do(setup->Join());
  EXPECT_FALSE(setup->wordsRefused);
  EXPECT_EQ(setup->error.get(), std::optional<std::string>("offline"));
}

// No keyring can keep the identity: said in one sentence, and neither create nor join is sent.
TEST_F(SetupModelTest, NoKeyringSendsNothing) {
  auto store = std::make_shared<RefusingStore>();
  // The raw message names a D-Bus path. The error line must show NoKeyringError::kText instead.
  store->prepare = MakeError<NoKeyringError>("Object does not exist at path /org/freedesktop/secrets/collection/login");
  // Replaced before the model's operations run, since they work with the store the app model
  // holds.
  app->store = store;
  Do(setup->StartNew());
  setup->checkIndices = std::vector<int>{0, 1, 2};
  setup->checkEntries = std::vector<std::string>{"w1", "w2", "w3"};
  setup->step = Step::kConfirmWords;
  Do(setup->ConfirmAndCreate());
  EXPECT_EQ(setup->error.get(), std::optional<std::string>(NoKeyringError::kText));
  EXPECT_EQ(setup->errorFix.get(), std::nullopt);
  EXPECT_FALSE(setup->storeRetry);
  EXPECT_EQ(setup->step.get(), Step::kConfirmWords);
  // The words stay, so the user can try again after setting up a keyring without writing down new
  // ones.
  EXPECT_EQ(setup->words.get().size(), 24u);

  setup->StartJoin();
  setup->joinText = Words24();
  setup->step = Step::kJoinChoice;
  Do(setup->Join());
  EXPECT_EQ(setup->error.get(), std::optional<std::string>(NoKeyringError::kText));
  EXPECT_EQ(setup->joinText.get(), Words24());
  EXPECT_EQ(std::count_if(core->calls.begin(), core->calls.end(),
                          [](const std::string& c) { return c.starts_with("create") || c.starts_with("join"); }),
            0);
  // Prepare is asked before the core, so an account is not made when there is nowhere to keep its
  // identity. The store would have refused a save as well, and a count of 0 shows that none was
  // tried.
  EXPECT_EQ(store->saves, 0);
}

// The account was made but its identity not kept: no forget, a plain sentence with Try Again,
// and every way on stores the same identity instead of asking the server for another account
// (which it would refuse as taken).
TEST_F(SetupModelTest, AFailedSaveKeepsTheAccountAndTriesStoringAgain) {
  auto store = std::make_shared<RefusingStore>();
  // ConfirmAndCreate uses up one refusal each time it is called, twice in all, and RetryStore
  // makes the third attempt, which succeeds. That is why saves is 3 below while create was sent
  // once.
  store->refusals = 2;
  app->store = store;
  Do(setup->StartNew());
  setup->checkIndices = std::vector<int>{0, 1, 2};
  setup->checkEntries = std::vector<std::string>{"w1", "w2", "w3"};
  setup->step = Step::kConfirmWords;
  Do(setup->ConfirmAndCreate());
  EXPECT_EQ(std::count(core->calls.begin(), core->calls.end(), "forget"), 0);
  // Unlocking waits for the identity to be stored, so it has not been sent yet.
  EXPECT_EQ(std::count(core->calls.begin(), core->calls.end(), "unlock"), 0);
  EXPECT_EQ(setup->error.get(), std::optional<std::string>(SetupModel::kNotStored));
  EXPECT_EQ(setup->errorFix.get(), std::nullopt) << "no update is advised";
  EXPECT_TRUE(setup->storeRetry);
  EXPECT_TRUE(setup->identityUnsaved());
  EXPECT_EQ(setup->step.get(), Step::kConfirmWords);
  EXPECT_EQ(setup->words.get().size(), 24u);
  // The setting is written only with a stored identity; it turns true after the retry.
  EXPECT_FALSE(settings->Bool(AppSettings::kPasswordsNewsSeen));

  // "Create Account" again: the save again, not another account.
  Do(setup->ConfirmAndCreate());
  EXPECT_EQ(setup->error.get(), std::optional<std::string>(SetupModel::kNotStored));
  // The error line's "Try Again": stored, unlocked, and on to Safari's folder.
  Do(setup->RetryStore());
  EXPECT_EQ(setup->error.get(), std::nullopt);
  EXPECT_FALSE(setup->storeRetry);
  EXPECT_FALSE(setup->identityUnsaved());
  EXPECT_EQ(setup->step.get(), Step::kFolder);
  EXPECT_EQ(std::count_if(core->calls.begin(), core->calls.end(),
                          [](const std::string& c) { return c.starts_with("create"); }),
            1);
  EXPECT_EQ(std::count(core->calls.begin(), core->calls.end(), "unlock"), 1);
  EXPECT_EQ(store->saves, 3);
  ASSERT_TRUE(store->saved.has_value());
  EXPECT_TRUE(setup->words.get().empty());
  EXPECT_TRUE(settings->Bool(AppSettings::kPasswordsNewsSeen));
}

// A join whose identity could not be kept goes on as the join would have once it is.
TEST_F(SetupModelTest, AJoinStoredOnTheSecondTryGoesOnAsTheJoin) {
  auto store = std::make_shared<RefusingStore>();
  store->refusals = 1;
  app->store = store;
  setup->StartJoin();
  setup->joinText = Words24();
  // Set by hand because the folder step, which fills these fields, is left out. They decide how
  // the join goes on after the second try.
  setup->iCloud = true;
  setup->safariBookmarks = 214;
  setup->step = Step::kJoinChoice;
  Do(setup->Join());
  EXPECT_TRUE(setup->storeRetry);
  EXPECT_EQ(setup->joinText.get(), Words24());
  // The core already joined the first time, so this press only stores the identity. The flow must
  // still remember that the join was a replacing one and that iCloud leads to the allow step.
  Do(setup->Join());  // "Join and Replace" again
  EXPECT_EQ(setup->step.get(), Step::kAllow);
  EXPECT_TRUE(setup->replaced);
  // One join for two presses: the second did not reach the core.
  EXPECT_EQ(
      std::count_if(core->calls.begin(), core->calls.end(), [](const std::string& c) { return c.starts_with("join"); }),
      1);
}

// Leaving the flow with an identity that was never kept: vantrel-core forgets the account.
TEST_F(SetupModelTest, LeavingWithAnUnkeptIdentityForgetsIt) {
  // With its default refusals this store turns down the save, which leaves the identity unsaved.
  app->store = std::make_shared<RefusingStore>();
  Do(setup->StartNew());
  setup->checkIndices = std::vector<int>{0, 1, 2};
  setup->checkEntries = std::vector<std::string>{"w1", "w2", "w3"};
  setup->step = Step::kConfirmWords;
  Do(setup->ConfirmAndCreate());
  ASSERT_TRUE(setup->identityUnsaved());
  setup->Reset();
  // Reset returns before the forget reaches the core, so the executor is pumped until it is the
  // last call.
  ASSERT_TRUE(PumpUntil([&] { return !core->calls.empty() && core->calls.back() == "forget"; }));
  EXPECT_FALSE(setup->identityUnsaved());
  EXPECT_FALSE(setup->storeRetry);
}

// 24 words read from a picture are judged by the keys module: the right phrase passes; a word
// off the list, or two words swapped, fail.
TEST_F(SetupModelTest, CheckWordsIsTheKeysModulesCheck) {
  const std::vector<std::string> phrase = {"abandon", "abandon", "abandon", "abandon", "abandon", "abandon",
                                           "abandon", "abandon", "abandon", "abandon", "abandon", "abandon",
                                           "abandon", "abandon", "abandon", "abandon", "abandon", "abandon",
                                           "abandon", "abandon", "abandon", "abandon", "abandon", "art"};
  EXPECT_THAT(SetupModel::CheckWords(phrase), vn::testing::IsOk());
  std::vector<std::string> swapped = phrase;
  // Indices 22 and 23 hold the two words that differ; swapping two equal ones would change
  // nothing. Both words are still on the list and the length is right, so only the checksum can
  // tell.
  std::swap(swapped[22], swapped[23]);
  EXPECT_THAT(SetupModel::CheckWords(swapped), vn::testing::IsError(keys::ErrPhraseChecksum));
  std::vector<std::string> misread = phrase;
  misread[3] = "abandn";
  EXPECT_FALSE(SetupModel::CheckWords(misread).ok());
  // A wrong length has an error of its own and is not reported as a bad checksum.
  EXPECT_THAT(SetupModel::CheckWords({"abandon"}), vn::testing::IsError(keys::ErrPhraseLength));
}

TEST_F(SetupModelTest, AllowSafari) {
  // In the demo the step counts as allowed without running anything against Safari.
  app->isDemo = true;
  setup->step = Step::kAllow;
  Do(setup->AllowSafari());
  EXPECT_EQ(setup->step.get(), Step::kDone);
  EXPECT_EQ(safari->runs, 0);
  EXPECT_EQ(setup->automation.get()->kind, TriggerResult::Case::kOk);

  app->isDemo = false;
  setup->Reset();
  setup->step = Step::kAllow;
  // A denial is an answer and not a failure: it is kept in `automation`, and the error line stays
  // empty.
  safari->result = {TriggerResult::Case::kDenied, ""};
  Do(setup->AllowSafari());
  EXPECT_EQ(setup->step.get(), Step::kAllow);
  EXPECT_EQ(setup->error.get(), std::nullopt);
  EXPECT_EQ(setup->automation.get()->kind, TriggerResult::Case::kDenied);

  safari->result = {TriggerResult::Case::kFailed, "timed out"};
  Do(setup->AllowSafari());
  EXPECT_EQ(setup->error.get(), std::optional<std::string>(
                                    "Safari didn't respond (timed out). Make sure Safari can open, then try again."));
  EXPECT_EQ(setup->step.get(), Step::kAllow);
  safari->result = {TriggerResult::Case::kOk, ""};
  Do(setup->AllowSafari());
  EXPECT_EQ(setup->step.get(), Step::kDone);
  // One run each for denied, failed and allowed; the demo added none.
  EXPECT_EQ(safari->runs, 3);
}

TEST_F(SetupModelTest, ChooseFolderActsOnThePickersAnswer) {
  const std::string folder = tmp.path() + "/Safari";
  ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
  setup->step = Step::kFolder;
  // The picker has no answer set yet, which is how it reports a cancelled chooser. Neither an
  // error nor a call follows.
  Do(setup->ChooseFolder());  // cancelled
  EXPECT_TRUE(core->calls.empty());
  picker->answer = tmp.path();  // no Bookmarks.plist: the chooser's message
  Do(setup->ChooseFolder());
  EXPECT_TRUE(setup->error.get().has_value());
  EXPECT_TRUE(core->calls.empty());
  {
    // An empty file is enough, as the chooser's check needs Bookmarks.plist to be there and not to
    // be readable as a property list.
    std::FILE* f = std::fopen((folder + "/Bookmarks.plist").c_str(), "w");
    ASSERT_NE(f, nullptr);
    std::fclose(f);
  }
  picker->answer = folder;
  Do(setup->ChooseFolder());
  EXPECT_EQ(setup->error.get(), std::nullopt);
  EXPECT_EQ(core->calls, std::vector<std::string>{"setSafariPath(" + folder + ")"});
  // The core's default answer has no iCloud and the mode is create, so the flow ends here.
  EXPECT_EQ(setup->step.get(), Step::kDone);
}

TEST_F(SetupModelTest, NoCoreDoesNothing) {
  // The core can be absent. StartNew must then return with the step, the error and busy as they
  // were, or the screen would stay blocked.
  app->core = nullptr;
  Do(setup->StartNew());
  EXPECT_EQ(setup->step.get(), Step::kWelcome);
  EXPECT_FALSE(setup->busy);
  EXPECT_EQ(setup->error.get(), std::nullopt);
}

TEST_F(SetupModelTest, PreviewAndResetAndFinish) {
  // Three values that SetPreview must leave alone, so a preview can be filled in on whichever step
  // is set up for it.
  setup->error = std::string("kept");
  setup->wroteDown = true;
  setup->step = Step::kShowWords;
  setup->SetPreview(std::vector<std::string>(24, "kayak"));
  EXPECT_EQ(setup->step.get(), Step::kShowWords);
  EXPECT_EQ(setup->error.get(), std::optional<std::string>("kept"));
  EXPECT_TRUE(setup->wroteDown);
  EXPECT_EQ(setup->checkIndices.get(), (std::vector<int>{2, 9, 17}));
  EXPECT_EQ(setup->safariBookmarks.get(), 214);
  // The sample text is only partly typed: six words, with the preview's "kayak" as the third.
  EXPECT_EQ(recovery::Words(setup->joinText.get()).size(), 6u);
  EXPECT_EQ(recovery::Words(setup->joinText.get())[2], "kayak");

  int finished = 0;
  // The callback checks the order from inside: when it runs, the setup model is already reset and
  // the app model is ready. Checks after Finish could not tell which came first.
  setup->onFinish = [&] {
    finished++;
    EXPECT_EQ(setup->step.get(), Step::kWelcome) << "reset first";
    EXPECT_EQ(app->phase.get(), AppModel::Phase::kReady) << "then the app model";
  };
  setup->step = Step::kDone;
  setup->Finish();
  EXPECT_EQ(finished, 1);
  EXPECT_EQ(setup->mode.get(), Mode::kCreate);
  EXPECT_TRUE(setup->words.get().empty());
  EXPECT_EQ(setup->automation.get(), std::nullopt);
  EXPECT_EQ(setup->error.get(), std::nullopt);
}

}  // namespace
}  // namespace vn::app::testing
