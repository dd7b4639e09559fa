// Sealing and opening collection blobs of 1 KiB and 1 MiB.
#include <benchmark/benchmark.h>

#include "envelope/envelope.h"

namespace {

using vn::envelope::EpochKey;
using vn::envelope::Location;

Location Loc() { return Location{"abcdefghijklmnopqrstuvwxyz234567", "bookmarks", vn::envelope::kKindCommit, 42, 1}; }

EpochKey Key() {
  EpochKey k;
  // Byte i holds i, so each run seals and opens with the same key.
  for (size_t i = 0; i < k.size(); ++i) k[i] = static_cast<uint8_t>(i);
  return k;
}

void BM_EnvelopeSeal(benchmark::State& state) {
  vn::Bytes pt(static_cast<size_t>(state.range(0)), 0x5a);
  Location loc = Loc();
  EpochKey key = Key();
  for (auto _ : state) {
    auto blob = vn::envelope::Seal(loc, key, pt);
    benchmark::DoNotOptimize(blob);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}

void BM_EnvelopeOpen(benchmark::State& state) {
  vn::Bytes pt(static_cast<size_t>(state.range(0)), 0x5a);
  Location loc = Loc();
  EpochKey key = Key();
  auto blob = vn::envelope::Seal(loc, key, pt);
  // The loop dereferences blob, so a failed seal has to end the benchmark here, before the first
  // pass.
  if (!blob) {
    state.SkipWithError("seal failed");
    return;
  }
  for (auto _ : state) {
    auto opened = vn::envelope::Open(loc, key, *blob);
    benchmark::DoNotOptimize(opened);
  }
  // The rate is over the plaintext size, not the blob's, so it compares directly with sealing.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}

// At 1 KiB the fixed cost of a call can show; at 1 MiB it is spread over 1,024 times as many
// bytes.
BENCHMARK(BM_EnvelopeSeal)->Arg(1 << 10)->Arg(1 << 20);
BENCHMARK(BM_EnvelopeOpen)->Arg(1 << 10)->Arg(1 << 20);

}  // namespace
