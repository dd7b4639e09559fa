// One "sync" request to vantrel-core through its pipes, with a Safari file of 30,000 bookmarks
// (300 folders of 100) that is already in step with the account: unchanged, written again by
// Safari with the same bookmarks, and with 1% of the bookmarks retitled in Safari before each
// request. The whole round trip is timed: reading and parsing the file, the pull from the test
// account server on loopback, the merge, the commit and writing the state. Beside them: the
// same in a fresh process (start, "unlock", "sync", exit) with its peak memory, the peak memory
// of a first sync, the no-change sync in process with the split of its time over the phases
// and the requests it sends, and the full road (1% changed) at 5,000 to 40,000 bookmarks with
// the exponent of its growth.
//
// Beside the wall times, the CPU time (user and system) the core program spent per request:
// on a machine shared with other work the wall time says more about the neighbours.
//
// Each row names its floor, measured in the same run (a ratio counter, when the floor's row ran
// before it):
//   re-saved, same content      the settled row (BM_SyncUnchanged)       goal: at most 2x
//   1% changed                  decoding the same file (BM_PlistDecode)  goal: at most 4x
//   the full road, 5k to 40k    linear growth                            goal: exponent at most 1.05,
//                                                                        peak at most 80 MiB at 30k
//   the settled row             bytes written per sync (/proc/<pid>/io)   goal: at most 16 KiB
//
// Anchors of the earlier rows (as measured before the work on this road; the goal after the slash):
//   no change, already unlocked           1,260 ms  /  150 ms
//   fresh process, no change              1,200 ms  /  250 ms
//   1% changed                            1,488 ms  /  400 ms
//   peak memory, fresh no-change sync       205 MiB /   80 MiB
//   peak memory, first sync                 159 MB  /  100 MB
#include <benchmark/benchmark.h>
#include <malloc.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>

#include "account-server/server.h"
#include "base/json/json.h"
#include "base/memory.h"
#include "base/process.h"
#include "cmd/vn-mac/core.h"
#include "safaribm/plist.h"

