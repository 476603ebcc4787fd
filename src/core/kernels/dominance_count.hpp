// Counting the dominated pairs of k total orders of the same rows.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "core/kernels/dominance.hpp"

namespace vgn {

// Sub-problems of fewer rows than this compare every pair: below it the quadratic loop
// beats another level of splitting.
inline constexpr std::uint32_t kCountPairwiseRows = 64;

// The number of pairs of rows x, y with dims[d][x] < dims[d][y] for every d, where each
// dims[d] is a permutation of 0..n-1 (as in dominance.hpp; equal pointers are read once).
// k = 1 gives n(n-1)/2; k = 2 counts the pairs that agree in both orders with a Fenwick
// tree in O(n log n); k >= 3 splits the rows in halves on one order, counts within each
// half and then the pairs across the halves with one order fewer, in O(n log^(k-1) n)
// time and linear memory (the scratch's words, 3n + 1 of them). Sub-problems of fewer
// than `pairwise_rows` rows compare every pair (0 or 1: never). Throws std::bad_alloc when
// the scratch cannot grow.
std::uint64_t count_dominated_pairs(std::span<const std::uint32_t* const> dims, std::uint32_t n,
                                    DominanceScratch& scratch, std::uint32_t pairwise_rows = kCountPairwiseRows);

// Bytes of scratch count_dominated_pairs holds for n rows.
std::uint64_t dominance_count_bytes(std::uint64_t n);

}  // namespace vgn
