/*
 * Turns host groups of a discrete associate matrix into host rows: one cell code, one real, one
 * frequency column per valid state, or one group count. The analysis is read from the host
 * matrix's shape, or set by hand, and checked against it. group_engine works either on the rows
 * picked by select(), which must come before each compute, or on a group_folds. group_folds keeps
 * per-host counters, built up by fold() and turned into cells by finish(); each host's counter
 * width depends on how many associations it was said to have. fill_rows_plain computes every cell
 * directly from the group's symbols, with no counters.
 */
#include "zurud/zurud-hostpara.hpp"

// Group characters: the analysis a host matrix asks for, the engine that
// computes host rows a stretch of sites at a time, and the plain reference.
#include <algorithm>
#include <cstring>
#include <memory>
#include <string>

#include "zurud/detail/hostpara-kernels.hpp"

namespace zurud::hostpara {

// ---------------------------------------------------------------------------
// Analyses.

analysis_type analysis_type::of_shape(const char_mat_type& result,
                                      const char_mat_type& chars,
                                      const char_set& valid_states,
                                      bool modal_only) {
  if (chars.char_type() != matrix_type::DISCR)
    throw matrix_error("associate matrix is not discrete");
  const auto formula = [&](formula_type f) {
    return analysis_type(f, valid_states);
  };
  // The host matrix's type and width pick the formula. Any other combination falls out of the
  // switch and throws.
  switch (result.char_type()) {
    case matrix_type::CNTCH:
      // A count matrix fits only a single column: the group size.
      if (result.nchar() == 1) return formula(formula_type::GROUP_SIZE);
      break;
    case matrix_type::DISCR:
      if (result.nchar() == chars.nchar())
        return formula(modal_only ? formula_type::MODUS
                                  : formula_type::CONSENSUS);
      break;
    case matrix_type::QUANT:
      // Entropy first: with a single valid state both widths agree.
      if (result.nchar() == chars.nchar())
        return formula(formula_type::ENTROPY);
      // The width is compared in 64 bits, so a product above the 32-bit range does not wrap. With
      // 100 characters and 4 valid states, a real matrix of 400 columns is read as frequencies.
      if (static_cast<std::int64_t>(result.nchar()) ==
          static_cast<std::int64_t>(chars.nchar()) * valid_states.size())
        return formula(formula_type::FREQUENCIES);
      break;
  }
  throw matrix_error("host matrix shape fits no analysis");
}

analysis_type& analysis_type::with_threshold(fraction_type share) {
  // The check keeps the share in 0 < num/den ≤ 1 with den below 2^32, so num is too. Each cross
  // product that operator== forms is then below 2^64. Returns *this so that setters can be
  // chained.
  if (share.num == 0 || share.num > share.den || share.den >> 32 != 0)
    throw range_error("consensus threshold " + std::to_string(share.num) + "/" +
                          std::to_string(share.den) + " outside 0..1",
                      "a share above 0 and at most 1");
  threshold_ = share;
  return *this;
}

analysis_type& analysis_type::with_minimum(std::uint32_t minimum) {
  // 0 is refused; a minimum of 1 asks for at least one associate with a valid state.
  if (minimum < 1)
    throw range_error("minimum of associates with a state 0 below 1");
  minimum_ = minimum;
  return *this;
}

// Valid states are compared by their member strings, so two sets holding the same symbols are
// equal.
bool operator==(const analysis_type& a, const analysis_type& b) noexcept {
  // A threshold is compared as the share it is: 1/2 is 50/100.
  return a.formula_ == b.formula_ && a.alphabet_ == b.alphabet_ &&
         a.valid_states_.members() == b.valid_states_.members() &&
         a.threshold_.num * b.threshold_.den ==
             b.threshold_.num * a.threshold_.den &&
         a.minimum_ == b.minimum_;
}

std::vector<std::string> analysis_type::state_names() const {
  std::vector<std::string> names;
  for (const char c : valid_states_.members()) {
    // One name per valid state, in member order: a state the alphabet knows is written as the
    // alphabet's code for its bit; any other symbol is written as itself.
    const state_set_type bit = alphabet_.state_of(c);
    names.emplace_back(1, bit != 0 ? alphabet_.code_of(bit) : c);
  }
  return names;
}

matrix_type analysis_type::cell_type() const noexcept {
  switch (formula_) {
    case formula_type::GROUP_SIZE:
      return matrix_type::CNTCH;
    case formula_type::CONSENSUS:
    case formula_type::MODUS:
      return matrix_type::DISCR;
    case formula_type::ENTROPY:
    case formula_type::FREQUENCIES:
      // Entropy and frequencies leave the switch and reach the real-cell return below, as does any
      // value the switch does not name.
      break;
  }
  return matrix_type::QUANT;
}

std::int32_t analysis_type::columns_per_site() const noexcept {
  // Only frequencies widen a site: one column per valid state.
  return formula_ == formula_type::FREQUENCIES ? valid_states_.size() : 1;
}

std::int32_t analysis_type::written_columns(std::int32_t nchar) const {
  if (formula_ == formula_type::GROUP_SIZE) return 1;
  const std::int64_t k = columns_per_site();
  const std::int64_t n = static_cast<std::int64_t>(nchar) * k;
  // The same product as columns(), held to the int32 range only; columns() below also holds it to
  // max_chars.
  if (n > INT32_MAX)
    throw range_error(
        "character count " + std::to_string(n) + " outside 1..2147483647",
        "frequencies of " + std::to_string(nchar) + " characters need " +
            std::to_string(k) + " columns each");
  return static_cast<std::int32_t>(n);
}

std::int32_t analysis_type::columns(std::int32_t nchar) const {
  if (formula_ == formula_type::GROUP_SIZE) return 1;
  const std::int64_t k = columns_per_site();
  const std::int64_t n = static_cast<std::int64_t>(nchar) * k;
  if (n > max_chars)
    throw range_error(
        "character count " + std::to_string(n) + " outside 1..1048576",
        "frequencies of " + std::to_string(nchar) + " characters need " +
            std::to_string(k) + " columns each");
  return static_cast<std::int32_t>(n);
}

// ---------------------------------------------------------------------------
// The engine.

group_engine::shared_rule group_engine::make_rule(const analysis_type& analysis,
                                                  std::int32_t max_group) {
  // The rule is shared and const, so several engines and folds can use one rule without copying
  // its tables.
  return std::make_shared<const detail::site_rule>(analysis, max_group);
}

// For a non-discrete matrix the null rule is never dereferenced: associate_rows throws
// matrix_error while the arguments of the next constructor are built.
group_engine::group_engine(const analysis_type& analysis,
                           const char_mat_type& chars)
    : group_engine(analysis, chars,
                   chars.char_type() == matrix_type::DISCR
                       ? make_rule(analysis, chars.ntax())
                       : nullptr) {}

group_engine::group_engine(const analysis_type& analysis,
                           const char_mat_type& chars, shared_rule rule)
    : group_engine(analysis, associate_rows(chars), std::move(rule)) {}

group_engine::group_engine(const analysis_type& analysis, associate_rows rows,
                           shared_rule rule)
    : analysis_(analysis), chars_(std::move(rows)), rule_(std::move(rule)) {
  // The scratch is sized for the number of associates that one group can hold at most.
  scratch_ = std::make_unique<detail::kernel_scratch>(
      *rule_, static_cast<std::size_t>(chars_.count()));
}

associate_rows::associate_rows(const char_mat_type& chars)
    : count_(chars.ntax()), nchar_(chars.nchar()) {
  if (chars.char_type() != matrix_type::DISCR)
    throw matrix_error("associate matrix is not discrete");
  rows_.reserve(static_cast<std::size_t>(count_));
  // Matrix rows are numbered from 1, so row i is kept at index i - 1 and row() can take the same
  // numbers as select().
  for (std::int32_t i = 1; i <= count_; ++i) rows_.push_back(chars.discr_row(i));
}

associate_rows::associate_rows(std::vector<const char*> rows,
                               std::int32_t nchar)
    : rows_(std::move(rows)),
      count_(static_cast<std::int32_t>(rows_.size())),
      nchar_(nchar) {}

// No rows are stored, only the count and width, for an engine whose hosts are all computed from
// folds.
associate_rows associate_rows::folded(std::int32_t count, std::int32_t nchar) {
  associate_rows r;
  r.count_ = count;
  r.nchar_ = nchar;
  return r;
}

group_engine::~group_engine() = default;

void group_engine::select(const sets::ordered_tax_nos& group) {
  // The group is ordered, so its first and last members are its least and greatest. Only those two
  // are checked, and the message names whichever end is out of range.
  if (chars_.stored() && !group.empty() &&
      (*group.begin() < 1 || *group.rbegin() > chars_.count()))
    throw constraint_error(
        "index check failed",
        "associate row " +
            std::to_string(*group.begin() < 1 ? *group.begin()
                                              : *group.rbegin()) +
            " outside 1.." + std::to_string(chars_.count()));
  rows_.clear();
  // The group size is kept even when no rows are stored, because the count analysis writes it.
  selected_ = group.size();
  // Folded rows are not kept: their hosts are computed from the folds.
  if (!chars_.stored()) return;
  for (const std::int32_t r : group) rows_.push_back(chars_.row(r));
}

void group_engine::compute_cells(std::size_t first, std::size_t count,
                                 char* dout, float* qout,
                                 std::vector<polymorphic_cell>* poly) {
  const detail::kernel_fn kernel = detail::select_kernels(*rule_).count;
  const std::size_t per_site =
      static_cast<std::size_t>(analysis_.columns_per_site());
  const detail::block_out out{dout, qout, poly, 0};
  // Sites are processed kernel_block at a time so that the kernel's scratch stays a fixed size;
  // the last block may be narrower.
  for (std::size_t done = 0; done < count; done += detail::kernel_block) {
    const std::size_t width = std::min(detail::kernel_block, count - done);
    // out.from moves the outputs to site done, times per_site columns. For frequencies of 4 states
    // the second block writes from column kernel_block * 4.
    kernel(*rule_, *scratch_, rows_.data(), rows_.size(), first + done, width,
           out.from(done, per_site));
  }
}

namespace {

void require_cells(const analysis_type& analysis, matrix_type type) {
  if (analysis.cell_type() == type) return;
  // The message names the cell type the caller asked for. A count request against another analysis
  // falls through to the last throw.
  switch (type) {
    case matrix_type::DISCR:
      throw matrix_error("discrete cells asked of a non-discrete analysis");
    case matrix_type::QUANT:
      throw matrix_error("real cells asked of a non-real analysis");
    case matrix_type::CNTCH:
      break;
  }
  throw matrix_error("counts asked of an analysis without counts");
}

}  // namespace

void group_engine::compute(std::size_t first, std::size_t count, char* out) {
  require_cells(analysis_, matrix_type::DISCR);
  compute_cells(first, count, out, nullptr, nullptr);
}

void group_engine::compute(std::size_t first, std::size_t count, char* out,
                           std::vector<polymorphic_cell>& polymorphisms) {
  require_cells(analysis_, matrix_type::DISCR);
  compute_cells(first, count, out, nullptr, &polymorphisms);
}

void group_engine::compute(std::size_t first, std::size_t count, float* out) {
  require_cells(analysis_, matrix_type::QUANT);
  compute_cells(first, count, nullptr, out, nullptr);
}

void group_engine::compute(const group_folds& folds, std::size_t host,
                           std::size_t first, std::size_t count, char* out) {
  require_cells(analysis_, matrix_type::DISCR);
  compute_folded(folds, host, first, count, out, nullptr, nullptr);
}

void group_engine::compute(const group_folds& folds, std::size_t host,
                           std::size_t first, std::size_t count, char* out,
                           std::vector<polymorphic_cell>& polymorphisms) {
  require_cells(analysis_, matrix_type::DISCR);
  compute_folded(folds, host, first, count, out, nullptr, &polymorphisms);
}

void group_engine::compute(const group_folds& folds, std::size_t host,
                           std::size_t first, std::size_t count, float* out) {
  require_cells(analysis_, matrix_type::QUANT);
  compute_folded(folds, host, first, count, nullptr, out, nullptr);
}

void group_engine::compute_folded(const group_folds& folds, std::size_t host,
                                  std::size_t first, std::size_t count,
                                  char* dout, float* qout,
                                  std::vector<polymorphic_cell>* poly) {
  // The folds built their rule with a maximum group of 0, so the two rules are compared field by
  // field on what the analysis sets, not as whole objects.
  if (folds.rule_->formula != rule_->formula ||
      folds.rule_->states != rule_->states ||
      !(folds.rule_->alphabet == rule_->alphabet) ||
      folds.rule_->minimum != rule_->minimum ||
      !(folds.rule_->threshold == rule_->threshold))
    throw matrix_error("rows folded for another analysis");
  // The engine's own rule and scratch are passed in, so that tables sized for its associates serve
  // the folded host too.
  folds.finish(*rule_, *scratch_, host, first, count, dout, qout, poly);
}

void group_engine::count_states(std::size_t first, std::size_t count,
                                std::uint32_t* out) {
  const detail::site_rule& rule = *rule_;
  // The range is checked as count > nchar - first after first ≤ nchar, so first + count cannot
  // overflow.
  if (first > static_cast<std::size_t>(chars_.nchar()) ||
      count > static_cast<std::size_t>(chars_.nchar()) - first)
    throw constraint_error("index check failed");
  // One plane more takes the symbols outside the states, so that the loop
  // over a row has no branch.
  std::fill_n(out, rule.k * count, 0u);
  std::vector<std::uint32_t>& other = scratch_->other;
  other.assign(count, 0);
  std::uint32_t* planes[detail::mask_states + 1];
  // With few states, rule.index maps a symbol outside the states to a value no greater than k.
  // Plane k is then the scratch plane other, so every symbol is counted somewhere and the result
  // for it is dropped. With k = 4 and states ACGT, a '-' counts into other.
  const bool few = rule.k <= detail::mask_states;
  for (std::size_t s = 0; few && s <= rule.k; ++s)
    planes[s] = s < rule.k ? out + s * count : other.data();
  for (const char* row : rows_) {
    const char* const cells = row + first;
    if (few) {
      for (std::size_t j = 0; j < count; ++j)
        ++planes[rule.index[static_cast<unsigned char>(cells[j])]][j];
    } else {
      // More states than the planes hold: each symbol is tested, and only symbols in the states
      // are counted.
      for (std::size_t j = 0; j < count; ++j) {
        const std::size_t s = rule.index[static_cast<unsigned char>(cells[j])];
        if (s < rule.k) ++out[s * count + j];
      }
    }
  }
}

void group_engine::compute(std::size_t, std::size_t, std::int32_t* out) {
  // The site range is ignored: the count analysis has a single column, the size of the group last
  // selected.
  require_cells(analysis_, matrix_type::CNTCH);
  *out = static_cast<std::int32_t>(selected_);
}

// ---------------------------------------------------------------------------
// Folded groups.

bool group_folds::can_fold(const analysis_type& analysis) noexcept {
  // A foldable analysis needs between 1 and mask_states valid states; group sizes are not counted
  // at all.
  const std::int32_t k = analysis.valid_states().size();
  return k >= 1 && k <= static_cast<std::int32_t>(detail::mask_states) &&
         analysis.formula() != formula_type::GROUP_SIZE;
}

namespace {

// Modal values of at most this many symbols are the states met: they tie.
// So is a consensus of any threshold: two states met once each tie too.
constexpr std::size_t met_modal_rows = 2;

// Hosts of codes said to have fewer associates than the minimum (and this
// few: the rows they are given are counted in a byte) keep nothing.
constexpr std::size_t most_kept_rows = 255;

// The counters of a host of at most `size` associations over k states: the
// states met for a consensus, and for modal values or a consensus of a
// threshold of at most two symbols (which always tie), in planes of bits
// or, of more than eight states, in masks; else as few bits as hold its
// counts (a host given more rows moves them into 16-bit totals whenever
// they fill). A minimum needs how many associates have a state: a
// consensus of up to eight states counts them beside its states met, up to
// the minimum; other analyses count each state.
detail::counter_width width_for(const analysis_type& analysis, std::size_t size,
                                std::size_t k) noexcept {
  const formula_type formula = analysis.formula();
  const std::uint32_t minimum = analysis.minimum();
  const bool consensus = formula == formula_type::CONSENSUS;
  // Codes only: counts are never asked of them.
  if ((consensus || formula == formula_type::MODUS) && size < minimum &&
      size <= most_kept_rows)
    return {0};
  // The counter bits hold the largest count the host can reach. Up to 3 rows fit in 2 bits, up to
  // 15 in 4, and more in 8. An unknown size, passed as -1, always gets 8 bits.
  detail::counter_width counters{size <= 3 ? 2u : size <= 15 ? 4u : 8u};
  if ((consensus && analysis.takes_all_states()) ||
      ((consensus || formula == formula_type::MODUS) &&
       size <= met_modal_rows)) {
    // States met with minimum 1 need one bit per state, or a 32-bit mask per site past 8 states.
    // With a greater minimum, a consensus of up to 8 states adds count planes.
    if (minimum <= 1)
      counters = {k <= 8 ? 1u : 32u};
    else if (consensus && k <= 8)
      return {1u, detail::count_planes(minimum)};
  }
  // Of more than eight states, under the plain site rule, a host of fewer
  // rows than its counters take bytes a site keeps its rows' states instead
  // (not for frequencies, whose every state is written anyway).
  if (k > 8 && analysis.plain_site_rule() &&
      formula != formula_type::FREQUENCIES && size >= 1 &&
      size <= detail::row_states_most && size < counters.bytes(k, 1))
    return {0, 0, static_cast<unsigned>(size)};
  return counters;
}

// How many rows a host keeping `width` takes at most (0: any number): the
// states met stand for the modal values or a consensus of a threshold of
// two rows, not of more; a host keeping nothing has fewer rows than the
// minimum.
std::size_t rows_kept(const detail::site_rule& rule,
                      detail::counter_width width) noexcept {
  // A host kept as row states takes exactly the rows it was given room for.
  if (width.rows > 0) return width.rows;
  // A host keeping nothing was said to have fewer than the minimum. With minimum 4 it may take 3
  // rows, and never more than 255, since folded_ is a byte.
  if (width.none())
    return std::min<std::size_t>(rule.minimum - 1, most_kept_rows);
  // States met serve any number of rows only for a consensus of the full share (num == den);
  // otherwise they stand for at most two rows.
  if (width.met_only() && !(rule.formula == formula_type::CONSENSUS &&
                            rule.threshold.num == rule.threshold.den))
    return met_modal_rows;
  return 0;
}

// A host's counters as width_for chose them, kept in a byte: their bits,
// or 0x80 | rows of a host kept as its rows' states.
std::uint8_t width_code(detail::counter_width width) noexcept {
  // Counter bits are at most 32, so they never set 0x80. Row counts must fit the low 7 bits.
  return static_cast<std::uint8_t>(width.rows > 0 ? 0x80u | width.rows
                                                  : width.bits);
}

// The counters of that byte: their bits, and the count planes that 1-bit
// counters of a minimum have.
detail::counter_width width_of(const detail::site_rule& rule,
                               std::uint8_t code) noexcept {
  // Reverses width_code. Only 1-bit counters get count planes, rebuilt from the rule's minimum
  // rather than stored in the byte.
  if ((code & 0x80u) != 0) return {0, 0, code & 0x7Fu};
  return {code, code == 1 ? detail::count_planes(rule.minimum) : 0u};
}

}  // namespace

std::size_t group_folds::host_bytes(const analysis_type& analysis,
                                    std::size_t size,
                                    std::size_t nchar) noexcept {
  const auto k = static_cast<std::size_t>(analysis.valid_states().size());
  return width_for(analysis, size, k).bytes(k, nchar);
}

std::size_t group_folds::bytes(const analysis_type& analysis,
                               std::size_t hosts, std::size_t nchar) noexcept {
  // Size -1 means any number of associations, so each host gets the widest counters its analysis
  // allows.
  return hosts * host_bytes(analysis, static_cast<std::size_t>(-1), nchar);
}

std::size_t group_folds::bytes(const analysis_type& analysis,
                               std::span<const std::size_t> sizes,
                               std::size_t nchar) noexcept {
  std::size_t n = 0;
  for (const std::size_t size : sizes) n += host_bytes(analysis, size, nchar);
  return n;
}

group_folds::group_folds(const analysis_type& analysis, std::size_t hosts,
                         std::size_t nchar)
    : group_folds(analysis,
                  std::vector<std::size_t>(hosts, static_cast<std::size_t>(-1)),
                  nchar) {}

group_folds::group_folds(const analysis_type& analysis,
                         std::span<const std::size_t> sizes, std::size_t nchar)
    : hosts_(sizes.size()), nchar_(nchar) {
  if (!can_fold(analysis))
    throw constraint_error("an analysis that cannot be folded");
  rule_ = group_engine::make_rule(analysis, 0);
  offset_.reserve(hosts_ + 1);
  offset_.push_back(0);
  for (const std::size_t size : sizes) {
    // offset_ is a prefix sum of host byte counts: host h owns acc_[offset_[h], offset_[h + 1]).
    // The final entry is the total allocated below.
    offset_.push_back(offset_.back() + host_bytes(analysis, size, nchar));
    bits_.push_back(width_code(
        width_for(analysis, size,
                  static_cast<std::size_t>(analysis.valid_states().size()))));
  }
  acc_ = new_zeroed_bytes(offset_.back());
  // Every host starts fresh; the first fold into a host is told so, and the flag is then cleared.
  fresh_.assign(hosts_, 1);
  folded_.assign(hosts_, 0);
  wide_.resize(hosts_);
}

group_folds::~group_folds() = default;

void group_folds::fold(std::size_t host, std::span<const char* const> rows) {
  if (host >= hosts_)
    throw constraint_error("index check failed",
                           "host " + std::to_string(host) + " of " +
                               std::to_string(hosts_));
  static_assert(rows_at_once == detail::fold_max_rows);
  std::uint8_t* const acc = acc_.get() + offset_[host];
  const detail::fold_fn fold = detail::select_kernels(*rule_).fold;
  const detail::counter_width width = width_of(*rule_, bits_[host]);
  // For a host with a row cap, folded_ counts every row it has taken. The check is written as a
  // subtraction, so a call past the cap throws before anything is stored.
  if (const std::size_t most = rows_kept(*rule_, width); most != 0) {
    if (rows.size() > most - folded_[host])
      throw constraint_error(
          "index check failed",
          "host " + std::to_string(host) + " said to have at most " +
              std::to_string(most) + " associations gets " +
              std::to_string(folded_[host] + rows.size()) + " rows");
    // Row states are written after the folded_[host] rows already kept, so this must run before
    // folded_ is advanced.
    if (width.rows > 0)
      detail::fold_row_states(*rule_, rows.data(), rows.size(), nchar_,
                              folded_[host], acc);
    folded_[host] = static_cast<std::uint8_t>(folded_[host] + rows.size());
  }
  // Hosts keeping nothing or row states are finished here; only counters go on to the fold kernel.
  if (width.none() || width.rows > 0) return;
  while (!rows.empty()) {
    std::size_t m = std::min(rows.size(), rows_at_once);
    if (!width.met_only()) {
      // For counters, folded_ counts rows since the last spill. Once it reaches the counters'
      // limit, their counts are added into the host's 16-bit totals and the counters are cleared,
      // so the next rows start from zero.
      if (folded_[host] == width.limit()) {
        // Full: the counts move into the 16-bit totals.
        std::vector<std::uint16_t>& wide = wide_[host];
        wide.resize(rule_->k * nchar_);
        for (std::size_t s = 0; s < rule_->k; ++s)
          for (std::size_t j = 0; j < nchar_; ++j)
            wide[s * nchar_ + j] = static_cast<std::uint16_t>(
                wide[s * nchar_ + j] + width.get(acc, nchar_, j, s));
        std::memset(acc, 0, offset_[host + 1] - offset_[host]);
        folded_[host] = 0;
      }
      // A chunk is cut to the room left before the limit, so no counter passes its width within
      // one kernel call.
      m = std::min<std::size_t>(m, width.limit() - folded_[host]);
      folded_[host] = static_cast<std::uint8_t>(folded_[host] + m);
    }
    // States met skip the limit above: a set bit stays set however often a state recurs.
    fold(*rule_, rows.data(), m, nchar_, width, fresh_[host] != 0, acc);
    fresh_[host] = 0;
    rows = rows.subspan(m);
  }
}

void group_folds::compute(std::size_t host, std::size_t first,
                          std::size_t count, char* out,
                          std::vector<polymorphic_cell>* polymorphisms) const {
  if (rule_->formula != formula_type::CONSENSUS &&
      rule_->formula != formula_type::MODUS)
    throw matrix_error("discrete cells asked of a non-discrete analysis");
  detail::kernel_scratch scratch(*rule_, 0);  // codes need no tables
  finish(*rule_, scratch, host, first, count, out, nullptr, polymorphisms);
}

void group_folds::count_states(std::size_t host, std::size_t first,
                               std::size_t count, std::uint32_t* out) const {
  if (host >= hosts_ || first > nchar_ || count > nchar_ - first)
    throw constraint_error("index check failed");
  const std::uint8_t* const acc = acc_.get() + offset_[host];
  const detail::counter_width width = width_of(*rule_, bits_[host]);
  // Row states are counted from the kept symbols; folded_ tells how many rows are there.
  if (width.rows > 0)
    return detail::count_row_states(*rule_, acc, nchar_, folded_[host], first,
                                    count, out);
  // States met keep no counts, and a host keeping nothing has none to give.
  if (width.met_only() || width.none())
    throw matrix_error("counts asked of rows folded as the states met");
  const std::size_t k = rule_->k;
  // 8-bit counters lie in one plane per state, site j of state s at s * nchar_ + j, which is the
  // caller's layout with count as the stride.
  if (width.bits == 8) {
    for (std::size_t s = 0; s < k; ++s)
      std::copy_n(acc + s * nchar_ + first, count, out + s * count);
  } else {
    // Packed counters, unpacked a block at a time (into room that is only
    // written: the tidy table asks for 1024 sites at a time).
    const auto planes = std::make_unique_for_overwrite<std::uint8_t[]>(
        k * std::min(count, detail::kernel_block));
    for (std::size_t done = 0; done < count; done += detail::kernel_block) {
      const std::size_t n = std::min(detail::kernel_block, count - done);
      detail::unpack_counters(*rule_, acc, nchar_, first + done, n, width,
                              planes.get());
      for (std::size_t s = 0; s < k; ++s)
        std::copy_n(planes.get() + s * n, n, out + s * count + done);
    }
  }
  // The 16-bit totals of the rows before the counters last filled.
  if (!wide_[host].empty())
    for (std::size_t s = 0; s < k; ++s)
      for (std::size_t j = 0; j < count; ++j)
        out[s * count + j] += wide_[host][s * nchar_ + first + j];
}

void group_folds::finish(const detail::site_rule& rule,
                         detail::kernel_scratch& scratch, std::size_t host,
                         std::size_t first, std::size_t count, char* dout,
                         float* qout,
                         std::vector<polymorphic_cell>* poly) const {
  if (host >= hosts_ || first > nchar_ || count > nchar_ - first)
    throw constraint_error("index check failed");
  const std::uint8_t* const acc = acc_.get() + offset_[host];
  const detail::counter_width width = width_of(rule, bits_[host]);
  const detail::kernel_set kernels = detail::select_kernels(rule);
  const detail::block_out out{dout, qout, poly, 0};
  const std::size_t per_site =
      rule.formula == formula_type::FREQUENCIES ? rule.k : 1;
  if (width.rows > 0) {
    detail::finish_row_states(rule, scratch, acc, nchar_, folded_[host], first,
                              count, out);
    return;
  }
  if (width.none()) {
    // Fewer associates than the minimum: undefined everywhere.
    if (dout != nullptr) std::fill_n(dout, count, detail::undefined_char);
    // Real output takes per_site columns per site, so frequencies fill count * k values.
    if (qout != nullptr)
      std::fill_n(qout, count * per_site, detail::undefined_real);
    return;
  }
  if (width.site_masks()) {
    kernels.finish_masks(rule, scratch, acc, first, count, out);
    return;
  }
  if (width.met_only()) {
    kernels.finish_met(rule, acc, nchar_, first, count, out);
    return;
  }
  // Once a host has spilled, its counts are split between bytes and 16-bit totals, so the wide
  // kernel must add the two.
  if (!wide_[host].empty()) {
    kernels.finish_wide(rule, scratch, acc, wide_[host].data(), nchar_, first,
                        count, width, out);
    return;
  }
  if (detail::finished_by_byte(rule, width)) {
    detail::finish_bytes(rule, scratch, acc + first, count, qout);
    return;
  }
  const detail::finish_fold_fn finish = kernels.finish_fold;
  if (width.bits == 8) {
    finish(rule, scratch, acc, nchar_, first, count, out);
    return;
  }
  // Packed counters are finished a block at a time as byte counters.
  const std::size_t block = detail::unpack_block(rule.k);
  std::vector<std::uint8_t>& planes = scratch.planes;
  planes.resize(rule.k * block);
  // The unpacked block has stride n, so the byte kernel is run on it with first 0, and the output
  // is moved by done sites.
  for (std::size_t done = 0; done < count; done += block) {
    const std::size_t n = std::min(block, count - done);
    detail::unpack_counters(rule, acc, nchar_, first + done, n, width,
                            planes.data());
    finish(rule, scratch, planes.data(), n, 0, n, out.from(done, per_site));
  }
}

// ---------------------------------------------------------------------------
// Group characters.

namespace {

// Whether `result` is shaped for `analysis` over `chars`.
void check_shape(const char_mat_type& result, const char_mat_type& chars,
                 const analysis_type& analysis) {
  if (chars.char_type() != matrix_type::DISCR)
    throw matrix_error("associate matrix is not discrete");
  // columns() also throws range_error when the host width would pass max_chars.
  if (result.char_type() != analysis.cell_type() ||
      result.nchar() != analysis.columns(chars.nchar()))
    throw matrix_error("host matrix shape fits no analysis");
}

}  // namespace

void get_group_chars(char_mat_type& result, const char_mat_type& chars,
                     const numeric_host_maps& hosts,
                     const char_set& valid_states, bool modal_only) {
  get_group_chars(
      result, chars, hosts,
      analysis_type::of_shape(result, chars, valid_states, modal_only));
}

void get_group_chars(char_mat_type& result, const char_mat_type& chars,
                     const numeric_host_maps& hosts,
                     const analysis_type& analysis) {
  // The shape is checked before any row is written, so a wrong shape leaves result untouched.
  check_shape(result, chars, analysis);
  group_engine engine(analysis, chars);
  const auto nchar = static_cast<std::size_t>(chars.nchar());
  auto host = hosts.begin();
  // Result rows take hosts in map order, one each; the map needs at least result.ntax() entries,
  // or the run throws.
  for (std::int32_t i = 1; i <= result.ntax(); ++i, ++host) {
    if (host == hosts.end())
      throw constraint_error(
          "Position cursor of function Key equals No_Element");
    result.labels(i) = host->first;
    // Comments, where the analysis has them, give each host's group size.
    if (analysis.has_row_comments())
      result.comments(i) =
          integer_image(static_cast<std::int64_t>(host->second.size()));
    engine.select(host->second);
    switch (analysis.cell_type()) {
      case matrix_type::CNTCH:
        engine.compute(0, 1, result.count_row(i));
        break;
      case matrix_type::DISCR:
        engine.compute(0, nchar, result.discr_row(i));
        break;
      case matrix_type::QUANT:
        engine.compute(0, nchar, result.quant_row(i));
        break;
    }
  }
}

namespace detail {

namespace {

// The states of a consensus of the threshold `share`, the plain way: the
// distinct symbols by falling count (code order among equal counts), taken
// until they make up the share of the string, and every symbol tied with
// the last one taken.
std::string threshold_states(std::string_view s, fraction_type share) {
  // char_set members give each distinct symbol once, in code order; the stable sort keeps that
  // order among equal counts.
  std::vector<std::pair<std::size_t, char>> counted;
  for (const char c : char_set(s).members())
    counted.emplace_back(std::count(s.begin(), s.end(), c), c);
  std::stable_sort(
      counted.begin(), counted.end(),
      [](const auto& a, const auto& b) { return a.first > b.first; });
  std::string taken;
  std::uint64_t cum = 0;
  std::size_t last = 0;
  // For "AAACCG" with share 1/2: A is taken, cum 3; C has another count and 3 * 2 ≥ 1 * 6, so the
  // loop stops at "A". With share 2/3, 9 < 12 takes C, and G stops at "AC". For "AACC", C ties A
  // and is taken regardless.
  for (const auto& [count, c] : counted) {
    if (!taken.empty() && count != last &&
        cum * share.den >= share.num * s.size())
      break;
    taken += c;
    cum += count;
    last = count;
  }
  return taken;
}

}  // namespace

void fill_rows_plain(char_mat_type& result, const char_mat_type& chars,
                     const numeric_host_maps& hosts,
                     const char_set& valid_states, bool modal_only) {
  fill_rows_plain(
      result, chars, hosts,
      analysis_type::of_shape(result, chars, valid_states, modal_only));
}

void fill_rows_plain(char_mat_type& result, const char_mat_type& chars,
                     const numeric_host_maps& hosts,
                     const analysis_type& analysis,
                     std::vector<polymorphic_cell>* polymorphisms) {
  check_shape(result, chars, analysis);
  const formula_type formula = analysis.formula();
  const char_set& valid_states = analysis.valid_states();
  const alphabet_type& alphabet = analysis.alphabet();
  std::size_t cell = 0;  // of result, row by row
  // Maps a state set to its alphabet code, throwing when the alphabet has none. It records the
  // result cell, by its index, when the alphabet marks the set polymorphic.
  const auto lookup_code = [&](const char_set& set) {
    const char code = alphabet.code_of(set);
    if (code == 0) throw constraint_error(key_not_in_map_msg);
    state_set_type states = 0;
    for (const char c : set.members()) states |= alphabet.state_of(c);
    // The bits of the set's symbols are ORed together, so the polymorphism test sees the whole
    // set.
    if (polymorphisms != nullptr && alphabet.polymorphic(states))
      polymorphisms->push_back({cell, states});
    return code;
  };
  ent_val_type max_ent;
  // max_ent[n - 1] is the greatest entropy of n symbols over the valid states, the divisor that
  // scales an entropy into 0..1.
  if (formula == formula_type::ENTROPY) {
    max_ent.resize(static_cast<std::size_t>(chars.ntax()));
    max_entropy(max_ent, valid_states);
  }
  const std::string states = valid_states.members();
  std::string group_string;
  group_string.reserve(static_cast<std::size_t>(chars.ntax()));
  auto host = hosts.begin();
  for (std::int32_t i = 1; i <= result.ntax(); ++i, ++host) {
    if (host == hosts.end())
      throw constraint_error(
          "Position cursor of function Key equals No_Element");
    result.labels(i) = host->first;
    const sets::ordered_tax_nos& group = host->second;
    // Group sizes need no site loop and no comment: the one count cell is the whole row.
    if (formula == formula_type::GROUP_SIZE) {
      result.count(i, 1) = static_cast<std::int32_t>(group.size());
      continue;
    }
    // Here the comment is written for every other analysis, without asking has_row_comments.
    result.comments(i) = integer_image(static_cast<std::int64_t>(group.size()));
    std::int32_t column = 0;
    for (std::int32_t j = 1; j <= chars.nchar(); ++j) {
      // Row-major index of cell (i, j) in result, the index recorded for polymorphisms; only
      // discrete analyses, one column per site, record it.
      cell = static_cast<std::size_t>(i - 1) *
                 static_cast<std::size_t>(result.nchar()) +
             static_cast<std::size_t>(j - 1);
      group_string.clear();
      for (const std::int32_t r : group) {
        const char c = chars.discr(r, j);
        // Only valid states enter the string, in group order; its length n is the number of
        // associates with a state at this site.
        if (valid_states.contains(c)) group_string += c;
      }
      const std::size_t n = group_string.size();
      // Fewer associates with a state than the minimum: undefined.
      const bool none = n == 0 || n < analysis.minimum();
      switch (formula) {
        case formula_type::CONSENSUS:
          result.discr(i, j) =
              none ? undefined_char
                   : lookup_code(char_set(
                         analysis.takes_all_states()
                             ? group_string
                             : threshold_states(group_string,
                                                analysis.threshold())));
          break;
        case formula_type::MODUS:
          result.discr(i, j) =
              none ? undefined_char
                   : lookup_code(char_set(modal_values(group_string)));
          break;
        case formula_type::ENTROPY:
          // Entropy needs at least two symbols as well as the minimum; otherwise the cell is
          // undefined.
          result.quant(i, j) = n >= 2 && !none
                                   ? entropy(group_string) / max_ent[n - 1]
                                   : undefined_real;
          break;
        case formula_type::FREQUENCIES:
          // column runs on across sites, so site j fills columns (j - 1) * k + 1 to j * k in state
          // order. With states "ACGT", site 2 of group "AAC" writes 2/3, 1/3, 0, 0 into columns 5
          // to 8.
          for (char s : states) {
            ++column;
            result.quant(i, column) =
                none ? undefined_real
                     : static_cast<float>(std::count(group_string.begin(),
                                                     group_string.end(), s)) /
                           static_cast<float>(n);
          }
          break;
        case formula_type::GROUP_SIZE:
          break;
      }
    }
  }
}

}  // namespace detail

}  // namespace zurud::hostpara
