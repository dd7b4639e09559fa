/*
 * Derives Argon2d and Argon2id keys. Argon2Key hashes parameters and inputs into H0, expands it
 * into the first two blocks of every lane, has Process fill the rest of the matrix, and hashes the
 * XOR of the lanes' last blocks into the tag. Process spreads the lanes over threads, which meet
 * at a barrier after every slice; FillSegment takes blocks of other lanes only from segments
 * finished before the current slice, so the thread count does not change the result. The block
 * function is FillPortable or, where the processor allows it, an AVX2 one.
 */
#include "pw/kdbx/argon2.h"

#include <sched.h>
#include <sys/mman.h>

#include <algorithm>
#include <barrier>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <latch>
#include <optional>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "base/crypto/crypto.h"
#include "base/crypto/secret.h"
#include "pw/kdbx/argon2_fill.h"
#include "pw/kdbx/le.h"

namespace vn::pw::kdbx {

using argon2::Block;
using argon2::FillFn;
using argon2::kWords;

namespace argon2 {

namespace {

// n must lie between 1 and 63, since a shift by 64 is undefined.
inline uint64_t Rotr(uint64_t x, int n) { return (x >> n) | (x << (64 - n)); }

// BLAKE2b's addition with twice the product of the two low halves added, modulo 2^64: F(3, 4) is 3
// + 4 + 2*3*4 = 31. The multiplication makes the function costlier to build in hardware.
inline uint64_t F(uint64_t x, uint64_t y) {
  return x + y + 2 * static_cast<uint64_t>(static_cast<uint32_t>(x)) * static_cast<uint32_t>(y);
}

inline void GB(uint64_t& a, uint64_t& b, uint64_t& c, uint64_t& d) {
  a = F(a, b);
  d = Rotr(d ^ a, 32);
  c = F(c, d);
  b = Rotr(b ^ c, 24);
  a = F(a, b);
  d = Rotr(d ^ a, 16);
  c = F(c, d);
  b = Rotr(b ^ c, 63);
}

// The permutation P on 16 words given by their positions in the block.
inline void P(uint64_t* w, int i0, int i1, int i2, int i3, int i4, int i5, int i6, int i7, int i8, int i9, int i10,
              int i11, int i12, int i13, int i14, int i15) {
  GB(w[i0], w[i4], w[i8], w[i12]);
  GB(w[i1], w[i5], w[i9], w[i13]);
  GB(w[i2], w[i6], w[i10], w[i14]);
  GB(w[i3], w[i7], w[i11], w[i15]);
  GB(w[i0], w[i5], w[i10], w[i15]);
  GB(w[i1], w[i6], w[i11], w[i12]);
  GB(w[i2], w[i7], w[i8], w[i13]);
  GB(w[i3], w[i4], w[i9], w[i14]);
}

}  // namespace

// Mixes x XOR y, first along the block's 8 rows of 16 words, then down its columns, and XORs the
// unmixed value back in so that the step can't be run backwards. Both inputs are consumed before
// out is written, so out may be one of them.
void FillPortable(const Block* x, const Block* y, Block* out, bool with_xor) {
  Block r, z;
  for (int i = 0; i < kWords; i++) r.v[i] = z.v[i] = x->v[i] ^ y->v[i];
  for (int k = 0; k < 8; k++) {
    int b = 16 * k;
    P(z.v, b, b + 1, b + 2, b + 3, b + 4, b + 5, b + 6, b + 7, b + 8, b + 9, b + 10, b + 11, b + 12, b + 13, b + 14,
      b + 15);
  }
  // A column is two words wide: k = 2 takes words 2 and 3, 18 and 19, and so on to 114 and 115,
  // one pair from each row.
  for (int k = 0; k < 16; k += 2) {
    P(z.v, k, k + 1, k + 16, k + 17, k + 32, k + 33, k + 48, k + 49, k + 64, k + 65, k + 80, k + 81, k + 96, k + 97,
      k + 112, k + 113);
  }
  if (with_xor) {
    for (int i = 0; i < kWords; i++) out->v[i] ^= z.v[i] ^ r.v[i];
  } else {
    for (int i = 0; i < kWords; i++) out->v[i] = z.v[i] ^ r.v[i];
  }
}

}  // namespace argon2

namespace {

constexpr uint32_t kSyncPoints = 4;
constexpr uint32_t kAddressesPerBlock = kWords;

// Bad parameters are the caller's mistake and end the process instead of returning an error, so
// values read from a file must be checked before Argon2Key gets them.
[[noreturn]] void Bug(const char* what) {
  std::fprintf(stderr, "argon2: %s\n", what);
  std::abort();
}

bool CpuHasAVX2() {
#if defined(__x86_64__)
  static const bool kHasAvx2 = __builtin_cpu_supports("avx2");
  return kHasAvx2;
#else
  return false;
#endif
}

// H' of the Argon2 specification: an output of any length from a BLAKE2b chain.
void HashPrime(std::span<uint8_t> out, std::initializer_list<ByteView> in) {
  uint8_t len[4];
  // The length goes in first, so a shorter output is not a prefix of a longer one.
  StoreLE32(len, static_cast<uint32_t>(out.size()));
  if (out.size() <= 64) {
    crypto::Blake2bHasher h(out.size());
    h.Update(len);
    for (ByteView p : in) h.Update(p);
    Bytes d = h.Final();
    std::memcpy(out.data(), d.data(), d.size());
    crypto::Wipe(d);
    return;
  }
  crypto::Blake2bHasher h(64);
  h.Update(len);
  for (ByteView p : in) h.Update(p);
  Bytes v = h.Final();
  size_t pos = 0;
  std::memcpy(out.data(), v.data(), 32);
  pos += 32;
  // Each 64-byte digest gives 32 bytes and seeds the next; the last one is used whole. For 100
  // bytes that is 32, 32 and a final digest of 36; for a 1024-byte block, thirty times 32 and then
  // 64.
  while (out.size() - pos > 64) {
    crypto::Blake2bHasher next(64);
    next.Update(v);
    Bytes w = next.Final();
    crypto::Wipe(v);
    v = std::move(w);
    std::memcpy(out.data() + pos, v.data(), 32);
    pos += 32;
  }
  crypto::Blake2bHasher last(out.size() - pos);
  last.Update(v);
  Bytes w = last.Final();
  std::memcpy(out.data() + pos, w.data(), w.size());
  crypto::Wipe(v);
  crypto::Wipe(w);
}

// The matrix, zero-filled when it is made and wiped before it is given back. Large ones are
// fresh anonymous memory (zeroed by the kernel) asked for in huge pages where the system offers
// them; small ones come from the heap, which avoids a round of page faults per derivation.
class Matrix {
 public:
  static constexpr size_t kMapFrom = size_t{32} << 20;

