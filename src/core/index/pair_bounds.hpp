// Supports of every two-item pattern, the cheap upper bound of a longer candidate's support.
#pragma once

#include <cstdint>
#include <vector>

#include "core/index/conversion.hpp"
#include "core/types/error.hpp"

namespace vgn {

// A candidate holds on a subset of the pairs of each of its two-item sub-patterns, so its
// support is at most the smallest of theirs. Kept for the items of attributes without NaN
// (read strictly, for every item: NaN rows only drop out of a pair's rows).
struct PairBounds {
    std::uint64_t num_codes = 0;
    std::vector<std::uint32_t> supports;  // num_codes x num_codes; 0 where unknown

    bool empty() const { return supports.empty(); }
    // The support of {a, b}, or UINT32_MAX when it was not measured.
    std::uint32_t bound(std::uint64_t a, std::uint64_t b) const {
        const std::uint32_t value = supports[a * num_codes + b];
        return value == 0 ? ~std::uint32_t{0} : value;
    }
};

// Measured on the pool when it is cheap beside the search (a longest increasing
// subsequence per pair); empty bounds otherwise. MemoryError only.
Result<PairBounds> measure_pair_bounds(const ItemIndex& index);

}  // namespace vgn