namespace {

using namespace vn;

constexpr int kBookmarks = 30000;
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

// The bookmarks file of n bookmarks in folders of 100; `round` changes the titles of 1% of
// them.
plist::Value Bookmarks(int round, int n = kBookmarks) {
  plist::Value root = List("ROOT", "");
  root.AsDict()->Set("WebBookmarkFileVersion", plist::Value::Int(1));
  plist::Array& top = *root.AsDict()->Find("Children")->AsArray();
  top.push_back(List("BAR", "BookmarksBar"));
  top.push_back(List("MENU", "BookmarksMenu"));
  for (int f = 0; f < n / kPerFolder; f++) {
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

// The core program on the world's state folder, Safari folder and server.
Process StartCore(const std::string& dir, const std::string& url) {
  std::string bin = BinDir();
  ProcessOptions co;
  co.argv = {bin + "/bin/vantrel-core", "-dir", dir + "/state", "-safari", dir + "/Safari", "-api", url, "-pow", "8"};
  co.stdin_mode = co.stdout_mode = StdioMode::Pipe;
  co.stderr_mode = StdioMode::Null;
  auto c = Process::Start(co);
  if (!c) std::abort();
  return std::move(*c);
}

std::string CallOn(Process& p, int id, const std::string& method, const std::string& params = "{}") {
  std::string req =
      R"({"jsonrpc":"2.0","id":)" + std::to_string(id) + R"(,"method":")" + method + R"(","params":)" + params + "}\n";
  if (p.WriteAll(req)) return "<write failed>";
  auto line = p.ReadLine(kWait);
  return line && *line ? **line : "<no answer>";
}

// The peak resident size of a live process so far, in MiB.
double PeakMiB(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(in, line))
    if (line.rfind("VmHWM:", 0) == 0) return std::stod(line.substr(6)) / 1024.0;
  return -1;
}

// The CPU time (user and system) a live process has spent so far, in milliseconds.
double CPUms(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  size_t at = stat.rfind(')');  // the command name may hold spaces
  if (at == std::string::npos) return -1;
  std::istringstream rest(stat.substr(at + 2));
  std::string field;
  double ticks = 0;
  for (int i = 3; i <= 15 && rest >> field; i++)
    if (i == 14 || i == 15) ticks += std::stod(field);  // utime, stime
  return ticks * 1000.0 / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

// The CPU time of the waited-for children of this process so far, in milliseconds.
double ChildrenCPUms() {
  rusage ru{};
  ::getrusage(RUSAGE_CHILDREN, &ru);
  auto ms = [](const timeval& t) { return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_usec) / 1e3; };
  return ms(ru.ru_utime) + ms(ru.ru_stime);
}

// Bytes a live process has written so far: through write calls (wchar, pipes and the log
// included) and those it sent towards the disk (write_bytes).
struct WrittenBytes {
  double wchar = 0, disk = 0;
};
WrittenBytes Written(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/io");
  std::string key;
  double v = 0;
  WrittenBytes out;
  while (in >> key >> v) {
    if (key == "wchar:") out.wchar = v;
    if (key == "write_bytes:") out.disk = v;
  }
  return out;
}

// Starts counting a live process's peak resident size again from its size now.
void ResetPeak(pid_t pid) { std::ofstream("/proc/" + std::to_string(pid) + "/clear_refs") << "5"; }

struct World {
  int n = kBookmarks;
  std::string dir;
  std::optional<Process> server;
  std::optional<Process> core;
  std::string url;
  std::string device;  // the identity "create" answered, for "unlock"
  int id = 0;

  std::string Call(const std::string& method, const std::string& params = "{}") {
    std::string req = R"({"jsonrpc":"2.0","id":)" + std::to_string(++id) + R"(,"method":")" + method +
                      R"(","params":)" + params + "}\n";
    if (core->WriteAll(req)) return "<write failed>";
    auto line = core->ReadLine(kWait);
    return line && *line ? **line : "<no answer>";
  }

  explicit World(int bookmarks = kBookmarks) : n(bookmarks) {
    char tmpl[] = "/tmp/vnbench-XXXXXX";
    dir = ::mkdtemp(tmpl);
    std::filesystem::create_directories(dir + "/Safari");
    std::string bin = BinDir();
    static int worlds = 0;  // each world's server on a port of its own
    int port = 20000 + static_cast<int>((::getpid() + 211 * worlds++) % 20000);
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

    auto bytes = plist::EncodeBinary(Bookmarks(0, n));
    WriteFile(dir + "/Safari/Bookmarks.plist", *bytes);

    core.emplace(StartCore(dir, url));
    auto secret = json::Parse(Call("newSecret"));
    std::string words;
    for (const auto& w : secret->Find("result")->Find("words")->items()) words += w.AsString() + " ";
    std::string created = Call("create", R"({"secret":")" + words + R"(","name":"bench"})");
    auto answer = json::Parse(created);
    if (answer && answer->Find("result") && answer->Find("result")->Find("device"))
      device = json::Encode(*answer->Find("result")->Find("device")).value_or("");
    std::string synced = Call("sync");
    if (synced.find("\"bookmarks\":" + std::to_string(n)) == std::string::npos) {
      std::fprintf(stderr, "first sync: %s\n%s\n", created.c_str(), synced.c_str());
      std::abort();
    }
    Call("sync");  // the first sync with nothing to do, which the next ones can stand on
  }
  // Ends the world's program (the state folder takes one at a time) and starts it again,
  // unlocked, after f.
  template <class F>
  void Without(F&& f) {
    core->CloseStdin();
    (void)core->Wait(kWait);
    core.reset();
    f();
    core.emplace(StartCore(dir, url));
    Call("unlock", R"({"device":)" + device + "}");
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

void Anchor(benchmark::State& state, double anchor_ms, double goal_ms) {
  state.counters["anchor_ms"] = anchor_ms;
  state.counters["goal_ms"] = goal_ms;
}

World& TheWorld() {
  static World w;
  return w;
}

// Milliseconds per iteration of the floors, once their rows ran (the decode's CPU time too).
double settled_ms = 0;
double decode_ms = 0;
double decode_cpu_ms = 0;

// This thread's CPU time so far, in milliseconds.
double ThreadCPUms() {
  timespec t{};
  ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) / 1e6;
}

