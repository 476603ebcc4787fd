// The relation of each item of a pattern to the rest of it: per-row dominance counts over
// the dense ranks, and the score of one item under shuffles of its column.
#include "core/measures/relation_statistics.hpp"

#include <algorithm>
#include <memory>
#include <new>
#include <numeric>
#include <string>

#include "core/kernels/row_dominance.hpp"
#include "core/runtime/memory.hpp"
#include "core/runtime/pool.hpp"

namespace vgn {
namespace {

constexpr std::uint32_t kNoRank = ItemIndex::kNoRank;
__extension__ using Wide = unsigned __int128;

Status check_relation_patterns(const MeasureTable& table, const std::vector<ItemList>& patterns) {
    // The statistics read the dense ranks of whole columns, which know nothing of groups.
    if (table.index.grouped()) {
        return fail(ErrorKind::ValueError, "relation statistics are not measured within groups");
    }
    if (!table.index.strict) {
        return fail(ErrorKind::ValueError,
                    "relation statistics read ties and missing values strictly: this table is read in table order "
                    "(strict=False)");
    }
    if (auto status = check_patterns(table, patterns); !status) return status;
    std::vector<std::uint64_t> item_of_column(table.num_attributes, ~std::uint64_t{0});
    for (std::size_t p = 0; p < patterns.size(); ++p) {
        const ItemList& pattern = patterns[p];
        if (pattern.size() < 2) {
            return fail(ErrorKind::ValueError, "pattern " + std::to_string(p) +
                                                   " holds 1 item: relating an item to the rest of its pattern "
                                                   "takes at least 2");
        }
        std::string repeated;
        for (std::uint64_t code : pattern) {
            std::uint64_t& seen = item_of_column[code / 2];
            if (seen != ~std::uint64_t{0} && repeated.empty()) {
                repeated = "pattern " + std::to_string(p) + " holds two items of column " + std::to_string(code / 2) +
                           " (item codes " + std::to_string(seen) + " and " + std::to_string(code) + ")";
            }
            seen = code;
        }
        for (std::uint64_t code : pattern) item_of_column[code / 2] = ~std::uint64_t{0};
        if (!repeated.empty()) return fail(ErrorKind::ValueError, repeated);
    }
    return {};
}

// Every item's ranks, so that an item holds from r to s exactly when its rank rises: a
// rising item reads the dense ranks, a falling one their mirror image (kNoRank kept).
class ItemRanks {
public:
    ItemRanks(const MeasureTable& table, const std::vector<ItemList>& patterns)
        : table_(table), mirrored_(table.num_attributes) {
        for (const ItemList& pattern : patterns) {
            for (std::uint64_t code : pattern) {
                const std::uint64_t column = code / 2;
                levels_ = std::max(levels_, table.distinct_values[column]);
                if (!mirrored_[column].empty()) continue;
                const std::uint32_t* dense = table.dense_rank(column);
                const std::uint32_t top = table.distinct_values[column];
                mirrored_[column].resize(table.index.num_rows);
                for (std::uint64_t r = 0; r < table.index.num_rows; ++r) {
                    mirrored_[column][r] = dense[r] == kNoRank ? kNoRank : top - 1 - dense[r];
                }
            }
        }
    }
    const std::uint32_t* of(std::uint64_t code) const {
        return (code & 1U) != 0 ? mirrored_[code / 2].data() : table_.dense_rank(code / 2);
    }
    // Every rank read is below this (at least 1, for the Fenwick tree's size).
    std::uint32_t levels() const { return std::max<std::uint32_t>(levels_, 1); }

private:
    const MeasureTable& table_;
    std::vector<std::vector<std::uint32_t>> mirrored_;
    std::uint32_t levels_ = 0;
};

// What one pool slot counts with.
struct RelationWorkspace {
    RowDominance dominance;
    std::vector<const std::uint32_t*> dims;
    std::vector<std::uint32_t> rows;
    std::vector<std::uint32_t> rows_also_valued;
    std::vector<std::uint64_t> above;
    std::vector<std::uint64_t> below;
    std::vector<std::uint64_t> level_counts;
};

void valued_rows(const std::vector<const std::uint32_t*>& dims, std::uint64_t n, std::vector<std::uint32_t>& rows) {
    rows.clear();
    for (std::uint32_t r = 0; r < n; ++r) {
        bool valued = true;
        for (const std::uint32_t* rank : dims) valued = valued && rank[r] != kNoRank;
        if (valued) rows.push_back(r);
    }
}

// The rows above each row of `rows` in every one of w.dims, into `counts` (zeroed there
// first); false when stopped.
bool count_above(RelationWorkspace& w, const ItemRanks& ranks, const std::vector<std::uint32_t>& rows,
                 std::vector<std::uint64_t>& counts, const std::function<bool()>& stopped) {
    for (std::uint32_t r : rows) counts[r] = 0;
    return w.dominance.count_above(w.dims, ranks.levels(), rows, counts.data(), stopped);
}

std::uint64_t sum_over(const std::vector<std::uint32_t>& rows, const std::vector<std::uint64_t>& counts) {
    std::uint64_t total = 0;
    for (std::uint32_t r : rows) total += counts[r];
    return total;
}

// The ordered pairs of `rows` whose values differ in a column: all pairs but the tied.
std::uint64_t differing_pairs(const std::uint32_t* dense, std::uint32_t distinct,
                              const std::vector<std::uint32_t>& rows, std::vector<std::uint64_t>& level_counts) {
    level_counts.assign(distinct, 0);
    for (std::uint32_t r : rows) ++level_counts[dense[r]];
    std::uint64_t tied = 0;
    for (std::uint64_t c : level_counts) tied += c * c;
    return std::uint64_t{rows.size()} * rows.size() - tied;
}

// Over a column's valued rows, the sum of (rows above - rows below)^2, from the counts of
// its values (level_counts as differing_pairs left them).
Wide squared_balances(const std::vector<std::uint64_t>& level_counts, std::uint64_t valued) {
    Wide total = 0;
    std::uint64_t below = 0;
    for (std::uint64_t c : level_counts) {
        const std::uint64_t above = valued - below - c;
        const std::uint64_t gap = above > below ? above - below : below - above;
        total += static_cast<Wide>(c) * (static_cast<Wide>(gap) * gap);
        below += c;
    }
    return total;
}

// Task 0 of a pattern: its own pairs. Task i + 1: item i.
struct PatternTasks {
    std::vector<std::uint64_t> first;  // the first task of each pattern, then the total

