// The records the passwords model reads most: a `status` reply with 2,000 rules (each with three
// blocked vaults and a held change) and 50 accounts, and a `getActivity` reply of 1,000 rows,
// each read into its record beside a bare RapidJSON DOM parse of the same bytes. Goal: at most
// twice the anchor.
#include <benchmark/benchmark.h>
#include <rapidjson/document.h>

#include <string>
#include <vector>

#include "pwlink/records.h"
#include "pwlink/wire.h"

namespace {

using namespace vn;
using namespace vn::app;

std::string N(int i) { return std::to_string(i); }

// Builds the text on the first call and returns the same string afterwards. The record benchmark
// and its anchor therefore read identical bytes, and the building happens while the argument is
// evaluated, before either timed loop starts.
const std::string& StatusReply() {
  static const std::string line = [] {
    std::string s =
        R"({"jsonrpc":"2.0","id":7,"result":{"version":"build 132","dir":"/var/pw","demo":false,"stateReady":true,)"
        R"("pollSeconds":300,"kinds":["1password","1password-connect","bitwarden","fake","keepass"],"connectors":[)";
    for (int i = 0; i < 50; i++) {
      // A comma goes before every element but the first, which keeps the array valid JSON without
      // a trailing comma.
      if (i) s += ',';
      s += R"({"id":"acct-)" + N(i) + R"(","kind":"bitwarden","label":"Account )" + N(i) +
           R"(","bwServer":"https://vault.example","status":"ok","secrets":["clientId","clientSecret"],"canLock":true,)"
           R"("lastWrite":"2026-12-17T10:20:30.123456789Z","deleteActions":["archive","trash"]})";
    }
    s += R"(],"rules":[)";
    for (int i = 0; i < 2000; i++) {
      if (i) s += ',';
      // Rule i leads from account i % 50 to the next one, wrapping at the end: rule 49 goes from
      // acct-49 to acct-0. Both ids always name one of the 50 accounts above and are never equal.
      // If the number of accounts changes, both moduli must change with it.
      s +=
          R"({"id":"rule-)" + N(i) + R"(","name":"Rule )" + N(i) + R"(","source":{"connector":"acct-)" + N(i % 50) +
          R"(","container":"vault-a"},"target":{"connector":"acct-)" + N((i + 1) % 50) +
          R"(","container":"vault-b"},"mode":"mirror","filter":{"types":["login","card"]},"enabled":true,)"
          R"("deletePropagation":true,"deleteAction":"trash","lastRun":"2026-12-17T10:20:30Z","lastChecked":"2026-12-17T10:21:30.5Z",)"
          R"("lastFailed":1,"links":)" +
          N(i * 3) + R"(,"blocked":[)";
      for (int b = 0; b < 3; b++) {
        if (b) s += ',';
        s += R"({"side":"target","connector":"acct-)" + N(b) + R"(","container":"vault-)" + N(b) +
             R"(","since":"2026-12-17T09:00:00Z","until":"2026-12-17T11:00:00Z","attempts":2,"count":4,)"
             R"("error":"the vault is read-only","tried":"2026-12-17T10:00:00Z"})";
      }
      // The first literal needs the delimiter j because its text contains a parenthesis followed
      // by a quote, after "limit 10%", which would end a plain raw string there. The two braces at
      // the end close the held change and then the rule.
      s +=
          R"j(],"held":{"fingerprint":"8f23b5333b22a0e9","reason":"2 of 4 target items would be updated or removed (limit 10%)",)j"
          R"("changes":9,"since":"2026-12-17T10:20:30.211412099Z"}})";
    }
    // Closes the rules array and adds the remaining members. The last three braces close imports,
    // the result and the reply itself.
    s += R"(],"vault":{"open":true,"enabled":true,"items":120,"pending":false,"lastSync":"2026-12-17T10:20:30Z"},)"
         R"("imports":{"folder":"/in","on":true,"recent":[]}}})";
    return s;
  }();
  return line;
}

// Built once and shared in the same way as the status reply. Here the result is an array of rows,
// not an object, so it is read into a vector.
const std::string& ActivityReply() {
  static const std::string line = [] {
    std::string s = R"({"jsonrpc":"2.0","id":9,"result":[)";
    for (int i = 0; i < 1000; i++) {
      if (i) s += ',';
      s +=
          R"({"time":"2026-12-17T10:20:30.375595208Z","rule":"family","action":"update","side":"target","connector":"demo-1p",)"
          R"("container":"family","sourceId":"demo-bw-)" +
          N(i) + R"(","targetId":"demo-1p-)" + N(i) + R"(","title":"Item number )" + N(i) +
          R"(","reason":"matched; Demo Bitwarden newer","ok":true,"count":1,)"
          R"("ruleName":"Family mirror","fromAccount":"Demo Bitwarden","fromKind":"bitwarden","fromContainer":"family",)"
          R"("toAccount":"Demo 1Password","toKind":"1password","toContainer":"family"})";
    }
    s += "]}";
    return s;
  }();
  return line;
}

// Times ReadReply turning the line into R. The record is created and destroyed within each pass,
// so its allocations and their release are both counted.
template <class R>
void ReadRecord(benchmark::State& state, const std::string& line, const char* method) {
  for (auto _ : state) {
    auto r = ReadReply<R>(line, method);
    if (!r) {
      state.SkipWithError(r.error().Message().c_str());
      // SkipWithError does not leave the loop by itself. The line never changes, so a second
      // attempt would fail in the same way.
      break;
    }
    benchmark::DoNotOptimize(r);
  }
  state.counters["bytes"] = static_cast<double>(line.size());
  // Record and anchor both report bytes per second over the same line, so the two rates can be
  // compared directly.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * line.size()));
}

// The yardstick for ReadRecord. A new Document in each pass makes it pay for building and freeing
// its tree, as the record does. Parse with a pointer and a length leaves the shared line
// unmodified, unlike in-situ parsing.
void Anchor(benchmark::State& state, const std::string& line) {
  for (auto _ : state) {
    rapidjson::Document d;
    d.Parse(line.data(), line.size());
    if (d.HasParseError()) state.SkipWithError("does not parse");
    benchmark::DoNotOptimize(d);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * line.size()));
}

// R must be the type that fits the reply's result, and the method name is passed along with it.
// The anchor below needs neither, since it parses any JSON.
void BM_Status2000Rules(benchmark::State& state) { ReadRecord<StatusResult>(state, StatusReply(), "status"); }
BENCHMARK(BM_Status2000Rules)->Unit(benchmark::kMillisecond);
void BM_Status2000Rules_RapidJSONAnchor(benchmark::State& state) { Anchor(state, StatusReply()); }
BENCHMARK(BM_Status2000Rules_RapidJSONAnchor)->Unit(benchmark::kMillisecond);

void BM_Activity1000Rows(benchmark::State& state) {
  ReadRecord<std::vector<ActivityEntry>>(state, ActivityReply(), "getActivity");
}
BENCHMARK(BM_Activity1000Rows)->Unit(benchmark::kMillisecond);
void BM_Activity1000Rows_RapidJSONAnchor(benchmark::State& state) { Anchor(state, ActivityReply()); }
BENCHMARK(BM_Activity1000Rows_RapidJSONAnchor)->Unit(benchmark::kMillisecond);

}  // namespace
