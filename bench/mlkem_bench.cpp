// ML-KEM-768, X-Wing and the HPKE wrap of a 32-byte key.
#include <benchmark/benchmark.h>

#include <vector>

#include "base/crypto/hpke.h"
#include "base/crypto/mlkem.h"
#include "base/crypto/xwing.h"
#include "base/random.h"

namespace {

using namespace vn;

// Fixed bytes give the same keys and inputs on every run; only the sealing calls below draw fresh
// randomness.
std::vector<uint8_t> Filled(size_t n, uint8_t v) { return std::vector<uint8_t>(n, v); }

void BM_MlKem768KeyGen(benchmark::State& state) {
  auto seed = Filled(64, 1);
  for (auto _ : state) {
    auto dk = mlkem768::DecapsulationKey::FromSeed(seed);
    // The result is otherwise unused, so without this the compiler could drop the work being
    // timed.
    benchmark::DoNotOptimize(dk);
    // Gives the next iteration another key. The byte is unsigned and wraps, going 1, 2, ... 255,
    // 0, 1, so the seeds repeat after 256 iterations.
    seed[0]++;
  }
}
BENCHMARK(BM_MlKem768KeyGen);

void BM_MlKem768ParseEncapsulationKey(benchmark::State& state) {
  auto dk = mlkem768::DecapsulationKey::FromSeed(Filled(64, 1));
  // Taken before the loop, so that only the parsing of the encoded key is timed.
  const auto ek = dk->encapsulation_key().bytes();
  for (auto _ : state) {
    auto parsed = mlkem768::EncapsulationKey::Parse(ek);
    benchmark::DoNotOptimize(parsed);
  }
}
BENCHMARK(BM_MlKem768ParseEncapsulationKey);

void BM_MlKem768Encaps(benchmark::State& state) {
  auto dk = mlkem768::DecapsulationKey::FromSeed(Filled(64, 1));
  auto m = Filled(32, 2);
  for (auto _ : state) {
    // The 32-byte message is passed in, so the time holds no random number generation; key
    // generation is likewise outside the loop.
    auto enc = dk->encapsulation_key().EncapsulateDerand(m);
    benchmark::DoNotOptimize(enc);
    m[0]++;
  }
}
BENCHMARK(BM_MlKem768Encaps);

void BM_MlKem768Decaps(benchmark::State& state) {
  auto dk = mlkem768::DecapsulationKey::FromSeed(Filled(64, 1));
  // Must be made for this same key: ML-KEM answers a well-formed but mismatched ciphertext with a
  // pseudorandom secret instead of an error, so a mix-up would not show.
  auto enc = dk->encapsulation_key().EncapsulateDerand(Filled(32, 2));
  for (auto _ : state) {
    auto k = dk->Decapsulate(enc->ciphertext);
    benchmark::DoNotOptimize(k);
  }
}
BENCHMARK(BM_MlKem768Decaps);

void BM_XWingKeyGen(benchmark::State& state) {
  auto seed = Filled(32, 3);
  for (auto _ : state) {
    auto sk = xwing::PrivateKey::FromSeed(seed);
    benchmark::DoNotOptimize(sk);
    seed[0]++;
  }
}
BENCHMARK(BM_XWingKeyGen);

void BM_XWingEncaps(benchmark::State& state) {
  auto sk = xwing::PrivateKey::FromSeed(Filled(32, 3));
  // X-Wing takes 64 bytes here: 32 for the ML-KEM message and 32 for the ephemeral X25519 key. The
  // increment in the loop touches the first half only.
  auto eseed = Filled(64, 4);
  for (auto _ : state) {
    auto enc = sk->public_key().EncapsulateDerand(eseed);
    benchmark::DoNotOptimize(enc);
    eseed[0]++;
  }
}
BENCHMARK(BM_XWingEncaps);

void BM_XWingDecaps(benchmark::State& state) {
  auto sk = xwing::PrivateKey::FromSeed(Filled(32, 3));
  auto enc = sk->public_key().EncapsulateDerand(Filled(64, 4));
  for (auto _ : state) {
    auto ss = sk->Decapsulate(enc->ciphertext);
    benchmark::DoNotOptimize(ss);
  }
}
BENCHMARK(BM_XWingDecaps);

// Wrapping an epoch key as the membership log does: parse the recipient's public key bytes,
// then seal 32 bytes with fresh randomness; the result is enc ‖ ct (1,168 bytes).
void BM_HpkeWrap32(benchmark::State& state) {
  auto sk = xwing::PrivateKey::FromSeed(Filled(32, 5));
  const auto pk = sk->public_key().bytes();
  const auto key = Filled(32, 6);
  const auto info = Filled(80, 7);
  for (auto _ : state) {
    // The 1,168 bytes are a 1,120-byte enc (1,088 of ML-KEM ciphertext and 32 of X25519 key) and a
    // 48-byte ct (32 of key and a 16-byte tag).
    auto sealed = hpke::Seal(pk, info, {}, key, SystemRandom());
    benchmark::DoNotOptimize(sealed);
  }
}
BENCHMARK(BM_HpkeWrap32);

// Sealing to an already parsed public key.
void BM_HpkeSeal32(benchmark::State& state) {
  // Same seed, key and info as BM_HpkeWrap32, so the gap between the two results is roughly the
  // cost of parsing the public key.
  auto sk = xwing::PrivateKey::FromSeed(Filled(32, 5));
  const auto key = Filled(32, 6);
  const auto info = Filled(80, 7);
  for (auto _ : state) {
    auto sealed = hpke::SealBase(sk->public_key(), info, {}, key, SystemRandom());
    benchmark::DoNotOptimize(sealed);
  }
}
BENCHMARK(BM_HpkeSeal32);

// Unwrapping with a key already expanded from its seed.
void BM_HpkeUnwrap32(benchmark::State& state) {
  auto sk = xwing::PrivateKey::FromSeed(Filled(32, 5));
  const auto info = Filled(80, 7);
  auto sealed = hpke::Seal(sk->public_key(), info, {}, Filled(32, 6), SystemRandom());
  for (auto _ : state) {
    // The info and the empty associated data must equal those given to Seal, or authentication
    // fails and no plaintext comes back.
    auto pt = hpke::Open(*sk, info, {}, *sealed);
    benchmark::DoNotOptimize(pt);
  }
}
BENCHMARK(BM_HpkeUnwrap32);

// Unwrapping from the stored 32-byte seed: key expansion included.
void BM_HpkeUnwrap32FromSeed(benchmark::State& state) {
  const auto seed = Filled(32, 5);
  auto sk = xwing::PrivateKey::FromSeed(seed);
  const auto info = Filled(80, 7);
  auto sealed = hpke::Seal(sk->public_key(), info, {}, Filled(32, 6), SystemRandom());
  for (auto _ : state) {
    // Expanded anew from the seed behind the sealing key, so it opens the same message; the time
    // beyond BM_HpkeUnwrap32 is the expansion.
    auto key = xwing::PrivateKey::FromSeed(seed);
    auto pt = hpke::Open(*key, info, {}, *sealed);
    benchmark::DoNotOptimize(pt);
  }
}
BENCHMARK(BM_HpkeUnwrap32FromSeed);

}  // namespace