// The resident size of a live process now, in MiB.
double ResidentMiB(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(in, line))
    if (line.rfind("VmRSS:", 0) == 0) return std::stod(line.substr(6)) / 1024.0;
  return -1;
}

double PerIteration(const benchmark::State& state, std::chrono::steady_clock::duration d) {
  return std::chrono::duration<double, std::milli>(d).count() / static_cast<double>(state.iterations());
}

void BM_SyncUnchanged(benchmark::State& state) {
  World& w = TheWorld();
  const double cpu = CPUms(w.core->pid());
  const WrittenBytes written = Written(w.core->pid());
  const auto t0 = std::chrono::steady_clock::now();
  for (auto _ : state) {
    std::string r = w.Call("sync");
    if (r.find("\"changedCloud\":0") == std::string::npos) {
      state.SkipWithError(r.c_str());
      break;
    }
  }
  settled_ms = PerIteration(state, std::chrono::steady_clock::now() - t0);
  const double n = static_cast<double>(state.iterations());
  state.counters["core_cpu_ms"] = (CPUms(w.core->pid()) - cpu) / n;
  const WrittenBytes after = Written(w.core->pid());
  state.counters["written_KiB"] = (after.wchar - written.wchar) / n / 1024;  // the answer and the log included
  state.counters["to_disk_KiB"] = (after.disk - written.disk) / n / 1024;
  state.counters["goal_written_KiB"] = 16;
  Anchor(state, 1260, 150);
}
BENCHMARK(BM_SyncUnchanged)->Unit(benchmark::kMillisecond)->UseRealTime();

// Safari writes its file again with the same bookmarks before each request (a new file in its
// place: another inode and modification time, the same bytes). Floor: the settled row.
void BM_SyncResavedSameContent(benchmark::State& state) {
  World& w = TheWorld();
  const std::string path = w.dir + "/Safari/Bookmarks.plist";
  std::ifstream in(path, std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const double cpu0 = CPUms(w.core->pid());
  const WrittenBytes written = Written(w.core->pid());
  double cpu = 0;
  std::chrono::steady_clock::duration total{};
  for (auto _ : state) {
    state.PauseTiming();
    WriteFile(path, bytes);
    const double c = CPUms(w.core->pid());
    state.ResumeTiming();
    const auto t0 = std::chrono::steady_clock::now();
    std::string r = w.Call("sync");
    total += std::chrono::steady_clock::now() - t0;
    state.PauseTiming();
    cpu += CPUms(w.core->pid()) - c;
    state.ResumeTiming();
    if (r.find("\"changedCloud\":0") == std::string::npos) {
      state.SkipWithError(r.c_str());
      break;
    }
  }
  (void)cpu0;
  const double n = static_cast<double>(state.iterations());
  state.counters["core_cpu_ms"] = cpu / n;
  state.counters["written_KiB"] = (Written(w.core->pid()).wchar - written.wchar) / n / 1024;
  if (settled_ms > 0) {
    state.counters["settled_ms"] = settled_ms;
    state.counters["ratio_to_settled"] = PerIteration(state, total) / settled_ms;
  }
  state.counters["goal_ratio"] = 2;
}
BENCHMARK(BM_SyncResavedSameContent)->Unit(benchmark::kMillisecond)->UseRealTime();

// Start, "unlock" with the stored identity, "sync" with no change, and exit: what the first
// sync after a login costs, and the peak memory of that process.
void BM_FreshProcessSyncUnchanged(benchmark::State& state) {
  World& w = TheWorld();
  double peak = 0, cpu = 0;
  w.Without([&] {
    // After the world's own program ended; the server is not waited for until the end.
    cpu = ChildrenCPUms();
    for (auto _ : state) {
      Process p = StartCore(w.dir, w.url);
      std::string unlocked = CallOn(p, 1, "unlock", R"({"device":)" + w.device + "}");
      std::string r = CallOn(p, 2, "sync");
      peak = std::max(peak, PeakMiB(p.pid()));
      p.CloseStdin();
      (void)p.Wait(kWait);
      if (r.find("\"changedCloud\":0") == std::string::npos) {
        state.SkipWithError((unlocked + r).c_str());
        break;
      }
    }
    cpu = ChildrenCPUms() - cpu;
  });
  state.counters["core_cpu_ms"] = cpu / static_cast<double>(state.iterations());
  Anchor(state, 1200, 250);
  state.counters["peak_MiB"] = peak;
  state.counters["anchor_peak_MiB"] = 205;
  state.counters["goal_peak_MiB"] = 80;
}
BENCHMARK(BM_FreshProcessSyncUnchanged)->Unit(benchmark::kMillisecond)->UseRealTime();

// A new account's first sync of the 30,000 bookmarks in a fresh process: its peak memory
// (the process's, creation of the account included) and its time.
void BM_FirstSync(benchmark::State& state) {
  World& w = TheWorld();
  double peak = 0, cpu = 0;
  for (auto _ : state) {
    state.PauseTiming();
    std::string dir = w.dir + "/first";
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
    std::filesystem::create_directories(dir + "/Safari");
    std::filesystem::copy_file(w.dir + "/Safari/Bookmarks.plist", dir + "/Safari/Bookmarks.plist");
    Process p = StartCore(dir, w.url);
    auto secret = json::Parse(CallOn(p, 1, "newSecret"));
    std::string words;
    for (const auto& word : secret->Find("result")->Find("words")->items()) words += word.AsString() + " ";
    std::string created = CallOn(p, 2, "create", R"({"secret":")" + words + R"(","name":"first"})");
    const double cpu0 = CPUms(p.pid());
    state.ResumeTiming();
    std::string r = CallOn(p, 3, "sync");
    state.PauseTiming();
    cpu += CPUms(p.pid()) - cpu0;
    peak = std::max(peak, PeakMiB(p.pid()));
    p.CloseStdin();
    (void)p.Wait(kWait);
    if (r.find("\"bookmarks\":30000") == std::string::npos) {
      state.SkipWithError((created + r).c_str());
      break;
    }
    state.ResumeTiming();
  }
  state.counters["core_cpu_ms"] = cpu / static_cast<double>(state.iterations());
  state.counters["peak_MB"] = peak * 1.048576;
  state.counters["anchor_peak_MB"] = 159;
  state.counters["goal_peak_MB"] = 100;
}
BENCHMARK(BM_FirstSync)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);

