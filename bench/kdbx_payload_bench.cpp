// The payload layers and the XML tree of KeePass files on a 50,000-entry database, each beside
// its floor in the same run:
//   - ParseXML of keepassxc-cli's export of the database, beside expat with empty handlers over
//     the same bytes (goal: at most 2.5 times the floor, and a peak of at most 200 MB with the
//     document counted);
//   - WriteXML of that tree;
//   - Gunzip of the database's compressed payload, beside zlib inflating into a reused buffer;
//   - decryption plus block verification of the payload: the 3.1 file's own AES-256-CBC and
//     hashed blocks, beside one AES-256-CBC pass; the same payload as 4.x would store it
//     (ChaCha20 in HMAC blocks), beside one ChaCha20 pass.
//
// The database is made once with keepassxc-cli import from bench/make_kdbx_50k.py's document and
// kept in the build folder (bench-data/), with its export.
#include <benchmark/benchmark.h>
#include <expat.h>
#include <malloc.h>
#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "base/crypto/crypto.h"
#include "base/process.h"
#include "pw/kdbx/payload.h"
#include "pw/kdbx/stream.h"
#include "pw/kdbx/xmltree.h"

namespace {

using namespace vn;
using namespace vn::pw::kdbx;
namespace fs = std::filesystem;

constexpr const char* kPassword = "bench";
constexpr int kEntries = 50000;

std::string ReadFile(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// Runs keepassxc-cli with the password (twice for a new database) on standard input.
bool KeePassXC(const std::vector<std::string>& args, const std::string& input, const fs::path& out) {
  ProcessOptions o;
  o.argv = {"/usr/bin/keepassxc-cli"};
  o.argv.insert(o.argv.end(), args.begin(), args.end());
  o.env = std::vector<std::string>{"HOME=" + (fs::path(VN_BENCH_DATA) / "home").string(), "LANG=C.UTF-8",
                                   "PATH=/usr/bin:/bin"};
  o.stdin_mode = o.stdout_mode = StdioMode::Pipe;
  o.stderr_mode = StdioMode::Null;
  auto p = Process::Start(o);
  if (!p) {
    std::fprintf(stderr, "keepassxc-cli: %s\n", p.error().Message().c_str());
    return false;
  }
  if (p->WriteAll(input)) return false;
  p->CloseStdin();
  auto text = p->ReadAllStdout(std::chrono::minutes(10));
  auto status = p->Wait(std::chrono::minutes(10));
  if (!text || !status || !status->Success()) return false;
  if (!out.empty()) std::ofstream(out, std::ios::binary) << *text;
  return true;
}

struct Inputs {
  bool ok = false;
  std::string exported;  // keepassxc-cli's export of the database
  Bytes file;            // the database (KDBX 3.1, AES-256, gzip)
  test::Opened opened;
  Bytes compressed;  // the payload after decryption and the hashed blocks
  Bytes payload;     // and decompressed: the file's own document
  Key64 hmacBase;
  Bytes v4Blocks;  // `compressed` encrypted with ChaCha20 in an HMAC block stream
  Bytes nonce12 = Bytes(12, 7);
};

const Inputs& Get() {
  static Inputs in = [] {
    Inputs in;
    fs::path dir = VN_BENCH_DATA, db = dir / "entries-50k.kdbx", xml = dir / "entries-50k-export.xml";
    if (!fs::exists(db) || !fs::exists(xml)) {
      std::fprintf(stderr, "making the %d-entry database with keepassxc-cli in %s (a minute or two)\n", kEntries,
                   dir.c_str());
      fs::create_directories(dir / "home");
      fs::path src = dir / "entries-50k.xml";
      std::string script = (fs::path(__FILE__).parent_path() / "make_kdbx_50k.py").string();
      auto gen =
          RunProgram({"/usr/bin/python3", script, std::to_string(kEntries)}, std::chrono::minutes(5), size_t{1} << 30);
      if (!gen || !gen->status.Success()) {
        std::fprintf(stderr, "%s failed: %s\n", script.c_str(), gen ? "exit status" : gen.error().Message().c_str());
        return in;
      }
      std::ofstream(src, std::ios::binary) << gen->out;
      fs::remove(db);
      std::string pw = std::string(kPassword) + "\n";
      if (!KeePassXC({"import", "-q", "-p", src.string(), db.string()}, pw + pw, {}) ||
          !KeePassXC({"export", "-q", "-f", "xml", db.string()}, pw, xml)) {
        std::fprintf(stderr, "keepassxc-cli failed\n");
        return in;
      }
    }
    in.exported = ReadFile(xml);
    std::string f = ReadFile(db);
    in.file.assign(f.begin(), f.end());
    Credentials creds;
    creds.password = Bytes(kPassword, kPassword + 5);
    auto o = test::OpenKeys(in.file, creds);
    if (!o) return in;
    in.opened = std::move(*o);
    const Header& h = in.opened.header;
    auto dec = Decrypt(in.opened.keys.cipher, h.iv, in.opened.rest, h.cipher);
    if (!dec) return in;
    auto blocks = ReadHashedBlocks(ByteView(*dec).subspan(32));
    if (!blocks) return in;
    in.compressed = std::move(*blocks);
    auto plain = Gunzip(in.compressed);
    if (!plain) return in;
    in.payload = std::move(*plain);
    in.hmacBase = in.opened.keys.hmac;
    WriteHMACBlocks(in.v4Blocks, crypto::ChaCha20(in.opened.keys.cipher, in.nonce12, in.compressed), in.hmacBase);
    in.ok = true;
    return in;
  }();
  return in;
}

#define VN_INPUTS(state)                                                        \
  const Inputs& in = Get();                                                     \
  if (!in.ok) {                                                                 \
    state.SkipWithError("no 50k database (keepassxc-cli or python3 missing?)"); \
    return;                                                                     \
  }

size_t StatusKB(const char* field) {
  std::ifstream s("/proc/self/status");
  std::string line;
  while (std::getline(s, line))
    if (line.starts_with(field)) return std::stoul(line.substr(std::string(field).size()));
  return 0;
}

// ---- XML ---------------------------------------------------------------------------------

void BM_ParseXML_Export50k(benchmark::State& state) {
  VN_INPUTS(state);
  // One parse measured for memory: the resident peak it adds, plus the document itself.
  malloc_trim(0);
  size_t before = StatusKB("VmRSS:");
  std::ofstream("/proc/self/clear_refs") << "5";
  size_t elements = 0;
  {
    auto t = ParseXML(in.exported);
    if (!t) {
      state.SkipWithError(t.error().Message().c_str());
      return;
    }
    elements = t->NodeCount();
  }
  size_t added = StatusKB("VmHWM:") - before;
  malloc_trim(0);
  for (auto _ : state) {
    auto t = ParseXML(in.exported);
    benchmark::DoNotOptimize(t->Root());
  }
  state.counters["elements"] = static_cast<double>(elements);
  state.counters["doc_MB"] = static_cast<double>(in.exported.size()) / 1e6;
  state.counters["peak_MB"] = static_cast<double>(in.exported.size()) / 1e6 + static_cast<double>(added) / 1e3;
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * in.exported.size()));
}
BENCHMARK(BM_ParseXML_Export50k)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2);

