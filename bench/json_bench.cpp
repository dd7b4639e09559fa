// JSON layer throughput on a vault-like document of about 5 MB: parse and bind, encode, the
// DOM, and RapidJSON's own DOM parse as the anchor.
#include <benchmark/benchmark.h>
#include <rapidjson/document.h>

#include <map>
#include <string>
#include <vector>

#include "base/json/json.h"

namespace {

using namespace vn;

// kJsonFields ties each JSON key to a member, and the json layer uses it both to encode and to
// decode. MakeDoc fills this type by position, so the order of the members matters as well.
struct FieldRec {
  std::string Name, Value;
  bool Concealed = false;
  std::string Section;
  static constexpr auto kJsonFields =
      std::make_tuple(json::Field("name", &FieldRec::Name), json::Field("value", &FieldRec::Value),
                      json::Field("concealed", &FieldRec::Concealed, json::kOmitEmpty),
                      json::Field("section", &FieldRec::Section, json::kOmitEmpty));
};

// The keys in the text are the strings given here, not the member names. Only mod lacks
// kOmitEmpty.
struct Entry {
  std::string Folder, Title, Username, Password;
  std::vector<std::string> URLs;
  std::string TOTP, Notes;
  std::vector<FieldRec> Fields;
  std::vector<std::string> Tags;
  int64_t Mod = 0;
  std::string Source;
  static constexpr auto kJsonFields = std::make_tuple(
      json::Field("f", &Entry::Folder, json::kOmitEmpty), json::Field("title", &Entry::Title, json::kOmitEmpty),
      json::Field("user", &Entry::Username, json::kOmitEmpty), json::Field("pass", &Entry::Password, json::kOmitEmpty),
      json::Field("urls", &Entry::URLs, json::kOmitEmpty), json::Field("totp", &Entry::TOTP, json::kOmitEmpty),
      json::Field("notes", &Entry::Notes, json::kOmitEmpty), json::Field("fields", &Entry::Fields, json::kOmitEmpty),
      json::Field("tags", &Entry::Tags, json::kOmitEmpty), json::Field("mod", &Entry::Mod),
      json::Field("src", &Entry::Source, json::kOmitEmpty));
};

struct Folder {
  std::string Name;
  int64_t Mod = 0;
  static constexpr auto kJsonFields =
      std::make_tuple(json::Field("name", &Folder::Name), json::Field("mod", &Folder::Mod));
};

// Both maps are ordered, so the entries are walked in the order of their ids and the encoded text
// is the same in every run.
struct Doc {
  std::map<std::string, Entry> Items;
  std::map<std::string, Folder> Folders;
  static constexpr auto kJsonFields =
      std::make_tuple(json::Field("items", &Doc::Items), json::Field("folders", &Doc::Folders));
};

// Optional members are filled at different steps of i, so the entries vary in shape. Every sixth
// has fields, notes and tags but no folder, since a multiple of 6 is also one of 2 and 3.
Doc MakeDoc(int entries) {
  Doc d;
  d.Folders["imported"] = Folder{"Imported", 0};
  for (int f = 0; f < 20; f++)
    d.Folders["folder" + std::to_string(f)] = Folder{"Folder <" + std::to_string(f) + ">", f};
  for (int i = 0; i < entries; i++) {
    Entry e;
    char id[32];
    // The unsigned product wraps at 32 bits, and the odd multiplier keeps the ids distinct. It
    // also scatters them: i = 1 gives 000000009e3779b1 and i = 2 gives 000000003c6ef362, which
    // sorts first.
    snprintf(id, sizeof id, "%016x", static_cast<unsigned>(i * 2654435761u));
    e.Folder = i % 3 ? "folder" + std::to_string(i % 20) : "";
    e.Title = "Account number " + std::to_string(i) + " at Example & Co";
    e.Username = "user" + std::to_string(i) + "@example.com";
    // The product is a signed int, which holds up to i = 271181; the 20,000 entries used here stay
    // far below that.
    e.Password = "p@ss<" + std::to_string(i * 7919) + ">w\u00f6rd";
    e.URLs = {"https://login.example.com/path?id=" + std::to_string(i)};
    if (i % 4 == 0) e.URLs.push_back("https://m.example.com/");
    if (i % 5 == 0) e.TOTP = "otpauth://totp/Example:user?secret=JBFHX9CSUMMI2IFV&issuer=Example";
    // The newline, the quotes and the tab must all be escaped in JSON, so half the entries
    // exercise that path in both directions.
    if (i % 2 == 0) e.Notes = "Line one\nLine two with \"quotes\" and a tab\tend";
    if (i % 6 == 0) e.Fields = {{"PIN", std::to_string(i % 10000), true, "Security"}, {"Plan", "gold", false, ""}};
    if (i % 3 == 0) e.Tags = {"work", "shared"};
    e.Mod = 1'700'000'000'000 + i;
    e.Source = "1password";
    d.Items[id] = std::move(e);
  }
  return d;
}

// Encoded once, on the first call, and shared by the benchmarks, so their throughputs refer to the
// same bytes. The functions below call it before their loops.
const std::string& Document() {
  static const std::string text = *json::Encode(MakeDoc(20000));
  return text;
}

void BM_DecodeBound(benchmark::State& st) {
  const std::string& text = Document();
  for (auto _ : st) {
    auto d = json::Decode<Doc>(text);
    // The decoded document is destroyed at the end of each iteration, so freeing it is part of the
    // measured time.
    benchmark::DoNotOptimize(d);
  }
  st.SetBytesProcessed(static_cast<int64_t>(st.iterations() * text.size()));
}
BENCHMARK(BM_DecodeBound)->Unit(benchmark::kMillisecond);

void BM_Encode(benchmark::State& st) {
  // The input is decoded before the loop, so only the encoding is timed.
  const Doc d = *json::Decode<Doc>(Document());
  for (auto _ : st) {
    auto out = json::Encode(d);
    benchmark::DoNotOptimize(out);
  }
  st.SetBytesProcessed(static_cast<int64_t>(st.iterations() * Document().size()));
}
BENCHMARK(BM_Encode)->Unit(benchmark::kMillisecond);

// What comparing or hashing entries costs: every entry encoded on its own.
void BM_EncodeEachEntry(benchmark::State& st) {
  const Doc d = *json::Decode<Doc>(Document());
  std::string buf;
  for (auto _ : st) {
    size_t total = 0;
    for (const auto& [id, e] : d.Items) {
      // Clearing keeps the string's capacity, so after the longest entries have been through, the
      // loop measures encoding and not allocation.
      buf.clear();
      (void)json::EncodeTo(buf, e);
      total += buf.size();
    }
    benchmark::DoNotOptimize(total);
  }
  // Dividing the reported time by this counter gives the cost of one entry.
  st.counters["entries"] = static_cast<double>(d.Items.size());
}
BENCHMARK(BM_EncodeEachEntry)->Unit(benchmark::kMillisecond);

// Parses into the generic json::Value with no binding to types. Beside BM_DecodeBound and the
// RapidJSON anchor it shows what each layer costs.
void BM_ParseValue(benchmark::State& st) {
  const std::string& text = Document();
  for (auto _ : st) {
    auto v = json::Parse(text);
    benchmark::DoNotOptimize(v);
  }
  st.SetBytesProcessed(static_cast<int64_t>(st.iterations() * text.size()));
}
BENCHMARK(BM_ParseValue)->Unit(benchmark::kMillisecond);

void BM_EncodeValue(benchmark::State& st) {
  const json::Value v = *json::Parse(Document());
  for (auto _ : st) {
    auto out = json::Encode(v);
    benchmark::DoNotOptimize(out);
  }
  st.SetBytesProcessed(static_cast<int64_t>(st.iterations() * Document().size()));
}
BENCHMARK(BM_EncodeValue)->Unit(benchmark::kMillisecond);

// The anchor: RapidJSON's own DOM parse of the same text, nothing bound.
void BM_RapidJsonDom(benchmark::State& st) {
  const std::string& text = Document();
  for (auto _ : st) {
    rapidjson::Document d;
    // This is not the in-place parse, so the shared text stays unchanged for the next iteration.
    d.Parse<rapidjson::kParseFullPrecisionFlag>(text.c_str(), text.size());
    benchmark::DoNotOptimize(d.HasParseError());
  }
  st.SetBytesProcessed(static_cast<int64_t>(st.iterations() * text.size()));
}
BENCHMARK(BM_RapidJsonDom)->Unit(benchmark::kMillisecond);

}  // namespace
