// KeePassXC's CSV export: the group path of each entry becomes a tag; the recycle bin's
// entries are left out.
#include "pw/importer/item.h"
#include "pw/importer/parsers.h"
#include "pw/model/text.h"

namespace vn::pw::importer {

void ParseKeePassXC(Table& t, ParsedExport& res) {
  const int group = t.Column({"group"}), title = t.Column({"title"}), user = t.Column({"username"}),
            pass = t.Column({"password"}), url = t.Column({"url"}), notes = t.Column({"notes"}),
            totp = t.Column({"totp"}), modified = t.Column({"last modified"});
  while (t.Next()) {
    // "Root/Folder/Sub": the first piece is the database's root group.
    std::string_view path = t.Cell(group);
    size_t slash = path.find('/');
    std::string_view below_root = slash == std::string_view::npos ? std::string_view() : path.substr(slash + 1);
    if (slash != std::string_view::npos &&
        model::TrimSpace(below_root.substr(0, below_root.find('/'))) == "Recycle Bin") {
      res.skipped++;
      continue;
    }
    model::Item& it = res.Start();
    it.title = t.Cell(title);
    it.username = t.Cell(user);
    it.password = t.Cell(pass);
    it.urls.emplace_back(t.Cell(url));
    it.notes = t.Cell(notes);
    it.totp = t.Cell(totp);
    it.modified = ISOTime(t.Cell(modified));
    if (slash != std::string_view::npos) {
      if (std::string tag = FolderTag(below_root, "/"); !tag.empty()) it.tags.push_back(std::move(tag));
    }
    res.Keep();
  }
}

}  // namespace vn::pw::importer