// The floor: expat over the same bytes with handlers that do nothing, fed in the same 256 KiB
// pieces as the strict reader feeds it.
void BM_ExpatEmptyHandlers_Export50k(benchmark::State& state) {
  VN_INPUTS(state);
  const std::string& doc = in.exported;
  for (auto _ : state) {
    XML_Parser p = XML_ParserCreate("UTF-8");
    XML_SetElementHandler(
        p, [](void*, const XML_Char*, const XML_Char**) {}, [](void*, const XML_Char*) {});
    XML_SetCharacterDataHandler(p, [](void*, const XML_Char*, int) {});
    for (size_t off = 0; off < doc.size();) {
      size_t n = std::min(doc.size() - off, size_t{256} << 10);
      if (XML_Parse(p, doc.data() + off, static_cast<int>(n), off + n == doc.size()) != XML_STATUS_OK)
        state.SkipWithError("expat refused the document");
      off += n;
    }
    XML_ParserFree(p);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * in.exported.size()));
}
BENCHMARK(BM_ExpatEmptyHandlers_Export50k)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2);

void BM_WriteXML_Export50k(benchmark::State& state) {
  VN_INPUTS(state);
  auto t = ParseXML(in.exported);
  if (!t) {
    state.SkipWithError(t.error().Message().c_str());
    return;
  }
  size_t written = 0;
  for (auto _ : state) {
    std::string out;
    if (WriteXML(out, *t->Root())) state.SkipWithError("write failed");
    written = out.size();
    benchmark::DoNotOptimize(out.data());
  }
  state.counters["out_MB"] = static_cast<double>(written) / 1e6;
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * written));
}
BENCHMARK(BM_WriteXML_Export50k)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2);

