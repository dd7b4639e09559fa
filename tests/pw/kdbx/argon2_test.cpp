/*
 * Checks Argon2 key derivation against published answers and against libargon2 on random
 * parameters. The tests reach it through MustKey, whose options choose the form of G and the
 * number of workers; neither may change the tag. Two hooks open up the inside of a run: on_h0
 * hands over the first digest and after_pass the whole matrix, which lets the tests compare
 * intermediate states, measure the matrix and count threads while the work is still going on.
 */
#include "pw/kdbx/argon2.h"

#include <argon2.h>
#include <dirent.h>
#include <gtest/gtest.h>

#include <atomic>
#include <random>
#include <string>
#include <vector>

#include "base/bytes.h"
#include "support/fixture.h"

namespace vn::pw::kdbx {
namespace {

using Impl = Argon2Options::Impl;

// The forms of G this machine can run.
std::vector<Impl> Impls() {
  // The portable form comes first and AVX2 last, so back() is the AVX2 form wherever the machine
  // has it.
  std::vector<Impl> v = {Impl::kPortable};
  if (Argon2HasAVX2()) v.push_back(Impl::kAVX2);
  return v;
}

const char* Name(Impl i) { return i == Impl::kAVX2 ? "avx2" : "portable"; }

// The hex key wins when a vector has both. The text form ends at its first zero byte, so a value
// that contains one has to be given in hex.
Bytes VectorField(const rapidjson::Value& v, const char* hexKey, const char* asciiKey) {
  if (v.HasMember(hexKey)) return testing::Unhex(v[hexKey].GetString());
  std::string s = v[asciiKey].GetString();
  return Bytes(s.begin(), s.end());
}

// On an error this records a test failure and returns no bytes, so the caller's comparison goes on
// without touching a missing value.
Bytes MustKey(const Argon2Params& p, ByteView pw, ByteView salt, ByteView secret, ByteView ad,
              const Argon2Options& o = {}) {
  auto r = Argon2Key(p, pw, salt, secret, ad, o);
  EXPECT_TRUE(r.has_value()) << r.error().Message();
  return r.value_or(Bytes{});
}

// The published vectors: the reference implementation's known answers (with H0 and the matrix
// after the first pass), its test program's cases and Go's table, with every form of G and
// with one worker and several.
TEST(Argon2, PublishedVectors) {
  rapidjson::Document doc = testing::ReadDataJSON("testvectors/argon2.json");
  // Counts the combinations that ran, so that an empty group cannot let the test pass unnoticed.
  int checked = 0;
  for (const char* group : {"reference_kats", "reference_test_c_argon2id", "go_x_crypto_no_secret"}) {
    for (const rapidjson::Value& v : doc[group].GetArray()) {
      Argon2Params p;
      p.type = std::string(v["type"].GetString()) == "Argon2d" ? Argon2Type::kD : Argon2Type::kID;
      p.version = v["version"].GetUint();
      p.passes = v["iterations"].GetUint();
      p.memory_kib = v["memory_kib"].GetUint();
      p.lanes = v["lanes"].GetUint();
      p.tag_len = v["tag_length"].GetUint();
      Bytes pw = VectorField(v, "password", "password_ascii"), salt = VectorField(v, "salt", "salt_ascii");
      Bytes secret = testing::Unhex(v["secret"].GetString()), ad = testing::Unhex(v["associated_data"].GetString());
      std::string want = v["tag"].GetString();
      // The two cases of 64 and 256 MiB run once; the small ones in every combination.
      bool big = p.memory_kib > 4096;
      for (Impl impl : Impls()) {
        for (uint32_t workers : {1u, 3u}) {
          // A big case runs with one worker and the last form only, which keeps hundreds of MiB
          // from being filled four times over.
          if (big && (workers != 1 || impl != Impls().back())) continue;
          SCOPED_TRACE(std::string(group) + " " + v["type"].GetString() + " m=" + std::to_string(p.memory_kib) + " " +
                       Name(impl) + " workers=" + std::to_string(workers));
          Argon2Options o;
          o.impl = impl;
          o.workers = workers;
          // Both are filled by the hooks during the MustKey call below and hold nothing useful
          // before it.
          std::string h0;
          std::vector<std::string> pass0;
          o.on_h0 = [&](ByteView b) { h0 = HexEncode(b); };
          if (v.HasMember("memory_after_pass_0"))
            o.after_pass = [&](uint32_t pass, std::span<const uint64_t> mem) {
              // The file gives the matrix after the first pass only, so later passes are ignored.
              if (pass != 0) return;
              // A block is 1024 bytes, that is 128 words of 64 bits, and becomes one string of
              // 2048 hex digits. Words are printed as numbers, so the text does not depend on the
              // machine's byte order.
              for (size_t b = 0; b < mem.size() / 128; b++) {
                std::string s;
                for (size_t w = 0; w < 128; w++) {
                  // Sixteen digits and the closing zero byte.
                  char buf[17];
                  std::snprintf(buf, sizeof buf, "%016llx", static_cast<unsigned long long>(mem[b * 128 + w]));
                  s += buf;
                }
                pass0.push_back(s);
              }
            };
          EXPECT_EQ(HexEncode(MustKey(p, pw, salt, secret, ad, o)), want);
          if (v.HasMember("prehash_digest_H0")) {
            EXPECT_EQ(h0, v["prehash_digest_H0"].GetString());
          }
          if (v.HasMember("memory_after_pass_0")) {
            const auto& blocks = v["memory_after_pass_0"];
            // The counts must agree before pass0 is indexed by the file's block numbers.
            ASSERT_EQ(pass0.size(), blocks.Size());
            for (rapidjson::SizeType i = 0; i < blocks.Size(); i++) EXPECT_EQ(pass0[i], blocks[i].GetString()) << i;
          }
          checked++;
        }
      }
    }
  }
  // A small case adds 2 where only the portable form runs and 4 with AVX2; a big one adds 1. The
  // bound therefore has to hold on a machine without AVX2.
  EXPECT_GE(checked, 28);
}

// 300 random parameter sets against Debian's libargon2, each with 1 and 8 workers.
TEST(Argon2, EqualsLibargon2OnRandomParameters) {
  // The fixed seed makes the cases repeat from run to run. The distributions are left to the
  // standard library, so another library may draw other parameters.
  std::mt19937_64 rng(20250301);
  auto bytes = [&](size_t lo, size_t hi) {
    Bytes b(std::uniform_int_distribution<size_t>(lo, hi)(rng));
    for (uint8_t& x : b) x = static_cast<uint8_t>(rng());
    return b;
  };
  auto pick = [&](uint32_t lo, uint32_t hi) { return std::uniform_int_distribution<uint32_t>(lo, hi)(rng); };
  const std::vector<Impl> impls = Impls();
  for (int i = 0; i < 300; i++) {
    Argon2Params p;
    p.type = pick(0, 1) ? Argon2Type::kID : Argon2Type::kD;
    p.version = pick(0, 1) ? kArgon2Version13 : kArgon2Version10;
    p.lanes = pick(1, 8);
    // Argon2 needs at least 8 KiB per lane. The extra 0 to 40 also gives sizes that are no
    // multiple of 4 per lane: 3 lanes draw from 24 to 64, and 25 has to be rounded.
    p.memory_kib = 8 * p.lanes + pick(0, 40);
    p.passes = pick(1, 4);
    p.tag_len = pick(4, 100);
    // The variables are initialised from left to right, so the order of draws is fixed. The salt
    // starts at 8 bytes, the least that libargon2 accepts.
    Bytes pw = bytes(0, 64), salt = bytes(8, 32), secret = bytes(0, 32), ad = bytes(0, 32);

    Bytes want(p.tag_len);
    // Zeroing leaves the allocation callbacks null, and libargon2 then uses its own allocator.
    argon2_context ctx{};
    ctx.out = want.data();
    ctx.outlen = p.tag_len;
    ctx.pwd = pw.data();
    ctx.pwdlen = static_cast<uint32_t>(pw.size());
    ctx.salt = salt.data();
    ctx.saltlen = static_cast<uint32_t>(salt.size());
    ctx.secret = secret.data();
    ctx.secretlen = static_cast<uint32_t>(secret.size());
    ctx.ad = ad.data();
    ctx.adlen = static_cast<uint32_t>(ad.size());
    ctx.t_cost = p.passes;
    ctx.m_cost = p.memory_kib;
    ctx.lanes = p.lanes;
    // Lanes change the tag, threads do not, so one thread is enough for the reference answer.
    ctx.threads = 1;
    ctx.version = p.version;
    // These flags leave the password and secret buffers unwiped, which matters because the same
    // buffers go to MustKey next.
    ctx.flags = ARGON2_DEFAULT_FLAGS;
    ASSERT_EQ(argon2_ctx(&ctx, p.type == Argon2Type::kD ? Argon2_d : Argon2_id), ARGON2_OK);

    for (uint32_t workers : {1u, 8u}) {
      Argon2Options o;
      o.workers = workers;
      // With two forms, even cases run the portable one and odd cases AVX2; with one form the
      // remainder is always 0.
      o.impl = impls[static_cast<size_t>(i) % impls.size()];
      EXPECT_EQ(HexEncode(MustKey(p, pw, salt, secret, ad, o)), HexEncode(want))
          << "case " << i << " type " << static_cast<int>(p.type) << " v" << p.version << " p" << p.lanes << " m"
          << p.memory_kib << " t" << p.passes << " T" << p.tag_len << " workers " << workers << " " << Name(o.impl);
    }
  }
}

TEST(Argon2, MemoryIsRoundedForTheMatrixButEntersH0AsRequested) {
  Bytes pw = {1, 2, 3}, salt(16, 7);
  for (uint32_t lanes : {1u, 3u}) {
    Argon2Params a;
    a.lanes = lanes;
    a.memory_kib = 8 * lanes;
    Argon2Params b = a;
    // The matrix is cut down to a multiple of 4 blocks per lane. With 1 lane 11 becomes 8, with 3
    // lanes 27 becomes 24, so b gets the same matrix size as a.
    b.memory_kib = 8 * lanes + 3;
    size_t words[2] = {};
    std::string h0[2];
    for (int i = 0; i < 2; i++) {
      Argon2Options o;
      o.on_h0 = [&](ByteView h) { h0[i] = HexEncode(h); };
      o.after_pass = [&](uint32_t, std::span<const uint64_t> mem) { words[i] = mem.size(); };
      MustKey(i == 0 ? a : b, pw, salt, {}, {}, o);
    }
    EXPECT_EQ(words[0], 8u * lanes * 128) << lanes;
    EXPECT_EQ(words[1], words[0]) << lanes;
    // H0 takes in the memory as requested, so 8 and 11 give different digests and different keys
    // over matrices of equal size.
    EXPECT_NE(h0[0], h0[1]) << lanes;
    EXPECT_NE(HexEncode(MustKey(a, pw, salt, {}, {})), HexEncode(MustKey(b, pw, salt, {}, {})));
  }
}

// Threads of this process, from /proc.
int ThreadCount() {
  // Each thread has one entry in this directory; the test on the first character drops the dot
  // entries. A result of -1 means it could not be opened.
  int n = 0;
  DIR* d = opendir("/proc/self/task");
  if (d == nullptr) return -1;
  while (dirent* e = readdir(d))
    if (e->d_name[0] != '.') n++;
  closedir(d);
  return n;
}

// A header asking for 256 lanes gets no more threads than the machine has, and the same tag as
// one worker.
TEST(Argon2, ManyLanesRunOnAPoolNoLargerThanTheMachine) {
  Argon2Params p;
  p.lanes = 256;
  // 2048 KiB is the least that 256 lanes allow, at 8 KiB each.
  p.memory_kib = 2048;
  p.passes = 2;
  Bytes pw = {9}, salt(8, 1);
  int before = ThreadCount();
  std::atomic<int> most{0};
  Argon2Options o;
  // Counted inside the hook, while the derivation is still running, since threads that ended with
  // it would be missed afterwards.
  o.after_pass = [&](uint32_t, std::span<const uint64_t>) { most = std::max(most.load(), ThreadCount()); };
  Bytes pooled = MustKey(p, pw, salt, {}, {}, o);
  // Fails if the hook never ran or the threads could not be counted, as most then stays 0.
  EXPECT_GT(most.load(), 0);
  // The calling thread is already in before and may take one share of the work, so with 8 hardware
  // threads at most 7 may be added.
  EXPECT_LE(most.load() - before, static_cast<int>(HardwareThreads()) - 1);
  Argon2Options one;
  one.workers = 1;
  EXPECT_EQ(HexEncode(pooled), HexEncode(MustKey(p, pw, salt, {}, {}, one)));
}

}  // namespace
}  // namespace vn::pw::kdbx
