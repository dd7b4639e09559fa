// The Bitwarden connector's own cost of a listing, beside its anchor in the same run: reading a
// `bw list items` answer of 5,000 ciphers (about 10 MB) and mapping every one to an item,
// against a bare JSON parse of the same bytes. Goal: at most 3x the parse.
#include <benchmark/benchmark.h>

#include <string>

#include "base/json/json.h"
#include "pw/connector/bitwarden/mapping.h"
#include "pw/connector/bitwarden/runner.h"

namespace {

namespace bw = vn::pw::bitwarden;

// A login as people keep them in Bitwarden: two addresses, a one-time password, custom fields,
// tags, a password history and a long note; about 2 KB each.
std::string ListAnswer(int n) {
  std::string s = R"({"success":true,"data":{"object":"list","data":[)";
  for (int i = 0; i < n; i++) {
    std::string k = std::to_string(i);
    if (i) s += ',';
    s += R"({"passwordHistory":[{"lastUsedDate":"2025-05-01T10:00:00.000Z","password":"old-)" + k +
         R"("}],"revisionDate":"2026-01-0)" + std::to_string(1 + i % 9) +
         R"(T10:00:00.123Z","creationDate":"2024-01-01T10:00:00.000Z","deletedDate":null,"archivedDate":null,)"
         R"("object":"item","id":"0b1c2d3e-4f50-6172-8394-)" +
         std::string(12 - std::min<size_t>(12, k.size()), '0') + k +
         R"(","organizationId":null,"folderId":null,"type":1,"reprompt":0,"name":"Account )" + k + R"(","notes":")" +
         std::string(900, 'n') + R"(","favorite":)" + (i % 5 ? "false" : "true") +
         R"(,"fields":[{"name":"Security: first pet","value":"rex","type":1,"linkedId":null},)"
         R"({"name":"PIN","value":")" +
         std::to_string(1000 + i % 9000) +
         R"(","type":1,"linkedId":null},)"
         R"({"name":"Remember","value":"true","type":2,"linkedId":null},)"
         R"({"name":"1Password tags","value":"work, tag)" +
         std::to_string(i % 7) +
         R"(","type":0,"linkedId":null}],)"
         R"("login":{"fido2Credentials":[],"uris":[{"match":null,"uri":"https://login.example)" +
         k + R"(.com"},{"match":3,"uri":"https://app.example)" + k + R"(.com/sign-in"}],"username":"user)" + k +
         R"(@example.com","password":"correct horse battery )" + k +
         R"(","totp":"JBSW Y3DP EHPK 3PXP","passwordRevisionDate":null},"collectionIds":[],"attachments":[]})";
  }
  return s + "]}}";
}

const std::string& Answer() {
  static const std::string a = ListAnswer(5000);
  return a;
}

void BM_ParseOnly(benchmark::State& state) {
  const std::string& a = Answer();
  for (auto _ : state) benchmark::DoNotOptimize(vn::json::Parse(a));
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(a.size()));
}
BENCHMARK(BM_ParseOnly)->Unit(benchmark::kMillisecond);

void BM_ListAndMap(benchmark::State& state) {
  const std::string& a = Answer();
  for (auto _ : state) {
    auto env = bw::ReadEnvelope(a);  // as the runner reads bw's output
    auto list = bw::ListData(env->data);
    std::vector<bw::Cipher> ciphers;
    for (const auto& v : list->items()) ciphers.push_back(bw::ReadCipher(v));
    std::vector<vn::pw::model::Item> items;
    for (const auto& c : ciphers) items.push_back(bw::ToItem(c, "bw", "personal"));
    benchmark::DoNotOptimize(items);
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(a.size()));
}
BENCHMARK(BM_ListAndMap)->Unit(benchmark::kMillisecond);

}  // namespace
