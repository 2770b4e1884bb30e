// Summaries of a site beyond the plain rules: the consensus threshold and
// the minimum of associates with a state, against the plain reference on
// odd shapes, and worked cases checked by hand.
#include <gtest/gtest.h>

#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "tests/engine_util.hpp"
#include "tests/test_util.hpp"
#include "zurud/detail/hostpara-tidy.hpp"
#include "zurud/zurud-hostpara.hpp"

using namespace zurud;
using hostpara::analysis_type;
using hostpara::formula_type;
using hostpara::fraction_type;

namespace {

// Columns of few states in even shares (ties at every threshold), of one
// state, and of every symbol, the states drawn from `symbols`.
char_mat_type columns_of(std::mt19937& rng, std::int32_t ntax,
                         std::int32_t nchar, const std::string& symbols) {
  // kind chooses the column pattern. 0 draws every cell. 1 repeats a. 2 gives a in even rows and b
  // in odd ones. 3 gives b about one row in three. Rows and columns are numbered from 1.
  char_mat_type m(ntax, nchar, matrix_type::DISCR);
  for (std::int32_t j = 1; j <= nchar; ++j) {
    const unsigned kind = rng() % 4;
    const char a = symbols[rng() % symbols.size()];
    const char b = symbols[rng() % symbols.size()];
    for (std::int32_t i = 1; i <= ntax; ++i)
      m.discr(i, j) = kind == 0   ? symbols[rng() % symbols.size()]
                      : kind == 1 ? a
                      : kind == 2 ? (i % 2 == 0 ? a : b)
                                  : (rng() % 3 == 0 ? b : a);
  }
  for (std::int32_t i = 1; i <= ntax; ++i)
    m.labels(i) = "a" + std::to_string(i);
  return m;
}

// Host h's row of the plain matrix, or that it failed (the plain reference
// fails for the whole matrix: then every host is taken to fail).
row_cells plain_row(const char_mat_type& plain, bool failed, std::int32_t i) {
  row_cells c;
  c.failed = failed;
  // A failed row keeps no cells, so it compares equal only to another failed row.
  if (failed) return c;
  // Discrete matrices give nchar codes of row i. Others give the nchar reals of its quantitative
  // row.
  if (plain.char_type() == matrix_type::DISCR)
    c.codes.assign(plain.discr_row(i), static_cast<std::size_t>(plain.nchar()));
  else
    c.reals.assign(plain.quant_row(i), plain.quant_row(i) + plain.nchar());
  return c;
}

}  // namespace

