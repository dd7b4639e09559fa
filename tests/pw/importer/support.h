// Helpers of the importer tests: fixtures, parsing a text, and a ParsedExport as reviewable JSON.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/bytes.h"
#include "base/json/json.h"
#include "pw/importer/importer.h"
#include "support/fixture.h"
#include "zip_support.h"

namespace vn::pw::importer::testing {

inline std::string Fixture(const std::string& name) { return vn::testing::ReadDataFile("importer/" + name); }

inline vn::Result<ParsedExport> ParseText(std::string_view name, std::string_view data, ZipLimits zip_limits = {}) {
  return Parse(name, AsBytes(data), zip_limits);
}

// 1Password's export archive around the fixture export.data: as 1Password writes it, or
// (nested) with the entries inside a folder and the data entry's name in capitals.
inline std::string OnePUXArchive(bool nested = false) {
  const std::string dir = nested ? "1PasswordExport-AXZ3Q/" : "";
  return MakeZip({
      {.name = dir + "export.attributes", .data = Fixture("1pux/export.attributes")},
      {.name = dir + (nested ? "EXPORT.DATA" : "export.data"), .data = Fixture("1pux/export.data")},
      {.name = dir + "files/"},
  });
}

// 1Password's export archive around the attachments fixture, with the files it names.
inline std::string AttachmentsArchive() {
  return MakeZip({
      {.name = "export.attributes", .data = Fixture("1pux-attachments/export.attributes")},
      {.name = "export.data", .data = Fixture("1pux-attachments/export.data")},
      {.name = "files/"},
      {.name = "files/docA__return-2023.pdf", .data = "%PDF-1.4 a"},
      {.name = "files/docB__return-2024.pdf", .data = "%PDF-1.4 b"},
      {.name = "files/docC__lease.pdf", .data = "%PDF-1.4 c"},
      {.name = "files/docD__boiler.jpg", .data = "\xFF\xD8\xFF"},
  });
}

// Dashlane's export archive of the fixture tables; `notes` replaces securenotes.csv.
inline std::string DashlaneArchive(std::optional<std::string> notes = std::nullopt) {
  return MakeZip({
      {.name = "credentials.csv", .data = Fixture("dashlane-zip/credentials.csv")},
      {.name = "securenotes.csv", .data = notes.value_or(Fixture("dashlane-zip/securenotes.csv"))},
      {.name = "payments.csv", .data = Fixture("dashlane-zip/payments.csv")},
      {.name = "README.txt", .data = Fixture("dashlane-zip/README.txt")},
  });
}

// Every export fixture (file name, bytes): the CSV and JSON files, the two archives, and a few
// files that fail, in a fixed order.
inline std::vector<std::pair<std::string, std::string>> CorpusFiles() {
  std::vector<std::pair<std::string, std::string>> out;
  for (const auto& e : std::filesystem::directory_iterator(vn::testing::DataPath("importer"))) {
    const std::string name = e.path().filename().string();
    if (e.path().extension() == ".csv" || (e.path().extension() == ".json" && !name.ends_with(".golden.json"))) {
      out.emplace_back(name, Fixture(name));
    }
  }
  std::sort(out.begin(), out.end());
  out.emplace_back("1PasswordExport.1pux", OnePUXArchive());
  out.emplace_back("1PasswordExport-attachments.1pux", AttachmentsArchive());
  out.emplace_back("Dashlane export.zip", DashlaneArchive());
  out.emplace_back("unterminated.csv", "name,url,username,password\n\"a,b\n");
  out.emplace_back("unknown.csv", "a,b,c\n1,2,3\n");
  out.emplace_back("bitwarden.json", "{\"encrypted\":false,\"items\":[]}");
  return out;
}

// The ParsedExport as JSON with one item per line, so that a golden file reads and diffs item by
// item; "attachments" only when there are some.
inline std::string GoldenText(const ParsedExport& r) {
  std::string out = "{\"format\":";
  json::AppendQuoted(out, r.format);
  out += ",\"source\":";
  json::AppendQuoted(out, r.source);
  out += ",\"skipped\":" + std::to_string(r.skipped);
  if (r.attachments != 0) out += ",\"attachments\":" + std::to_string(r.attachments);
  out += ",\"items\":[";
  for (size_t i = 0; i < r.items.size(); i++) {
    out += i == 0 ? "\n" : ",\n";
    out += json::Encode(r.items[i]).value();
  }
  out += "\n]}\n";
  return out;
}

// Compares the ParsedExport with tests/data/importer/<golden>; VN_UPDATE_GOLDEN=1 rewrites the file
// instead (review the difference before committing it).
inline void ExpectGolden(const ParsedExport& r, const std::string& golden) {
  std::string text = GoldenText(r);
  std::string path = vn::testing::DataPath("importer/" + golden);
  if (std::getenv("VN_UPDATE_GOLDEN") != nullptr) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
    return;
  }
  std::ifstream in(path, std::ios::binary);
  ASSERT_TRUE(in) << "no golden " << path << " (VN_UPDATE_GOLDEN=1 writes it)";
  std::stringstream want;
  want << in.rdbuf();
  EXPECT_EQ(text, want.str()) << "golden " << golden;
}

}  // namespace vn::pw::importer::testing
