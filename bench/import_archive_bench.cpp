// Imports of the JSON and zip exports, each beside its anchor in the same run:
//  - Parse of a generated Bitwarden JSON export of 50 MiB (about 100,000 items), beside a bare
//    RapidJSON DOM parse of the same bytes;
//  - Parse of a 1PUX archive whose export.data is 50 MiB, beside libzip reading that entry
//    followed by the same bare DOM parse of it;
//  - the peak memory of each Parse above the file itself;
//  - Parse of an archive of many highly compressed tables, which stops at the total cap.
// The ratio counters divide the mean time of Parse by the mean time of its anchor, both timed
// in the same benchmark as the thread's CPU time.
#include <benchmark/benchmark.h>
#include <rapidjson/document.h>
#include <zip.h>

#include <optional>
#include <stdexcept>
#include <string>
#include <tuple>
#include <vector>

#include "base/bytes.h"
#include "cpu_time.h"
#include "peak_memory.h"
#include "pw/importer/importer.h"
#include "pw/importer/zip.h"

namespace {

using namespace vn;

// ---- generated exports ---------------------------------------------------------------

std::string N(size_t i) { return std::to_string(i); }

// A Bitwarden export in the shape Bitwarden writes (two-space indents), filled to 50 MiB
// with logins (some with a TOTP, notes and custom fields), cards, identities and notes.
std::string MakeBitwarden() {
  // The 20 folder ids, folder-0 to folder-19, are the ones that the items pick below with i % 20,
  // so the two counts must stay the same or items will name folders that do not exist.
  std::string out = "{\n  \"encrypted\": false,\n  \"folders\": [\n";
  for (int f = 0; f < 20; f++) {
    out += std::string(f ? ",\n" : "") + "    {\n      \"id\": \"folder-" + N(f) + "\",\n      \"name\": \"Folder " +
           N(f) + "/Sub\"\n    }";
  }
  out += "\n  ],\n  \"items\": [\n";
  // The closing text is fixed before the loop so that the size check can reserve room for it.
  const std::string end = "\n  ]\n}\n";
  std::string rec;
  for (size_t i = 0;; i++) {
    const std::string n = N(i);
    // The separator leads each record but the first, so wherever the loop stops the array has no
    // trailing comma.
    rec = i ? ",\n" : "";
    rec +=
        "    {\n      \"passwordHistory\": null,\n      \"revisionDate\": \"2024-03-01T10:15:30.123Z\",\n"
        "      \"creationDate\": \"2023-11-20T08:00:00.000Z\",\n      \"deletedDate\": null,\n"
        "      \"id\": \"0b3a4c11-0001-4a52-9d6c-" +
        n +
        "\",\n      \"organizationId\": null,\n"
        "      \"folderId\": " +
        (i % 3 ? "\"folder-" + N(i % 20) + "\"" : std::string("null")) + ",\n";
    // The three tests look at different last digits of i (9, 4 and 7), so no item meets two of
    // them and their order does not matter. Of every 100 items, 10 are cards, 5 identities, 2
    // notes and the other 83 logins.
    if (i % 10 == 9) {
      // Adding 100000 keeps the tail at six digits, so the number has 16 digits at any i: item 9
      // gets 4111111111100009. In the same way the code stays at three digits, 109 for item 9.
      rec += "      \"type\": 3,\n      \"reprompt\": 0,\n      \"name\": \"Card " + n +
             "\",\n      \"notes\": null,\n      \"favorite\": false,\n      \"card\": {\n"
             "        \"cardholderName\": \"Holder " +
             n +
             "\",\n        \"brand\": \"Visa\",\n"
             "        \"number\": \"4111111111" +
             N(100000 + i % 900000) +
             "\",\n        \"expMonth\": \"12\",\n"
             "        \"expYear\": \"2027\",\n        \"code\": \"" +
             N(100 + i % 900) + "\"\n      },\n";
    } else if (i % 20 == 4) {
      rec += "      \"type\": 4,\n      \"reprompt\": 0,\n      \"name\": \"Identity " + n +
             "\",\n      \"notes\": null,\n      \"favorite\": false,\n      \"identity\": {\n"
             "        \"title\": \"Ms\",\n        \"firstName\": \"Ana\",\n        \"middleName\": null,\n"
             "        \"lastName\": \"Example " +
             n + "\",\n        \"address1\": \"" + n +
             " Main Street\",\n"
             "        \"city\": \"Springfield\",\n        \"state\": \"OR\",\n        \"postalCode\": \"97477\",\n"
             "        \"country\": \"US\",\n        \"email\": \"ana" +
             n +
             "@example.com\",\n"
             "        \"phone\": \"+1 555 0100\",\n        \"ssn\": null,\n        \"username\": \"ana" +
             n +
             "\"\n"
             "      },\n";
    } else if (i % 50 == 7) {
      // The doubled backslash puts the two characters \n into the text, because a raw line break
      // inside a JSON string is invalid. Parse therefore has escapes to undo here.
      rec += "      \"type\": 2,\n      \"reprompt\": 0,\n      \"name\": \"Note " + n +
             "\",\n      \"notes\": \"Line one of note " + n +
             "\\nLine two\\nLine three\",\n"
             "      \"favorite\": false,\n      \"secureNote\": {\n        \"type\": 0\n      },\n";
    } else {
      // Every fourth index gives a login with a two-line note, and the others carry an explicit
      // null, so both forms of the member are parsed. Item 8 gets "Recovery code 8-AB12" and "PIN
      // 8".
      rec += "      \"type\": 1,\n      \"reprompt\": 0,\n      \"name\": \"Site " + n + "\",\n      \"notes\": " +
             (i % 4 == 0 ? "\"Recovery code " + n + "-AB12\\nPIN " + N(i % 10000) + "\"" : std::string("null")) +
             ",\n      \"favorite\": " + (i % 17 == 0 ? "true" : "false") + ",\n";
      // Multiples of 5 end in 0 or 5, which none of the branches above take, so exactly one item
      // in five has a custom field.
      if (i % 5 == 0) {
        rec +=
            "      \"fields\": [\n        {\n          \"name\": \"Security: Question\",\n"
            "          \"value\": \"Answer " +
            n +
            "\",\n          \"type\": 1,\n          \"linkedId\": null\n"
            "        }\n      ],\n";
      }
      // Each login has two addresses on different hosts, which gives the parser a nested array of
      // objects per item. The TOTP secret is present only where i is a multiple of 8.
      rec +=
          "      \"login\": {\n        \"fido2Credentials\": [],\n        \"uris\": [\n          {\n"
          "            \"match\": null,\n            \"uri\": \"https://www.site" +
          n +
          ".example.com/account/login\"\n          },\n          {\n            \"match\": null,\n"
          "            \"uri\": \"https://app.site" +
          n +
          ".example.com\"\n          }\n        ],\n"
          "        \"username\": \"user.name" +
          n + "@mail.example.com\",\n        \"password\": \"Pw!" + n +
          "-x7Kq2\",\n        \"totp\": " + (i % 8 == 0 ? std::string("\"JBSWY3DPEHPK3PXP\"") : "null") +
          ",\n        \"passwordRevisionDate\": null\n      },\n";
    }
    rec += "      \"collectionIds\": null\n    }";
    // This is the only way out of the loop. The check runs before the record is appended and
    // counts the closing text too, so the finished file is never over kMaxFileSize, and a record
    // that does not fit is dropped whole.
    if (out.size() + rec.size() + end.size() > pw::importer::kMaxFileSize) break;
    out += rec;
  }
  return out + end;
}

// A 1PUX export.data (compact, as 1Password writes it) of `size` bytes or a little less.
std::string MakeExportData(size_t size) {
  std::string out =
      R"({"accounts":[{"attrs":{"accountName":"Ana","name":"Ana","avatar":"","email":"ana@example.com","uuid":"ACC1","domain":"https://my.1password.com/"},"vaults":[{"attrs":{"uuid":"V1","desc":"","avatar":"","name":"Personal","type":"P"},"items":[)";
  // Closes, from the inside out, the items, the vault, the vaults, the account, the accounts and
  // the root object. It has to mirror what the opening text leaves open.
  const std::string end = "]}]}]}";
  std::string rec;
  for (size_t i = 0;; i++) {
    const std::string n = N(i);
    rec = i ? "," : "";
    // Every item has the same two login fields and one section of three fields (a TOTP, a
    // concealed value and a date), so records differ in length only through their numbers and the
    // note on every fourth. Each tenth item has category 002, the others 001.
    rec +=
        R"({"uuid":"item)" + n + R"(","favIndex":)" + (i % 17 ? "0" : "1") + R"(,"createdAt":1700000000,"updatedAt":)" +
        N(1700000000 + i) + R"(,"state":"active","categoryUuid":")" + (i % 10 == 9 ? "002" : "001") +
        R"(","details":{"loginFields":[{"value":"user)" + n +
        R"(@mail.example","id":"","name":"username","fieldType":"E","designation":"username"},{"value":"Pw!)" + n +
        R"(-x7Kq2","id":"","name":"password","fieldType":"P","designation":"password"}],"notesPlain":")" +
        (i % 4 == 0 ? "Recovery " + n : "") + R"(","sections":[{"title":"Details","name":"details","fields":[)" +
        R"({"title":"one-time password","id":"TOTP_x","value":{"totp":"JBSWY3DPEHPK3PXP"},"indexAtSource":0,"guarded":false,"multiline":false,"dontGenerate":false},)" +
        R"({"title":"PIN","id":"pin","value":{"concealed":")" + N(i % 10000) +
        R"("},"indexAtSource":1,"guarded":false,"multiline":false,"dontGenerate":false},)" +
        R"({"title":"member since","id":"since","value":{"date":)" + N(1000000000 + i) +
        R"(},"indexAtSource":2,"guarded":false,"multiline":false,"dontGenerate":false}]}],"passwordHistory":[]},)" +
        R"("overview":{"subtitle":"user)" + n + R"(","urls":[{"label":"website","url":"https://www.site)" + n +
        R"(.example.com/login"}],"title":"Site )" + n + R"(","url":"https://www.site)" + n +
        R"(.example.com/login","ps":100,"pbe":86.2,"pgrng":true,"tags":["Work"]}})";
    // As in MakeBitwarden, the closing text is counted before the record goes in, so the result
    // never exceeds size.
    if (out.size() + rec.size() + end.size() > size) break;
    out += rec;
  }
  return out + end;
}

