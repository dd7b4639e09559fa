// fakesafari: plays Safari's part on a Bookmarks.plist.
//   fakesafari dump FILE                  canonical JSON of the listed items, the rest, the queue
//   fakesafari drain FILE [--in-place]    upload the iCloud change queue and empty it
//   fakesafari icloud FILE off|ok|busy    switch iCloud Bookmarks
//   fakesafari rename FILE UUID TITLE [--in-place]   retitle an item
//   fakesafari touch FILE [--in-place]    rewrite the file unchanged
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "testing/fakesafari/fakesafari.h"

using namespace vn;

namespace {
int Fail(const Error& e) {
  std::fprintf(stderr, "fakesafari: %s\n", e.Message().c_str());
  return 1;
}

// Sets the title of the item with `uuid`, wherever it is; whether it was found.
bool Retitle(plist::Dict& d, const std::string& uuid, const std::string& title) {
  std::vector<plist::Dict*> stack{&d};
  while (!stack.empty()) {
    plist::Dict* at = stack.back();
    stack.pop_back();
    const plist::Value* id = at->Find("WebBookmarkUUID");
    if (id && id->AsString() && *id->AsString() == uuid) {
      const plist::Value* type = at->Find("WebBookmarkType");
      if (type && type->AsString() && *type->AsString() == "WebBookmarkTypeLeaf") {
        if (!at->Find("URIDictionary") || !at->Find("URIDictionary")->AsDict())
          at->Set("URIDictionary", plist::Value::NewDict());
        at->Find("URIDictionary")->AsDict()->Set("title", plist::Value(title));
      } else {
        at->Set("Title", plist::Value(title));
      }
      return true;
    }
    if (const plist::Value* kids = at->Find("Children"); kids && kids->AsArray())
      for (const plist::Value& k : *kids->AsArray())
        if (k.AsDict()) stack.push_back(k.AsDict());
  }
  return false;
}
}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args;
  fakesafari::Style style = fakesafari::Style::Replace;
  for (int i = 1; i < argc; i++) {
    if (std::string_view(argv[i]) == "--in-place")
      style = fakesafari::Style::InPlace;
    else
      args.emplace_back(argv[i]);
  }
  if (args.size() < 2) {
    std::fprintf(stderr, "usage: fakesafari dump|drain|icloud|rename|touch FILE ...\n");
    return 2;
  }
  const std::string& cmd = args[0];
  const std::string& file = args[1];
  if (cmd == "dump") {
    auto l = fakesafari::Read(file);
    if (!l) return Fail(l.error());
    std::printf("%s\n", fakesafari::Dump(l->root, l->format).c_str());
    return 0;
  }
  if (cmd == "drain") {
    auto n = fakesafari::Drain(file, style);
    if (!n) return Fail(n.error());
    std::printf("%d\n", *n);
    return 0;
  }
  if (cmd == "icloud" && args.size() == 3) {
    if (Error e = fakesafari::SetICloud(file, args[2])) return Fail(e);
    return 0;
  }
  if (cmd == "rename" && args.size() == 4) {
    bool found = false;
    Error e = fakesafari::Edit(
        file, [&](plist::Dict& root) { found = Retitle(root, args[2], args[3]); }, style);
    if (e) return Fail(e);
    if (!found) return Fail(Errorf("no item %q", args[2]));
    return 0;
  }
  if (cmd == "touch") {
    if (Error e = fakesafari::Edit(
            file, [](plist::Dict&) {}, style))
      return Fail(e);
    return 0;
  }
  std::fprintf(stderr, "fakesafari: unknown command or arguments\n");
  return 2;
}
