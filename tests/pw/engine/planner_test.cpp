/*
 * Plans synchronisation between two test connectors and compares the outcome with hand-written
 * text. A World collects listings, stored links, the rule and capabilities; PlanWorld turns it
 * into connectors, a RuleState and options, and passes them to PlanWith; Describe then flattens
 * the planned actions into lines that the table in Cases() spells out. A setup must link a pair
 * while it still counts as in sync, because edits made after LinkNow are what the planner sees as
 * changes. The parameterised test plans each row again with shuffled listings, and the separate
 * tests below it look at errors, written content, redaction, removal choice, the approval guard,
 * repeated ids and scale.
 */
#include "pw/engine/planner.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <random>

#include "base/context.h"
#include "support/error_matchers.h"
#include "testing/pw/testconn.h"

namespace vn::pw::engine {
namespace {

using vn::testing::IsError;

using model::Item;
using testing::NewTestConnector;
using testing::TestConnector;
using testing::TestOptions;

Time At(int64_t sec) { return Time::FromUnix(1767225600 + sec); }  // 2026-01-01 + sec

// Items built with the same arguments but different ids count as equal content, which is how the
// cases form matching pairs. The defaults therefore matter: changing one changes what many rows
// compare.
Item Login(std::string id, std::string title, std::string user = "u", std::string pw = "p",
           std::string url = "https://example.com", int64_t mod = 0) {
  Item it;
  it.ref.id = std::move(id);
  it.type = "login";
  it.title = std::move(title);
  it.username = std::move(user);
  it.password = std::move(pw);
  // An empty url leaves the list empty instead of holding one empty string, so the title-matching
  // rows have no site to match on.
  if (!url.empty()) it.urls = {std::move(url)};
  it.modified = At(mod);
  return it;
}

// The world of one planning case: two listings, stored links, the rule and the capabilities.
struct World {
  std::vector<Item> src, tgt;
  std::vector<Link> links;
  model::Rule rule;
  // Bit 1 stands for favourites and bit 2 for tags, as the favourites-only row shows. With the
  // default 0 on both sides, neither is compared.
  model::Meta src_meta = 0, tgt_meta = 0;
  // 1 is trash, 2 is archive, and 4 means that archiving hides the item for this account only; the
  // ChooseRemoval table exercises the combinations.
  model::Removal src_rm = 1, tgt_rm = 1;
  bool state = true;
  bool state_other = false;  // the stored state names another target container

