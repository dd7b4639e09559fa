// One "sync" request to vantrel-core through its pipes, with a Safari file of 30,000 bookmarks
// (300 folders of 100) that is already in step with the account: unchanged, and with 1% of the
// bookmarks retitled in Safari before each request. The whole round trip is timed: reading and
// parsing the file, the pull from the test account server on loopback, the merge, the commit
// and writing the state.
#include <benchmark/benchmark.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>

#include "base/json/json.h"
#include "base/process.h"
#include "safaribm/plist.h"

namespace {

using namespace vn;

constexpr int kFolders = 300;
constexpr int kPerFolder = 100;
constexpr std::chrono::milliseconds kWait{600000};

std::string BinDir() { return std::filesystem::read_symlink("/proc/self/exe").parent_path().parent_path().string(); }

plist::Value Leaf(const std::string& id, const std::string& title, const std::string& url) {
  plist::Value v = plist::Value::NewDict();
  v.AsDict()->Set("WebBookmarkType", "WebBookmarkTypeLeaf");
  v.AsDict()->Set("WebBookmarkUUID", id);
  v.AsDict()->Set("URLString", url);
  plist::Value uri = plist::Value::NewDict();
  uri.AsDict()->Set("title", title);
  v.AsDict()->Set("URIDictionary", uri);
  return v;
}

plist::Value List(const std::string& id, const std::string& title) {
  plist::Value v = plist::Value::NewDict();
  v.AsDict()->Set("WebBookmarkType", "WebBookmarkTypeList");
  v.AsDict()->Set("WebBookmarkUUID", id);
  v.AsDict()->Set("Title", title);
  v.AsDict()->Set("Children", plist::Value::NewArray());
  return v;
}

// The bookmarks file; `round` changes the titles of 1% of the bookmarks.
plist::Value Bookmarks(int round) {
  plist::Value root = List("ROOT", "");
  root.AsDict()->Set("WebBookmarkFileVersion", plist::Value::Int(1));
  plist::Array& top = *root.AsDict()->Find("Children")->AsArray();
  top.push_back(List("BAR", "BookmarksBar"));
  top.push_back(List("MENU", "BookmarksMenu"));
  for (int f = 0; f < kFolders; f++) {
    plist::Value folder = List("F" + std::to_string(f), "Folder " + std::to_string(f));
    plist::Array& kids = *folder.AsDict()->Find("Children")->AsArray();
    for (int i = 0; i < kPerFolder; i++) {
      int n = f * kPerFolder + i;
      std::string title = "Site " + std::to_string(n);
      if (round > 0 && i == 0) title += " r" + std::to_string(round);  // 300 of 30,000
      kids.push_back(Leaf("B" + std::to_string(n), title, "https://s" + std::to_string(n) + ".example/p"));
    }
    top.push_back(folder);
  }
  return root;
}

void WriteFile(const std::string& path, const std::string& bytes) {
  std::string tmp = path + ".tmp";
  std::ofstream(tmp, std::ios::binary | std::ios::trunc) << bytes;
  std::rename(tmp.c_str(), path.c_str());
}

struct World {
  std::string dir;
  std::optional<Process> server;
  std::optional<Process> core;
  std::string url;
  int id = 0;

  std::string Call(const std::string& method, const std::string& params = "{}") {
    std::string req = R"({"jsonrpc":"2.0","id":)" + std::to_string(++id) + R"(,"method":")" + method +
                      R"(","params":)" + params + "}\n";
    if (core->WriteAll(req)) return "<write failed>";
    auto line = core->ReadLine(kWait);
    return line && *line ? **line : "<no answer>";
  }

  World() {
    char tmpl[] = "/tmp/vnbench-XXXXXX";
    dir = ::mkdtemp(tmpl);
    std::filesystem::create_directories(dir + "/Safari");
    std::string bin = BinDir();
    int port = 20000 + static_cast<int>(::getpid() % 20000);
    ProcessOptions so;
    so.argv = {bin + "/testing/account-server/vn-account-server",
               "-port",
               std::to_string(port),
               "-host",
               "127.0.0.1:" + std::to_string(port),
               "-pow",
               "8"};
    so.stdout_mode = StdioMode::Pipe;
    so.stderr_mode = StdioMode::Null;
    auto s = Process::Start(so);
    if (!s) std::abort();
    server.emplace(std::move(*s));
    auto first = server->ReadLine(kWait);
    if (!first || !*first || !(*first)->starts_with("listening on ")) std::abort();
    url = (*first)->substr(13);

    auto bytes = plist::EncodeBinary(Bookmarks(0));
    WriteFile(dir + "/Safari/Bookmarks.plist", *bytes);

    ProcessOptions co;
    co.argv = {bin + "/src/vantrel-core", "-dir", dir + "/state", "-safari", dir + "/Safari", "-api", url, "-pow", "8"};
    co.stdin_mode = co.stdout_mode = StdioMode::Pipe;
    co.stderr_mode = StdioMode::Null;
    auto c = Process::Start(co);
    if (!c) std::abort();
    core.emplace(std::move(*c));
    auto secret = json::Parse(Call("newSecret"));
    std::string words;
    for (const auto& w : secret->Find("result")->Find("words")->items()) words += w.AsString() + " ";
    std::string created = Call("create", R"({"secret":")" + words + R"(","name":"bench"})");
    std::string synced = Call("sync");
    if (synced.find("\"bookmarks\":30000") == std::string::npos) {
      std::fprintf(stderr, "first sync: %s\n%s\n", created.c_str(), synced.c_str());
      std::abort();
    }
  }
  ~World() {
    core->CloseStdin();
    (void)core->Wait(kWait);
    (void)server->Signal(SIGTERM);
    (void)server->Wait(kWait);
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }
};

World& TheWorld() {
  static World w;
  return w;
}

void BM_SyncUnchanged(benchmark::State& state) {
  World& w = TheWorld();
  for (auto _ : state) {
    std::string r = w.Call("sync");
    if (r.find("\"changedCloud\":0") == std::string::npos) {
      state.SkipWithError(r.c_str());
      break;
    }
  }
}
BENCHMARK(BM_SyncUnchanged)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_SyncOnePercentChanged(benchmark::State& state) {
  World& w = TheWorld();
  static int round = 0;  // across runs of this function: every round is a new change
  for (auto _ : state) {
    state.PauseTiming();
    auto bytes = plist::EncodeBinary(Bookmarks(++round));
    WriteFile(w.dir + "/Safari/Bookmarks.plist", *bytes);
    state.ResumeTiming();
    std::string r = w.Call("sync");
    if (r.find("\"changedCloud\":300") == std::string::npos) {
      state.SkipWithError(r.c_str());
      break;
    }
  }
}
BENCHMARK(BM_SyncOnePercentChanged)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
