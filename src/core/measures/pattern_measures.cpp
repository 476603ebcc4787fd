// Concordant pairs, supports and shuffled supports of given patterns, over any engine's workspace.
#include "core/measures/pattern_measures.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <new>
#include <numeric>
#include <string>
#include <type_traits>

#include "core/engines/engines.hpp"
#include "core/engines/pattern_relation.hpp"
#include "core/kernels/rank_dominance.hpp"
#include "core/kernels/strict_dominance.hpp"
#include "core/runtime/memory.hpp"
#include "core/runtime/pool.hpp"

namespace vgn {
namespace {

constexpr std::uint32_t kNoRank = ItemIndex::kNoRank;

// The patterns to measure as lists of codes: the caller's lists, or a search's flat list
// (a pattern copied into the slot's scratch list while it is measured, never the whole).
struct GivenPatterns {
    const std::vector<ItemList>& patterns;
    std::uint64_t size() const { return patterns.size(); }
    const ItemList& at(std::uint64_t p, ItemList&) const { return patterns[p]; }
};

struct SearchedPatterns {
    const FoundPatterns& patterns;
    std::uint64_t size() const { return patterns.size(); }
    const ItemList& at(std::uint64_t p, ItemList& scratch) const {
        const auto codes = patterns.pattern(p);
        scratch.assign(codes.begin(), codes.end());
        return scratch;
    }
};

template <class Patterns>
Status check_codes(std::uint64_t num_attributes, const Patterns& patterns) {
    const std::uint64_t codes = 2 * num_attributes;
    std::vector<std::uint8_t> seen(codes, 0);
    ItemList scratch;
    for (std::size_t p = 0; p < patterns.size(); ++p) {
        const ItemList& pattern = patterns.at(p, scratch);
        if (pattern.empty()) {
            return fail(ErrorKind::ValueError,
                        "pattern " + std::to_string(p) + " is empty: a pattern holds at least one item code");
        }
        for (std::uint64_t code : pattern) {
            if (code >= codes) {
                return fail(ErrorKind::ValueError, "pattern " + std::to_string(p) + " holds item code " +
                                                       std::to_string(code) + ", not below 2 * num_attributes = " +
                                                       std::to_string(codes));
            }
            if (seen[code] != 0) {
                for (std::uint64_t other : pattern) seen[other] = 0;
                return fail(ErrorKind::ValueError, "pattern " + std::to_string(p) + " repeats item code " +
                                                       std::to_string(code));
            }
            seen[code] = 1;
        }
        for (std::uint64_t code : pattern) seen[code] = 0;
    }
    return {};
}

template <class Patterns>
Status check_patterns(const MeasureTable& table, const Patterns& patterns) {
    return check_codes(table.num_attributes, patterns);
}

// What one pool slot measures with: its engine's workspace, and the pattern measured
// when the list holds it otherwise.
template <MeasureWorkspace Measures>
struct Slot {
    Measures engine;
    ItemList pattern;
};

// The strength of a pattern of two or more items whose columns have no missing value:
// the smallest, over its items i with R the rest, of
//   Γ_i / √(A₁ B₁) = (C[P] − C[P with i reversed]) / √(C[R] · C[{i}])
// where C counts the ordered pairs along which every item holds (Kendall's tau-b for two
// columns). Every term is a count of pairs, so the engine's own counting serves. NaN
// where a column of the pattern has a missing value (the sums are then over the pairs
// with values on both sides, which relation_statistics gives) or for a single item.
template <MeasureWorkspace Measures>
Result<double> strength_of(const MeasureTable& table, const ItemList& pattern, Measures& w) {
    constexpr double kUnknown = std::numeric_limits<double>::quiet_NaN();
    if (pattern.size() < 2) return kUnknown;
    if (std::any_of(pattern.begin(), pattern.end(), [&](std::uint64_t code) { return column_has_nan(table.index, code); })) {
        return kUnknown;
    }
    auto whole = w.concordant_pairs(table.index, pattern);
    if (!whole) return fail(std::move(whole.error()));
    double strength = std::numeric_limits<double>::infinity();
    ItemList other;
    for (std::size_t i = 0; i < pattern.size(); ++i) {
        other.assign(pattern.begin(), pattern.end());
        other[i] ^= 1U;
        auto reversed = w.concordant_pairs(table.index, other);
        if (!reversed) return fail(std::move(reversed.error()));
        other.assign(pattern.begin(), pattern.end());
        other.erase(other.begin() + static_cast<std::ptrdiff_t>(i));
        auto rest = w.concordant_pairs(table.index, other);
        if (!rest) return fail(std::move(rest.error()));
        other.assign(1, pattern[i]);
        auto alone = w.concordant_pairs(table.index, other);
        if (!alone) return fail(std::move(alone.error()));
        const double scale = std::sqrt(static_cast<double>(*rest) * static_cast<double>(*alone));
        const double difference = static_cast<double>(*whole) - static_cast<double>(*reversed);
        strength = std::min(strength, scale > 0 ? difference / scale : 0.0);
    }
    return strength;
}

// One measure per pattern on the pool, each slot with its own workspace:
// measure(table, pattern, workspace).
template <MeasureWorkspace Measures, class Value, class Patterns, class Measure>
Result<std::vector<Value>> measure_each(const MeasureTable& table, const Patterns& patterns,
                                        const std::function<Status()>& poll, Measure measure) {
    try {
        std::vector<Value> found(patterns.size(), Value{});
        auto threads = pool::thread_count();
        if (!threads) return fail(std::move(threads.error()));
        std::vector<std::unique_ptr<Slot<Measures>>> workspaces(*threads);
        // Runs give hundreds of thousands of patterns that take microseconds each: they are
        // handed out in chunks, some 16 per thread, so that handing out costs nothing beside them.
        const std::uint64_t chunk = std::max<std::uint64_t>(1, patterns.size() / (16 * *threads));
        const std::uint64_t chunks = (patterns.size() + chunk - 1) / chunk;
        Status status = pool::parallel_for_polled(
            chunks,
            [&](std::uint64_t c, std::uint64_t slot, pool::LoopControl& control) -> Status {
                if (!workspaces[slot]) workspaces[slot] = std::make_unique<Slot<Measures>>();
                const std::uint64_t end = std::min<std::uint64_t>(patterns.size(), (c + 1) * chunk);
                for (std::uint64_t p = c * chunk; p < end; ++p) {
                    if (control.stopped()) return {};
                    Slot<Measures>& workspace = *workspaces[slot];
                    auto value = measure(table, patterns.at(p, workspace.pattern), workspace.engine);
                    if (!value) return fail(std::move(value.error()));
                    found[p] = *value;
                }
                return {};
            },
            poll);
        if (!status) return fail(std::move(status.error()));
        return found;
    } catch (const std::bad_alloc&) {
        return fail(ErrorKind::MemoryError, "");
    }
}

// The patterns checked, then measured on the workspace of the table's engine.
template <class Value = std::uint64_t, class Patterns, class Measure>
Result<std::vector<Value>> per_pattern(const MeasureTable& table, const Patterns& patterns,
                                       const std::function<Status()>& poll, Measure measure) {
    if (auto status = check_patterns(table, patterns); !status) return fail(std::move(status.error()));
    return with_measure_workspace(table.engine, [&]<class Measures>(std::type_identity<Measures>) {
        return measure_each<Measures, Value>(table, patterns, poll, measure);
    });
}

// The measures per pattern, for per_pattern.
constexpr auto concordant_of = [](const MeasureTable& table, const ItemList& pattern, auto& w) {
    return w.concordant_pairs(table.index, pattern);
};
constexpr auto support_of = [](const MeasureTable& table, const ItemList& pattern, auto& w) {
    return w.support(table.index, pattern);
};
constexpr auto strength_in = [](const MeasureTable& table, const ItemList& pattern, auto& w) {
    return strength_of(table, pattern, w);
};

// ---- Shuffles ---------------------------------------------------------------------

constexpr std::uint64_t kGoldenGamma = 0x9E3779B97F4A7C15ULL;

// One output of splitmix64 from state x: x advanced by the golden gamma, then mixed.
constexpr std::uint64_t splitmix64(std::uint64_t x) {
    std::uint64_t z = x + kGoldenGamma;
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
    return z ^ (z >> 31);
}

// The generator state of shuffle b of a column, a pure function of (seed, b, column):
//   state = splitmix64(splitmix64(splitmix64(seed) ^ b) ^ column)
// with all arithmetic modulo 2^64, so that it is the same on every thread and host.
constexpr std::uint64_t shuffle_state(std::uint64_t seed, std::uint64_t shuffle, std::uint64_t column) {
    return splitmix64(splitmix64(splitmix64(seed) ^ shuffle) ^ column);
}

// The splitmix64 generator: each draw returns splitmix64(state), then adds the gamma.
class SplitMix64 {
public:
    explicit SplitMix64(std::uint64_t state) : state_(state) {}
    std::uint64_t next() {
        const std::uint64_t value = splitmix64(state_);
        state_ += kGoldenGamma;
        return value;
    }
    // Uniform in [0, range), range >= 1: Lemire's multiply and shift, drawing again while
    // the low half falls in the 2^64 mod range values that would favour some results.
    std::uint64_t below(std::uint64_t range) {
        __extension__ using Wide = unsigned __int128;
        Wide product = static_cast<Wide>(next()) * range;
        auto low = static_cast<std::uint64_t>(product);
        if (low < range) {
            const std::uint64_t rejected = (0 - range) % range;
            while (low < rejected) {
                product = static_cast<Wide>(next()) * range;
                low = static_cast<std::uint64_t>(product);
            }
        }
        return static_cast<std::uint64_t>(product >> 64);
    }

private:
    std::uint64_t state_;
};

// The increase and decrease ranks of a column whose row r holds the value of row
// perm[r] (the column itself when perm is null). Table order ranks by (value, row) with a
// counting sort over the dense ranks; the strict reading keeps the dense ranks (NaN rows
// unranked) and mirrors them for the decrease.
void column_ranks(const MeasureTable& table, std::uint64_t column, const std::uint32_t* perm, std::uint32_t* up,
                  std::uint32_t* down, std::vector<std::uint32_t>& buckets) {
    const auto n = static_cast<std::uint32_t>(table.index.num_rows);
    const std::uint32_t* dense = table.dense_rank(column);
    const std::uint32_t distinct = table.distinct_values[column];
    auto value_at = [&](std::uint32_t r) { return dense[perm != nullptr ? perm[r] : r]; };
    if (table.index.strict) {
        for (std::uint32_t r = 0; r < n; ++r) {
            const std::uint32_t value = value_at(r);
            up[r] = value;
            down[r] = value == kNoRank ? kNoRank : distinct - 1 - value;
        }
        return;
    }
    buckets.assign(static_cast<std::size_t>(distinct) + 1, 0);
    for (std::uint32_t r = 0; r < n; ++r) ++buckets[value_at(r) + 1];
    std::partial_sum(buckets.begin(), buckets.end(), buckets.begin());
    for (std::uint32_t r = 0; r < n; ++r) {
        up[r] = buckets[value_at(r)]++;
        down[r] = n - 1 - up[r];
    }
}

constexpr std::uint64_t kNoSlot = ~std::uint64_t{0};

// Where the ranks of each column sit: `slot[column]` indexes pairs of n-word lists
// (increase, then decrease) of a buffer.
struct ColumnSlots {
    std::vector<std::uint64_t> slot;
    std::vector<std::uint64_t> columns;  // in slot order