// The floor of the 1% row: decoding the binary property list of the same 30,000 bookmarks.
void BM_PlistDecode(benchmark::State& state) {
  const std::string bytes = *plist::EncodeBinary(Bookmarks(1));
  const auto t0 = std::chrono::steady_clock::now();
  const double cpu0 = ThreadCPUms();
  for (auto _ : state) {
    auto v = plist::Decode(bytes);
    benchmark::DoNotOptimize(v);
  }
  decode_cpu_ms = (ThreadCPUms() - cpu0) / static_cast<double>(state.iterations());
  decode_ms = PerIteration(state, std::chrono::steady_clock::now() - t0);
  state.counters["file_MiB"] = static_cast<double>(bytes.size()) / (1 << 20);
}
BENCHMARK(BM_PlistDecode)->Unit(benchmark::kMillisecond)->UseRealTime();

// One sync of a world whose Safari file had 1% of its bookmarks retitled: the wall time, the
// core's CPU time and, when asked, its peak resident size during the syncs.
struct FullRoadRun {
  double wall_ms = 0, cpu_ms = 0, peak_MiB = 0;
};
FullRoadRun RunFullRoad(benchmark::State& state, World& w, int& round) {
  FullRoadRun out;
  const std::string want = "\"changedCloud\":" + std::to_string(w.n / 100);
  std::chrono::steady_clock::duration total{};
  // The peak from the size the program has between syncs: it gives its memory back after two
  // seconds without a request.
  std::this_thread::sleep_for(std::chrono::seconds(3));
  ResetPeak(w.core->pid());
  state.counters["idle_MiB"] = ResidentMiB(w.core->pid());
  for (auto _ : state) {
    state.PauseTiming();
    auto bytes = plist::EncodeBinary(Bookmarks(++round, w.n));
    WriteFile(w.dir + "/Safari/Bookmarks.plist", *bytes);
    const double cpu0 = CPUms(w.core->pid());
    state.ResumeTiming();
    const auto t0 = std::chrono::steady_clock::now();
    std::string r = w.Call("sync");
    total += std::chrono::steady_clock::now() - t0;
    state.PauseTiming();
    out.cpu_ms += CPUms(w.core->pid()) - cpu0;
    state.ResumeTiming();
    if (r.find(want) == std::string::npos) {
      state.SkipWithError(r.c_str());
      break;
    }
  }
  const double n = static_cast<double>(state.iterations());
  out.wall_ms = PerIteration(state, total);
  out.cpu_ms /= n;
  out.peak_MiB = PeakMiB(w.core->pid());
  state.counters["core_cpu_ms"] = out.cpu_ms;
  state.counters["peak_MiB"] = out.peak_MiB;
  return out;
}