// An archive of these (name, content, deflate level) entries, written by libzip.
std::string MakeZip(const std::vector<std::tuple<std::string, const std::string*, int>>& files) {
  zip_error_t err;
  zip_error_init(&err);
  zip_source_t* out = zip_source_buffer_create(nullptr, 0, 0, &err);
  // zip_open_from_source takes over one reference and zip_close releases it. This extra reference
  // keeps the buffer alive after the close, so that the finished archive can be read back out of
  // it.
  zip_source_keep(out);
  zip_t* z = zip_open_from_source(out, ZIP_TRUNCATE, &err);
  for (const auto& [name, data, level] : files) {
    // The last argument, 0, leaves the memory with the caller, and libzip does not copy it. The
    // strings must stay unchanged until zip_close, which is when they are read and compressed.
    zip_source_t* s = zip_source_buffer(z, data->data(), data->size(), 0);
    zip_int64_t idx = zip_file_add(z, name.c_str(), s, ZIP_FL_ENC_UTF_8);
    if (idx < 0) throw std::runtime_error("zip_file_add");
    // For deflate, level 0 selects libzip's default level and does not mean stored; 9 is the
    // strongest.
    zip_set_file_compression(z, static_cast<zip_uint64_t>(idx), ZIP_CM_DEFLATE, static_cast<zip_uint32_t>(level));
  }
  // The entries are compressed and the archive is written here, so a failure of the earlier steps
  // to produce data shows up only at this call.
  if (zip_close(z) != 0) throw std::runtime_error("zip_close");
  zip_stat_t st;
  // After the close the buffer holds the whole archive. The source has to be opened before it can
  // be read, and its stat gives the size for a single read.
  zip_source_open(out);
  zip_source_stat(out, &st);
  std::string bytes(st.size, '\0');
  zip_source_read(out, bytes.data(), st.size);
  zip_source_close(out);
  // Releases the reference kept above, and the buffer goes with it.
  zip_source_free(out);
  return bytes;
}