// Across host shapes, alphabets, formulas, shares and minima, the group engine and both kinds of
// group_folds must compute what fill_rows_plain writes for each host.
TEST(site_rule, threshold_and_minimum_compute_what_the_plain_reference_does) {
  struct {
    const char* name;
    std::optional<alphabet_type> alphabet;  // none: nucleotides, any states
    char_set states;
    bool gaps;
    std::string symbols;
  } alphabets[] = {
      {"nucleotides", std::nullopt, nuc_set, false, "acgt-?n"},
      {"nucleotides, gaps", std::nullopt, gapped_nuc_set, true, "acgt--?"},
      {"protein",
       alphabet_type::protein(),
       {},
       false,
       "acdefghiklmnpqrstvwy-?"},
      {"binary, gaps", alphabet_type::standard("01"), {}, true, "01-?"},
  };
  struct {
    const char* name;
    std::int32_t nchar;
    std::vector<std::int32_t> groups;  // consecutive rows per host
  } shapes[] = {
      {"one associate", 40, {1, 2}},
      {"three associates: 2 of 3 at a boundary", 70, {3, 3, 4}},
      {"a tail after whole vectors", 4096 + 33, {6, 7}},
      {"host of 300 associates", 97, {300, 5}},
  };
  // 1/1 gives no tie shortcut. 1/2 and 3/10 leave ties in the two-state columns. 1/100 and 99/100
  // sit at the extremes.
  const fraction_type shares[] = {{1, 1},  {1, 2},   {2, 3},   {3, 4},
                                  {3, 10}, {1, 100}, {99, 100}};
  const std::uint32_t minima[] = {1, 2, 3, 5};
  std::mt19937 rng(29);
  for (const auto& shape : shapes) {
    std::int32_t ntax = 0;
    for (const std::int32_t g : shape.groups) ntax += g;
    const auto n = static_cast<std::size_t>(shape.nchar);
    for (const auto& al : alphabets) {
      const char_mat_type chars =
          columns_of(rng, ntax, shape.nchar, al.symbols);
      const consecutive_hosts grouped(shape.groups);
      const auto& hosts = grouped.hosts;
      const auto& sizes = grouped.sizes;
      for (const formula_type f :
           {formula_type::CONSENSUS, formula_type::MODUS, formula_type::ENTROPY,
            formula_type::FREQUENCIES})
        for (const fraction_type share : shares)
          for (const std::uint32_t minimum : minima) {
            if (f != formula_type::CONSENSUS && share.num != share.den)
              continue;  // read by the consensus only
            analysis_type a = al.alphabet
                                  ? analysis_type(f, *al.alphabet, al.gaps)
                                  : analysis_type(f, al.states);
            a.with_threshold(share).with_minimum(minimum);
            SCOPED_TRACE(std::string(shape.name) + ", " + al.name +
                         ", formula " + std::to_string(static_cast<int>(f)) +
                         ", share " + std::to_string(share.num) + "/" +
                         std::to_string(share.den) + ", minimum " +
                         std::to_string(minimum));
            // One row per host, with as many columns as the analysis gives nchar sites.
            char_mat_type plain(static_cast<std::int32_t>(hosts.size()),
                                a.columns(shape.nchar), a.cell_type());
            bool plain_failed = false;
            // A constraint_error fails the plain matrix as a whole. The comparison with plain rows
            // is then skipped, while the comparisons with folds still run.
            try {
              hostpara::detail::fill_rows_plain(plain, chars, hosts, a);
            } catch (const constraint_error&) {
              plain_failed = true;
            }
            for (const bool avx2 : {true, false}) {
              const vector_width width(avx2);
              // engine works from rows selected by taxon. from_folds computes from folded counters
              // passed as extra leading arguments to compute.
              hostpara::group_engine engine(a, chars), from_folds(a, chars);
              ASSERT_TRUE(hostpara::group_folds::can_fold(a));
              // Hosts said to be as large as they are (packed counters), and
              // of unknown size (bytes, 16-bit totals beyond 255).
              hostpara::group_folds said(a, sizes, n),
                  unknown(a, sizes.size(), n);
              std::int32_t i = 0;
              for (const auto& [label, group] : hosts) {
                ++i;
                const row_cells want = plain_row(plain, plain_failed, i);
                // cells_of prepares a row for the analysis. The lambda writes discrete codes
                // unless the row holds reals.
                const auto compute = [&](auto& e, auto&&... folded) {
                  return cells_of(a, n, [&](row_cells& c) {
                    if (c.reals.empty())
                      e.compute(folded..., 0, n, c.codes.data());
                    else
                      e.compute(folded..., 0, n, c.reals.data());
                  });
                };
                engine.select(group);
                const row_cells got = compute(engine);
                // The plain matrix fails as a whole at its first failing
                // host; the hosts before it compute.
                if (!plain_failed) {
                  EXPECT_TRUE(got == want) << label;
                }
                std::vector<const char*> rows;
                for (const std::int32_t r : group)
                  rows.push_back(chars.discr_row(r));
                // h is the zero-based fold index. i is one-based because plain rows start at 1.
                const auto h = static_cast<std::size_t>(i - 1);
                said.fold(h, rows);
                unknown.fold(h, rows);
                // Host h's counters, once fed all its rows, must give the cells computed from
                // selecting those rows directly.
                EXPECT_TRUE(compute(from_folds, said, h) == got) << label;
                EXPECT_TRUE(compute(from_folds, unknown, h) == got) << label;
              }
            }
          }
    }
  }
}

