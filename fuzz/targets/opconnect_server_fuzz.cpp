// One raw HTTP request through the fake Connect server, which any local process can reach in
// demo mode: a request line "METHOD PATH", header lines, an empty line, then the body. A second
// request (after a line "--") goes to the same server, so writes of the first are read back.
//
// The server answers every request with a status of its table, never a crash; error answers are
// JSON objects with "message" and "status" ending in a line feed; what it stores stays JSON.
#include <set>

#include "base/json/json.h"
#include "fuzz.h"
#include "pw/connector/onepassword-connect/fakeserver.h"

namespace {

namespace oc = vn::pw::opconnect;

oc::FakeRequest ParseRequest(std::string_view raw) {
  oc::FakeRequest r;
  auto line = [&raw] {
    size_t nl = raw.find('\n');
    std::string_view l = raw.substr(0, nl);
    raw = nl == std::string_view::npos ? std::string_view() : raw.substr(nl + 1);
    if (!l.empty() && l.back() == '\r') l.remove_suffix(1);
    return l;
  };
  std::string_view first = line();
  size_t sp = first.find(' ');
  r.method = std::string(first.substr(0, sp));
  r.path = sp == std::string_view::npos ? "/" : std::string(first.substr(sp + 1));
  if (size_t q = r.path.find('?'); q != std::string::npos) r.path.resize(q);
  for (std::string_view h = line(); !h.empty(); h = line()) {
    size_t colon = h.find(':');
    if (colon == std::string_view::npos) continue;
    std::string_view name = h.substr(0, colon), value = h.substr(colon + 1);
    while (!value.empty() && value.front() == ' ') value.remove_prefix(1);
    if (name == "Authorization" || name == "authorization") r.authorization = std::string(value);
  }
  r.body = std::string(raw);
  return r;
}

void Check(oc::FakeServer& srv, std::string_view raw) {
  static const std::set<int> kStatuses = {200, 204, 400, 401, 404, 405, 503};
  oc::FakeResponse out = srv.Serve(ParseRequest(raw));
  VN_FUZZ_EXPECT(kStatuses.count(out.status) == 1, "status " + std::to_string(out.status));
  if (out.status >= 400) {
    VN_FUZZ_EXPECT(out.body.ends_with("\n"), "error body without a line feed");
    auto v = vn::json::Parse(out.body);
    VN_FUZZ_EXPECT(v && v->is_object() && v->Find("message", true) && v->Find("status", true),
                   "error body: " + out.body);
  } else if (out.status == 200 && out.content_type == "application/json") {
    VN_FUZZ_EXPECT(vn::json::Valid(out.body), "answer is not JSON: " + out.body);
  }
}

}  // namespace

VN_FUZZ_TARGET(data) {
  vn::fuzz::Input in(data);
  std::string_view first = in.Part();
  std::string_view second = in.Rest();
  oc::FakeServer srv("tok", [] { return vn::Time::FromUnix(1767225600, 0); });
  srv.AddVault("family", "Family");
  srv.PutItem("family",
              R"({"id":"i1","title":"T","vault":{"id":"family"},"version":2,"fields":[{"id":"p","type":"OTP"}]})");
  Check(srv, first);
  Check(srv, second);
  // Whatever was written reads back as JSON.
  oc::FakeResponse list = srv.Serve({"GET", "/v1/vaults/family/items", "Bearer tok", ""});
  VN_FUZZ_EXPECT(list.status == 200 && vn::json::Valid(list.body), "item list: " + list.body);
}
