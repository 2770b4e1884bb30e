#include "zurud/detail/hostpara-kernels.hpp"

// Hosts kept as their rows' states: the rows of a small host over many
// states are written as state indices, a plane a row, and its sites are
// finished from those. In a host of a few rows nearly every site holds one
// state (or none), and most others two: the smallest and the largest index
// over the rows, and the cells of those two, tell them apart 32 sites at a
// time, and only the sites of three states or more are counted, one by
// one, from their few rows.
#include <algorithm>
#include <bit>

#include "zurud/detail/hostpara-many-avx2.hpp"

namespace zurud::hostpara::detail {

namespace {

// Sites from..n-1 of the rows, a cell at a time: the plain way, and the
// vector kernel's last sites.
void fold_row_states_from(const site_rule& rule, const char* const* rows,
                          std::size_t nrows, std::size_t n, std::size_t plane,
                          std::size_t from, std::uint8_t* acc) {
  for (std::size_t r = 0; r < nrows; ++r) {
    const char* const row = rows[r];
    std::uint8_t* const to = acc + (plane + r) * n;
    for (std::size_t j = from; j < n; ++j) {
      const std::size_t s = rule.index[static_cast<unsigned char>(row[j])];
      to[j] = static_cast<std::uint8_t>(s < rule.k ? s + 1 : 0);
    }
  }
}

// The counts of site j's states from its `used` rows: c[0..k) (of at most
// 32 states).
inline void site_counts(const site_rule& rule, const std::uint8_t* acc,
                        std::size_t n, std::size_t used, std::size_t j,
                        unsigned* c) {
  std::fill_n(c, rule.k, 0u);
  for (std::size_t i = 0; i < used; ++i)
    if (const unsigned v = acc[i * n + j]; v != 0) ++c[v - 1];
}

void finish_row_states_plain(const site_rule& rule, kernel_scratch& x,
                             const std::uint8_t* acc, std::size_t n,
                             std::size_t used, std::size_t first,
                             std::size_t count, block_out out) {
  unsigned c[mask_states];
  for (std::size_t j = 0; j < count; ++j) {
    site_counts(rule, acc, n, used, first + j, c);
    finish_site(rule, x.terms, c, j, out);
  }
}

#ifdef ZURUD_X86_MANY

using many::load;
using many::store;

__attribute__((target("avx2"))) void fold_row_states_avx2(
    const site_rule& rule, const char* const* rows, std::size_t nrows,
    std::size_t n, std::size_t plane, std::uint8_t* acc) {
  const many::state_index states(rule, 0, 1);
  const std::size_t vec = n & ~std::size_t{31};
  for (std::size_t r = 0; r < nrows; ++r) {
    const char* const row = rows[r];
    std::uint8_t* const to = acc + (plane + r) * n;
    for (std::size_t j = 0; j < vec; j += 32)
      store(to + j, states.of(load(row + j)));
  }
  fold_row_states_from(rule, rows, nrows, n, plane, vec, acc);
}

// The states of site j (from its `used` rows) as a mask, and their counts
// in c (valid for the states of the mask only).
inline std::uint32_t site_states(const std::uint8_t* acc, std::size_t n,
                                 std::size_t used, std::size_t j, unsigned* c) {
  std::uint32_t met = 0;
  for (std::size_t i = 0; i < used; ++i) {
    const unsigned v = acc[i * n + j];
    if (v == 0) continue;
    const std::uint32_t bit = std::uint32_t{1} << (v - 1);
    if ((met & bit) == 0) c[v - 1] = 0;
    met |= bit;
    ++c[v - 1];
  }
  return met;
}

// The plain site rule, 32 sites at a time: over the rows, the smallest
// index - 1 (a cell of no state wraps to 255) and the largest index; a site
// holds one state where they meet, none where the largest is 0. Where a
// block has sites of more, the cells of those two states are counted too:
// a site whose rows hold no others has two states, whose modal value (one
// ahead, or the two tied) and entropy come from the two counts. Codes of
// one state come by byte shuffles, of two from the memo by their mask;
// entropies of one state are 0, of fewer than two cells -99. Only the few
// sites of three states or more are counted from their rows one by one.
__attribute__((target("avx2"))) void finish_row_states_avx2(
    const site_rule& rule, kernel_scratch& x, const std::uint8_t* acc,
    std::size_t n, std::size_t used, std::size_t first, std::size_t count,
    block_out out) {
  const bool codes = rule.formula != formula_type::ENTROPY;
  const bool modal = rule.formula == formula_type::MODUS;
  const many::single_codes single(rule);
  mask_code_memo& memo = mask_code_memo::of(x);
  const __m256i zero = _mm256_setzero_si256(), one = _mm256_set1_epi8(1),
                ones = _mm256_set1_epi8(-1),
                missing = _mm256_set1_epi8(undefined_char),
                rows = _mm256_set1_epi8(static_cast<char>(used));
  const __m256 minus_99 = _mm256_set1_ps(undefined_real);
  // Fewer than two cells of a state: more than used - 2 rows without one.
  const __m256i most_empty =
      _mm256_set1_epi8(static_cast<char>(used >= 2 ? used - 2 : 0));
  unsigned c[mask_states];
  const auto several = [&](std::size_t t) {
    const std::uint32_t met = site_states(acc, n, used, first + t, c);
    if (codes) {
      std::uint32_t mask = met;
      if (modal) {
        unsigned best = 0;
        for (std::uint32_t m = met; m != 0; m &= m - 1)
          best = std::max(best, c[std::countr_zero(m)]);
        mask = 0;
        for (std::uint32_t m = met; m != 0; m &= m - 1)
          if (c[std::countr_zero(m)] == best)
            mask |= std::uint32_t{1} << std::countr_zero(m);
      }
      memo.put(rule, out, t, mask);
      return;
    }
    state_count found[mask_states];
    std::size_t m = 0;
    for (std::uint32_t b = met; b != 0; b &= b - 1) {
      const auto s = static_cast<std::size_t>(std::countr_zero(b));
      found[m++] = {s, c[s]};
    }
    finish_sparse(rule, x.terms, found, m, t, out);
  };
  const std::size_t vec = count & ~std::size_t{31};
  for (std::size_t t0 = 0; t0 < vec; t0 += 32) {
    const std::uint8_t* const site = acc + first + t0;
    __m256i lo = ones, hi = zero, empty = zero;
    for (std::size_t i = 0; i < used; ++i) {
      const __m256i p = load(site + i * n);
      lo = _mm256_min_epu8(lo, _mm256_sub_epi8(p, one));
      hi = _mm256_max_epu8(hi, p);
      empty = _mm256_sub_epi8(empty, _mm256_cmpeq_epi8(p, zero));
    }
    const __m256i none = _mm256_cmpeq_epi8(hi, zero);
    const __m256i lo1 = _mm256_add_epi8(lo, one);
    __m256i alone = _mm256_andnot_si256(none, _mm256_cmpeq_epi8(hi, lo1));
    __m256i code = missing;
    if (codes) code = _mm256_blendv_epi8(missing, single.of(lo), alone);
    auto rest = ~static_cast<unsigned>(
        _mm256_movemask_epi8(_mm256_or_si256(alone, none)));
    unsigned two = 0;
    alignas(32) std::uint8_t low[32], high[32], cl[32], ch[32];
    if (rest != 0) {
      // The cells of the smallest and the largest state.
      __m256i nl = zero, nh = zero;
      for (std::size_t i = 0; i < used; ++i) {
        const __m256i p = load(site + i * n);
        nl = _mm256_sub_epi8(nl, _mm256_cmpeq_epi8(p, lo1));
        nh = _mm256_sub_epi8(nh, _mm256_cmpeq_epi8(p, hi));
      }
      const __m256i pair = _mm256_cmpeq_epi8(
          _mm256_add_epi8(_mm256_add_epi8(nl, nh), empty), rows);
      two = rest & static_cast<unsigned>(_mm256_movemask_epi8(pair));
      rest &= ~two;
      if (modal) {
        // One of two ahead is the modal value alone.
        const __m256i lo_ahead = _mm256_cmpgt_epi8(nl, nh),
                      hi_ahead = _mm256_cmpgt_epi8(nh, nl);
        const __m256i ahead =
            _mm256_and_si256(pair, _mm256_or_si256(lo_ahead, hi_ahead));
        const __m256i winner = _mm256_blendv_epi8(
            single.of(_mm256_sub_epi8(hi, one)), single.of(lo), lo_ahead);
        code = _mm256_blendv_epi8(code, winner, ahead);
        alone = _mm256_or_si256(alone, ahead);
        two &= ~static_cast<unsigned>(_mm256_movemask_epi8(ahead));
      }
      _mm256_store_si256(reinterpret_cast<__m256i*>(low), lo);
      _mm256_store_si256(reinterpret_cast<__m256i*>(high), hi);
      _mm256_store_si256(reinterpret_cast<__m256i*>(cl), nl);
      _mm256_store_si256(reinterpret_cast<__m256i*>(ch), nh);
    }
    const auto pair_mask = [&](std::size_t t) {
      return std::uint32_t{1} << low[t] | std::uint32_t{1} << (high[t] - 1);
    };
    if (codes) {
      const __m256i no_code = _mm256_cmpeq_epi8(code, zero);
      if ((rule.foreign == 0 || (rest | two) == 0) &&
          _mm256_testz_si256(no_code, no_code)) {
        store(out.dout + t0, code);
        // In order: polymorphisms are listed by site.
        for (unsigned b = two | rest; b != 0; b &= b - 1) {
          const auto t = static_cast<std::size_t>(std::countr_zero(b));
          if ((two >> t & 1) != 0)
            memo.put(rule, out, t0 + t, pair_mask(t));
          else
            several(t0 + t);
        }
        continue;
      }
      // A state or a set may lack a code: site by site, in order.
      alignas(32) char cell[32];
      _mm256_store_si256(reinterpret_cast<__m256i*>(cell), code);
      for (std::size_t t = 0; t < 32; ++t) {
        if ((two >> t & 1) != 0) {
          memo.put(rule, out, t0 + t, pair_mask(t));
        } else if ((rest >> t & 1) != 0) {
          several(t0 + t);
        } else {
          if (cell[t] == 0) throw constraint_error(key_not_in_map_msg);
          out.dout[t0 + t] = cell[t];
        }
      }
      continue;
    }
    const __m256i undefined =
        used >= 2 ? _mm256_andnot_si256(
                        _mm256_cmpeq_epi8(_mm256_max_epu8(empty, most_empty),
                                          most_empty),
                        ones)
                  : ones;
    const __m128i halves[2] = {_mm256_castsi256_si128(undefined),
                               _mm256_extracti128_si256(undefined, 1)};
    for (int g = 0; g < 4; ++g) {
      const __m128i bytes =
          g % 2 == 0 ? halves[g / 2] : _mm_srli_si128(halves[g / 2], 8);
      const __m256 m = _mm256_castsi256_ps(_mm256_cvtepi8_epi32(bytes));
      _mm256_storeu_ps(out.qout + t0 + 8 * g, _mm256_and_ps(m, minus_99));
    }
    // Sites of two states (two cells at least): the two terms sum alike in
    // either order, so the larger count and the rest give the value.
    for (; two != 0; two &= two - 1) {
      const auto t = static_cast<std::size_t>(std::countr_zero(two));
      const unsigned all = cl[t] + ch[t], top = std::max(cl[t], ch[t]);
      const float h = (0.0f - x.terms(top, all)) - x.terms(all - top, all);
      out.qout[t0 + t] = h / rule.max_ent[all - 1];
    }
    for (; rest != 0; rest &= rest - 1)
      several(t0 + static_cast<std::size_t>(std::countr_zero(rest)));
  }
  finish_row_states_plain(rule, x, acc, n, used, first + vec, count - vec,
                          out.from(vec, 1));
}

#endif

}  // namespace

void fold_row_states(const site_rule& rule, const char* const* rows,
                     std::size_t nrows, std::size_t n, std::size_t plane,
                     std::uint8_t* acc) {
#ifdef ZURUD_X86_MANY
  if (zurud::detail::use_avx2())
    return fold_row_states_avx2(rule, rows, nrows, n, plane, acc);
#endif
  fold_row_states_from(rule, rows, nrows, n, plane, 0, acc);
}

void finish_row_states(const site_rule& rule, kernel_scratch& scratch,
                       const std::uint8_t* acc, std::size_t n, std::size_t used,
                       std::size_t first, std::size_t count, block_out out) {
#ifdef ZURUD_X86_MANY
  // The vector finisher serves the plain site rule of codes and entropies.
  if (zurud::detail::use_avx2() && rule.plain && rule.k <= mask_states &&
      (rule.formula == formula_type::CONSENSUS ||
       rule.formula == formula_type::MODUS ||
       rule.formula == formula_type::ENTROPY))
    return finish_row_states_avx2(rule, scratch, acc, n, used, first, count,
                                  out);
#endif
  finish_row_states_plain(rule, scratch, acc, n, used, first, count, out);
}

void count_row_states(const site_rule& rule, const std::uint8_t* acc,
                      std::size_t n, std::size_t used, std::size_t first,
                      std::size_t count, std::uint32_t* out) {
  std::fill_n(out, rule.k * count, 0u);
  for (std::size_t i = 0; i < used; ++i) {
    const std::uint8_t* const row = acc + i * n + first;
    for (std::size_t j = 0; j < count; ++j)
      if (row[j] != 0) ++out[(row[j] - 1u) * count + j];
  }
}

}  // namespace zurud::hostpara::detail
