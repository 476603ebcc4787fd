// Per-row dominance counts over ranks that ties share: for each row, the rows ranked strictly
// higher in every one of k orders.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <vector>

namespace vgn {

// Sub-problems whose query or data side has at most this many rows compare every pair.
inline constexpr std::uint32_t kRowDominancePairwiseRows = 16;

// The counting of one slot of the pool: its scratch lives as long as the object, so that
// one slot counts many patterns without allocating again.
class RowDominance {
public:
    // For every row r of `rows`, adds to counts[r] the number of rows s of `rows` with
    // ranks[j][s] > ranks[j][r] for every j: equal ranks are never above one another.
    // Every rank of `rows` is below `levels`; ranks.size() >= 1. One order takes a counting
    // pass, two a sweep with a Fenwick tree, more a divide and conquer on the first order
    // that hands the pairs split by it to the sweep over the remaining ones. `stopped` is
    // asked now and then (it may be empty); false when it said stop, the counts then being
    // partial.
    bool count_above(const std::vector<const std::uint32_t*>& ranks, std::uint32_t levels,
                     std::span<const std::uint32_t> rows, std::uint64_t* counts,
                     const std::function<bool()>& stopped,
                     std::uint32_t pairwise_rows = kRowDominancePairwiseRows);

private:
    void count(std::span<std::uint32_t> queries, std::span<std::uint32_t> data, std::size_t first);
    void compare_pairs(std::span<const std::uint32_t> queries, std::span<const std::uint32_t> data,
                       std::size_t first);
    void sweep(std::span<std::uint32_t> queries, std::span<std::uint32_t> data, std::size_t first);
    void sort_descending(std::span<std::uint32_t> rows, const std::uint32_t* rank);
    bool should_stop(std::size_t size);

    const std::vector<const std::uint32_t*>* ranks_ = nullptr;
    std::uint64_t* counts_ = nullptr;
    const std::function<bool()>* stopped_ = nullptr;
    std::uint32_t pairwise_rows_ = kRowDominancePairwiseRows;
    bool stop_ = false;
    std::uint64_t work_since_poll_ = 0;
    std::vector<std::uint32_t> queries_;
    std::vector<std::uint32_t> data_;
    std::vector<std::uint32_t> fenwick_;   // counts by rank, 1-based
    std::vector<std::uint32_t> levels_;    // counting scratch
    std::vector<std::uint32_t> medians_;   // the split's rank values
    std::vector<std::uint64_t> keys_;      // (rank, row) pairs being sorted
};

}  // namespace vgn
