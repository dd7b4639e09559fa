// Old copier fields in the passwords model and in words: the count and the cleanup as they are
// sent and answered, the cleanup's progress picked out of a "ping", and the section's sentences
// and bar for ordinary and hostile numbers.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "model/copier_fields.h"
#include "passwords_helpers.h"

namespace vn::app {
namespace {

using namespace vn::app::testing;
using vn::testing::IsError;
using vn::testing::IsOk;

// A "ping" answer while the service works on `method`, reporting progress under `progress_id`.
std::string CopierPing(const std::string& method, const std::string& progress_id, int64_t done, int64_t total) {
  // Both names go into the JSON unescaped, so they must hold no quotes or backslashes. They are
  // separate parameters so that a case can pair a method with another report's id.
  return R"({"busy":{"method":")" + method + R"(","progress":{"ruleId":")" + progress_id +
         R"(","phase":"applying","started":"2026-03-10T12:00:00Z","updated":"2026-03-10T12:00:01Z","done":)" +
         std::to_string(done) + R"(,"total":)" + std::to_string(total) +
         R"(,"applied":0,"failed":0,"blocked":0}},"cached":true})";
}

// A test that calls StartCopier() first has a started model talking to a scripted FakeService; one
// that leaves it out has a model without a service.
class CopierOpsTest : public PasswordsTest {
 public:
  // Leaves the model started with an empty request log, so that a test can compare `calls` with
  // exactly what it caused. Returns void because ASSERT_TRUE can't be used in a function that
  // returns a value.
  void StartCopier() {
    on_make = [](FakeService& s) {
      s.Script("status", std::string(kStatus));
      s.Script("listContainers", std::string("[]"));
    };
    ASSERT_TRUE(Run(model->Start(std::nullopt, false)));
    // The poll loop is cancelled before the log is cleared; a poll still running could add
    // requests of its own and break the exact comparisons of `calls`.
    model->CancelPollLoop();
    svc().calls.clear();
  }
  // Run() is given a task without a result, so the value travels out through `out`. Where T is
  // itself optional, as for CopierCleanupProgress(), the outer optional says the task finished and
  // the inner one whether there was progress.
  template <class T>
  T Await(Async<T> task) {
    std::optional<T> out;
    // Captures nothing and takes the task by value: a coroutine keeps its parameters in its frame,
    // but not its lambda's captures. `into` points at a local of Await(), which must outlive the
    // run.
    auto keep = [](Async<T> t, std::optional<T>* into) -> Async<void> { into->emplace(co_await t); };
    EXPECT_TRUE(Run(keep(std::move(task), &out)));
    return std::move(*out);
  }
};

TEST_F(CopierOpsTest, CountAndCleanSendTheirParamsAndPassTheAnswersOn) {
  StartCopier();
  svc().Script("foreignFieldsPreview", std::string(R"({"connector":"bw","with":3,"containers":[
                 {"id":"fam","name":"Family","items":10,"with":3,"locked":1},
                 {"id":"work","name":"Work","items":0,"with":0,"error":"vault is gone"}]})"));
  Result<ForeignPreview> preview = Await(model->ForeignFieldsPreview("bw"));
  ASSERT_TRUE(preview.has_value());
  EXPECT_EQ(preview->with, 3);
  ASSERT_EQ(preview->containers.size(), 2u);
  EXPECT_EQ(preview->containers[0].locked, std::optional<int64_t>(1));
  EXPECT_EQ(preview->containers[1].error, std::optional<std::string>("vault is gone"));

  svc().Script("cleanForeignFields",
               std::string(R"({"cleaned":2,"skipped":1,"failed":0,"remaining":1,"stopped":"rate limited"})"));
  Result<CopierCleanupResult> cleaned = Await(model->CleanForeignFields("bw", "fam"));
  ASSERT_TRUE(cleaned.has_value());
  EXPECT_EQ(cleaned->cleaned, 2);
  EXPECT_EQ(cleaned->stopped, std::optional<std::string>("rate limited"));
  // Comparing the whole list checks order, parameters and the absence of other requests at once.
  // The count is asked for the whole account, the cleanup for one container of it.
  EXPECT_EQ(svc().calls, (std::vector<std::string>{R"(foreignFieldsPreview({"connector":"bw"}))",
                                                   R"(cleanForeignFields({"connector":"bw","container":"fam"}))"}))
      << "nothing follows either request";

  // The service's refusal reaches the caller unchanged.
  svc().Script("cleanForeignFields", Unexpected(Code(-32003, "account locked")));
  Result<CopierCleanupResult> refused = Await(model->CleanForeignFields("bw", "fam"));
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(CodeOf(refused.error()), -32003);
  EXPECT_EQ(As<PasswordsError>(refused.error())->message, "account locked");
}

