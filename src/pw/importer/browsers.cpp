// The password exports of browsers: Chrome and the browsers built on it, Firefox, and Apple
// Passwords (Safari). None has a type column: Finish makes each record a login, or a note
// when it has no login content.
#include "pw/importer/item.h"
#include "pw/importer/parsers.h"
#include "pw/model/text.h"

namespace vn::pw::importer {

using model::Item;

void ParseChrome(const Table& t, Result& res) {
  const int name = t.Column({"name"}), url = t.Column({"url"}), user = t.Column({"username"}),
            pass = t.Column({"password"}), note = t.Column({"note", "notes"});
  for (size_t r = 0; r < t.rows(); r++) {
    Item it;
    it.title = t.Cell(r, name);
    it.urls.emplace_back(t.Cell(r, url));
    it.username = t.Cell(r, user);
    it.password = t.Cell(r, pass);
    it.notes = t.Cell(r, note);
    res.Add(std::move(it));
  }
}

void ParseFirefox(const Table& t, Result& res) {
  const int url = t.Column({"url"}), user = t.Column({"username"}), pass = t.Column({"password"}),
            changed = t.Column({"timepasswordchanged"}), created = t.Column({"timecreated"});
  for (size_t r = 0; r < t.rows(); r++) {
    std::string_view address = model::TrimSpace(t.Cell(r, url));
    // Firefox keeps the passwords of its own pages (sync accounts and the like) as chrome://.
    if (model::ToLower(address.substr(0, 9)) == "chrome://") {
      res.skipped++;
      continue;
    }
    Item it;
    it.urls.emplace_back(address);
    it.username = t.Cell(r, user);
    it.password = t.Cell(r, pass);
    it.modified = UnixTime(t.Cell(r, changed));
    if (it.modified.IsZero()) it.modified = UnixTime(t.Cell(r, created));
    res.Add(std::move(it));
  }
}

void ParseSafari(const Table& t, Result& res) {
  const int title = t.Column({"title"}), url = t.Column({"url"}), user = t.Column({"username"}),
            pass = t.Column({"password"}), notes = t.Column({"notes"}), otp = t.Column({"otpauth"});
  for (size_t r = 0; r < t.rows(); r++) {
    Item it;
    it.title = t.Cell(r, title);
    it.urls.emplace_back(t.Cell(r, url));
    it.username = t.Cell(r, user);
    it.password = t.Cell(r, pass);
    it.notes = t.Cell(r, notes);
    it.totp = t.Cell(r, otp);
    res.Add(std::move(it));
  }
}

}  // namespace vn::pw::importer