void BM_SyncOnePercentChanged(benchmark::State& state) {
  static int round = 0;  // across runs of this function: every round is a new change
  FullRoadRun r = RunFullRoad(state, TheWorld(), round);
  if (decode_ms > 0) {
    state.counters["decode_ms"] = decode_ms;
    state.counters["ratio_to_decode"] = r.wall_ms / decode_ms;
    state.counters["decode_cpu_ms"] = decode_cpu_ms;
    state.counters["cpu_ratio_to_decode"] = r.cpu_ms / decode_cpu_ms;
  }
  state.counters["goal_ratio"] = 4;
  Anchor(state, 1488, 400);
}
BENCHMARK(BM_SyncOnePercentChanged)->Unit(benchmark::kMillisecond)->UseRealTime();

// The full road at 5,000 to 40,000 bookmarks, each size in a world of its own (made before
// the row, ended after it); BM_FullRoadGrowth then fits the exponent of time over size.
std::map<int, FullRoadRun>& FullRoads() {
  static std::map<int, FullRoadRun> runs;
  return runs;
}

void BM_FullRoad(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  static int round = 0;
  auto w = std::make_unique<World>(n);
  FullRoads()[n] = RunFullRoad(state, *w, round);
  if (n == 30000) state.counters["goal_peak_MiB"] = 80;
}
BENCHMARK(BM_FullRoad)
    ->Arg(5000)
    ->Arg(10000)
    ->Arg(20000)
    ->Arg(30000)
    ->Arg(40000)
    ->ArgName("bookmarks")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MinTime(2);

// The least-squares slope of log(time) over log(size) of the full-road rows that ran.
void BM_FullRoadGrowth(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(FullRoads().size());
  auto fit = [](double FullRoadRun::*field) {
    double sx = 0, sy = 0, sxx = 0, sxy = 0, k = 0;
    for (const auto& [n, r] : FullRoads()) {
      const double x = std::log(static_cast<double>(n)), y = std::log(r.*field);
      sx += x, sy += y, sxx += x * x, sxy += x * y, k++;
    }
    return k < 2 ? 0.0 : (k * sxy - sx * sy) / (k * sxx - sx * sx);
  };
  state.counters["sizes"] = static_cast<double>(FullRoads().size());
  state.counters["exponent_wall"] = fit(&FullRoadRun::wall_ms);
  state.counters["exponent_cpu"] = fit(&FullRoadRun::cpu_ms);
  state.counters["goal_exponent"] = 1.05;
  for (const auto& [n, r] : FullRoads())
    std::fprintf(stderr, "full road %6d bookmarks: %8.1f ms wall, %8.1f ms core CPU, %6.1f MiB peak\n", n, r.wall_ms,
                 r.cpu_ms, r.peak_MiB);
}
BENCHMARK(BM_FullRoadGrowth)->Iterations(1);

// The no-change sync in process, against the test server in process: where its time goes
// (milliseconds per sync in each phase) and how many requests it sends.
struct InProcess {
  std::string dir;
  std::unique_ptr<testing::AccountServer> server;
  mac::Logger log{[](std::string_view) {}, SystemClock()};
  std::unique_ptr<mac::Core> core;

