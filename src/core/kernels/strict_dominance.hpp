// Strict dominance over ranks that tied rows share, answered by the sweeps over permutations.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "core/kernels/dominance.hpp"
#include "core/kernels/dominance_count.hpp"

namespace vgn {

// Some rows under k orders given as ranks that tied rows share: row x is below row y when
// rank_d[x] < rank_d[y] in every order d, so tied rows are never below one another. Breaking
// every order's ties the right way makes this exactly the dominance of k permutations, which
// the sweeps of dominance.hpp answer unchanged:
//  - positions follow (first rank ascending, second rank descending): a row below another
//    has a smaller first rank, and rows tied in the first order come in falling second rank,
//    so the second order never lets one of them below another;
//  - every later order becomes (rank ascending, position descending): of two tied rows, the
//    one at the earlier position gets the higher place, so it is not below the other.
// One order alone is used twice (its ties are then broken against each other).
//
// One object per thread. Its buffers grow to the largest request and are never shrunk;
// growing throws std::bad_alloc, which leaves the object usable for a new prepare().
class StrictDominance {
public:
    static constexpr std::uint32_t kNoRank = ~std::uint32_t{0};

    // Takes `count` rows (ascending row numbers in `rows`, or rows 0..count-1 when `rows`
    // is null) under the orders `ranks`: ranks[d][row] < rank_limit for every row taken.
    // Orders given twice are read once. k = ranks.size() >= 1.
    void prepare(std::span<const std::uint32_t* const> ranks, const std::uint32_t* rows, std::uint32_t count,
                 std::uint32_t rank_limit);

    std::uint32_t rows() const { return count_; }

    // As longest_dominance_chain, over the rows taken; `chain` receives row numbers.
    std::uint32_t longest_chain(std::vector<std::uint32_t>* chain, std::uint32_t needed = 0);

    // Whether every pair x below y has test[x] < test[y], both below kNoRank (kNoRank: the
    // row has no value in that order, so it takes part in no pair of it); test[row] <
    // rank_limit otherwise. Stops at the first pair that fails where it can.
    bool pairs_rise(const std::uint32_t* test);

    // The number of pairs x below y among the rows taken (count_dominated_pairs over the
    // permutations the ties were broken into). With one order: the pairs of distinct ranks.
    std::uint64_t dominated_pairs(std::uint32_t pairwise_rows = kCountPairwiseRows);

private:
    void sort_rows_by(const std::uint32_t* rank, bool descending, const std::uint32_t* from, std::uint32_t* to);
    void place_by(const std::uint32_t* rank, std::uint32_t* place);

    std::uint32_t count_ = 0;
    std::uint32_t rank_limit_ = 0;
    std::vector<const std::uint32_t*> orders_;
    std::vector<std::uint32_t> row_at_;        // the row at each position
    std::vector<std::uint32_t> places_;        // per order after the first: each position's place
    std::vector<const std::uint32_t*> dims_;   // the positions, then places_
    std::vector<std::uint32_t> buckets_;       // rank_limit + 1 counters of a counting sort
    std::vector<std::uint32_t> spare_;         // one more list of count words
    std::vector<std::uint32_t> test_place_;
    std::vector<std::uint8_t> offers_;
    std::vector<std::uint32_t> maxima_;
    std::vector<std::uint32_t> local_chain_;
    DominanceScratch sweeps_;
};

// Bytes a StrictDominance may hold for n rows, k orders and ranks below rank_limit.
std::uint64_t strict_dominance_bytes(std::uint64_t n, std::size_t k, std::uint64_t rank_limit);

}  // namespace vgn
