// The longest chains of a few rows under three or more orders, found by bit sets.
//
// Contract: chain_by_bits needs k >= 3 distinct orders, each a permutation of 0..n-1, and
// 1 <= n (the caller checks both and keeps n <= cutoffs.bit_chain_rows); it gives what
// dominance_chain_ends gives, the same chain included, and holds the scratch that
// bit_chain_bytes (dominance.hpp) counts. Throws std::bad_alloc when the scratch cannot grow.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "core/kernels/dominance.hpp"

namespace vgn::dominance_detail {

std::uint32_t chain_by_bits(const std::uint32_t* const* orders, std::size_t k, std::uint32_t n,
                            DominanceScratch& scratch, std::vector<std::uint32_t>* chain, std::uint32_t* ends);

}  // namespace vgn::dominance_detail