  std::string Call(std::string_view method, std::string_view params = "{}") {
    auto r = core->Call(Context::Background(), method, params);
    return r.error ? "error " + r.error->message : r.result;
  }

  InProcess() {
    char tmpl[] = "/tmp/vnbench-XXXXXX";
    dir = ::mkdtemp(tmpl);
    std::filesystem::create_directories(dir + "/Safari");
    for (int attempt = 0; attempt < 20 && !server; attempt++) {
      testing::ServerOptions o;
      o.pow_bits = 8;
      o.port = 20000 + static_cast<int>((::getpid() + 7919 * attempt + 1) % 20000);
      o.host = "127.0.0.1:" + std::to_string(o.port);
      auto srv = std::make_unique<testing::AccountServer>(o);
      if (!srv->Start()) server = std::move(srv);
    }
    if (!server) std::abort();
    auto bytes = plist::EncodeBinary(Bookmarks(0));
    WriteFile(dir + "/Safari/Bookmarks.plist", *bytes);
    std::string url = server->BaseURL();
    std::string host = url.substr(url.find("//") + 2);
    auto c = mac::Core::New(dir + "/state", mac::Config{url, host, 8}, dir + "/Safari", log);
    if (!c) std::abort();
    core = std::move(*c);
    auto secret = json::Parse(Call("newSecret"));
    std::string words;
    for (const auto& w : secret->Find("words")->items()) words += w.AsString() + " ";
    std::string created = Call("create", R"({"secret":")" + words + R"(","name":"bench"})");
    std::string synced = Call("sync");
    if (synced.find("\"bookmarks\":30000") == std::string::npos) {
      std::fprintf(stderr, "first sync in process: %s\n%s\n", created.c_str(), synced.c_str());
      std::abort();
    }
    Call("sync");
  }
  ~InProcess() {
    core.reset();
    server.reset();
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }
};

InProcess& TheInProcess() {
  static InProcess w;
  return w;
}

// Milliseconds per sync in each phase.
void PhaseCounters(benchmark::State& state, const mac::SyncPhases& phases) {
  const double n = static_cast<double>(state.iterations());
  auto ms = [n](std::chrono::nanoseconds d) { return std::chrono::duration<double, std::milli>(d).count() / n; };
  state.counters["read_ms"] = ms(phases.read);
  state.counters["state_ms"] = ms(phases.state);
  state.counters["remote_ms"] = ms(phases.steps.remote);
  state.counters["mapping_ms"] = ms(phases.steps.mapping);
  state.counters["merge_ms"] = ms(phases.steps.merge);
  state.counters["plan_ms"] = ms(phases.steps.plan);
  state.counters["count_ms"] = ms(phases.count);
  state.counters["write_ms"] = ms(phases.write);
  state.counters["save_ms"] = ms(phases.save);
}

// range(0) 1: every sync takes the full road (the service is told not to give the settled
// answer), so its phases show.
void BM_SyncUnchangedInProcess(benchmark::State& state) {
  InProcess& w = TheInProcess();
  const bool full = state.range(0) == 1;
  mac::SyncPhases phases;
  w.core->SetPhases(&phases);
  w.core->SetSettledAnswers(!full);
  size_t requests = w.server->Requests().size();
  for (auto _ : state) {
    std::string r = w.Call("sync");
    if (r.find("\"changedCloud\":0") == std::string::npos) {
      state.SkipWithError(r.c_str());
      break;
    }
  }
  w.core->SetSettledAnswers(true);
  w.core->SetPhases(nullptr);
  const double n = static_cast<double>(state.iterations());
  PhaseCounters(state, phases);
  state.counters["requests"] = static_cast<double>(w.server->Requests().size() - requests) / n;
}
BENCHMARK(BM_SyncUnchangedInProcess)
    ->Arg(0)
    ->Arg(1)
    ->ArgName("full_road")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// The 1%-changed sync in process: 300 bookmarks retitled in Safari before each sync, so each
