// KeePassXC's CSV export: the group path of each entry becomes a tag; the recycle bin's
// entries are left out.
#include "pw/importer/item.h"
#include "pw/importer/parsers.h"
#include "pw/model/text.h"

namespace vn::pw::importer {

void ParseKeePassXC(const Table& t, Result& res) {
  const int group = t.Column({"group"}), title = t.Column({"title"}), user = t.Column({"username"}),
            pass = t.Column({"password"}), url = t.Column({"url"}), notes = t.Column({"notes"}),
            totp = t.Column({"totp"}), modified = t.Column({"last modified"});
  for (size_t r = 0; r < t.rows(); r++) {
    // "Root/Folder/Sub": the first piece is the database's root group.
    std::string_view path = t.Cell(r, group);
    size_t slash = path.find('/');
    std::string_view below_root = slash == std::string_view::npos ? std::string_view() : path.substr(slash + 1);
    if (slash != std::string_view::npos && model::TrimSpace(below_root.substr(0, below_root.find('/'))) == "Recycle Bin") {
      res.skipped++;
      continue;
    }
    model::Item it;
    it.title = t.Cell(r, title);
    it.username = t.Cell(r, user);
    it.password = t.Cell(r, pass);
    it.urls.emplace_back(t.Cell(r, url));
    it.notes = t.Cell(r, notes);
    it.totp = t.Cell(r, totp);
    it.modified = ISOTime(t.Cell(r, modified));
    if (slash != std::string_view::npos) {
      if (std::string tag = FolderTag(below_root, "/"); !tag.empty()) it.tags.push_back(std::move(tag));
    }
    res.Add(std::move(it));
  }
}

}  // namespace vn::pw::importer
