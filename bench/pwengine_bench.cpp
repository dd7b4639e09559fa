// Password engine: content hashing, the sealed state file, item backups and the audit scan.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "pw/engine/state.h"
#include "pw/model/item.h"
#include "pw/store/store.h"

namespace {

using vn::pw::model::Item;

// mkdtemp replaces the trailing XXXXXX in the string's own buffer, so tmpl holds the name of the
// new folder afterwards. A failure ends the program, since no benchmark here can go on without its
// folder.
std::string MakeTempDir() {
  std::string tmpl = (std::filesystem::temp_directory_path() / "vn-bench-XXXXXX").string();
  if (::mkdtemp(tmpl.data()) == nullptr) std::abort();
  return tmpl;
}

// Removes the folder with all its contents at the end of a benchmark. Declare it before the store:
// locals are destroyed in reverse order, so the store goes first and its folder after it.
struct TempDir {
  std::string path = MakeTempDir();
  ~TempDir() { std::filesystem::remove_all(path); }
};

// Builds the same item for the same i, so runs are comparable. The product i * 7919 must fit an
// int: the largest i used here, 49999, gives 395,942,081, and i may not pass 271,181.
Item MakeItem(int i) {
  Item it;
  it.ref = {"op", "vault", "id-" + std::to_string(i)};
  it.type = "login";
  it.title = "Account number " + std::to_string(i);
  it.username = "user" + std::to_string(i) + "@example.com";
  it.password = "correct horse battery staple " + std::to_string(i * 7919);
  it.urls = {"https://www.example" + std::to_string(i % 100) + ".com/login", "https://example.org"};
  it.totp = "otpauth://totp/Example:user?secret=JBFHX9CSUMMI2IFV&issuer=Example";
  it.notes = "Security questions:\nfirst pet: rex\n";
  // The PIN is the last four digits of i without padding: item 12345 gets 2345, and item 10007
  // gets 7.
  it.fields = {
      {"PIN", std::to_string(i % 10000), true, "Bank"}, {"memo", "x", false, ""}, {"_1p_origin", "copy", false, ""}};
  it.tags = {"work", "finance"};
  return it;
}

// The items are made before the loop, so one iteration is 50,000 hashes and nothing else.
// Reporting the items processed turns this into a rate per item.
void BM_ContentHash50k(benchmark::State& state) {
  std::vector<Item> items;
  for (int i = 0; i < 50000; i++) items.push_back(MakeItem(i));
  for (auto _ : state) {
    for (const Item& it : items) benchmark::DoNotOptimize(it.Hash());
  }
  state.SetItemsProcessed(state.iterations() * 50000);
}
BENCHMARK(BM_ContentHash50k)->Unit(benchmark::kMillisecond);

// Spreads the links over three rules by index modulo 3, so their number is the total in the state
// and not per rule. With 10,000 links, rule-0 gets 3,334 and the other two get 3,333 each.
vn::pw::engine::State MakeState(int links) {
  vn::pw::engine::State st = vn::pw::engine::NewState();
  for (int r = 0; r < 3; r++) {
    vn::pw::model::Rule rule{
        .id = "rule-" + std::to_string(r), .source = {"op", "v"}, .target = {"kp", "g" + std::to_string(r)}};
    // Bound by reference, because the links set below must land in st; a plain auto would fill a
    // copy.
    auto& rs = st.Rule(rule);
    for (int i = r; i < links; i += 3) {
      // Source and target ids are unique over the whole state because each i belongs to one rule.
      // The hashes are 64 characters long and the meta values 67 with their prefix, so every link
      // adds nearly the same amount.
      rs.SetLink({.source_id = "s" + std::to_string(i),
                  .target_id = "t" + std::to_string(i),
                  .source_hash = std::string(64, 'a'),
                  .target_hash = std::string(64, 'b'),
                  .source_meta = "m3:" + std::string(64, 'c'),
                  .target_meta = "m3:" + std::string(64, 'd')});
    }
  }
  return st;
}

// The state is built once and saved again on every pass, so making it is not timed.
void BM_StateSave(benchmark::State& state) {
  TempDir d;
  auto s = std::move(*vn::pw::store::Store::Open(d.path, vn::ByteView(vn::Bytes(32, 1))));
  auto st = MakeState(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    // The result tests true when the save failed.
    if (s->SaveState(st)) state.SkipWithError("save failed");
  }
}
BENCHMARK(BM_StateSave)->Arg(10000)->Arg(50000)->Unit(benchmark::kMillisecond);

void BM_StateLoad(benchmark::State& state) {
  TempDir d;
  auto s = std::move(*vn::pw::store::Store::Open(d.path, vn::ByteView(vn::Bytes(32, 1))));
  // A single save before the loop provides what every pass loads. Without it there is nothing to
  // measure, so a failure ends the program instead of skipping.
  if (s->SaveState(MakeState(static_cast<int>(state.range(0))))) std::abort();
  for (auto _ : state) {
    auto st = s->LoadState();
    if (!st) state.SkipWithError("load failed");
    benchmark::DoNotOptimize(st);
  }
}
BENCHMARK(BM_StateLoad)->Arg(10000)->Arg(50000)->Unit(benchmark::kMillisecond);

void BM_ItemBackup(benchmark::State& state) {
  TempDir d;
  auto s = std::move(*vn::pw::store::Store::Open(d.path, vn::ByteView(vn::Bytes(32, 1))));
  s->keep_backups = 50;
  s->keep_for = std::chrono::nanoseconds(0);  // steady state: each backup prunes one
  Item it = MakeItem(1);
  // Each pass backs up the same item under the same rule name, so the passes differ only in what
  // the store already holds.
  for (auto _ : state) {
    if (s->Backup("rule", it).err) state.SkipWithError("backup failed");
  }
}
BENCHMARK(BM_ItemBackup)->Unit(benchmark::kMicrosecond);

// The floor under a backup: one write and fsync of a small file.
void BM_BareFsync(benchmark::State& state) {
  TempDir d;
  int fd = ::open((d.path + "/f").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  std::string data(600, 'x');
  for (auto _ : state) {
    // Writing at offset 0 replaces the same 600 bytes each time, so the file does not grow with
    // the number of iterations.
    if (::pwrite(fd, data.data(), data.size(), 0) < 0 || ::fsync(fd) != 0) state.SkipWithError("fsync failed");
  }
  ::close(fd);
}
BENCHMARK(BM_BareFsync)->Unit(benchmark::kMicrosecond);

// What a backup must flush at least: the file and then its folder.
void BM_BareFsyncFileAndFolder(benchmark::State& state) {
  TempDir d;
  int fd = ::open((d.path + "/f").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  // The folder needs a descriptor of its own: fsync on a file does not by itself flush the folder
  // entry that names it.
  int dfd = ::open(d.path.c_str(), O_RDONLY | O_DIRECTORY);
  std::string data(600, 'x');
  for (auto _ : state) {
    // The order is write, file, folder, and the || chain stops at the first step that fails.
    if (::pwrite(fd, data.data(), data.size(), 0) < 0 || ::fsync(fd) != 0 || ::fsync(dfd) != 0) {
      state.SkipWithError("fsync failed");
    }
  }
  ::close(fd);
  ::close(dfd);
}
BENCHMARK(BM_BareFsyncFileAndFolder)->Unit(benchmark::kMicrosecond);

// Four full audit files; the scan reads its 8 MiB budget backwards looking for one rule's
// newest lines, so it never stops early.
void BM_AuditScanFourFiles(benchmark::State& state) {
  TempDir d;
  auto s = std::move(*vn::pw::store::Store::Open(d.path, vn::ByteView(vn::Bytes(32, 1))));
  // Every line names the rule "busy" while the matcher below asks for "quiet". No line matches, so
  // the limit of 200 results is never reached.
  const std::string line =
      R"j({"time":"2026-01-01T00:00:00Z","rule":"busy","action":"update","side":"target","connector":"kp",)j"
      R"j("container":"g","targetId":"t","title":"B…(4)","titleEnc":")j" +
      std::string(80, 'A') + R"j(","ok":true})j";
  // File 0 is audit.log and files 1 to 3 carry their number as a suffix. They are written directly
  // into the store's folder, so filling them does not go through its logging.
  for (int f = 0; f <= 3; f++) {
    std::string path = f == 0 ? d.path + "/audit.log" : d.path + "/audit.log." + std::to_string(f);
    std::ofstream out(path, std::ios::binary);
    // n counts the bytes written, newlines included, and a line is added only if it still fits, so
    // no file passes audit_max_bytes.
    for (int64_t n = 0; n + static_cast<int64_t>(line.size()) + 1 <= s->audit_max_bytes; n += line.size() + 1)
      out << line << '\n';
  }
  auto match = vn::pw::store::AuditRuleMatch("quiet");
  for (auto _ : state) {
    auto got = s->AuditScan(200, match);
    benchmark::DoNotOptimize(got);
  }
  // The rate credits each scan with the whole budget. It is right only while the four files
  // together hold at least that much and the scan does not stop early.
  state.SetBytesProcessed(state.iterations() * vn::pw::store::Store::kAuditScanBudget);
}
BENCHMARK(BM_AuditScanFourFiles)->Unit(benchmark::kMillisecond);

// The same scan without a rule filter: the reading alone.
void BM_AuditScanFourFilesNoMatch(benchmark::State& state) {
  TempDir d;
  auto s = std::move(*vn::pw::store::Store::Open(d.path, vn::ByteView(vn::Bytes(32, 1))));
  // With its newline a line takes 201 bytes, the step used in the loop below. A limit of 1,000
  // bytes would give four lines, 804 bytes in all.
  const std::string line(200, 'x');
  for (int f = 0; f <= 3; f++) {
    std::string path = f == 0 ? d.path + "/audit.log" : d.path + "/audit.log." + std::to_string(f);
    std::ofstream out(path, std::ios::binary);
    for (int64_t n = 0; n + 201 <= s->audit_max_bytes; n += 201) out << line << '\n';
  }
  for (auto _ : state) {
    auto got = s->AuditScan(0);
    benchmark::DoNotOptimize(got);
  }
  state.SetBytesProcessed(state.iterations() * vn::pw::store::Store::kAuditScanBudget);
}
BENCHMARK(BM_AuditScanFourFilesNoMatch)->Unit(benchmark::kMillisecond);

}  // namespace
