// Browser bookmarks in browser-neutral form, the map from browser IDs to sync IDs, planned
// browser operations, and the separators a browser file cannot hold. Shared by the Safari file
// layer, the mapping between browser lists and the synced tree, the planner and the sync cycle.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "base/json/json.h"

namespace vn::adapter {

// One bookmark, folder or separator as the browser presents it.
// JSON: "id", "parentId" (omitted when empty), "index", "title", "url" (omitted when empty),
// "type", "dateAdded", "role" (omitted when empty), "unmodifiable" (omitted when false).
struct BrowserNode {
  std::string ID;
  std::string ParentID;  // empty for the browser's root folders
  int64_t Index = 0;     // position among the parent's children
  std::string Title;
  std::string URL;
  std::string Type;       // "bookmark", "folder" or "separator"
  int64_t DateAdded = 0;  // Unix milliseconds; 0 when the browser gives none
  std::string Role;       // root folders only: "toolbar", "menu", "other" or "mobile"
  bool Unmodifiable = false;
  friend bool operator==(const BrowserNode&, const BrowserNode&) = default;

  static constexpr auto kJsonFields = std::make_tuple(
      json::Field("id", &BrowserNode::ID), json::Field("parentId", &BrowserNode::ParentID, json::kOmitEmpty),
      json::Field("index", &BrowserNode::Index), json::Field("title", &BrowserNode::Title),
      json::Field("url", &BrowserNode::URL, json::kOmitEmpty), json::Field("type", &BrowserNode::Type),
      json::Field("dateAdded", &BrowserNode::DateAdded), json::Field("role", &BrowserNode::Role, json::kOmitEmpty),
      json::Field("unmodifiable", &BrowserNode::Unmodifiable, json::kOmitEmpty));
};

// Browser ID to sync ID (the tree node's ID). Ordered, so its JSON form is sorted by key.
using Mapping = std::map<std::string, std::string>;

// One browser operation. JSON: "op", "syncId", "browserId", "parentId" (each omitted when
// empty), "index", "type", "title", "url" (each omitted when empty).
struct Op {
  std::string Kind;       // "create", "update", "move" or "remove"
  std::string SyncID;     // the tree node the operation serves
  std::string BrowserID;  // the browser node it changes
  std::string ParentID;   // target folder: a browser ID, or "new:" + the sync ID of a folder created earlier
  int64_t Index = 0;      // position in the target folder, counted after earlier operations
  std::string Type;       // of a created node: "folder", "bookmark" or "separator"
  std::string Title;
  std::string URL;
  friend bool operator==(const struct Op&, const struct Op&) = default;

  static constexpr auto kJsonFields = std::make_tuple(
      json::Field("op", &Op::Kind), json::Field("syncId", &Op::SyncID, json::kOmitEmpty),
      json::Field("browserId", &Op::BrowserID, json::kOmitEmpty),
      json::Field("parentId", &Op::ParentID, json::kOmitEmpty), json::Field("index", &Op::Index),
      json::Field("type", &Op::Type, json::kOmitEmpty), json::Field("title", &Op::Title, json::kOmitEmpty),
      json::Field("url", &Op::URL, json::kOmitEmpty));
};

// A plan: operations in the order they must be applied, the number of bookmarks its removals
// take out of the browser, and the mass-removal flag. JSON: "ops", "removed", "guard".
struct PlanResult {
  std::vector<struct Op> Ops;
  int64_t Removed = 0;
  bool Guard = false;
  friend bool operator==(const PlanResult&, const PlanResult&) = default;

  static constexpr auto kJsonFields =
      std::make_tuple(json::Field("ops", &PlanResult::Ops), json::Field("removed", &PlanResult::Removed),
                      json::Field("guard", &PlanResult::Guard));
};

// A separator kept outside the browser's file. JSON: "id", "parentId", "index".
struct Separator {
  std::string ID;        // "sep:" + the sync ID of the separator node
  std::string ParentID;  // the container that holds it
  int64_t Index = 0;     // position in the container's list, separators counted, from 0
  friend bool operator==(const Separator&, const Separator&) = default;

  static constexpr auto kJsonFields =
      std::make_tuple(json::Field("id", &Separator::ID), json::Field("parentId", &Separator::ParentID),
                      json::Field("index", &Separator::Index));
};

}  // namespace vn::adapter
