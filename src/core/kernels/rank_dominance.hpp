// The pairs and chains of k rank orders of the same rows, read in table order or strictly.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "core/kernels/dominance.hpp"
#include "core/kernels/strict_dominance.hpp"

namespace vgn {

// In table order the ranks are permutations of 0..n-1 (dominance.hpp). Read strictly,
// tied rows share a rank and a row without a value has kNoRank in that order
// (strict_dominance.hpp): only the rows ranked in every order take part.
// One object per thread; growing its buffers throws std::bad_alloc.
class RankDominance {
public:
    static constexpr std::uint32_t kNoRank = StrictDominance::kNoRank;

    // Takes the n rows under `dims` (k = dims.size() >= 1, kept until the next prepare).
    // Read strictly with `all_ranked`, the caller knows that every row has every rank and
    // no row is tested.
    void prepare(std::span<const std::uint32_t* const> dims, std::uint32_t n, bool strict, bool all_ranked);

    // The dominated pairs of the rows taken.
    std::uint64_t pairs();
    // The rows of the longest chain: at least 1, since one row alone is a chain (read
    // strictly, also when no row has every rank).
    std::uint64_t support();
    // The rows of one longest chain in chain order: row 0 alone when no row has every rank.
    std::vector<std::uint32_t> longest_chain();

private:
    std::span<const std::uint32_t* const> dims_;
    std::uint32_t n_ = 0;
    bool strict_ = false;
    DominanceScratch dominance_;
    StrictDominance strict_dominance_;
    std::vector<std::uint32_t> rows_;  // read strictly, the rows ranked in every order
};

}  // namespace vgn
