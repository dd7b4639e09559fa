/*
 * Enforces a per-input heap budget through the sanitizer's allocation hooks, and keeps the
 * name-to-function table of targets. A BudgetScope sets the limit and arms the hooks for its
 * lifetime; while armed, they keep a running count of live bytes and abort with a report once it
 * passes the limit. Fail disarms the hooks before it reports.
 */
#include "fuzz.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <map>

// Provided by the sanitizer runtime when the build has one; absent otherwise, and then the
// budget is not enforced.
extern "C" {
__attribute__((weak)) int __sanitizer_install_malloc_and_free_hooks(void (*malloc_hook)(const volatile void*, size_t),
                                                                    void (*free_hook)(const volatile void*));
__attribute__((weak)) size_t __sanitizer_get_allocated_size(const volatile void* p);
__attribute__((weak)) void __sanitizer_print_stack_trace();
}

namespace vn::fuzz {

namespace {

std::atomic<bool> g_armed{false};
std::atomic<bool> g_reporting{false};
// Signed, because freeing a block allocated before arming subtracts bytes that were never added
// and can take the count below zero.
std::atomic<long long> g_live{0};
size_t g_budget = 0;
size_t g_input = 0;

[[noreturn]] void OverBudget(const char* what, size_t bytes) {
  // Report once; the report itself allocates.
  g_armed.store(false);
  // A second thread that goes over budget while the first is still reporting aborts here.
  if (g_reporting.exchange(true)) std::abort();
  std::fprintf(stderr,
               "==vn-fuzz== allocation budget exceeded: %s of %zu bytes for an input of %zu bytes "
               "(budget %zu bytes)\n",
               what, bytes, g_input, g_budget);
  if (__sanitizer_print_stack_trace) __sanitizer_print_stack_trace();
  std::abort();
}

void OnMalloc(const volatile void* p, size_t size) {
  if (!g_armed.load(std::memory_order_relaxed)) return;
  // Checked before the addition, so a huge request is reported as itself and not as heap growth.
  if (size > g_budget) OverBudget("one allocation", size);
  long long live =
      g_live.fetch_add(static_cast<long long>(size), std::memory_order_relaxed) + static_cast<long long>(size);
  if (live > static_cast<long long>(g_budget)) OverBudget("live heap growth", static_cast<size_t>(live));
}

void OnFree(const volatile void* p) {
  if (!g_armed.load(std::memory_order_relaxed) || p == nullptr) return;
  g_live.fetch_sub(static_cast<long long>(__sanitizer_get_allocated_size(p)), std::memory_order_relaxed);
}

bool InstallHooks() {
  // An undefined weak function has a null address, so this tests whether the runtime supplies
  // both.
  if (!__sanitizer_install_malloc_and_free_hooks || !__sanitizer_get_allocated_size) return false;
  return __sanitizer_install_malloc_and_free_hooks(OnMalloc, OnFree) != 0;
}

}  // namespace

bool Verbose() {
  static const bool verbose = std::getenv("VN_FUZZ_VERBOSE") != nullptr;
  return verbose;
}

// 32 MiB plus 256 bytes per input byte: 1,000 bytes of input give 33,554,432 + 256,000 =
// 33,810,432.
size_t AllocBudget(size_t n) { return (size_t{32} << 20) + 256 * n; }

BudgetScope::BudgetScope(size_t input_size) {
  static const bool hooked = InstallHooks();
  if (!hooked) return;
  g_input = input_size;
  g_budget = AllocBudget(input_size);
  g_live.store(0);
  // Armed last, once the limit and the zeroed count are in place for this input.
  g_armed.store(true);
}

BudgetScope::~BudgetScope() { g_armed.store(false); }

const char* g_current_input = nullptr;

namespace {

// Filled while the program starts, before main; read only after.
std::map<std::string_view, TargetFn>& Targets() {
  // Built on first use, since registrations in other source files may run before this file's own
  // statics are initialized. Keys are views, so registered names must outlive the table.
  static auto* targets = new std::map<std::string_view, TargetFn>();
  return *targets;
}

}  // namespace

Registration::Registration(const char* name, TargetFn fn) {
  if (!Targets().emplace(name, fn).second) {
    std::fprintf(stderr, "==vn-fuzz== two targets named %s\n", name);
    std::abort();
  }
}

TargetFn FindTarget(std::string_view name) {
  auto it = Targets().find(name);
  return it == Targets().end() ? nullptr : it->second;
}

void Fail(const char* file, int line, const char* cond, std::string_view detail) {
  g_armed.store(false);
  std::fprintf(stderr, "==vn-fuzz== %s:%d: property failed: %s\n", file, line, cond);
  if (!detail.empty()) std::fprintf(stderr, "==vn-fuzz== %.*s\n", static_cast<int>(detail.size()), detail.data());
  std::abort();
}

}  // namespace vn::fuzz
