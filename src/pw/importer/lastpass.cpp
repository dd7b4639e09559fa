// LastPass's CSV export: logins, and secure notes (the address "http://sn"), of which credit
// cards become card items.
#include "pw/importer/item.h"
#include "pw/importer/parsers.h"
#include "pw/model/text.h"

namespace vn::pw::importer {

using model::Item;

// Reads the note as "key:value" lines. The text must already have LF line ends, and a line without
// a colon adds nothing. "Number:4111" becomes the concealed field "Number" with the value "4111"
// in the section "Card".
void LastPassCard(Item& item, std::string_view text) {
  item.type = model::kTypeCard;
  item.notes.clear();
  std::string_view rest = text;
  while (!rest.empty()) {
    size_t nl = rest.find('\n');
    std::string_view line = rest.substr(0, nl);
    size_t colon = line.find(':');
    if (colon != std::string_view::npos) {
      std::string_view key = line.substr(0, colon);
      // `line` starts where `rest` does, so `colon` is a valid index into both.
      if (key == "Notes") {
        // Everything after this colon, later lines included.
        item.notes = std::string(rest.substr(colon + 1));
        return;
      }
      std::string_view value = line.substr(colon + 1);
      // A value of only spaces and commas, such as ",", counts as empty and adds no field; other
      // values are kept untrimmed.
      size_t first = value.find_first_not_of(" ,");
      if (key != "Language" && key != "NoteType" && first != std::string_view::npos) {
        item.fields.push_back({.name = std::string(key),
                               .value = std::string(value),
                               .concealed = key == "Number" || key == "Security Code",
                               .section = "Card"});
      }
    }
    rest = nl == std::string_view::npos ? std::string_view() : rest.substr(nl + 1);
  }
}

void ParseLastPass(Table& t, ParsedExport& res) {
  const int name = t.Column({"name"}), fav = t.Column({"fav"}), grouping = t.Column({"grouping"}),
            extra = t.Column({"extra"}), url = t.Column({"url"}), user = t.Column({"username"}),
            pass = t.Column({"password"}), totp = t.Column({"totp"});
  while (t.Next()) {
    Item& it = res.Start();
    it.title = t.Cell(name);
    it.favorite = Truthy(t.Cell(fav));
    if (std::string tag = FolderTag(t.Cell(grouping), "\\/"); !tag.empty()) it.tags.push_back(std::move(tag));
    // Must precede the prefix test below, which expects a bare LF after "Credit Card", and the
    // line splitting in LastPassCard.
    std::string text = NormalizeCRLF(t.Cell(extra));
    std::string_view address = t.Cell(url);
    // The marker address is not stored: as a URL it would count as login content in Finish, and
    // its host would become the title of an untitled note.
    if (model::ToLower(model::TrimSpace(address)) == "http://sn") {
      it.type = model::kTypeNote;
      if (text.starts_with("NoteType:Credit Card\n")) {
        LastPassCard(it, text);
      } else {
        it.notes = std::move(text);
      }
    } else {
      it.type = model::kTypeLogin;
      it.urls.emplace_back(address);
      it.username = t.Cell(user);
      it.password = t.Cell(pass);
      it.totp = t.Cell(totp);
      it.notes = std::move(text);
    }
    res.Keep();
  }
}

}  // namespace vn::pw::importer
