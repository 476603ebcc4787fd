// Dominated pairs of k permutations: a Fenwick sweep for two orders, halving on one order
// for more (the pairs across two halves need one order fewer).
#include "core/kernels/dominance_count.hpp"

#include <algorithm>
#include <memory>
#include <vector>

#include "core/types/assert.hpp"

namespace vgn {
namespace {

// The sub-problems are spans of row numbers, reordered in place as they are split; a
// caller never relies on the order of a span after handing it down.
class PairCounter {
public:
    PairCounter(const std::uint32_t* const* dims, std::size_t k, std::uint32_t n, std::uint32_t pairwise,
                std::uint32_t* values, std::uint32_t* tree)
        : dims_(dims), k_(k), n_(n), pairwise_(pairwise), values_(values), tree_(tree) {}

    // Pairs of rows of `rows` below one another in the orders d, d + 1, ...
    std::uint64_t within(std::uint32_t* rows, std::uint32_t count, std::size_t d) {
        if (count < 2) return 0;
        const std::size_t left = k_ - d;
        if (left == 1) return std::uint64_t{count} * (count - 1) / 2;
        if (left == 2) {
            sort_by(rows, count, d);
            const std::uint32_t* next = dims_[d + 1];
            std::uint64_t pairs = 0;
            for (std::uint32_t i = 0; i < count; ++i) {
                pairs += added_below(next[rows[i]]);
                add(next[rows[i]], 1);
            }
            for (std::uint32_t i = 0; i < count; ++i) add(next[rows[i]], -1);
            return pairs;
        }
        if (count < pairwise_) {
            std::uint64_t pairs = 0;
            for (std::uint32_t i = 0; i < count; ++i) {
                for (std::uint32_t j = i + 1; j < count; ++j) {
                    pairs += below(rows[i], rows[j], d) || below(rows[j], rows[i], d) ? 1 : 0;
                }
            }
            return pairs;
        }
        // The lower half lies below the upper one in order d: their cross pairs only need
        // the orders after it.
        const std::uint32_t half = count / 2;
        const std::uint32_t* order = dims_[d];
        std::nth_element(rows, rows + half, rows + count,
                         [order](std::uint32_t x, std::uint32_t y) { return order[x] < order[y]; });
        return across(rows, half, rows + half, count - half, d + 1) + within(rows, half, d) +
               within(rows + half, count - half, d);
    }

    // Pairs x of `low`, y of `high` with x below y in the orders d, d + 1, ...
    std::uint64_t across(std::uint32_t* low, std::uint32_t low_count, std::uint32_t* high, std::uint32_t high_count,
                         std::size_t d) {
        if (low_count == 0 || high_count == 0) return 0;
        const std::size_t left = k_ - d;
        if (left == 0) return std::uint64_t{low_count} * high_count;
        if (left <= 2) return sweep(low, low_count, high, high_count, d, left == 2);
        if (low_count + high_count < pairwise_) {
            std::uint64_t pairs = 0;
            for (std::uint32_t i = 0; i < low_count; ++i) {
                for (std::uint32_t j = 0; j < high_count; ++j) pairs += below(low[i], high[j], d) ? 1 : 0;
            }
            return pairs;
        }
        // Split both sides at the median of order d over all their rows: the low side's
        // lower part lies below the high side's upper part in order d.
        const std::uint32_t* order = dims_[d];
        const std::uint32_t total = low_count + high_count;
        for (std::uint32_t i = 0; i < low_count; ++i) values_[i] = order[low[i]];
        for (std::uint32_t j = 0; j < high_count; ++j) values_[low_count + j] = order[high[j]];
        std::nth_element(values_, values_ + total / 2, values_ + total);
        const std::uint32_t pivot = values_[total / 2];
        const auto lower = [order, pivot](std::uint32_t row) { return order[row] < pivot; };
        const auto low_lower = static_cast<std::uint32_t>(std::partition(low, low + low_count, lower) - low);
        const auto high_lower = static_cast<std::uint32_t>(std::partition(high, high + high_count, lower) - high);
        return across(low, low_lower, high + high_lower, high_count - high_lower, d + 1) +
               across(low, low_lower, high, high_lower, d) +
               across(low + low_lower, low_count - low_lower, high + high_lower, high_count - high_lower, d);
    }

private:
    bool below(std::uint32_t x, std::uint32_t y, std::size_t d) const {
        for (std::size_t e = d; e < k_; ++e) {
            if (dims_[e][x] >= dims_[e][y]) return false;
        }
        return true;
    }

