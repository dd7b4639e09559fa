// The browser-neutral node view of a loaded file, and the separators kept beside it.
#include <algorithm>

#include "safaribm/safaribm.h"

namespace vn::safaribm {

using plist::Dict;

std::vector<BrowserNode> File::Nodes() const {
  std::vector<BrowserNode> out;
  out.push_back(BrowserNode{.ID = bar_, .Type = "folder", .Role = "toolbar"});
  out.push_back(BrowserNode{.ID = root_id_, .Type = "folder", .Role = "other"});
  if (!menu_.empty()) out.push_back(BrowserNode{.ID = menu_, .Type = "folder", .Role = "menu"});
  for (const std::string& container : Containers()) {
    const std::vector<std::string>& list = view_.at(container);
    for (size_t i = 0; i < list.size(); i++) {
      BrowserNode n{.ID = list[i], .ParentID = container, .Index = static_cast<int64_t>(i)};
      if (seps_.contains(list[i])) {
        n.Type = "separator";
      } else {
        auto it = by_id_.find(list[i]);
        const Dict* item = it == by_id_.end() ? nullptr : it->second.get();
        if (StrAt(item, "WebBookmarkType") == "WebBookmarkTypeLeaf") {
          n.Type = "bookmark";
          n.URL = StrAt(item, "URLString");
          n.Title = StrAt(MapAt(item, "URIDictionary"), "title");
        } else {
          n.Type = "folder";
          n.Title = StrAt(item, "Title");
        }
      }
      out.push_back(std::move(n));
    }
  }
  return out;
}

void File::SetSeparators(const std::vector<Separator>& list) {
  std::vector<Separator> sorted = list;
  std::stable_sort(sorted.begin(), sorted.end(),
                   [](const Separator& a, const Separator& b) { return a.Index < b.Index; });
  for (const Separator& s : sorted) {
    // An ID already in the view (a separator given twice, or an item of the file whose UUID
    // happens to look like one) is not placed a second time.
    if (!view_.contains(s.ParentID) || !IsSeparator(s.ID) || seps_.contains(s.ID) || parent_.contains(s.ID))
      continue;
    InsertView(s.ParentID, s.Index, s.ID);
    seps_.insert(s.ID);
    parent_[s.ID] = s.ParentID;
  }
}

std::vector<Separator> File::Separators() const {
  std::vector<Separator> out;
  for (const std::string& id : seps_) {
    Separator s{.ID = id, .Index = -1};
    auto p = parent_.find(id);
    if (p != parent_.end()) {
      s.ParentID = p->second;
      auto v = view_.find(p->second);
      if (v != view_.end()) {
        auto at = std::find(v->second.begin(), v->second.end(), id);
        if (at != v->second.end()) s.Index = at - v->second.begin();
      }
    }
    out.push_back(std::move(s));
  }
  std::sort(out.begin(), out.end(), [](const Separator& a, const Separator& b) { return a.ID < b.ID; });
  return out;
}

std::vector<std::string> File::Containers() const {
  std::vector<std::string> out;
  out.reserve(view_.size());
  for (const auto& [id, list] : view_) out.push_back(id);
  std::sort(out.begin(), out.end());
  return out;
}

void File::InsertView(const std::string& container, int64_t position, const std::string& id) {
  std::vector<std::string>& list = view_[container];
  int64_t at = std::clamp<int64_t>(position, 0, static_cast<int64_t>(list.size()));
  list.insert(list.begin() + at, id);
}

void File::RemoveView(const std::string& container, const std::string& id) {
  auto it = view_.find(container);
  if (it == view_.end()) return;
  std::vector<std::string>& list = it->second;
  list.erase(std::remove(list.begin(), list.end(), id), list.end());
}

}  // namespace vn::safaribm