// StartCopier() is not called here. Both requests still answer, with a PasswordsError of code -1,
// and the progress is an empty value rather than an error.
TEST_F(CopierOpsTest, WithoutALinkCountAndCleanFailAtOnceAndThereIsNoProgress) {
  Result<ForeignPreview> preview = Await(model->ForeignFieldsPreview("bw"));
  ASSERT_FALSE(preview.has_value());
  EXPECT_EQ(CodeOf(preview.error()), -1);
  EXPECT_EQ(As<PasswordsError>(preview.error())->message, "Passwords aren't turned on for this Mac.");

  // Once `last_error` is set, its text replaces the general sentence checked above, so the caller
  // learns why there is no link.
  model->last_error = std::string("Vantrel's passwords helper is missing.");
  Result<CopierCleanupResult> cleaned = Await(model->CleanForeignFields("bw", "fam"));
  ASSERT_FALSE(cleaned.has_value());
  EXPECT_EQ(CodeOf(cleaned.error()), -1);
  EXPECT_EQ(As<PasswordsError>(cleaned.error())->message, "Vantrel's passwords helper is missing.");

  EXPECT_EQ(Await(model->CopierCleanupProgress()), std::nullopt);
  EXPECT_TRUE(services.empty()) << "nothing was started to send them";
}

