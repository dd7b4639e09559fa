// Raw AES-256-GCM cost: the floor that sealed formats built on it are compared against.
#include <benchmark/benchmark.h>

#include "base/crypto/crypto.h"

namespace {

using vn::Bytes;
using vn::ByteView;

void BM_AesGcmSeal(benchmark::State& state) {
  // AES-256 takes a 32-byte key, and GCM's usual nonce is 12 bytes. All inputs are built before
  // the loop, so their set-up is not timed.
  Bytes key(32, 7), nonce(12, 9), pt(static_cast<size_t>(state.range(0)), 0x5a);
  for (auto _ : state) {
    Bytes sealed = vn::crypto::AesGcmSeal(key, nonce, pt, ByteView{});
    benchmark::DoNotOptimize(sealed.data());
  }
  // Counts plaintext bytes only, without the tag: 100 iterations at 1 << 10 report 102,400 bytes.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}
BENCHMARK(BM_AesGcmSeal)->Arg(1 << 10)->Arg(1 << 20);

void BM_AesGcmOpen(benchmark::State& state) {
  Bytes key(32, 7), nonce(12, 9), pt(static_cast<size_t>(state.range(0)), 0x5a);
  // Sealed once, outside the timing. Opening needs this same key, nonce and empty associated data,
  // or authentication fails.
  Bytes sealed = vn::crypto::AesGcmSeal(key, nonce, pt, ByteView{});
  for (auto _ : state) {
    auto opened = vn::crypto::AesGcmOpen(key, nonce, sealed, ByteView{});
    if (!opened) state.SkipWithError("open failed");
    benchmark::DoNotOptimize(opened->data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}
BENCHMARK(BM_AesGcmOpen)->Arg(1 << 10)->Arg(1 << 20);

}  // namespace
