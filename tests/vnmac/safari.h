// Safari bookmarks files made for the sync tests: a bar and a menu, folders of bookmarks, and
// what Safari keeps beside them (the Reading List, a hidden item, keys the sync does not know).
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "base/error.h"
#include "safaribm/plist.h"
#include "testing/fakesafari/fakesafari.h"

namespace vn::mac::testing {

struct SafariItem {
  std::string uuid;
  std::string title;
  std::string url;                   // empty: a folder
  std::vector<SafariItem> children;  // folders only
};

inline SafariItem Leaf(std::string uuid, std::string title, std::string url) {
  return SafariItem{std::move(uuid), std::move(title), std::move(url), {}};
}
inline SafariItem Folder(std::string uuid, std::string title, std::vector<SafariItem> kids) {
  return SafariItem{std::move(uuid), std::move(title), "", std::move(kids)};
}

// `synced`: the item carries the record Safari keeps once iCloud has it.
inline plist::Value ItemValue(const SafariItem& it, bool synced = false) {
  plist::Value v = plist::Value::NewDict();
  plist::Dict& d = *v.AsDict();
  auto mark = [&] {
    if (!synced) return;
    plist::Value sync = plist::Value::NewDict();
    sync.AsDict()->Set("ServerID", "SRV-" + it.uuid);
    sync.AsDict()->Set("Data", plist::Value(plist::Data(it.uuid.begin(), it.uuid.end())));
    d.Set("Sync", sync);
  };
  if (it.url.empty()) {
    d.Set("WebBookmarkType", "WebBookmarkTypeList");
    d.Set("Title", it.title);
    d.Set("WebBookmarkUUID", it.uuid);
    plist::Value kids = plist::Value::NewArray();
    for (const SafariItem& c : it.children) kids.AsArray()->push_back(ItemValue(c, synced));
    d.Set("Children", kids);
    mark();
  } else {
    d.Set("WebBookmarkType", "WebBookmarkTypeLeaf");
    d.Set("WebBookmarkUUID", it.uuid);
    d.Set("URLString", it.url);
    plist::Value uri = plist::Value::NewDict();
    uri.AsDict()->Set("title", it.title);
    d.Set("URIDictionary", uri);
    mark();
  }
  return v;
}

// The extras: a Reading List with one entry, a hidden bookmark in the bar, and an unknown key
// on the root and on the first bar item.
struct SafariExtras {
  bool reading_list = true;
  bool hidden = true;
  bool unknown_keys = true;
  std::vector<SafariItem> hidden_in;  // hidden items put into the first top-level folder
};

// Writes a binary Bookmarks.plist with `bar` in the favourites bar and `other` at the top
// level; iCloud state "off", "ok" or "busy". With iCloud on, every item is already in iCloud.
inline Error WriteSafari(const std::string& path, const std::vector<SafariItem>& bar,
                         const std::vector<SafariItem>& other, std::string_view icloud = "off",
                         const SafariExtras& extras = {}) {
  const bool synced = icloud != "off";
  plist::Value root = plist::Value::NewDict();
  plist::Dict& r = *root.AsDict();
  r.Set("WebBookmarkFileVersion", plist::Value::Int(1));
  r.Set("WebBookmarkType", "WebBookmarkTypeList");
  r.Set("WebBookmarkUUID", "ROOT-UUID");
  r.Set("Title", "");
  if (extras.unknown_keys) r.Set("FutureRootKey", "kept");
  plist::Value kids = plist::Value::NewArray();
  plist::Value barv = ItemValue(Folder("BAR-UUID", "BookmarksBar", bar), synced);
  if (extras.hidden) {
    plist::Value h = ItemValue(Leaf("HIDDEN-UUID", "Hidden", "https://hidden.example/"), synced);
    h.AsDict()->Set("ShouldOmitFromUI", true);
    barv.AsDict()->Find("Children")->AsArray()->push_back(h);
  }
  if (extras.unknown_keys && !bar.empty()) {
    barv.AsDict()->Find("Children")->AsArray()->at(0).AsDict()->Set("FutureItemKey", plist::Value::Int(7));
  }
  kids.AsArray()->push_back(barv);
  kids.AsArray()->push_back(ItemValue(Folder("MENU-UUID", "BookmarksMenu", {}), synced));
  bool first = true;
  for (const SafariItem& o : other) {
    plist::Value v = ItemValue(o, synced);
    if (first && o.url.empty()) {
      for (const SafariItem& h : extras.hidden_in) {
        plist::Value hv = ItemValue(h, synced);
        hv.AsDict()->Set("ShouldOmitFromUI", true);
        v.AsDict()->Find("Children")->AsArray()->push_back(hv);
      }
      first = false;
    }
    kids.AsArray()->push_back(v);
  }
  if (extras.reading_list) {
    plist::Value rl =
        ItemValue(Folder("RL-UUID", "com.apple.ReadingList", {Leaf("RL1-UUID", "Later", "https://later.example/")}));
    kids.AsArray()->push_back(rl);
  }
  r.Set("Children", kids);
  VN_CHECK(fakesafari::Write(path, root, plist::Format::Binary));
  if (icloud != "off") VN_CHECK(fakesafari::SetICloud(path, icloud));
  return Error();
}

// n bookmarks "Site i" spread over folders of `per` bookmarks each ("Folder k").
inline std::vector<SafariItem> Folders(int n, int per, const std::string& tag = "") {
  std::vector<SafariItem> out;
  for (int i = 0; i < n; i += per) {
    std::vector<SafariItem> kids;
    for (int j = i; j < n && j < i + per; j++)
      kids.push_back(Leaf("B" + tag + std::to_string(j), "Site " + std::to_string(j),
                          "https://site" + std::to_string(j) + ".example/"));
    out.push_back(Folder("F" + tag + std::to_string(i / per), "Folder " + std::to_string(i / per), std::move(kids)));
  }
  return out;
}

}  // namespace vn::mac::testing

