// Dashlane's exports: the credentials CSV on its own, and the zip archive of CSV files (the
// credentials, the secure notes, and tables of other kinds that are not imported).
#include "pw/importer/item.h"
#include "pw/importer/parsers.h"
#include "pw/importer/zip.h"
#include "pw/model/text.h"

namespace vn::pw::importer {

void ParseDashlaneCredentials(Table& t, ParsedExport& res) {
  const int title = t.Column({"title"}), user = t.Column({"username"}), user2 = t.Column({"username2"}),
            user3 = t.Column({"username3"}), pass = t.Column({"password"}), url = t.Column({"url"}),
            note = t.Column({"note"}), otp = t.Column({"otpurl", "otpsecret"}), category = t.Column({"category"});
  while (t.Next()) {
    model::Item& it = res.Start();
    it.title = t.Cell(title);
    it.username = t.Cell(user);
    it.password = t.Cell(pass);
    it.urls.emplace_back(t.Cell(url));
    it.notes = t.Cell(note);
    it.totp = t.Cell(otp);
    for (int col : {user2, user3}) {
      if (std::string_view alt = t.Cell(col); !Blank(alt)) {
        it.fields.push_back({.name = "Alternative username", .value = std::string(alt)});
      }
    }
    if (std::string tag = FolderTag(t.Cell(category), "/"); !tag.empty()) it.tags.push_back(std::move(tag));
    res.Keep();
  }
}

namespace {

// Reads entry i as a CSV table and hands it to `read`. The entry's bytes live (and are zeroed)
// within the call, so that one table at a time is held. Failures: "<entry>: <cause>".
template <class F>
Error ReadCSVEntry(ZipArchive& zip, size_t i, F&& read) {
  const std::string& name = zip.BaseName(i);
  auto bytes = zip.Read(i);
  if (!bytes) return Errorf("%s: %w", name, bytes.error());
  auto table = ReadTable(TrimBOM(bytes->view()));
  if (!table) return Errorf("%s: %w", name, table.error());
  read(*table);
  if (table->error()) return Errorf("%s: %w", name, table->error());
  return {};
}

void ParseDashlaneNotes(Table& t, ParsedExport& res) {
  const int title = t.Column({"title"}), note = t.Column({"note"}), category = t.Column({"category"});
  while (t.Next()) {
    model::Item& it = res.Start();
    it.type = model::kTypeNote;
    it.title = t.Cell(title);
    it.notes = t.Cell(note);
    if (std::string tag = FolderTag(t.Cell(category), "/"); !tag.empty()) it.tags.push_back(std::move(tag));
    res.Keep();
  }
}

}  // namespace

vn::Result<ParsedExport> ParseDashlaneZip(ZipArchive& zip, size_t credentials) {
  ParsedExport res = NewParsedExport(kDashlane);
  // Entries are read one at a time, and every byte inflated counts against the archive's
  // total cap: many small entries of highly compressed text cannot make unbounded work.
  if (Error e = ReadCSVEntry(zip, credentials, [&](Table& t) { ParseDashlaneCredentials(t, res); })) {
    return Unexpected(Errorf("%s: %w", kDashlane, e));
  }
  for (size_t i = 0; i < zip.size(); i++) {
    if (i == credentials || zip.IsDir(i)) continue;
    const std::string lower = model::ToLower(zip.BaseName(i));
    if (!lower.ends_with(".csv")) continue;
    Error e = lower == "securenotes.csv" ? ReadCSVEntry(zip, i, [&](Table& t) { ParseDashlaneNotes(t, res); })
                                         : ReadCSVEntry(zip, i, [&](Table& t) {
                                             while (t.Next()) res.skipped++;  // a kind not imported
                                           });
    if (e) return Unexpected(Errorf("%s: %w", kDashlane, e));
  }
  return res;
}

}  // namespace vn::pw::importer
