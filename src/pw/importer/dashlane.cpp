// Dashlane's credentials CSV, exported on its own or inside Dashlane's zip archive.
#include "pw/importer/item.h"
#include "pw/importer/parsers.h"

namespace vn::pw::importer {

void ParseDashlaneCredentials(const Table& t, Result& res) {
  const int title = t.Column({"title"}), user = t.Column({"username"}), user2 = t.Column({"username2"}),
            user3 = t.Column({"username3"}), pass = t.Column({"password"}), url = t.Column({"url"}),
            note = t.Column({"note"}), otp = t.Column({"otpurl", "otpsecret"}), category = t.Column({"category"});
  for (size_t r = 0; r < t.rows(); r++) {
    model::Item it;
    it.title = t.Cell(r, title);
    it.username = t.Cell(r, user);
    it.password = t.Cell(r, pass);
    it.urls.emplace_back(t.Cell(r, url));
    it.notes = t.Cell(r, note);
    it.totp = t.Cell(r, otp);
    for (int col : {user2, user3}) {
      if (std::string_view alt = t.Cell(r, col); !Blank(alt)) {
        it.fields.push_back({.name = "Alternative username", .value = std::string(alt)});
      }
    }
    if (std::string tag = FolderTag(t.Cell(r, category), "/"); !tag.empty()) it.tags.push_back(std::move(tag));
    res.Add(std::move(it));
  }
}

}  // namespace vn::pw::importer
