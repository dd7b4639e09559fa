// 1Password's CSV export (logins only; archived items are left out).
#include "pw/importer/item.h"
#include "pw/importer/parsers.h"

namespace vn::pw::importer {

void ParseOnePasswordCSV(Table& t, Result& res) {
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

}  // namespace vn::pw::importer
