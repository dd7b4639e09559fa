// A stand-in for Safari in tests: edits Bookmarks.plist the way Safari does (write a new file
// and rename it over the old one, or rewrite it in place), uploads the iCloud change queue,
// switches iCloud Bookmarks off, on or into its set-up phase, and dumps the file as canonical
// JSON: the listed structure, everything the sync does not manage, and the change queue.
//
// It reads and writes through the property-list codec but applies its own reading of the file
// (listing rule, keys), independent of the file layer under test.
#pragma once

#include <functional>
#include <map>
#include <string>
#include <string_view>

#include "base/error.h"
#include "safaribm/plist.h"

namespace vn::fakesafari {

// JSON of a property-list value, the same text the committed Python oracle prints for a file
// it loads with plistlib: dictionaries as objects in file order, strings as strings, booleans
// as booleans, arrays as arrays, and {"int":"-5"}, {"real":"<16 hex digits of the double>"},
// {"date":"<microseconds since 2001-01-01>"}, {"data":"<Base64>"}, {"uid":"7"}.
std::string CanonicalJSON(const plist::Value& v);
// A JSON string literal as Python's json.dumps writes it (ASCII only, \uXXXX escapes).
std::string JSONString(std::string_view s);

struct Loaded {
  plist::Value root;
  plist::Format format;
};
Result<Loaded> Read(const std::string& path);

enum class Style {
  Replace,  // a new file renamed over the old one (what Safari does)
  InPlace,  // the same file truncated and rewritten; its modification time is moved on
};
Error Write(const std::string& path, const plist::Value& root, plist::Format format, Style style = Style::Replace);

// Reads the file, lets `edit` change its root dictionary, writes it back in its own format.
Error Edit(const std::string& path, const std::function<void(plist::Dict& root)>& edit, Style style = Style::Replace);

// What Safari's upload does: every item named by an "Add" or "Modify" record gets a "Sync"
// dictionary with a "ServerID" (kept when it has one) and fresh opaque "Data"; the queue is
// emptied. Gives the number of records taken.
Result<int> Drain(const std::string& path, Style style = Style::Replace);

// "off" drops every iCloud key of the root's "Sync"; "ok" sets up a finished migration with
// server data; "busy" a migration still running.
Error SetICloud(const std::string& path, std::string_view state);

// The items Safari shows (its own reading of the listing rule), as nested JSON:
// [{"id":..,"type":"folder"|"bookmark","title":..,"url":..,"children":[..]}] from the root.
std::string ListedJSON(const plist::Value& root);

// The same items as one line of text, for assertions:
//   BAR-UUID"BookmarksBar"[APPLE-UUID"Apple"<https://www.apple.com/>, ...], ...
std::string Outline(const plist::Value& root);

// Everything the sync does not manage, keyed by where it is:
//   "root/<key>"                 root keys other than "Children" and "Sync"
//   "root/Sync/<key>"            the root's "Sync" keys other than "Changes"
//   "item/<uuid>/<key>"          keys of a listed item other than those the sync manages
//   "item/<uuid>/URIDictionary/<key>"   and of its "URIDictionary" other than "title"
//   "unlisted/<uuid or path>"    a whole item that is not listed (reading list, hidden, ...)
std::map<std::string, plist::Value> Unlisted(const plist::Value& root);

// {"format":..,"icloud":..,"listed":..,"unlisted":{..},"queue":[..]}
std::string Dump(const plist::Value& root, plist::Format format);

}  // namespace vn::fakesafari