// one commits them. The phases as above; rest_ms is the time outside them (encoding the new
// collection state among it).
void BM_SyncOnePercentInProcess(benchmark::State& state) {
  InProcess& w = TheInProcess();
  static int round = 1000;  // rounds of its own, so no sync finds the file as one before it
  mac::SyncPhases phases;
  w.core->SetPhases(&phases);
  size_t requests = w.server->Requests().size();
  std::chrono::nanoseconds total{0};
  for (auto _ : state) {
    state.PauseTiming();
    auto bytes = plist::EncodeBinary(Bookmarks(++round));
    WriteFile(w.dir + "/Safari/Bookmarks.plist", *bytes);
    state.ResumeTiming();
    auto t0 = std::chrono::steady_clock::now();
    std::string r = w.Call("sync");
    total += std::chrono::steady_clock::now() - t0;
    if (r.find("\"changedCloud\":300") == std::string::npos) {
      state.SkipWithError(r.c_str());
      break;
    }
  }
  w.core->SetPhases(nullptr);
  const double n = static_cast<double>(state.iterations());
  auto ms = [n](std::chrono::nanoseconds d) { return std::chrono::duration<double, std::milli>(d).count() / n; };
  PhaseCounters(state, phases);
  state.counters["rest_ms"] = ms(total - phases.read - phases.state - phases.steps.remote - phases.steps.mapping -
                                 phases.steps.merge - phases.steps.plan - phases.count - phases.write - phases.save);
  state.counters["requests"] = static_cast<double>(w.server->Requests().size() - requests) / n;
}
BENCHMARK(BM_SyncOnePercentInProcess)->Unit(benchmark::kMillisecond)->UseRealTime();

// The heap's bytes in use, every arena and the blocks mapped on their own.
size_t InUse() {
  const struct mallinfo2 m = ::mallinfo2();
  return m.uordblks + m.hblkhd;
}

// The heap's bytes in use, sampled every millisecond while it lives: the peak of
// live data during a sync, to set beside the peak resident size.
class HeapSampler {
 public:
  HeapSampler()
      : thread_([this] {
          while (!stop_.load()) {
            peak_ = std::max(peak_.load(), InUse());
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
          }
        }) {}
  ~HeapSampler() { Stop(); }
  size_t Stop() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    return peak_;
  }

 private:
  std::atomic<bool> stop_{false};
  std::atomic<size_t> peak_{0};
  std::thread thread_;
};

// The 1%-changed sync in process under the core program's heap policy (freed memory kept in
// the heap during a burst of requests, given back when it waits): how much of the peak resident
// size is live data and how much is free memory the heap kept. Runs last: the policy is the
// process's from here on.
void SyncOnePercentHeap(benchmark::State& state) {
  InProcess& w = TheInProcess();
  static int round = 5000;
  KeepFreedMemory();
  double live_before = 0, live_peak = 0, rss_before = 0, rss_peak = 0, rss_after_trim = 0;
  for (auto _ : state) {
    state.PauseTiming();
    WriteFile(w.dir + "/Safari/Bookmarks.plist", *plist::EncodeBinary(Bookmarks(++round)));
    ReturnFreeMemory();
    const pid_t self = ::getpid();
    ResetPeak(self);
    live_before = static_cast<double>(InUse()) / (1 << 20);
    rss_before = ResidentMiB(self);
    state.ResumeTiming();
    HeapSampler sampler;
    std::string r = w.Call("sync");
    live_peak = static_cast<double>(sampler.Stop()) / (1 << 20);
    state.PauseTiming();
    rss_peak = PeakMiB(self);
    ReturnFreeMemory();
    rss_after_trim = ResidentMiB(self);
    state.ResumeTiming();
    if (r.find("\"changedCloud\":300") == std::string::npos) {
      state.SkipWithError(r.c_str());
      break;
    }
  }
  // The last sync's figures, in MiB.
  state.counters["live_before_MiB"] = live_before;
  state.counters["live_peak_MiB"] = live_peak;
  state.counters["rss_before_MiB"] = rss_before;
  state.counters["rss_peak_MiB"] = rss_peak;
  state.counters["rss_after_trim_MiB"] = rss_after_trim;
}
BENCHMARK(SyncOnePercentHeap)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

}  // namespace
