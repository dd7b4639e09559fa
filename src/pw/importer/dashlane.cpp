// Dashlane's credentials CSV, exported on its own or inside Dashlane's zip archive.
#include "pw/importer/item.h"
#include "pw/importer/parsers.h"

namespace vn::pw::importer {

void ParseDashlaneCredentials(Table& t, Result& res) {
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

}  // namespace vn::pw::importer
