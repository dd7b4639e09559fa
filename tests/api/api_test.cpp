// The wire records' JSON: keys as declared, in order, with the project's conventions.
#include "api/api.h"
#include "support/error_matchers.h"

#include <gtest/gtest.h>

namespace vn::api {
namespace {

using vn::testing::IsError;

TEST(Records, KeysAndOrder) {
  PullRequest pull{"bookmarks", 7, kNoHeads};
  EXPECT_EQ(*json::Encode(pull), R"({"Collection":"bookmarks","Since":7,"HeadsFrom":4611686018427387904})");

  LogResponse log;
  EXPECT_EQ(*json::Encode(log), R"({"Entries":null})");
  log.Seen = {{"b", "2026-10-21T09Z"}, {"a", "2026-10-21T10Z"}};
  EXPECT_EQ(*json::Encode(log), R"({"Entries":null,"Seen":{"a":"2026-10-21T10Z","b":"2026-10-21T09Z"}})");

  ErrorRecord err{"too many", "too_many_devices"};
  EXPECT_EQ(*json::Encode(err), R"({"Error":"too many","Code":"too_many_devices"})");

  CommitRequest commit;
  commit.Collection = "meta";
  commit.Epoch = 2;
  commit.Blob = {1, 2, 3};
  auto text = json::Encode(commit);
  ASSERT_TRUE(text.has_value());
  EXPECT_TRUE(text->starts_with(R"({"Collection":"meta","Epoch":2,"Blob":"AQID","Head":{)")) << *text;

  PullResponse resp;
  text = json::Encode(resp);
  ASSERT_TRUE(text.has_value());
  EXPECT_EQ(*text, R"({"HeadSeq":0,"Heads":null,"Snapshot":null,"Commits":null,"More":false})");
}

TEST(Records, ReadingIsLenient) {
  // Names in any case, unknown members ignored, the last repeat wins, null as empty.
  auto r = json::Decode<PullResponse>(R"({"headseq":3,"extra":{"x":1},"More":true,"more":false,"Heads":null})");
  ASSERT_TRUE(r.has_value()) << r.error().Message();
  EXPECT_EQ(r->HeadSeq, 3u);
  EXPECT_FALSE(r->More);
  EXPECT_TRUE(r->Heads.empty());
  EXPECT_FALSE(r->Snapshot.has_value());
  // A wrong type fails.
  EXPECT_THAT(json::Decode<PullResponse>(R"({"HeadSeq":"3"})").error(), IsError(json::ErrType));
}

}  // namespace
}  // namespace vn::api
