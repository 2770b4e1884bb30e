// The tidy table: a line per host and site, every formula at once, from the
// counts of the site's states. A host's sites repeat a few patterns of
// counts (most sites hold one state), so the text after the site number is
// made once per pattern and copied; a line is then three copies.
#include <algorithm>
#include <charconv>
#include <cstring>
#include <vector>

#include "zurud/detail/hostpara-kernels.hpp"
#include "zurud/detail/hostpara-tidy.hpp"

namespace zurud::hostpara::detail {

namespace {

// Patterns of counts remembered: 2^memo_bits entries of 64 bytes, and in
// front of them 2^near_bits that stay in the first-level cache (a host's
// sites of one state, the most of them, take a few patterns; the variable
// sites of large hosts, thousands).
constexpr unsigned memo_bits = 12;
constexpr unsigned near_bits = 8;
constexpr unsigned real_bits = 10;
// Counts of up to five states below 4096 make a key of 60 bits.
constexpr std::size_t keyed_states = 5;
constexpr std::uint32_t keyed_count = 4096;
// Room for a line's start copied whole, and for the site's digits.
constexpr std::size_t start_room = 32;
constexpr std::size_t digits_end = 24;

}  // namespace

struct tidy_formatter::memo_entry {
  std::uint64_t key = 0;  // bit 63 set in every key: 0 is no entry
  std::uint32_t len = 0;
  char text[52] = {};
};

tidy_formatter::tidy_formatter(const analysis_type& analysis,
                               std::int32_t max_group)
    : consensus_(group_engine::make_rule(
          analysis.with_formula(formula_type::CONSENSUS), 0)),
      modal_(group_engine::make_rule(analysis.with_formula(formula_type::MODUS),
                                     0)),
      entropy_(group_engine::make_rule(
          analysis.with_formula(formula_type::ENTROPY), max_group)),
      scratch_(std::make_unique<kernel_scratch>(
          *entropy_, static_cast<std::size_t>(std::max(max_group, 0)))),
      memo_(std::make_unique<memo_entry[]>((std::size_t{1} << near_bits) +
                                           (std::size_t{1} << memo_bits))),
      reals_(std::make_unique<real_text[]>(std::size_t{1} << real_bits)) {
  header_ = "host\tassociates\tsite\tn";
  // Named as the consensus column writes each state alone.
  for (const std::string& name : analysis.state_names()) {
    header_ += '\t';
    header_ += name;
  }
  header_ += "\tconsensus\tmodal\tentropy\n";
  // n, a count per state, two codes (a polymorphism of up to 31 states in
  // braces) and an entropy.
  tail_.resize(64 + 24 * (consensus_->k + 1) + 2 * 40);
}

tidy_formatter::~tidy_formatter() = default;

void tidy_formatter::put_header(text_output& out) const { out.put(header_); }

std::string tidy_formatter::line_start(std::string_view label,
                                       std::size_t size) {
  std::string start;
  if (label.find('"') == std::string_view::npos) {
    start = label;
  } else {
    // As R and pandas read a quoted field: inner quotes doubled.
    start = '"';
    for (const char c : label) {
      if (c == '"') start += '"';
      start += c;
    }
    start += '"';
  }
  start += '\t';
  start += std::to_string(size);
  start += '\t';
  return start;
}

namespace {

char* put_number(char* p, std::uint64_t v) {
  return std::to_chars(p, p + 24, v).ptr;
}

// A code as the table writes it: NA for "?", which stands for no state
// (nothing counted, too few, or the gap with several states), a
// polymorphism in braces.
char* put_code(char* p, const site_rule& rule, char code,
               const std::vector<polymorphic_cell>& poly) {
  if (!poly.empty()) {
    const std::string braces = rule.alphabet.polymorphism(poly.front().states);
    return std::copy(braces.begin(), braces.end(), p);
  }
  if (code == undefined_char) {
    *p++ = 'N';
    *p++ = 'A';
  } else {
    *p++ = code;
  }
  return p;
}

}  // namespace

std::size_t tidy_formatter::tail_of(const std::uint32_t* c, char* text) {
  const std::size_t k = consensus_->k;
  std::uint64_t n = 0;
  for (std::size_t s = 0; s < k; ++s) n += c[s];
  char* p = text;
  *p++ = '\t';
  p = put_number(p, n);
  for (std::size_t s = 0; s < k; ++s) {
    *p++ = '\t';
    p = put_number(p, c[s]);
  }
  for (const site_rule* rule : {consensus_.get(), modal_.get()}) {
    char code = 0;
    poly_.clear();
    finish_site(*rule, scratch_->terms, c, 0,
                block_out{&code, nullptr, &poly_});
    *p++ = '\t';
    p = put_code(p, *rule, code, poly_);
  }
  float h = 0;
  finish_site(*entropy_, scratch_->terms, c, 0, block_out{nullptr, &h});
  *p++ = '\t';
  if (h == undefined_real) {
    *p++ = 'N';
    *p++ = 'A';
  } else {
    std::uint32_t bits;
    std::memcpy(&bits, &h, sizeof bits);
    real_text& r = reals_[(bits * 0x9E3779B1u) >> (32 - real_bits)];
    if (r.len == 0 || r.bits != bits) {
      r.bits = bits;
      r.len = static_cast<std::uint32_t>(
          std::to_chars(r.text, r.text + sizeof r.text, static_cast<double>(h),
                        std::chars_format::general, 6)
              .ptr -
          r.text);
    }
    p = std::copy_n(r.text, r.len, p);
  }
  *p++ = '\n';
  return static_cast<std::size_t>(p - text);
}

void tidy_formatter::put_lines(text_output& out, std::string_view start,
                               std::size_t first, std::size_t count,
                               const std::uint32_t* counts) {
  const std::size_t k = consensus_->k;
  // The site number, its digits right-aligned before digits_end and copied
  // 16 bytes at a time; its last digit is counted apart and written over
  // the copy, so that the digits copied change once in ten lines (a copy
  // read back right after a byte of it was stored waits for the store).
  char digits[digits_end + 16] = {};
  const std::string number = std::to_string(first + 1);
  std::size_t len = number.size();
  std::memcpy(digits + digits_end - len, number.data(), len);
  unsigned last = static_cast<unsigned>(number.back() - '0');
  // A short start is copied whole from room of its own.
  char padded[start_room] = {};
  const bool short_start = start.size() <= start_room;
  if (short_start) std::memcpy(padded, start.data(), start.size());
  const bool keyed = k <= keyed_states;
  // The keys of a stretch of sites, made a state at a time (loops the
  // compiler makes vector ones); 0 where a count is too large for a key.
  if (keyed) {
    keys_.resize(count);
    above_.resize(count);
    std::uint64_t* const key = keys_.data();
    std::uint32_t* const above = above_.data();
    for (std::size_t j = 0; j < count; ++j) {
      key[j] = std::uint64_t{1} << 63 | counts[j] % keyed_count;
      above[j] = counts[j];
    }
    for (std::size_t s = 1; s < k; ++s) {
      const std::uint32_t* const c = counts + s * count;
      for (std::size_t j = 0; j < count; ++j) {
        key[j] |= std::uint64_t{c[j] % keyed_count} << (12 * s);
        above[j] |= c[j];
      }
    }
    for (std::size_t j = 0; j < count; ++j)
      key[j] &= 0 - std::uint64_t{above[j] < keyed_count};
  }
  std::uint32_t c[32 + 1];
  std::vector<std::uint32_t> many(k > 32 ? k : 0);
  std::uint32_t* const site = k > 32 ? many.data() : c;
  memo_entry* const near = memo_.get();
  memo_entry* const far = near + (std::size_t{1} << near_bits);
  const std::uint64_t* const keys = keys_.data();
  // Room is asked for a batch of lines at a time, each at most this long.
  const std::size_t line_most =
      std::max(start.size(), start_room) + 16 + 64 + tail_.size();
  const std::size_t batch =
      std::clamp<std::size_t>(out.capacity() / 2 / line_most, 1, 128);
  for (std::size_t from = 0; from < count; from += batch) {
    const std::size_t to = std::min(count, from + batch);
    char* const begin = out.reserve((to - from) * line_most);
    char* p = begin;
    for (std::size_t j = from; j < to; ++j) {
      const std::uint64_t key = keyed ? keys[j] : 0;
      const char* tail = nullptr;
      std::size_t tail_len = 0;
      const memo_entry* entry = nullptr;
      {
        if (key != 0) {
          const std::uint64_t h = key * 0x9E3779B97F4A7C15u;
          memo_entry* const here = &near[h >> (64 - near_bits)];
          if (here->key == key) {
            entry = here;
          } else {
            memo_entry& behind =
                far[h >> 20 & ((std::uint64_t{1} << memo_bits) - 1)];
            if (behind.key != key) {
              for (std::size_t s = 0; s < k; ++s)
                site[s] = counts[s * count + j];
              const std::size_t made = tail_of(site, tail_.data());
              if (made <= sizeof behind.text) {
                behind.key = key;
                behind.len = static_cast<std::uint32_t>(made);
                std::memcpy(behind.text, tail_.data(), made);
              }
            }
            if (behind.key == key) {
              *here = behind;
              entry = here;
            }
          }
        }
        if (entry == nullptr) {
          for (std::size_t s = 0; s < k; ++s) site[s] = counts[s * count + j];
          tail_len = tail_of(site, tail_.data());
          tail = tail_.data();
        }
      }
      if (short_start)
        std::memcpy(p, padded, start_room);
      else
        std::memcpy(p, start.data(), start.size());
      p += start.size();
      std::memcpy(p, digits + digits_end - len, 16);
      p[len - 1] = static_cast<char>('0' + last);
      p += len;
      // Memo entries are copied whole, whatever their length.
      if (entry != nullptr) {
        std::memcpy(p, entry->text, sizeof entry->text);
        p += entry->len;
      } else {
        std::memcpy(p, tail, tail_len);
        p += tail_len;
      }
      // The next site's number: past 9, the digits before the last count
      // up.
      if (++last < 10) continue;
      last = 0;
      std::size_t d = digits_end - 1;
      while (d > digits_end - len && digits[d - 1] == '9') digits[--d] = '0';
      if (d == digits_end - len) {
        digits[digits_end - ++len] = '1';
      } else {
        ++digits[d - 1];
      }
    }
    out.commit(static_cast<std::size_t>(p - begin));
  }
}

}  // namespace zurud::hostpara::detail
