/*
 * Checks the fake Connect server's routing, error bodies, version counting and request counts.
 * Most checks hand requests straight to Serve() through Rig, with no socket; the last test sends a
 * few over real loopback HTTP. Each test builds its own Rig, because writes and request counts
 * stay in the server, so steps within one test depend on their order.
 */
#include "pw/connector/onepassword-connect/fakeserver.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include "base/json/json.h"

namespace vn::pw::opconnect {
namespace {

// Must carry the same token that Rig gives its server, or every request except the heartbeat gets
// 401.
constexpr const char* kAuth = "Bearer tok";

// A body that doesn't parse is recorded as a failure, but the test goes on with an empty value.
json::Value Body(const FakeResponse& r) {
  auto v = json::Parse(r.body);
  EXPECT_TRUE(v) << r.body;
  return v ? *v : json::Value();
}
// Numbers come back as their JSON text, so version 4 compares equal to "4". The "<absent>" marker
// keeps a missing member apart from an empty string.
std::string Str(const json::Value& v, std::string_view key) {
  const json::Value* m = v.Find(key, true);
  return m ? (m->is_string() ? m->AsString() : std::string(m->NumberText())) : "<absent>";
}

struct Rig {
  // The clock stands still at 2026-01-01T00:00:00Z plus 500 nanoseconds, which Writes expects back
  // as "2026-01-01T00:00:00.0000005Z".
  FakeServer srv{"tok", [] { return Time::FromUnix(1767225600, 500); }};
  Rig() {
    srv.AddVault("family", "Family");
    srv.AddVault("private", "Private");
    srv.PutItem("family", R"({"id":"i1","title":"Bank","vault":{"id":"family"},"version":4,
        "fields":[{"id":"p","type":"CONCEALED","value":"x"}],"sections":[{"id":"s"}],"files":[{"id":"f"}],"x":1})");
  }
  // The request takes auth before body, while this helper takes body first so that most calls can
  // leave auth out. Keep the two orders in mind when adding a parameter: all four are strings and
  // a swap would compile.
  FakeResponse Do(std::string method, std::string path, std::string body = "", std::string auth = kAuth) {
    return srv.Serve({std::move(method), std::move(path), std::move(auth), std::move(body)});
  }
};

TEST(FakeConnect, Routes) {
  struct Case {
    const char* method;
    const char* path;
    const char* auth;
    int status;
    const char* message;  // of an error body; empty: not an error
  };
  // A few rows pin down the order of checks. PUT on i2 has an empty body yet answers 404, not 400,
  // so the item is looked up before the body is parsed. DELETE answers 204 even for an unknown id,
  // and a known vault without a further part is still "vault not found".
  const Case cases[] = {
      {"GET", "/heartbeat", "", 200, ""},
      {"GET", "/v1/vaults", "Bearer other", 401, "Invalid or missing token"},
      {"GET", "/v1/vaults", "", 401, "Invalid or missing token"},
      {"GET", "/v2/vaults", kAuth, 404, "not found"},
      {"GET", "/v1", kAuth, 404, "not found"},
      {"GET", "/v1/vaults/", kAuth, 200, ""},
      {"POST", "/v1/vaults", kAuth, 404, "vault not found"},
      {"GET", "/v1/vaults/family", kAuth, 404, "vault not found"},
      {"GET", "/v1/vaults/nope/items", kAuth, 404, "vault not found"},
      {"GET", "/v1/vaults/family/things", kAuth, 404, "vault not found"},
      {"GET", "/v1/vaults/family/items", kAuth, 200, ""},
      {"PATCH", "/v1/vaults/family/items", kAuth, 405, "unsupported"},
      {"GET", "/v1/vaults/family/items/i1", kAuth, 200, ""},
      {"GET", "/v1/vaults/family/items/i2", kAuth, 404, "item not found"},
      {"PUT", "/v1/vaults/family/items/i2", kAuth, 404, "item not found"},
      {"DELETE", "/v1/vaults/family/items/anything", kAuth, 204, ""},
      {"PATCH", "/v1/vaults/family/items/i1", kAuth, 405, "unsupported"},
      {"GET", "/v1/vaults/family/items/i1/files", kAuth, 405, "unsupported"},
      {"POST", "/v1/vaults/family/items", kAuth, 400, "bad JSON"},
  };
  // One server takes all the rows, since the counts at the end add up over the whole table. No row
  // changes the stored item.
  Rig r;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.method) + " " + c.path);
    FakeResponse got = r.Do(c.method, c.path, "", c.auth);
    EXPECT_EQ(got.status, c.status) << got.body;
    if (*c.message) {
      EXPECT_EQ(got.content_type, "application/json");
      EXPECT_TRUE(got.body.ends_with("}\n")) << got.body;
      json::Value b = Body(got);
      EXPECT_EQ(Str(b, "message"), c.message);
      EXPECT_EQ(Str(b, "status"), std::to_string(c.status));
    }
  }
  // The item list holds summaries; one item is the stored text.
  json::Value list = Body(r.Do("GET", "/v1/vaults/family/items"));
  ASSERT_EQ(list.items().size(), 1u);
  // A summary drops these three members and keeps the others, even an unknown one such as "x".
  EXPECT_EQ(Str(list.items()[0], "fields"), "<absent>");
  EXPECT_EQ(Str(list.items()[0], "sections"), "<absent>");
  EXPECT_EQ(Str(list.items()[0], "files"), "<absent>");
  EXPECT_EQ(Str(list.items()[0], "x"), "1");
  EXPECT_NE(Body(r.Do("GET", "/v1/vaults/family/items/i1")).Find("fields", true), nullptr);
  // Counted per key, the refused ones too.
  auto counts = r.srv.Requests();
  EXPECT_EQ(counts["GET heartbeat"], 1);
  EXPECT_EQ(counts["GET vaults"], 4);  // "/v2/vaults" too: the key is the last part
  // Three rows of the table (nope/items, family/things, family/items) and the list request after
  // the loop.
  EXPECT_EQ(counts["GET items"], 4);   // any path of four parts
  // The rows for i1 and i2 and the single lookup above; the longer path ending in /files isn't
  // counted here.
  EXPECT_EQ(counts["GET item"], 3);
  EXPECT_EQ(counts["DELETE item"], 1);
}