// The inputs of all the benchmarks, built once and then only read. The 1PUX archive is made from
// export_data, so that member must be filled first.
struct Exports {
  std::string bitwarden, export_data, onepux, bomb;
  Exports() {
    bitwarden = MakeBitwarden();
    export_data = MakeExportData(pw::importer::kMaxFileSize);
    const std::string attrs = R"({"version":3,"description":"1Password Unencrypted Export","createdAt":1709290000})";
    // The pointers to the local attrs and to export_data need to last only for this call, since
    // MakeZip returns a finished copy of the archive.
    onepux = MakeZip({{"export.attributes", &attrs, 0}, {"export.data", &export_data, 0}});
    // A Dashlane archive of 30 tables of one quoted field of 8 MiB each: 240 MiB of text in a
    // few hundred kilobytes.
    static const std::string credentials =
        "username,username2,username3,title,password,note,url,category,otpUrl\nu,,,Login,p,,,,\n";
    // The quoted field is 5 bytes short of 8 MiB to make room for the header line, the two quotes
    // and the last newline: 3 + 8388603 + 2 = 8388608 bytes.
    static const std::string table = "a\n\"" + std::string((8 << 20) - 5, 'x') + "\"\n";
    std::vector<std::tuple<std::string, const std::string*, int>> files{{"credentials.csv", &credentials, 9}};
    // All 30 entries point at the one table, so the text is held in memory once while the archive
    // still declares it 30 times.
    for (int i = 0; i < 30; i++) files.emplace_back("t" + N(i) + ".csv", &table, 9);
    bomb = MakeZip(files);
  }
};