// At 2/3, two a's of three meet the share, giving "a". At 7/10 they fall short, so a and g
// together give "r". In "aaacg", a meets 3/5 but not 61/100, which takes a, c and g: "v". "a?g"
// has two associates with a state, below the minimum 3, so "?".
TEST(site_rule, worked_cases) {
  struct {
    const char* cells;  // one site, an associate each
    bool gaps;
    formula_type formula;
    fraction_type share;
    std::uint32_t minimum;
    const char* want;  // the code, or the real's text
  } cases[] = {
      {"aag", false, formula_type::CONSENSUS, {2, 3}, 1, "a"},  // 2 of 3
      {"aag", false, formula_type::CONSENSUS, {7, 10}, 1, "r"},
      {"aacg", false, formula_type::CONSENSUS, {1, 2}, 1, "a"},
      {"acgt", false, formula_type::CONSENSUS, {1, 2}, 1, "n"},   // all tie
      {"aaccg", false, formula_type::CONSENSUS, {1, 2}, 1, "m"},  // a, c tie
      {"aaacg", false, formula_type::CONSENSUS, {3, 5}, 1, "a"},
      {"aaacg", false, formula_type::CONSENSUS, {61, 100}, 1, "v"},
      {"a", false, formula_type::CONSENSUS, {1, 10}, 1, "a"},
      {"ggg", false, formula_type::CONSENSUS, {3, 10}, 1, "g"},
      {"aa--", true, formula_type::CONSENSUS, {1, 2}, 1, "a"},
      {"---a", true, formula_type::CONSENSUS, {1, 2}, 1, "-"},
      {"-acc", true, formula_type::CONSENSUS, {3, 4}, 1, "?"},
      {"a?g", false, formula_type::CONSENSUS, {1, 1}, 3, "?"},
      {"aag", false, formula_type::CONSENSUS, {1, 1}, 3, "r"},
      {"aag", false, formula_type::MODUS, {1, 1}, 4, "?"},
      {"aag", false, formula_type::ENTROPY, {1, 1}, 3, "0.57938"},
      {"aag", false, formula_type::ENTROPY, {1, 1}, 4, "-99"},
      {"aag-", false, formula_type::FREQUENCIES, {1, 1}, 3, "0.666667"},
      {"aag-", true, formula_type::FREQUENCIES, {1, 1}, 5, "-99"},
  };
  for (const auto& c : cases) {
    const std::string cells = c.cells;
    char_mat_type chars(static_cast<std::int32_t>(cells.size()), 1,
                        matrix_type::DISCR);
    sets::ordered_tax_nos group;
    for (std::size_t i = 0; i < cells.size(); ++i) {
      chars.discr(static_cast<std::int32_t>(i + 1), 1) = cells[i];
      group.insert(static_cast<std::int32_t>(i + 1));
    }
    analysis_type a(c.formula, c.gaps ? gapped_nuc_set : nuc_set);
    a.with_threshold(c.share).with_minimum(c.minimum);
    hostpara::group_engine engine(a, chars);
    engine.select(group);
    std::string got;
    if (a.cell_type() == matrix_type::DISCR) {
      // A one-character string gives compute exactly one byte to write the site's code into.
      got = "?";
      engine.compute(0, 1, got.data());
    } else {
      std::vector<float> v(static_cast<std::size_t>(a.columns_per_site()));
      engine.compute(0, 1, v.data());
      // The state "a" (after the gap with -g).
      char text[32];
      std::snprintf(
          text, sizeof text, "%g",
          static_cast<double>(
              v[c.formula == formula_type::FREQUENCIES && c.gaps ? 1 : 0]));
      got = text;
    }
    EXPECT_EQ(got, c.want) << c.cells << ", formula "
                           << static_cast<int>(c.formula) << ", share "
                           << c.share.num << "/" << c.share.den << ", minimum "
                           << c.minimum;
  }
}

