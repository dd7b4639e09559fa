// The browser-neutral node view of a loaded file, and the separators kept beside it.
#include <algorithm>
#include <cstdlib>

#include "safaribm/safaribm.h"

namespace vn::safaribm {

using plist::Dict;

std::vector<BrowserNode> File::Nodes() const {
  if (!light_) Unshelve();
  // Reading only: nothing is let go of.
  return const_cast<File&>(*this).MakeNodes(false);
}

std::vector<BrowserNode> File::TakeNodes() {
  if (shelved_ || edited_) {
    std::vector<BrowserNode> out = Nodes();
    Shelve();
    return out;
  }
  shelved_separators_ = Separators();
  // From here each record lives only as long as its entry holds it.
  root_ = plist::Value();
  std::vector<BrowserNode> out = MakeNodes(true);
  entries_.clear();
  ids_.Clear();
  shelved_ = true;
  light_ = false;
  std::string().swap(light_texts_);
  return out;
}

std::vector<BrowserNode> File::MakeNodes(bool release) {
  // What the view takes from each item's record, by entry. Entries come after the folder that
  // holds them, so in their order a record is read once its folder's record is gone, and goes.
  struct Fields {
    std::string type, title, url;
  };
  // Read from the bytes when the file was indexed (light_): the entries hold the fields, and a
  // listed item is a folder or a bookmark.
  std::vector<Fields> fields(light_ ? 0 : entries_.size());
  for (size_t i = 0; i < fields.size(); i++) {
    Entry& e = entries_[i];
    Fields& f = fields[i];
    if (e.sep) {
      f.type = "separator";
    } else if (const ItemFields item = ReadItem(e.rec.get()); item.type == "WebBookmarkTypeLeaf") {
      f.type = "bookmark";
      f.url = item.url;
      f.title = StrAt(item.uri, "title");
    } else {
      f.type = "folder";
      f.title = item.title;
    }
    if (release) e.rec.reset();
  }
  std::vector<int32_t> containers = Containers();
  size_t total = 3;
  for (int32_t c : containers) total += entries_[c].view.size();
  std::vector<BrowserNode> out;
  out.reserve(total);
  out.push_back(BrowserNode{.ID = bar_, .Type = "folder", .Role = "toolbar"});
  out.push_back(BrowserNode{.ID = root_id_, .Type = "folder", .Role = "other"});
  if (!menu_.empty()) out.push_back(BrowserNode{.ID = menu_, .Type = "folder", .Role = "menu"});
  for (int32_t c : containers) {
    const Entry& container = entries_[c];
    for (size_t i = 0; i < container.view.size(); i++) {
      const int32_t at = container.view[i];
      Entry& e = entries_[at];
      // A loaded file lists each item in one view only: with `release`, the ID of an item that
      // is no container (whose ID later items do not name as their parent) is taken.
      std::string id = release && !e.container ? std::move(e.id) : e.id;
      if (light_) {
        // Made in place, each text once.
        static const std::string kSeparator = "separator", kFolder = "folder", kBookmark = "bookmark";
        out.emplace_back(std::move(id), container.id, static_cast<int64_t>(i), std::string(View(e.title)),
                         std::string(View(e.url)),
                         e.sep         ? kSeparator
                         : e.container ? kFolder
                                       : kBookmark);
        continue;
      }
      BrowserNode& n = out.emplace_back();
      n.ID = std::move(id);
      n.ParentID = container.id;
      n.Index = static_cast<int64_t>(i);
      Fields& f = fields[at];
      if (release) {
        // A loaded file lists each item in one view only: its fields are taken, not copied.
        n.Type = std::move(f.type);
        n.Title = std::move(f.title);
        n.URL = std::move(f.url);
      } else {
        n.Type = f.type;
        n.Title = f.title;
        n.URL = f.url;
      }
    }
  }
  return out;
}

void File::SetSeparators(const std::vector<Separator>& list) {
  if (!light_) Unshelve();
  if (!edited_) separator_lists_.push_back(list);
  PlaceSeparators(list);
}

void File::PlaceSeparators(const std::vector<Separator>& list) {
  std::vector<Separator> sorted = list;
  std::stable_sort(sorted.begin(), sorted.end(),
                   [](const Separator& a, const Separator& b) { return a.Index < b.Index; });
  for (const Separator& s : sorted) {
    int32_t container = Find(s.ParentID);
    // An ID already in the view (a separator given twice, or an item of the file whose UUID
    // happens to look like one) is not placed a second time.
    if (container < 0 || !entries_[container].container || !IsSeparator(s.ID) || Find(s.ID) >= 0) continue;
    int32_t at = NewEntry(s.ID, nullptr, container, false);
    entries_[at].sep = true;
    InsertView(container, s.Index, at);
  }
}

std::vector<Separator> File::Separators() const {
  if (shelved_) return shelved_separators_;
  std::vector<Separator> out;
  for (const Entry& e : entries_) {
    if (!e.live || !e.sep) continue;
    Separator s{.ID = e.id, .Index = -1};
    if (e.parent >= 0) {
      const Entry& p = entries_[e.parent];
      s.ParentID = p.id;
      auto at = std::find_if(p.view.begin(), p.view.end(), [&](int32_t i) { return &entries_[i] == &e; });
      if (at != p.view.end()) s.Index = at - p.view.begin();
    }
    out.push_back(std::move(s));
  }
  std::sort(out.begin(), out.end(), [](const Separator& a, const Separator& b) { return a.ID < b.ID; });
  return out;
}

void File::Shelve() {
  if (shelved_ || edited_) return;
  shelved_separators_ = Separators();
  root_ = plist::Value();
  entries_.clear();
  ids_.Clear();
  shelved_ = true;
  light_ = false;
  std::string().swap(light_texts_);
}

void File::Unshelve() const {
  if (!shelved_ && !light_) return;
  // Files are made by Load and handed out by value, never as const objects: the decoded part
  // is put back in place, as it was before Shelve.
  File& self = const_cast<File&>(*this);
  auto decoded = plist::Decode(Raw());
  // These bytes were decoded and indexed when the file was loaded; they cannot fail now.
  if (!decoded || !decoded->root.AsDict()) std::abort();
  self.root_ = std::move(decoded->root);
  if (self.Reindex()) std::abort();
  for (const std::vector<Separator>& list : separator_lists_) self.PlaceSeparators(list);
  self.shelved_separators_ = {};
  self.shelved_ = false;
  self.light_ = false;
  std::string().swap(self.light_texts_);
}

std::vector<int32_t> File::Containers() const {
  std::vector<int32_t> out;
  for (size_t i = 0; i < entries_.size(); i++)
    if (entries_[i].live && entries_[i].container) out.push_back(static_cast<int32_t>(i));
  std::sort(out.begin(), out.end(), [&](int32_t a, int32_t b) { return entries_[a].id < entries_[b].id; });
  return out;
}

void File::InsertView(int32_t container, int64_t position, int32_t child) {
  std::vector<int32_t>& list = entries_[container].view;
  int64_t at = std::clamp<int64_t>(position, 0, static_cast<int64_t>(list.size()));
  list.insert(list.begin() + at, child);
}

void File::RemoveView(int32_t container, int32_t child) {
  if (container < 0) return;
  std::vector<int32_t>& list = entries_[container].view;
  list.erase(std::remove(list.begin(), list.end(), child), list.end());
}

}  // namespace vn::safaribm
