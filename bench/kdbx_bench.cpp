// Key derivation of KeePass files, each beside its anchor in the same run:
//   - Argon2id and Argon2d at 64 MiB, t 3, p 4 (and p 1), and 1 GiB at t 1, p 4, beside Debian's
//     libargon2 with as many threads as lanes;
//   - the hostile header of 256 lanes at 2 MiB and 100 passes, beside libargon2 with 256 threads;
//   - a header over the work bound, refused before any work;
//   - AES-KDF with 1,000,000 rounds (both halves as one two-block call per round, on one
//     thread) beside a bare AES-256 loop over one block (the hardware floor: AES-NI, one round
//     key schedule, nothing else).
#include <argon2.h>
#include <benchmark/benchmark.h>
#include <immintrin.h>

#include <cstring>

#include "base/crypto/crypto.h"
#include "pw/kdbx/argon2.h"
#include "pw/kdbx/header.h"
#include "pw/kdbx/keys.h"
#include "pw/kdbx/le.h"

namespace {

using namespace vn;
using namespace vn::pw::kdbx;

const Bytes kPassword(32, 0x11), kSalt(32, 0x22);

void Ours(benchmark::State& state, Argon2Type type, uint32_t kib, uint32_t t, uint32_t p,
          Argon2Options::Impl impl = Argon2Options::Impl::kAuto) {
  Argon2Params prm;
  prm.type = type;
  prm.memory_kib = kib;
  prm.passes = t;
  prm.lanes = p;
  Argon2Options o;
  o.impl = impl;
  for (auto _ : state) {
    auto tag = Argon2Key(prm, kPassword, kSalt, {}, {}, o);
    if (!tag) state.SkipWithError("argon2 failed");
    benchmark::DoNotOptimize(tag->data());
  }
  state.counters["workers"] = std::min(p, HardwareThreads());
}

void Lib(benchmark::State& state, argon2_type type, uint32_t kib, uint32_t t, uint32_t p, uint32_t threads) {
  uint8_t out[32];
  for (auto _ : state) {
    argon2_context ctx{};
    ctx.out = out;
    ctx.outlen = sizeof out;
    ctx.pwd = const_cast<uint8_t*>(kPassword.data());
    ctx.pwdlen = static_cast<uint32_t>(kPassword.size());
    ctx.salt = const_cast<uint8_t*>(kSalt.data());
    ctx.saltlen = static_cast<uint32_t>(kSalt.size());
    ctx.t_cost = t;
    ctx.m_cost = kib;
    ctx.lanes = p;
    ctx.threads = threads;
    ctx.version = ARGON2_VERSION_13;
    ctx.flags = ARGON2_DEFAULT_FLAGS;
    if (argon2_ctx(&ctx, type) != ARGON2_OK) state.SkipWithError("libargon2 failed");
    benchmark::DoNotOptimize(out);
  }
}

constexpr uint32_t k64MiB = 64 * 1024, k1GiB = 1024 * 1024;

void BM_Argon2id_64MiB_t3_p4(benchmark::State& s) { Ours(s, Argon2Type::kID, k64MiB, 3, 4); }
void BM_Argon2id_64MiB_t3_p4_Portable(benchmark::State& s) {
  Ours(s, Argon2Type::kID, k64MiB, 3, 4, Argon2Options::Impl::kPortable);
}
void BM_Libargon2id_64MiB_t3_p4(benchmark::State& s) { Lib(s, Argon2_id, k64MiB, 3, 4, 4); }
void BM_Argon2d_64MiB_t3_p4(benchmark::State& s) { Ours(s, Argon2Type::kD, k64MiB, 3, 4); }
void BM_Libargon2d_64MiB_t3_p4(benchmark::State& s) { Lib(s, Argon2_d, k64MiB, 3, 4, 4); }
void BM_Argon2id_64MiB_t3_p1(benchmark::State& s) { Ours(s, Argon2Type::kID, k64MiB, 3, 1); }
void BM_Libargon2id_64MiB_t3_p1(benchmark::State& s) { Lib(s, Argon2_id, k64MiB, 3, 1, 1); }
void BM_Argon2id_1GiB_t1_p4(benchmark::State& s) { Ours(s, Argon2Type::kID, k1GiB, 1, 4); }
void BM_Libargon2id_1GiB_t1_p4(benchmark::State& s) { Lib(s, Argon2_id, k1GiB, 1, 4, 4); }
void BM_Argon2id_Hostile_2MiB_t100_p256(benchmark::State& s) { Ours(s, Argon2Type::kID, 2048, 100, 256); }
void BM_Libargon2id_Hostile_2MiB_t100_p256(benchmark::State& s) { Lib(s, Argon2_id, 2048, 100, 256, 256); }

BENCHMARK(BM_Argon2id_64MiB_t3_p4)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2);
BENCHMARK(BM_Argon2id_64MiB_t3_p4_Portable)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2);
BENCHMARK(BM_Libargon2id_64MiB_t3_p4)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2);
BENCHMARK(BM_Argon2d_64MiB_t3_p4)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2);
BENCHMARK(BM_Libargon2d_64MiB_t3_p4)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2);
BENCHMARK(BM_Argon2id_64MiB_t3_p1)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2);
BENCHMARK(BM_Libargon2id_64MiB_t3_p1)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2);
BENCHMARK(BM_Argon2id_1GiB_t1_p4)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_Libargon2id_1GiB_t1_p4)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_Argon2id_Hostile_2MiB_t100_p256)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_Libargon2id_Hostile_2MiB_t100_p256)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