// 0/1, 3/2 and a denominator of 2^32 are refused. Equality compares the share's value (1/2 equals
// 50/100) as well as the minimum, and b's minimum is changed before the last comparison.
TEST(analysis_type, refuses_shares_outside_0_to_1_and_a_minimum_of_0) {
  analysis_type a(formula_type::CONSENSUS, nuc_set);
  EXPECT_THROW(a.with_threshold({0, 1}), range_error);
  EXPECT_THROW(a.with_threshold({3, 2}), range_error);
  EXPECT_THROW(a.with_threshold({1, std::uint64_t{1} << 32}), range_error);
  EXPECT_THROW(a.with_minimum(0), range_error);
  // 1/2 and 50/100 are one share.
  analysis_type b = a;
  EXPECT_TRUE(a.with_threshold({1, 2}) == b.with_threshold({50, 100}));
  EXPECT_FALSE(a == b.with_minimum(2));
}

TEST(write_host_matrix,
     tidy_table_is_the_same_from_rows_and_folds_for_every_thread_count) {
  struct {
    const char* name;
    analysis_type analysis;
    std::string symbols;
    std::int32_t nchar;
  } cases[] = {
      {"nucleotides across a piece",
       analysis_type(formula_type::FREQUENCIES, gapped_nuc_set), "acgt-?n",
       8192 + 5},
      {"protein, counts without a memo",
       analysis_type(formula_type::FREQUENCIES, alphabet_type::protein(), true),
       "acdefghiklmnpqrstvwy-?", 70},
      {"standard characters: polymorphisms in braces",
       analysis_type(formula_type::FREQUENCIES, alphabet_type::standard("01"),
                     false),
       "01?", 50},
  };
  std::mt19937 rng(7);
  for (auto& c : cases) {
    c.analysis.with_threshold({1, 2}).with_minimum(2);
    const std::vector<std::int32_t> groups = {3, 1, 17};
    const char_mat_type chars = columns_of(rng, 21, c.nchar, c.symbols);
    hostpara::numeric_host_maps hosts;
    std::vector<std::size_t> sizes;
    std::int32_t row = 1;
    // Hosts take consecutive rows: h0 rows 1 to 3, h1 row 4, h2 rows 5 to 21. The 21 rows match
    // columns_of's row count.
    for (std::size_t h = 0; h < groups.size(); ++h) {
      sizes.push_back(static_cast<std::size_t>(groups[h]));
      for (std::int32_t k = 0; k < groups[h]; ++k)
        hosts["h" + std::to_string(h)].insert(row++);
    }
    hostpara::group_folds folds(c.analysis, sizes,
                                static_cast<std::size_t>(c.nchar));
    std::size_t h = 0;
    for (const auto& [label, group] : hosts) {
      std::vector<const char*> rows;
      for (const std::int32_t r : group) rows.push_back(chars.discr_row(r));
      folds.fold(h++, rows);
    }
    const auto table = [&](const hostpara::group_folds* f, std::int32_t t) {
      std::string text;
      text_output out(text);
      hostpara::host_matrix_job job{
          chars, hosts, c.analysis, "", char_format_type::NEXUS, f};
      job.tidy = true;
      hostpara::write_host_matrix(job, t, out);
      out.flush();
      return text;
    };
    const std::string want = table(nullptr, 1);
    // The tidy table has a first line and then one line per host and site. For the protein case
    // that is 1 + 3 × 70 = 211 line feeds.
    EXPECT_EQ(std::count(want.begin(), want.end(), '\n'),
              1 + static_cast<std::ptrdiff_t>(hosts.size()) * c.nchar)
        << c.name;
    // The table from one thread without folds is the reference. 1, 2 and 3 threads, with or
    // without folds, must write it byte for byte.
    for (const std::int32_t t : {1, 2, 3}) {
      EXPECT_EQ(table(nullptr, t), want) << c.name << ", " << t << " threads";
      EXPECT_EQ(table(&folds, t), want) << c.name << ", folded, " << t;
    }
    // A polymorphic standard cell is written as its set in braces between tabs.
    if (c.symbols == "01?") {
      EXPECT_NE(want.find("\t{01}\t"), std::string::npos) << c.name;
    }
  }
}

