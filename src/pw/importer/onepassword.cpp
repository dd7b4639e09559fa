// 1Password's CSV exports: the logins-only export of current apps (archived items are left
// out), and the all-fields export of older Windows and Mac apps, which has a column for every
// field of every item it holds.
#include <algorithm>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "pw/importer/item.h"
#include "pw/importer/parsers.h"
#include "pw/model/text.h"

namespace vn::pw::importer {

void ParseOnePasswordCSV(Table& t, ParsedExport& res) {
  const int archived = t.Column({"archived"}), title = t.Column({"title"}), url = t.Column({"url"}),
            user = t.Column({"username"}), pass = t.Column({"password"}), otp = t.Column({"otpauth"}),
            notes = t.Column({"notes", "notesplain"}), fav = t.Column({"favorite"}), tags = t.Column({"tags"});
  while (t.Next()) {
    if (Truthy(t.Cell(archived))) {
      res.skipped++;
      continue;
    }
    model::Item& it = res.Start();
    it.title = t.Cell(title);
    it.urls.emplace_back(t.Cell(url));
    it.username = t.Cell(user);
    it.password = t.Cell(pass);
    it.totp = t.Cell(otp);
    it.notes = t.Cell(notes);
    it.favorite = Truthy(t.Cell(fav));
    it.tags = SplitTags(t.Cell(tags));
    res.Keep();
  }
}

// ---- the all-fields export -------------------------------------------------------------
//
// Its header names the login columns (UUID, TITLE, USERNAME, PASSWORD, URL, URLS, EMAIL, TAGS,
// NOTES, ...) and then, for the fields of items' sections, columns named "<section> <n>:
// <field>" ("<n>: <field>" for fields outside a section), with a column "SECTION <n>: <section>"
// whose cell holds that section's title. Every column that is not a login column becomes a
// custom field of the records that fill it.

namespace {

// A column of the all-fields export that is not a login column.
struct FieldColumn {
  int col = 0;
  std::string name;     // the header without its section prefix
  std::string section;  // the prefix ("" for none): names the section
  std::string key;      // the name trimmed and in lower case
  bool concealed = false;
};

// Whether a field of this name holds a secret: one of its words (runs of ASCII letters and
// digits, in lower case) is password, PIN, secret, number or key (or their plurals), or begins
// with CVV (CVV2 is one too).
bool SecretName(std::string_view lower) {
  static constexpr std::string_view kWords[] = {"password", "passwords", "pin",     "pins", "secret",
                                                "secrets",  "number",    "numbers", "key",  "keys"};
  size_t i = 0;
  while (i < lower.size()) {
    auto alnum = [](char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); };
    while (i < lower.size() && !alnum(lower[i])) i++;
    size_t start = i;
    while (i < lower.size() && alnum(lower[i])) i++;
    std::string_view word = lower.substr(start, i - start);
    if (word.starts_with("cvv") || std::find(std::begin(kWords), std::end(kWords), word) != std::end(kWords)) {
      return true;
    }
  }
  return false;
}

// "<prefix> <n>: <name>" or "<n>: <name>" → {prefix, name}; nothing for any other header.
std::optional<std::pair<std::string, std::string>> SectionColumn(std::string_view header) {
  const size_t colon = header.find(": ");
  if (colon == std::string_view::npos || colon == 0) return std::nullopt;
  std::string_view left = header.substr(0, colon);
  size_t digits = left.size();
  while (digits > 0 && left[digits - 1] >= '0' && left[digits - 1] <= '9') digits--;
  if (digits == left.size() || (digits > 0 && left[digits - 1] != ' ')) return std::nullopt;
  return std::pair{std::string(model::TrimSpace(left.substr(0, digits))),
                   std::string(model::TrimSpace(header.substr(colon + 2)))};
}

// Whether a field of this (lower-case) name was filled: `filled` lists positions in cols.
bool Filled(std::string_view key, const std::vector<FieldColumn>& cols, const std::vector<size_t>& filled) {
  return std::any_of(filled.begin(), filled.end(), [&](size_t i) { return cols[i].key == key; });
}

}  // namespace