// ---- gzip ----------------------------------------------------------------------------------

void BM_Gunzip_Payload50k(benchmark::State& state) {
  VN_INPUTS(state);
  for (auto _ : state) {
    auto out = Gunzip(in.compressed);
    if (!out || out->size() != in.payload.size()) state.SkipWithError("gunzip failed");
    benchmark::DoNotOptimize(out->data());
  }
  state.counters["in_MB"] = static_cast<double>(in.compressed.size()) / 1e6;
  state.counters["out_MB"] = static_cast<double>(in.payload.size()) / 1e6;
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * in.payload.size()));
}
BENCHMARK(BM_Gunzip_Payload50k)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2);

// The floor: zlib inflating the same stream into a buffer allocated once.
void BM_ZlibInflateReusedBuffer_Payload50k(benchmark::State& state) {
  VN_INPUTS(state);
  Bytes out(in.payload.size() + 1);
  for (auto _ : state) {
    z_stream zs{};
    inflateInit2(&zs, 16 + 15);
    zs.next_in = const_cast<Bytef*>(in.compressed.data());
    zs.avail_in = static_cast<uInt>(in.compressed.size());
    zs.next_out = out.data();
    zs.avail_out = static_cast<uInt>(out.size());
    if (inflate(&zs, Z_FINISH) != Z_STREAM_END || zs.total_out != in.payload.size()) state.SkipWithError("inflate");
    inflateEnd(&zs);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * in.payload.size()));
}
BENCHMARK(BM_ZlibInflateReusedBuffer_Payload50k)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2);

// ---- cipher and blocks ------------------------------------------------------------------------

void BM_DecryptAndHashedBlocks_V31_50k(benchmark::State& state) {
  VN_INPUTS(state);
  const Header& h = in.opened.header;
  for (auto _ : state) {
    auto dec = Decrypt(in.opened.keys.cipher, h.iv, in.opened.rest, h.cipher);
    auto blocks = ReadHashedBlocks(ByteView(*dec).subspan(32));
    if (!blocks || blocks->size() != in.compressed.size()) state.SkipWithError("blocks");
    benchmark::DoNotOptimize(blocks->data());
  }
  state.counters["MB"] = static_cast<double>(in.opened.rest.size()) / 1e6;
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * in.opened.rest.size()));
}
BENCHMARK(BM_DecryptAndHashedBlocks_V31_50k)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2);

// The floor: one AES-256-CBC decryption of the same bytes.
void BM_AesCbcOnePass_V31_50k(benchmark::State& state) {
  VN_INPUTS(state);
  const Header& h = in.opened.header;
  for (auto _ : state) {
    Bytes dec = crypto::AesCbcDecryptNoPadding(in.opened.keys.cipher, h.iv, in.opened.rest);
    benchmark::DoNotOptimize(dec.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * in.opened.rest.size()));
}
BENCHMARK(BM_AesCbcOnePass_V31_50k)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2);

void BM_HmacBlocksAndDecrypt_V4_50k(benchmark::State& state) {
  VN_INPUTS(state);
  for (auto _ : state) {
    auto blocks = ReadHMACBlocks(in.v4Blocks, in.hmacBase);
    auto plain = Decrypt(in.opened.keys.cipher, in.nonce12, *blocks, kCipherChaCha20);
    if (!plain || plain->size() != in.compressed.size()) state.SkipWithError("blocks");
    benchmark::DoNotOptimize(plain->data());
  }
  state.counters["MB"] = static_cast<double>(in.v4Blocks.size()) / 1e6;
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * in.v4Blocks.size()));
}
BENCHMARK(BM_HmacBlocksAndDecrypt_V4_50k)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2);

// The floor: one ChaCha20 pass over the same bytes.
void BM_ChaCha20OnePass_V4_50k(benchmark::State& state) {
  VN_INPUTS(state);
  for (auto _ : state) {
    Bytes out = crypto::ChaCha20(in.opened.keys.cipher, in.nonce12, in.compressed);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * in.compressed.size()));
}
BENCHMARK(BM_ChaCha20OnePass_V4_50k)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2);

}  // namespace