// A consensus under a minimum keeps its states met and a count of the
// associates with a state that stops at the minimum; hosts said to have
// fewer than the minimum keep nothing, and a consensus of a threshold keeps
// the states met of hosts said to have at most two. Rows come one, two,
// three and eight at a time (the kernels count within a call and across
// calls), into hosts larger than the count goes.
TEST(group_folds, counts_up_to_the_minimum_as_the_plain_reference_does) {
  struct {
    const char* name;
    std::optional<alphabet_type> alphabet;
    char_set states;
    bool gaps;
    std::string symbols;
  } alphabets[] = {
      {"nucleotides", std::nullopt, nuc_set, false, "acgt-?n"},
      {"nucleotides, gaps", std::nullopt, gapped_nuc_set, true, "acgt--?"},
      {"protein", alphabet_type::protein(), {}, false, "acdefghikl-?"},
      {"standard", alphabet_type::standard("0123"), {}, true, "0123-?"},
  };
  // Minima and host sizes straddle 255 and 256, so counts beyond a byte are exercised.
  const std::uint32_t minima[] = {1, 2, 3, 4, 5, 255, 256, 300};
  const std::vector<std::int32_t> groups = {1, 2, 3, 4, 9, 260, 301};
  const std::size_t chunks[] = {1, 2, 3, 8, 5};
  const fraction_type shares[] = {{1, 1}, {1, 2}};
  const std::int32_t nchar = 75;
  const auto n = static_cast<std::size_t>(nchar);
  std::mt19937 rng(41);
  const consecutive_hosts grouped(groups);
  for (const auto& al : alphabets) {
    std::int32_t ntax = 0;
    for (const std::int32_t g : groups) ntax += g;
    const char_mat_type chars = columns_of(rng, ntax, nchar, al.symbols);
    for (const fraction_type share : shares)
      for (const std::uint32_t minimum : minima) {
        analysis_type a =
            al.alphabet
                ? analysis_type(formula_type::CONSENSUS, *al.alphabet, al.gaps)
                : analysis_type(formula_type::CONSENSUS, al.states);
        a.with_threshold(share).with_minimum(minimum);
        SCOPED_TRACE(std::string(al.name) + ", share " +
                     std::to_string(share.num) + "/" +
                     std::to_string(share.den) + ", minimum " +
                     std::to_string(minimum));
        char_mat_type plain(static_cast<std::int32_t>(groups.size()),
                            a.columns(nchar), a.cell_type());
        bool plain_failed = false;
        try {
          hostpara::detail::fill_rows_plain(plain, chars, grouped.hosts, a);
        } catch (const constraint_error&) {
          plain_failed = true;
        }
        for (const bool avx2 : {true, false}) {
          const vector_width width(avx2);
          hostpara::group_folds said(a, grouped.sizes, n),
              unknown(a, groups.size(), n);
          std::int32_t i = 0;
          for (const auto& [label, group] : grouped.hosts) {
            const auto h = static_cast<std::size_t>(i++);
            const std::vector<std::int32_t> rows(group.begin(), group.end());
            // Rows are folded in chunks of 1, 2, 3, 8 and 5 taken in turn. c counts the calls, so
            // one host's rows arrive in calls of differing size.
            for (std::size_t at = 0, c = 0; at < rows.size(); ++c) {
              std::vector<const char*> some;
              for (; some.size() < chunks[c % 5] && at < rows.size(); ++at)
                some.push_back(chars.discr_row(rows[at]));
              said.fold(h, some);
              unknown.fold(h, some);
            }
            // i has already been incremented, so it is host h's one-based row in the plain matrix.
            const row_cells want = plain_row(plain, plain_failed, i);
            for (const auto* folds : {&said, &unknown}) {
              const row_cells got = cells_of(a, n, [&](row_cells& c) {
                folds->compute(h, 0, n, c.codes.data());
              });
              if (!plain_failed) {
                EXPECT_TRUE(got == want) << label;
              }
              if (got.failed) continue;
              // From a site inside a byte of bits.
              std::string part(n - 13, '\0');
              // Starting at site 13 must give exactly the tail of the full row's codes.
              folds->compute(h, 13, n - 13, part.data());
              EXPECT_EQ(part, got.codes.substr(13)) << label;
            }
          }
        }
      }
  }
}

