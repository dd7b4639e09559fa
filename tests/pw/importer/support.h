// Helpers of the importer tests: fixtures, parsing a text, and a Result as reviewable JSON.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/bytes.h"
#include "base/json.h"
#include "pw/importer/importer.h"
#include "support/fixture.h"

namespace vn::pw::importer::testing {

inline std::string Fixture(const std::string& name) { return vn::testing::ReadDataFile("importer/" + name); }

inline vn::Result<Result> ParseText(std::string_view name, std::string_view data) {
  return Parse(name, AsBytes(data));
}

// Every CSV fixture (file name, bytes), and a few files that fail, in a fixed order.
inline std::vector<std::pair<std::string, std::string>> CorpusFiles() {
  std::vector<std::pair<std::string, std::string>> out;
  for (const auto& e : std::filesystem::directory_iterator(vn::testing::DataPath("importer"))) {
    if (e.path().extension() == ".csv") out.emplace_back(e.path().filename().string(), Fixture(e.path().filename()));
  }
  std::sort(out.begin(), out.end());
  out.emplace_back("unterminated.csv", "name,url,username,password\n\"a,b\n");
  out.emplace_back("unknown.csv", "a,b,c\n1,2,3\n");
  out.emplace_back("bitwarden.json", "{\"encrypted\":false,\"items\":[]}");
  return out;
}

// The Result as JSON with one item per line, so that a golden file reads and diffs item by
// item.
inline std::string GoldenText(const Result& r) {
  std::string out = "{\"format\":";
  json::AppendQuoted(out, r.format);
  out += ",\"source\":";
  json::AppendQuoted(out, r.source);
  out += ",\"skipped\":" + std::to_string(r.skipped) + ",\"items\":[";
  for (size_t i = 0; i < r.items.size(); i++) {
    out += i == 0 ? "\n" : ",\n";
    out += json::Encode(r.items[i]).value();
  }
  out += "\n]}\n";
  return out;
}

// Compares the Result with tests/data/importer/<golden>; VN_UPDATE_GOLDEN=1 rewrites the file
// instead (review the difference before committing it).
inline void ExpectGolden(const Result& r, const std::string& golden) {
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
