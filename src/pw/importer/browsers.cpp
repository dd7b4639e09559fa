// The password exports of browsers: Chrome and the browsers built on it, Firefox, and Apple
// Passwords (Safari). None has a type column: Finish makes each record a login, or a note
// when it has no login content.
#include "pw/importer/item.h"
#include "pw/importer/parsers.h"
#include "pw/model/text.h"

namespace vn::pw::importer {

using model::Item;

void ParseChrome(Table& t, ParsedExport& res) {
  const int name = t.Column({"name"}), url = t.Column({"url"}), user = t.Column({"username"}),
            pass = t.Column({"password"}), note = t.Column({"note", "notes"});
  while (t.Next()) {
    Item& it = res.Start();
    it.title = t.Cell(name);
    it.urls.emplace_back(t.Cell(url));
    it.username = t.Cell(user);
    it.password = t.Cell(pass);
    it.notes = t.Cell(note);
    res.Keep();
  }
}

void ParseFirefox(Table& t, ParsedExport& res) {
  const int url = t.Column({"url"}), user = t.Column({"username"}), pass = t.Column({"password"}),
            changed = t.Column({"timepasswordchanged"}), created = t.Column({"timecreated"});
  while (t.Next()) {
    std::string_view address = model::TrimSpace(t.Cell(url));
    // Firefox keeps the passwords of its own pages (sync accounts and the like) as chrome://.
    if (model::ToLower(address.substr(0, 9)) == "chrome://") {
      res.skipped++;
      continue;
    }
    Item& it = res.Start();
    it.urls.emplace_back(address);
    it.username = t.Cell(user);
    it.password = t.Cell(pass);
    it.modified = UnixTime(t.Cell(changed));
    if (it.modified.IsZero()) it.modified = UnixTime(t.Cell(created));
    res.Keep();
  }
}

void ParseSafari(Table& t, ParsedExport& res) {
  const int title = t.Column({"title"}), url = t.Column({"url"}), user = t.Column({"username"}),
            pass = t.Column({"password"}), notes = t.Column({"notes"}), otp = t.Column({"otpauth"});
  while (t.Next()) {
    Item& it = res.Start();
    it.title = t.Cell(title);
    it.urls.emplace_back(t.Cell(url));
    it.username = t.Cell(user);
    it.password = t.Cell(pass);
    it.notes = t.Cell(notes);
    it.totp = t.Cell(otp);
    res.Keep();
  }
}

}  // namespace vn::pw::importer
