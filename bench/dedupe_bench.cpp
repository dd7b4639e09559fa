// Dedupe of a large import, each beside its floor in the same run:
//  - 467,000 incoming items (the size of a 50 MiB browser export) against 10,000 existing ones,
//    beside computing the content hash and login key of the same items alone (the floor);
//  - 100,000 incoming items that share one login key with distinct passwords, beside the same
//    number of ordinary items; the counter per_item_ratio compares their cost per item.
// Times are the thread's CPU time. Dedupe takes the incoming items over (as the import does with
// what it parsed); making that copy of the input and freeing the result are not timed. Dedupe
// keeps its large table blocks for the next call, so the process's first call, whose tables are
// fresh memory, is shown beside the mean (first_call_ms).
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "cpu_time.h"
#include "pw/importer/dedupe.h"

namespace {

using vn::pw::model::Item;

// Logins on many sites (one in ten with a TOTP, a few repeats of existing ones) and some notes.
std::vector<Item> Items(size_t n, size_t offset) {
  std::vector<Item> out;
  out.reserve(n);
  for (size_t j = 0; j < n; j++) {
    const size_t i = j + offset;
    const std::string s = std::to_string(i);
    Item it;
    if (i % 20 == 19) {
      it.type = "note";
      it.title = "Note " + s;
      it.notes = "Recovery code " + s;
    } else {
      it.type = "login";
      it.title = "Site " + s;
      it.username = "user" + std::to_string(i % 5000) + "@mail.example";
      it.password = "Pw!" + s + "-x7Kq2";
      it.urls = {"https://www.site" + std::to_string(i % 40000) + ".example.com/login"};
      if (i % 10 == 0) it.totp = "otpauth://totp/Site:" + s + "?secret=JBSWY3DPEHPK3PXP&issuer=Site";
    }
    out.push_back(std::move(it));
  }
  return out;
}

// n logins of one site and user with distinct passwords.
std::vector<Item> OneKey(size_t n) {
  std::vector<Item> out;
  out.reserve(n);
  for (size_t i = 0; i < n; i++) {
    Item it;
    it.type = "login";
    it.title = "Site";
    it.username = "ana@mail.example";
    it.password = "Pw!" + std::to_string(i) + "-x7Kq2";
    it.urls = {"https://www.site.example.com/login"};
    out.push_back(std::move(it));
  }
  return out;
}

void HashesAndKeys(const std::vector<Item>& items) {
  for (const Item& it : items) {
    benchmark::DoNotOptimize(it.Hash());
    benchmark::DoNotOptimize(it.MatchKey());
  }
}

void BM_Dedupe467kAgainst10k(benchmark::State& state) {
  static const std::vector<Item> existing = Items(10000, 0);
  static const std::vector<Item> incoming = Items(467000, 5000);  // the first 5,000 repeat
  double total = 0, floor = 0, first = 0;
  int64_t n = 0;
  for (auto _ : state) {
    std::vector<Item> in = incoming;
    vn::pw::importer::DedupeResult r;
    const double t = vn::bench::CPUSeconds([&] { r = vn::pw::importer::Dedupe(existing, std::move(in)); });
    if (n == 0) first = t;
    total += t;
    floor += vn::bench::CPUSeconds([&] {
      HashesAndKeys(existing);
      HashesAndKeys(incoming);
    });
    n++;
  }
  const auto r = vn::pw::importer::Dedupe(existing, incoming);
  state.counters["dedupe_ms"] = total / static_cast<double>(n) * 1e3;
  state.counters["first_call_ms"] = first * 1e3;  // the process's first call: its tables in fresh memory
  state.counters["floor_ms"] = floor / static_cast<double>(n) * 1e3;
  state.counters["ratio"] = total / floor;
  state.counters["added"] = static_cast<double>(r.added.size());
  state.counters["duplicates"] = r.duplicates;
  state.counters["near"] = r.near;
}
BENCHMARK(BM_Dedupe467kAgainst10k)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_Dedupe100kSharingOneLoginKey(benchmark::State& state) {
  static const std::vector<Item> one_key = OneKey(100000);
  static const std::vector<Item> ordinary = Items(100000, 0);
  static const std::vector<Item> none;
  double shared = 0, normal = 0;
  for (auto _ : state) {
    std::vector<Item> a = one_key, b = ordinary;
    vn::pw::importer::DedupeResult ra, rb;
    shared += vn::bench::CPUSeconds([&] { ra = vn::pw::importer::Dedupe(none, std::move(a)); });
    normal += vn::bench::CPUSeconds([&] { rb = vn::pw::importer::Dedupe(none, std::move(b)); });
  }
  const double n = static_cast<double>(state.iterations());
  state.counters["one_key_us_per_item"] = shared / n / 1e5 * 1e6;
  state.counters["ordinary_us_per_item"] = normal / n / 1e5 * 1e6;
  state.counters["per_item_ratio"] = shared / normal;
}
BENCHMARK(BM_Dedupe100kSharingOneLoginKey)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