// The exports are built on the first call. The benchmarks make that call before their loops, so
// the building is not timed.
const Exports& Data() {
  static Exports e;
  return e;
}

// ---- anchors -----------------------------------------------------------------------------

void BareDOMParse(std::string_view json) {
  rapidjson::Document doc;
  doc.Parse(json.data(), json.size());
  // A parse that fails early would be a very fast anchor and spoil the ratio, so it throws
  // instead.
  if (doc.HasParseError()) throw std::runtime_error("anchor: JSON does not parse");
  benchmark::DoNotOptimize(doc);
}

// libzip reading export.data out of the archive, then the bare parse of it.
void LibzipAndDOMParse(std::string_view archive) {
  zip_error_t err;
  zip_error_init(&err);
  // The archive's bytes are borrowed, not copied, and must outlive z.
  zip_source_t* src = zip_source_buffer_create(archive.data(), archive.size(), 0, &err);
  zip_t* z = zip_open_from_source(src, ZIP_RDONLY, &err);
  zip_int64_t idx = zip_name_locate(z, "export.data", 0);
  zip_stat_t st;
  zip_stat_index(z, static_cast<zip_uint64_t>(idx), 0, &st);
  std::string data(st.size, '\0');
  zip_file_t* f = zip_fopen_index(z, static_cast<zip_uint64_t>(idx), 0);
  // The buffer has the entry's uncompressed size, so one read must fill it. A short read throws
  // and never reaches the DOM parse.
  if (zip_fread(f, data.data(), st.size) != static_cast<zip_int64_t>(st.size)) throw std::runtime_error("anchor: read");
  zip_fclose(f);
  // Closes the archive without writing anything and frees the source that it took over.
  zip_discard(z);
  BareDOMParse(data);
}

// Times all the rounds in one measurement and divides by their number, so rounds must be above
// zero.
template <class F>
double MeanSeconds(F&& f, int rounds) {
  return bench::CPUSeconds([&] {
           for (int i = 0; i < rounds; i++) f();
         }) /
         rounds;
}

// Parse of `file`, with its anchor timed in the same benchmark.
template <class Anchor>
void ParseBeside(benchmark::State& state, const std::string& name, const std::string& file, Anchor&& anchor) {
  size_t items = 0;
  // The result lives outside the timed lambda, so its destruction can happen later, while the
  // timer is paused.
  std::optional<vn::Result<pw::importer::ParsedExport>> r;
  double total = 0;
  int64_t n = 0;
  for (auto _ : state) {
    // This total is measured apart from the benchmark's own clock, with the same CPUSeconds as the
    // anchor, so that the ratio compares like with like.
    total += bench::CPUSeconds([&] { r.emplace(pw::importer::Parse(name, AsBytes(file))); });
    n++;
    state.PauseTiming();
    if (!*r) {
      state.SkipWithError((*r).error().Message().c_str());
      return;
    }
    items = (*r)->items.size();
    r.reset();  // letting the result go is the caller's business
    state.ResumeTiming();
  }
  // The anchor runs after the loop, so it adds nothing to the reported time of Parse.
  const double anchor_s = MeanSeconds(anchor, 3);
  state.counters["file_MiB"] = static_cast<double>(file.size()) / 1048576.0;
  state.counters["items"] = static_cast<double>(items);
  state.counters["anchor_ms"] = anchor_s * 1e3;
  // With 3.0 s over 10 iterations and an anchor of 0.2 s, the ratio is 0.3 / 0.2 = 1.5.
  state.counters["ratio"] = total / static_cast<double>(n) / anchor_s;
  // The throughput counts the bytes of the file as given. For the 1PUX archive these are the
  // compressed bytes, not the 50 MiB of JSON inside.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * file.size()));
}

