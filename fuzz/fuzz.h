// Shared pieces of the fuzz targets.
//
// A target is one file in fuzz/targets/ that defines its body with VN_FUZZ_TARGET:
//
//   VN_FUZZ_TARGET(data) {
//     auto r = vn::plist::DecodeBinary(data);
//     VN_FUZZ_EXPECT(r || vn::Is(r.error(), vn::plist::ErrMalformed), r.error().Message());
//   }
//
// The macro defines LLVMFuzzerTestOneInput, so the same file links with libFuzzer or with the
// plain driver that replays a corpus. Around every input it arms an allocation budget: a reader
// that reserves memory in proportion to counts or lengths it read, rather than to the bytes it
// was given, stops the run with a report naming the allocation.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <string>
#include <string_view>

namespace vn::fuzz {

// Bytes an input of n bytes may have live at once, above what was live before it, and the
// largest single allocation it may make.
size_t AllocBudget(size_t n);

// Arms the allocation budget for the current input.
class BudgetScope {
 public:
  explicit BudgetScope(size_t input_size);
  ~BudgetScope();
  BudgetScope(const BudgetScope&) = delete;
  BudgetScope& operator=(const BudgetScope&) = delete;
};

// Whether VN_FUZZ_VERBOSE is set: targets then print what they saw (for checking seeds).
bool Verbose();

// Reports a broken property of a target (with the input's bytes in hex when short) and aborts.
[[noreturn]] void Fail(const char* file, int line, const char* cond, std::string_view detail);

// The targets linked into one program, by name (see VN_FUZZ_TARGET).
using TargetFn = int (*)(const uint8_t* data, size_t size);
struct Registration {
  Registration(const char* name, TargetFn fn);
};
// The target of that name, or null.
TargetFn FindTarget(std::string_view name);

// Splits the input into a few parts: the first byte (a selector) and the rest, and similar.
class Input {
 public:
  explicit Input(std::string_view data) : p_(data.data()), n_(data.size()) {}
  size_t size() const { return n_; }
  bool empty() const { return n_ == 0; }
  // One byte, 0 when none are left.
  uint8_t Byte() {
    if (n_ == 0) return 0;
    uint8_t b = static_cast<uint8_t>(*p_);
    ++p_;
    --n_;
    return b;
  }
  // Up to `max` bytes, as text.
  std::string_view Take(size_t max) {
    size_t k = max < n_ ? max : n_;
    std::string_view s(p_, k);
    p_ += k;
    n_ -= k;
    return s;
  }
  // Text up to the next "\n--\n" separator (or the end), the separator consumed.
  std::string_view Part() {
    std::string_view rest(p_, n_);
    size_t at = rest.find("\n--\n");
    size_t k = at == std::string_view::npos ? n_ : at;
    std::string_view s(p_, k);
    size_t skip = at == std::string_view::npos ? k : k + 4;
    p_ += skip;
    n_ -= skip;
    return s;
  }
  std::string_view Rest() { return Take(n_); }

 private:
  const char* p_;
  size_t n_;
};

}  // namespace vn::fuzz

#define VN_FUZZ_EXPECT(cond, detail)                                    \
  do {                                                                  \
    if (!(cond)) ::vn::fuzz::Fail(__FILE__, __LINE__, #cond, (detail)); \
  } while (0)

// A target's one-off set-up (lowered limits, say) belongs in its body behind a function-local
// static, so that it runs in the program that replays that target and nowhere else.
#ifdef VN_FUZZ_NAME
// The test build links every target into one program (fuzz_regress) that replays the corpus of
// the target its first argument names: each target registers its body under its name.
#define VN_FUZZ_STRINGIFY2(x) #x
#define VN_FUZZ_STRINGIFY(x) VN_FUZZ_STRINGIFY2(x)
#define VN_FUZZ_TARGET(data)                                                                              \
  static void VnFuzzBody(std::string_view data);                                                          \
  static int VnFuzzOne(const uint8_t* bytes, size_t size) {                                               \
    ::vn::fuzz::BudgetScope vn_fuzz_budget(size);                                                         \
    VnFuzzBody(std::string_view(reinterpret_cast<const char*>(bytes), size));                             \
    return 0;                                                                                             \
  }                                                                                                       \
  static const ::vn::fuzz::Registration vn_fuzz_registration(VN_FUZZ_STRINGIFY(VN_FUZZ_NAME), VnFuzzOne); \
  static void VnFuzzBody(std::string_view data)
#else
#define VN_FUZZ_TARGET(data)                                                  \
  static void VnFuzzBody(std::string_view data);                              \
  extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size) {  \
    ::vn::fuzz::BudgetScope vn_fuzz_budget(size);                             \
    VnFuzzBody(std::string_view(reinterpret_cast<const char*>(bytes), size)); \
    return 0;                                                                 \
  }                                                                           \
  static void VnFuzzBody(std::string_view data)
#endif
