// Inside the importer: the format parsers that Parse hands a file to, and the pieces they
// share. Not for use outside src/pw/importer.
#pragma once

#include <string>
#include <string_view>
#include <utility>

#include "base/json/json.h"
#include "pw/importer/csv.h"
#include "pw/importer/importer.h"
#include "pw/model/item.h"

namespace vn::pw::importer {

// ---- the front door's pieces -------------------------------------------------------

// data without a leading UTF-8 byte-order mark.
std::string_view TrimBOM(std::string_view data);
// Whether data begins with a zip archive's local file header signature (PK\3\4).
bool LooksZip(std::string_view data);
// Whether the first byte that is not a space, tab, CR or LF is "{".
bool LooksJSON(std::string_view data);

// The format whose signature the CSV header matches, if any. Only the header is read.
std::optional<Format> DetectCSV(std::string_view data);
// A recognised CSV export read and handed to its parser; `name` is the file's base name.
// Failures: ErrNotRecognised, or "<format>: <CSVErr cause>".
vn::Result<ParsedExport> ParseCSV(std::string_view name, std::string_view data);

// Whether data's first kSniffSize bytes look like Bitwarden's JSON export: an "encrypted"
// member with one of Bitwarden's top-level names (a byte search), or, as older exports are
// written, a top-level "items" array beside "folders" or "collections" and no member of a
// password-protected export.
bool DetectJSON(std::string_view data);

// The zip exports (1PUX, Dashlane) and Bitwarden's JSON export.
std::optional<Format> DetectZip(std::string_view data);
vn::Result<ParsedExport> ParseZip(std::string_view data, ZipLimits limits);
vn::Result<ParsedExport> ParseBitwardenJSON(std::string_view data);

// The source name of a Chrome-family export, from words in its file name ("Edge", "Brave",
// ...); "Chrome or Edge" when the name says nothing.
std::string ChromiumSource(std::string_view name);

// ---- CSV parsers -------------------------------------------------------------------

void ParseChrome(Table& t, ParsedExport& res);
void ParseFirefox(Table& t, ParsedExport& res);
void ParseSafari(Table& t, ParsedExport& res);
void ParseBitwardenCSV(Table& t, ParsedExport& res);
void ParseOnePasswordCSV(Table& t, ParsedExport& res);
// The all-fields CSV of older 1Password apps: UUID, TITLE, USERNAME, PASSWORD, URL, URLS, ...,
// and a column per section field.
void ParseOnePasswordAllFields(Table& t, ParsedExport& res);
void ParseLastPass(Table& t, ParsedExport& res);
void ParseKeePassXC(Table& t, ParsedExport& res);
void ParseProtonPass(Table& t, ParsedExport& res);
void ParseDashlaneCredentials(Table& t, ParsedExport& res);

// ---- shared by parsers ---------------------------------------------------------------

// text with every CR LF pair replaced by LF.
std::string NormalizeCRLF(std::string_view text);

// Adds a Bitwarden custom field: one named exactly "1Password tags" adds its comma- or
// semicolon-separated tags instead; other names are split into section and name.
void AddBitwardenField(model::Item& item, std::string_view name, std::string_view value, bool concealed);
// "Section: name" → {"Section", "name"} when ": " stands after the first character;
// otherwise {"", name}.
std::pair<std::string, std::string> SplitFieldName(std::string_view name);

// Turns a LastPass secure note of type credit card into a card item.
void LastPassCard(model::Item& item, std::string_view text);

// Unpacks the JSON note of a Proton Pass identity or card into fields of the section; a note
// that is not a JSON object is left as it is.
void ProtonJSONNote(model::Item& item, std::string_view section);
// A member name made readable: "cardholderName" → "Cardholder name".
std::string HumanKey(std::string_view name);
// Whether Proton Pass hides the value of this member.
bool ProtonConcealedKey(std::string_view name);

// ---- 1PUX ----------------------------------------------------------------------------

// A 1PUX field value as text.
struct PuxText {
  std::string text;
  bool concealed = false;
};
// The value of one kind (a member name of a field's value) as text, or nothing when the kind
// is never imported or the value does not decode as the kind needs.
std::optional<PuxText> PuxValue(std::string_view kind, const json::Value& raw);
// The UTC calendar date of a time in seconds since 1970: year (at least four digits, a sign
// when negative), month and day joined by hyphens. Defined for every int64.
std::string PuxDate(int64_t seconds);

}  // namespace vn::pw::importer