TEST_F(CopierOpsTest, ProgressComesOnlyFromTheCleanupsOwnReport) {
  StartCopier();
  struct Case {
    const char* what;
    Result<std::string> ping;
    std::optional<int64_t> done;  // none: no progress
  };
  // The report's id must match exactly: one trailing space is enough to reject it. A ping that
  // fails counts as no progress and its error goes no further.
  const Case cases[] = {
      {"the cleanup's report", CopierPing("cleanForeignFields", "cleanup-copier-fields", 2, 4), 2},
      {"a rule run's report", CopierPing("apply", "family", 2, 4), std::nullopt},
      {"a report under a near id", CopierPing("cleanForeignFields", "cleanup-copier-fields ", 2, 4), std::nullopt},
      {"busy without a report", std::string(R"({"busy":{"method":"cleanForeignFields"},"cached":true})"), std::nullopt},
      {"not busy", std::string("{}"), std::nullopt},
      {"a ping that timed out", Unexpected(Code(-2, "ping timed out.")), std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    svc().Script("ping", c.ping);
    svc().calls.clear();
    std::optional<RuleProgress> p = Await(model->CopierCleanupProgress());
    EXPECT_EQ(svc().calls, std::vector<std::string>{"ping"});
    // ASSERT, because the block below reads *c.done, which has a value only if both sides agree.
    ASSERT_EQ(p.has_value(), c.done.has_value());
    if (p) {
      EXPECT_EQ(p->done, *c.done);
      EXPECT_EQ(p->total, 4);
    }
  }
}

// ---- the section's words ------------------------------------------------------------------------

ForeignContainer CopierVault(int64_t items, int64_t with, std::optional<int64_t> locked,
                             std::optional<std::string> error = std::nullopt) {
  ForeignContainer c;
  c.id = "fam";
  c.name = "Family";
  c.items = items;
  c.with = with;
  c.locked = locked;
  c.error = std::move(error);
  return c;
}

// The noun follows `items`, not `with`: 1 of 1 is "item", 7 of 2 is "items". The skipped part
// appears only for a `locked` above 0. Removable is `with` minus `locked`, a missing one counting
// as 0: 3 - 2 = 1, and -3 - (-2) = -1. Removal is offered when that is above 0 and the vault has
// no error, so 4 removable fields beside an error give no offer.
TEST(CopierWords, CountsLineAndWhetherRemoveIsOffered) {
  // kBig - 1 needs 60 bits, more than a double holds exactly, so a detour through floating point
  // would show. At the ends the subtraction stops at the limit: kMin - 1 stays kMin and kMax -
  // (-1) stays kMax.
  constexpr int64_t kBig = int64_t{1} << 60;
  constexpr int64_t kMin = std::numeric_limits<int64_t>::min();
  constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
  struct Case {
    ForeignContainer vault;
    std::string line;
    int64_t removable;
    bool offered;
  };
  const Case cases[] = {
      {CopierVault(10, 3, std::nullopt), "3 of 10 items have them", 3, true},
      {CopierVault(1, 1, std::nullopt), "1 of 1 item have them", 1, true},
      {CopierVault(10, 3, 3), "3 of 10 items have them \u00B7 3 can't be edited (skipped)", 0, false},
      {CopierVault(10, 3, 2), "3 of 10 items have them \u00B7 2 can't be edited (skipped)", 1, true},
      {CopierVault(10, 3, 0), "3 of 10 items have them", 3, true},
      {CopierVault(0, 0, std::nullopt, "vault is gone"), "0 of 0 items have them", 0, false},
      {CopierVault(5, 4, std::nullopt, "vault is gone"), "4 of 5 items have them", 4, false},
      // Numbers the service should never send are shown as they are, and the arithmetic holds.
      {CopierVault(-1, -3, -2), "-3 of -1 items have them", -1, false},
      {CopierVault(2, 7, std::nullopt), "7 of 2 items have them", 7, true},
      {CopierVault(kBig, kBig, 1),
       "1152921504606846976 of 1152921504606846976 items have them \u00B7 1 can't be "
       "edited (skipped)",
       kBig - 1, true},
      {CopierVault(1, kMin, 1), "-9223372036854775808 of 1 item have them \u00B7 1 can't be edited (skipped)", kMin,
       false},
      {CopierVault(1, kMax, -1), "9223372036854775807 of 1 item have them", kMax, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(CopierCountsLine(c.vault), c.line);
    EXPECT_EQ(CopierRemovable(c.vault), c.removable);
    EXPECT_EQ(CopierOffersRemove(c.vault), c.offered);
  }
  EXPECT_EQ(CopierErrorLine(CopierVault(0, 0, std::nullopt, "vault is gone")), "Couldn't check: vault is gone");
}

TEST(CopierWords, VaultsListedAreThoseWithFieldsOrAnError) {
  ForeignPreview p;
  p.containers = {CopierVault(5, 0, std::nullopt), CopierVault(5, 2, std::nullopt),
                  CopierVault(0, 0, std::nullopt, "locked"), CopierVault(5, -1, std::nullopt)};
  // CopierVault() gives each vault the id "fam". Only the two that belong in the list are renamed,
  // so one listed by mistake would show up as "fam". A `with` of -1 is left out just like 0.
  p.containers[1].id = "second";
  p.containers[2].id = "third";
  std::vector<std::string> ids;
  for (const ForeignContainer* c : CopierListedVaults(p)) ids.push_back(c->id);
  EXPECT_EQ(ids, (std::vector<std::string>{"second", "third"}));
}

TEST(CopierWords, ConfirmationSpeaksOfTheItemsItChangesAndNamesTheAccount) {
  ConnectorStatus account;
  account.id = "bw";
  account.label = "Work Bitwarden";
  EXPECT_EQ(CopierConfirmTitle(CopierVault(10, 3, 2)), "Remove old copier fields from Family?");
  // The number is what can be removed, not what has the fields: 3 with them less 2 locked gives "1
  // item".
  EXPECT_EQ(CopierConfirmMessage(CopierVault(10, 3, 2), account),
            "Vantrel removes only the fields named _1p_\u2026 from 1 item, one at a time. Nothing else in them "
            "changes. Each item is backed up on this Mac first. If Work Bitwarden limits requests, Vantrel stops and "
            "you can continue later.");
  // With an empty label the sentence falls back to the account's id, "bw".
  account.label = "";
  EXPECT_EQ(CopierConfirmMessage(CopierVault(10, 4, std::nullopt), account),
            "Vantrel removes only the fields named _1p_\u2026 from 4 items, one at a time. Nothing else in them "
            "changes. Each item is backed up on this Mac first. If bw limits requests, Vantrel stops and you can "
            "continue later.");
}

// Each result lists cleaned, skipped, failed, remaining and stopped. The stop message depends on
// `stopped` being set, not on what remains: 3 remaining without a reason gives none, while an
// empty reason still gives one. The skipped and failed parts appear only above 0, so -1 leaves
// them out.
TEST(CopierWords, SummaryAndStopMessage) {
  struct Case {
    CopierCleanupResult r;
    std::string summary;
    std::optional<std::string> stop;
  };
  const Case cases[] = {
      {{12, 1, 2, 0, std::nullopt},
       "Removed old copier fields from 12 items in Family. 1 skipped (can't be edited). 2 failed (see Activity).",
       std::nullopt},
      {{4, 0, 0, 0, std::nullopt}, "Removed old copier fields from 4 items in Family.", std::nullopt},
      {{1, 0, 0, 0, std::nullopt}, "Removed old copier fields from 1 item in Family.", std::nullopt},
      {{0, 0, 3, 3, std::nullopt},
       "Removed old copier fields from 0 items in Family. 3 failed (see Activity).",
       std::nullopt},
      {{5, 0, 0, 40, std::string("rate limited")},
       "Removed old copier fields from 5 items in Family.",
       "Stopped: rate limited. 40 items left; click Remove\u2026 again later to continue."},
      {{5, 0, 0, 1, std::string("rate limited")},
       "Removed old copier fields from 5 items in Family.",
       "Stopped: rate limited. 1 item left; click Remove\u2026 again later to continue."},
      {{-2, -1, -1, -1, std::string("")},
       "Removed old copier fields from -2 items in Family.",
       "Stopped: . -1 items left; click Remove\u2026 again later to continue."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.summary);
    EXPECT_EQ(CopierSummary(c.r, "Family"), c.summary);
    EXPECT_EQ(CopierStopMessage(c.r), c.stop);
  }
}

// The bar runs from 0 to 1000, so 1 of 4 gives 250. A total of 0 or less gives 0; otherwise `done`
// counts as at least 0 and at most `total`, so 9 of 4 fills the bar. kMax of kMax must give 1000,
// where multiplying by 1000 first in int64_t would overflow. The text beside the bar keeps the
// numbers as they came.
TEST(CopierWords, BarStaysInItsRange) {
  constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
  struct Case {
    int64_t done, total;
    int value;
    std::string line;
  };
  const Case cases[] = {
      {0, 0, 0, "0 of 0 items \u00B7 0 failed"},
      {3, 0, 0, "3 of 0 items \u00B7 0 failed"},
      {1, 4, 250, "1 of 4 items \u00B7 0 failed"},
      {4, 4, 1000, "4 of 4 items \u00B7 0 failed"},
      {9, 4, 1000, "9 of 4 items \u00B7 0 failed"},
      {-5, 4, 0, "-5 of 4 items \u00B7 0 failed"},
      {3, -4, 0, "3 of -4 items \u00B7 0 failed"},
      {kMax, kMax, 1000, "9223372036854775807 of 9223372036854775807 items \u00B7 0 failed"},
      {1, kMax, 0, "1 of 9223372036854775807 items \u00B7 0 failed"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    RuleProgress p;
    p.ruleId = "cleanup-copier-fields";
    p.done = c.done;
    p.total = c.total;
    EXPECT_EQ(CopierBarValue(p), c.value);
    EXPECT_EQ(CopierProgressLine(p), c.line);
  }
}

}  // namespace
}  // namespace vn::app
