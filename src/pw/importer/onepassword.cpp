// 1Password's CSV export (logins only; archived items are left out).
#include "pw/importer/item.h"
#include "pw/importer/parsers.h"

namespace vn::pw::importer {

void ParseOnePasswordCSV(const Table& t, Result& res) {
  const int archived = t.Column({"archived"}), title = t.Column({"title"}), url = t.Column({"url"}),
            user = t.Column({"username"}), pass = t.Column({"password"}), otp = t.Column({"otpauth"}),
            notes = t.Column({"notes", "notesplain"}), fav = t.Column({"favorite"}), tags = t.Column({"tags"});
  for (size_t r = 0; r < t.rows(); r++) {
    if (Truthy(t.Cell(r, archived))) {
      res.skipped++;
      continue;
    }
    model::Item it;
    it.title = t.Cell(r, title);
    it.urls.emplace_back(t.Cell(r, url));
    it.username = t.Cell(r, user);
    it.password = t.Cell(r, pass);
    it.totp = t.Cell(r, otp);
    it.notes = t.Cell(r, notes);
    it.favorite = Truthy(t.Cell(r, fav));
    it.tags = SplitTags(t.Cell(r, tags));
    res.Add(std::move(it));
  }
}

}  // namespace vn::pw::importer
