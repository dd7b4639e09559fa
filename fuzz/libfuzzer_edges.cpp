// Edge coverage for libFuzzer from g++'s -fsanitize-coverage=trace-pc.
//
// g++ calls __sanitizer_cov_trace_pc() at the start of every basic block, and libFuzzer no longer
// understands that form. Here each call marks the edge from the previous block (the two blocks'
// addresses hashed together, as AFL does) in a table of 8-bit counters that libFuzzer is given as
// an inline-counter module; the table's slots are described to it as pseudo-PCs so that its
// coverage figure ("cov:") counts the edges seen. g++'s -fsanitize-coverage=trace-cmp hooks are
// libFuzzer's own, except the floating-point ones, which are no-ops here.
//
// The runtime archive's own __sanitizer_cov_trace_pc is weakened at build time so that this one
// takes its place.
#include <cstddef>
#include <cstdint>

#define VN_NO_INSTRUMENT __attribute__((no_sanitize_coverage, no_sanitize_address, no_sanitize_undefined))

extern "C" void __sanitizer_cov_8bit_counters_init(uint8_t* start, uint8_t* stop);
extern "C" void __sanitizer_cov_pcs_init(const uintptr_t* start, const uintptr_t* stop);

namespace {

constexpr size_t kSlots = size_t{1} << 17;
alignas(4096) uint8_t g_counters[kSlots];
alignas(4096) uintptr_t g_pcs[2 * kSlots];  // (pc, flags) pairs
uintptr_t g_prev = 0;

VN_NO_INSTRUMENT inline uintptr_t Mix(uintptr_t pc) { return (pc * 0x9E3779B97F4A7C15ull) >> 29; }

struct Register {
  VN_NO_INSTRUMENT Register() {
    for (size_t i = 0; i < kSlots; i++) g_pcs[2 * i] = i + 1;
    __sanitizer_cov_8bit_counters_init(g_counters, g_counters + kSlots);
    __sanitizer_cov_pcs_init(g_pcs, g_pcs + 2 * kSlots);
  }
};
__attribute__((init_priority(101))) Register g_register;

}  // namespace

extern "C" VN_NO_INSTRUMENT void __sanitizer_cov_trace_pc() {
  uintptr_t h = Mix(reinterpret_cast<uintptr_t>(__builtin_return_address(0)));
  g_counters[(h ^ g_prev) & (kSlots - 1)]++;
  g_prev = h >> 1;
}

extern "C" VN_NO_INSTRUMENT void __sanitizer_cov_trace_cmpf(float, float) {}
extern "C" VN_NO_INSTRUMENT void __sanitizer_cov_trace_cmpd(double, double) {}
