/*
 * Plays the browser's part on a bookmarks property list: it loads the file, changes the tree in
 * memory and writes it back in the format it was read in. Edit and Drain both go through Read and
 * Write, and SetICloud is an Edit with a fixed change. The dump side works on a loaded tree
 * without changing it: IsListed splits the items in two, ListedJSON and Outline print the listed
 * ones, Unlisted collects what is left, and Dump joins these with the iCloud state and the change
 * queue. Trees of items are walked with explicit stacks, not by recursion.
 */
#include "testing/fakesafari/fakesafari.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <bit>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <fstream>
#include <sstream>
#include <vector>

namespace vn::fakesafari {

using plist::Array;
using plist::Dict;
using plist::Value;

namespace {

// Turns each three bytes into four characters and pads the rest with "=". The two bytes AC C0 make
// v = 0xACC000, whose first three groups of six bits are 43, 12 and 0, giving "rMA=".
std::string Base64(const plist::Data& d) {
  static const char k[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  size_t i = 0;
  // Written as i + 2 < size because size - 2 would wrap round for input shorter than two bytes.
  for (; i + 2 < d.size(); i += 3) {
    uint32_t v = (d[i] << 16) | (d[i + 1] << 8) | d[i + 2];
    out += {k[v >> 18], k[(v >> 12) & 63], k[(v >> 6) & 63], k[v & 63]};
  }
  if (d.size() - i == 1) {
    uint32_t v = d[i] << 16;
    out += {k[v >> 18], k[(v >> 12) & 63], '=', '='};
  } else if (d.size() - i == 2) {
    uint32_t v = (d[i] << 16) | (d[i + 1] << 8);
    out += {k[v >> 18], k[(v >> 12) & 63], k[(v >> 6) & 63], '='};
  }
  return out;
}

// Accepts a null dictionary, as do the two helpers below, so lookups can be chained without a
// check at each step. A value of another type counts as missing.
const std::string* StrOf(const Dict* d, std::string_view key) {
  const Value* v = d ? d->Find(key) : nullptr;
  return v ? v->AsString() : nullptr;
}
// Makes a missing string and an empty one look the same; IsListed depends on that for the UUID and
// the address.
std::string StrOr(const Dict* d, std::string_view key) {
  const std::string* s = StrOf(d, key);
  return s ? *s : std::string();
}
// Takes a const dictionary but gives a mutable one that still belongs to the tree. Drain and
// SetICloud change the file's contents through this pointer.
Dict* DictOf(const Dict* d, std::string_view key) {
  const Value* v = d ? d->Find(key) : nullptr;
  return v ? v->AsDict() : nullptr;
}

// Decides for one item alone; the callers apply it to ancestors by not entering an item that
// fails. Hidden items, items without a UUID, leaves without an address, the reading list and items
// of other types fail.
bool IsListed(const Value& v) {
  const Dict* d = v.AsDict();
  if (!d) return false;
  const Value* omit = d->Find("ShouldOmitFromUI");
  if (omit && omit->AsBool() && *omit->AsBool()) return false;
  if (StrOr(d, "WebBookmarkUUID").empty()) return false;
  std::string type = StrOr(d, "WebBookmarkType");
  if (type == "WebBookmarkTypeLeaf") return !StrOr(d, "URLString").empty();
  return type == "WebBookmarkTypeList" && StrOr(d, "Title") != "com.apple.ReadingList";
}

// Gives "off" when none of the three CloudKit keys is there, "ok" when the migration state is 3
// and server data exists, and "busy" otherwise. A state of 3 without "ServerData" is therefore
// still "busy".
std::string ICloudOf(const Dict* root) {
  const Dict* sync = DictOf(root, "Sync");
  if (!sync || (!sync->Find("CloudKitAccountHash") && !sync->Find("CloudKitMigrationState") &&
                !sync->Find("CloudKitDeviceIdentifier")))
    return "off";
  const Value* m = sync->Find("CloudKitMigrationState");
  // The state may be stored as an integer or as a real, so 3 and 3.0 both count.
  bool three = m && ((m->AsInteger() && m->AsInteger()->bits == 3) || (m->AsReal() && m->AsReal()->value == 3.0));
  return three && sync->Find("ServerData") ? "ok" : "busy";
}

// Items reachable through "Children" arrays, depth first, with their listed-ness settled by
// their own ancestry: a listed item's children are visited, an unlisted item is taken whole.
template <class F>
void ForEachMember(const Dict* root, F&& visit) {
  struct Frame {
    const Array* kids;
    size_t next;
    std::string path;
  };
  std::vector<Frame> stack;
  // The root is dereferenced here without a check, so callers must have made sure it is a
  // dictionary.
  if (const Value* c = root->Find("Children"); c && c->AsArray()) stack.push_back({c->AsArray(), 0, "root"});
  while (!stack.empty()) {
    Frame& f = stack.back();
    if (f.next >= f.kids->size()) {
      stack.pop_back();
      continue;
    }
    // The index moves on before the visit, so the walk resumes at the next sibling after the
    // children. The frame reference must not be used after the push at the end of the loop, which
    // can move the stack's storage; that is why the path is built as a copy first. The third child
    // of the first folder gets "root/0/2".
    size_t i = f.next++;
    const Value& member = (*f.kids)[i];
    std::string path = f.path + "/" + std::to_string(i);
    bool descend = visit(member, path);
    const Dict* d = member.AsDict();
    if (descend && d)
      if (const Value* c = d->Find("Children"); c && c->AsArray()) stack.push_back({c->AsArray(), 0, path});
  }
}

}  // namespace

std::string JSONString(std::string_view s) {
  std::string out = "\"";
  std::u16string u = plist::Utf8ToUtf16(s);
  for (char16_t c : u) {
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\f':
        out += "\\f";
        break;
      default:
        // DEL (0x7F) is escaped too, as json.dumps does. The text is six characters and a
        // terminator, which fits the buffer.
        if (c < 0x20 || c > 0x7E) {
          char buf[8];
          std::snprintf(buf, sizeof buf, "\\u%04x", static_cast<unsigned>(c));
          out += buf;
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  out += '"';
  return out;
}

// Numbers, dates and data are wrapped in an object naming their type, so the integer 1, the real
// 1.0 and the string "1" give different texts. Digits are kept in strings so that a JSON reader
// can't round a 64-bit value.
std::string CanonicalJSON(const Value& v) {
  switch (v.type()) {
    case plist::Type::None:
      return "null";
    case plist::Type::Bool:
      return *v.AsBool() ? "true" : "false";
    case plist::Type::Integer: {
      const plist::Integer& i = *v.AsInteger();
      return "{\"int\":\"" + (i.is_unsigned ? std::to_string(i.bits) : std::to_string(i.Signed())) + "\"}";
    }
    case plist::Type::Real: {
      char buf[32];
      // The bit pattern compares exactly, with no decimal rounding: 1.0 is 3ff0000000000000, and
      // 0.0 and -0.0 stay apart.
      std::snprintf(buf, sizeof buf, "%016llx",
                    static_cast<unsigned long long>(std::bit_cast<uint64_t>(v.AsReal()->value)));
      return std::string("{\"real\":\"") + buf + "\"}";
    }
    case plist::Type::Date: {
      // Rounded rather than cut, since the product can land just below a whole number. 0.5 seconds
      // gives 500000.
      double micros = std::nearbyint(v.AsDate()->since2001 * 1e6);
      return "{\"date\":\"" + std::to_string(static_cast<long long>(micros)) + "\"}";
    }
    case plist::Type::Data:
      return "{\"data\":\"" + Base64(*v.AsData()) + "\"}";
    case plist::Type::String:
      return JSONString(v.AsStr()->text);
    case plist::Type::Uid:
      return "{\"uid\":\"" + std::to_string(v.AsUid()->value) + "\"}";
    case plist::Type::Array: {
      std::string out = "[";
      const Array& a = *v.AsArray();
      for (size_t i = 0; i < a.size(); i++) {
        if (i) out += ',';
        out += CanonicalJSON(a[i]);
      }
      return out + "]";
    }
    case plist::Type::Dict: {
      std::string out = "{";
      const Dict& d = *v.AsDict();
      for (size_t i = 0; i < d.size(); i++) {
        if (i) out += ',';
        out += JSONString(d.entries[i].key.text) + ":" + CanonicalJSON(d.entries[i].value);
      }
      return out + "}";
    }
  }
  return "null";
}

Result<Loaded> Read(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return Unexpected(OSErr("open", path, errno));
  std::stringstream ss;
  ss << in.rdbuf();
  VN_TRY(plist::Decoded d, plist::Decode(ss.str()));
  return Loaded{std::move(d.root), d.format};
}

// Encoding comes first, so a tree that can't be encoded leaves the file on disk untouched. The old
// file is then looked at before opening, because its permissions, times and size are needed after
// an in-place open has truncated it.
Error Write(const std::string& path, const Value& root, plist::Format format, Style style) {
  VN_TRY(std::string bytes, plist::Encode(root, format));
  struct stat before;
  bool had = stat(path.c_str(), &before) == 0;
  mode_t mode = had ? before.st_mode & 0777 : 0644;
  // The temporary file sits beside the target, which keeps the rename within one folder.
  std::string target = style == Style::Replace ? path + ".safari-tmp" : path;
  int fd = open(target.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
  if (fd < 0) return OSErr("open", target, errno);
  // A short write counts as a failure. In Replace style the rename is then skipped and the old
  // file stays as it was.
  bool ok = write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
  if (ok && style == Style::InPlace && had) {
    // File times move in coarse steps; make sure this write is visible as one.
    struct stat after;
    // The time is moved only if both time and size equal the old ones, the case in which a watcher
    // comparing them would miss the write.
    if (fstat(fd, &after) == 0 && after.st_mtim.tv_sec == before.st_mtim.tv_sec &&
        after.st_mtim.tv_nsec == before.st_mtim.tv_nsec && after.st_size == before.st_size) {
      struct timespec t[2] = {after.st_atim, after.st_mtim};
      t[1].tv_nsec += 1000;
      // Carries into the seconds: 999999500 + 1000 is 1000000500, which becomes one second more
      // and 500 nanoseconds.
      if (t[1].tv_nsec >= 1000000000) t[1].tv_sec++, t[1].tv_nsec -= 1000000000;
      futimens(fd, t);
    }
  }
  // The mode given to open is cut by the umask and ignored for a leftover temporary file, so it is
  // set again here.
  if (style == Style::Replace) fchmod(fd, mode);
  close(fd);
  if (!ok) return OSErr("write", target, EIO);
  if (style == Style::Replace && rename(target.c_str(), path.c_str()) != 0) return OSErr("rename", target, errno);
  return Error();
}

Error Edit(const std::string& path, const std::function<void(Dict& root)>& edit, Style style) {
  VN_TRY(Loaded l, Read(path));
  if (!l.root.AsDict()) return Errorf("fakesafari: root is not a dictionary");
  edit(*l.root.AsDict());
  return Write(path, l.root, l.format, style);
}

// Without a "Changes" array it returns 0 and doesn't write; with an empty one it also returns 0
// but rewrites the file.
Result<int> Drain(const std::string& path, Style style) {
  VN_TRY(Loaded l, Read(path));
  Dict* root = l.root.AsDict();
  if (!root) return Unexpected(Errorf("fakesafari: root is not a dictionary"));
  Dict* sync = DictOf(root, "Sync");
  Value* changes = sync ? sync->Find("Changes") : nullptr;
  if (!changes || !changes->AsArray()) return 0;
  // Index every item by UUID.
  std::map<std::string, Dict*> items;
  // The visitor returns true for each item, so hidden folders are searched as well. If a UUID
  // occurs twice, emplace keeps the first item met.
  ForEachMember(root, [&](const Value& m, const std::string&) {
    if (Dict* d = m.AsDict()) {
      std::string id = StrOr(d, "WebBookmarkUUID");
      if (!id.empty()) items.emplace(id, d);
    }
    return true;
  });
  int taken = 0;
  // Static, so the number keeps rising across calls in one process and an item uploaded twice gets
  // different "Data" each time.
  static int serial = 0;
  for (const Value& rec : *changes->AsArray()) {
    // Counted before the filters: an "Add", a record of another type and a "Modify" for an item no
    // longer in the tree give 3, though one item is updated.
    taken++;
    const Dict* r = rec.AsDict();
    std::string type = StrOr(r, "Type");
    if (type != "Add" && type != "Modify") continue;
    auto it = items.find(StrOr(r, "BookmarkUUID"));
    if (it == items.end()) continue;
    Dict* item = it->second;
    if (!DictOf(item, "Sync")) item->Set("Sync", Value::NewDict());
    Dict* s = DictOf(item, "Sync");
    if (!StrOf(s, "ServerID")) s->Set("ServerID", Value("server-" + it->first));
    std::string blob = "ckrecord:" + it->first + ":" + std::to_string(++serial);
    s->Set("Data", Value(plist::Data(blob.begin(), blob.end())));
  }
  // Has to come after the loop, which is still reading records from the array replaced here.
  sync->Set("Changes", Value::NewArray());
  VN_CHECK(Write(path, l.root, l.format, style));
  return taken;
}

// The word is checked before the file is opened, so an unknown state changes nothing.
Error SetICloud(const std::string& path, std::string_view state) {
  if (state != "off" && state != "ok" && state != "busy") return Errorf("fakesafari: unknown iCloud state %q", state);
  return Edit(path, [&](Dict& root) {
    if (!DictOf(&root, "Sync")) root.Set("Sync", Value::NewDict());
    Dict& sync = *DictOf(&root, "Sync");
    // Clearing the four keys first stops "ServerData" from a former "ok" surviving into "busy".
    // Other keys, the change queue among them, stay.
    for (const char* k : {"CloudKitAccountHash", "CloudKitMigrationState", "CloudKitDeviceIdentifier", "ServerData"})
      sync.Erase(k);
    if (state == "off") return;
    sync.Set("CloudKitAccountHash", Value(plist::Data{0xAC, 0xC0}));
    sync.Set("CloudKitDeviceIdentifier", Value("FAKE-DEVICE"));
    if (state == "ok") {
      sync.Set("CloudKitMigrationState", Value::Int(3));
      sync.Set("ServerData", Value(plist::Data{0x5E, 0x2D}));
    } else {
      sync.Set("CloudKitMigrationState", Value::Int(1));
    }
  });
}

std::string ListedJSON(const Value& root) {
  // Built bottom-up with an explicit stack: a listed folder's JSON is finished when its last
  // child is.
  struct Frame {
    // Each frame is an open folder: json gathers its finished children and head holds its opening
    // text. Only the root level has an empty head.
    const Array* kids;
    size_t next;
    std::string json;
    std::string head;
  };
  std::vector<Frame> stack;
  const Dict* r = root.AsDict();
  const Value* c = r ? r->Find("Children") : nullptr;
  if (!c || !c->AsArray()) return "[]";
  stack.push_back({c->AsArray(), 0, "", ""});
  std::string result;
  while (!stack.empty()) {
    Frame& f = stack.back();
    if (f.next >= f.kids->size()) {
      // The head is empty only for the root, which is closed as a bare array; a folder also needs
      // the brace its head opened. The text is built before the pop, since f refers to the frame
      // being removed.
      std::string done = f.head + "[" + f.json + "]" + (f.head.empty() ? "" : "}");
      stack.pop_back();
      if (stack.empty()) {
        result = done;
      } else {
        Frame& p = stack.back();
        if (!p.json.empty()) p.json += ',';
        p.json += done;
      }
      continue;
    }
    const Value& m = (*f.kids)[f.next++];
    // Skipping the item skips its whole subtree, because only listed folders are pushed.
    if (!IsListed(m)) continue;
    const Dict* d = m.AsDict();
    std::string id = JSONString(StrOr(d, "WebBookmarkUUID"));
    if (StrOr(d, "WebBookmarkType") == "WebBookmarkTypeLeaf") {
      if (!f.json.empty()) f.json += ',';
      f.json += "{\"id\":" + id +
                ",\"type\":\"bookmark\",\"title\":" + JSONString(StrOr(DictOf(d, "URIDictionary"), "title")) +
                ",\"url\":" + JSONString(StrOr(d, "URLString")) + "}";
      continue;
    }
    std::string head =
        "{\"id\":" + id + ",\"type\":\"folder\",\"title\":" + JSONString(StrOr(d, "Title")) + ",\"children\":";
    const Value* kids = d->Find("Children");
    // Static because the frame keeps a pointer to it after this pass of the loop. A folder with no
    // children array prints as an empty list.
    static const Array kEmpty;
    stack.push_back({kids && kids->AsArray() ? kids->AsArray() : &kEmpty, 0, "", head});
  }
  return result;
}

// Unlike ListedJSON it writes straight to the output as it meets items, so a frame needs only to
// know whether a comma is due at its level.
std::string Outline(const Value& root) {
  struct Frame {
    const Array* kids;
    size_t next;
    bool first;
  };
  std::string out;
  std::vector<Frame> stack;
  const Dict* r = root.AsDict();
  const Value* c = r ? r->Find("Children") : nullptr;
  if (!c || !c->AsArray()) return out;
  stack.push_back({c->AsArray(), 0, true});
  while (!stack.empty()) {
    Frame& f = stack.back();
    if (f.next >= f.kids->size()) {
      stack.pop_back();
      // The root level opened no bracket, so none is closed when the last frame goes.
      if (!stack.empty()) out += "]";
      continue;
    }
    const Value& m = (*f.kids)[f.next++];
    if (!IsListed(m)) continue;
    if (!f.first) out += ", ";
    f.first = false;
    const Dict* d = m.AsDict();
    out += StrOr(d, "WebBookmarkUUID");
    if (StrOr(d, "WebBookmarkType") == "WebBookmarkTypeLeaf") {
      out += "\"" + StrOr(DictOf(d, "URIDictionary"), "title") + "\"<" + StrOr(d, "URLString") + ">";
      continue;
    }
    out += "\"" + StrOr(d, "Title") + "\"[";
    const Value* kids = d->Find("Children");
    static const Array kEmpty;
    stack.push_back({kids && kids->AsArray() ? kids->AsArray() : &kEmpty, 0, true});
  }
  return out;
}

std::map<std::string, Value> Unlisted(const Value& root) {
  std::map<std::string, Value> out;
  const Dict* r = root.AsDict();
  if (!r) return out;
  for (const auto& e : r->entries) {
    if (e.key.text == "Children") continue;
    // A "Sync" that isn't a dictionary falls through and is stored whole under "root/Sync".
    // "Changes" is left out because Dump prints it as the queue.
    if (e.key.text == "Sync" && e.value.AsDict()) {
      for (const auto& s : e.value.AsDict()->entries)
        if (s.key.text != "Changes") out["root/Sync/" + s.key.text] = s.value;
      continue;
    }
    out["root/" + e.key.text] = e.value;
  }
  ForEachMember(r, [&](const Value& m, const std::string& path) {
    const Dict* d = m.AsDict();
    std::string id = StrOr(d, "WebBookmarkUUID");
    if (!IsListed(m)) {
      // An item without a UUID is named by its position, such as "unlisted/root/0/2". Items that
      // would share a key get "#" appended until it is free, so none overwrites another.
      std::string key = "unlisted/" + (id.empty() ? path : id);
      while (out.contains(key)) key += "#";
      out[key] = m;
      // The stored value already holds the item's children, so going deeper would report them
      // twice.
      return false;
    }
    bool leaf = StrOr(d, "WebBookmarkType") == "WebBookmarkTypeLeaf";
    for (const auto& e : d->entries) {
      const std::string& k = e.key.text;
      if (k == "WebBookmarkType" || k == "WebBookmarkUUID" || k == "Children") continue;
      // A folder's title is its "Title", but a leaf's is in "URIDictionary". A "Title" on a leaf
      // is therefore kept as data the sync doesn't manage, as is "URLString" on a folder.
      if (!leaf && k == "Title") continue;
      if (leaf && k == "URLString") continue;
      if (leaf && k == "URIDictionary" && e.value.AsDict()) {
        for (const auto& u : e.value.AsDict()->entries)
          if (u.key.text != "title") out["item/" + id + "/URIDictionary/" + u.key.text] = u.value;
        continue;
      }
      out["item/" + id + "/" + k] = e.value;
    }
    return true;
  });
  return out;
}

std::string Dump(const Value& root, plist::Format format) {
  std::string out = "{\"format\":\"" + std::string(plist::FormatName(format)) + "\",\"icloud\":\"" +
                    ICloudOf(root.AsDict()) + "\",\"listed\":" + ListedJSON(root) + ",\"unlisted\":{";
  bool first = true;
  // The map is sorted by key, so these entries don't depend on the order of items in the file;
  // dictionaries inside a value do keep file order.
  for (const auto& [k, v] : Unlisted(root)) {
    if (!first) out += ',';
    first = false;
    out += JSONString(k) + ":" + CanonicalJSON(v);
  }
  out += "},\"queue\":";
  const Dict* sync = DictOf(root.AsDict(), "Sync");
  const Value* changes = sync ? sync->Find("Changes") : nullptr;
  // A missing queue and an empty one print the same.
  out += changes ? CanonicalJSON(*changes) : "[]";
  return out + "}";
}

}  // namespace vn::fakesafari