TEST(group_folds, small_hosts_that_keep_no_counts_refuse_rows_beyond_them) {
  struct {
    fraction_type share;
    std::uint32_t minimum;
    // takes can exceed said: 200 associates said with a minimum of 300 still fold 255 rows before
    // refusing.
    std::size_t said, takes;  // associates said, rows taken before refusing
    // From the cases, for a threshold of two rows the four states met take 4 planes of 5 bytes
    // each. 33 sites round up to 5 bytes of bits. A plane for "at least two" adds a fifth.
    std::size_t bytes;        // of 33 sites
  } cases[] = {
      {{1, 1}, 3, 2, 2, 0},  // fewer than the minimum: nothing kept
      {{1, 1}, 300, 200, 255, 0},
      {{1, 2}, 1, 2, 2, 4 * 5},  // a threshold of two rows: the states met
      {{1, 2}, 2, 2, 2, 5 * 5},  // ... and one plane of at least two
      {{1, 1}, 2, 1, 1, 0},
  };
  std::mt19937 rng(3);
  const char_mat_type chars = columns_of(rng, 1, 33, "acgt");
  for (const auto& c : cases) {
    analysis_type a(formula_type::CONSENSUS, nuc_set);
    a.with_threshold(c.share).with_minimum(c.minimum);
    const std::vector<std::size_t> sizes{c.said};
    EXPECT_EQ(hostpara::group_folds::bytes(a, sizes, 33), c.bytes);
    hostpara::group_folds folds(a, sizes, 33);
    for (std::size_t r = 0; r < c.takes; ++r) folds.fold(0, chars.discr_row(1));
    EXPECT_THROW(folds.fold(0, chars.discr_row(1)), constraint_error)
        << c.minimum << " " << c.said;
    std::string codes(33, '\0');
    std::uint32_t counts[4 * 33];
    folds.compute(0, 0, 33, codes.data());
    // A host keeping nothing computes every site as '?'. In every case count_states throws
    // matrix_error.
    if (c.bytes == 0) {
      EXPECT_EQ(codes, std::string(33, '?'));
    }
    EXPECT_THROW(folds.count_states(0, 0, 33, counts), hostpara::matrix_error);
  }
}

// The site number is counted up line by line, its last digit apart from
// the others: every line of a stretch, from any first site, across 9 -> 10
// and further carries, in the small output buffer of a thread's piece.
TEST(tidy_formatter, numbers_every_line_by_its_site_across_carries) {
  // Starts just before a carry (8, 98, 989, 9990) and 999'999'995, where the number grows to ten
  // digits. Each run writes 1100 lines.
  const std::size_t firsts[] = {0, 5, 8, 98, 989, 9990, 8191, 999'999'995};
  const analysis_type a(formula_type::FREQUENCIES, nuc_set);
  hostpara::detail::tidy_formatter tidy(a, 20000);  // n up to 4 * 4096
  const std::string start =
      hostpara::detail::tidy_formatter::line_start("h", 20000);
  const std::size_t count = 1100;
  std::vector<std::uint32_t> counts(4 * count);
  std::mt19937 rng(5);
  // Counts a key takes (and 4096, which none does).
  for (auto& c : counts) c = rng() % 5 == 0 ? 4096 : rng() % 300;
  for (const std::size_t first : firsts) {
    text_output out;
    tidy.put_lines(out, start, first, count, counts.data());
    std::istringstream lines{std::string(out.text())};
    std::string line;
    std::size_t j = 0;
    for (; std::getline(lines, line); ++j) {
      ASSERT_EQ(line.rfind(start, 0), 0u) << line;
      const std::string rest = line.substr(start.size());
      // The site number is one-based: first + j + 1.
      EXPECT_EQ(rest.substr(0, rest.find('\t')), std::to_string(first + j + 1));
      std::uint64_t n = 0;
      for (std::size_t s = 0; s < 4; ++s) n += counts[s * count + j];
      // The field after the site number must be the sum of the four states' counts at that line,
      // followed by a tab.
      EXPECT_EQ(rest.substr(rest.find('\t') + 1, std::to_string(n).size() + 1),
                std::to_string(n) + "\t")
          << first << " " << j;
    }
    EXPECT_EQ(j, count) << first;
  }
}