void ParseOnePasswordAllFields(Table& t, ParsedExport& res) {
  const int archived = t.Column({"archived"}), title = t.Column({"title"}), url = t.Column({"url"}),
            urls = t.Column({"urls"}), user = t.Column({"username"}), pass = t.Column({"password"}),
            otp = t.Column({"otpauth"}), notes = t.Column({"notes", "notesplain"}), fav = t.Column({"favorite"}),
            tags = t.Column({"tags"}), uuid = t.Column({"uuid"});
  // The login columns; the item's identifier (UUID) is no content of its own.
  const int login[] = {archived, title, url, urls, user, pass, otp, notes, fav, tags, uuid};

  std::vector<FieldColumn> fields;
  std::map<std::string, int, std::less<>> section_titles;  // section prefix → its title's column
  const std::vector<std::string>& header = t.header();
  for (size_t c = 0; c < header.size(); c++) {
    const int col = static_cast<int>(c);
    if (std::find(std::begin(login), std::end(login), col) != std::end(login)) continue;
    const std::string name(model::TrimSpace(header[c]));
    if (name.empty()) continue;
    FieldColumn f{.col = col, .name = name};
    if (auto sec = SectionColumn(name)) {
      if (model::ToLower(sec->first) == "section") {
        section_titles.emplace(sec->second, col);  // the first column for a section names it
        continue;
      }
      f.section = std::move(sec->first);
      if (!sec->second.empty()) f.name = std::move(sec->second);
    }
    f.key = model::ToLower(f.name);
    f.concealed = SecretName(f.key);
    fields.push_back(std::move(f));
  }

  std::vector<size_t> filled;
  while (t.Next()) {
    if (Truthy(t.Cell(archived))) {
      res.skipped++;
      continue;
    }
    model::Item& it = res.Start();
    it.title = t.Cell(title);
    it.username = t.Cell(user);
    it.password = t.Cell(pass);
    it.totp = t.Cell(otp);
    it.notes = t.Cell(notes);
    it.favorite = Truthy(t.Cell(fav));
    it.tags = SplitTags(t.Cell(tags));
    // URL, then the URLS list (one a line) without the addresses already there.
    it.urls.emplace_back(t.Cell(url));
    for (std::string& u : SplitURLs(t.Cell(urls))) {
      const std::string_view trimmed = model::TrimSpace(u);
      if (trimmed.empty()) continue;
      if (std::none_of(it.urls.begin(), it.urls.end(),
                       [&](const std::string& have) { return model::TrimSpace(have) == trimmed; })) {
        it.urls.push_back(std::move(u));
      }
    }
    filled.clear();
    for (size_t i = 0; i < fields.size(); i++) {
      const FieldColumn& f = fields[i];
      std::string_view value = t.Cell(f.col);
      if (Blank(value)) continue;
      // A one-time-password setting kept in a section is the item's own when it has none.
      if (it.totp.empty() && EqualFoldASCII(model::TrimSpace(value).substr(0, 10), "otpauth://")) {
        it.totp = value;
        continue;
      }
      std::string section = f.section;
      if (auto st = section_titles.find(f.section); st != section_titles.end()) {
        section = model::TrimSpace(t.Cell(st->second));
      }
      it.fields.push_back(
          {.name = f.name, .value = std::string(value), .concealed = f.concealed, .section = std::move(section)});
      filled.push_back(i);
    }
    // Cards and identities by the fields 1Password gives them; everything else is a login, or
    // a note when it has no login content (Finish).
    auto has = [&](std::string_view key) { return Filled(key, fields, filled); };
    if (has("number") && (has("expiry date") || has("verification number") || has("cardholder name"))) {
      it.type = model::kTypeCard;
    } else if (has("first name") || has("last name") || has("initial")) {
      it.type = model::kTypeIdentity;
    }
    res.Keep();
  }
}

}  // namespace vn::pw::importer