  static Result<Matrix> Make(uint64_t blocks) {
    size_t bytes = static_cast<size_t>(blocks) * sizeof(Block);
    Matrix m;
    m.bytes_ = bytes;
    if (bytes >= kMapFrom) {
      void* p = ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
      if (p == MAP_FAILED) return Unexpected(OSErr("argon2: reserving the memory matrix", "", errno));
#ifdef MADV_HUGEPAGE
      ::madvise(p, bytes, MADV_HUGEPAGE);
#endif
      m.blocks_ = static_cast<Block*>(p);
      m.mapped_ = true;
    } else {
      void* p = std::aligned_alloc(alignof(Block), bytes);
      if (p == nullptr) return Unexpected(OSErr("argon2: reserving the memory matrix", "", ENOMEM));
      std::memset(p, 0, bytes);
      m.blocks_ = static_cast<Block*>(p);
    }
    return m;
  }
  Matrix() = default;
  // The source is left without blocks, so its destructor does nothing and the memory is wiped and
  // released once.
  Matrix(Matrix&& o) noexcept
      : blocks_(std::exchange(o.blocks_, nullptr)), bytes_(std::exchange(o.bytes_, 0)), mapped_(o.mapped_) {}
  Matrix& operator=(Matrix&&) = delete;
  ~Matrix() {
    if (blocks_ == nullptr) return;
    // The matrix is derived from the password, so it is wiped before the memory goes back.
    crypto::SecureZero(blocks_, bytes_);
    if (mapped_) {
      ::munmap(blocks_, bytes_);
    } else {
      std::free(blocks_);
    }
  }
  Block* data() const { return blocks_; }