namespace vn::mac::testing {

// Calls `fn` on the dictionary of the item with `uuid` and on the array that holds it; whether
// it was found.
inline bool WithItem(plist::Dict& root, const std::string& uuid,
                     const std::function<void(plist::Array& siblings, size_t at)>& fn) {
  std::vector<plist::Dict*> stack{&root};
  while (!stack.empty()) {
    plist::Dict* d = stack.back();
    stack.pop_back();
    plist::Value* kids = d->Find("Children");
    if (!kids || !kids->AsArray()) continue;
    plist::Array& arr = *kids->AsArray();
    for (size_t i = 0; i < arr.size(); i++) {
      plist::Dict* c = arr[i].AsDict();
      if (!c) continue;
      const plist::Value* id = c->Find("WebBookmarkUUID");
      if (id && id->AsString() && *id->AsString() == uuid) {
        fn(arr, i);
        return true;
      }
      stack.push_back(c);
    }
  }
  return false;
}

// Safari's own edits, as the user makes them.
inline Error RemoveItem(const std::string& path, const std::string& uuid) {
  bool found = false;
  VN_CHECK(fakesafari::Edit(path, [&](plist::Dict& root) {
    found = WithItem(root, uuid, [](plist::Array& a, size_t at) { a.erase(a.begin() + static_cast<long>(at)); });
  }));
  return found ? Error() : Errorf("no item %q", uuid);
}
inline Error AddItem(const std::string& path, const std::string& folder_uuid, const SafariItem& item) {
  bool found = false;
  VN_CHECK(fakesafari::Edit(path, [&](plist::Dict& root) {
    found = WithItem(root, folder_uuid, [&](plist::Array& a, size_t at) {
      a[at].AsDict()->Find("Children")->AsArray()->push_back(ItemValue(item));
    });
  }));
  return found ? Error() : Errorf("no folder %q", folder_uuid);
}
inline Error Retitle(const std::string& path, const std::string& uuid, const std::string& title) {
  bool found = false;
  VN_CHECK(fakesafari::Edit(path, [&](plist::Dict& root) {
    found = WithItem(root, uuid, [&](plist::Array& a, size_t at) {
      plist::Dict& d = *a[at].AsDict();
      if (d.Find("URIDictionary"))
        d.Find("URIDictionary")->AsDict()->Set("title", title);
      else
        d.Set("Title", title);
    });
  }));
  return found ? Error() : Errorf("no item %q", uuid);
}

}  // namespace vn::mac::testing
