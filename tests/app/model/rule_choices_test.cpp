// What the rules screens decide without their widgets: the empty state, the rule rows' symbols,
// the new rule's draft (with a random source the test fixes), the endpoint row's choices, the
// delete action with its notes, and the item-type edits.
#include <gmock/gmock.h>

#include "model/rule_choices.h"
#include "passwords_helpers.h"

namespace vn::app {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using testing::PasswordsTest;
using testing::Read;

// A status with these accounts ("<id>:<kind>", label "<id> label") and these rule ids.
StatusResult StatusOf(std::vector<std::string> accounts, std::vector<std::string> rules = {}) {
  // Sets just what the rule screens' functions need here; a rule gets its id and otherwise keeps
  // the defaults of RuleStatus.
  StatusResult s;
  s.version = "1";
  s.stateReady = true;
  for (const std::string& a : accounts) {
    ConnectorStatus c;
    // Splits at the first colon: "bw:bitwarden" gives the id "bw" and the kind "bitwarden".
    // Without a colon both would be the whole string, since npos + 1 wraps to 0.
    c.id = a.substr(0, a.find(':'));
    c.kind = a.substr(a.find(':') + 1);
    c.label = c.id + " label";
    c.status = "ok";
    s.connectors.push_back(c);
  }
  for (const std::string& id : rules) {
    RuleStatus r;
    r.rule.id = id;
    s.rules.push_back(r);
  }
  return s;
}

// The own vault, kind "vantrel", doesn't count as a password manager: alone it still asks for a
// source, and beside one other account it changes nothing.
TEST(RulesEmptyTest, TitleAndButtonFollowTheAccountCount) {
  struct Case {
    const char* what;
    std::optional<StatusResult> status;
    RulesEmptyState want;
  };
  const RulesEmptyState add{"Add a password manager first", "Add Source…", true};
  const RulesEmptyState rule{"Create your first rule", "New Rule", false};
  const Case cases[] = {
      {"no status", std::nullopt, add},
      {"no accounts", StatusOf({}), add},
      {"only the own vault", StatusOf({"own:vantrel"}), add},
      {"two accounts without rules", StatusOf({"bw:bitwarden", "op:onepassword"}), rule},
      {"an account and the own vault", StatusOf({"bw:bitwarden", "own:vantrel"}), rule},
  };
  for (const Case& c : cases) EXPECT_EQ(RulesEmpty(c.status), c.want) << c.what;
}

// Modes are matched exactly, so "Mirror" with a capital gets the same plain arrow as "copy" and as
// an unknown mode. A rule without a name goes by its id.
TEST(RuleRowTest, ModeSymbolAndTitle) {
  EXPECT_EQ(RuleModeSymbol("mirror"), "arrow.left.arrow.right");
  EXPECT_EQ(RuleModeSymbol("move"), "arrow.right.to.line");
  for (const char* other : {"copy", "Mirror", "", "sideways"}) EXPECT_EQ(RuleModeSymbol(other), "arrow.right") << other;
  Rule r;
  r.id = "r7";
  EXPECT_EQ(RuleTitle(r), "r7");
  r.name = "Family";
  EXPECT_EQ(RuleTitle(r), "Family");
}

// Adds nothing to PasswordsTest; it gives these tests a suite name of their own while they use its
// model.
class DraftTest : public PasswordsTest {};

// In these cases the source is the first account listed. The target is the own vault if there is
// one, else the second account, else the source again; with no accounts both ids are empty.
TEST_F(DraftTest, AccountsOfTheDraft) {
  struct Case {
    const char* what;
    std::optional<StatusResult> status;
    std::string source, target;
  };
  const Case cases[] = {
      {"two password managers and the own vault", StatusOf({"bw:bitwarden", "own:vantrel", "op:onepassword"}), "bw",
       "own"},
      {"no own vault, two accounts", StatusOf({"bw:bitwarden", "op:onepassword"}), "bw", "op"},
      {"no own vault, one account", StatusOf({"bw:bitwarden"}), "bw", "bw"},
      {"only the own vault", StatusOf({"own:vantrel"}), "own", "own"},
      {"no accounts", StatusOf({}), "", ""},
      {"no status", std::nullopt, "", ""},
  };
  for (const Case& c : cases) {
    // Replaces the status left by the case before, so no accounts carry over; a case without a
    // status clears it.
    model->Preview(c.status);
    // The id drawn from this source isn't compared here; a fixed seed just keeps the run
    // repeatable.
    DeterministicRandom random("draft");
    const Rule d = model->NewRuleDraft(random);
    EXPECT_EQ(d.source, (Endpoint{c.source, ""})) << c.what;
    EXPECT_EQ(d.target, (Endpoint{c.target, ""})) << c.what;
    EXPECT_EQ(d.name, "") << c.what;
    EXPECT_EQ(d.mode, "copy") << c.what;
    EXPECT_FALSE(d.filter.has_value()) << c.what;
    EXPECT_FALSE(d.enabled) << c.what;
    // The draft must say false outright: an unset deletePropagation would not equal this optional.
    EXPECT_EQ(d.deletePropagation, std::optional<bool>(false)) << c.what;
    EXPECT_FALSE(d.deleteAction.has_value()) << c.what;
  }
}

TEST_F(DraftTest, IdsAreFreshLowerHexAndNeverNameARule) {
  model->Preview(StatusOf({"bw:bitwarden"}, {"rule-00000000", "rule-ffffffff"}));
  // The first two draws name rules of the status; the third does not.
  FixedRandom random(Bytes{0x00, 0x00, 0x00, 0x00, 0xff, 0xff, 0xff, 0xff, 0x0a, 0xb1, 0xc2, 0xd3});
  // Each draw takes four bytes and writes them as eight hex digits, so 0a b1 c2 d3 becomes
  // 0ab1c2d3 with its leading zero kept. Two refused draws and one good one use up the twelve
  // bytes, which is why none may remain.
  EXPECT_EQ(model->NewRuleDraft(random).id, "rule-0ab1c2d3");
  EXPECT_EQ(random.Remaining(), 0u);
  EXPECT_EQ(model->status.get()->rules.size(), 2u) << "the draft changes nothing";

  // A draft isn't added to the status, so the check against existing rules can't keep these two
  // apart; the random draw has to.
  const std::string a = model->NewRuleDraft().id;
  const std::string b = model->NewRuleDraft().id;
  EXPECT_NE(a, b);
  for (const std::string& id : {a, b}) EXPECT_THAT(id, ::testing::MatchesRegex("rule-[0-9a-f]{8}")) << id;
}

// Choices keep the order of the status. The symbol follows the kind, and the unknown kind "fake"
// gets the shipping box.
TEST(EndpointChoicesTest, AccountsInStatusOrderWithLabelOrId) {
  EXPECT_THAT(AccountChoices(std::nullopt), IsEmpty());
  StatusResult s = StatusOf({"bw:bitwarden", "own:vantrel", "x:fake"});
  // StatusOf gives each account a label, so the fallback to the id needs one emptied by hand.
  s.connectors[1].label = "";
  EXPECT_THAT(AccountChoices(s), ElementsAre(AccountChoice{"bw", "bw label", "shield.lefthalf.filled"},
                                             AccountChoice{"own", "own", "lock.shield.fill"},
                                             AccountChoice{"x", "x label", "shippingbox"}));
}

TEST(EndpointChoicesTest, VaultChoicesFollowTheCacheAndTheChosenId) {
  // "empty" was listed and has no vaults, while "never" has no entry at all. The cases below keep
  // these two apart.
  const std::map<std::string, std::vector<ContainerInfo>> lists{
      {"empty", {}},
      {"bw", {{"a", "Alpha", "vault", {}, {}}, {"b", "Beta", "vault", {}, {}}}},
  };
  using V = std::vector<VaultChoice>;
  struct Case {
    Endpoint endpoint;
    std::optional<V> want;
  };
  // An account that was never listed gives no choices, even with an id typed. Otherwise the
  // placeholder leads while no vault is chosen and goes once one is. A chosen id that the list
  // lacks is put first as "not found", so "zz" gives three entries where "b" gives two.
  const Case cases[] = {
      {{"never", ""}, std::nullopt},
      {{"never", "typed"}, std::nullopt},
      {{"empty", ""}, V{{"Choose a vault…", ""}}},
      {{"empty", "gone"}, V{{"gone (not found)", "gone"}}},
      {{"bw", ""}, V{{"Choose a vault…", ""}, {"Alpha", "a"}, {"Beta", "b"}}},
      {{"bw", "b"}, V{{"Alpha", "a"}, {"Beta", "b"}}},
      {{"bw", "zz"}, V{{"zz (not found)", "zz"}, {"Alpha", "a"}, {"Beta", "b"}}},
  };
  for (const Case& c : cases)
    EXPECT_EQ(VaultChoices(lists, c.endpoint), c.want) << c.endpoint.connector << "/" << c.endpoint.container;

  // The error is looked up by the endpoint's account, so a locked "bw" says nothing about "op".
  EXPECT_EQ(VaultListError({{"bw", "Bitwarden is locked."}}, {"bw", ""}),
            std::optional<std::string>("Couldn't list vaults: Bitwarden is locked."));
  EXPECT_EQ(VaultListError({{"bw", "Bitwarden is locked."}}, {"op", ""}), std::nullopt);
}

// The delete action for vaults that report these actions (absent: nothing reported).
class DeleteActionTest : public PasswordsTest {
 protected:
  using Actions = std::optional<std::vector<std::string>>;
  // Source "src"/"s", target "dst"/"t" (or both on "src"/"s" when `same`), listed with these
  // actions and per-user flags.
  Rule Setup(std::string mode, Actions source, Actions target, bool source_per_user = false,
             bool target_per_user = false, bool same = false) {
    // Supplies the labels "src label" and "dst label", which the notes join with the vault names
    // below.
    model->Preview(StatusOf({"src:bitwarden", "dst:onepassword"}));
    // A false per-user flag is stored as unset, not as false. The actions pass through unchanged,
    // so a case can tell an empty list from an absent one.
    model->containers = std::map<std::string, std::vector<ContainerInfo>>{
        {"src", {{"s", "Shared", "collection", source, source_per_user ? std::optional<bool>(true) : std::nullopt}}},
        {"dst", {{"t", "Family", "vault", target, target_per_user ? std::optional<bool>(true) : std::nullopt}}},
    };
    Rule r;
    r.id = "r";
    r.mode = std::move(mode);
    r.source = {"src", "s"};
    // With `same`, both ends are the source vault, and what was given for the target describes a
    // vault that the rule doesn't use.
    r.target = same ? r.source : Endpoint{"dst", "t"};
    r.deletePropagation = true;
    return r;
  }
};

TEST_F(DeleteActionTest, ChoicesDefaultsAndNotes) {
  using A = std::vector<std::string>;
  // `stored` is the action already saved in the rule; `archive` and `trash` say which actions are
  // offered, and `choice` which one is selected.
  struct Case {
    const char* what;
    std::string mode;
    std::optional<A> source, target;
    std::optional<std::string> stored;
    bool archive, trash;
    std::string choice;
    std::vector<std::string> notes;
  };
  const std::string dst = "dst label › Family";
  // No report at all offers both actions, while an empty list offers neither. Without a stored
  // action, archive is chosen where offered and trash otherwise. A stored action stays chosen even
  // if the target can't do it, and a note tells what happens instead. A mirror rule offers what
  // either side can do.
  const Case cases[] = {
      {"nothing reported", "mirror", std::nullopt, std::nullopt, std::nullopt, true, true, "archive", {}},
      {"a copy rule looks only at the target", "copy", A{}, A{"archive"}, std::nullopt, true, false, "archive", {}},
      {"a move rule likewise", "move", A{"trash"}, A{"archive"}, std::nullopt, true, false, "archive", {}},
      {"a target that only archives", "copy", std::nullopt, A{"archive"}, std::nullopt, true, false, "archive", {}},
      {"... with trash stored",
       "copy",
       std::nullopt,
       A{"archive"},
       "trash",
       true,
       false,
       "trash",
       {dst + " only archives; its copies are archived instead."}},
      {"a target that only trashes", "copy", std::nullopt, A{"trash"}, std::nullopt, false, true, "trash", {}},
      {"... with archive stored",
       "copy",
       std::nullopt,
       A{"trash"},
       "archive",
       false,
       true,
       "archive",
       {dst + " can't archive here; its copies go to the trash instead."}},
      {"a target that can do neither",
       "copy",
       std::nullopt,
       A{},
       std::nullopt,
       false,
       false,
       "trash",
       {dst + " can't archive or trash items, so deletions there are only reported."}},
      {"mirror: source archives, target only trashes",
       "mirror",
       A{"archive"},
       A{"trash"},
       "archive",
       true,
       true,
       "archive",
       {dst + " can't archive here; its copies go to the trash instead."}},
  };
  for (const Case& c : cases) {
    Rule r = Setup(c.mode, c.source, c.target);
    r.deleteAction = c.stored;
    DeleteActionChoice pick(*model, r);
    EXPECT_EQ(pick.available("archive"), c.archive) << c.what;
    EXPECT_EQ(pick.available("trash"), c.trash) << c.what;
    EXPECT_EQ(pick.choice(), c.choice) << c.what;
    EXPECT_EQ(pick.notes(), c.notes) << c.what;
    // No case here marks a vault as per-user, so none may warn, not even with archive stored.
    EXPECT_FALSE(pick.warns()) << c.what;
  }
}

TEST_F(DeleteActionTest, AMirrorOnOneVaultGetsOneNote) {
  // Source and target are the same vault, so the sentence about it would come twice if each side
  // added its own.
  Rule r = Setup("mirror", std::vector<std::string>{"archive"}, std::nullopt, false, false, true);
  r.deleteAction = "trash";
  EXPECT_THAT(DeleteActionChoice(*model, r).notes(),
              ElementsAre("src label › Shared only archives; its copies are archived instead."));
}

TEST_F(DeleteActionTest, PerUserArchivingDefaultsToTrashAndWarnsWhenArchiveIsPicked) {
  const std::vector<std::string> both{"archive", "trash"};
  Rule r = Setup("copy", std::nullopt, both, false, true);
  // Both actions are offered, which would otherwise select archive; the per-user target turns the
  // default to trash.
  const DeleteActionChoice unchosen(*model, r);
  EXPECT_TRUE(unchosen.per_user());
  EXPECT_EQ(unchosen.choice(), "trash");
  EXPECT_FALSE(unchosen.warns());
  // The shared part of the text is there while archive is not the choice, and is gone once archive
  // is picked, when the warning shows.
  EXPECT_EQ(unchosen.archive_text(),
            std::string(DeleteActionChoice::kArchiveText) + DeleteActionChoice::kArchiveShared);
  r.deleteAction = "archive";
  const DeleteActionChoice archive(*model, r);
  EXPECT_TRUE(archive.warns());
  EXPECT_EQ(archive.archive_text(), DeleteActionChoice::kArchiveText);
  EXPECT_THAT(archive.notes(), IsEmpty());
  r.deleteAction = "trash";
  EXPECT_FALSE(DeleteActionChoice(*model, r).warns());

  // A per-user source counts only for a mirror rule, and only while its vault is listed.
  Rule m = Setup("copy", both, both, true, false);
  EXPECT_FALSE(DeleteActionChoice(*model, m).per_user());
  // The same rule as just before, with only the mode changed: a mirror also deletes on the source
  // side, so the source's flag now counts.
  m.mode = "mirror";
  EXPECT_TRUE(DeleteActionChoice(*model, m).per_user());
  m.source.container = "not-listed";
  EXPECT_FALSE(DeleteActionChoice(*model, m).per_user());
}

TEST(ItemTypeFilterEditTest, TheBoxesThroughASequenceOfClicks) {
  using E = ItemTypeFilterEdit;
  using Ids = std::vector<std::string>;
  // The order of the type table, which each rebuilt list must follow.
  const Ids all{"login", "note", "card", "identity", "sshkey", "other"};
  std::optional<RuleFilter> f;  // a new rule
  EXPECT_TRUE(E::AllTypes(f));
  for (const ItemType& t : ItemTypes::kAll) EXPECT_TRUE(E::TypeOn(f, t.id));

  // Unticking All Types leaves each type ticked: it writes the full list out, so that single types
  // can then be taken away.
  f = E::SetAll(f, false);
  EXPECT_FALSE(E::AllTypes(f));
  EXPECT_EQ(f->types, all);

  f = E::SetType(f, "card", false);
  EXPECT_EQ(f->types, (Ids{"login", "note", "identity", "sshkey", "other"}));
  EXPECT_FALSE(E::TypeOn(f, "card"));
  f = E::SetType(f, "card", true);
  EXPECT_EQ(f->types, all) << "back in table order, not at the end";

  // Going back to all types drops the list, and as this filter holds no tags either, the filter
  // itself goes.
  f = E::SetAll(f, true);
  EXPECT_FALSE(f.has_value()) << "no tags: no filter";

  // An empty list and an absent one are opposites: absent means all types, empty means none, which
  // a rule can't be saved with.
  f = E::SelectNone(E::SetAll(std::nullopt, false));
  EXPECT_EQ(f->types, Ids{});
  EXPECT_TRUE(E::NeedsOne(f));
  for (const ItemType& t : ItemTypes::kAll) EXPECT_FALSE(E::TypeOn(f, t.id));
  f = E::SelectAll(f);
  EXPECT_EQ(f->types, all);
  EXPECT_FALSE(E::AllTypes(f)) << "Select All keeps the list";
  EXPECT_FALSE(E::NeedsOne(f));
}

TEST(ItemTypeFilterEditTest, TagsAreCarriedAndUnknownIdsDropped) {
  using E = ItemTypeFilterEdit;
  using Ids = std::vector<std::string>;
  // "wifi" is not in the type table, so any edit that rebuilds the list leaves it out. The tag has
  // to survive each edit.
  const std::optional<RuleFilter> tagged = RuleFilter{Ids{"login", "wifi"}, Ids{"work"}};
  EXPECT_TRUE(E::TypeOn(tagged, "login"));
  EXPECT_FALSE(E::TypeOn(tagged, "note"));
  EXPECT_EQ(E::SetType(tagged, "note", true), (RuleFilter{Ids{"login", "note"}, Ids{"work"}}));
  EXPECT_EQ(E::SelectAll(tagged),
            (RuleFilter{Ids{"login", "note", "card", "identity", "sshkey", "other"}, Ids{"work"}}));
  EXPECT_EQ(E::SelectNone(tagged), (RuleFilter{Ids{}, Ids{"work"}}));
  // With a tag present the filter stays and only its type list goes; in the next line nothing is
  // left, so there is no filter.
  EXPECT_EQ(E::SetAll(tagged, true), (RuleFilter{std::nullopt, Ids{"work"}}));
  EXPECT_EQ(E::SetAll(RuleFilter{Ids{"login"}, Ids{}}, true), std::nullopt) << "empty tags count as none";
}

}  // namespace
}  // namespace vn::app