 private:
  Block* blocks_ = nullptr;
  size_t bytes_ = 0;
  bool mapped_ = false;
};

struct Instance {
  // Borrowed from the Matrix, which must outlive every use of the instance.
  Block* mem;
  uint32_t passes;
  uint32_t lanes;
  uint64_t blocks;       // m'
  uint64_t lane_length;  // q
  uint64_t seg_length;   // q / 4
  Argon2Type type;
  uint32_t version;
  FillFn fill;
};

// The reference block's index within its lane for block j of a segment.
uint64_t IndexAlpha(const Instance& in, uint32_t pass, uint32_t slice, uint64_t j, uint32_t j1, bool same_lane) {
  // How many blocks may be referenced. In the own lane that is all finished ones still in reach
  // except the previous block, which is already the other input. In another lane only whole
  // finished segments count, less their last block when j is 0.
  uint64_t area;
  if (pass == 0) {
    if (slice == 0) {
      area = j - 1;
    } else if (same_lane) {
      area = slice * in.seg_length + j - 1;
    } else {
      area = slice * in.seg_length - (j == 0 ? 1 : 0);
    }
  } else {
    uint64_t others = in.lane_length - in.seg_length;
    area = same_lane ? others + j - 1 : others - (j == 0 ? 1 : 0);
  }
  // Squaring favours recent blocks. With an area of 100, j1 = 0 gives rel 99, the newest; j1 =
  // 2^31 gives x = 2^30, z = 25 and rel 74.
  uint64_t x = (static_cast<uint64_t>(j1) * j1) >> 32;
  uint64_t z = (area * x) >> 32;
  uint64_t rel = area - 1 - z;
  // After the first pass the window starts at the segment following the current one, the oldest
  // still standing, and wraps around the end of the lane.
  uint64_t start = pass == 0 ? 0 : ((slice + 1) % kSyncPoints) * in.seg_length;
  return (start + rel) % in.lane_length;
}

// Computes one lane's segment of one slice.
void FillSegment(const Instance& in, uint32_t pass, uint32_t lane, uint32_t slice) {
  // Argon2id picks references in the first half of the first pass from a counter, so that memory
  // access there doesn't depend on the password; after that, and throughout Argon2d, they come
  // from the blocks' contents.
  const bool independent = in.type == Argon2Type::kID && pass == 0 && slice < 2;
  Block zero{}, input{}, address{};
  auto next_addresses = [&] {
    input.v[6]++;
    in.fill(&zero, &input, &address, false);
    in.fill(&zero, &address, &address, false);
  };
  if (independent) {
    input.v[0] = pass;
    input.v[1] = lane;
    input.v[2] = slice;
    input.v[3] = in.blocks;
    input.v[4] = in.passes;
    input.v[5] = static_cast<uint64_t>(in.type);
  }
  uint64_t start = 0;
  // Argon2Key has already made blocks 0 and 1. As j then starts at 2, the loop's own refill at
  // multiples of kAddressesPerBlock would come too late for the first addresses, so they are made
  // here.
  if (pass == 0 && slice == 0) {
    start = 2;
    if (independent) next_addresses();
  }
  // Version 1.3 XORs later passes into the old block; version 1.0 overwrites it.
  const bool with_xor = in.version == kArgon2Version13 && pass != 0;
  uint64_t curr = lane * in.lane_length + slice * in.seg_length + start;
  for (uint64_t j = start; j < in.seg_length; j++, curr++) {
    // The first block of a lane follows the lane's last one.
    uint64_t prev = curr % in.lane_length == 0 ? curr + in.lane_length - 1 : curr - 1;
    uint64_t rnd;
    if (independent) {
      if (j % kAddressesPerBlock == 0) next_addresses();
      rnd = address.v[j % kAddressesPerBlock];
    } else {
      rnd = in.mem[prev].v[0];
    }
    // The high half of rnd picks the lane and the low half the position. In the very first slice
    // no other lane has a finished segment, so the reference stays in its own lane.
    uint64_t ref_lane = (pass == 0 && slice == 0) ? lane : (rnd >> 32) % in.lanes;
    uint64_t ref_index = IndexAlpha(in, pass, slice, j, static_cast<uint32_t>(rnd), ref_lane == lane);
    in.fill(&in.mem[prev], &in.mem[ref_lane * in.lane_length + ref_index], &in.mem[curr], with_xor);
  }
  crypto::SecureZero(&address, sizeof address);
  crypto::SecureZero(&input, sizeof input);
}

// Runs at the end of every slice while all workers wait at the barrier.
struct SliceDone {
  const Instance* in;
  const Argon2Options* opts;
  uint32_t* phase;
  // std::barrier requires a completion step that can't throw, so an exception from after_pass
  // would end the program.
  void operator()() noexcept {
    // Counts slices over all passes: done = 7 is the last slice of pass 7 / 4 = 1.
    uint32_t done = (*phase)++;
    if (opts->after_pass && done % kSyncPoints == kSyncPoints - 1) {
      opts->after_pass(done / kSyncPoints,
                       std::span<const uint64_t>(in->mem[0].v, static_cast<size_t>(in->blocks) * kWords));
    }
  }
};

// All passes, on `workers` threads (the caller's among them).
void Process(const Instance& in, uint32_t workers, const Argon2Options& opts) {
  uint32_t phase = 0;
  // Made only after the threads, because its count must match the number that will really work.
  std::optional<std::barrier<SliceDone>> barrier;
  uint32_t used = workers;
  auto work = [&](uint32_t w) {
    for (uint32_t pass = 0; pass < in.passes; pass++) {
      for (uint32_t slice = 0; slice < kSyncPoints; slice++) {
        // Lanes are dealt out in turn: with 4 lanes and 3 threads, thread 0 takes lanes 0 and 3.
        for (uint32_t lane = w; lane < in.lanes; lane += used) FillSegment(in, pass, lane, slice);
        // No thread may enter the next slice early, since it will read segments that the others
        // are still filling in this one.
        barrier->arrive_and_wait();
      }
    }
  };
  // Holds the new threads back until used and the barrier are final. If thread creation fails
  // partway, those already started see used = 1 and leave without work.
  std::latch go(1);
  std::vector<std::thread> threads;
  try {
    for (uint32_t w = 1; w < workers; w++) {
      threads.emplace_back([&, w] {
        go.wait();
        if (w < used) work(w);
      });
    }
  } catch (const std::system_error&) {
    // No more threads to be had: the caller's thread does all the lanes.
    used = 1;
  }
  barrier.emplace(used, SliceDone{&in, &opts, &phase});
  go.count_down();
  work(0);
  for (std::thread& t : threads) t.join();
}

}  // namespace

bool Argon2HasAVX2() { return argon2::kFillAVX2 != nullptr && CpuHasAVX2(); }

uint32_t HardwareThreads() {
  cpu_set_t set;
  CPU_ZERO(&set);
  // The affinity mask counts the processors this thread may run on, which can be fewer than the
  // machine has.
  if (::sched_getaffinity(0, sizeof set, &set) == 0) {
    int n = CPU_COUNT(&set);
    if (n > 0) return static_cast<uint32_t>(n);
  }
  return std::max(1u, std::thread::hardware_concurrency());
}

Result<Bytes> Argon2Key(const Argon2Params& prm, ByteView password, ByteView salt, ByteView secret, ByteView associated,
                        const Argon2Options& opts) {
  if (prm.type != Argon2Type::kD && prm.type != Argon2Type::kID) Bug("unknown type");
  if (prm.version != kArgon2Version10 && prm.version != kArgon2Version13) Bug("unknown version");
  if (prm.passes < 1 || prm.lanes < 1 || prm.lanes > 0xFFFFFF || prm.tag_len < 1) Bug("parameters out of range");
  if (static_cast<uint64_t>(prm.memory_kib) < 8ull * prm.lanes) Bug("memory below 8 KiB per lane");

  // H0 over the parameters and inputs; the memory is the requested amount, before rounding.
  uint8_t h0[64 + 8];
  {
    crypto::Blake2bHasher h(64);
    uint8_t w[4];
    for (uint32_t v :
         {prm.lanes, prm.tag_len, prm.memory_kib, prm.passes, prm.version, static_cast<uint32_t>(prm.type)}) {
      StoreLE32(w, v);
      h.Update(w);
    }
    for (ByteView s : {password, salt, secret, associated}) {
      // Each input follows its own length, so moving a byte from the end of the password to the
      // start of the salt gives another hash.
      StoreLE32(w, static_cast<uint32_t>(s.size()));
      h.Update(w);
      h.Update(s);
    }
    Bytes d = h.Final();
    std::memcpy(h0, d.data(), 64);
    crypto::Wipe(d);
  }
  if (opts.on_h0) opts.on_h0(ByteView(h0, 64));

  const uint64_t p = prm.lanes;
  // Rounded down to a multiple of four blocks per lane, so that slices are equal: 100 KiB and 3
  // lanes give 96 blocks, lanes of 32 and segments of 8.
  uint64_t blocks = std::max(8 * p, 4 * p * (prm.memory_kib / (4 * p)));
  VN_TRY(Matrix matrix, Matrix::Make(blocks));
  Instance in{matrix.data(), prm.passes,           prm.lanes, blocks, blocks / p, blocks / p / kSyncPoints, prm.type,
              prm.version,   &argon2::FillPortable};
  bool avx2 = opts.impl != Argon2Options::Impl::kPortable && Argon2HasAVX2();
  if (avx2) in.fill = argon2::kFillAVX2;

  // The first two blocks of every lane.
  uint8_t bytes[sizeof(Block)];
  for (uint32_t l = 0; l < prm.lanes; l++) {
    for (uint32_t j = 0; j < 2; j++) {
      // The 8 bytes after H0 hold the block's column and its lane; they alone differ between these
      // starting blocks.
      StoreLE32(h0 + 64, j);
      StoreLE32(h0 + 68, l);
      HashPrime(bytes, {ByteView(h0, sizeof h0)});
      Block& b = in.mem[l * in.lane_length + j];
      for (int i = 0; i < kWords; i++) b.v[i] = LoadLE64(bytes + 8 * i);
    }
  }
  crypto::SecureZero(h0, sizeof h0);

  uint32_t workers = opts.workers != 0 ? opts.workers : HardwareThreads();
  // A lane's segment can't be split, so threads beyond the number of lanes would have nothing to
  // do.
  workers = std::min<uint32_t>(workers, prm.lanes);
  Process(in, workers, opts);

  // The final block: the XOR of every lane's last block.
  Block final = in.mem[in.lane_length - 1];
  for (uint32_t l = 1; l < prm.lanes; l++) {
    const Block& b = in.mem[l * in.lane_length + in.lane_length - 1];
    for (int i = 0; i < kWords; i++) final.v[i] ^= b.v[i];
  }
  for (int i = 0; i < kWords; i++) StoreLE64(bytes + 8 * i, final.v[i]);
  Bytes tag(prm.tag_len);
  HashPrime(tag, {ByteView(bytes, sizeof bytes)});
  // These buffers could reproduce the tag, so they are wiped; the tag itself is the caller's to
  // wipe.
  crypto::SecureZero(bytes, sizeof bytes);
  crypto::SecureZero(&final, sizeof final);
  return tag;
}

}  // namespace vn::pw::kdbx