    void add(std::uint64_t column) {
        if (slot[column] != kNoSlot) return;
        slot[column] = columns.size();
        columns.push_back(column);
    }
    const std::uint32_t* ranks(const std::vector<std::uint32_t>& buffer, std::uint64_t code, std::uint64_t n) const {
        return buffer.data() + (2 * slot[code / 2] + (code & 1U)) * n;
    }
};

// What one shuffle needs of its own: the permutation and the moved columns' ranks.
struct ShuffleWorkspace {
    std::vector<std::uint32_t> perm;
    std::vector<std::uint32_t> buckets;
    std::vector<std::uint32_t> ranks;
    std::vector<const std::uint32_t*> dims;
    RankDominance chains;
};

}  // namespace

void shuffle_permutation(std::uint64_t seed, std::uint64_t shuffle, std::uint64_t column, std::uint32_t rows,
                         std::uint32_t* perm) {
    std::iota(perm, perm + rows, 0U);
    SplitMix64 generator(shuffle_state(seed, shuffle, column));
    // Fisher-Yates from the last row down: row i swaps with a uniform row of 0..i.
    for (std::uint32_t i = rows; i-- > 1;) {
        const auto j = static_cast<std::uint32_t>(generator.below(std::uint64_t{i} + 1));
        std::swap(perm[i], perm[j]);
    }
}

Status check_patterns(const MeasureTable& table, const std::vector<ItemList>& patterns) {
    return check_patterns(table, GivenPatterns{patterns});
}

Status check_pattern_codes(std::uint64_t num_attributes, const std::vector<ItemList>& patterns) {
    return check_codes(num_attributes, GivenPatterns{patterns});
}

Result<std::vector<std::uint32_t>> shuffle_permutation_of(std::uint64_t seed, std::uint64_t shuffle,
                                                          std::uint64_t column, std::uint64_t rows) {
    if (rows > ~std::uint32_t{0}) {
        return fail(ErrorKind::ValueError, "a shuffle permutes fewer than 2**32 rows, got " + std::to_string(rows));
    }
    if (auto room = ensure_allocatable(rows * sizeof(std::uint32_t)); !room) return fail(room.error());
    try {
        std::vector<std::uint32_t> perm(rows);
        shuffle_permutation(seed, shuffle, column, static_cast<std::uint32_t>(rows), perm.data());
        return perm;
    } catch (const std::bad_alloc&) {
        return fail(ErrorKind::MemoryError, "");
    }
}

Result<std::vector<ItemList>> patterns_of_flat(const std::vector<std::uint64_t>& codes,
                                               const std::vector<std::uint64_t>& offsets) {
    if (offsets.empty() || offsets.front() != 0 || offsets.back() != codes.size()) {
        return fail(ErrorKind::ValueError, "offsets start at 0 and end at the number of item codes (" +
                                               std::to_string(codes.size()) + "), one more than there are patterns");
    }
    try {
        std::vector<ItemList> patterns(offsets.size() - 1);
        for (std::size_t p = 0; p < patterns.size(); ++p) {
            if (offsets[p + 1] < offsets[p]) {
                return fail(ErrorKind::ValueError, "offsets never decrease; offset " + std::to_string(p + 1) +
                                                       " is below offset " + std::to_string(p));
            }
            patterns[p].assign(codes.begin() + static_cast<std::ptrdiff_t>(offsets[p]),
                               codes.begin() + static_cast<std::ptrdiff_t>(offsets[p + 1]));
        }
        return patterns;
    } catch (const std::bad_alloc&) {
        return fail(ErrorKind::MemoryError, "");
    }
}

Result<DenseRanks> dense_ranks_of(const ItemIndex& index, const ColumnTable& columns) {
    try {
        const std::uint64_t n = index.num_rows;
        const std::uint64_t num_attributes = index.num_attributes;
        if (auto room = ensure_allocatable(n * num_attributes * sizeof(std::uint32_t)); !room) return fail(room.error());
        DenseRanks dense;
        dense.ranks.assign(n * num_attributes, kNoRank);
        dense.distinct_values.assign(num_attributes, 0);
        for (std::uint64_t a = 0; a < num_attributes; ++a) {
            // Walk the rows by (value, row), NaN rows last; a rise of the value opens a rank.
            const std::uint32_t* order = index.order_of_attribute(a);
            const double* column = columns.column(a);
            std::uint32_t* ranks = dense.ranks.data() + a * n;
            std::uint32_t level = 0;
            std::uint64_t k = 0;
            for (; k < n && !std::isnan(column[order[k]]); ++k) {
                if (k > 0 && column[order[k - 1]] < column[order[k]]) ++level;
                ranks[order[k]] = level;
            }
            dense.distinct_values[a] = k == 0 ? 0 : level + 1;
        }
        return dense;
    } catch (const std::bad_alloc&) {
        return fail(ErrorKind::MemoryError, "");
    }
}

Result<std::vector<std::uint64_t>> concordant_pairs(const MeasureTable& table, const std::vector<ItemList>& patterns,
                                                    const std::function<Status()>& poll) {
    return per_pattern(table, GivenPatterns{patterns}, poll, concordant_of);
}

Result<std::vector<std::uint64_t>> concordant_pairs(const MeasureTable& table, const FoundPatterns& patterns,
                                                    const std::function<Status()>& poll) {
    return per_pattern(table, SearchedPatterns{patterns}, poll, concordant_of);
}

Result<std::vector<std::uint64_t>> pattern_supports(const MeasureTable& table, const std::vector<ItemList>& patterns,
                                                    const std::function<Status()>& poll) {
    return per_pattern(table, GivenPatterns{patterns}, poll, support_of);
}

Result<std::vector<double>> pattern_strengths(const MeasureTable& table, const std::vector<ItemList>& patterns,
                                              const std::function<Status()>& poll) {
    if (!table.index.strict) {
        return fail(ErrorKind::ValueError, "strengths compare the values themselves; this table reads ties in table order");
    }
    return per_pattern<double>(table, GivenPatterns{patterns}, poll, strength_in);
}

Result<std::vector<std::uint32_t>> longest_chain_rows(const MeasureTable& table, const ItemList& pattern) {
    if (auto checked = check_patterns(table, {pattern}); !checked) return fail(std::move(checked.error()));
    return with_measure_workspace(table.engine, [&]<class Measures>(std::type_identity<Measures>)
                                                    -> Result<std::vector<std::uint32_t>> {
        try {
            Measures workspace;
            return workspace.longest_chain(table.index, pattern);
        } catch (const std::bad_alloc&) {
            return fail(ErrorKind::MemoryError, "");
        }
    });
}

namespace {

// Read in table order a NaN makes a column's pairs follow the rows, which a shuffle would
// carry along: such columns are refused.
Status check_null_patterns(const MeasureTable& table, const std::vector<ItemList>& patterns, std::uint64_t shuffles) {
    if (auto status = check_patterns(table, patterns); !status) return status;
    if (shuffles == 0) return fail(ErrorKind::ValueError, "shuffles must be at least 1");
    // A shuffle moves values across the whole table, not within groups.
    if (table.index.grouped()) return fail(ErrorKind::ValueError, "null supports are not measured within groups");
    if (table.index.strict) return {};
    for (std::size_t p = 0; p < patterns.size(); ++p) {
        for (std::uint64_t code : patterns[p]) {
            if (!column_has_nan(table.index, code)) continue;
            return fail(ErrorKind::ValueError,
                        "null supports need the strict reading or a table without missing values in the "
                        "pattern's columns: column " + std::to_string(code / 2) + " of pattern " +
                            std::to_string(p) + " holds NaN");
        }
    }
    return {};
}

// The columns of the patterns' first items, which keep their ranks in every shuffle, and
// those of their other items, which move.
struct ShuffledColumns {
    ColumnSlots kept;
    ColumnSlots moved;
};

ShuffledColumns shuffled_columns(const MeasureTable& table, const std::vector<ItemList>& patterns) {
    ShuffledColumns columns{{std::vector<std::uint64_t>(table.num_attributes, kNoSlot), {}},
                            {std::vector<std::uint64_t>(table.num_attributes, kNoSlot), {}}};
    for (const ItemList& pattern : patterns) {
        const std::uint64_t first = pattern.front() / 2;
        columns.kept.add(first);
        for (std::uint64_t code : pattern) {
            if (code / 2 != first) columns.moved.add(code / 2);
        }
    }
    return columns;
}

// MemoryError unless the results, the kept ranks and one workspace per thread fit.
Status check_null_room(const MeasureTable& table, const ShuffledColumns& columns, std::size_t patterns,
                       std::uint64_t shuffles, std::uint64_t threads) {
    const std::uint64_t n = table.index.num_rows;
    if (shuffles > ~std::uint64_t{0} / 16 / std::max<std::size_t>(patterns, 1)) return fail(ErrorKind::MemoryError, "");
    const std::uint64_t result_bytes = patterns * shuffles * sizeof(std::uint64_t);
    const std::uint64_t task_bytes = (2 * columns.moved.columns.size() + 2) * n * sizeof(std::uint32_t) +
                                     strict_dominance_bytes(n, 2 * table.num_attributes, n);
    return ensure_allocatable(result_bytes + 2 * columns.kept.columns.size() * n * 4 + threads * task_bytes);
}

// Both items' ranks of every kept column, in slot order.
std::vector<std::uint32_t> kept_column_ranks(const MeasureTable& table, const ColumnSlots& kept) {
    const std::uint64_t n = table.index.num_rows;
    std::vector<std::uint32_t> ranks(2 * kept.columns.size() * n);
    std::vector<std::uint32_t> buckets;
    for (std::uint64_t s = 0; s < kept.columns.size(); ++s) {
        std::uint32_t* up = ranks.data() + 2 * s * n;
        column_ranks(table, kept.columns[s], nullptr, up, up + n, buckets);
    }
    return ranks;
}

// The ranks of the moved columns under shuffle b, into the workspace.
void move_columns(const MeasureTable& table, const ColumnSlots& moved, std::uint64_t seed, std::uint64_t b,
                  ShuffleWorkspace& w) {
    const std::uint64_t n = table.index.num_rows;
    for (std::uint64_t s = 0; s < moved.columns.size(); ++s) {
        const std::uint64_t column = moved.columns[s];
        shuffle_permutation(seed, b, column, static_cast<std::uint32_t>(n), w.perm.data());
        std::uint32_t* up = w.ranks.data() + 2 * s * n;
        column_ranks(table, column, w.perm.data(), up, up + n, w.buckets);
    }
}

// The pattern's support with its first item's column kept and the others as moved.
std::uint64_t shuffled_support(const MeasureTable& table, const ItemList& pattern, const ShuffledColumns& columns,
                               const std::vector<std::uint32_t>& kept_ranks, ShuffleWorkspace& w) {
    const std::uint64_t n = table.index.num_rows;
    const auto rows = static_cast<std::uint32_t>(n);
    const std::uint64_t first = pattern.front() / 2;
    w.dims.clear();
    for (std::uint64_t code : pattern) {
        w.dims.push_back(code / 2 == first ? columns.kept.ranks(kept_ranks, code, n) : columns.moved.ranks(w.ranks, code, n));
    }
    // A shuffle moves the rows without a value too: read strictly, they are found anew.
    w.chains.prepare(w.dims, rows, table.index.strict, false);
    return w.chains.support();
}

}  // namespace

Result<std::vector<std::vector<std::uint64_t>>> null_supports(const MeasureTable& table,
                                                              const std::vector<ItemList>& patterns,
                                                              std::uint64_t shuffles, std::uint64_t seed,
                                                              const std::function<Status()>& poll) {
    if (auto status = check_null_patterns(table, patterns, shuffles); !status) return fail(std::move(status.error()));
    const std::uint64_t n = table.index.num_rows;
    try {
        const ShuffledColumns columns = shuffled_columns(table, patterns);
        auto threads = pool::thread_count();
        if (!threads) return fail(std::move(threads.error()));
        if (auto room = check_null_room(table, columns, patterns.size(), shuffles, *threads); !room) {
            return fail(room.error());
        }
        std::vector<std::vector<std::uint64_t>> found(patterns.size(), std::vector<std::uint64_t>(shuffles, 0));
        const std::vector<std::uint32_t> kept_ranks = kept_column_ranks(table, columns.kept);
        std::vector<std::unique_ptr<ShuffleWorkspace>> workspaces(*threads);
        Status status = pool::parallel_for_polled(
            shuffles,
            [&](std::uint64_t b, std::uint64_t slot, pool::LoopControl& control) -> Status {
                if (control.stopped()) return {};
                if (!workspaces[slot]) {
                    auto workspace = std::make_unique<ShuffleWorkspace>();
                    workspace->perm.resize(n);
                    workspace->ranks.resize(2 * columns.moved.columns.size() * n);
                    workspaces[slot] = std::move(workspace);
                }
                ShuffleWorkspace& w = *workspaces[slot];
                move_columns(table, columns.moved, seed, b, w);
                for (std::size_t p = 0; p < patterns.size(); ++p) {
                    if (control.stopped()) return {};
                    found[p][b] = shuffled_support(table, patterns[p], columns, kept_ranks, w);
                }
                return {};
            },
            poll);
        if (!status) return fail(std::move(status.error()));
        return found;
    } catch (const std::bad_alloc&) {
        return fail(ErrorKind::MemoryError, "");
    } catch (const std::length_error&) {
        return fail(ErrorKind::MemoryError, "");
    }
}

}  // namespace vgn
