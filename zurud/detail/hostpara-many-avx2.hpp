// Inside the group-character engine: the AVX2 pieces that the kernels of
// many states (more than eight: proteins, standard characters) share, for
// x86-64 with GCC or Clang. Not part of the library's interface.
#pragma once
#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>

#include "zurud/detail/hostpara-kernels.hpp"

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#include <immintrin.h>
#define ZURUD_X86_MANY 1
#endif

#ifdef ZURUD_X86_MANY

namespace zurud::hostpara::detail::many {

__attribute__((target("avx2"))) inline __m256i load(const void* p) {
  return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
}
__attribute__((target("avx2"))) inline void store(void* p, __m256i v) {
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), v);
}
__attribute__((target("avx2"))) inline __m256i table16(const void* t) {
  return _mm256_broadcastsi128_si256(
      _mm_loadu_si128(reinterpret_cast<const __m128i*>(t)));
}

// The states of 32 bytes by index plus `plus` (`none` for a byte that is no
// state): for each high nibble under which states lie, a table of 16 by the
// low nibble.
struct state_index {
  explicit state_index(const site_rule& rule, std::uint8_t none = 32,
                       std::uint8_t plus = 0) {
    for (unsigned h = 0; h < 16; ++h) {
      std::uint8_t t[16];
      bool used = false;
      for (unsigned l = 0; l < 16; ++l) {
        const std::size_t s = rule.index[h << 4 | l];
        t[l] = static_cast<std::uint8_t>(s < rule.k ? s + plus : none);
        used = used || s < rule.k;
      }
      if (!used) continue;
      nibble[count] = static_cast<std::uint8_t>(h);
      std::memcpy(table[count++], t, sizeof t);
    }
    other = none;
  }
  __attribute__((target("avx2"))) __m256i of(__m256i x) const {
    const __m256i low = _mm256_set1_epi8(15);
    const __m256i l = _mm256_and_si256(x, low);
    const __m256i h = _mm256_and_si256(_mm256_srli_epi16(x, 4), low);
    __m256i index = _mm256_set1_epi8(static_cast<char>(other));
    for (int i = 0; i < count; ++i)
      index = _mm256_blendv_epi8(
          index, _mm256_shuffle_epi8(table16(table[i]), l),
          _mm256_cmpeq_epi8(h, _mm256_set1_epi8(static_cast<char>(nibble[i]))));
    return index;
  }
  int count = 0;
  std::uint8_t other = 32;
  std::uint8_t nibble[16] = {};
  std::uint8_t table[16][16] = {};
};

// The codes of single states by index (0..31), by byte shuffles from two
// tables of 16.
struct single_codes {
  explicit single_codes(const site_rule& rule) {
    std::array<char, 32> code{};
    std::copy(rule.single.begin(), rule.single.end(), code.begin());
    std::memcpy(lo, code.data(), 16);
    std::memcpy(hi, code.data() + 16, 16);
  }
  __attribute__((target("avx2"))) __m256i of(__m256i index) const {
    // Bit 4 of the index, moved to bit 7, picks the upper table.
    return _mm256_blendv_epi8(_mm256_shuffle_epi8(table16(lo), index),
                              _mm256_shuffle_epi8(table16(hi), index),
                              _mm256_slli_epi16(index, 3));
  }
  char lo[16], hi[16];
};

}  // namespace zurud::hostpara::detail::many

#endif
