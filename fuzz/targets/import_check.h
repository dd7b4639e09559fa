// The properties shared by the password-export targets: whatever the bytes, Parse gives a
// Result or an error behind the file's name that is one of the importer's failures; every item
// it gives is normalised (normalising it again changes nothing) and owns its texts; Detect
// agrees with Parse on the format.
#pragma once

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "base/json/json.h"
#include "fuzz.h"
#include "pw/importer/csv.h"
#include "pw/importer/importer.h"
#include "pw/importer/item.h"
#include "pw/importer/json_export.h"
#include "pw/importer/zip.h"
#include "pw/model/item.h"
#include "pw/model/text.h"

namespace vn::fuzz {

inline bool Trimmed(std::string_view s) { return pw::model::TrimSpace(s).size() == s.size(); }

inline void CheckItem(const pw::model::Item& it) {
  namespace model = pw::model;
  VN_FUZZ_EXPECT(model::IsSyncedType(it.type), it.type);
  VN_FUZZ_EXPECT(!it.title.empty() && Trimmed(it.title), it.title);
  VN_FUZZ_EXPECT(Trimmed(it.username), it.username);
  for (const auto& u : it.urls) VN_FUZZ_EXPECT(!u.empty() && Trimmed(u), u);
  for (const auto& f : it.fields) VN_FUZZ_EXPECT(!pw::importer::Blank(f.value), f.name);
  VN_FUZZ_EXPECT(it.notes.empty() || !pw::importer::Blank(it.notes), it.notes);
  VN_FUZZ_EXPECT(it.tags == model::NormTags(it.tags), "tags not normalised");
  VN_FUZZ_EXPECT(it.ref == model::ItemRef{} && it.version.empty() && !it.has_passkey && !it.has_attachments &&
                     !it.unsupported && !it.repair,
                 "members imports leave empty");
  model::Item again = it;
  VN_FUZZ_EXPECT(pw::importer::Finish(again) && again == it, "normalising twice changed the item");
}

inline std::string ResultText(const pw::importer::ParsedExport& r) { return json::Encode(r).value(); }

// The items of a successful parse: normalised, and no text of theirs changes when the input
// buffer is zeroed.
inline void CheckResult(const pw::importer::ParsedExport& r, std::vector<uint8_t>& input) {
  VN_FUZZ_EXPECT(r.skipped >= 0, "negative skipped");
  for (const auto& it : r.items) CheckItem(it);
  std::string before = ResultText(r);
  std::fill(input.begin(), input.end(), 0);
  VN_FUZZ_EXPECT(ResultText(r) == before, "the result shares memory with the input");
  if (Verbose()) {
    std::printf("%s: %zu items, %lld skipped\n", r.format.c_str(), r.items.size(), static_cast<long long>(r.skipped));
  }
}

// Whether err is one of the failures an import may report.
inline bool KnownImportError(const Error& err) {
  using namespace pw::importer;
  for (const Sentinel* s : {&ErrNotRecognised, &ErrTooLarge, &ErrPasswordProtected, &ErrMalformedCSV, &ErrCSVEmpty,
                            &ErrMalformedZip, &ErrUnreadableZipEntry, &ErrMalformedJSON, &ErrMalformedExportData}) {
    if (Is(err, *s)) return true;
  }
  return false;
}

// Parse and Detect of one file, zip exports read within zip_limits.
inline void CheckImport(std::string_view name, std::string_view data, pw::importer::ZipLimits zip_limits = {}) {
  std::vector<uint8_t> buf(data.begin(), data.end());
  auto r = pw::importer::Parse(name, buf, zip_limits);
  auto f = pw::importer::Detect(name, AsBytes(data));
  if (!r) {
    const Error& e = r.error();
    VN_FUZZ_EXPECT(e.Message().starts_with(std::string(name) + ": "), e.Message());
    VN_FUZZ_EXPECT(KnownImportError(e), e.Message());
    // A file the CSV reader cannot read was still recognised (by its header, or as an archive
    // with its tables); an archive that does not open is recognised as nothing.
    if (Is(e, pw::importer::ErrMalformedCSV)) VN_FUZZ_EXPECT(f.has_value(), e.Message());
    if (Is(e, pw::importer::ErrMalformedZip)) VN_FUZZ_EXPECT(!f.has_value(), e.Message());
    return;
  }
  VN_FUZZ_EXPECT(f.has_value() && *f == r->format, r->format + " / " + f.value_or("none"));
  CheckResult(*r, buf);
}

}  // namespace vn::fuzz
