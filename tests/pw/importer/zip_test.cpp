// The zip exports' container: how entries are found and read, and the caps that bound what an
// archive may inflate to.
#include "pw/importer/zip.h"

#include <gtest/gtest.h>

#include <functional>
#include <random>

#include "base/json/json.h"
#include "pw/importer/importer.h"
#include "pw/importer/parsers.h"
#include "support.h"
#include "support/error_matchers.h"

namespace vn::pw::importer {
namespace {

using vn::testing::IsError;

using testing::CraftHeader;
using testing::Fixture;
using testing::MakeZip;
using testing::OnePUXArchive;
using testing::ParseText;
using testing::ZipHeaderField;

const std::string kCredentials =
    "username,username2,username3,title,password,note,url,category,otpUrl\nu,,,Login,p,,,,\n";
const std::string kExportData =
    R"({"accounts":[{"vaults":[{"items":[{"categoryUuid":"003","details":{"notesPlain":"n"},"overview":{"title":"From 1PUX"}}]}]}]})";

TEST(Zip, WhichExport) {
  struct Case {
    const char* what;
    std::vector<testing::ZipFile> files;
    std::optional<std::string> format;
  };
  const Case cases[] = {
      {"export.data", {{"export.data", kExportData}}, "1pux"},
      {"both: 1PUX wins", {{"credentials.csv", kCredentials}, {"export.data", kExportData}}, "1pux"},
      {"in a folder, in capitals", {{"Export/", ""}, {"Export/EXPORT.DATA", kExportData}}, "1pux"},
      {"a directory of that name is passed over",
       {{"export.data/"}, {"export.data/x", "y"}, {"credentials.csv", kCredentials}},
       "dashlane"},
      {"a directory of that name only", {{"files/export.data/"}}, std::nullopt},
      {"credentials.csv", {{"credentials.csv", kCredentials}}, "dashlane"},
      {"neither", {{"passwords.csv", kCredentials}, {"export.json", "{}"}}, std::nullopt},
      {"a longer name", {{"myexport.data", kExportData}, {"credentials.csv.bak", kCredentials}}, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string zip = MakeZip(c.files);
    EXPECT_EQ(Detect("a.zip", AsBytes(zip)), c.format);
    auto r = ParseText("/downloads/a.zip", zip);
    if (!c.format) {
      ASSERT_FALSE(r);
      EXPECT_THAT(r.error(), IsError(ErrNotRecognised));
      EXPECT_EQ(r.error().Message(), "a.zip: not a recognised password export");
      continue;
    }
    ASSERT_TRUE(r) << r.error().Message();
    EXPECT_EQ(r->format, *c.format);
    ASSERT_EQ(r->items.size(), 1u);
    EXPECT_EQ(r->items[0].title, *c.format == "1pux" ? "From 1PUX" : "Login");
  }
}

TEST(Zip, DirectoriesByTheirAttributes) {
  // An entry whose name does not end in "/" but whose attributes mark a directory, as a
  // Unix or a DOS zip tool writes them.
  for (auto [opsys, attrs] : {std::pair<uint8_t, uint32_t>{ZIP_OPSYS_UNIX, 040755u << 16},
                              std::pair<uint8_t, uint32_t>{ZIP_OPSYS_DOS, 0x10u}}) {
    std::string zip = MakeZip({{"export.data", ""}, {"credentials.csv", kCredentials}});
    // Rewrite the attributes through libzip itself.
    zip_error_t err;
    zip_error_init(&err);
    zip_source_t* src = zip_source_buffer_create(zip.data(), zip.size(), 0, &err);
    zip_source_keep(src);
    zip_t* z = zip_open_from_source(src, 0, &err);
    ASSERT_NE(z, nullptr);
    ASSERT_EQ(zip_file_set_external_attributes(z, 0, 0, opsys, attrs), 0);
    ASSERT_EQ(zip_close(z), 0);
    zip_stat_t st;
    ASSERT_EQ(zip_source_open(src), 0);
    ASSERT_EQ(zip_source_stat(src, &st), 0);
    std::string out(st.size, '\0');
    ASSERT_EQ(zip_source_read(src, out.data(), st.size), static_cast<zip_int64_t>(st.size));
    zip_source_close(src);
    zip_source_free(src);
    EXPECT_EQ(Detect("a.zip", AsBytes(out)), "dashlane");
  }
}

TEST(Zip, BaseNames) {
  const std::pair<const char*, const char*> cases[] = {
      {"export.data", "export.data"},
      {"a/b/export.data", "export.data"},
      {"a/b/", "b"},
      {"dir//", "dir"},
      {"/", ""},
      {"", ""},
      {"a\\b", "a\\b"},
  };
  for (const auto& [path, base] : cases) EXPECT_EQ(ZipBaseName(path), base) << path;
}

TEST(Zip, MalformedArchives) {
  const std::string good = MakeZip({{"credentials.csv", kCredentials}});
  const std::string cases[] = {
      "PK\x03\x04",
      "PK\x03\x04 followed by nothing of an archive",
      good.substr(0, good.size() - 1),  // the directory's end record cut
      good.substr(0, good.size() / 2),
  };
  for (const auto& zip : cases) {
    auto r = ParseText("d/x.zip", zip);
    ASSERT_FALSE(r);
    EXPECT_THAT(r.error(), IsError(ErrMalformedZip));
    EXPECT_EQ(r.error().Message(), "x.zip: malformed zip");
    EXPECT_FALSE(Detect("x.zip", AsBytes(zip)));
  }
  // Bytes that do not begin with the signature are no zip at all.
  EXPECT_THAT(ParseText("x.zip", good.substr(1)).error(), IsError(ErrNotRecognised));
  // A byte-order mark in front is removed first.
  EXPECT_EQ(Detect("x.zip", AsBytes("\xEF\xBB\xBF" + good)), "dashlane");
}

TEST(Zip, UnreadableEntries) {
  struct Case {
    const char* what;
    std::function<void(std::string&)> craft;
  };
  const Case cases[] = {
      {"bzip2", [](std::string& z) { CraftHeader(z, 0, ZipHeaderField::Method, 12); }},
      {"LZMA", [](std::string& z) { CraftHeader(z, 0, ZipHeaderField::Method, 14); }},
      {"an unknown method", [](std::string& z) { CraftHeader(z, 0, ZipHeaderField::Method, 77); }},
      {"encrypted", [](std::string& z) { CraftHeader(z, 0, ZipHeaderField::Flags, 1); }},
      {"damaged content", [](std::string& z) { z[30 + std::string_view("export.data").size() + 20] ^= 0x55; }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    for (bool store : {false, true}) {
      std::string zip = MakeZip({{.name = "export.data", .data = kExportData, .store = store}});
      c.craft(zip);
      auto r = ParseText("x.1pux", zip);
      ASSERT_FALSE(r);
      EXPECT_THAT(r.error(), IsError(ErrUnreadableZipEntry));
      EXPECT_EQ(r.error().Message(), "x.1pux: 1pux: unreadable zip entry");
    }
  }
  // In a Dashlane archive, with the entry's name.
  std::string zip = MakeZip({{"credentials.csv", kCredentials}, {"a/securenotes.csv", "title,note\nx,y\n"}});
  CraftHeader(zip, 1, ZipHeaderField::Method, 12);
  auto r = ParseText("x.zip", zip);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Message(), "x.zip: dashlane: securenotes.csv: unreadable zip entry");
  EXPECT_THAT(r.error(), IsError(ErrUnreadableZipEntry));
}

TEST(Zip, DeclaredSizeOverTheEntryCap) {
  for (uint32_t declared : {uint32_t{kMaxZipEntrySize} + 1, uint32_t{0xFFFFFFFE}}) {
    std::string zip = MakeZip({{"export.data", kExportData}});
    CraftHeader(zip, 0, ZipHeaderField::Size, declared);
    auto r = ParseText("/tmp/Export.1pux", zip);
    ASSERT_FALSE(r);
    EXPECT_THAT(r.error(), IsError(ErrTooLarge));
    EXPECT_EQ(r.error().Message(), "Export.1pux: 1pux: export file too large");
  }
  // Exactly the cap is let through, and nothing is reserved for it that the entry's compressed
  // size rules out.
  std::string zip = MakeZip({{"export.data", kExportData}});
  CraftHeader(zip, 0, ZipHeaderField::Size, kMaxZipEntrySize);
  auto one = ParseText("x.1pux", zip);
  ASSERT_TRUE(one) << one.error().Message();
  EXPECT_EQ(one->items.size(), 1u);

  zip = MakeZip({{"credentials.csv", kCredentials}, {"payments.csv", "a\n1\n"}});
  CraftHeader(zip, 1, ZipHeaderField::Size, kMaxZipEntrySize + 1);
  auto r = ParseText("d.zip", zip);
  ASSERT_FALSE(r);
  EXPECT_THAT(r.error(), IsError(ErrTooLarge));
  EXPECT_EQ(r.error().Message(), "d.zip: dashlane: payments.csv: export file too large");
}

// A header that understates the size: the read stops one byte past the cap.
TEST(Zip, DeclaredSizeThatLies) {
  constexpr ZipLimits kSmall{.entry = 1 << 20, .total = 1 << 30};
  const std::string big(3 << 20, ' ');
  for (bool store : {false, true}) {
    SCOPED_TRACE(store ? "stored" : "deflated");
    std::string zip = MakeZip({{.name = "export.data", .data = "{\"accounts\":[]}" + big, .store = store}});
    CraftHeader(zip, 0, ZipHeaderField::Size, 15);
    auto archive = ZipArchive::Open(zip, kSmall);
    ASSERT_TRUE(archive);
    auto bytes = archive->Read(0);
    ASSERT_FALSE(bytes);
    EXPECT_THAT(bytes.error(), IsError(ErrTooLarge));
    EXPECT_EQ(archive->inflated(), (1u << 20) + 1);

    auto r = ParseText("x.1pux", zip, kSmall);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().Message(), "x.1pux: 1pux: export file too large");
  }
  // Up to the cap the entry is read whole, whatever its header says.
  std::string zip = MakeZip({{"export.data", "{}" + std::string((1 << 20) - 2, ' ')}});
  CraftHeader(zip, 0, ZipHeaderField::Size, 2);
  auto r = ParseText("x.1pux", zip, kSmall);
  ASSERT_TRUE(r) << r.error().Message();
}

// Many entries of highly compressed text: the work stops at the total cap, however the
// entries' headers state their sizes. (Lower caps than the real ones keep the test quick; the
// benchmark runs the same archive at the real caps.)
TEST(Zip, TotalCapOverAllEntries) {
  constexpr uint64_t kTotal = 16 << 20;
  constexpr ZipLimits kSmall{.entry = 4 << 20, .total = kTotal};
  // Each table is a header and one quoted field of 1 MiB, deflated to about a kilobyte.
  constexpr size_t kEntry = 1 << 20;
  const std::string table = "a\n\"" + std::string(kEntry - 5, 'x') + "\"\n";
  std::vector<testing::ZipFile> files{{.name = "credentials.csv", .data = kCredentials}};
  const size_t n = kTotal / kEntry + 5;
  for (size_t i = 0; i < n; i++) files.push_back({.name = "t" + std::to_string(i) + ".csv", .data = table, .level = 9});
  const std::string honest = MakeZip(files);
  ASSERT_LT(honest.size(), n * 4096);
  const std::string lying = [&] {
    std::string z = honest;
    for (size_t i = 1; i <= n; i++) CraftHeader(z, i, ZipHeaderField::Size, 0);
    return z;
  }();

  for (const std::string* zip : {&honest, &lying}) {
    SCOPED_TRACE(zip == &honest ? "sizes as written" : "sizes declared 0");
    auto archive = ZipArchive::Open(*zip, kSmall);
    ASSERT_TRUE(archive);
    auto r = ParseDashlaneZip(*archive, 0);
    ASSERT_FALSE(r);
    EXPECT_THAT(r.error(), IsError(ErrTooLarge));
    // The entry that fails is the first that would go past the total.
    const size_t read_whole = (kTotal - kCredentials.size()) / kEntry;
    EXPECT_EQ(r.error().Message(), "dashlane: t" + std::to_string(read_whole) + ".csv: export file too large");
    EXPECT_LE(archive->inflated(), kTotal + 1);
    EXPECT_GE(archive->inflated(), kCredentials.size() + read_whole * kEntry);
    // Through Parse, behind the file's name.
    auto p = ParseText("bomb.zip", *zip, kSmall);
    ASSERT_FALSE(p);
    EXPECT_THAT(p.error(), IsError(ErrTooLarge));
  }
}

TEST(Zip, DetectNeedsTheWholeArchive) {
  // An export.data of incompressible text, so that the archive is larger than what Detect is
  // given of a file.
  std::mt19937 rng(7);
  std::string noise;
  for (int i = 0; i < 300000; i++) noise.push_back(static_cast<char>('a' + rng() % 26));
  const std::string zip =
      MakeZip({{"export.attributes", "{}"}, {"export.data", R"({"accounts":[],"note":")" + noise + "\"}"}, {"files/"}});
  ASSERT_GT(zip.size(), 2 * kSniffSize);
  EXPECT_FALSE(Detect("x.1pux", AsBytes(std::string_view(zip).substr(0, kSniffSize))));
  EXPECT_EQ(Detect("x.1pux", AsBytes(zip)), "1pux");
  // The same for a real-sized fixture archive: whole it is recognised.
  EXPECT_EQ(Detect("x.1pux", AsBytes(OnePUXArchive(true))), "1pux");
}

TEST(Zip, EntryBytesAreZeroedWhenLetGo) {
  const std::string zip = MakeZip({{"credentials.csv", kCredentials}});
  auto archive = ZipArchive::Open(zip);
  ASSERT_TRUE(archive);
  auto bytes = archive->Read(0);
  ASSERT_TRUE(bytes);
  EXPECT_EQ(bytes->view(), kCredentials);
  EXPECT_EQ(archive->inflated(), kCredentials.size());
  // Moving leaves nothing behind in the source; the moved-to object owns the only copy.
  EntryBytes moved = std::move(*bytes);
  EXPECT_EQ(bytes->size(), 0u);
  EXPECT_EQ(moved.view(), kCredentials);
}

}  // namespace
}  // namespace vn::pw::importer