    void sort_by(std::uint32_t* rows, std::uint32_t count, std::size_t d) const {
        const std::uint32_t* order = dims_[d];
        std::sort(rows, rows + count, [order](std::uint32_t x, std::uint32_t y) { return order[x] < order[y]; });
    }

    // The last one or two orders: both sides sorted by order d, the high side's rows in
    // turn count the low side's rows before them (and, with `two`, below them in order d + 1).
    std::uint64_t sweep(std::uint32_t* low, std::uint32_t low_count, std::uint32_t* high, std::uint32_t high_count,
                        std::size_t d, bool two) {
        sort_by(low, low_count, d);
        sort_by(high, high_count, d);
        const std::uint32_t* order = dims_[d];
        const std::uint32_t* next = two ? dims_[d + 1] : nullptr;
        std::uint64_t pairs = 0;
        std::uint32_t taken = 0;
        for (std::uint32_t j = 0; j < high_count; ++j) {
            const std::uint32_t y = order[high[j]];
            for (; taken < low_count && order[low[taken]] < y; ++taken) {
                if (two) add(next[low[taken]], 1);
            }
            pairs += two ? added_below(next[high[j]]) : taken;
        }
        if (two) {
            for (std::uint32_t i = 0; i < taken; ++i) add(next[low[i]], -1);
        }
        return pairs;
    }

    // The Fenwick tree over the coordinates 0..n-1 (tree_[1..n]), all zero between sweeps.
    void add(std::uint32_t coordinate, int delta) {
        for (std::uint64_t i = std::uint64_t{coordinate} + 1; i <= n_; i += i & (~i + 1)) {
            tree_[i] = static_cast<std::uint32_t>(static_cast<std::int64_t>(tree_[i]) + delta);
        }
    }
    std::uint64_t added_below(std::uint32_t coordinate) const {
        std::uint64_t sum = 0;
        for (std::uint64_t i = coordinate; i > 0; i &= i - 1) sum += tree_[i];
        return sum;
    }

    const std::uint32_t* const* dims_;
    std::size_t k_;
    std::uint32_t n_;
    std::uint32_t pairwise_;
    std::uint32_t* values_;  // n words: the coordinates a split takes its median from
    std::uint32_t* tree_;    // n + 1 words
};

}  // namespace

std::uint64_t dominance_count_bytes(std::uint64_t n) { return (3 * n + 1) * sizeof(std::uint32_t); }

std::uint64_t count_dominated_pairs(std::span<const std::uint32_t* const> dims, std::uint32_t n,
                                    DominanceScratch& scratch, std::uint32_t pairwise_rows) {
    VGN_ASSERT(!dims.empty(), "counting dominated pairs needs k >= 1 orders");
    VGN_ASSERT(preconditions::are_permutations(dims, n), "each order is a permutation of the rows");
    std::vector<const std::uint32_t*> orders;
    orders.reserve(dims.size());
    for (const std::uint32_t* order : dims) {
        if (std::find(orders.begin(), orders.end(), order) == orders.end()) orders.push_back(order);
    }
    if (n < 2) return 0;
    if (orders.size() == 1) return std::uint64_t{n} * (n - 1) / 2;

    const std::size_t words = 3 * static_cast<std::size_t>(n) + 1;
    if (scratch.word_count < words) {
        scratch.words.reset();
        scratch.word_count = 0;
        scratch.words = std::make_unique_for_overwrite<std::uint32_t[]>(words);
        scratch.word_count = words;
    }
    std::uint32_t* rows = scratch.words.get();
    std::uint32_t* values = rows + n;
    std::uint32_t* tree = values + n;
    std::fill(tree, tree + n + 1, 0U);
    // Rows listed along the first order, so that the first split finds them in place.
    for (std::uint32_t row = 0; row < n; ++row) rows[orders[0][row]] = row;
    PairCounter counter(orders.data(), orders.size(), n, pairwise_rows, values, tree);
    return counter.within(rows, n, 0);
}

}  // namespace vgn
