// The JSON forms of the browser records: member names, order and omissions.
#include "adapter/browser.h"

#include <gtest/gtest.h>

namespace vn::adapter {
namespace {

// Compares whole strings, so member order counts as much as content. Zero index, dateAdded and an
// empty node title are still written, while an empty parentId or url and a false unmodifiable are
// left out. An operation drops its empty title but keeps index 0. An empty plan writes ops as
// null, "<&>" becomes unicode escapes, and a mapping given as b2, a1 comes out sorted by key.
TEST(BrowserRecordsJSON, NamesOrderAndOmissions) {
  struct Case {
    Result<std::string> got;
    const char* want;
  } cases[] = {
      {json::Encode(BrowserNode{.ID = "BAR", .Type = "folder", .Role = "toolbar"}),
       R"({"id":"BAR","index":0,"title":"","type":"folder","dateAdded":0,"role":"toolbar"})"},
      {json::Encode(BrowserNode{.ID = "b",
                                .ParentID = "BAR",
                                .Index = 2,
                                .Title = "T",
                                .URL = "https://x/",
                                .Type = "bookmark",
                                .DateAdded = 1700000000123,
                                .Unmodifiable = true}),
       R"({"id":"b","parentId":"BAR","index":2,"title":"T","url":"https://x/","type":"bookmark","dateAdded":1700000000123,"unmodifiable":true})"},
      {json::Encode(Op{.Kind = "remove", .BrowserID = "b"}), R"({"op":"remove","browserId":"b","index":0})"},
      {json::Encode(Op{.Kind = "create",
                       .SyncID = "s",
                       .ParentID = "new:f",
                       .Index = 1,
                       .Type = "bookmark",
                       .Title = "<&>",
                       .URL = "https://x/"}),
       R"({"op":"create","syncId":"s","parentId":"new:f","index":1,"type":"bookmark","title":"\u003c\u0026\u003e","url":"https://x/"})"},
      {json::Encode(PlanResult{}), R"({"ops":null,"removed":0,"guard":false})"},
      {json::Encode(PlanResult{{Op{.Kind = "move", .BrowserID = "b", .ParentID = "f"}}, 3, true}),
       R"({"ops":[{"op":"move","browserId":"b","parentId":"f","index":0}],"removed":3,"guard":true})"},
      {json::Encode(Separator{"sep:x", "BAR", 4}), R"({"id":"sep:x","parentId":"BAR","index":4})"},
      {json::Encode(Mapping{{"b2", "s2"}, {"a1", "s1"}}), R"({"a1":"s1","b2":"s2"})"},
  };
  for (const Case& c : cases) {
    // Stops the test at a failed encoding, because the next line dereferences the result; a mere
    // text mismatch lets the remaining cases run.
    ASSERT_TRUE(c.got) << c.got.error().Message();
    EXPECT_EQ(*c.got, c.want);
  }
}

TEST(BrowserRecordsJSON, ReadsBack) {
  // BrowserID, Title and URL stay empty here and are omitted from the text, so equality below also
  // shows that missing members decode to their defaults.
  PlanResult p{{Op{.Kind = "create", .SyncID = "s", .ParentID = "BAR", .Index = 2, .Type = "separator"}}, 0, false};
  auto text = json::Encode(p);
  ASSERT_TRUE(text);
  auto back = json::Decode<PlanResult>(*text);
  ASSERT_TRUE(back) << back.error().Message();
  EXPECT_EQ(*back, p);
  // The member names are upper case on purpose: "ID" and "PARENTID" must fill the same fields as
  // "id" and "parentId", so decoding ignores case although encoding has one fixed spelling.
  auto seps = json::Decode<std::vector<Separator>>(R"([{"ID":"sep:a","PARENTID":"f","index":1}])");
  ASSERT_TRUE(seps) << seps.error().Message();
  EXPECT_EQ(*seps, (std::vector<Separator>{{"sep:a", "f", 1}}));
}

}  // namespace
}  // namespace vn::adapter