    explicit PatternTasks(const std::vector<ItemList>& patterns) : first(patterns.size() + 1, 0) {
        for (std::size_t p = 0; p < patterns.size(); ++p) first[p + 1] = first[p] + patterns[p].size() + 1;
    }
    std::size_t pattern_of(std::uint64_t task) const {
        return static_cast<std::size_t>(std::upper_bound(first.begin(), first.end(), task) - first.begin() - 1);
    }
};

// Everything of item i but gamma, which also needs the pattern's own pairs; `flipped`
// receives the pairs of the pattern with item i turned. False when stopped.
bool relate_item(const MeasureTable& table, const ItemRanks& ranks, const ItemList& pattern, std::size_t i,
                 RelationWorkspace& w, const std::function<bool()>& stopped, ItemRelation& out,
                 std::uint64_t& flipped) {
    const std::uint64_t n = table.index.num_rows;
    const std::uint64_t column = pattern[i] / 2;
    const std::uint32_t* dense = table.dense_rank(column);

    // The pattern with item i turned (flip_item), or R, the pattern without it, each of
    // its items turned or not (flip_rest).
    auto take_items = [&](bool flip_item, bool without_item, bool flip_rest) {
        w.dims.clear();
        for (std::size_t j = 0; j < pattern.size(); ++j) {
            if (j == i && without_item) continue;
            const bool flip = j == i ? flip_item : flip_rest;
            w.dims.push_back(ranks.of(flip ? pattern[j] ^ 1U : pattern[j]));
        }
    };
    take_items(true, false, false);
    valued_rows(w.dims, n, w.rows);
    if (!count_above(w, ranks, w.rows, w.above, stopped)) return false;
    flipped = sum_over(w.rows, w.above);

    // R: the pairs from each of its valued rows (R rising) and to it (every item turned).
    take_items(false, true, true);
    valued_rows(w.dims, n, w.rows);
    if (!count_above(w, ranks, w.rows, w.below, stopped)) return false;
    take_items(false, true, false);
    if (!count_above(w, ranks, w.rows, w.above, stopped)) return false;
    Wide balances = 0;
    std::uint64_t from = 0;
    for (std::uint32_t r : w.rows) {
        const std::uint64_t gap = w.above[r] > w.below[r] ? w.above[r] - w.below[r] : w.below[r] - w.above[r];
        balances += static_cast<Wide>(gap) * gap;
        from += w.above[r];
    }
    out.a1 = 2 * from;
    out.a2 = static_cast<double>(balances);

    // The rows of R that also have a value in item i's column (w.dims still R's).
    w.rows_also_valued.clear();
    for (std::uint32_t r : w.rows) {
        if (dense[r] != kNoRank) w.rows_also_valued.push_back(r);
    }
    if (w.rows_also_valued.size() == w.rows.size()) {
        out.a1c = out.a1;
    } else {
        if (!count_above(w, ranks, w.rows_also_valued, w.above, stopped)) return false;
        out.a1c = 2 * sum_over(w.rows_also_valued, w.above);
    }
    out.b1c = differing_pairs(dense, table.distinct_values[column], w.rows_also_valued, w.level_counts);

    w.rows.clear();
    for (std::uint32_t r = 0; r < n; ++r) {
        if (dense[r] != kNoRank) w.rows.push_back(r);
    }
    out.b1 = differing_pairs(dense, table.distinct_values[column], w.rows, w.level_counts);
    out.b2 = static_cast<double>(squared_balances(w.level_counts, w.rows.size()));
    return true;
}

}  // namespace

Result<std::vector<std::vector<ItemRelation>>> relation_statistics(const MeasureTable& table,
                                                                   const std::vector<ItemList>& patterns,
                                                                   const std::function<Status()>& poll) {
    if (auto status = check_relation_patterns(table, patterns); !status) return fail(std::move(status.error()));
    const std::uint64_t n = table.index.num_rows;
    try {
        auto threads = pool::thread_count();
        if (!threads) return fail(std::move(threads.error()));
        std::vector<std::uint8_t> used(table.num_attributes, 0);
        std::uint64_t longest = 0;
        std::uint64_t items = 0;
        for (const ItemList& pattern : patterns) {
            for (std::uint64_t code : pattern) used[code / 2] = 1;
            longest = std::max<std::uint64_t>(longest, pattern.size());
            items += pattern.size();
        }
        const std::uint64_t mirrored_bytes = std::accumulate(used.begin(), used.end(), std::uint64_t{0}) * n * 4;
        // Per slot: two row lists and two copies of them in the kernel, three count lists and
        // the sort keys, the Fenwick tree and the median values.
        const std::uint64_t slot_bytes = n * (4 * 4 + 3 * 8 + 8 + 4 + 8) + longest * 8;
        if (auto room = ensure_allocatable(mirrored_bytes + *threads * slot_bytes + items * sizeof(ItemRelation));
            !room) {
            return fail(room.error());
        }
        const ItemRanks ranks(table, patterns);
        const PatternTasks tasks(patterns);
        std::vector<std::vector<ItemRelation>> found(patterns.size());
        for (std::size_t p = 0; p < patterns.size(); ++p) found[p].resize(patterns[p].size());
        std::vector<std::uint64_t> own_pairs(patterns.size(), 0);
        std::vector<std::uint64_t> flipped_pairs(items, 0);
        std::vector<std::unique_ptr<RelationWorkspace>> workspaces(*threads);
        Status status = pool::parallel_for_polled(
            tasks.first.back(),
            [&](std::uint64_t task, std::uint64_t slot, pool::LoopControl& control) -> Status {
                if (control.stopped()) return {};
                if (!workspaces[slot]) {
                    auto workspace = std::make_unique<RelationWorkspace>();
                    workspace->above.resize(n);
                    workspace->below.resize(n);
                    workspaces[slot] = std::move(workspace);
                }
                RelationWorkspace& w = *workspaces[slot];
                const std::function<bool()> stopped = [&control] { return control.stopped(); };
                const std::size_t p = tasks.pattern_of(task);
                const ItemList& pattern = patterns[p];
                const std::uint64_t part = task - tasks.first[p];
                if (part == 0) {
                    w.dims.clear();
                    for (std::uint64_t code : pattern) w.dims.push_back(ranks.of(code));
                    valued_rows(w.dims, n, w.rows);
                    if (count_above(w, ranks, w.rows, w.above, stopped)) own_pairs[p] = sum_over(w.rows, w.above);
                    return {};
                }
                const std::size_t i = part - 1;
                (void)relate_item(table, ranks, pattern, i, w, stopped, found[p][i],
                                  flipped_pairs[tasks.first[p] - p + i]);
                return {};
            },
            poll);
        if (!status) return fail(std::move(status.error()));
        for (std::size_t p = 0; p < patterns.size(); ++p) {
            for (std::size_t i = 0; i < patterns[p].size(); ++i) {
                const std::uint64_t flipped = flipped_pairs[tasks.first[p] - p + i];
                found[p][i].gamma = 2 * (static_cast<std::int64_t>(own_pairs[p]) - static_cast<std::int64_t>(flipped));
            }
        }
        return found;
    } catch (const std::bad_alloc&) {
        return fail(ErrorKind::MemoryError, "");
    } catch (const std::length_error&) {
        return fail(ErrorKind::MemoryError, "");
    }
}

Result<std::vector<std::int64_t>> shuffled_gammas(const MeasureTable& table, const ItemList& pattern,
                                                  std::uint64_t item, std::uint64_t shuffles, std::uint64_t seed,
                                                  const std::function<Status()>& poll) {
    const std::vector<ItemList> patterns{pattern};
    if (auto status = check_relation_patterns(table, patterns); !status) return fail(std::move(status.error()));
    if (item >= pattern.size()) {
        return fail(ErrorKind::ValueError, "item " + std::to_string(item) + " is not a position in a pattern of " +
                                               std::to_string(pattern.size()) + " items");
    }
    if (shuffles == 0) return fail(ErrorKind::ValueError, "shuffles must be at least 1");
    const std::uint64_t n = table.index.num_rows;
    if (n > kShuffledGammaRows) {
        return fail(ErrorKind::ValueError, "shuffled_gammas compares every pair of rows; it takes at most " +
                                               std::to_string(kShuffledGammaRows) + " rows, got " + std::to_string(n));
    }
    try {
        auto threads = pool::thread_count();
        if (!threads) return fail(std::move(threads.error()));
        if (auto room = ensure_allocatable(n * n + *threads * n * 8 + shuffles * 8); !room) return fail(room.error());
        const ItemRanks ranks(table, patterns);
        // orientation[r * n + s], for r < s: +1 when the rest of the pattern holds from r to s,
        // -1 when it holds from s to r, 0 when neither (a tie or a missing value).
        std::vector<const std::uint32_t*> rest;
        for (std::size_t j = 0; j < pattern.size(); ++j) {
            if (j != item) rest.push_back(ranks.of(pattern[j]));
        }
        std::vector<std::int8_t> orientation(n * n, 0);
        for (std::uint64_t r = 0; r < n; ++r) {
            for (std::uint64_t s = r + 1; s < n; ++s) {
                bool up = true;
                bool down = true;
                for (const std::uint32_t* rank : rest) {
                    const std::uint32_t a = rank[r];
                    const std::uint32_t b = rank[s];
                    const bool valued = a != kNoRank && b != kNoRank;
                    up = up && valued && a < b;
                    down = down && valued && a > b;
                }
                orientation[r * n + s] = static_cast<std::int8_t>(up ? 1 : down ? -1 : 0);
            }
        }
        const std::uint64_t column = pattern[item] / 2;
        const std::uint32_t* moved = ranks.of(pattern[item]);
        std::vector<std::int64_t> found(shuffles, 0);
        std::vector<std::vector<std::uint32_t>> workspaces(*threads);
        Status status = pool::parallel_for_polled(
            shuffles,
            [&](std::uint64_t b, std::uint64_t slot, pool::LoopControl& control) -> Status {
                if (control.stopped()) return {};
                std::vector<std::uint32_t>& values = workspaces[slot];
                values.resize(2 * n);
                std::uint32_t* perm = values.data() + n;
                shuffle_permutation(seed, b, column, static_cast<std::uint32_t>(n), perm);
                for (std::uint64_t r = 0; r < n; ++r) values[r] = moved[perm[r]];
                std::int64_t score = 0;
                for (std::uint64_t r = 0; r < n; ++r) {
                    if ((r & 63U) == 0 && control.stopped()) return {};
                    const std::uint32_t a = values[r];
                    if (a == kNoRank) continue;
                    const std::int8_t* row = orientation.data() + r * n;
                    std::int64_t along = 0;
                    for (std::uint64_t s = r + 1; s < n; ++s) {
                        const std::uint32_t v = values[s];
                        const int sign = v == kNoRank ? 0 : static_cast<int>(v > a) - static_cast<int>(v < a);
                        along += row[s] * sign;
                    }
                    score += along;
                }
                // A pair holding R counts once, one way: +1 when the item goes with it, -1 against.
                found[b] = 2 * score;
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
