// The AVX2 form of Argon2's G: a block is 32 vectors of four words; each row of the BlaMka
// permutation is four vectors (the BLAKE2b diagonal trick), and each pair of columns is
// gathered from the rows' 128-bit halves.
#include "pw/kdbx/argon2_fill.h"

#if defined(__x86_64__)

#pragma GCC push_options
#pragma GCC target("avx2")
#include <immintrin.h>

namespace vn::pw::kdbx::argon2 {

namespace {

// x + y + 2 * lo32(x) * lo32(y), per 64-bit word.
inline __m256i F(__m256i x, __m256i y) {
  __m256i xy = _mm256_mul_epu32(x, y);
  return _mm256_add_epi64(_mm256_add_epi64(x, y), _mm256_add_epi64(xy, xy));
}

// Right rotations of 64-bit words.
inline __m256i Rotr32(__m256i x) { return _mm256_shuffle_epi32(x, _MM_SHUFFLE(2, 3, 0, 1)); }
inline __m256i Rotr24(__m256i x) {
  const __m256i m = _mm256_setr_epi8(3, 4, 5, 6, 7, 0, 1, 2, 11, 12, 13, 14, 15, 8, 9, 10, 3, 4, 5, 6, 7, 0, 1, 2, 11,
                                     12, 13, 14, 15, 8, 9, 10);
  return _mm256_shuffle_epi8(x, m);
}
inline __m256i Rotr16(__m256i x) {
  const __m256i m = _mm256_setr_epi8(2, 3, 4, 5, 6, 7, 0, 1, 10, 11, 12, 13, 14, 15, 8, 9, 2, 3, 4, 5, 6, 7, 0, 1, 10,
                                     11, 12, 13, 14, 15, 8, 9);
  return _mm256_shuffle_epi8(x, m);
}
inline __m256i Rotr63(__m256i x) { return _mm256_or_si256(_mm256_srli_epi64(x, 63), _mm256_add_epi64(x, x)); }

// GB on four lanes at once.
inline void GB(__m256i& a, __m256i& b, __m256i& c, __m256i& d) {
  a = F(a, b);
  d = Rotr32(_mm256_xor_si256(d, a));
  c = F(c, d);
  b = Rotr24(_mm256_xor_si256(b, c));
  a = F(a, b);
  d = Rotr16(_mm256_xor_si256(d, a));
  c = F(c, d);
  b = Rotr63(_mm256_xor_si256(b, c));
}

// The permutation P on 16 words held as a = w0..w3, b = w4..w7, c = w8..w11, d = w12..w15:
// GB down the columns, then down the diagonals (b, c, d turned by 1, 2, 3 words and back).
inline void P(__m256i& a, __m256i& b, __m256i& c, __m256i& d) {
  GB(a, b, c, d);
  b = _mm256_permute4x64_epi64(b, _MM_SHUFFLE(0, 3, 2, 1));
  c = _mm256_permute4x64_epi64(c, _MM_SHUFFLE(1, 0, 3, 2));
  d = _mm256_permute4x64_epi64(d, _MM_SHUFFLE(2, 1, 0, 3));
  GB(a, b, c, d);
  b = _mm256_permute4x64_epi64(b, _MM_SHUFFLE(2, 1, 0, 3));
  c = _mm256_permute4x64_epi64(c, _MM_SHUFFLE(1, 0, 3, 2));
  d = _mm256_permute4x64_epi64(d, _MM_SHUFFLE(0, 3, 2, 1));
}

void FillAVX2Impl(const Block* x, const Block* y, Block* out, bool with_xor) {
  const __m256i* xv = reinterpret_cast<const __m256i*>(x->v);
  const __m256i* yv = reinterpret_cast<const __m256i*>(y->v);
  __m256i r[32], z[32];
  for (int i = 0; i < 32; i++) {
    r[i] = _mm256_xor_si256(_mm256_load_si256(xv + i), _mm256_load_si256(yv + i));
    z[i] = r[i];
  }
  // Rows: words 16k .. 16k + 15 are vectors 4k .. 4k + 3.
  for (int k = 0; k < 8; k++) P(z[4 * k], z[4 * k + 1], z[4 * k + 2], z[4 * k + 3]);
  // Columns: the pair of columns 4c, 4c + 1 lies in the low halves of vector c of every row,
  // the pair 4c + 2, 4c + 3 in the high halves. Row r's vector c is z[4r + c].
  for (int c = 0; c < 4; c++) {
    __m256i a0 = _mm256_permute2x128_si256(z[c], z[4 + c], 0x20);
    __m256i a1 = _mm256_permute2x128_si256(z[c], z[4 + c], 0x31);
    __m256i b0 = _mm256_permute2x128_si256(z[8 + c], z[12 + c], 0x20);
    __m256i b1 = _mm256_permute2x128_si256(z[8 + c], z[12 + c], 0x31);
    __m256i c0 = _mm256_permute2x128_si256(z[16 + c], z[20 + c], 0x20);
    __m256i c1 = _mm256_permute2x128_si256(z[16 + c], z[20 + c], 0x31);
    __m256i d0 = _mm256_permute2x128_si256(z[24 + c], z[28 + c], 0x20);
    __m256i d1 = _mm256_permute2x128_si256(z[24 + c], z[28 + c], 0x31);
    P(a0, b0, c0, d0);
    P(a1, b1, c1, d1);
    z[c] = _mm256_permute2x128_si256(a0, a1, 0x20);
    z[4 + c] = _mm256_permute2x128_si256(a0, a1, 0x31);
    z[8 + c] = _mm256_permute2x128_si256(b0, b1, 0x20);
    z[12 + c] = _mm256_permute2x128_si256(b0, b1, 0x31);
    z[16 + c] = _mm256_permute2x128_si256(c0, c1, 0x20);
    z[20 + c] = _mm256_permute2x128_si256(c0, c1, 0x31);
    z[24 + c] = _mm256_permute2x128_si256(d0, d1, 0x20);
    z[28 + c] = _mm256_permute2x128_si256(d0, d1, 0x31);
  }
  __m256i* ov = reinterpret_cast<__m256i*>(out->v);
  if (with_xor) {
    for (int i = 0; i < 32; i++)
      _mm256_store_si256(ov + i, _mm256_xor_si256(_mm256_load_si256(ov + i), _mm256_xor_si256(z[i], r[i])));
  } else {
    for (int i = 0; i < 32; i++) _mm256_store_si256(ov + i, _mm256_xor_si256(z[i], r[i]));
  }
}

}  // namespace

const FillFn kFillAVX2 = &FillAVX2Impl;

}  // namespace vn::pw::kdbx::argon2

#pragma GCC pop_options

#else

namespace vn::pw::kdbx::argon2 {
const FillFn kFillAVX2 = nullptr;
}

#endif