  // The connector and container names here must agree with the ids and containers PlanWorld sets
  // up; the Errors test breaks the source name to get a mismatch.
  World() {
    rule.id = "r1";
    rule.source = {"src", "a"};
    rule.target = {"tgt", "b"};
    rule.mode = "mirror";
  }
  // A flag counts when both sides have it: 3 on the source and 1 on the target give 1, so tags are
  // left out.
  model::Meta Meta() const { return src_meta & tgt_meta; }
  // Links s and t as they are now (hashes and metadata keys recorded).
  void LinkNow(const Item& s, const Item& t) {
    // Meta() is read at this moment, so a setup has to assign src_meta and tgt_meta before linking
    // unless it wants outdated keys. Items that are in neither listing may be passed too, which is
    // how the rows express a deletion.
    links.push_back(Link{s.ref.id, t.ref.id, HashHex(s), HashHex(t), s.MetaKey(Meta()), t.MetaKey(Meta())});
  }
};

// The connectors are handed back with the plan so that a test can count their calls or arm a
// failure and plan again. The plan may hold an error, so check it before dereferencing.
struct Planned {
  Result<RunPlan> plan;
  std::shared_ptr<TestConnector> src, tgt;
};

// Builds fresh connectors on each call and leaves the World untouched, so one World can be planned
// repeatedly and the results compared. The optional shuffle is applied to both listings as they
// are returned.
Planned PlanWorld(const World& w, std::function<void(std::vector<Item>&)> shuffle = nullptr) {
  TestOptions so, to;
  so.id = "src";
  to.id = "tgt";
  so.meta = w.src_meta;
  to.meta = w.tgt_meta;
  // Removal flags are given per container, so the keys must be the same names that AddContainer
  // receives below.
  so.removals = std::map<std::string, model::Removal>{{"a", w.src_rm}};
  to.removals = std::map<std::string, model::Removal>{{"b", w.tgt_rm}};
  auto s = NewTestConnector(so), t = NewTestConnector(to);
  s->AddContainer("a");
  t->AddContainer("b");
  for (Item it : w.src) s->Put("a", it);
  for (Item it : w.tgt) t->Put("b", it);
  if (shuffle) {
    // Each hook keeps its own copy of the function, since the connectors outlive this call inside
    // the returned Planned. Whatever the function itself captures by reference must still live as
    // long as the connectors can be listed.
    s->SetListHook([shuffle](std::string_view, std::vector<Item>& items) { shuffle(items); });
    t->SetListHook([shuffle](std::string_view, std::vector<Item>& items) { shuffle(items); });
  }
  RuleState st;
  st.source = w.rule.source;
  st.target = w.rule.target;
  // A state whose target differs from the rule's describes another pairing, and its links must
  // then be ignored.
  if (w.state_other) st.target.container = "elsewhere";
  st.links = Links(w.links);
  PlanOptions o;
  o.rule = w.rule;
  // A fixed clock keeps the date in conflict-copy titles predictable: 45 days after 1 January
  // passes the 31 days of January and lands on 15 February, the date ContentOfWrites expects.
  o.now = [] { return At(86400 * 45); };  // 2026-02-15
  auto plan = PlanWith(Context::Background(), *s, *t, w.state ? &st : nullptr, o);
  return {std::move(plan), s, t};
}

// Writes one line per action, in plan order: group, kind, side if set, source id/target id,
// reason, then markers. "0 trash source s1/ : moved !" is group 0, with no target id, and needs
// confirmation. The rows compare these strings exactly, so a change of format here breaks the
// whole table.
std::vector<std::string> Describe(const RunPlan& p) {
  std::vector<std::string> out;
  for (const Action& a : p.actions) {
    std::string line = std::to_string(a.group) + " " + a.kind;
    if (!a.side.empty()) line += " " + a.side;
    line += " " + a.source_id + "/" + a.target_id;
    if (!a.reason.empty()) line += " : " + a.reason;
    if (a.additive) line += " +";
    if (a.confirm) line += " !";
    // No row expects this suffix, so a plan that sets keep_content fails its row instead of
    // passing unnoticed.
    if (a.keep_content) line += " keep";
    out.push_back(line);
  }
  return out;
}

// The setup receives a default World, a mirror rule with empty listings, and changes what the row
// needs. The order of want matters, as it is compared element by element.
struct Case {
  std::string name;
  std::function<void(World&)> setup;
  std::vector<std::string> want;
  // Expected number of pairs whose stored record is refreshed without an action. It is 1 in the
  // rows where a metadata key went stale but nothing has to be written.
  int64_t baselined = 0;
};

// A row's position becomes its test name, so inserting one in the middle renumbers those after it.
std::vector<Case> Cases() {
  std::vector<Case> cs;
  auto add = [&](std::string n, std::function<void(World&)> f, std::vector<std::string> want, int64_t b = 0) {
    cs.push_back({std::move(n), std::move(f), std::move(want), b});
  };
  // ---- linked pairs
  add("linked equal, fresh keys: nothing",
      [](World& w) {
        w.src = {Login("s1", "Bank")};
        w.tgt = {Login("t1", "Bank")};
        w.LinkNow(w.src[0], w.tgt[0]);
      },
      {});
  add(
      "linked equal, stale keys: baseline only",
      [](World& w) {
        // The flags are set before LinkNow so that the keys are recorded with tags included. The
        // tag added afterwards makes the target's key stale, and copy mode doesn't carry it back
        // to the source.
        w.src_meta = w.tgt_meta = 3;
        w.src = {Login("s1", "Bank")};
        w.tgt = {Login("t1", "Bank")};
        w.LinkNow(w.src[0], w.tgt[0]);
        w.tgt[0].tags = {"x"};
        w.rule.mode = "copy";
      },
      {}, 1);
  add("mirror source changed",
      [](World& w) {
        w.src = {Login("s1", "Bank")};
        w.tgt = {Login("t1", "Bank")};
        w.LinkNow(w.src[0], w.tgt[0]);
        w.src[0].password = "new";
      },
      {"0 update target s1/t1 : changed on src", "0 link s1/t1"});
  add("mirror target changed",
      [](World& w) {
        w.src = {Login("s1", "Bank")};
        w.tgt = {Login("t1", "Bank")};
        w.LinkNow(w.src[0], w.tgt[0]);
        w.tgt[0].password = "new";
      },
      {"0 update source s1/t1 : changed on tgt", "0 link s1/t1"});
  add("mirror conflict, target newer",
      [](World& w) {
        w.src = {Login("s1", "Bank")};
        w.tgt = {Login("t1", "Bank")};
        w.LinkNow(w.src[0], w.tgt[0]);
        w.src[0].password = "a";
        w.tgt[0].password = "b";
        // Later than the source's At(0), so the target wins. The losing source version is saved as
        // a copy on its own side before the update overwrites it.
        w.tgt[0].modified = At(10);
      },
      {"0 conflictCopy source s1/t1 : keeps the losing version", "0 update source s1/t1 : conflict: tgt newer",
       "0 link s1/t1"});
  // Both items keep modified time At(0). The tie goes to the source, and the reason still reads
  // "src newer".
  add("mirror conflict, same time: source wins",
      [](World& w) {
        w.src = {Login("s1", "Bank")};
        w.tgt = {Login("t1", "Bank")};
        w.LinkNow(w.src[0], w.tgt[0]);
        w.src[0].password = "a";
        w.tgt[0].password = "b";
      },
      {"0 conflictCopy target s1/t1 : keeps the losing version", "0 update target s1/t1 : conflict: src newer",
       "0 link s1/t1"});
  add("copy: target edited, source unchanged: left alone",
      [](World& w) {
        w.rule.mode = "copy";
        w.src = {Login("s1", "Bank")};
        w.tgt = {Login("t1", "Bank")};
        w.LinkNow(w.src[0], w.tgt[0]);
        w.tgt[0].password = "b";
      },
      {});
  // Copy mode lets the source overwrite the target, but the target's own edit is saved first. The
  // reason stays "changed on src" and doesn't mention a conflict.
  add("copy: both changed: copy of target then overwrite",
      [](World& w) {
        w.rule.mode = "copy";
        w.src = {Login("s1", "Bank")};
        w.tgt = {Login("t1", "Bank")};
        w.LinkNow(w.src[0], w.tgt[0]);
        w.src[0].password = "a";
        w.tgt[0].password = "b";
      },
      {"0 conflictCopy target s1/t1 : keeps the losing version", "0 update target s1/t1 : changed on src",
       "0 link s1/t1"});
  add("skip: linked source holds a passkey",
      [](World& w) {
        w.src = {Login("s1", "Bank")};
        w.tgt = {Login("t1", "Bank")};
        w.LinkNow(w.src[0], w.tgt[0]);
        // Nothing but this flag was altered after linking, yet the pair is reported as a skip,
        // whereas an ordinary equal pair yields no action.
        w.src[0].has_passkey = true;
      },
      {"0 skip source s1/t1 : has a passkey (never edited or copied)"});
  add("skip: linked target of other type",
      [](World& w) {
        w.src = {Login("s1", "Bank")};
        w.tgt = {Login("t1", "Bank")};
        w.LinkNow(w.src[0], w.tgt[0]);
        w.tgt[0].type = "other";
      },
      {"0 skip target s1/t1 : item type isn't synced"});
  add("filter does not apply to linked pairs",
      [](World& w) {
        // The first list holds item types and the second tags. The linked logins don't pass a note
        // filter, and the update is still planned.
        w.rule.filter = model::Filter{{"note"}, {}};
        w.src = {Login("s1", "Bank")};
        w.tgt = {Login("t1", "Bank")};
        w.LinkNow(w.src[0], w.tgt[0]);
        w.src[0].password = "x";
      },
      {"0 update target s1/t1 : changed on src", "0 link s1/t1"});
  // ---- deletions of linked items
  add("target gone, mirror without propagation",
      [](World& w) {
        w.src = {Login("s1", "Bank")};
        // The target item is linked but never listed, which the planner reads as deleted. Its id
        // is blank in the expected line because there is no target item to name.
        w.LinkNow(w.src[0], Login("t1", "Bank"));
      },
      {"0 skip source s1/ : deleted on tgt (not propagated)"});
  add("target gone, mirror with propagation: trash source",
      [](World& w) {
        w.rule.delete_propagation = true;
        w.src = {Login("s1", "Bank")};
        w.LinkNow(w.src[0], Login("t1", "Bank"));
      },
      {"0 trash source s1/ : deleted on tgt", "0 unlink s1/ : deleted on tgt"});
  // Copy runs one way, so a deletion on the target doesn't reach the source even with propagation
  // switched on.
  add("target gone, copy with propagation: skip",
      [](World& w) {
        w.rule.mode = "copy";
        w.rule.delete_propagation = true;
        w.src = {Login("s1", "Bank")};
        w.LinkNow(w.src[0], Login("t1", "Bank"));
      },
      {"0 skip source s1/ : deleted on tgt (not propagated)"});
  add("source gone, copy with propagation, archive preferred with per-user archive",
      [](World& w) {
        w.rule.mode = "copy";
        w.rule.delete_propagation = true;
        w.rule.delete_action = "archive";
        // All three bits are set: archive is available and preferred, so it is used, and bit 4
        // adds the warning about other members to the reason.
        w.tgt_rm = 7;
        w.tgt = {Login("t1", "Bank")};
        w.LinkNow(Login("s1", "Bank"), w.tgt[0]);
      },
      {"0 archive target /t1 : deleted on src (archive only hides it for this account in tgt; other members "
       "still see it)",
       "0 unlink /t1 : deleted on src"});
  add("source gone, trash preferred but only archive",
      [](World& w) {
        w.rule.delete_propagation = true;
        w.rule.delete_action = "trash";
        // Archive is the one removal on offer, so the trash preference falls back to it and the
        // reason says so.
        w.tgt_rm = 2;
        w.tgt = {Login("t1", "Bank")};
        w.LinkNow(Login("s1", "Bank"), w.tgt[0]);
      },
      {"0 archive target /t1 : deleted on src (trash isn't available for tgt; archiving instead)",
       "0 unlink /t1 : deleted on src"});
  // No unlink follows the skip, so the link survives; dropping it would make the leftover target
  // look like a new, unlinked item.
  add("source gone, no removal possible: skip keeps link",
      [](World& w) {
        w.rule.delete_propagation = true;
        w.tgt_rm = 0;
        w.tgt = {Login("t1", "Bank")};
        w.LinkNow(Login("s1", "Bank"), w.tgt[0]);
      },
      {"0 skip target /t1 : deleted on src; tgt can't archive or trash items, so the copy was left in place"});
  add("source gone, target not eligible: not propagated",
      [](World& w) {
        w.rule.delete_propagation = true;
        w.tgt = {Login("t1", "Bank")};
        w.tgt[0].unsupported = true;
        w.LinkNow(Login("s1", "Bank"), w.tgt[0]);
      },
      {"0 skip target /t1 : deleted on src (not propagated)"});
  // With neither item listed, the ids in the expected line can come only from the stored link,
  // unlike in the rows where one side is left.
  add("both gone: unlink", [](World& w) { w.LinkNow(Login("s1", "Bank"), Login("t1", "Bank")); },
      {"0 unlink s1/t1 : deleted on both sides"});
  // ---- move
  add("move: source gone: unlink",
      [](World& w) {
        w.rule.mode = "move";
        w.tgt = {Login("t1", "Bank")};
        w.LinkNow(Login("s1", "Bank"), w.tgt[0]);
      },
      {"0 unlink /t1 : moved"});
  // A source that is still listed means the move was not finished, so the missing target is
  // created anew instead of being treated as a deletion. The order protects the data: the original
  // goes to trash after its copy has been created and linked.
  add("move: target gone: recreate, link, trash",
      [](World& w) {
        w.rule.mode = "move";
        w.src = {Login("s1", "Bank")};
        w.LinkNow(w.src[0], Login("t1", "Bank"));
      },
      {"0 create target s1/ : target missing; move not finished", "0 link s1/", "0 trash source s1/ : moved !",
       "0 unlink s1/ : moved"});
  add("move: target gone, source with attachments: skipped, not recreated",
      [](World& w) {
        w.rule.mode = "move";
        w.src = {Login("s1", "Bank")};
        w.LinkNow(w.src[0], Login("t1", "Bank"));
        w.src[0].has_attachments = true;
      },
      {"0 skip source s1/ : has attachments, which moving would lose"});
  add("move: linked equal pair with attachments is kept",
      [](World& w) {
        w.rule.mode = "move";
        w.src = {Login("s1", "Bank")};
        w.tgt = {Login("t1", "Bank")};
        w.LinkNow(w.src[0], w.tgt[0]);
        w.src[0].has_attachments = true;
      },
      {"0 skip source s1/t1 : has attachments, which moving would lose"});
  add("move: new item, no removal possible",
      [](World& w) {
        w.rule.mode = "move";
        // Without a way to remove the original, the move stops at the copy. The link is kept, and
        // the skip tells the user what is left to do.
        w.src_rm = 0;
        w.src = {Login("s1", "Bank")};
      },
      {"0 create target s1/ : new on src", "0 link s1/",
       "0 skip source s1/ : copied, but src can't trash or archive items: remove the original there yourself"});
  add("move: unlinked with attachments skipped; equal one matched by hash and trashed",
      [](World& w) {
        w.rule.mode = "move";
        // Flags 3 offer both trash and archive, and the move is expected to use trash.
        // ChooseRemoval with the same flags and no preference picks archive, so the two
        // expectations differ on purpose of use, not by flag.
        w.src_rm = 3;
        w.src = {Login("s1", "A"), Login("s2", "B", "v")};
        w.src[0].has_attachments = true;
        w.tgt = {Login("t9", "B", "v")};
      },
      {"0 skip source s1/ : has attachments, which moving would lose", "1 link s2/t9 : already equal",
       "1 trash source s2/t9 : moved !", "1 unlink s2/t9 : moved"});
  // Site and user agree but the passwords differ. Copy mode would overwrite such a target, as the
  // row with state for other endpoints shows; a move creates a separate item and leaves t1 alone.
  add("move: never matched by site and user",
      [](World& w) {
        w.rule.mode = "move";
        w.src = {Login("s1", "A", "u", "p1")};
        w.tgt = {Login("t1", "A", "u", "p2")};
      },
      {"0 create target s1/ : new on src", "0 link s1/", "0 trash source s1/ : moved !", "0 unlink s1/ : moved"});
  // ---- unlinked
  add("two identical sources, one identical target",
      [](World& w) {
        w.rule.mode = "copy";
        w.src = {Login("s1", "A"), Login("s2", "A")};
        w.tgt = {Login("t1", "A")};
      },
      {"0 link s1/t1 : already equal", "1 create target s2/ : new on src", "1 link s2/"});
  add("match key, mirror: newer target wins",
      [](World& w) {
        w.src = {Login("s1", "Mail", "u", "p1", "https://www.mail.com/login", 1)};
        w.tgt = {Login("t1", "mail!", "U", "p2", "https://mail.com", 5)};
      },
      {"0 update source s1/t1 : matched; tgt newer", "0 link s1/t1"});
  // The source wins in copy mode even though it is older (1 against 5), so the newer target
  // content is saved before it is overwritten.
  add("match key, copy: newer target saved first",
      [](World& w) {
        w.rule.mode = "copy";
        w.src = {Login("s1", "Mail", "u", "p1", "https://mail.com", 1)};
        w.tgt = {Login("t1", "Mail", "u", "p2", "https://mail.com", 5)};
      },
      {"0 conflictCopy target s1/t1 : keeps the losing version", "0 update target s1/t1 : matched", "0 link s1/t1"});
  // With no site or user to go by, the title decides. " Wifi " and "WIFI" give the same key, so
  // surrounding spaces and letter case don't count.
  add("title match when unique on both sides",
      [](World& w) {
        w.rule.mode = "copy";
        w.src = {Login("s1", " Wifi ", "", "p1", "")};
        w.tgt = {Login("t1", "WIFI", "", "p2", "")};
      },
      {"0 update target s1/t1 : matched", "0 link s1/t1"});
  // "Wifi" and "wifi" fold to one key, so it isn't clear which source belongs to t1. Both are
  // created and t1 is left untouched.
  add("title key counted twice among sources: no title match",
      [](World& w) {
        w.rule.mode = "copy";
        w.src = {Login("s1", "Wifi", "", "p1", ""), Login("s2", "wifi", "", "p3", "")};
        w.tgt = {Login("t1", "Wifi", "", "p2", "")};
      },
      {"0 create target s1/ : new on src", "0 link s1/", "1 create target s2/ : new on src", "1 link s2/"});
  add("title key matching two targets: no title match",
      [](World& w) {
        w.rule.mode = "copy";
        w.src = {Login("s1", "Wifi", "", "p1", "")};
        w.tgt = {Login("t1", "Wifi", "", "p2", ""), Login("t2", "Wifi", "", "p3", "")};
      },
      {"0 create target s1/ : new on src", "0 link s1/"});
  add("filtered-out target matched by hash, never by title nor created",
      [](World& w) {
        // The targets lack the "work" tag. Equal content still links s1 to t1, which avoids a
        // duplicate, but t2 isn't considered for s2 by title. That t1 counts as equal without the
        // tag also shows that tags are outside the content hash.
        w.rule.filter = model::Filter{{}, {"work"}};
        w.src = {Login("s1", "A", "", "p", ""), Login("s2", "B", "", "p1", "")};
        w.src[0].tags = w.src[1].tags = {"work"};
        w.tgt = {Login("t1", "A", "", "p", ""), Login("t2", "B", "", "p2", ""), Login("t3", "C")};
      },
      {"0 link s1/t1 : already equal", "1 create target s2/ : new on src", "1 link s2/"});
  add("filter by type on unlinked items; mirror brings target items over",
      [](World& w) {
        // The note is dropped silently, without a skip action, while the passkey item passes the
        // type filter and is therefore reported.
        w.rule.filter = model::Filter{{"login"}, {}};
        Item n = Login("s0", "Note", "", "", "");
        n.type = "note";
        w.src = {n, Login("s1", "A")};
        w.tgt = {Login("t1", "B", "x"), Login("t2", "C", "y")};
        w.tgt[1].has_passkey = true;
      },
      {"0 create target s1/ : new on src", "0 link s1/", "1 create source /t1 : new on tgt", "1 link /t1",
       "2 skip target /t2 : has a passkey (never edited or copied)"});
  // s2 gets group 0 although it is listed after s1, because unlinked skips are numbered ahead of
  // matches. s1 is skipped too: its match can't be edited, and creating another item would leave a
  // duplicate beside it.
  add("unlinked skips come first, match with uneditable target",
      [](World& w) {
        w.src = {Login("s1", "A", "u", "p1"), Login("s2", "Z")};
        w.src[1].unsupported = true;
        w.tgt = {Login("t1", "A", "u", "p2")};
        w.tgt[0].has_passkey = true;
      },
      {"0 skip source s2/ : has content the connector can't write back",
       "1 skip source s1/t1 : matches a tgt item that can't be edited: has a passkey (never edited or copied)"});
  add("only attachments is not synced",
      [](World& w) {
        w.rule.mode = "copy";
        Item a;
        a.ref.id = "s1";
        a.type = "note";
        a.title = "Files";
        // Notes made up of spaces count as empty, so the attachments are all this item has. It is
        // built by hand because Login would fill in a user and a password by default.
        a.notes = "  ";
        a.has_attachments = true;
        w.src = {a};
      },
      {"0 skip source s1/ : only attachments (not synced)"});
  add("state for other endpoints: all unlinked",
      [](World& w) {
        w.rule.mode = "copy";
        w.src = {Login("s1", "A", "u", "p1")};
        w.tgt = {Login("t1", "A", "u", "p2")};
        w.LinkNow(w.src[0], w.tgt[0]);
        // The stored link is disregarded, so the pair is matched afresh by site and user. The
        // modified times are equal, so no copy of the target is saved.
        w.state_other = true;
      },
      {"0 update target s1/t1 : matched", "0 link s1/t1"});
  // ---- tags and favourites
  add("first match mirror: union on both sides, additive",
      [](World& w) {
        // With no earlier record it can't be told whether a tag was added on one side or removed
        // on the other, so both sides receive the union and nothing is lost. The "+" marks these
        // updates as additive.
        w.src_meta = w.tgt_meta = 3;
        w.src = {Login("s1", "A")};
        w.tgt = {Login("t1", "A")};
        w.src[0].tags = {"a"};
        w.tgt[0].tags = {"b"};
      },
      {"0 update source s1/t1 : tags or favourite added (merged from both sides) +",
       "0 update target s1/t1 : tags or favourite added (merged from both sides) +", "0 link s1/t1 : already equal"});
  add("first match copy: union on target only",
      [](World& w) {
        w.rule.mode = "copy";
        w.src_meta = w.tgt_meta = 3;
        w.src = {Login("s1", "A")};
        w.tgt = {Login("t1", "A")};
        w.src[0].tags = {"a"};
        w.tgt[0].tags = {"b"};
      },
      {"0 update target s1/t1 : tags or favourite added (merged from both sides) +", "0 link s1/t1 : already equal"});
  add("favourites only: differing tags cause nothing",
      [](World& w) {
        // 3 & 1 leaves favourites alone, so the tag added after linking is in neither key and
        // nothing looks changed.
        w.src_meta = 3;
        w.tgt_meta = 1;
        w.src = {Login("s1", "A")};
        w.tgt = {Login("t1", "A")};
        w.LinkNow(w.src[0], w.tgt[0]);
        w.src[0].tags = {"a"};
      },
      {});
  add("linked mirror: source tags changed",
      [](World& w) {
        w.src_meta = w.tgt_meta = 3;
        w.src = {Login("s1", "A")};
        w.tgt = {Login("t1", "A")};
        w.LinkNow(w.src[0], w.tgt[0]);
        w.src[0].tags = {"a"};
      },
      {"0 update target s1/t1 : tags or favourite changed", "0 link s1/t1 : already equal"});
  // One update carries both the password and the tags; no separate metadata update is planned for
  // the pair.
  add("linked mirror: content update carries the newer tags",
      [](World& w) {
        w.src_meta = w.tgt_meta = 3;
        w.src = {Login("s1", "A")};
        w.tgt = {Login("t1", "A")};
        w.LinkNow(w.src[0], w.tgt[0]);
        w.src[0].tags = {"a"};
        w.src[0].password = "n";
      },
      {"0 update target s1/t1 : changed on src", "0 link s1/t1"});
  // Unlike a first match, a linked pair has a baseline, so tags are not merged: the target's At(3)
  // beats At(0) and its tags replace the source's, without a conflict copy.
  add("linked mirror: both tags changed, later side wins",
      [](World& w) {
        w.src_meta = w.tgt_meta = 3;
        w.src = {Login("s1", "A")};
        w.tgt = {Login("t1", "A")};
        w.LinkNow(w.src[0], w.tgt[0]);
        w.src[0].tags = {"a"};
        w.tgt[0].tags = {"b"};
        w.tgt[0].modified = At(3);
      },
      {"0 update source s1/t1 : tags or favourite changed", "0 link s1/t1 : already equal"});
  add(
      "linked copy: only target tags changed: baseline, no write",
      [](World& w) {
        w.rule.mode = "copy";
        w.src_meta = w.tgt_meta = 3;
        w.src = {Login("s1", "A")};
        w.tgt = {Login("t1", "A")};
        w.LinkNow(w.src[0], w.tgt[0]);
        w.tgt[0].favorite = true;
      },
      {}, 1);
  add("repair on copy target once, never on source",
      [](World& w) {
        w.rule.mode = "copy";
        w.src = {Login("s1", "A")};
        w.tgt = {Login("t1", "A")};
        w.LinkNow(w.src[0], w.tgt[0]);
        // Both sides are flagged, but copy mode rewrites just the target, even though its content
        // is equal.
        w.src[0].repair = true;
        w.tgt[0].repair = true;
      },
      {"0 update target s1/t1 : stored in the wrong format: rewritten +", "0 link s1/t1 : already equal"});
  add("flags changed: stored keys unknown, merge",
      [](World& w) {
        w.src_meta = w.tgt_meta = 1;
        w.src = {Login("s1", "A")};
        w.tgt = {Login("t1", "A")};
        w.LinkNow(w.src[0], w.tgt[0]);
        // The flags change after LinkNow, so the stored keys were made with 1 and can't be
        // compared under 3. The pair is merged as on a first match, and since the target already
        // holds the union, just the source is written.
        w.src_meta = w.tgt_meta = 3;
        w.tgt[0].tags = {"b"};
      },
      {"0 update source s1/t1 : tags or favourite added (merged from both sides) +", "0 link s1/t1 : already equal"});
  return cs;
}

class PlanCases : public ::testing::TestWithParam<Case> {};

// Plans the same World five times: twice in its given order and three times shuffled. Actions and
// fingerprint must not depend on the order in which a connector lists its items.
TEST_P(PlanCases, ActionsAndDeterminism) {
  const Case& c = GetParam();
  World w;
  c.setup(w);
  Planned p = PlanWorld(w);
  ASSERT_TRUE(p.plan.has_value()) << p.plan.error().Message();
  EXPECT_EQ(Describe(*p.plan), c.want);
  EXPECT_EQ(p.plan->baselined, c.baselined);
  // Groups are numbered from 0 without gaps and appear in ascending order, so the last action's
  // group plus one is the number of pairs. A plan ending in group 1 has two pairs, and one without
  // actions has none.
  EXPECT_EQ(p.plan->pairs.size(), p.plan->actions.empty() ? 0u : static_cast<size_t>(p.plan->actions.back().group + 1));
  Planned again = PlanWorld(w);
  EXPECT_EQ(again.plan->fingerprint, p.plan->fingerprint);
  // Fixed seeds make a failing order repeatable. The generator is captured by reference and shared
  // by both list hooks, so it has to be declared before the plan that uses it.
  for (unsigned seed = 1; seed <= 3; seed++) {
    std::mt19937 rng(seed);
    Planned sh = PlanWorld(w, [&rng](std::vector<Item>& items) { std::shuffle(items.begin(), items.end(), rng); });
    ASSERT_TRUE(sh.plan.has_value());
    EXPECT_EQ(Describe(*sh.plan), c.want);
    EXPECT_EQ(sh.plan->fingerprint, p.plan->fingerprint);
  }
}

// Tests are named by index because the row names contain spaces and punctuation, which GoogleTest
// doesn't accept in a test name.
INSTANTIATE_TEST_SUITE_P(Planner, PlanCases, ::testing::ValuesIn(Cases()),
                         [](const ::testing::TestParamInfo<Case>& i) { return "case" + std::to_string(i.index); });

TEST(PlannerTest, Errors) {
  World w;
  w.rule.mode = "sideways";
  EXPECT_THAT(PlanWorld(w).plan.error(), IsError(ErrUnknownMode));
  EXPECT_EQ(PlanWorld(w).plan.error().Message(), "rule \"r1\": unknown mode \"sideways\"");
  // Starts again from the defaults; otherwise the unknown mode would still be set and could hide
  // the connector error.
  w = World();
  w.rule.source.connector = "other";
  EXPECT_THAT(PlanWorld(w).plan.error(), IsError(ErrConnectorMismatch));

  TestOptions o;
  o.id = "src";
  auto c = NewTestConnector(o);
  c->AddContainer("a");
  PlanOptions po;
  po.rule = World().rule;
  // Source and target now name one container on one connector, which must be refused, since the
  // rule would sync a container with itself.
  po.rule.target = po.rule.source;
  auto r = PlanWith(Context::Background(), *c, *c, nullptr, po);
  EXPECT_THAT(r.error(), IsError(ErrSameContainer));

  World lw;
  // This first plan merely supplies two connectors that are already set up. The listing failure is
  // armed afterwards, and the second PlanWith must pass that error on to the caller.
  Planned p = PlanWorld(lw);
  p.src->FailOn(testing::Op::List, 0, model::ErrLocked);
  PlanOptions lo;
  lo.rule = lw.rule;
  auto lr = PlanWith(Context::Background(), *p.src, *p.tgt, nullptr, lo);
  EXPECT_THAT(lr.error(), IsError(model::ErrLocked));
}

// Looks into the content behind a conflict, which Describe doesn't show. Both passwords change
// after linking and the target is newer (9 against 1), so the plan holds a conflict copy, an
// update of the source and a link.
TEST(PlannerTest, ContentOfWrites) {
  World w;
  w.src = {Login("s1", "Bank", "u", "p", "https://example.com", 1)};
  w.src[0].fields = {{"_1p_x", "1"}, {"pin", "2"}};
  w.tgt = {Login("t1", "Bank", "u", "p", "https://example.com", 9)};
  w.tgt[0].fields = {{"_1p_y", "3"}};
  w.LinkNow(w.src[0], w.tgt[0]);
  w.src[0].password = "a";
  w.tgt[0].password = "b";
  Planned p = PlanWorld(w);
  ASSERT_TRUE(p.plan);
  ASSERT_EQ(p.plan->actions.size(), 3u);
  const Action& copy = p.plan->actions[0];
  EXPECT_EQ(copy.content->title, "Bank (conflict 2026-02-15 from src)");
  // The action's title is redacted for display, while the content keeps the full title that will
  // be written.
  EXPECT_EQ(copy.title, Redact(copy.content->title));
  // The copy is a new item, so it must not carry the id of the item it was taken from.
  EXPECT_TRUE(copy.content->ref.id.empty());
  EXPECT_EQ(copy.content->ref.connector, "src");
  // The source has two fields, and one of them is carried into the copy.
  ASSERT_EQ(copy.content->fields.size(), 1u);
  const Action& up = p.plan->actions[1];
  EXPECT_EQ(up.content->ref.id, "s1");
  EXPECT_EQ(up.content->password, "b");
  // The update carries the version of the item it replaces, tying the write to the state that was
  // planned from.
  EXPECT_EQ(up.content->version, up.prev->version);
  // The written side keeps its own foreign fields; the other side's are never copied.
  ASSERT_EQ(up.content->fields.size(), 1u);
  // "pin" is gone because the winning target doesn't have it, and the target's "_1p_y" isn't taken
  // over.
  EXPECT_EQ(up.content->fields[0].name, "_1p_x");
  EXPECT_EQ(up.title, "B…(4)");
}

// A conflict copy whose overwrite failed is not made again on the next plan.
TEST(PlannerTest, ConflictCopyMadeOncePerVersion) {
  World w;
  w.src = {Login("s1", "Bank", "u", "a", "https://example.com", 1)};
  w.tgt = {Login("t1", "Bank", "u", "b", "https://example.com", 9)};
  // The hashes come from logins with the default password "p", so both "a" and "b" count as edits
  // and the first plan meets a conflict.
  w.links = {Link{"s1", "t1", HashHex(Login("s1", "Bank")), HashHex(Login("t1", "Bank")), "", ""}};
  Planned first = PlanWorld(w);
  ASSERT_TRUE(first.plan);
  ASSERT_EQ(first.plan->actions[0].kind, kConflictCopy);
  // The copy was created, the update then failed: the source holds the copy as a new item.
  Item made = *first.plan->actions[0].content;
  made.ref.id = "s2";
  w.src.push_back(made);
  Planned second = PlanWorld(w);
  ASSERT_TRUE(second.plan);
  std::vector<std::string> d = Describe(*second.plan);
  // More actions may follow for the added item s2, so only the first two lines are checked. They
  // start with the update: the losing version is already present and isn't copied again.
  ASSERT_GE(d.size(), 2u);
  EXPECT_EQ(d[0], "0 update source s1/t1 : conflict: tgt newer");
  EXPECT_EQ(d[1], "0 link s1/t1");
}

// Keeps the first character and a count of characters, not bytes: "élan" takes five bytes in UTF-8
// but gives 4. An invalid or cut-off byte counts as one character and is shown as U+FFFD if it
// comes first.
TEST(PlannerTest, Redact) {
  EXPECT_EQ(Redact(""), "∅(0)");
  EXPECT_EQ(Redact("Bank"), "B…(4)");
  EXPECT_EQ(Redact("élan"), "é…(4)");
  EXPECT_EQ(Redact("éa"), "é…(2)");
  // The literal is split because a hex escape takes in as many hex digits as follow, and "ab"
  // would otherwise become part of it.
  EXPECT_EQ(Redact("\xff"
                   "ab"),
            "\xEF\xBF\xBD…(3)");
  EXPECT_EQ(Redact("a\xc3"), "a…(2)");
}

// Without a preference, archive is chosen if available, unless bit 4 says it hides the item for
// one account, in which case trash is used. A preference that isn't available falls back to the
// other kind. Notes appear when explain is set and the result needs one.
TEST(PlannerTest, ChooseRemoval) {
  struct C {
    model::Removal flags;
    std::string pref;
    bool explain;
    bool possible;
    std::string kind, note;
  } cases[] = {
      {3, "", false, true, "archive", ""},
      {7, "", true, true, "trash", ""},
      {7, "archive", true, true, "archive", "archive only hides it for this account in L; other members still see it"},
      {7, "archive", false, true, "archive", ""},
      {2, "trash", true, true, "archive", "trash isn't available for L; archiving instead"},
      {1, "archive", true, true, "trash", "archive isn't available for L; moving to trash instead"},
      {1, "", false, true, "trash", ""},
      {0, "trash", true, false, "", ""},
  };
  for (const C& c : cases) {
    RemovalChoice r = ChooseRemoval(c.flags, c.pref, c.explain, "L");
    EXPECT_EQ(r.possible, c.possible) << int(c.flags) << c.pref;
    EXPECT_EQ(r.kind, c.kind) << int(c.flags) << c.pref;
    EXPECT_EQ(r.note, c.note) << int(c.flags) << c.pref;
  }
}

TEST(PlannerTest, MassDeletionGuard) {
  World w;
  w.rule.delete_propagation = true;
  std::vector<Item> gone;
  for (int i = 0; i < 1000; i++) {
    char id[16];
    snprintf(id, sizeof id, "%04d", i);
    Item s = Login(std::string("s") + id, std::string("T") + id);
    Item t = Login(std::string("t") + id, std::string("T") + id);
    w.LinkNow(s, t);
    w.src.push_back(s);
    // Leaves out the targets for i = 0, 33, ..., 957, which are 30 items. 990 is also a multiple
    // of 33, but 990 / 33 = 30 fails the limit, so it stays and 970 targets remain.
    if (i % 33 != 0 || i / 33 >= 30) w.tgt.push_back(t);
  }
  ASSERT_EQ(w.tgt.size(), 970u);
  Planned p = PlanWorld(w);
  ASSERT_TRUE(p.plan);
  EXPECT_EQ(p.plan->counts["trash"], 30);
  EXPECT_TRUE(p.plan->needs_approval);
  EXPECT_EQ(p.plan->guard_reason, "30 items would be updated or removed (limit 20)");
  std::string fp = p.plan->fingerprint;
  // Drops t0999, which was still listed, so one more source item has to go to trash: 31. A plan
  // with a different set of deletions must not share the earlier fingerprint.
  w.tgt.pop_back();
  Planned more = PlanWorld(w);
  EXPECT_EQ(more.plan->counts["trash"], 31);
  EXPECT_NE(more.plan->fingerprint, fp);
}

// A connector that lists an id twice: the copy with the lowest content hash is planned, whatever
// the listing order, and every group's pair holds the items its actions name.
TEST(PlannerTest, RepeatedIdInListing) {
  World w;
  w.rule.mode = "copy";
  for (int i = 0; i < 40; i++) {
    std::string n = std::to_string(i);
    w.src.push_back(Login("s" + n, "T" + n, "u", "p", "https://h" + n + ".com"));
  }
  w.tgt = {Login("t1", "T1", "u", "p", "https://h1.com")};
  Item twin = w.src[7];
  twin.password = "other";
  // Which twin has the lower hash can't be read off the passwords, so the expected one is computed
  // by the same rule.
  const std::string want = HashHex(twin) < HashHex(w.src[7]) ? "other" : "p";
  std::string fp;
  for (unsigned seed = 0; seed < 4; seed++) {
    std::mt19937 rng(seed);
    Planned p = PlanWorld(w, [&](std::vector<Item>& items) {
      // The size is taken before the loop so that the appended twin isn't visited in turn. The
      // item is copied before push_back, which may reallocate the vector.
      for (size_t i = 0, n = items.size(); i < n; i++) {
        if (items[i].ref.id != "s7") continue;
        Item t = items[i];
        t.password = twin.password;
        items.push_back(t);
      }
      std::shuffle(items.begin(), items.end(), rng);
    });
    ASSERT_TRUE(p.plan.has_value());
    const RunPlan& plan = *p.plan;
    // The count includes the repeated s7: 40 + 1. The plan itself treats it once, so with s1
    // already equal to t1 there are 39 creates and 40 links.
    EXPECT_EQ(plan.source_count, 41);
    EXPECT_EQ(plan.counts.at("create"), 39);
    EXPECT_EQ(plan.counts.at("link"), 40);
    for (const Action& a : plan.actions) {
      if (a.kind == kCreate && a.source_id == "s7") {
        EXPECT_EQ(a.content->password, want);
      }
      // Checked with ASSERT because the next line uses the group as an index into pairs.
      ASSERT_LT(static_cast<size_t>(a.group), plan.pairs.size());
      const Pair& pair = plan.pairs[static_cast<size_t>(a.group)];
      // A pair without an item on one side has a null pointer there, and the action's id must then
      // be empty, as it is for the target of a create.
      EXPECT_EQ(pair.source ? pair.source->ref.id : "", a.source_id);
      EXPECT_EQ(pair.target ? pair.target->ref.id : "", a.target_id);
    }
    // The first seed sets the reference fingerprint that the other orders must reproduce.
    if (seed == 0) fp = plan.fingerprint;
    EXPECT_EQ(plan.fingerprint, fp);
  }
}

// Covers three ways a source can fare at a size where comparing each item with each other one
// would be costly. The first 5000 have an identical target and are just linked, the next 2500
// match by site and user and are updated, and the last 2500 are created. Each of the 10000 ends
// with a link.
TEST(PlannerTest, ScaleFirstRun) {
  World w;
  w.rule.mode = "copy";
  const int n = 10000;
  for (int i = 0; i < n; i++) {
    char id[16];
    snprintf(id, sizeof id, "%05d", i);
    std::string host = std::string("https://h") + id + ".com";
    Item s = Login(std::string("s") + id, std::string("T") + id, "u", "p", host);
    w.src.push_back(s);
    if (i < n / 2) {
      Item t = s;
      t.ref.id = std::string("t") + id;
      w.tgt.push_back(t);
    } else if (i < n * 3 / 4) {
      // Title and password differ and the user differs in case, so the unique host with the user
      // is what pairs the items.
      Item t = Login(std::string("t") + id, std::string("Other") + id, "U", "q", host);
      w.tgt.push_back(t);
    }
  }
  Planned p = PlanWorld(w);
  ASSERT_TRUE(p.plan);
  EXPECT_EQ(p.plan->counts["link"], n);
  EXPECT_EQ(p.plan->counts["update"], n / 4);
  EXPECT_EQ(p.plan->counts["create"], n / 4);
  // One listing per side has to be enough for the whole plan, however many items there are.
  EXPECT_EQ(p.src->CallCount(testing::Op::List), 1);
  EXPECT_EQ(p.tgt->CallCount(testing::Op::List), 1);
}

}  // namespace
}  // namespace vn::pw::engine
