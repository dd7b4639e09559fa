// Proton Pass's CSV export: logins, notes, Wi-Fi networks, and identities and cards whose
// details Proton Pass packs into the note as a JSON object.
#include <unicode/uchar.h>

#include <map>

#include "base/json/json.h"
#include "base/utf8.h"
#include "pw/importer/item.h"
#include "pw/importer/parsers.h"
#include "pw/model/text.h"

namespace vn::pw::importer {

using model::Item;

// The match is exact and case-sensitive on the raw JSON key, so it has to be asked before HumanKey
// rewrites the name; any other key gives a field that is shown openly.
bool ProtonConcealedKey(std::string_view name) {
  return name == "number" || name == "verificationNumber" || name == "pin" || name == "socialSecurityNumber" ||
         name == "passportNumber" || name == "licenseNumber";
}

// Walks the name rune by rune: the first is upper-cased, and each later capital becomes a space
// plus its lower-case form. "socialSecurityNumber" gives "Social security number", while a run of
// capitals is split letter by letter, so "URL" gives "U r l".
std::string HumanKey(std::string_view name) {
  std::string out;
  out.reserve(name.size() + 8);
  bool first = true;
  while (!name.empty()) {
    utf8::Rune r = utf8::DecodeRune(name);
    // An error rune of size 1 marks a byte that is not UTF-8; a properly encoded U+FFFD is longer
    // and counts as valid. Bad bytes are copied through unchanged.
    bool valid = !(r.rune == utf8::kRuneError && r.size == 1);
    auto c = static_cast<UChar32>(r.rune);
    if (valid && first) {
      utf8::AppendRune(out, static_cast<char32_t>(u_toupper(c)));
    } else if (valid && u_isupper(c)) {
      out.push_back(' ');
      utf8::AppendRune(out, static_cast<char32_t>(u_tolower(c)));
    } else {
      out.append(name.substr(0, r.size));
    }
    first = false;
    name.remove_prefix(r.size);
  }
  return out;
}

// Reads the JSON out of item.notes and then overwrites that same string, so the caller must have
// filled the notes first.
void ProtonJSONNote(Item& item, std::string_view section) {
  json::DecodeOptions opts;
  opts.max_depth = 1000;
  auto doc = json::Parse(item.notes, opts);
  if (!doc || !doc->is_object()) return;  // not JSON: the note stays as it is
  // A member written twice counts once, with its last value; the rest go in byte order.
  std::map<std::string_view, const json::Value*> members;
  // The map holds views and pointers into doc, which therefore has to outlive it.
  for (const auto& m : doc->members()) members[m.key] = &m.value;
  auto note = members.find("note");
  // Once the JSON is unpacked the raw object is dropped: the notes become its "note" text, or
  // empty when that member is absent or not text.
  item.notes = note != members.end() && note->second->is_string() ? note->second->AsString() : std::string();
  for (const auto& [key, value] : members) {
    // Only text that is not blank becomes a field; numbers, nested objects and null are passed
    // over.
    if (key == "note" || !value->is_string() || Blank(value->AsString())) continue;
    item.fields.push_back({.name = HumanKey(key),
                           .value = value->AsString(),
                           .concealed = ProtonConcealedKey(key),
                           .section = std::string(section)});
  }
}

void ParseProtonPass(Table& t, ParsedExport& res) {
  const int type = t.Column({"type"}), name = t.Column({"name"}), note = t.Column({"note"}),
            modify = t.Column({"modifytime"}), create = t.Column({"createtime"}), vault = t.Column({"vault"}),
            url = t.Column({"url"}), user = t.Column({"username"}), pass = t.Column({"password"}),
            totp = t.Column({"totp"}), email = t.Column({"email"});
  while (t.Next()) {
    std::string_view kind = model::TrimSpace(t.Cell(type));
    // A row with an empty type cell is read as a login.
    const bool login = kind == "login" || kind.empty();
    // Decided before res.Start(), so a skipped row never opens an item.
    if (!login && kind != "note" && kind != "custom" && kind != "wifi" && kind != "identity" && kind != "creditCard") {
      res.skipped++;  // aliases and kinds this importer does not know
      continue;
    }
    Item& it = res.Start();
    it.title = t.Cell(name);
    it.notes = t.Cell(note);
    it.modified = UnixTime(t.Cell(modify));
    // The creation time stands in when the modification time gives no usable value.
    if (it.modified.IsZero()) it.modified = UnixTime(t.Cell(create));
    // The default vault is not worth a tag.
    if (std::string_view v = model::TrimSpace(t.Cell(vault)); !v.empty() && v != "Personal") {
      it.tags.emplace_back(v);
    }
    if (login) {
      it.type = model::kTypeLogin;
      it.urls = SplitURLs(t.Cell(url));
      it.username = t.Cell(user);
      it.password = t.Cell(pass);
      it.totp = t.Cell(totp);
      std::string_view mail = t.Cell(email);
      // The email takes the place of a blank username; beside a real username it is kept as a
      // field of its own.
      if (Blank(it.username)) {
        it.username = mail;
      } else if (!Blank(mail)) {
        it.fields.push_back({.name = "Email", .value = std::string(mail)});
      }
    } else if (kind == "note" || kind == "custom") {
      it.type = model::kTypeNote;
    } else if (kind == "wifi") {
      it.type = model::kTypeNote;
      it.fields.push_back({.name = "Password", .value = std::string(t.Cell(pass)), .concealed = true});
    } else if (kind == "identity") {
      it.type = model::kTypeIdentity;
      ProtonJSONNote(it, "Identity");
    } else {
      // The filter at the top of the loop leaves only "creditCard" for this branch.
      it.type = model::kTypeCard;
      ProtonJSONNote(it, "Card");
    }
    res.Keep();
  }
}

}  // namespace vn::pw::importer
