// The real KeePass peers for the tests: keepassxc-cli (HOME in a folder of its own, the
// password on standard input, -q) and pykeepass through tests/data/kdbx/summary.py, and the
// Summary of a database that both print and our reader makes.
#pragma once

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/process.h"
#include "pw/kdbx/kdbx.h"
#include "support/fixture.h"
#include "support/temp_dir.h"

namespace vn::pw::kdbx::test {

inline constexpr const char* kKeePassXC = "/usr/bin/keepassxc-cli";
inline constexpr const char* kPython = "/usr/bin/python3";

// How a peer opens a database: password (absent: none) and key-file path.
struct PeerKey {
  std::optional<std::string> password;
  std::optional<std::string> keyfile;
};

struct PeerResult {
  bool ok = false;
  std::string out;
};

// Runs a program with the given standard input; HOME is a folder of its own.
inline PeerResult RunPeer(std::vector<std::string> argv, const std::string& input) {
  static vn::testing::TempDir home("kdbx-peer-home");
  ProcessOptions o;
  o.argv = std::move(argv);
  o.env = std::vector<std::string>{"HOME=" + home.path(), "LANG=C.UTF-8", "PATH=/usr/bin:/bin"};
  o.stdin_mode = o.stdout_mode = StdioMode::Pipe;
  o.stderr_mode = StdioMode::Null;
  PeerResult r;
  auto p = Process::Start(o);
  if (!p) return r;
  if (!input.empty()) IgnoreError(p->WriteAll(input), "a peer that quits early fails below");
  p->CloseStdin();
  auto text = p->ReadAllStdout(std::chrono::seconds(120));
  auto status = p->Wait(std::chrono::seconds(120));
  r.ok = text && status && status->Success();
  if (text) r.out = std::move(*text);
  return r;
}

// keepassxc-cli COMMAND [args before the database] DATABASE [args after]. Extra lines of
// standard input (after the database password) come from `more`.
inline PeerResult KeePassXC(const std::string& command, const std::string& db, const PeerKey& key,
                            std::vector<std::string> before = {}, std::vector<std::string> after = {},
                            const std::string& more = "") {
  std::vector<std::string> argv{kKeePassXC, command, "-q"};
  if (key.keyfile) argv.insert(argv.end(), {"-k", *key.keyfile});
  if (!key.password) argv.push_back("--no-password");
  argv.insert(argv.end(), before.begin(), before.end());
  argv.push_back(db);
  argv.insert(argv.end(), after.begin(), after.end());
  std::string input = key.password ? *key.password + "\n" : "";
  return RunPeer(argv, input + more);
}

inline bool HavePeers() { return ::access(kKeePassXC, X_OK) == 0 && ::access(kPython, X_OK) == 0; }

inline PeerResult PyKeePassSummary(const std::string& db, const PeerKey& key) {
  std::vector<std::string> argv{kPython, vn::testing::DataPath("kdbx/summary.py"), db};
  if (key.password) argv.insert(argv.end(), {"--password", *key.password});
  if (key.keyfile) argv.insert(argv.end(), {"--keyfile", *key.keyfile});
  return RunPeer(argv, "");
}

inline std::string Escaped(std::string_view s) {
  std::string out;
  for (char c : s) {
    switch (c) {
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
      default:
        out += c;
    }
  }
  return out;
}

// Groups in document order indented by depth; their entries with UUID and title; per entry the
// non-empty strings sorted by key, the sorted tags, the attachments sorted by name with their
// sizes (unless told not to), and the number of history entries. Peers add empty standard
// strings and sort strings and attachments, so those are left out or sorted.
inline std::string Summary(const Database& db, bool sizes = true) {
  std::string out;
  std::vector<std::pair<const Group*, size_t>> todo{{db.root, 0}};
  while (!todo.empty()) {
    auto [g, depth] = todo.back();
    todo.pop_back();
    std::string indent(2 * depth, ' ');
    out += indent + "G " + Escaped(g->name) + "\n";
    for (const Entry* e : g->entries) {
      out += indent + "  E " + FmtUUID(e->uuid) + " " + Escaped(e->Get("Title")) + "\n";
      std::vector<std::pair<std::string, std::string>> strings;
      for (const std::string& k : e->Keys()) {
        if (std::any_of(strings.begin(), strings.end(), [&](auto& s) { return s.first == k; })) continue;
        if (!e->Get(k).empty()) strings.emplace_back(k, std::string(e->Get(k)));
      }
      std::sort(strings.begin(), strings.end());
      for (auto& [k, v] : strings) out += indent + "    S " + Escaped(k) + "=" + Escaped(v) + "\n";
      std::vector<std::string> tags = e->tags;
      std::sort(tags.begin(), tags.end());
      if (!tags.empty()) {
        out += indent + "    T ";
        for (size_t i = 0; i < tags.size(); i++) out += (i ? "," : "") + tags[i];
        out += "\n";
      }
      std::vector<Attachment> atts = e->Attachments();
      std::sort(atts.begin(), atts.end(), [](auto& a, auto& b) { return a.name < b.name; });
      for (const Attachment& a : atts)
        out += indent + "    A " + Escaped(a.name) + (sizes ? " " + std::to_string(a.size) : "") + "\n";
      size_t history = 0;
      for (const Node* c : Kids(Child(e->node(), "History"))) history += c->Name() == "Entry";
      if (history) out += indent + "    H " + std::to_string(history) + "\n";
    }
    for (size_t i = g->groups.size(); i-- > 0;) todo.emplace_back(g->groups[i], depth + 1);
  }
  return out;
}

// The Summary of what keepassxc-cli exports of a database. Its export of a 4.x database refers
// to attachments kept in the inner header, which it leaves out; there, sizes are left out.
inline std::string KeePassXCSummary(const std::string& db, const PeerKey& key, bool sizes) {
  PeerResult r = KeePassXC("export", db, key, {"-f", "xml"});
  if (!r.ok) return "keepassxc-cli export failed";
  auto d = Database::FromXML(r.out, 3, 1);
  if (!d) return "export unreadable: " + d.error().Message();
  return Summary(**d, sizes);
}

}  // namespace vn::pw::kdbx::test
