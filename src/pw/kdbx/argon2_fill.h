// The compression function G of Argon2 in its two forms, shared by argon2.cpp and the AVX2
// file. Kept free of C++ library headers: the AVX2 file is compiled for AVX2, and any inline
// library code it instantiated could be picked for the whole program.
#pragma once

#include <stdint.h>

namespace vn::pw::kdbx::argon2 {

inline constexpr int kWords = 128;

struct alignas(64) Block {
  uint64_t v[kWords];
};

// out = G(x, y), or out ^= G(x, y) when withXor. out may be x or y.
using FillFn = void (*)(const Block* x, const Block* y, Block* out, bool with_xor);

void FillPortable(const Block* x, const Block* y, Block* out, bool with_xor);
// Null when the program was built for a processor without the AVX2 form.
extern const FillFn kFillAVX2;

}  // namespace vn::pw::kdbx::argon2