TEST(FakeConnect, Writes) {
  Rig r;
  // Reads the vault's contentVersion through the API, as a client would; "?" means that the vault
  // isn't listed.
  auto version = [&](const char* vault) {
    json::Value list = Body(r.Do("GET", "/v1/vaults"));
    for (const json::Value& v : list.items()) {
      if (Str(v, "id") == vault) return Str(v, "contentVersion");
    }
    return std::string("?");
  };
  EXPECT_EQ(version("private"), "1");
  FakeResponse made = r.Do("POST", "/v1/vaults/private/items/", R"({"id":"mine","title":"New","vault":{"id":"private"},
      "version":9,"fields":[{"id":"a","type":"OTP","value":"otpauth://x"},{"id":"TOTP_b","type":"OTP"},
      {"type":"OTP"},{"id":7,"type":"OTP"},"odd"]})");
  ASSERT_EQ(made.status, 200) << made.body;
  json::Value item = Body(made);
  // The server gives its own id and starts at version 1; "mine" and 9 from the body are ignored.
  EXPECT_EQ(Str(item, "id"), "newitem0000000000000000001");
  EXPECT_EQ(Str(item, "version"), "1");
  EXPECT_EQ(Str(item, "updatedAt"), "2026-01-01T00:00:00.0000005Z");
  const std::vector<json::Value>& fields = item.Find("fields", true)->items();
  // Only an OTP field whose id starts with "TOTP_" keeps its type. With another id, no id or a
  // numeric id it is stored as CONCEALED, which is the misstored form that the connector has to
  // repair. The stray string "odd" must not make the request fail.
  EXPECT_EQ(Str(fields[0], "type"), "CONCEALED");
  EXPECT_EQ(Str(fields[1], "type"), "OTP");
  EXPECT_EQ(Str(fields[2], "type"), "CONCEALED");
  EXPECT_EQ(Str(fields[3], "type"), "CONCEALED");
  EXPECT_EQ(version("private"), "2");

  // PUT counts from the stored version, whatever the body says.
  FakeResponse put = r.Do("PUT", "/v1/vaults/family/items/i1", R"({"title":"B","vault":{"id":"family"},"version":9})");
  ASSERT_EQ(put.status, 200) << put.body;
  // The stored 4 becomes 5; counting from the body's 9 would give 10.
  EXPECT_EQ(Str(Body(put), "version"), "5");
  EXPECT_EQ(Str(Body(put), "id"), "i1");

  // A vault that is different, missing, not an object or has a numeric id is a mismatch. An array
  // is valid JSON but still gets "bad JSON", because an item must be an object.
  for (const char* body : {R"({"title":"x","vault":{"id":"family"}})", R"({"title":"x"})", R"({"vault":"private"})",
                           R"({"vault":{"id":5}})", "[]"}) {
    SCOPED_TRACE(body);
    FakeResponse bad = r.Do("POST", "/v1/vaults/private/items", body);
    EXPECT_EQ(bad.status, 400);
    EXPECT_EQ(Str(Body(bad), "message"), std::string(body) == "[]" ? "bad JSON" : "vault mismatch");
  }
  // Refused writes leave the content version alone.
  EXPECT_EQ(version("private"), "2");
  // DELETE removes nothing.
  EXPECT_EQ(r.Do("DELETE", "/v1/vaults/family/items/i1").status, 204);
  json::Value listed = Body(r.Do("GET", "/v1/vaults/family/items"));
  EXPECT_EQ(listed.items().size(), 1u);

  // While down, even the heartbeat, which needs no token, is refused.
  r.srv.SetDown(true);
  FakeResponse down = r.Do("GET", "/heartbeat");
  EXPECT_EQ(down.status, 503);
  EXPECT_EQ(Str(Body(down), "message"), "not ready");
  EXPECT_EQ(Str(Body(down), "status"), "503");
}

TEST(FakeConnect, OverLoopback) {
  Rig r;
  // Port 0 lets the system pick a free port, and Listen returns the one it got.
  auto port = r.srv.Listen("127.0.0.1", 0);
  ASSERT_TRUE(port) << port.error().Message();
  httplib::Client c("127.0.0.1", *port);
  auto hb = c.Get("/heartbeat");
  ASSERT_TRUE(hb);
  EXPECT_EQ(hb->status, 200);
  EXPECT_EQ(hb->body, ".");
  auto vaults = c.Get("/v1/vaults/", {{"Authorization", kAuth}});
  ASSERT_TRUE(vaults);
  EXPECT_EQ(vaults->status, 200);
  EXPECT_EQ(vaults->get_header_value("Content-Type"), "application/json");
  EXPECT_EQ(json::Parse(vaults->body)->items().size(), 2u);
  auto del = c.Delete("/v1/vaults/family/items/i1", {{"Authorization", kAuth}});
  ASSERT_TRUE(del);
  EXPECT_EQ(del->status, 204);
  r.srv.Stop();
}

}  // namespace
}  // namespace vn::pw::opconnect