// A 4.x header whose Argon2 parameters are over the work bound (1 GiB x 100,000 passes):
// read and refused.
void BM_HeaderOverWorkBoundRefused(benchmark::State& state) {
  VDict d;
  d.SetBytes("$UUID", kKdfArgon2id);
  d.SetU64("M", uint64_t{1} << 30);
  d.SetU64("I", 100000);
  d.SetU32("P", 256);
  d.SetBytes("S", Bytes(32, 1));
  d.SetU32("V", 0x13);
  Header h;
  h.major = 4;
  h.cipher = kCipherChaCha20;
  h.master_seed = Bytes(32, 2);
  h.iv = Bytes(12, 3);
  h.kdf = d;
  Bytes file = h.Marshal();
  file.resize(file.size() + 64);
  for (auto _ : state) {
    auto parsed = ParseHeader(file);
    auto p = CheckKDF(parsed->kdf);
    if (p || !Is(p.error(), ErrUnsupported)) state.SkipWithError("not refused");
    benchmark::DoNotOptimize(p);
  }
}
BENCHMARK(BM_HeaderOverWorkBoundRefused)->Unit(benchmark::kMicrosecond);

constexpr uint64_t kRounds = 1000000;

void BM_AesKDF_1M(benchmark::State& state) {
  Bytes key(32, 5), seed(32, 6);
  for (auto _ : state) {
    Key32 k = AesKDF(key, seed, kRounds);
    benchmark::DoNotOptimize(k.data());
  }
}
BENCHMARK(BM_AesKDF_1M)->Unit(benchmark::kMillisecond)->UseRealTime();

// The floor: one 16-byte block encrypted a million times with AES-NI, on one thread (AES-KDF
// does this for two independent blocks at once).
// Each word of the new round key is its predecessor XOR the word four before it.
__attribute__((target("aes,sse2"))) __m128i ChainWords(__m128i key, __m128i assist) {
  key = _mm_xor_si128(key, _mm_slli_si128(key, 4));
  key = _mm_xor_si128(key, _mm_slli_si128(key, 4));
  key = _mm_xor_si128(key, _mm_slli_si128(key, 4));
  return _mm_xor_si128(key, assist);
}
__attribute__((target("aes,sse2"))) __m128i ExpandEven(__m128i key, __m128i assist) {
  return ChainWords(key, _mm_shuffle_epi32(assist, 0xff));
}
__attribute__((target("aes,sse2"))) __m128i ExpandOdd(__m128i key, __m128i even) {
  return ChainWords(key, _mm_shuffle_epi32(_mm_aeskeygenassist_si128(even, 0), 0xaa));
}
#define VN_EVEN(i, rcon) rk[i] = ExpandEven(rk[(i)-2], _mm_aeskeygenassist_si128(rk[(i)-1], rcon))
__attribute__((target("aes,sse2"))) void AesNiRounds(const uint8_t* key, uint8_t* block, uint64_t rounds) {
  __m128i rk[15];
  rk[0] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(key));
  rk[1] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(key + 16));
  VN_EVEN(2, 0x01);
  rk[3] = ExpandOdd(rk[1], rk[2]);
  VN_EVEN(4, 0x02);
  rk[5] = ExpandOdd(rk[3], rk[4]);
  VN_EVEN(6, 0x04);
  rk[7] = ExpandOdd(rk[5], rk[6]);
  VN_EVEN(8, 0x08);
  rk[9] = ExpandOdd(rk[7], rk[8]);
  VN_EVEN(10, 0x10);
  rk[11] = ExpandOdd(rk[9], rk[10]);
  VN_EVEN(12, 0x20);
  rk[13] = ExpandOdd(rk[11], rk[12]);
  VN_EVEN(14, 0x40);
  __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(block));
  for (uint64_t r = 0; r < rounds; r++) {
    b = _mm_xor_si128(b, rk[0]);
    for (int i = 1; i < 14; i++) b = _mm_aesenc_si128(b, rk[i]);
    b = _mm_aesenclast_si128(b, rk[14]);
  }
  _mm_storeu_si128(reinterpret_cast<__m128i*>(block), b);
}
#undef VN_EVEN

void BM_AesNiOneBlock_1M(benchmark::State& state) {
  if (!__builtin_cpu_supports("aes")) {
    state.SkipWithError("no AES-NI");
    return;
  }
  Bytes key(32, 6), block(16, 5), check = block;
  // The loop computes what the library's AES does.
  AesNiRounds(key.data(), block.data(), 3);
  crypto::AesEcbEncryptor enc(key);
  for (int i = 0; i < 3; i++) enc.EncryptInPlace(check);
  if (block != check) state.SkipWithError("AES-NI loop disagrees with the library");
  for (auto _ : state) {
    AesNiRounds(key.data(), block.data(), kRounds);
    benchmark::DoNotOptimize(block.data());
  }
}
BENCHMARK(BM_AesNiOneBlock_1M)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