// ---- benchmarks --------------------------------------------------------------------------

// Peak memory first, while the heap holds nothing it could reuse.
void BM_PeakMemory(benchmark::State& state) {
  // Fetched before any measurement, so the memory of the exports themselves is not counted in the
  // peaks.
  const Exports& e = Data();
  double bw = -1, pux = -1;
  for (auto _ : state) {
    bw = bench::PeakExtraMiB([&] { benchmark::DoNotOptimize(pw::importer::Parse("bw.json", AsBytes(e.bitwarden))); });
    pux = bench::PeakExtraMiB([&] { benchmark::DoNotOptimize(pw::importer::Parse("e.1pux", AsBytes(e.onepux))); });
  }
  state.counters["bitwarden_peak_extra_MiB"] = bw;
  state.counters["1pux_peak_extra_MiB"] = pux;
  state.counters["bitwarden_anchor_peak_MiB"] = bench::PeakExtraMiB([&] { BareDOMParse(e.bitwarden); });
  state.counters["1pux_anchor_peak_MiB"] = bench::PeakExtraMiB([&] { LibzipAndDOMParse(e.onepux); });
}
// Benchmarks run in the order they are registered, so this one must stay above the others. The
// single iteration keeps a second pass from reusing memory that the first one freed.
BENCHMARK(BM_PeakMemory)->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_ParseBitwardenJSON50MiB(benchmark::State& state) {
  const Exports& e = Data();
  ParseBeside(state, "bitwarden_export.json", e.bitwarden, [&] { BareDOMParse(e.bitwarden); });
}
BENCHMARK(BM_ParseBitwardenJSON50MiB)->Unit(benchmark::kMillisecond)->MinTime(3);

void BM_Parse1PUX50MiBExportData(benchmark::State& state) {
  const Exports& e = Data();
  state.counters["archive_MiB"] = static_cast<double>(e.onepux.size()) / 1048576.0;
  ParseBeside(state, "export.1pux", e.onepux, [&] { LibzipAndDOMParse(e.onepux); });
}
BENCHMARK(BM_Parse1PUX50MiBExportData)->Unit(benchmark::kMillisecond)->MinTime(3);

// The archive of many compressed tables: how long Parse takes to stop at the total cap.
void BM_ParseZipBombStopsAtTotalCap(benchmark::State& state) {
  const Exports& e = Data();
  uint64_t inflated = 0;
  for (auto _ : state) {
    auto r = pw::importer::Parse("bomb.zip", AsBytes(e.bomb));
    // Only ErrTooLarge counts as the expected stop. A successful parse, or any other error, marks
    // the benchmark as failed.
    if (r || !Is(r.error(), pw::importer::ErrTooLarge)) {
      state.SkipWithError("the archive was not stopped at the total cap");
      return;
    }
  }
  // Parse returns just the error, so after the timed loop the archive is opened once more and
  // parsed directly, only to read from it how much was inflated. If it does not open, the counter
  // stays at 0.
  auto zip = pw::importer::ZipArchive::Open(e.bomb);
  if (zip) {
    benchmark::DoNotOptimize(pw::importer::ParseDashlaneZip(*zip, 0));
    inflated = zip->inflated();
  }
  state.counters["archive_KiB"] = static_cast<double>(e.bomb.size()) / 1024.0;
  state.counters["inflated_MiB"] = static_cast<double>(inflated) / 1048576.0;
}
BENCHMARK(BM_ParseZipBombStopsAtTotalCap)->Unit(benchmark::kMillisecond)->MinTime(2);

}  // namespace
