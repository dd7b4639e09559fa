// Bitwarden's CSV export, and the custom fields that its CSV and JSON exports share.
#include "pw/importer/item.h"
#include "pw/importer/parsers.h"
#include "pw/model/text.h"

namespace vn::pw::importer {

using model::Item;

std::string NormalizeCRLF(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); i++) {
    if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
    out.push_back(text[i]);
  }
  return out;
}

std::pair<std::string, std::string> SplitFieldName(std::string_view name) {
  size_t at = name.find(": ");
  if (at == std::string_view::npos || at == 0) return {std::string(), std::string(name)};
  return {std::string(name.substr(0, at)), std::string(name.substr(at + 2))};
}

void AddBitwardenField(Item& item, std::string_view name, std::string_view value, bool concealed) {
  // 1Password's tags, as Bitwarden's importer of 1Password files keeps them.
  if (name == "1Password tags") {
    for (std::string& tag : SplitTags(value)) item.tags.push_back(std::move(tag));
    return;
  }
  auto [section, field] = SplitFieldName(name);
  item.fields.push_back(
      {.name = std::move(field), .value = std::string(value), .concealed = concealed, .section = std::move(section)});
}

void ParseBitwardenCSV(Table& t, Result& res) {
  const int type = t.Column({"type"}), name = t.Column({"name"}), notes = t.Column({"notes"}),
            fav = t.Column({"favorite"}), uri = t.Column({"login_uri"}), user = t.Column({"login_username"}),
            pass = t.Column({"login_password"}), totp = t.Column({"login_totp"}), folder = t.Column({"folder"}),
            fields = t.Column({"fields"});
  while (t.Next()) {
    std::string kind = model::ToLower(model::TrimSpace(t.Cell(type)));
    const bool login = kind.empty() || kind == "login";
    if (!login && kind != "note") {
      res.skipped++;  // cards and identities are not in Bitwarden's CSV exports
      continue;
    }
    Item& it = res.Start();
    it.title = t.Cell(name);
    it.notes = t.Cell(notes);
    it.favorite = Truthy(t.Cell(fav));
    if (login) {
      it.type = model::kTypeLogin;
      it.urls = SplitURLs(t.Cell(uri));
      it.username = t.Cell(user);
      it.password = t.Cell(pass);
      it.totp = t.Cell(totp);
    } else {
      it.type = model::kTypeNote;
    }
    if (std::string tag = FolderTag(t.Cell(folder), "/"); !tag.empty()) it.tags.push_back(std::move(tag));
    // One field per line: "name: value", split at the last ": ".
    std::string lines = NormalizeCRLF(t.Cell(fields));
    std::string_view rest = lines;
    while (!rest.empty()) {
      size_t nl = rest.find('\n');
      std::string_view line = rest.substr(0, nl);
      rest = nl == std::string_view::npos ? std::string_view() : rest.substr(nl + 1);
      if (Blank(line)) continue;
      size_t at = line.rfind(": ");
      if (at == std::string_view::npos) {
        AddBitwardenField(it, "", line, false);
      } else {
        AddBitwardenField(it, line.substr(0, at), line.substr(at + 2), false);
      }
    }
    res.Keep();
  }
}

}  // namespace vn::pw::importer
