// Per-row discordance. Two items reduce to counting, per row, the rows that two rank orders
// put on opposite sides (kernels/pair_discordance): read strictly the orders are the
// columns' values, tied rows sharing a rank; in table order they are (value, row) orders,
// where every pair moves, and a pair with a NaN in a column follows the rows' positions
// there. More items compare every pair.
#include "core/measures/row_discordance.hpp"

#include <algorithm>
#include <new>
#include <numeric>
#include <string>
#include <utility>

#include "core/index/column_order.hpp"
#include "core/kernels/pair_discordance.hpp"
#include "core/runtime/memory.hpp"
#include "core/runtime/pool.hpp"

namespace vgn {
namespace {

constexpr std::uint32_t kNoRank = ~std::uint32_t{0};
// Rows a task of the pairwise pass takes: enough to outweigh handing it out.
constexpr std::uint64_t kRowsPerTask = 64;

// Each row's rank in one column (kNoRank for NaN) and the number of ranks. Tied rows share
// their rank when `shared`, else they rank by row, as table order reads them.
struct ColumnRanks {
    std::vector<std::uint32_t> rank;
    std::uint32_t levels = 0;
};

ColumnRanks ranks_of(const double* column, std::uint32_t n, bool shared) {
    std::vector<std::uint32_t> order(n);
    std::vector<std::uint32_t> spare(n);
    std::vector<std::uint64_t> keys;
    const std::uint64_t valued = sort_column(column, n, order.data(), spare.data(), keys);
    ColumnRanks ranks{std::vector<std::uint32_t>(n, kNoRank), 0};
    std::uint32_t level = 0;
    for (std::uint64_t k = 0; k < valued; ++k) {
        if (k > 0 && (!shared || keys[k - 1] != keys[k])) ++level;
        ranks.rank[order[k]] = level;
    }
    ranks.levels = valued == 0 ? 0 : level + 1;
    return ranks;
}

// The rows r with keep(r), ascending.
template <class Keep>
std::vector<std::uint32_t> rows_where(std::uint32_t n, Keep keep) {
    std::vector<std::uint32_t> rows;
    for (std::uint32_t r = 0; r < n; ++r) {
        if (keep(r)) rows.push_back(r);
    }
    return rows;
}

// What the counting sweeps ask now and then: whether to stop, the poll's error kept.
class Stopper {
public:
    explicit Stopper(const std::function<Status()>& poll) : clock_(&poll) {
        stopped_ = [this] {
            if (auto status = clock_.poll(); !status) error_ = std::move(status);
            return !error_.has_value();
        };
    }
    Stopper(const Stopper&) = delete;
    Stopper& operator=(const Stopper&) = delete;
    const std::function<bool()>& stopped() const { return stopped_; }
    Error error() const { return error_.error(); }

private:
    pool::PollClock clock_;
    std::function<bool()> stopped_;
    Status error_;
};

// Per row, the rows of `rows` that share its rank in x, in y, and in both (itself included).
struct Ties {
    std::vector<std::uint32_t> x, y, both;
};

Ties ties_of(const ColumnRanks& x, const ColumnRanks& y, const std::vector<std::uint32_t>& rows) {
    std::vector<std::uint32_t> by_x(x.levels, 0), by_y(y.levels, 0);
    for (std::uint32_t r : rows) {
        ++by_x[x.rank[r]];
        ++by_y[y.rank[r]];
    }
    // Rows of equal x next to one another, then the rows of each group counted by y.
    std::vector<std::uint32_t> starts(std::uint64_t{x.levels} + 1, 0);
    for (std::uint32_t v = 0; v < x.levels; ++v) starts[v + 1] = starts[v] + by_x[v];
    std::vector<std::uint32_t> grouped(rows.size());
    std::vector<std::uint32_t> next(starts.begin(), starts.end() - 1);
    for (std::uint32_t r : rows) grouped[next[x.rank[r]]++] = r;
    Ties ties{std::vector<std::uint32_t>(x.rank.size(), 0), std::vector<std::uint32_t>(x.rank.size(), 0),
              std::vector<std::uint32_t>(x.rank.size(), 0)};
    std::vector<std::uint32_t> in_group(y.levels, 0);
    for (std::uint32_t v = 0; v < x.levels; ++v) {
        for (std::uint32_t i = starts[v]; i < starts[v + 1]; ++i) ++in_group[y.rank[grouped[i]]];
        for (std::uint32_t i = starts[v]; i < starts[v + 1]; ++i) {
            const std::uint32_t r = grouped[i];
            ties.x[r] = by_x[v];
            ties.y[r] = by_y[y.rank[r]];
            ties.both[r] = in_group[y.rank[r]];
        }
        for (std::uint32_t i = starts[v]; i < starts[v + 1]; ++i) in_group[y.rank[grouped[i]]] = 0;
    }
    return ties;
}

// One item: every comparable pair agrees with it.
RowDiscordance one_item(const ColumnTable& columns, bool strict, std::uint64_t code) {
    const auto n = static_cast<std::uint32_t>(columns.num_rows);
    RowDiscordance found{std::vector<std::uint64_t>(n, 0), std::vector<std::uint64_t>(n, n - 1)};
    if (!strict) return found;
    // Read strictly, a row pairs with the valued rows of another value.
    const ColumnRanks x = ranks_of(columns.column(code / 2), n, true);
    std::vector<std::uint64_t> same(x.levels, 0);
    std::uint64_t valued = 0;
    for (std::uint32_t r = 0; r < n; ++r) {
        if (x.rank[r] == kNoRank) continue;
        ++same[x.rank[r]];
        ++valued;
    }
    for (std::uint32_t r = 0; r < n; ++r) found.comparable[r] = x.rank[r] == kNoRank ? 0 : valued - same[x.rank[r]];
    return found;
}

// Two items, on the columns' rank orders. The pairs that move the two orders opposite ways
// go against a pattern whose items go the same way (both rising or both falling); for
// one whose items go opposite ways, the comparable pairs that move them the same way do.
Result<RowDiscordance> two_items(const ColumnTable& columns, bool strict, std::uint64_t first, std::uint64_t second,
                                 const std::function<Status()>& poll) {
    const auto n = static_cast<std::uint32_t>(columns.num_rows);
    const bool turned = ((first ^ second) & 1U) != 0;
    const ColumnRanks x = ranks_of(columns.column(first / 2), n, strict);
    const ColumnRanks y = first / 2 == second / 2 ? x : ranks_of(columns.column(second / 2), n, strict);
    RowDiscordance found{std::vector<std::uint64_t>(n, 0), std::vector<std::uint64_t>(n, 0)};
    Stopper stopper(poll);
    const auto x_valued = [&](std::uint32_t r) { return x.rank[r] != kNoRank; };
    const auto y_valued = [&](std::uint32_t r) { return y.rank[r] != kNoRank; };
    const std::vector<std::uint32_t> both = rows_where(n, [&](std::uint32_t r) { return x_valued(r) && y_valued(r); });
    const RankPair values{x.rank.data(), x.levels, y.rank.data(), y.levels};
    if (!add_discordant_rows(values, both, both, found.against.data(), stopper.stopped())) return fail(stopper.error());
    if (strict) {
        // A row pairs with the rows valued in both columns, less those tied with it in either.
        const Ties ties = ties_of(x, y, both);
        for (std::uint32_t r : both) found.comparable[r] = both.size() - ties.x[r] - ties.y[r] + ties.both[r];
    } else {
        // A pair with a NaN in one column moves it from the earlier row to the later: that
        // column's order is the rows' own there. Pairs with a NaN in both move both columns
        // that way and never disagree.
        std::vector<std::uint32_t> position(n);
        std::iota(position.begin(), position.end(), 0U);
        const RankPair x_by_position{position.data(), n, y.rank.data(), y.levels};
        const RankPair y_by_position{x.rank.data(), x.levels, position.data(), n};
        const auto y_with_x_nan = rows_where(n, [&](std::uint32_t r) { return y_valued(r) && !x_valued(r); });
        const auto x_with_y_nan = rows_where(n, [&](std::uint32_t r) { return x_valued(r) && !y_valued(r); });
        const auto y_rows = rows_where(n, y_valued);
        const auto x_rows = rows_where(n, x_valued);
        const bool counted = add_discordant_rows(x_by_position, y_rows, y_with_x_nan, found.against.data(), stopper.stopped()) &&
                             add_discordant_rows(x_by_position, y_with_x_nan, both, found.against.data(), stopper.stopped()) &&
                             add_discordant_rows(y_by_position, x_rows, x_with_y_nan, found.against.data(), stopper.stopped()) &&
                             add_discordant_rows(y_by_position, x_with_y_nan, both, found.against.data(), stopper.stopped());
        if (!counted) return fail(stopper.error());
        std::fill(found.comparable.begin(), found.comparable.end(), std::uint64_t{n} - 1);
    }
    if (turned) {
        for (std::uint32_t r = 0; r < n; ++r) found.against[r] = found.comparable[r] - found.against[r];
    }
    return found;
}

// Three or more items: every pair, a task per block of rows on the pool, each row's own
// counts written by the task that holds it.
Result<RowDiscordance> many_items(const ColumnTable& columns, bool strict, const ItemList& pattern,
                                  const std::function<Status()>& poll) {
    const std::uint64_t n = columns.num_rows;
    std::vector<const double*> values;
    std::vector<int> way;  // +1: the item holds where its column rises
    for (std::uint64_t code : pattern) {
        values.push_back(columns.column(code / 2));
        way.push_back((code & 1U) != 0 ? -1 : 1);
    }
    RowDiscordance found{std::vector<std::uint64_t>(n, 0), std::vector<std::uint64_t>(n, 0)};
    const std::uint64_t tasks = (n + kRowsPerTask - 1) / kRowsPerTask;
    auto status = pool::parallel_for_polled(tasks, [&](std::uint64_t task, std::uint64_t, pool::LoopControl& control) -> Status {
        const std::uint64_t end = std::min(n, (task + 1) * kRowsPerTask);
        for (std::uint64_t r = task * kRowsPerTask; r < end; ++r) {
            if (control.stopped()) return {};
            std::uint64_t against = 0, comparable = 0;
            for (std::uint64_t s = 0; s < n; ++s) {
                if (s == r) continue;
                // From r to s: +1 when the item holds, -1 when its reverse does.
                int first = 0;
                bool readable = true, split = false;
                for (std::size_t i = 0; i < values.size(); ++i) {
                    const double a = values[i][r], b = values[i][s];
                    int rises;
                    if (a < b) rises = 1;
                    else if (a > b) rises = -1;
                    else if (strict) { readable = false; break; }
                    else rises = r < s ? 1 : -1;
                    const int holds = rises * way[i];
                    if (first == 0) first = holds;
                    else if (holds != first) {
                        split = true;
                        // Read strictly a later tie would still make the pair incomparable.
                        if (!strict) break;
                    }
                }
                if (!readable) continue;
                ++comparable;
                if (split) ++against;
            }
            found.against[r] = against;
            found.comparable[r] = comparable;
        }
        return {};
    }, poll);
    if (!status) return fail(std::move(status.error()));
    return found;
}

}  // namespace

Result<RowDiscordance> row_discordance(const ColumnTable& columns, bool strict, const ItemList& pattern,
                                       const std::function<Status()>& poll) {
    if (auto checked = check_pattern_codes(columns.num_columns, {pattern}); !checked) return fail(std::move(checked.error()));
    if (columns.num_rows > ~std::uint32_t{0}) {
        return fail(ErrorKind::ValueError, "discordance counts the pairs of fewer than 2**32 rows, got " +
                                               std::to_string(columns.num_rows));
    }
    // The ranks, groups and counts of the two-item sweeps: some 80 bytes a row at most.
    if (auto room = ensure_allocatable(columns.num_rows * 80); !room) return fail(room.error());
    try {
        if (pattern.size() == 1) return one_item(columns, strict, pattern[0]);
        if (pattern.size() == 2) return two_items(columns, strict, pattern[0], pattern[1], poll);
        return many_items(columns, strict, pattern, poll);
    } catch (const std::bad_alloc&) {
        return fail(ErrorKind::MemoryError, "");
    }
}

}  // namespace vgn
