// Membership log replay, and the sign-up proof of work beside the raw SHA-256 rate of the
// machine (the physical limit of the search: every nonce costs one SHA-256 of 61 bytes).
#include <benchmark/benchmark.h>
#include <openssl/sha.h>

#include <cstring>
#include <string>
#include <vector>

#include "base/context.h"
#include "base/crypto/crypto.h"
#include "base/random.h"
#include "client/pow.h"
#include "keys/keys.h"
#include "member/device.h"
#include "member/log.h"

namespace {

using namespace vn;

// A log of about n entries: five member devices, then rounds of adding a device, removing
// the oldest and rotating, each signed by a member, so every kind of entry and wrap occurs.
std::vector<member::Entry> MakeLog(size_t n) {
  DeterministicRandom random("member bench log");
  keys::RecoverySecret secret;
  random.Fill(secret.bytes);
  member::Signer root = member::RootSigner(secret.MasterKey());
  std::vector<std::string> cols = {"bookmarks", "meta", "vault"};
  auto genesis = member::NewAccount(cols, 1'700'000'000, secret, random);
  std::vector<member::Entry> log{genesis->first};
  member::EpochKeys keys = genesis->second;
  member::State st = *member::Replay(log);
  std::vector<member::DeviceKeys> members;
  int64_t t = 1'700'000'001;
  auto push = [&](const member::Entry& e) {
    if (Error err = st.Apply(e)) std::abort();
    log.push_back(e);
  };
  auto add = [&](const member::Signer& by) {
    member::DeviceKeys dk = *member::NewDeviceKeys(random);
    push(*st.AddDevice(by, dk.Public(st.AccountID, cols), keys, t++, random));
    members.push_back(dk);
  };
  for (int i = 0; i < 5; i++) add(root);
  while (log.size() + 3 <= n) {
    add(members.back().Signer());
    member::Signer by = members.back().Signer();
    push(st.RemoveDevice(by, members.front().Signer().ID, t++));
    members.erase(members.begin());
    auto r = st.Rotate(by, {}, t++, random);
    keys = r->second;
    push(r->first);
  }
  return log;
}

void BM_Replay(benchmark::State& state) {
  static const std::vector<member::Entry> log = MakeLog(10'000);
  for (auto _ : state) {
    auto s = member::Replay(log);
    if (!s) state.SkipWithError("replay failed");
    benchmark::DoNotOptimize(s);
  }
  state.counters["entries"] = static_cast<double>(log.size());
  state.counters["entries/s"] = benchmark::Counter(
      static_cast<double>(log.size()) * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_Replay)->Unit(benchmark::kMillisecond)->Iterations(3);

// One SolvePoW per iteration on a fresh account identifier; "hashes/s" counts every nonce tried.
void BM_SolvePoW(benchmark::State& state) {
  int bits = static_cast<int>(state.range(0));
  uint64_t tried = 0, i = 0;
  for (auto _ : state) {
    std::string account = "benchaccount" + std::to_string(i++);
    account.resize(32, 'a');
    auto nonce = client::SolvePoW(Context::Background(), account, bits);
    if (!nonce) state.SkipWithError("solve failed");
    tried += *nonce + 1;
  }
  state.counters["hashes/s"] = benchmark::Counter(static_cast<double>(tried), benchmark::Counter::kIsRate);
  state.counters["nonces/solve"] = static_cast<double>(tried) / static_cast<double>(state.iterations());
}
BENCHMARK(BM_SolvePoW)->Arg(16)->Iterations(64)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SolvePoW)->Arg(22)->Iterations(4)->Unit(benchmark::kMillisecond);

// The limit: SHA-256 of a 61-byte input (label, account, nonce) through OpenSSL's low-level
// SHA-256 (two compression-function calls), with nothing else per hash.
void BM_RawSha256_61Bytes(benchmark::State& state) {
  unsigned char in[61];
  std::memset(in, 'a', sizeof in);
  unsigned char out[32];
  uint64_t n = 0;
  for (auto _ : state) {
    std::memcpy(in + 53, &n, 8);
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
    SHA256_CTX c;
    SHA256_Init(&c);
    SHA256_Update(&c, in, sizeof in);
    SHA256_Final(out, &c);
#pragma GCC diagnostic pop
    benchmark::DoNotOptimize(out);
    n++;
  }
  state.counters["hashes/s"] = benchmark::Counter(static_cast<double>(n), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_RawSha256_61Bytes);

// The same through the project's crypto layer (one-shot and incremental).
void BM_CryptoSha256_61Bytes(benchmark::State& state) {
  uint8_t in[61];
  std::memset(in, 'a', sizeof in);
  uint64_t n = 0;
  for (auto _ : state) {
    std::memcpy(in + 53, &n, 8);
    benchmark::DoNotOptimize(crypto::Sha256(ByteView(in, sizeof in)));
    n++;
  }
  state.counters["hashes/s"] = benchmark::Counter(static_cast<double>(n), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_CryptoSha256_61Bytes);

void BM_HasherSha256_61Bytes(benchmark::State& state) {
  uint8_t in[61];
  std::memset(in, 'a', sizeof in);
  crypto::Sha256Hasher h;
  uint64_t n = 0;
  for (auto _ : state) {
    std::memcpy(in + 53, &n, 8);
    h.Update(ByteView(in, sizeof in));
    benchmark::DoNotOptimize(h.Final());
    n++;
  }
  state.counters["hashes/s"] = benchmark::Counter(static_cast<double>(n), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_HasherSha256_61Bytes);

}  // namespace
